// Reading and writing BMP and PNG files as packed DIBs in global-memory
// blocks, the form the library takes and returns.
//
// Every reader returns a bottom-up DIB with a 40-byte header at 1, 4, 8 or
// 24 bits (BMP keeps 1, 4, 8 and 24 bits and turns 16 and 32 bits into 24;
// PNG gives 8-bit palette DIBs for grey and palette files and 24-bit DIBs
// for colour files).  Failures give null and one line of text.
#pragma once

#include "teskor32.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cli {

enum class FileFormat { Bmp, Png, Jpeg, Tiff, Webp, Gif };

// Format named by a path's extension (.bmp, .png, .jpg, .jpeg, .tif,
// .tiff, .webp; any case), if any.  GIF is read only.
std::optional<FileFormat> FormatForPath(const std::string& path);
// Format by its name as --format takes it (bmp, png, jpeg, jpg, tiff, tif, webp).
std::optional<FileFormat> FormatForName(const std::string& name);
// True when this build writes the format.
bool Writes(FileFormat format);
// A colour as --background takes it: white, black, #RRGGBB, RRGGBB or R,G,B.
bool ParseColour(const std::string& text, COLORREF& out);
// The output formats this build writes, for messages: ".bmp, .png, ...".
std::string OutputFormatList();

// Text chunks of a PNG (keyword, text), kept where the output holds them.
using TextChunks = std::vector<std::pair<std::string, std::string>>;

struct ReadOptions {
    COLORREF background = RGB(255, 255, 255);  // transparent pixels are flattened onto it
};

// What a reader learnt about the file, for `info` and for the writer.
struct SourceInfo {
    std::string description;  // e.g. "BMP, 124-byte header, 32-bit bitfields, top-down"
    bool flattened = false;   // the file had transparency, flattened onto the background
    TextChunks texts;
};

struct WriteOptions {
    std::optional<FileFormat> format;  // else by the path's extension
    int quality = 90;                  // JPEG and WebP, 1 to 100
    const TextChunks* texts = nullptr;
};

// Decoders of whole files in memory; the caller owns the returned DIB.
HGLOBAL DecodeBmp(std::span<const uint8_t> file, std::string& error, SourceInfo* info = nullptr,
                  const ReadOptions& options = {});
HGLOBAL DecodePng(std::span<const uint8_t> file, std::string& error, SourceInfo* info = nullptr,
                  const ReadOptions& options = {});
// By content: the file's signature.
HGLOBAL DecodeImage(std::span<const uint8_t> file, std::string& error, SourceInfo* info = nullptr,
                    const ReadOptions& options = {});

// Encoders of a packed DIB (40-byte header, 1, 4, 8 or 24 bits, bottom-up).
bool EncodeBmp(HGLOBAL dib, std::vector<uint8_t>& out, std::string& error);
bool EncodePng(HGLOBAL dib, std::vector<uint8_t>& out, std::string& error, const TextChunks* texts = nullptr);
bool EncodeImage(HGLOBAL dib, FileFormat format, std::vector<uint8_t>& out, std::string& error,
                 const WriteOptions& options = {});

// Files; "-" is standard input or output.  Writing goes to a temporary file
// in the target's folder that is renamed over the target only when
// complete, so a failure or a SIGINT, SIGTERM or SIGHUP leaves no partial
// output.  A symbolic link is written through to its target, and an
// existing file keeps its permissions.
HGLOBAL ReadImageFile(const std::string& path, std::string& error, SourceInfo* info = nullptr,
                      const ReadOptions& options = {});
bool WriteImageFile(const std::string& path, HGLOBAL dib, std::string& error, const WriteOptions& options = {});
bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes, std::string& error);

}  // namespace cli
