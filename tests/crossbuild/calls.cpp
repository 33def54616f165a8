// The cross-build call table.  Every input is generated here from fixed
// seeds, every export is taken by its plain name, and every observation is
// written as text, so the native run and the run under Windows can be
// compared line by line.  An export that the module lacks gives "absent".
#include "crossbuild/table.h"

namespace crossbuild {

// Runs the plain accessors, the copy and the inversion on every input, then the functions that
// take a header pointer. The generic lambdas receive the export as fn, so each call compiles
// against that export's own signature. Numbers are written through Int and returned handles
// through Result.
void CoreCalls(Table& t, const std::vector<Input>& inputs) {
    for (const Input& in : inputs) {
        CALL(GetDIBWidth, in.label, [&](auto fn) { return OnInput(in, [&](HGLOBAL h) { return Int(fn(h)); }); });
        CALL(GetDIBHeight, in.label, [&](auto fn) { return OnInput(in, [&](HGLOBAL h) { return Int(fn(h)); }); });
        CALL(GetDIBBitPerPixel, in.label, [&](auto fn) { return OnInput(in, [&](HGLOBAL h) { return Int(fn(h)); }); });
        CALL(CopyDIB, in.label, [&](auto fn) { return OnInput(in, [&](HGLOBAL h) { return Result(fn(h)); }); });
        CALL(QVInvert, in.label, [&](auto fn) { return OnInput(in, [&](HGLOBAL h) { return Int(fn(h)); }); });
    }
    // The pointer functions on locked headers: colour count and the offset
    // of the pixel rows, checked against the block behind the pointer.
    for (const Input& in : inputs) {
        // Turns a function of a header pointer into one of a handle. The text is built while the
        // block is locked, because the pointer counts only until the unlock. A null handle or a
        // failed lock gives "unlockable" without calling f, and then there is nothing to unlock.
        auto on_header = [&](auto&& f) {
            return OnInput(in, [&](HGLOBAL h) {
                auto* p = h ? static_cast<const BITMAPINFOHEADER*>(GlobalLock(h)) : nullptr;
                std::string s = p ? f(p) : "unlockable";
                if (p) GlobalUnlock(h);
                return s;
            });
        };
        CALL(GetColorsInPalette, in.label, [&](auto fn) { return on_header([&](auto* p) { return Int(fn(p)); }); });
        CALL(GetDIBBits, in.label, [&](auto fn) {
            return on_header([&](auto* p) {
                const BYTE* bits = fn(p);
                // Addresses differ from run to run, so the distance from the header is written
                // instead; rows right behind a 40-byte header give "ret=+40".
                return bits ? "ret=+" + std::to_string(bits - reinterpret_cast<const BYTE*>(p)) : std::string("ret=null");
            });
        });
    }
    CALL(GetColorsInPalette, "null", [](auto fn) { return Int(fn(nullptr)); });
    CALL(GetColorsInPalette, "address16", [](auto fn) { return Int(fn(reinterpret_cast<const BITMAPINFOHEADER*>(uintptr_t{16}))); });
    // Without a block there is no base to measure from, so only null or not null is recorded.
    CALL(GetDIBBits, "null", [](auto fn) { return fn(nullptr) ? std::string("ret=pointer") : std::string("ret=null"); });
    CALL(GetDIBBits, "address16", [](auto fn) {
        return fn(reinterpret_cast<const BITMAPINFOHEADER*>(uintptr_t{16})) ? std::string("ret=pointer") : std::string("ret=null");
    });
    CALL(DIBGetVersion, "none", [](auto fn) { return Int(fn()); });
}

// Offers every input to every converter, whatever depth the converter is named for, so refusals
// land in the table beside real conversions.
void ConversionCalls(Table& t, const std::vector<Input>& inputs) {
    for (const Input& in : inputs) {
        // One generic lambda serves all converters that take just a handle. DIB24To8 also takes a
        // flag, so it gets its own lambda below, with the flag in the label to keep its lines
        // apart.
        auto conv = [&](auto fn) { return OnInput(in, [&](HGLOBAL h) { return Result(fn(h)); }); };
        CALL(DIB1To4, in.label, conv);
        CALL(DIB4To8, in.label, conv);
        CALL(DIB8To24, in.label, conv);
        CALL(DIB1To8, in.label, conv);
        CALL(DIB1To24, in.label, conv);
        CALL(DIB4To24, in.label, conv);
        CALL(DIB24To1, in.label, conv);
        CALL(DIB8To1, in.label, conv);
        CALL(DIB4To1, in.label, conv);
        CALL(DIB24To4, in.label, conv);
        CALL(DIB8To4, in.label, conv);
        CALL(GrayDIB, in.label, conv);
        for (int flag : {0, 5})
            CALL(DIB24To8, in.label + " flag=" + std::to_string(flag),
                 [&](auto fn) { return OnInput(in, [&](HGLOBAL h) { return Result(fn(h, flag)); }); });
    }
}

void ToneCalls(Table& t, const std::vector<Input>& inputs) {
    for (const Input& in : inputs) {
        // A byte channel can move by 255 at most, so -300 and 300 lie beyond the useful range on
        // either side, and 0 asks for no change.
        for (int amount : {-300, -40, 0, 77, 300})
            CALL(QVBrightness, in.label + " amount=" + std::to_string(amount),
                 [&](auto fn) { return OnInput(in, [&](HGLOBAL h) { return Int(fn(h, amount)); }); });
        // Close neighbours such as 10, 11, 12 and 14, 15 show where the result changes from one
        // setting to the next; -5 and 45 lie well outside the rest.
        for (int gamma : {-5, 10, 11, 12, 14, 15, 17, 20, 23, 25, 29, 30, 45})
            CALL(QVGamma, in.label + " gamma=" + std::to_string(gamma),
                 [&](auto fn) { return OnInput(in, [&](HGLOBAL h) { return Int(fn(h, gamma)); }); });
    }
}

// Runs the four area effects over each input, area and setting. Valid 24-bit inputs get the full
// list of areas plus the null-area cases; the others get one area, enough to record the answer.
void FilterCalls(Table& t, const std::vector<Input>& inputs) {
    for (const Input& in : inputs) {
        // Inputs that are not valid 24-bit DIBs keep this 4 x 4 size, so their headers are never
        // read for dimensions.
        LONG w = 4, h = 4;
        if (in.valid24) {
            // The areas depend on the picture's size, so a throwaway block is made just to read
            // its header. It is freed at once, and the calls below work on inputs of their own.
            HGLOBAL probe = in.make();
            BITMAPINFOHEADER bih = Header(probe);
            GlobalFree(probe);
            w = bih.biWidth;
            h = bih.biHeight;
        }
        auto areas = Areas(w, h);
        // Inputs the effects must refuse get the whole-picture area only.
        if (!in.valid24) areas.resize(1);
        for (const auto& [area_label, area] : areas) {
            const std::string where = in.label + " area=" + area_label;
            for (int size : {0, 1, 2, 3, 4, 5, 9})
                for (const Callback& cb : kCallbacks)
                    CALL(Blur, where + " size=" + std::to_string(size) + " " + cb.label, [&](auto fn) {
                        // The export takes a pointer to a rectangle it may write to, so each call
                        // gets a fresh copy and a change cannot reach the next line of the table.
                        RECT r = area;
                        return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, size, &r, cb.proc)); });
                    });
            for (int band : {1, 2, 3, 7})
                CALL(Engrave, where + " band=" + std::to_string(band), [&](auto fn) {
                    RECT r = area;
                    return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, band, &r, RecordProgress)); });
                });
            for (int strength : {-5, 0, 3, 9, 25})
                CALL(Better, where + " strength=" + std::to_string(strength), [&](auto fn) {
                    RECT r = area;
                    return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, strength, &r, RecordProgress)); });
                });
            // -20 and 150 fall outside 0 to 100, so the table also holds what the effect does with
            // a percentage that is out of range.
            for (int percent : {-20, 0, 35, 100, 150})
                CALL(Bled, where + " percent=" + std::to_string(percent), [&](auto fn) {
                    RECT r = area;
                    return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, percent, &r, RecordProgress)); });
                });
        }
        // The null-area cases need a picture the effects accept; otherwise a refusal could come
        // from the input and not from the missing area.
        if (!in.valid24) continue;
        // A null area: Engrave takes the whole picture, the others refuse.
        CALL(Blur, in.label + " area=null", [&](auto fn) { return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, 3, nullptr, RecordProgress)); }); });
        CALL(Engrave, in.label + " area=null", [&](auto fn) { return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, 3, nullptr, nullptr)); }); });
        CALL(Better, in.label + " area=null", [&](auto fn) { return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, 3, nullptr, nullptr)); }); });
        CALL(Bled, in.label + " area=null", [&](auto fn) { return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, 35, nullptr, nullptr)); }); });
        CALL(Blur, in.label + " area=whole size=3 cancel65536", [&](auto fn) {
            RECT r{0, 0, w, h};
            return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, 3, &r, CancelBy65536)); });
        });
    }
}

