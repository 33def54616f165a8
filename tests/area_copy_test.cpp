// The filters that write their whole area leave the copy's other bytes as
// the source has them: header, rows above and below, the columns either
// side, row padding, and the slack after the last row.
#include "support/dib_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

using namespace testing_support;

namespace {

TEST(WholeAreaFilters, CopyEveryByteOutsideTheArea) {
    constexpr LONG kW = 7, kH = 6;
    const DWORD stride = PaddedStride(kW, 24);
    // Odd width (3 padding bytes a row), padding and slack not zero.
    HGLOBAL bare = MakeDib24(kW, kH, [](LONG x, LONG y, BYTE* p) {
        p[0] = static_cast<BYTE>(37 * x * x + 11 * y * y);
        p[1] = static_cast<BYTE>(200 - 13 * x);
        p[2] = static_cast<BYTE>(90 + 29 * y);
    });
    std::vector<BYTE> bytes = Bytes(bare);
    GlobalFree(bare);
    const size_t bits = 40;
    for (LONG y = 0; y < kH; ++y)
        for (DWORD i = 3 * kW; i < stride; ++i) bytes[bits + y * stride + i] = static_cast<BYTE>(0xA0 + i);
    bytes.insert(bytes.end(), {0x5A, 0xA5, 0x33});
    HGLOBAL src = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    Edit(src, [&](BYTE* p) { std::memcpy(p, bytes.data(), bytes.size()); });
    DibGuard guard(src);

    // Columns 2 ... 4, top-down rows 1 ... 3: bottom-up rows 3 ... 5.
    RECT area{2, 1, 5, 4};
    const struct {
        const char* name;
        std::function<HGLOBAL()> run;
    } filters[] = {
        {"Blur", [&] { return Blur(src, 3, &area, nullptr); }},
        {"Better", [&] { return Better(src, 5, &area, nullptr); }},
        {"Bled", [&] { return Bled(src, 40, &area, nullptr); }},
        {"Engrave", [&] { return Engrave(src, 2, &area, nullptr); }},
    };
    for (const auto& filter : filters) {
        DibGuard out(filter.run());
        ASSERT_NE(out.h, nullptr) << filter.name;
        const std::vector<BYTE> got = Bytes(out);
        ASSERT_EQ(got.size(), bytes.size()) << filter.name;
        size_t changed = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const bool pixel = i >= bits && i < bits + kH * stride;
            const LONG y = pixel ? static_cast<LONG>((i - bits) / stride) : -1;
            const size_t col = pixel ? (i - bits) % stride : 0;
            const bool inside = pixel && y >= kH - 4 && y < kH - 1 && col >= 3 * 2 && col < 3 * 5;
            if (!inside)
                EXPECT_EQ(got[i], bytes[i]) << filter.name << " byte " << i;
            else
                changed += got[i] != bytes[i];
        }
        // The area was worked on.
        EXPECT_GT(changed, 0u) << filter.name;
    }
}

}  // namespace
