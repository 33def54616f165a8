// JPEG, GIF, TIFF and WebP through their libraries, each compiled in when
// the build finds the library.
#pragma once

#include "image_io.h"

#include <span>
#include <string>
#include <vector>

namespace cli {

// Null with `error` empty when the bytes are none of these formats.
HGLOBAL DecodeOtherFormat(std::span<const uint8_t> file, std::string& error, SourceInfo* info, const ReadOptions& options);
bool EncodeOtherFormat(HGLOBAL dib, FileFormat format, int quality, std::vector<uint8_t>& out, std::string& error);
// Extensions of the formats written here, and the list of all formats read.
std::vector<const char*> OtherOutputExtensions();
std::string InputFormatList();

// Colour component c over the background b at opacity a (0 to 255), rounded.
inline BYTE Over(unsigned c, unsigned a, unsigned b) { return static_cast<BYTE>((c * a + b * (255 - a) + 127) / 255); }

// A new zero-filled bottom-up DIB with `entries` colour-table entries
// (biClrUsed), at 75 dpi; null with `error` set when out of memory.
HGLOBAL NewDib(LONG w, LONG h, WORD bits, DWORD entries, std::string& error);

// Packed rows of a 1-, 4-, 8- or 24-bit DIB as top-down BGR rows, for
// writers that take only true colour.
bool DibToBgrRows(HGLOBAL dib, std::vector<uint8_t>& bgr, LONG& w, LONG& h, std::string& error);
// A new 24-bit (or, with grey, 8-bit grey) DIB from top-down rows of
// `channels` bytes per pixel (B, G, R[, A] or Y[, A]), alpha flattened onto
// the background.
HGLOBAL DibFromRows(const uint8_t* rows, size_t stride, LONG w, LONG h, int channels, bool grey, COLORREF background,
                    std::string& error);

}  // namespace cli
