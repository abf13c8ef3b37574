// Bitmaps as PNG images and back, pixel for pixel: what extract --png writes
// for a bitmap, and how repack writes an edited PNG back as the bitmap it
// came from. Pure functions over buffers.
//
// What is carried: palette bitmaps of 1, 2, 4 and 8 bits as palette PNGs of
// the same depth, palette order and indices; 24-bit bitmaps as RGB; 16- and
// 32-bit ones, plain or with bit fields whose channels are 1 to 8 bits
// each, as RGB, or RGBA where they have alpha (an alpha mask, or in a plain
// 32-bit bitmap a fourth byte that is not zero everywhere). A channel of
// fewer than 8 bits is widened by repeating its bits (5-bit 10110 becomes
// 10110101), which keeps every value apart and is undone exactly; the PNG
// says how many bits were significant (sBIT). Anything else (compressed
// pixels, headers of other kinds, damage) is not carried.
//
// Back, everything but the pixels comes from the original bitmap: its
// headers, palette, row order, row padding and the bits that no channel
// uses. A pixel whose colour is the original pixel's keeps its palette
// index even where the palette holds that colour twice; another takes the
// first entry of its colour. A colour the bitmap cannot hold exactly is
// refused, never rounded.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "failures.h"

namespace pacconv {

// Why `bitmap` cannot be carried into a PNG; no problem when it can.
BitmapProblem CheckBitmapForPng(std::span<const uint8_t> bitmap);

// `bitmap` as a PNG, or why not.
BitmapProblem BitmapToPng(std::span<const uint8_t> bitmap, std::vector<uint8_t>& png);

// The bitmap `original` with the pixels of `png`, or why they cannot be
// written back into it (a problem of the original's own is one that
// CheckBitmapForPng gives).
BitmapProblem PngToBitmap(std::span<const uint8_t> png, std::span<const uint8_t> original,
                          std::vector<uint8_t>& bitmap);

}  // namespace pacconv
