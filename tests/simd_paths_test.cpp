// Every vector path the processor has gives the bytes of the plain one, on
// pictures of odd widths and on pictures large enough for the table paths.
#include "core/simd.h"
#include "support/dib_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace testing_support;
using tk::simd::Level;

namespace {

HGLOBAL Noise24(LONG w, LONG h, uint32_t seed) {
    return MakeDib24(w, h, [&](LONG, LONG, BYTE* p) {
        for (int k = 0; k < 3; ++k) {
            seed = seed * 1664525u + 1013904223u;
            p[k] = static_cast<BYTE>(seed >> 24);
        }
    });
}

// The result of `op` on a fresh picture with the paths forced to `level`.
std::vector<BYTE> RunAt(Level level, LONG w, LONG h, const std::function<HGLOBAL(HGLOBAL)>& op) {
    tk::simd::Force(level);
    DibGuard in(Noise24(w, h, static_cast<uint32_t>(w * 7919 + h)));
    HGLOBAL out = op(in);
    std::vector<BYTE> bytes = Bytes(out ? out : in.h);
    if (out && out != in.h) GlobalFree(out);
    tk::simd::Force(tk::simd::Best());
    return bytes;
}

// The whole picture (clipped to it), and all but a margin of 1 (empty on
// the smallest pictures).
RECT kWhole{0, 0, 1 << 20, 1 << 20};
RECT kInner{1, 1, 600, 599};

struct PointOp {
    const char* name;
    std::function<HGLOBAL(HGLOBAL)> op;
};

TEST(VectorPaths, GiveThePlainBytes) {
    const PointOp ops[] = {
        {"GrayDIB", [](HGLOBAL d) { return GrayDIB(d); }},
        {"QVBrightness +77", [](HGLOBAL d) { return QVBrightness(d, 77) ? d : nullptr; }},
        {"QVBrightness -300", [](HGLOBAL d) { return QVBrightness(d, -300) ? d : nullptr; }},
        {"QVBrightness 1000", [](HGLOBAL d) { return QVBrightness(d, 1000) ? d : nullptr; }},
        {"QVGamma 17", [](HGLOBAL d) { return QVGamma(d, 17) ? d : nullptr; }},
        {"QVGamma 30", [](HGLOBAL d) { return QVGamma(d, 30) ? d : nullptr; }},
        // Thresholds below, inside and above the differences' range.
        {"PixelFix -5", [](HGLOBAL d) { return PixelFix(d, -5, &kWhole, nullptr); }},
        {"PixelFix 0 inner", [](HGLOBAL d) { return PixelFix(d, 0, &kInner, nullptr); }},
        {"PixelFix 40", [](HGLOBAL d) { return PixelFix(d, 40, &kWhole, nullptr); }},
        {"PixelFix 300", [](HGLOBAL d) { return PixelFix(d, 300, &kWhole, nullptr); }},
        // Error diffusion on noise: errors of both signs, clamps at both ends.
        {"DIB24To1", [](HGLOBAL d) { return DIB24To1(d); }},
        {"DIB24To4", [](HGLOBAL d) { return DIB24To4(d); }},
        // Radius 1 to windows wider than the smaller pictures.
        {"Blur 3", [](HGLOBAL d) { return Blur(d, 3, &kWhole, nullptr); }},
        {"Blur 5 inner", [](HGLOBAL d) { return Blur(d, 5, &kInner, nullptr); }},
        {"Blur 31", [](HGLOBAL d) { return Blur(d, 31, &kWhole, nullptr); }},
        {"Blur 201", [](HGLOBAL d) { return Blur(d, 201, &kWhole, nullptr); }},
        // Blends past 255 and below 0 keep their low byte.
        {"Bled 40", [](HGLOBAL d) { return Bled(d, 40, &kWhole, nullptr); }},
        {"Bled 250 inner", [](HGLOBAL d) { return Bled(d, 250, &kInner, nullptr); }},
        {"Bled -130", [](HGLOBAL d) { return Bled(d, -130, &kWhole, nullptr); }},
        {"Bled 2000000000", [](HGLOBAL d) { return Bled(d, 2000000000, &kWhole, nullptr); }},
        // Strengths 5 and 15 divide by a power of two (15: q = -0.5), 3 and
        // 14 do not (14: q < 0).
        {"Better 5", [](HGLOBAL d) { return Better(d, 5, &kWhole, nullptr); }},
        {"Better 3 inner", [](HGLOBAL d) { return Better(d, 3, &kInner, nullptr); }},
        {"Better -7", [](HGLOBAL d) { return Better(d, -7, &kWhole, nullptr); }},
        {"Better 14", [](HGLOBAL d) { return Better(d, 14, &kWhole, nullptr); }},
        {"Better 15", [](HGLOBAL d) { return Better(d, 15, &kWhole, nullptr); }},
    };
    const LONG sizes[][2] = {{1, 1}, {5, 3}, {15, 2}, {16, 4}, {17, 3}, {33, 5}, {601, 600}};
    const Level levels[] = {Level::Sse2, Level::Ssse3, Level::Avx2};
    for (const PointOp& p : ops)
        for (const auto& s : sizes) {
            const std::vector<BYTE> plain = RunAt(Level::Plain, s[0], s[1], p.op);
            for (Level level : levels) {
                if (level > tk::simd::Best()) continue;
                EXPECT_EQ(RunAt(level, s[0], s[1], p.op), plain)
                    << p.name << " " << s[0] << "x" << s[1] << " level " << static_cast<int>(level);
            }
        }
}

}  // namespace