// Covers the exports that work with device bitmaps, palettes and device contexts. The lambdas
// create their GDI objects anew for each call and delete them before returning, so no call sees
// what an earlier one drew or changed, and handles do not pile up over the many combinations.
void DeviceCalls(Table& t, const std::vector<Input>& inputs) {
    const auto devices = DeviceInputs();
    // Device bitmaps into DIBs of every depth, with and without a palette.
    for (const DeviceInput& d : devices)
        for (const PaletteInput& pal : kPalettes)
            for (UINT bits : {0u, 1u, 4u, 8u, 24u})
                CALL(IDDBtoDIB, d.label + " " + pal.label + " bits=" + std::to_string(bits), [&](auto fn) {
                    HBITMAP b = d.make();
                    // A count of 0 stands for no palette. Otherwise the seed depends on the count
                    // alone, so the same palette entry yields the same colours in each call and in
                    // both runs.
                    HPALETTE p = pal.count ? MakePalette(pal.count, 300 + pal.count) : nullptr;
                    std::string s = Result(fn(b, p, bits));
                    // The source is digested after the call and before it is deleted, so a
                    // conversion that alters its input shows up as well as one that returns a
                    // different DIB.
                    s += " source=" + BitmapDigest(b);
                    if (b) DeleteObject(b);
                    if (p) DeleteObject(p);
                    return s;
                });
    // DIBs into device bitmaps, their palettes, and drawing them.
    for (const Input& in : inputs) {
        for (const PaletteInput& pal : kPalettes) {
            const std::string label = in.label + " " + pal.label;
            // Both converters to device bitmaps take a handle and a palette, so they share this
            // lambda. The new bitmap belongs to the caller: it is digested first and then deleted.
            auto to_ddb = [&](auto fn) {
                return OnInput(in, [&](HGLOBAL h) {
                    HPALETTE p = pal.count ? MakePalette(pal.count, 300 + pal.count) : nullptr;
                    HBITMAP b = fn(h, p);
                    std::string s = "ret=" + BitmapDigest(b);
                    if (b) DeleteObject(b);
                    if (p) DeleteObject(p);
                    return s;
                });
            };
            CALL(DibtoDdb2, label, to_ddb);
            // The stand-in makes a bitmap of a 24-bit DIB marked as RLE; the
            // system refuses it.  The library passes the header on as it is.
            if (in.label != "24-compressed") CALL(IDIBtoDDB, label, to_ddb);
            auto draw = [&](auto&& call) {
                return OnInput(in, [&](HGLOBAL h) {
                    // Each drawing starts on a new surface with the same gradient, so the digest
                    // reflects this call alone, including pixels it should have left as they were.
                    Target target(24, 18, Fill::Gradient);
                    HPALETTE p = pal.count ? MakePalette(pal.count, 300 + pal.count) : nullptr;
                    std::string s = "ret=" + std::to_string(call(target.dc(), h, p));
                    if (p) DeleteObject(p);
                    return s + target.digest();
                });
            };
            CALL(DrawDIB, label + " at=3,2", [&](auto fn) { return draw([&](HDC dc, HGLOBAL h, HPALETTE p) { return fn(dc, h, p, 3, 2); }); });
            // The stand-in's StretchDIBits draws no run-length-encoded rows
            // (the library hands them through unchecked).
            if (Compressed(in)) continue;
            // Drawn from 1,1, the 24 x 18 size runs one pixel past the right and bottom edges of
            // the target. The negative width asks for a mirrored picture, as the GDI stretch calls
            // read it.
            for (auto [cx, cy] : {std::pair{24, 18}, std::pair{5, 3}, std::pair{-8, 6}})
                CALL(StretchDIB, label + " size=" + std::to_string(cx) + "x" + std::to_string(cy), [&](auto fn) {
                    return draw([&](HDC dc, HGLOBAL h, HPALETTE p) { return fn(dc, h, p, 1, 1, cx, cy); });
                });
        }
        // This export takes no palette, so it runs once per input, outside the palette loop.
        CALL(CreateDIBPalette, in.label, [&](auto fn) {
            return OnInput(in, [&](HGLOBAL h) {
                HPALETTE p = fn(h);
                std::string s = "ret=" + PaletteDigest(p);
                if (p) DeleteObject(p);
                return s;
            });
        });
    }
    for (const DeviceInput& d : devices)
        for (const PaletteInput& pal : kPalettes) {
            const std::string label = d.label + " " + pal.label;
            // The counterpart of the draw lambda above for device bitmaps. No OnInput supplies the
            // source here, so the bitmap is built and deleted inside, with null checks because
            // either handle may be missing.
            auto draw = [&](auto&& call) {
                Target target(24, 18, Fill::Gradient);
                HBITMAP b = d.make();
                HPALETTE p = pal.count ? MakePalette(pal.count, 300 + pal.count) : nullptr;
                std::string s = "ret=" + std::to_string(call(target.dc(), b, p));
                if (b) DeleteObject(b);
                if (p) DeleteObject(p);
                return s + target.digest();
            };
            CALL(DrawDDB, label + " at=2,3", [&](auto fn) { return draw([&](HDC dc, HBITMAP b, HPALETTE p) { return fn(dc, b, p, 2, 3); }); });
            // At 0,1 the full-size picture hangs one row over the bottom edge; 4 x 7 changes the
            // two sides by different factors.
            for (auto [cx, cy] : {std::pair{24, 18}, std::pair{4, 7}}) {
                CALL(StretchDDB, label + " size=" + std::to_string(cx) + "x" + std::to_string(cy), [&](auto fn) {
                    return draw([&](HDC dc, HBITMAP b, HPALETTE p) { return fn(dc, b, p, 0, 1, cx, cy); });
                });
            }
        }

    // Bitmap forms.
    for (const DeviceInput& d : devices)
        for (const PaletteInput& pal : kPalettes) {
            const std::string label = d.label + " " + pal.label;
            // These forms take pointers to the bitmap and palette handles, so an export can
            // replace what the caller holds. OnBitmap therefore passes addresses and not the
            // handles themselves.
            CALL(QVInvertBMP, label, [&](auto fn) { return OnBitmap(d, pal, [&](HBITMAP* h, HPALETTE* p) { return fn(h, p); }); });
            for (int amount : {-40, 77})
                CALL(QVBrightnessBMP, label + " amount=" + std::to_string(amount),
                     [&](auto fn) { return OnBitmap(d, pal, [&](HBITMAP* h, HPALETTE* p) { return fn(h, p, amount); }); });
            for (int gamma : {15, 23})
                CALL(QVGammaBMP, label + " gamma=" + std::to_string(gamma),
                     [&](auto fn) { return OnBitmap(d, pal, [&](HBITMAP* h, HPALETTE* p) { return fn(h, p, gamma); }); });
            // 0x10001 is 65537, whose low 16 bits are 1: a callee that reads the flag as 16 bits
            // treats it like 1, while one that compares the full value does not. The label shows
            // it in decimal.
            for (int flag : {0, 1, 0x10001}) {
                const std::string f = " flag=" + std::to_string(flag);
                for (const Callback& cb : kCallbacks)
                    CALL(BlurBMP, label + f + " size=3 " + cb.label, [&](auto fn) {
                        return OnBitmap(d, pal, [&](HBITMAP* h, HPALETTE* p) {
                            RECT r{1, 1, 4, 3};
                            return fn(h, p, 3, &r, flag, cb.proc);
                        });
                    });
                // The forms beginning with V take neither an area nor a callback, so one call for
                // each flag is enough.
                CALL(VBlurBMP, label + f + " size=5",
                     [&](auto fn) { return OnBitmap(d, pal, [&](HBITMAP* h, HPALETTE* p) { return fn(h, p, 5, flag); }); });
                CALL(EngraveBMP, label + f + " band=2", [&](auto fn) {
                    return OnBitmap(d, pal, [&](HBITMAP* h, HPALETTE* p) {
                        RECT r{0, 0, 4, 3};
                        return fn(h, p, 2, &r, flag, RecordProgress);
                    });
                });
                CALL(VEngraveBMP, label + f + " band=3",
                     [&](auto fn) { return OnBitmap(d, pal, [&](HBITMAP* h, HPALETTE* p) { return fn(h, p, 3, flag); }); });
                CALL(BetterBMP, label + f + " strength=3", [&](auto fn) {
                    return OnBitmap(d, pal, [&](HBITMAP* h, HPALETTE* p) {
                        RECT r{0, 0, 5, 3};
                        return fn(h, p, 3, &r, flag, RecordProgress);
                    });
                });
                // The fractions tell conversions apart: cutting 2.9 gives 2 and rounding gives 3,
                // while for -2.9 cutting gives -2 and rounding down gives -3.
                for (double strength : {2.9, -2.9})
                    CALL(VBetterBMP, label + f + " strength=" + std::to_string(strength),
                         [&](auto fn) { return OnBitmap(d, pal, [&](HBITMAP* h, HPALETTE* p) { return fn(h, p, strength, flag); }); });
                CALL(BledBMP, label + f + " percent=35", [&](auto fn) {
                    return OnBitmap(d, pal, [&](HBITMAP* h, HPALETTE* p) {
                        RECT r{1, 0, 5, 2};
                        return fn(h, p, 35, &r, flag, RecordProgress);
                    });
                });
                // Cutting 60.7 gives 60 and rounding gives 61, so the digest depends on how the
                // export converts it.
                CALL(VBledBMP, label + f + " percent=60.7",
                     [&](auto fn) { return OnBitmap(d, pal, [&](HBITMAP* h, HPALETTE* p) { return fn(h, p, 60.7, flag); }); });
            }
        }

    // Transitions onto a black target, without pacing.
    const std::vector<DeviceInput> sources = {
        {"ddb32-16x12", [] { return ScreenBitmap(16, 12, Fill::Noise, 400); }},
        {"ddb32-13x7", [] { return ScreenBitmap(13, 7, Fill::Gradient, 401); }},
        {"ddb-null", [] { return HBITMAP{}; }},
    };
    for (const DeviceInput& src : sources) {
        auto reveal = [&](auto&& call) {
            // The target has the size of the larger source, 16 x 12; the 13 x 7 source is smaller
            // in both directions.
            Target target(16, 12, Fill::Few);
            HBITMAP b = src.make();
            std::string s = "ret=" + std::to_string(call(target.dc(), b));
            if (b) DeleteObject(b);
            // The digest is taken once the transition has returned, so the table records the final
            // picture and the return value, not the steps in between.
            return s + target.digest();
        };
        // -1 and 0 are no usable lengths, 5 divides neither 16 nor 12 and leaves a remainder
        // strip, 16 spans the full width, and 40 exceeds both sides.
        for (int len : {-1, 0, 1, 3, 5, 16, 40}) {
            const std::string label = src.label + " len=" + std::to_string(len);
            CALL(FXSkipHorizontal, label, [&](auto fn) { return reveal([&](HDC dc, HBITMAP b) { return fn(dc, b, len, 0); }); });
            CALL(FXSkipVertical, label, [&](auto fn) { return reveal([&](HDC dc, HBITMAP b) { return fn(dc, b, len, 0); }); });
            CALL(FXSkipDiagonalSquares, label, [&](auto fn) { return reveal([&](HDC dc, HBITMAP b) { return fn(dc, b, len, 0); }); });
            CALL(FXSkipDiagonals, label, [&](auto fn) { return reveal([&](HDC dc, HBITMAP b) { return fn(dc, b, len, 0); }); });
        }
        CALL(FXSkipRectangles, src.label, [&](auto fn) { return reveal([&](HDC dc, HBITMAP b) { return fn(dc, b, 0); }); });
        // The last argument is the pause, 0 in the other transition calls. One paced run covers
        // that path without slowing the whole table.
        CALL(FXSkipRectangles, src.label + " paced=1ms", [&](auto fn) { return reveal([&](HDC dc, HBITMAP b) { return fn(dc, b, 1); }); });
    }
    // The bitmap is valid, so the null device context is the only thing wrong. There is no target
    // to digest, and the return value is all that is written.
    CALL(FXSkipHorizontal, "hdc-null", [&](auto fn) {
        HBITMAP b = ScreenBitmap(4, 4, Fill::Noise, 402);
        std::string s = "ret=" + std::to_string(fn(nullptr, b, 2, 0));
        DeleteObject(b);
        return s;
    });
}

// Runs the groups one after another on a single list of inputs and returns the table's line count.
// Since two outputs are compared line by line, the order of the groups, and of the calls within
// them, is part of the format: moving or inserting a call shifts the lines after it, so both runs
// must be built from the same sequence.
int WriteDigests(Resolver resolve, std::FILE* out) {
    Table t(resolve, out);
    const std::vector<Input> inputs = Inputs();
    CoreCalls(t, inputs);
    ConversionCalls(t, inputs);
    ToneCalls(t, inputs);
    FilterCalls(t, inputs);
    DeviceCalls(t, inputs);
    GeometryCalls(t, inputs);
    DisplacementCalls(t, inputs);
    ColourCalls(t, inputs);
    MosaicCalls(t, inputs);
    DistortCalls(t, inputs);
    ArtisticCalls(t, inputs);
    MathsCalls(t, inputs);
    return t.lines();
}

}  // namespace crossbuild
