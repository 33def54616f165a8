// JPEG, GIF, TIFF and WebP through their libraries.
#include "other_formats.h"

#include "dib_block.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#ifdef TESKOR_CLI_JPEG
#include <turbojpeg.h>
#endif
#ifdef TESKOR_CLI_GIF
#include <gif_lib.h>
#endif
#ifdef TESKOR_CLI_TIFF
#include <tiffio.h>
#endif
#ifdef TESKOR_CLI_WEBP
#include <webp/decode.h>
#include <webp/encode.h>
#endif

namespace cli {

namespace {

// Pictures larger than this many pixels are refused before any allocation.
constexpr uint64_t kMaxPixels = uint64_t{1} << 28;

// Both sides are held to INT32_MAX before the product is formed, so w * h stays below 2^62 and
// cannot wrap. The limit itself passes: 16384 x 16384 is exactly 2^28 pixels. A negative int from
// a decoder arrives as a huge unsigned number and is refused too.
bool SizeOk(uint64_t w, uint64_t h, std::string& error) {
    if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX || w * h > kMaxPixels) {
        error = "unsupported picture size " + std::to_string(w) + "x" + std::to_string(h);
        return false;
    }
    return true;
}

// Leaves the header as it is unless both densities are usable. The condition is written as a
// negated "in range" test so that a NaN fails it as well. Adding 0.5 rounds to the nearest: 72
// dots per inch is 2834.6 per metre and is stored as 2835.
void SetResolution(HGLOBAL dib, double x_per_metre, double y_per_metre) {
    if (!(x_per_metre > 0 && x_per_metre < INT32_MAX && y_per_metre > 0 && y_per_metre < INT32_MAX)) return;
    BlockLock lock(dib);
    lock.header()->biXPelsPerMeter = static_cast<LONG>(x_per_metre + 0.5);
    lock.header()->biYPelsPerMeter = static_cast<LONG>(y_per_metre + 0.5);
}

}  // namespace

// Builds a DIB the caller owns from top-down rows. Colour input is B, G, R with an optional alpha
// byte last (3 or 4 channels); grey input is one level with an optional alpha (1 or 2 channels).
// `stride` is the distance between input rows in bytes.
HGLOBAL DibFromRows(const uint8_t* rows, size_t stride, LONG w, LONG h, int channels, bool grey, COLORREF bg,
                    std::string& error) {
    HGLOBAL dib = NewDib(w, h, grey ? 8 : 24, grey ? 256 : 0, error);
    if (!dib) return nullptr;
    BlockLock lock(dib);
    // An 8-bit DIB stores indexes, so a grey ramp is needed for a byte to mean its own level:
    // entry i gets blue, green and red all equal to i.
    if (grey)
        for (int i = 0; i < 256; ++i) std::memset(lock.get() + kHeaderBytes + 4 * i, i, 3);
    const size_t out_stride = static_cast<size_t>(RowBytes(w, grey ? 8 : 24));
    const bool alpha = channels == (grey ? 2 : 4);
    // Stored in the pixel's byte order, so bgc[k] goes with channel k. A grey picture uses bgc[2],
    // the red part, as its background level.
    const BYTE bgc[3] = {GetBValue(bg), GetGValue(bg), GetRValue(bg)};
    for (LONG y = 0; y < h; ++y) {
        const uint8_t* in = rows + static_cast<size_t>(y) * stride;
        // DIB rows run bottom-up: input row 0 goes to stored row h - 1.
        BYTE* out = lock.bits() + static_cast<size_t>(h - 1 - y) * out_stride;
        for (LONG x = 0; x < w; ++x, in += channels) {
            // Input without an alpha channel counts as fully opaque.
            const unsigned a = alpha ? in[channels - 1] : 255;
            if (grey)
                out[x] = Over(in[0], a, bgc[2]);
            else
                for (int k = 0; k < 3; ++k) out[3 * x + k] = Over(in[k], a, bgc[k]);
        }
    }
    return dib;
}

