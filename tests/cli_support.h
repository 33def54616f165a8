// Fixtures of the command-line tool's tests: pictures made in memory,
// BMP and PNG files written byte by byte or through libpng, and a runner of
// the tool with its output captured.
#pragma once

#include "image_io.h"
#include "support/dib_builder.h"

#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace cli_test {

using namespace testing_support;
namespace fs = std::filesystem;

using Bytes8 = std::vector<uint8_t>;

// ---- fixtures ----------------------------------------------------------------

// A palette DIB whose entry i is a distinct colour and whose pixel (x, y)
// has index (x + 2y) mod entries.
inline HGLOBAL PaletteDib(LONG w, LONG h, WORD bits, DWORD entries) {
    // The 4-bit and 1-bit cases below OR their pixels into place, so they need the rows to start
    // out as zeros.
    HGLOBAL dib = MakeDib({.width = w, .height = h, .bits = bits, .clr_used = entries});
    const DWORD stride = PaddedStride(w, bits);
    Edit(dib, [&](BYTE* base) {
        for (DWORD i = 0; i < entries; ++i) {
            // The first byte alone keeps the entries distinct: 37 is odd, so i * 37 + 5 modulo 256
            // does not repeat for up to 256 entries. Entry 7 gives 264, stored as 8.
            base[40 + 4 * i] = static_cast<BYTE>(i * 37 + 5);
            base[40 + 4 * i + 1] = static_cast<BYTE>(i * 91);
            base[40 + 4 * i + 2] = static_cast<BYTE>(255 - i * 13);
        }
        BYTE* bits_at = base + 40 + 4 * entries;
        for (LONG y = 0; y < h; ++y)
            for (LONG x = 0; x < w; ++x) {
                // Here y counts rows in storage order, so y = 0 is the bottom row of the picture.
                // With two entries the 2y term drops out and each row reads 0, 1, 0, 1.
                const unsigned v = static_cast<unsigned>(x + 2 * y) % entries;
                BYTE* row = bits_at + y * stride;
                if (bits == 8) row[x] = static_cast<BYTE>(v);
                // An even x goes into the high half of the byte: x = 3 lands in the low half of
                // row[1].
                if (bits == 4) row[x / 2] |= static_cast<BYTE>(v << (x % 2 ? 0 : 4));
                // The leftmost pixel is the top bit: x = 10 lands in row[1], shifted left by 7 - 2
                // = 5.
                if (bits == 1) row[x / 8] |= static_cast<BYTE>(v << (7 - x % 8));
            }
    });
    return dib;
}

// Pixel bytes are blue, green, red, and they wrap at 256: x = 7, y = 0 gives a blue of 280, stored
// as 24.
inline HGLOBAL TrueColourDib(LONG w, LONG h) {
    return MakeDib24(w, h, [](LONG x, LONG y, BYTE* p) {
        p[0] = static_cast<BYTE>(x * 40 + y);
        p[1] = static_cast<BYTE>(y * 30 + 7);
        p[2] = static_cast<BYTE>((x * 13) ^ (y * 71));
    });
}

// A 24-bit picture has no table here, so entries is ignored for it.
inline HGLOBAL FixtureDib(WORD bits, LONG w, LONG h, DWORD entries) {
    return bits == 24 ? TrueColourDib(w, h) : PaletteDib(w, h, bits, entries);
}

