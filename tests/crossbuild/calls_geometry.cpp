// Cross-build calls: resampling copy, rotation and mirroring.
#include "crossbuild/table.h"

#include <limits>

namespace crossbuild {

namespace {

// Width and height of an input as its header gives them (4 x 4 when it has
// no header to read).
std::pair<LONG, LONG> SizeOf(const Input& in) {
    HGLOBAL probe = in.make();
    std::pair<LONG, LONG> wh{4, 4};
    // A BITMAPINFOHEADER is 40 bytes long, so a shorter block is never read as one and keeps the 4
    // x 4 default.
    if (probe && GlobalSize(probe) >= 40) {
        const BITMAPINFOHEADER bih = Header(probe);
        // Both sides must lie in 1 to 4095, or both fall back to 4: a header of 10 x -5 counts as
        // 4 x 4. The limit also keeps sizes derived below, such as 3 * h, at 12285 or less.
        if (bih.biWidth > 0 && bih.biWidth < 4096 && bih.biHeight > 0 && bih.biHeight < 4096) wh = {bih.biWidth, bih.biHeight};
    }
    if (probe) GlobalFree(probe);
    return wh;
}

// Gives up to six significant digits, enough to tell the angles used here apart: -3600.25 is
// printed in full.
std::string Num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// A rectangle argument that may be absent. When present is false the callers pass a null pointer
// and r is not used.
struct Rect {
    std::string label;
    bool present;
    RECT r;
};

}  // namespace

// Runs copies, rotations and mirrorings on each input, malformed ones included, then the bitmap
// forms. Rectangles and sizes are worked out from w and h, so the labels name the case and not the
// numbers.
void GeometryCalls(Table& t, const std::vector<Input>& inputs) {
    for (const Input& in : inputs) {
        const auto [w, h] = SizeOf(in);
        // Copy rectangles (right and bottom inclusive).
        const std::vector<Rect> copy_rects = {
            {"null", false, {}},
            {"full", true, {0, 0, w - 1, h - 1}},
            {"inner", true, {w / 3, h / 3, w - 1 - w / 4, h - 1 - h / 4}},
            {"left-column", true, {0, 0, 0, h - 1}},
            {"right-column", true, {w - 1, 0, w - 1, h - 1}},
            {"top-row", true, {0, 0, w - 1, 0}},
            {"bottom-right", true, {w / 2, h / 2, w - 1, h - 1}},
            {"odd-left", true, {w > 3 ? 3 : 0, 0, w - 1, h - 1}},
            {"full-offset", true, {2, 1, w + 1, h}},
            {"past-right", true, {1, 0, w, h - 2}},
            {"negative", true, {-1, 0, w - 1, h - 1}},
            {"empty", true, {2, 0, 1, h - 1}},
        };
        // For a 4 x 4 input these are 0x0, 2x2, 9x12, 7x1, 1x6 and -1x2. The max keeps the halved
        // size at 1 when a side is one pixel long.
        const std::pair<LONG, LONG> sizes[] = {{0, 0}, {std::max<LONG>(w / 2, 1), std::max<LONG>(h / 2, 1)}, {2 * w + 1, 3 * h},
                                               {w + 3, 1}, {1, h + 2}, {-1, 2}};
        // With inclusive edges, "inner" on an 8 x 6 input is {2, 2, 5, 4}, or 4 x 3 pixels.
        // "past-right" ends at column w, one beyond the last, and "empty" has its right edge left
        // of its left edge.
        for (const Rect& rc : copy_rects)
            for (auto [cw, ch] : sizes)
                CALL(QVImageCopy, in.label + " rect=" + rc.label + " size=" + std::to_string(cw) + "x" + std::to_string(ch),
                     [&](auto fn) {
                         // A fresh copy for each call, because the function gets a writable
                         // pointer.
                         RECT r = rc.r;
                         return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, cw, ch, rc.present ? &r : nullptr, 0)); });
                     });
        // The 1-bit modes and their orderings, on shrinks and on sizes that
        // do not honour them.
        for (int flags : {COPY_AND, COPY_OR, COPY_GRAY16, COPY_GRAY256, COPY_AND | COPY_OR, COPY_OR | COPY_GRAY16,
                          COPY_GRAY16 | COPY_GRAY256, 0x7FFFFFFF})
            for (auto [cw, ch] : std::vector<std::pair<LONG, LONG>>{{std::max<LONG>(w / 2, 1), std::max<LONG>(h / 2, 1)}, {1, 1},
                                                                   {w, std::max<LONG>(h - 1, 1)}, {std::max<LONG>(w / 3, 1), h}, {w + 5, 1}})
                for (const Rect* rc : {&copy_rects[0], &copy_rects[2], &copy_rects[7]})
                    CALL(QVImageCopy,
                         in.label + " rect=" + rc->label + " size=" + std::to_string(cw) + "x" + std::to_string(ch) +
                             " flags=" + std::to_string(flags),
                         [&](auto fn) {
                             // rc is one of three rows taken from copy_rects by index: "null",
                             // "inner" and "odd-left". A row inserted before them would change
                             // which rectangles are tested.
                             RECT r = rc->r;
                             return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, cw, ch, rc->present ? &r : nullptr, flags)); });
                         });

        // Rotation rectangles (right and bottom exclusive).
        const std::vector<Rect> rotate_rects = {
            {"null", false, {}},
            {"inner", true, {1, 1, w - 1, h - 1}},
            {"right-column", true, {w - 1, 0, w, h}},
            {"bottom-row", true, {0, h - 1, w, h}},
            {"past-corner", true, {w / 2, h / 2, w + 7, h + 9}},
            {"apart", true, {w, 0, w + 3, h}},
        };
        // Some angles lie outside one turn: 400 is a turn plus 40 degrees, and -3600.25 is ten
        // turns back plus -0.25. The second colour has a bit set in the top byte, above the three
        // channel bytes of a COLORREF.
        for (double angle : {0.0, 30.0, 90.0, 180.0, 270.0, -45.0, 400.0, 0.5, -3600.25})
            for (const Rect& rc : rotate_rects)
                for (COLORREF colour : {COLORREF{0x00F00000}, COLORREF{0x01000003}, COLORREF{0x0080C020}})
                    CALL(QVRotate, in.label + " angle=" + Num(angle) + " rect=" + rc.label + " colour=" + std::to_string(colour),
                         [&](auto fn) {
                             RECT r = rc.r;
                             return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, angle, rc.present ? &r : nullptr, colour)); });
                         });
        // These angles get a single call each, with no rectangle and colour 0, instead of the full
        // set of combinations.
        for (double angle : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
            CALL(QVRotate, in.label + " angle=" + Num(angle), [&](auto fn) {
                return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, angle, nullptr, 0)); });
            });

        // The pair -7 and 3 shows whether values other than 1 count as set. The return value is
        // written with Int, where copies and rotations use Result.
        for (auto [ud, lr] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}, {-7, 3}})
            CALL(QVMirror, in.label + " ud=" + std::to_string(ud) + " lr=" + std::to_string(lr), [&](auto fn) {
                return OnInput(in, [&](HGLOBAL hh) { return Int(fn(hh, ud, lr)); });
            });
    }

    // The bitmap forms.
    for (const DeviceInput& d : DeviceInputs())
        for (const PaletteInput& pal : kPalettes) {
            const std::string where = d.label + " " + pal.label;
            for (auto [cw, ch] : {std::pair{0, 0}, {3, 2}, {15, 11}})
                for (bool with_rect : {false, true})
                    CALL(QVImageCopyBMP, where + " size=" + std::to_string(cw) + "x" + std::to_string(ch) + (with_rect ? " rect" : ""),
                         [&](auto fn) {
                             // Under the inclusive rule of the copy rectangles this is columns 1
                             // to 2 and rows 0 to 1, so 2 x 2 pixels.
                             RECT r{1, 0, 2, 1};
                             return OnBitmap(d, pal, [&](HBITMAP* b, HPALETTE* p) {
                                 return fn(b, p, cw, ch, with_rect ? &r : nullptr, COPY_GRAY256);
                             });
                         });
            for (double angle : {0.0, 30.0, 90.0, -45.0})
                for (bool with_rect : {false, true})
                    CALL(QVRotateBMP, where + " angle=" + Num(angle) + (with_rect ? " rect" : ""), [&](auto fn) {
                        // Under the exclusive rule of the rotation rectangles this is 4 x 2
                        // pixels, columns 1 to 4 and rows 1 to 2.
                        RECT r{1, 1, 5, 3};
                        return OnBitmap(d, pal, [&](HBITMAP* b, HPALETTE* p) {
                            return fn(b, p, angle, with_rect ? &r : nullptr, 0x00102030);
                        });
                    });
            // The same four on and off combinations as for the blocks, without the odd pair.
            for (auto [ud, lr] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}})
                CALL(QVMirrorBMP, where + " ud=" + std::to_string(ud) + " lr=" + std::to_string(lr), [&](auto fn) {
                    return OnBitmap(d, pal, [&](HBITMAP* b, HPALETTE* p) { return fn(b, p, ud, lr); });
                });
        }
}

}  // namespace crossbuild