// Expands any accepted depth to packed top-down B, G, R rows of exactly 3 * w bytes, without
// padding. `w` and `h` are set only once the header has passed, so callers may use them only after
// a true return.
bool DibToBgrRows(HGLOBAL dib, std::vector<uint8_t>& bgr, LONG& w, LONG& h, std::string& error) {
    BlockLock lock(dib);
    const BITMAPINFOHEADER* bih = lock ? lock.header() : nullptr;
    if (!bih || bih->biSize != kHeaderBytes || bih->biCompression != BI_RGB || bih->biWidth <= 0 || bih->biHeight <= 0) {
        error = "no picture to write";
        return false;
    }
    const unsigned bits = bih->biBitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) {
        error = "cannot write a " + std::to_string(bits) + "-bit picture";
        return false;
    }
    w = bih->biWidth;
    h = bih->biHeight;
    const DWORD entries = TableEntries(bih);
    const int64_t stride = HeaderRowBytes(bih);
    // The header is checked against the real size of the block before a pixel is read, because the
    // loops below trust its width, height and row length.
    if (stride < static_cast<int64_t>(RowBytes(w, bits)) || !DibFits(GlobalSize(dib), entries, stride, h)) {
        error = "the picture does not fit its memory block";
        return false;
    }
    const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(lock.get() + kHeaderBytes);
    // Zero filling is what makes pixels with an index past the table come out black: the loop
    // simply skips them.
    bgr.assign(3 * static_cast<size_t>(w) * h, 0);
    for (LONG y = 0; y < h; ++y) {
        const BYTE* in = lock.bits() + static_cast<size_t>(h - 1 - y) * stride;
        uint8_t* out = bgr.data() + 3 * static_cast<size_t>(w) * y;
        for (LONG x = 0; x < w; ++x, out += 3) {
            if (bits == 24) {
                std::memcpy(out, in + 3 * size_t(x), 3);
                continue;
            }
            // The leftmost pixel sits in the highest bits of a byte. With 4 bits, x = 3 starts at
            // bit 12: byte 1, shift 8 - 4 - 4 = 0, the low half. With 1 bit, x = 10 is in byte 1,
            // shift 5. With 8 bits the shift is 0 and the mask 255.
            const unsigned index = (in[x * bits / 8] >> (8 - bits - (x * bits) % 8)) & ((1u << bits) - 1);
            // An index past the table shows as black.
            if (index < entries) {
                out[0] = table[index].rgbBlue;
                out[1] = table[index].rgbGreen;
                out[2] = table[index].rgbRed;
            }
        }
    }
    return true;
}

