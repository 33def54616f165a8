// Writes the fuzzers' seed inputs, or with --regressions the inputs of the
// faults the fuzzers found, one file each.
//   make_seeds SEED_DIR          (SEED_DIR/dib, SEED_DIR/device, SEED_DIR/readers)
//   make_seeds --regressions DIR (DIR/dib, DIR/device)
#include "image_io.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Appends v with its lowest byte first, the order in which Input::int32 reads it: -3 becomes FD FF
// FF FF. The shift is done on the unsigned value.
void Put32(Bytes& b, int32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

// Creates missing directories and replaces a file of the same name. Binary mode keeps Windows from
// expanding newline bytes.
void Write(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A packed DIB: header, table of 2^bits entries below 16 bits, rows.
Bytes Dib(int32_t w, int32_t h, uint16_t bits, uint32_t clr_used = 0, size_t rows_bytes = SIZE_MAX) {
    Bytes b(40, 0);
    auto set32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    set32(0, 40);
    set32(4, static_cast<uint32_t>(w));
    set32(8, static_cast<uint32_t>(h));
    b[12] = 1;
    b[14] = static_cast<uint8_t>(bits);
    b[15] = static_cast<uint8_t>(bits >> 8);
    set32(32, clr_used);
    // A nonzero clr_used sets the table length for up to 8 bits: 20 gives 80 bytes, while 0 at 8
    // bits gives 256 entries. A bit count of 0 still gets one entry.
    const size_t table = bits <= 8 ? (clr_used ? clr_used : size_t{1} << bits) : 0;
    for (size_t i = 0; i < 4 * table; ++i) b.push_back(static_cast<uint8_t>(i * 37 + 11));
    // SIZE_MAX asks for complete rows, padded to 32 bits: 7 pixels of 24 bits take 24 bytes, so 5
    // rows take 120. Callers with huge dimensions pass their own count, which leaves the block
    // shorter than its header claims and avoids filling gigabytes.
    if (rows_bytes == SIZE_MAX) rows_bytes = ((static_cast<size_t>(w) * bits + 31) / 32) * 4 * static_cast<size_t>(h);
    for (size_t i = 0; i < rows_bytes; ++i) b.push_back(static_cast<uint8_t>(i * 91 + (i >> 4)));
    return b;
}

// These four numbers repeat the table sizes and kWide values of the two harnesses and must change
// with them. A wrong wide value shifts all bytes after the area, and a count that is too low
// leaves the last exports without seeds.
constexpr int kDibExports = 54;
constexpr int kDibWide = 30;  // the first DIB export with extra parameters
constexpr int kDeviceExports = 59;
constexpr int kDeviceWide = 19;

// The extra parameters of the later exports: small values, a progress
// callback that goes on, and the area (or none).
void PutExtra(Bytes& in, int32_t first, bool area_on) {
    for (int i = 0; i < 11; ++i) Put32(in, first + i);
    // This is p[11]: byte 46 is 1, which selects the callback that goes on, and byte 47 is 0 for
    // the area or 1 for a null one.
    Put32(in, area_on ? 0x00010000 : 0x01010000);
}

// A DIB-harness input: export, parameters, area, extra parameters, block.
Bytes DibInput(uint8_t choice, int32_t a, int32_t b, const int32_t area[4], bool wild, const Bytes& block,
               int32_t extra = 5, bool area_on = true) {
    Bytes in{choice};
    Put32(in, a);
    Put32(in, b);
    in.push_back(wild ? 1 : 0);
    for (int i = 0; i < 4; ++i) {
        // Without wild the harness reads one signed byte per side, so INT32_MAX would come back as
        // -1. Areas outside -128 .. 127 need wild.
        if (wild)
            Put32(in, area[i]);
        else
            in.push_back(static_cast<uint8_t>(area[i]));
    }
    if (choice >= kDibWide) PutExtra(in, extra, area_on);
    in.insert(in.end(), block.begin(), block.end());
    return in;
}

// A device-harness input: export, screen depth, bitmap size and depth,
// palette size, parameters, a small area, extra parameters, bits and
// entries.
Bytes DeviceInput(uint8_t choice, uint8_t screen, uint8_t w, uint8_t h, uint8_t depth, uint8_t entries, int32_t a,
                  int32_t b, int32_t extra = 5) {
    // Width and height are stored less one because the harness adds one after its modulo 24. Sizes
    // up to 24 arrive unchanged, but 48 is stored as 47 and arrives as 24. The screen and bitmap
    // depths are indexes into kDepths, not bit counts.
    Bytes in{choice, screen, static_cast<uint8_t>(w - 1), static_cast<uint8_t>(h - 1), depth, entries, 0};
    Put32(in, a);
    Put32(in, b);
    in.push_back(0);
    for (uint8_t v : {1, 1, 5, 4}) in.push_back(v);
    if (choice >= kDeviceWide) PutExtra(in, extra, true);
    // These bytes feed the bits first, then the palette. A 9 by 6 bitmap of 8 bits uses 60, so 540
    // remain for 135 entries; the rest of a 200-entry palette reads as zero.
    for (int i = 0; i < 600; ++i) in.push_back(static_cast<uint8_t>(i * 53 + 7));
    return in;
}

void Seeds(const std::filesystem::path& dir) {
    const int32_t area[4] = {1, 1, 6, 4};
    const Bytes pictures[] = {Dib(7, 5, 24), Dib(6, 4, 8), Dib(9, 3, 4), Dib(17, 2, 1), Dib(5, 3, 8, 20)};
    int n = 0;
    for (int choice = 0; choice < kDibExports; ++choice)
        for (const Bytes& p : pictures)
            Write(dir / "dib", "seed" + std::to_string(n++), DibInput(static_cast<uint8_t>(choice), 3, 2, area, false, p));
    // The later exports once more with larger parameters.
    for (int choice = kDibWide; choice < kDibExports; ++choice)
        Write(dir / "dib", "seed" + std::to_string(n++),
              DibInput(static_cast<uint8_t>(choice), 60, 1, area, false, pictures[choice % 5], 200));
    n = 0;
    for (int choice = 0; choice < kDeviceExports; ++choice)
        for (uint8_t depth : {0, 1, 2, 5})
            Write(dir / "device", "seed" + std::to_string(n++),
                  DeviceInput(static_cast<uint8_t>(choice), 5, 7, 5, depth, depth == 2 ? 16 : 0, 3, 1));
    for (int choice = kDeviceWide; choice < kDeviceExports; ++choice)
        Write(dir / "device", "seed" + std::to_string(n++),
              DeviceInput(static_cast<uint8_t>(choice), 2, 9, 6, static_cast<uint8_t>(choice % 6), 200, 60, 1, 200));
    n = 0;
    for (const Bytes& p : pictures) {
        HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, p.size());
        std::copy(p.begin(), p.end(), static_cast<uint8_t*>(GlobalLock(dib)));
        GlobalUnlock(dib);
        std::vector<uint8_t> file;
        std::string error;
        // The number advances only when encoding succeeds, so the file names have no gaps.
        if (cli::EncodeBmp(dib, file, error)) Write(dir / "readers", "seed" + std::to_string(n++) + ".bmp", file);
        file.clear();
        if (cli::EncodePng(dib, file, error)) Write(dir / "readers", "seed" + std::to_string(n++) + ".png", file);
        GlobalFree(dib);
    }
}

// Choices of the DIB harness named as its table lists them.
enum DibChoice : uint8_t {
    // The values are positions in the DIB harness's kExports, so they must move with its entries
    // or a regression input would exercise a different export.
    kPointers = 3, kCopy = 4, kBrightness = 6, kGamma = 7, kDibtoDdb2 = 8, kIDIBtoDDB = 9, kStretchDIB = 11, kGray = 25, kBlur = 26, kEngrave = 27,
    kReduce = 30, kAutoContrast = 32, kHalftone = 35, kMerge = 36, kImageCopy = 37, kMirror = 39, kWhirl = 41, kJiggle = 51, kPixelFix = 52
};
enum DeviceChoice : uint8_t { kStretchDDB = 13, kSkipHorizontal = 14, kSkipDiagonals = 17 };

void Regressions(const std::filesystem::path& dir) {
    const int32_t none[4] = {0, 0, 0, 0};
    const int32_t small[4] = {0, 0, 2, 2};
    const Bytes header12(12, 0x28);
    Write(dir / "dib", "header-past-block", DibInput(kPointers, 0, 0, none, false, header12));
    Write(dir / "dib", "row-length-wraps", DibInput(kIDIBtoDDB, 0, 0, none, false, Dib(0x40000001, 1, 0, 0, 4)));
    Write(dir / "dib", "zero-bits-amplified", DibInput(kIDIBtoDDB, 0, 0, none, false, Dib(20000, 20000, 0, 0, 4)));
    Write(dir / "dib", "estimate-out-of-range",
          DibInput(kDibtoDdb2, 0, 0, none, false, Dib(INT32_MAX, INT32_MAX, 0, 0, 4)));
    // The harness passes both numbers whole as the extents, while the position is each one modulo
    // 16, here 2147483648 % 16 = 0.
    Write(dir / "dib", "most-negative-extent", DibInput(kStretchDIB, INT32_MIN, INT32_MIN, small, false, Dib(2, 2, 24)));
    const int32_t tall[4] = {0, 0, 0, INT32_MAX};
    // A width of 0 makes the rows zero bytes long, so a block with just a header can claim
    // INT32_MAX of them. The area reaches as far down, which is why it has to be wild.
    Write(dir / "dib", "empty-rows-walked", DibInput(kBlur, 5, 0, tall, true, Dib(0, INT32_MAX, 24, 0, 0)));
    Write(dir / "dib", "engrave-columns-first", DibInput(kEngrave, 4, 1, none, false, Dib(178956968, 0, 24, 0, 0)));
    Write(dir / "dib", "own-32-bit-result", DibInput(kIDIBtoDDB, 0, 0, none, false, Dib(3, 2, 32)));
    Write(dir / "dib", "odd-bit-count", DibInput(kGray, 0, 0, none, false, Dib(3, 2, 33, 0, 8)));
    Write(dir / "dib", "copy-headerless", DibInput(kCopy, 0, 0, none, false, Bytes(20, 1)));
    const int32_t inside[4] = {1, 1, 6, 4};
    Write(dir / "dib", "pixel-fix-left-neighbour", DibInput(kPixelFix, 3, 2, inside, false, Dib(7, 5, 24)));
    const Bytes no_columns = Dib(0, INT32_MAX, 24, 0, 0);
    Write(dir / "dib", "mirror-empty-rows", DibInput(kMirror, 1, 1, none, false, no_columns));
    Write(dir / "dib", "halftone-empty-rows", DibInput(kHalftone, 3, 0, none, false, no_columns));
    // The 9 becomes u(0), which selects a small 24-bit overlay and puts this block underneath. The
    // default of 5 would use the block for both.
    Write(dir / "dib", "merge-empty-rows", DibInput(kMerge, 0, 0, none, false, no_columns, 9));
    Write(dir / "dib", "whirl-empty-rows", DibInput(kWhirl, 100, 0, tall, true, no_columns));
    // With 4 as the first extra value, u(0) % 4 is 0 and the export gets 16 as its colour count.
    // The default of 5 would replace it with 1 + u(1) = 1.
    Write(dir / "dib", "reduce-empty-rows", DibInput(kReduce, 16, 0, none, false, Dib(0, INT32_MAX, 4, 0, 0), 4));
    Write(dir / "dib", "brightness-empty-rows", DibInput(kBrightness, -3, 0, none, false, no_columns));
    Write(dir / "dib", "gamma-empty-rows", DibInput(kGamma, 3, 0, none, false, no_columns));
    Write(dir / "dib", "contrast-empty-rows", DibInput(kAutoContrast, 0, 0, tall, true, no_columns));
    const Bytes no_rows = Dib(2097153024, 0, 8, 0, 0);
    Write(dir / "dib", "reduce-dither-rowless", DibInput(kReduce, 16, 2, none, false, no_rows, 4));
    Write(dir / "dib", "two-colours-rowless", DibInput(kReduce, 2, 0, none, false, no_rows, 4));
    Write(dir / "dib", "jiggle-empty-rows", DibInput(kJiggle, 3, 2, tall, true, no_columns, 4));
    Write(dir / "dib", "copy-clears-empty-rows",
          DibInput(kImageCopy, 0, 0, none, false, Dib(0, INT32_MAX, 1, 0, 0), 5, false));
    Write(dir / "dib", "copy-no-bits-columns",
          DibInput(kImageCopy, 0, 4, none, false, Dib(1229539657, 9, 0, 0, 0), 5, false));
    Write(dir / "device", "huge-strip", DeviceInput(kSkipHorizontal, 5, 9, 4, 5, 0, INT32_MAX, 0));
    Write(dir / "device", "huge-stretch", DeviceInput(kStretchDDB, 5, 9, 4, 5, 0, INT32_MAX, INT32_MAX));
    Write(dir / "device", "negative-stretch", DeviceInput(kStretchDDB, 5, 9, 4, 2, 16, INT32_MIN, INT32_MIN));
    Write(dir / "device", "huge-diagonals", DeviceInput(kSkipDiagonals, 5, 48, 1, 0, 0, 0x40000000, 0));
}

}  // namespace

int main(int argc, char** argv) {
    // The flag counts only together with a directory; three arguments without it fall through to
    // the usage message and exit code 2.
    if (argc == 3 && std::string(argv[1]) == "--regressions") {
        Regressions(argv[2]);
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SEED_DIR | --regressions DIR\n", argv[0]);
        return 2;
    }
    Seeds(argv[1]);
    return 0;
}
