// Reading and writing BMP and PNG files as packed DIBs in global-memory
// blocks, the form the library takes and returns.
//
// Every reader returns a bottom-up DIB with a 40-byte header at 1, 4, 8 or
// 24 bits (BMP keeps 1, 4, 8 and 24 bits and turns 16 and 32 bits into 24;
// PNG gives 8-bit palette DIBs for grey and palette files and 24-bit DIBs
// for colour files).  Failures give null and one line of text.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cli {

enum class FileFormat { Bmp, Png };

// Format named by a path's extension (.bmp, .png, any case), if any.
std::optional<FileFormat> FormatForPath(const std::string& path);

// What a reader learnt about the file, for `info`.
struct SourceInfo {
    std::string description;  // e.g. "BMP, 124-byte header, 32-bit bitfields, top-down"
};

// Decoders of whole files in memory; the caller owns the returned DIB.
HGLOBAL DecodeBmp(std::span<const uint8_t> file, std::string& error, SourceInfo* info = nullptr);
HGLOBAL DecodePng(std::span<const uint8_t> file, std::string& error, SourceInfo* info = nullptr);
// By content: BMP or PNG signature.
HGLOBAL DecodeImage(std::span<const uint8_t> file, std::string& error, SourceInfo* info = nullptr);

// Encoders of a packed DIB (40-byte header, 1, 4, 8 or 24 bits, bottom-up).
bool EncodeBmp(HGLOBAL dib, std::vector<uint8_t>& out, std::string& error);
bool EncodePng(HGLOBAL dib, std::vector<uint8_t>& out, std::string& error);

// Files.  Writing goes to a temporary file in the target's folder that is
// renamed over the target only when complete, so a failure leaves no
// partial output.
HGLOBAL ReadImageFile(const std::string& path, std::string& error, SourceInfo* info = nullptr);
bool WriteImageFile(const std::string& path, HGLOBAL dib, std::string& error);
bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes, std::string& error);

}  // namespace cli