// ---- JPEG --------------------------------------------------------------------
#ifdef TESKOR_CLI_JPEG
namespace {

// Frees the TurboJPEG handle on every way out. The handle may be null, since creating it can fail
// and the callers test it only afterwards.
struct TjHandle {
    tjhandle h;
    ~TjHandle() {
        if (h) tjDestroy(h);
    }
};

// The JFIF header right after the start of the picture: units (1 dots per
// inch, 2 per centimetre) at byte 13, big-endian densities at 14 and 16.
bool IsJfif(std::span<const uint8_t> f) {
    return f.size() >= 18 && f[2] == 0xFF && f[3] == 0xE0 && std::memcmp(f.data() + 6, "JFIF\0", 5) == 0;
}

// Decodes straight into the DIB's own memory, with no row buffer in between. Grey files become
// 8-bit pictures with a grey ramp, all others 24-bit. JPEG has no alpha, so no background is
// needed.
HGLOBAL DecodeJpeg(std::span<const uint8_t> file, std::string& error, SourceInfo* info) {
    TjHandle tj{tjInitDecompress()};
    int w = 0, h = 0, sub = 0, space = 0;
    if (!tj.h || tjDecompressHeader3(tj.h, file.data(), file.size(), &w, &h, &sub, &space) != 0) {
        error = std::string("bad JPEG file: ") + tjGetErrorStr2(tj.h);
        return nullptr;
    }
    // The header alone gives the size, so an oversized picture is refused before its block is
    // allocated.
    if (!SizeOk(w, h, error)) return nullptr;
    const bool grey = space == TJCS_GRAY;
    HGLOBAL dib = NewDib(w, h, grey ? 8 : 24, grey ? 256 : 0, error);
    if (!dib) return nullptr;
    // Owns the block during decoding, so the error return below frees it; release() hands it to
    // the caller at the end. The lock is declared in an inner scope and therefore ends before the
    // block can be freed.
    OwnedBlock owned(dib);
    {
        BlockLock lock(dib);
        if (grey)
            for (int i = 0; i < 256; ++i) std::memset(lock.get() + kHeaderBytes + 4 * i, i, 3);
        const int stride = static_cast<int>(RowBytes(w, grey ? 8 : 24));
        // Only a fatal error rejects the file. A warning, as for damaged or truncated data, keeps
        // what was decoded. The bottom-up flag makes the library write rows in DIB order, so
        // nothing has to be flipped.
        if (tjDecompress2(tj.h, file.data(), file.size(), lock.bits(), w, stride, h, grey ? TJPF_GRAY : TJPF_BGR,
                          TJFLAG_BOTTOMUP) != 0 &&
            tjGetErrorCode(tj.h) == TJERR_FATAL) {
            error = std::string("bad JPEG file: ") + tjGetErrorStr2(tj.h);
            return nullptr;
        }
    }
    // Unit 0 gives only a pixel aspect ratio, not a density, so it is ignored.
    if (IsJfif(file) && (file[13] == 1 || file[13] == 2)) {
        const double per_metre = file[13] == 1 ? 1 / 0.0254 : 100.0;
        // Bytes 01 2C in a file with unit 1 are 300 dots per inch, stored as 11811 per metre. A
        // zero density is dropped by SetResolution.
        SetResolution(owned.get(), (file[14] << 8 | file[15]) * per_metre, (file[16] << 8 | file[17]) * per_metre);
    }
    if (info) info->description = std::string("JPEG, ") + (grey ? "grey" : "colour");
    return owned.release();
}

// Compresses the expanded B, G, R rows, so palette pictures are written as colour too. The DIB is
// only read.
bool EncodeJpeg(HGLOBAL dib, int quality, std::vector<uint8_t>& out, std::string& error) {
    std::vector<uint8_t> bgr;
    LONG w, h;
    if (!DibToBgrRows(dib, bgr, w, h, error)) return false;
    TjHandle tj{tjInitCompress()};
    // A null pointer tells the library to allocate the output itself; the buffer must go back
    // through tjFree, on failure as well.
    unsigned char* data = nullptr;
    unsigned long size = 0;
    if (!tj.h || tjCompress2(tj.h, bgr.data(), w, 3 * w, h, TJPF_BGR, &data, &size, TJSAMP_420, quality, 0) != 0) {
        error = std::string("cannot encode JPEG: ") + tjGetErrorStr2(tj.h);
        tjFree(data);
        return false;
    }
    out.assign(data, data + size);
    tjFree(data);
    // The resolution in dots per inch, where it fits the header's 16 bits.
    LONG xpels, ypels;
    {
        BlockLock lock(dib);
        xpels = lock.header()->biXPelsPerMeter;
        ypels = lock.header()->biYPelsPerMeter;
    }
    // The reverse of the conversion used in reading: 2835 per metre * 0.0254 = 72.009, rounded to
    // 72.
    const long xdpi = std::lround(xpels * 0.0254), ydpi = std::lround(ypels * 0.0254);
    // The density is patched into the header the library has already written, which changes no
    // lengths. If either value is zero, negative or too large, both stay as the library wrote
    // them.
    if (IsJfif(out) && xdpi > 0 && ydpi > 0 && xdpi <= 65535 && ydpi <= 65535) {
        out[13] = 1;
        out[14] = static_cast<uint8_t>(xdpi >> 8), out[15] = static_cast<uint8_t>(xdpi);
        out[16] = static_cast<uint8_t>(ydpi >> 8), out[17] = static_cast<uint8_t>(ydpi);
    }
    return true;
}

}  // namespace
#endif

