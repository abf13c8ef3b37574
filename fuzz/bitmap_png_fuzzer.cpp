// Bitmaps and PNG files from anywhere, through extract --png and repack: a
// bitmap (first byte even) that a PNG carries must come back from that PNG
// byte for byte; a PNG (first byte odd) is written back into a small
// bitmap of one of three layouts, and whatever it holds, nothing is read or
// written out of bounds and the bitmap keeps its size.
#include <cstdint>
#include <span>
#include <vector>

#include "bitmap_builder.h"
#include "finding.h"
#include "pacconv/bitmap_png.h"

namespace {

const std::vector<pacsupport::Bytes>& Originals() {
  static const std::vector<pacsupport::Bytes> originals = {
      pacsupport::MakeBitmap(
          {.bits = 4, .width = 2, .height = 2, .palette = {{0, 0, 0}, {255, 0, 0}, {0, 0, 0}}, .pixels = {0, 1, 2, 1}}),
      pacsupport::MakeBitmap({.bits = 16,
                              .width = 2,
                              .height = 2,
                              .compression = 3,
                              .masks = {0xF800, 0x7E0, 0x1F},
                              .pixels = {0, 0xFFFF, 0x1234, 0x8000}}),
      pacsupport::MakeBitmap({.bits = 32,
                              .width = 2,
                              .height = -2,
                              .headerSize = 124,
                              .compression = 3,
                              .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
                              .pixels = {0, 1, 2, 3}}),
  };
  return originals;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> input(data + 1, size - 1);
  std::vector<uint8_t> png;
  std::vector<uint8_t> back;
  if (data[0] % 2 == 0) {
    const pacconv::BitmapProblem made = pacconv::BitmapToPng(input, png);
    if (static_cast<bool>(made) != static_cast<bool>(pacconv::CheckBitmapForPng(input)))
      Finding("CheckBitmapForPng and BitmapToPng disagree");
    if (made) return 0;
    if (pacconv::PngToBitmap(png, input, back)) Finding("a PNG made of a bitmap cannot be written back into it");
    if (!std::equal(back.begin(), back.end(), input.begin(), input.end()))
      Finding("a bitmap did not come back from its PNG byte for byte");
    return 0;
  }
  const pacsupport::Bytes& original = Originals()[data[0] / 2 % Originals().size()];
  if (!pacconv::PngToBitmap(input, original, back) && back.size() != original.size())
    Finding("a PNG written back changed the bitmap's size");
  return 0;
}
