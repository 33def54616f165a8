// The real warning boxes: found by their caption, read and closed by the
// watcher thread while the failing call waits for them.
#include "harness.h"
#include "support/dib_builder.h"
#include "watchers.h"

#include <functional>
#include <vector>

using namespace testing_support;

namespace {

TEST_CASE(Boxes, ModalWarningWithLibraryCaption) {
    DibGuard pal8(MakeDib({.width = 4, .height = 2, .bits = 8}));
    DibGuard rle4(MakeDib({.width = 4, .height = 2, .bits = 4, .compression = 2}));
    struct Case {
        const char* text;
        std::function<void()> call;
    } cases[] = {
        {"GetDIBHeight: No dib present!", [] { EXPORT(GetDIBHeight)(nullptr); }},
        {"DIB1To4: No 1 bit dib present!", [&] { EXPORT(DIB1To4)(pal8); }},
        {"DIB4to8: RLE-DIB not supported!", [&] { EXPORT(DIB4To8)(rle4); }},
        {"DIB24to8: No 24 dib present!", [&] { EXPORT(DIB24To8)(pal8, 0); }},
    };
    for (const Case& c : cases) {
        BoxRecorder boxes;
        c.call();
        // The box was shown, read and closed before the call returned.
        REQUIRE(boxes.boxes.size() == 1);
        CHECK_EQ(boxes.boxes[0].text, std::string(c.text));
        CHECK_EQ(boxes.boxes[0].caption, std::string("TESKOR16-32.DLL"));
        CHECK_EQ(boxes.boxes[0].style, UINT{MB_TASKMODAL | MB_ICONWARNING});
        CHECK(harness::LastBoxOwner() == nullptr);
    }
}

TEST_CASE(Boxes, SeveralFailuresOneBoxEach) {
    BoxRecorder boxes;
    CHECK(EXPORT(DIB1To24)(nullptr) == nullptr);
    CHECK(EXPORT(GrayDIB)(nullptr) == nullptr);
    CHECK(boxes.texts() == (std::vector<std::string>{"DIB1To24: No dib present!", "GrayDIB: No dib present!"}));
}

}  // namespace