// ---- GIF ---------------------------------------------------------------------
#ifdef TESKOR_CLI_GIF
namespace {

// The read position over a file in memory. `pos` never passes the end, because GifRead advances it
// only by what it copied.
struct GifSource {
    std::span<const uint8_t> data;
    size_t pos = 0;
};

// Input callback for giflib. Near the end it copies what is left and returns that smaller count,
// by which the library notices a truncated file.
int GifRead(GifFileType* gif, GifByteType* out, int n) {
    auto* s = static_cast<GifSource*>(gif->UserData);
    const size_t k = std::min<size_t>(static_cast<size_t>(n), s->data.size() - s->pos);
    std::memcpy(out, s->data.data() + s->pos, k);
    s->pos += k;
    return static_cast<int>(k);
}

// The library's text for an error code; it has none for some codes.
const char* GifText(int code) {
    const char* text = GifErrorString(code);
    return text ? text : "unknown error";
}

// The first frame on the logical screen, as an 8-bit palette picture;
// the transparent colour and the uncovered screen take the background.

HGLOBAL DecodeGif(std::span<const uint8_t> file, std::string& error, SourceInfo* info, const ReadOptions& options) {
    // The library keeps a pointer to this object, so it must live as long as `gif`; being declared
    // before the closer, it does.
    GifSource src{file};
    int code = 0;
    GifFileType* gif = DGifOpen(&src, GifRead, &code);
    if (!gif) {
        error = std::string("bad GIF file: ") + GifText(code);
        return nullptr;
    }
    // Closes the file on every return from here on. The frames and colour maps belong to `gif`, so
    // the references taken below are valid only inside this function.
    struct Closer {
        GifFileType* g;
        ~Closer() { DGifCloseFile(g, nullptr); }
    } closer{gif};
    // Reads every frame into memory although only the first is drawn.
    if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
        error = std::string("bad GIF file: ") + GifText(gif->Error);
        return nullptr;
    }
    const SavedImage& frame = gif->SavedImages[0];
    // A frame's own colour table takes precedence over the one shared by the whole file.
    const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
    if (!map || map->ColorCount < 1 || map->ColorCount > 256) {
        error = "bad GIF file: no colour table";
        return nullptr;
    }
    if (!SizeOk(gif->SWidth, gif->SHeight, error)) return nullptr;
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    // The result is not tested: a frame without a graphics control block keeps
    // NO_TRANSPARENT_COLOR, which is negative. That is why "transparent >= 0" is the test for
    // transparency below.
    DGifSavedExtensionToGCB(gif, 0, &gcb);
    const int transparent = gcb.TransparentColor;
    const LONG w = gif->SWidth, h = gif->SHeight;
    // A full table, so that every index a frame holds names a colour (black
    // past the GIF's own).  The uncovered screen takes the transparent index,
    // else the first entry past the GIF's table, both set to the background;
    // a full table without transparency leaves it the GIF's background index.
    constexpr DWORD entries = 256;
    const bool room = map->ColorCount < 256;
    // A 16-colour GIF without transparency gets fill index 16, the first free entry. With
    // transparent index 3 the fill is 3, whatever the table size.
    const int fill = transparent >= 0 ? transparent : room ? map->ColorCount : gif->SBackGroundColor % 256;
    HGLOBAL dib = NewDib(w, h, 8, entries, error);
    if (!dib) return nullptr;
    {
        BlockLock lock(dib);
        RGBQUAD* table = reinterpret_cast<RGBQUAD*>(lock.get() + kHeaderBytes);
        for (int i = 0; i < map->ColorCount && i < 256; ++i)
            table[i] = RGBQUAD{map->Colors[i].Blue, map->Colors[i].Green, map->Colors[i].Red, 0};
        // Must follow the copy of the GIF's colours, since the transparent index usually lies
        // among them and would be overwritten. A full table without transparency is left alone, as
        // changing an entry would recolour real pixels.
        if (transparent >= 0 || room)
            table[fill] = RGBQUAD{GetBValue(options.background), GetGValue(options.background),
                                  GetRValue(options.background), 0};
        const size_t stride = static_cast<size_t>(RowBytes(w, 8));
        // The whole screen is filled first; the frame is then drawn over it and may cover only a
        // part.
        for (LONG y = 0; y < h; ++y) std::memset(lock.bits() + y * stride, fill, static_cast<size_t>(w));
        const GifImageDesc& d = frame.ImageDesc;
        for (int y = 0; y < d.Height; ++y) {
            const int sy = d.Top + y;
            // The frame is clipped to the screen, as its position and size come from the file and
            // may reach outside. With Top = 3 and h = 10, frame row 0 is screen row 3 and stored
            // row 6.
            if (sy < 0 || sy >= h) continue;
            BYTE* row = lock.bits() + static_cast<size_t>(h - 1 - sy) * stride;
            for (int x = 0; x < d.Width; ++x) {
                const int sx = d.Left + x;
                const BYTE v = frame.RasterBits[static_cast<size_t>(y) * d.Width + x];
                // The raster is packed at the frame's width, not the screen's. A transparent pixel
                // is skipped, which leaves the fill index already there.
                if (sx >= 0 && sx < w && v != transparent) row[sx] = v;
            }
        }
    }
    if (info) {
        info->description = "GIF, " + std::to_string(map->ColorCount) + " colours";
        if (gif->ImageCount > 1) info->description += ", first of " + std::to_string(gif->ImageCount) + " frames";
        info->flattened = transparent >= 0;
    }
    return dib;
}

}  // namespace
#endif

