// Windows bitmaps of every layout extract --png meets, made byte by byte
// from a description, and the colours a reader must see in them: the
// fixtures of the PNG tests, small enough to read in a hex dump.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "archive_builder.h"

namespace pacsupport {

struct BitmapRecipe {
  std::string label;
  unsigned bits = 8;
  int32_t width = 3;
  int32_t height = 2;  // negative: top row first
  uint32_t headerSize = 40;
  uint32_t compression = 0;
  std::vector<uint32_t> masks;                  // bit fields: written after a 40-byte header, or into a longer one
  std::vector<std::array<uint8_t, 3>> palette;  // red, green, blue
  uint32_t colorsUsed = 0;                      // as stored; 0 with a palette: its size
  std::vector<uint32_t> pixels;                 // top row first: palette indices or whole pixel values
  uint8_t padding = 0;                          // what fills the rest of each row
  bool fourthByteIsAlpha = false;               // a plain 32-bit bitmap whose fourth bytes are not all zero
  Bytes rawPixels;                              // instead of `pixels`, stored as they are (RLE)
};

inline void PrintTo(const BitmapRecipe& s, std::ostream* os) { *os << s.label; }

inline void PutLE(Bytes& out, size_t at, uint64_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint64_t BitmapStride(const BitmapRecipe& s) { return (uint64_t(s.width) * s.bits + 31) / 32 * 4; }

inline Bytes MakeBitmap(const BitmapRecipe& s) {
  const bool core = s.headerSize == 12;
  const size_t masksAfter = s.headerSize == 40 ? 4 * s.masks.size() : 0;
  const size_t entry = core ? 3 : 4;
  const size_t offBits = 14 + s.headerSize + masksAfter + entry * s.palette.size();
  const uint32_t rows = static_cast<uint32_t>(s.height < 0 ? -s.height : s.height);
  const auto stride = static_cast<size_t>(BitmapStride(s));
  Bytes pixels = s.rawPixels;
  if (pixels.empty()) {
    pixels.assign(stride * rows, s.padding);
    for (uint32_t y = 0; y < rows; ++y) {
      const size_t row = (s.height < 0 ? y : rows - 1 - y) * stride;
      for (uint32_t x = 0; x < uint32_t(s.width); ++x) {
        const uint32_t value = s.pixels[size_t(y) * uint32_t(s.width) + x];
        if (s.bits >= 8) {
          for (unsigned i = 0; i < s.bits / 8; ++i) pixels[row + x * (s.bits / 8) + i] = uint8_t(value >> (8 * i));
          continue;
        }
        const size_t bit = size_t(x) * s.bits;
        const unsigned shift = 8 - s.bits - bit % 8;
        uint8_t& byte = pixels[row + bit / 8];
        byte = uint8_t((byte & ~(((1u << s.bits) - 1) << shift)) | value << shift);
      }
    }
  }
  Bytes out(offBits + pixels.size(), 0);
  out[0] = 'B';
  out[1] = 'M';
  PutLE(out, 2, out.size(), 4);
  PutLE(out, 10, offBits, 4);
  PutLE(out, 14, s.headerSize, 4);
  if (core) {
    PutLE(out, 18, uint32_t(s.width), 2);
    PutLE(out, 20, uint32_t(s.height), 2);
    PutLE(out, 22, 1, 2);
    PutLE(out, 24, s.bits, 2);
  } else {
    PutLE(out, 18, uint32_t(s.width), 4);
    PutLE(out, 22, uint32_t(s.height), 4);
    PutLE(out, 26, 1, 2);
    PutLE(out, 28, s.bits, 2);
    PutLE(out, 30, s.compression, 4);
    PutLE(out, 34, pixels.size(), 4);
    PutLE(out, 38, 2835, 4);
    PutLE(out, 42, 2835, 4);
    const bool fullPalette = s.bits > 8 || s.palette.size() == size_t{1} << s.bits;
    PutLE(out, 46, s.colorsUsed != 0 || fullPalette ? s.colorsUsed : s.palette.size(), 4);
  }
  for (size_t i = 0; i < s.masks.size(); ++i) PutLE(out, 54 + 4 * i, s.masks[i], 4);
  const size_t paletteAt = 14 + s.headerSize + masksAfter;
  for (size_t i = 0; i < s.palette.size(); ++i)
    for (size_t c = 0; c < 3; ++c) out[paletteAt + entry * i + c] = s.palette[i][2 - c];
  std::copy(pixels.begin(), pixels.end(), out.begin() + ptrdiff_t(offBits));
  return out;
}

// `value` of `bits` bits as 8 bits, its bits repeated: 5-bit 10110 is 10110101.
inline uint8_t Replicated(uint32_t value, unsigned bits) {
  uint32_t out = 0;
  for (int filled = 0; filled < 8; filled += int(bits)) out = out << bits | value;
  const int total = (8 + int(bits) - 1) / int(bits) * int(bits);
  return uint8_t(out >> (total - 8));
}

// The masks a plain bitmap of `bits` implies.
inline std::array<uint32_t, 4> MasksOf(const BitmapRecipe& s) {
  std::array<uint32_t, 4> masks = {0xFF0000, 0xFF00, 0xFF, 0};
  if (s.bits == 16) masks = {0x7C00, 0x3E0, 0x1F, 0};
  if (s.fourthByteIsAlpha) masks[3] = 0xFF000000;
  for (size_t i = 0; i < s.masks.size(); ++i) masks[i] = s.masks[i];
  return masks;
}

// What every pixel shows: red, green, blue, alpha, top row first. A
// missing alpha is opaque.
inline Bytes ExpectedRgba(const BitmapRecipe& s) {
  Bytes out;
  const std::array<uint32_t, 4> masks = MasksOf(s);
  for (const uint32_t value : s.pixels) {
    if (s.bits <= 8) {
      const auto& c = s.palette[value];
      out.insert(out.end(), {c[0], c[1], c[2], 255});
      continue;
    }
    for (size_t c = 0; c < 4; ++c) {
      uint32_t mask = masks[c];
      if (mask == 0) {
        out.push_back(255);
        continue;
      }
      unsigned shift = 0;
      while ((mask & 1) == 0) mask >>= 1, ++shift;
      unsigned bits = 0;
      while (mask & 1) mask >>= 1, ++bits;
      out.push_back(Replicated((value >> shift) & ((1u << bits) - 1), bits));
    }
  }
  return out;
}

}  // namespace pacsupport