// Every pixel's colour as 0xRRGGBB, top row first, resolved through the
// colour table for palette pictures.
inline std::vector<uint32_t> Colours(HGLOBAL dib) {
    const BITMAPINFOHEADER h = Header(dib);
    const std::vector<BYTE> b = Bytes(dib);
    const size_t table = 40, bits = BitsOffset(dib);
    const DWORD stride = PaddedStride(h.biWidth, h.biBitCount);
    std::vector<uint32_t> out;
    // Rows are stored bottom row first, so counting down from the last one gives the top row
    // first. The height must be positive: for a negative one the loop does not run and the result
    // is empty.
    for (LONG y = h.biHeight - 1; y >= 0; --y) {
        const BYTE* row = b.data() + bits + y * stride;
        for (LONG x = 0; x < h.biWidth; ++x) {
            const BYTE* c;
            if (h.biBitCount == 24) {
                c = row + 3 * x;
            } else {
                unsigned i;
                if (h.biBitCount == 8)
                    i = row[x];
                else if (h.biBitCount == 4)
                    i = (row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
                else
                    i = (row[x / 8] >> (7 - x % 8)) & 1;
                // The entry is found by offset alone, so every index has to lie inside the
                // picture's table.
                c = b.data() + table + 4 * i;
            }
            // Table entries and 24-bit pixels share the order blue, green, red, so bytes 10, 20,
            // 30 become 0x1E140A.
            out.push_back(static_cast<uint32_t>(c[2]) << 16 | c[1] << 8 | c[0]);
        }
    }
    return out;
}

// Returns the raw bytes between the 40-byte header and the pixels, including the fourth byte of
// each entry, which Colours ignores.
inline std::vector<BYTE> Table(HGLOBAL dib) {
    const std::vector<BYTE> b = Bytes(dib);
    return std::vector<BYTE>(b.begin() + 40, b.begin() + static_cast<ptrdiff_t>(BitsOffset(dib)));
}

inline Bytes8 Encode(HGLOBAL dib, bool png) {
    Bytes8 out;
    std::string error;
    // A function that returns a value cannot use the ASSERT macros, so a failed encoding is
    // recorded here and the caller goes on with whatever is in out.
    EXPECT_TRUE(png ? cli::EncodePng(dib, out, error) : cli::EncodeBmp(dib, out, error)) << error;
    return out;
}

// A BMP file: 14-byte file header, a header of `header_size` bytes whose
// first 40 follow the usual layout, optional masks after a 40-byte header,
// a colour table and rows given in file order (padded here).
struct BmpSpec {
    uint32_t header_size = 40;
    // A negative height is written as it stands and marks rows stored top-down.
    int32_t width = 1, height = 1;
    uint16_t bits = 24;
    uint32_t compression = 0;
    // Written as given and not derived from the table, so a test can make the two disagree. A
    // 12-byte header has no such field and ignores it, as it does compression and masks.
    uint32_t clr_used = 0;
    std::vector<uint32_t> masks{};  // inside the header (52 bytes and more) or after a 40-byte one
    Bytes8 table{};               // raw entries (3 bytes each for a 12-byte header)
    std::vector<Bytes8> rows{};   // unpadded, in file order
};

// Writes the low n bytes of v, lowest first, over bytes that must already exist. With n = 4, 40
// becomes 28 00 00 00 in hex and a height of -2 becomes FE FF FF FF.
inline void Put(Bytes8& b, size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline Bytes8 BmpFile(const BmpSpec& s) {
    // Starting from zeros gives every field that is not set below the value 0.
    Bytes8 f(14 + s.header_size, 0);
    f[0] = 'B', f[1] = 'M';
    Put(f, 14, s.header_size, 4);
    if (s.header_size == 12) {
        // The short header holds 16-bit sizes, so its depth ends at byte 26, exactly where the
        // header ends.
        Put(f, 18, s.width, 2), Put(f, 20, s.height, 2), Put(f, 22, 1, 2), Put(f, 24, s.bits, 2);
    } else {
        Put(f, 18, s.width, 4), Put(f, 22, s.height, 4), Put(f, 26, 1, 2), Put(f, 28, s.bits, 2);
        Put(f, 30, s.compression, 4), Put(f, 46, s.clr_used, 4);
        for (size_t i = 0; i < s.masks.size(); ++i) {
            if (s.header_size == 40)
                f.resize(f.size() + 4);
            // Offset 54 is 14 + 40. In a longer header the masks fall inside bytes already there;
            // after a 40-byte one the file must first grow by 4 for each mask, so three masks push
            // the table to offset 66.
            Put(f, 54 + 4 * i, s.masks[i], 4);
        }
    }
    f.insert(f.end(), s.table.begin(), s.table.end());
    // This must come after the table and before the rows, when the file's length is the offset of
    // the first row: 14 + 40 + 8 = 62 for a two-colour table.
    Put(f, 10, static_cast<uint32_t>(f.size()), 4);
    for (const Bytes8& r : s.rows) {
        f.insert(f.end(), r.begin(), r.end());
        // Pads to a multiple of 4: a 6-byte row gets 2 bytes. The outer modulo keeps an 8-byte row
        // from getting 4.
        f.resize(f.size() + (4 - r.size() % 4) % 4);
    }
    Put(f, 2, static_cast<uint32_t>(f.size()), 4);
    return f;
}

struct PngSpec {
    uint32_t width = 1, height = 1;
    int colour_type = PNG_COLOR_TYPE_RGB, bit_depth = 8;
    bool interlaced = false;
    std::vector<png_color> palette{};
    std::vector<png_byte> trans{};              // tRNS of a palette file
    std::optional<png_color_16> trans_colour{};  // tRNS of a grey or colour file
    std::vector<std::pair<std::string, std::string>> texts{};
    // There must be at least height rows, each long enough for the width, because libpng reads
    // them through bare pointers.
    std::vector<Bytes8> rows{};  // packed as PNG stores them, top row first
};

// The write callback of WritePngRaw. The io pointer is the Bytes8 given to png_set_write_fn, and
// libpng's output arrives in pieces that are appended in order.
inline void AppendPng(png_structp png, png_bytep data, size_t n) {
    auto* out = static_cast<Bytes8*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// Writes a PNG with libpng directly, for the kinds the tool never writes.
inline bool WritePngRaw(PngSpec s, png_bytep* rows, Bytes8* out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, where setjmp then returns nonzero.
    // The structures are released here because the normal exit at the end is not reached.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, AppendPng, nullptr);
    // The image header comes first, since libpng interprets the palette and transparency by its
    // colour type. All of these settings must be in place before png_write_info writes them out.
    png_set_IHDR(png, info, s.width, s.height, s.bit_depth, s.colour_type,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
    if (!s.trans.empty() || s.trans_colour) {
        png_color_16 c = s.trans_colour.value_or(png_color_16{});
        // libpng takes either a list of alpha values for palette entries or one transparent colour
        // for the other types. The form not in use is passed as null.
        png_set_tRNS(png, info, s.trans.empty() ? nullptr : const_cast<png_bytep>(s.trans.data()),
                     static_cast<int>(s.trans.size()), s.trans_colour ? &c : nullptr);
    }
    std::vector<png_text> texts(s.texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        texts[i].compression = PNG_TEXT_COMPRESSION_NONE;
        texts[i].key = const_cast<char*>(s.texts[i].first.c_str());
        texts[i].text = const_cast<char*>(s.texts[i].second.c_str());
    }
    if (!texts.empty()) png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));
    png_write_info(png, info);
    // Takes the whole picture in plain row order and makes the interlacing passes itself, so
    // interlaced specs need no special rows.
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Takes the spec by value because libpng wants writable row pointers. They point into this copy,
// which lives until the file is written.
inline Bytes8 PngFile(PngSpec s) {
    std::vector<png_bytep> rows;
    for (Bytes8& r : s.rows) rows.push_back(r.data());
    Bytes8 out;
    EXPECT_TRUE(WritePngRaw(s, rows.data(), &out));
    return out;
}

// The caller owns the returned handle and must free it. The message is copied out on success too,
// so a test can pass the same string either way.
inline HGLOBAL Decode(const Bytes8& file, std::string* error = nullptr) {
    std::string e;
    HGLOBAL dib = cli::DecodeImage(file, e);
    if (error) *error = e;
    return dib;
}

class CliRun : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "teskor-cli-XXXXXX").string();
        // mkdtemp replaces the X characters in the buffer itself, so templ holds the real folder
        // name only after this call.
        ASSERT_TRUE(mkdtemp(templ.data()));
        dir_ = templ;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // Makes one shell word. Nothing is special inside single quotes except the quote itself, so
    // it's becomes 'it'\''s': close, an escaped quote, open again.
    static std::string Quote(const std::string& s) {
        std::string q = "'";
        for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }

    struct Result {
        int code = -1;
        std::string out, err;
    };

    // Runs the tool with standard output and error captured in files.
    Result Run(const std::vector<std::string>& args, const std::string& input = "/dev/null") const {
        // env_ goes in unquoted so that the shell reads it as assignments. It must therefore end
        // in a space, and its values must already be fit for the shell.
        std::string cmd = env_ + Quote(TESKOR_CLI_PATH);
        for (const std::string& a : args) cmd.append(" ").append(Quote(a));
        const fs::path out = dir_ / ".stdout", err = dir_ / ".stderr";
        cmd.append(" >").append(Quote(out.string())).append(" 2>").append(Quote(err.string())).append(" <").append(Quote(input));
        const int status = std::system(cmd.c_str());
        Result r;
        // A tool killed by a signal gives the same code whether the shell reports it as 128 plus
        // the signal or dies of it in its place: signal 11 gives 139.
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = Slurp(out);
        r.err = Slurp(err);
        // The capture files lie in the test folder, so they must go before a test compares Files()
        // with an exact set.
        fs::remove(out);
        fs::remove(err);
        return r;
    }

    // Gives an empty string for a file that cannot be opened as well as for an empty one.
    static std::string Slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    void Save(const std::string& name, const Bytes8& bytes) const {
        std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // Writes BMP data whatever the name's extension says.
    void SaveDib(const std::string& name, HGLOBAL dib) const { Save(name, Encode(dib, false)); }

    // The caller owns the picture. A failed read is recorded as a test failure and returns null,
    // so tests that go on to use the picture may need their own check.
    HGLOBAL Load(const std::string& name) const {
        std::string error;
        HGLOBAL dib = cli::ReadImageFile(Path(name), error);
        EXPECT_TRUE(dib) << name << ": " << error;
        return dib;
    }

    // Lists the top level only, folders included, but not what is inside them.
    std::set<std::string> Files() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
        return names;
    }

    static bool OneErrorLine(const std::string& err) {
        // The first newline must also be the last character, so a second line or a missing line
        // end fails. Empty text already fails the prefix test.
        return err.rfind("teskor: ", 0) == 0 && err.find('\n') == err.size() - 1;
    }

    fs::path dir_;
    std::string env_;  // "NAME=value " words in front of the command
};

}  // namespace cli_test