// ---- TIFF --------------------------------------------------------------------
#ifdef TESKOR_CLI_TIFF
namespace {

// A TIFF file in memory: read from `in`, or written into `out`.
struct TiffMemory {
    std::span<const uint8_t> in;
    std::vector<uint8_t>* out = nullptr;
    // May lie past the end: reading there gives nothing, and writing there enlarges the file.
    uint64_t pos = 0;
};

// Works on whichever buffer is in use, because libtiff may also read back from a file it is
// writing. At or past the end it returns 0, which also keeps the subtraction below from wrapping.
tmsize_t TiffRead(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<TiffMemory*>(h);
    const uint64_t size = m->out ? m->out->size() : m->in.size();
    const uint8_t* base = m->out ? m->out->data() : m->in.data();
    if (m->pos >= size) return 0;
    const uint64_t k = std::min<uint64_t>(static_cast<uint64_t>(n), size - m->pos);
    std::memcpy(buf, base + m->pos, k);
    m->pos += k;
    return static_cast<tmsize_t>(k);
}
// Overwrites in place or grows the vector as needed. With 8 bytes held, writing 4 at position 20
// makes the size 24, and resize sets bytes 8 to 19 to zero. A file opened for reading refuses.
tmsize_t TiffWrite(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<TiffMemory*>(h);
    if (!m->out) return -1;
    if (m->pos + n > m->out->size()) m->out->resize(m->pos + n);
    std::memcpy(m->out->data() + m->pos, buf, static_cast<size_t>(n));
    m->pos += n;
    return n;
}
// `off` is unsigned, so a backward move arrives as a wrapped number and the addition wraps back:
// position 100 with an offset of -20 gives 80.
toff_t TiffSeek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<TiffMemory*>(h);
    const uint64_t size = m->out ? m->out->size() : m->in.size();
    const uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : size;
    m->pos = base + off;
    return m->pos;
}
// Nothing to release: both buffers belong to the caller, who still needs the output after
// TIFFClose.
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) {
    auto* m = static_cast<TiffMemory*>(h);
    return m->out ? m->out->size() : m->in.size();
}
// Returning 0 says that mapping is not available, so the library uses the read and seek callbacks.
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

// Drops the library's messages, which would otherwise be printed; failures are reported through
// `error` instead.
void TiffQuiet(const char*, const char*, va_list) {}

// The TIFF keeps the address of `m`, so `m` must outlive it, including the TIFFClose call. The
// message handlers are set for the whole process, not just this file.
TIFF* TiffOpen(TiffMemory& m, const char* mode) {
    TIFFSetErrorHandler(TiffQuiet);
    TIFFSetWarningHandler(TiffQuiet);
    return TIFFClientOpen("memory", mode, &m, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap, TiffUnmap);
}

