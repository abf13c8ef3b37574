/*
 * Converts between packed rows of pixels and PNG bytes held in memory. Encode has SetChunks
 * describe the image before it hands over the rows; DecodeRgba reads the header first and compares
 * its size with the one asked for before it allocates pixels. Each call works on a context of its
 * own, freed on every return, and library codes go through Failed, which sets the error text and
 * folds them into a Status.
 */
#include "png_codec.h"

#include <spng.h>

#include <cstdlib>
#include <memory>
#include <new>

namespace pacconv::png {

namespace {

struct ContextFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

// What a PNG may hold besides its pixels: text and profiles of that size
// are no image that came from an archive's bitmap.
constexpr size_t kChunkLimit = size_t{16} << 20;
// For all stored chunks together, where the 16 MiB above bound a single one.
constexpr size_t kChunkCacheLimit = size_t{64} << 20;

// An overflow counts as OutOfMemory, like a failed allocation; other codes become Invalid, also
// when they come from encoding.
Status Failed(int code, std::string& error) {
  error = spng_strerror(code);
  return code == SPNG_EMEM || code == SPNG_EOVERFLOW ? Status::OutOfMemory : Status::Invalid;
}

uint8_t ColourType(Image::Kind kind) {
  switch (kind) {
    case Image::Kind::Indexed: return SPNG_COLOR_TYPE_INDEXED;
    case Image::Kind::Rgb: return SPNG_COLOR_TYPE_TRUECOLOR;
    case Image::Kind::Rgba: return SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  }
  return SPNG_COLOR_TYPE_TRUECOLOR;
}

int SetChunks(spng_ctx* ctx, const Image& image) {
  spng_ihdr ihdr = {};
  ihdr.width = image.width;
  ihdr.height = image.height;
  ihdr.bit_depth = image.bitDepth;
  ihdr.color_type = ColourType(image.kind);
  if (const int code = spng_set_ihdr(ctx, &ihdr); code != 0) return code;
  if (image.kind == Image::Kind::Indexed) {
    // The library's struct has room for 256 colours, so the palette must not be longer.
    spng_plte plte = {};
    plte.n_entries = static_cast<uint32_t>(image.palette.size());
    for (size_t i = 0; i < image.palette.size(); ++i)
      plte.entries[i] = {image.palette[i][0], image.palette[i][1], image.palette[i][2], 0};
    if (const int code = spng_set_plte(ctx, &plte); code != 0) return code;
  }
  const std::array<uint8_t, 4>& bits = image.significantBits;
  // Red alone decides: a zero there leaves the chunk out, whatever the other channels say.
  if (bits[0] == 0) return 0;
  // Tells an editor how many bits of each channel the bitmap had.
  spng_sbit sbit = {};
  sbit.red_bits = bits[0];
  sbit.green_bits = bits[1];
  sbit.blue_bits = bits[2];
  sbit.alpha_bits = bits[3];
  return spng_set_sbit(ctx, &sbit);
}

}  // namespace

uint64_t RowBytes(const Image& image) {
  const uint64_t channels = image.kind == Image::Kind::Rgba ? 4 : image.kind == Image::Kind::Rgb ? 3 : 1;
  // Adding 7 rounds up to whole bytes: 10 indexed pixels of 1 bit take (10 + 7) / 8 = 2. The
  // product is computed in 64 bits, since a 32-bit width times 32 bits per pixel can exceed 32.
  return (uint64_t{image.width} * channels * image.bitDepth + 7) / 8;
}

Status Encode(const Image& image, std::vector<uint8_t>& png, std::string& error) {
  const Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return Failed(SPNG_EMEM, error);
  if (const int code = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1); code != 0) return Failed(code, error);
  if (const int code = SetChunks(ctx.get(), image); code != 0) return Failed(code, error);
  // The rows are already in the layout the header describes, so no conversion is asked for.
  // Finalizing adds the end chunk, without which the PNG is incomplete.
  const int code =
      spng_encode_image(ctx.get(), image.rows.data(), image.rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  if (code != 0) return Failed(code, error);
  size_t size = 0;
  int got = 0;
  // The library allocates this buffer with malloc and leaves it to the caller, hence free.
  const std::unique_ptr<void, decltype(&std::free)> buffer(spng_get_png_buffer(ctx.get(), &size, &got), &std::free);
  if (!buffer) return Failed(got != 0 ? got : SPNG_EMEM, error);
  try {
    const auto* bytes = static_cast<const uint8_t*>(buffer.get());
    png.assign(bytes, bytes + size);
  } catch (const std::bad_alloc&) {
    return Failed(SPNG_EMEM, error);
  }
  return Status::Ok;
}

Status DecodeRgba(std::span<const uint8_t> png, uint32_t width, uint32_t height, std::vector<uint8_t>& rgba,
                  std::array<uint32_t, 2>& size, std::string& error) {
  const Context ctx(spng_ctx_new(0));
  if (!ctx) return Failed(SPNG_EMEM, error);
  if (const int code = spng_set_png_buffer(ctx.get(), png.data(), png.size()); code != 0) return Failed(code, error);
  spng_set_chunk_limits(ctx.get(), kChunkLimit, kChunkCacheLimit);
  spng_ihdr ihdr = {};
  if (const int code = spng_get_ihdr(ctx.get(), &ihdr); code != 0) return Failed(code, error);
  size = {ihdr.width, ihdr.height};
  // size is already set for the caller here, while rgba is still untouched.
  if (ihdr.width != width || ihdr.height != height) return Status::OtherSize;
  size_t bytes = 0;
  if (const int code = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &bytes); code != 0)
    return Failed(code, error);
  try {
    rgba.resize(bytes);
  } catch (const std::bad_alloc&) {
    return Failed(SPNG_EMEM, error);
  }
  // SPNG_DECODE_TRNS turns a transparency chunk into alpha; without it such pixels would come out
  // opaque.
  if (const int code = spng_decode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
      code != 0)
    return Failed(code, error);
  return Status::Ok;
}

}  // namespace pacconv::png
