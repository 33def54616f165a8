// Every vector path the processor has gives the bytes of the plain one, on
// pictures of odd widths and on pictures large enough for the table paths.
#include "core/simd.h"
#include "support/dib_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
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

namespace {

// A w x h picture whose every pixel-block byte, padding included, is noise.
HGLOBAL NoiseWithPadding(LONG w, LONG h, uint32_t seed) {
    HGLOBAL d = MakeDib24(w, h, [](LONG, LONG, BYTE*) {});
    const size_t bits = BitsOffset(d), size = GlobalSize(d);
    Edit(d, [&](BYTE* base) {
        for (size_t i = bits; i < size; ++i) {
            seed = seed * 1664525u + 1013904223u;
            base[i] = static_cast<BYTE>(seed >> 24);
        }
    });
    return d;
}

// The expected bytes: `pixel(in, out)` maps the three bytes of every pixel
// of columns 1 ... w-2 and rows 1 ... h-2; every other byte stays.
template <class Pixel>
std::vector<BYTE> MapInner(HGLOBAL d, LONG w, LONG h, Pixel pixel) {
    std::vector<BYTE> bytes = Bytes(d);
    const size_t bits = BitsOffset(d), stride = PaddedStride(w, 24);
    for (LONG y = 1; y + 1 < h; ++y)
        for (LONG x = 1; x + 1 < w; ++x) {
            BYTE* p = bytes.data() + bits + y * stride + 3 * x;
            const BYTE in[3] = {p[0], p[1], p[2]};
            pixel(in, p);
        }
    return bytes;
}

// Rows are mapped four pixels at a time with a shorter tail: every width
// of tail, areas starting off the group boundary, padding left as it was.
TEST(TonePointOps, GroupedRowsGiveThePerPixelBytes) {
    // Enhance's per-component table, read from one-pixel pictures.
    BYTE enhanced[256][3];
    for (int v = 0; v < 256; ++v) {
        DibGuard one(MakeDib24(1, 1, [v](LONG, LONG, BYTE* p) { p[0] = p[1] = p[2] = static_cast<BYTE>(v); }));
        RECT all{0, 0, 1, 1};
        DibGuard out(Enhance(one, 12, -40, 7, 10, 25, &all, nullptr));
        ASSERT_NE(out.h, nullptr);
        const std::vector<BYTE> b = Bytes(out);
        for (int k = 0; k < 3; ++k) enhanced[v][k] = b[BitsOffset(out) + k];
    }
    const LONG sizes[][2] = {{3, 3}, {4, 3}, {5, 4}, {6, 3}, {7, 3}, {8, 3}, {9, 5}, {10, 3}, {39, 6}};
    for (const auto& s : sizes) {
        const LONG w = s[0], h = s[1];
        RECT inner{1, 1, w - 1, h - 1};
        DibGuard src(NoiseWithPadding(w, h, static_cast<uint32_t>(w * 31 + h)));
        SCOPED_TRACE(testing::Message() << w << "x" << h);

        DibGuard grey(GrayArea(src, &inner, nullptr));
        ASSERT_NE(grey.h, nullptr);
        EXPECT_EQ(Bytes(grey), MapInner(src, w, h, [](const BYTE* in, BYTE* out) {
                      float v = static_cast<float>(in[0] * 0.30);
                      v = static_cast<float>(v + in[1] * 0.59);
                      v = static_cast<float>(v + in[2] * 0.11);
                      out[0] = out[1] = out[2] = static_cast<BYTE>(static_cast<int>(v));
                  }));

        DibGuard enh(Enhance(src, 12, -40, 7, 10, 25, &inner, nullptr));
        ASSERT_NE(enh.h, nullptr);
        EXPECT_EQ(Bytes(enh), MapInner(src, w, h, [&](const BYTE* in, BYTE* out) {
                      for (int k = 0; k < 3; ++k) out[k] = enhanced[in[k]][k];
                  }));

        int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
        MapInner(src, w, h, [&](const BYTE* in, BYTE*) {
            for (int k = 0; k < 3; ++k) lo[k] = std::min<int>(lo[k], in[k]), hi[k] = std::max<int>(hi[k], in[k]);
        });
        DibGuard stretched(AutoContrast(src, &inner, nullptr));
        ASSERT_NE(stretched.h, nullptr);
        EXPECT_EQ(Bytes(stretched), MapInner(src, w, h, [&](const BYTE* in, BYTE* out) {
                      for (int k = 0; k < 3; ++k)
                          out[k] = static_cast<BYTE>(hi[k] == lo[k] ? in[k] : (in[k] - lo[k]) * 255 / (hi[k] - lo[k]));
                  }));
    }
}

}  // namespace