// Any other unit gives 0, which SetResolution takes as "leave the header alone".
double PerMetre(float value, uint16_t unit) {
    if (unit == RESUNIT_INCH) return value / 0.0254;
    if (unit == RESUNIT_CENTIMETER) return value * 100.0;
    return 0;
}

HGLOBAL DecodeTiff(std::span<const uint8_t> file, std::string& error, SourceInfo* info, const ReadOptions& options) {
    TiffMemory m{file};
    // The "m" in the mode turns memory mapping off.
    TIFF* tif = TiffOpen(m, "rm");
    if (!tif) {
        error = "bad TIFF file";
        return nullptr;
    }
    struct Closer {
        TIFF* t;
        ~Closer() { TIFFClose(t); }
    } closer{tif};
    // Starting from 0 means that a file without these tags fails the size check.
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    if (!SizeOk(w, h, error)) return nullptr;
    std::vector<uint32_t> raster;
    try {
        raster.resize(size_t{w} * h);
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return nullptr;
    }
    // The library converts whatever sample layout the file has to 32-bit pixels, top row first.
    // The last argument, 0, lets it carry on after a damaged part rather than stop.
    if (!TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
        error = "bad or unsupported TIFF file";
        return nullptr;
    }
    uint16_t extra = 0, samples = 1;
    uint16_t* extra_types = nullptr;
    // The defaulted getters supply a value when the tag is absent. Both numbers serve only the
    // description and the flattened flag.
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &extra_types);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    // ABGR words to B, G, R, A bytes.
    std::vector<uint8_t> rows(size_t{w} * h * 4);
    for (size_t i = 0; i < raster.size(); ++i) {
        const uint32_t p = raster[i];
        rows[4 * i] = static_cast<uint8_t>(TIFFGetB(p));
        rows[4 * i + 1] = static_cast<uint8_t>(TIFFGetG(p));
        rows[4 * i + 2] = static_cast<uint8_t>(TIFFGetR(p));
        rows[4 * i + 3] = static_cast<uint8_t>(TIFFGetA(p));
    }
    HGLOBAL dib = DibFromRows(rows.data(), 4 * size_t{w}, static_cast<LONG>(w), static_cast<LONG>(h), 4, false,
                              options.background, error);
    if (!dib) return nullptr;
    float xres = 0, yres = 0;
    uint16_t unit = RESUNIT_INCH;
    // Both densities must be present; the unit falls back to its default when its tag is absent.
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres)) {
        TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
        SetResolution(dib, PerMetre(xres, unit), PerMetre(yres, unit));
    }
    if (info) {
        info->description = "TIFF, " + std::to_string(samples) + (samples == 1 ? " sample" : " samples") + " per pixel";
        info->flattened = extra > 0;
    }
    return dib;
}

