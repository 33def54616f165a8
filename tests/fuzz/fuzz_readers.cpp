// The command-line tool's picture readers on arbitrary file contents.
#include "fuzz_input.h"
#include "image_io.h"

#include <span>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t blocks = PlatformLiveBlocks();
    std::string error;
    HGLOBAL dib = cli::DecodeImage(std::span<const uint8_t>(data, size), error);
    // A picture or a reason, never both or neither.
    fuzz::Require((dib != nullptr) != !error.empty());
    fuzz::Free(dib);
    fuzz::Require(PlatformLiveBlocks() == blocks);
    return 0;
}
