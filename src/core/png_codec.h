// PNG files in memory, through libspng: the one place that knows the
// library, so that the bitmap rules (bitmap_png) stay plain buffers.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pacconv::png {

enum class Status { Ok, Invalid, OtherSize, OutOfMemory };

struct Image {
  enum class Kind { Indexed, Rgb, Rgba };
  Kind kind = Kind::Rgb;
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bitDepth = 8;                         // 1, 2, 4 or 8 when indexed, else 8
  std::vector<std::array<uint8_t, 3>> palette;  // indexed
  std::array<uint8_t, 4> significantBits = {};  // red, green, blue, alpha; all zero: every bit
  std::vector<uint8_t> rows;                    // top row first, each (width * bits + 7) / 8 bytes
};

// Bytes of one packed row of `image`.
uint64_t RowBytes(const Image& image);

Status Encode(const Image& image, std::vector<uint8_t>& png, std::string& error);

// Any PNG as red, green, blue and alpha of 8 bits, top row first; its
// transparency applied, gamma not. Nothing is decoded unless the image is
// width x height pixels (OtherSize gives its size in `size`).
Status DecodeRgba(std::span<const uint8_t> png, uint32_t width, uint32_t height, std::vector<uint8_t>& rgba,
                  std::array<uint32_t, 2>& size, std::string& error);

}  // namespace pacconv::png