// Palette pictures keep their depth and colour table; 24-bit ones are RGB.
bool EncodeTiff(HGLOBAL dib, std::vector<uint8_t>& out, std::string& error) {
    // Held until the function returns, because the table and rows are read directly from the
    // block.
    BlockLock lock(dib);
    const BITMAPINFOHEADER* bih = lock ? lock.header() : nullptr;
    if (!bih || bih->biSize != kHeaderBytes || bih->biCompression != BI_RGB || bih->biWidth <= 0 || bih->biHeight <= 0) {
        error = "no picture to write";
        return false;
    }
    const unsigned bits = bih->biBitCount;
    const LONG w = bih->biWidth, h = bih->biHeight;
    const DWORD entries = TableEntries(bih);
    const int64_t stride = HeaderRowBytes(bih);
    if ((bits != 1 && bits != 4 && bits != 8 && bits != 24) || stride < static_cast<int64_t>(RowBytes(w, bits)) ||
        !DibFits(GlobalSize(dib), entries, stride, h)) {
        error = "cannot write this picture as TIFF";
        return false;
    }
    // Leftover bytes would count as part of the file, since the callbacks take its size from this
    // vector.
    out.clear();
    TiffMemory m{{}, &out};
    TIFF* tif = TiffOpen(m, "w");
    if (!tif) {
        error = "cannot encode TIFF";
        return false;
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(w));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(h));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // Strips hold about 64 KB before compression, and at least one row. A stride of 3000 gives 21
    // rows; a stride of 70000 divides to 0 and is raised to 1.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(std::max<int64_t>(1, 65536 / stride)));
    if (bih->biXPelsPerMeter > 0 && bih->biYPelsPerMeter > 0) {
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
        // The DIB counts per metre and the tag per centimetre: 11811 becomes 118.11.
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(bih->biXPelsPerMeter / 100.0));
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(bih->biYPelsPerMeter / 100.0));
    }
    std::vector<uint16_t> map;
    const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(lock.get() + kHeaderBytes);
    if (bits == 24) {
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    } else {
        // TIFF wants a map for all 2^bits indexes: all reds, then all greens, then all blues.
        // Entries the DIB's table does not have stay black, as in DibToBgrRows.
        const size_t n = size_t{1} << bits;
        map.assign(3 * n, 0);
        for (size_t i = 0; i < n && i < entries; ++i) {
            // Multiplying by 257 spreads 8 bits over the full 16-bit range: 0 stays 0 and 255
            // becomes 65535.
            map[i] = static_cast<uint16_t>(table[i].rgbRed * 257);
            map[n + i] = static_cast<uint16_t>(table[i].rgbGreen * 257);
            map[2 * n + i] = static_cast<uint16_t>(table[i].rgbBlue * 257);
        }
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    // Each row is copied first, as the swap below, and possibly the library, changes the buffer,
    // while the DIB must stay as it is.
    std::vector<uint8_t> row(static_cast<size_t>(stride));
    bool ok = true;
    for (LONG y = 0; y < h && ok; ++y) {
        std::memcpy(row.data(), lock.bits() + static_cast<size_t>(h - 1 - y) * stride, row.size());
        // DIB pixels are B, G, R and TIFF's are R, G, B; the first and third bytes trade places.
        if (bits == 24)
            for (LONG x = 0; x < w; ++x) std::swap(row[3 * x], row[3 * x + 2]);
        ok = TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) == 1;
    }
    // Closing flushes the last strip and writes the directory, so `out` is a complete file only
    // after this call. It is reached after a failed row too.
    TIFFClose(tif);
    if (!ok) error = "cannot encode TIFF";
    return ok;
}

}  // namespace
#endif

// ---- WebP --------------------------------------------------------------------
#ifdef TESKOR_CLI_WEBP
namespace {

// Reads the size from the header first, so that SizeOk can refuse a huge picture before the
// library allocates its pixels. Every file is decoded with alpha, and DibFromRows lays it over the
// background.
HGLOBAL DecodeWebp(std::span<const uint8_t> file, std::string& error, SourceInfo* info, const ReadOptions& options) {
    WebPBitstreamFeatures f;
    if (WebPGetFeatures(file.data(), file.size(), &f) != VP8_STATUS_OK) {
        error = "bad WebP file";
        return nullptr;
    }
    if (!SizeOk(f.width, f.height, error)) return nullptr;
    int w = 0, h = 0;
    uint8_t* rows = WebPDecodeBGRA(file.data(), file.size(), &w, &h);
    if (!rows) {
        error = "bad WebP file";
        return nullptr;
    }
    HGLOBAL dib = DibFromRows(rows, 4 * size_t(w), w, h, 4, false, options.background, error);
    // The rows were allocated by the library and are no longer needed, whether or not a DIB was
    // made.
    WebPFree(rows);
    if (dib && info) {
        info->description = std::string("WebP, ") + (f.format == 2 ? "lossless" : "lossy") + (f.has_alpha ? ", with alpha" : "");
        info->flattened = f.has_alpha;
    }
    return dib;
}

// Quality 100 gives a lossless file.
bool EncodeWebp(HGLOBAL dib, int quality, std::vector<uint8_t>& out, std::string& error) {
    std::vector<uint8_t> bgr;
    LONG w, h;
    if (!DibToBgrRows(dib, bgr, w, h, error)) return false;
    uint8_t* data = nullptr;
    const size_t size = quality >= 100 ? WebPEncodeLosslessBGR(bgr.data(), w, h, 3 * w, &data)
                                       : WebPEncodeBGR(bgr.data(), w, h, 3 * w, static_cast<float>(quality), &data);
    // Both encoders return the number of bytes written, with 0 for failure. Their buffer must be
    // released with WebPFree.
    if (!size) {
        WebPFree(data);
        error = "cannot encode WebP (at most 16383 pixels a side)";
        return false;
    }
    out.assign(data, data + size);
    WebPFree(data);
    return true;
}

}  // namespace
#endif

// Chooses the decoder by the file's first bytes, not by its name. Formats left out of the build
// are not recognised at all.
HGLOBAL DecodeOtherFormat(std::span<const uint8_t> file, std::string& error, SourceInfo* info, const ReadOptions& options) {
    // An empty error with a null result means that no signature matched; a decoder that recognised
    // the file but failed leaves its reason here.
    error.clear();
    (void)info;
    (void)options;
    // The length is tested before the bytes are compared, so a short or empty file simply matches
    // nothing.
    const auto starts = [&](const char* sig, size_t at = 0) {
        const size_t n = std::strlen(sig);
        return file.size() >= at + n && std::memcmp(file.data() + at, sig, n) == 0;
    };
#ifdef TESKOR_CLI_JPEG
    if (starts("\xFF\xD8\xFF")) return DecodeJpeg(file, error, info);
#endif
#ifdef TESKOR_CLI_GIF
    if (starts("GIF87a") || starts("GIF89a")) return DecodeGif(file, error, info, options);
#endif
#ifdef TESKOR_CLI_TIFF
    if (starts("II*") || starts("MM\0*")) return DecodeTiff(file, error, info, options);
#endif
#ifdef TESKOR_CLI_WEBP
    // RIFF is a container shared with other kinds of file, so the type name at byte 8, after the
    // 4-byte length, must match too.
    if (starts("RIFF") && starts("WEBP", 8)) return DecodeWebp(file, error, info, options);
#endif
    return nullptr;
}

// `quality` matters for JPEG and WebP only; TIFF is written without loss. GIF has no case here
// because it is only read.
bool EncodeOtherFormat(HGLOBAL dib, FileFormat format, int quality, std::vector<uint8_t>& out, std::string& error) {
    (void)dib;
    (void)quality;
    (void)out;
    switch (format) {
#ifdef TESKOR_CLI_JPEG
        case FileFormat::Jpeg: return EncodeJpeg(dib, quality, out, error);
#endif
#ifdef TESKOR_CLI_TIFF
        case FileFormat::Tiff: return EncodeTiff(dib, out, error);
#endif
#ifdef TESKOR_CLI_WEBP
        case FileFormat::Webp: return EncodeWebp(dib, quality, out, error);
#endif
        // Formats not compiled in fall through to the message below, which names those that can be
        // written.
        default: break;
    }
    error = "this build cannot write that format (it writes " + OutputFormatList() + ")";
    return false;
}

// Must offer the same formats as the cases in EncodeOtherFormat, under the same build switches.
// The pointers are to string literals, so they stay valid after the list is gone.
std::vector<const char*> OtherOutputExtensions() {
    std::vector<const char*> list;
#ifdef TESKOR_CLI_JPEG
    list.push_back("jpg");
#endif
#ifdef TESKOR_CLI_TIFF
    list.push_back("tif");
#endif
#ifdef TESKOR_CLI_WEBP
    list.push_back("webp");
#endif
    return list;
}

// Keep this in step with the signatures tested in DecodeOtherFormat. GIF appears here but not
// among the output extensions.
std::string InputFormatList() {
    std::string list = "BMP, PNG";
#ifdef TESKOR_CLI_JPEG
    list += ", JPEG";
#endif
#ifdef TESKOR_CLI_GIF
    list += ", GIF";
#endif
#ifdef TESKOR_CLI_TIFF
    list += ", TIFF";
#endif
#ifdef TESKOR_CLI_WEBP
    list += ", WebP";
#endif
    return list;
}

}  // namespace cli
