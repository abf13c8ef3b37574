#include "pacconv/bitmap_png.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <new>
#include <string>
#include <unordered_map>

#include "pacconv/pac_format.h"
#include "png_codec.h"

namespace pacconv {

namespace {

using Kind = BitmapProblem::Kind;

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kMasksAt = kFileHeaderSize + 40;  // after the 40-byte header, or its fields in longer ones
constexpr uint32_t kPlain = 0;
constexpr uint32_t kBitFields = 3;

BitmapProblem Problem(Kind kind, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0) {
  BitmapProblem problem;
  problem.kind = kind;
  problem.a = a;
  problem.b = b;
  problem.c = c;
  problem.d = d;
  return problem;
}

// One channel of a 16-, 24- or 32-bit pixel.
struct Channel {
  uint32_t mask = 0;
  unsigned shift = 0;
  unsigned bits = 0;  // 0: the bitmap has no such channel
};

// Repeats the `bits` bits of `value` down to 8 bits: 0 stays 0, the largest
// value becomes 255, and no two values meet.
uint8_t Widen(uint32_t value, unsigned bits) {
  uint32_t wide = value << (8 - bits);
  for (unsigned filled = bits; filled < 8; filled *= 2) wide |= wide >> filled;
  return static_cast<uint8_t>(wide);
}

// A bitmap as its pixels are read.
struct Layout {
  uint32_t headerSize = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool topDown = false;
  unsigned bits = 0;
  uint32_t compression = kPlain;
  uint64_t pixels = 0;  // where the first stored row starts
  uint64_t stride = 0;
  std::vector<std::array<uint8_t, 3>> palette;  // red, green, blue; bitmaps of up to 8 bits
  std::array<Channel, 4> channels;              // red, green, blue, alpha; bitmaps of more

  bool Indexed() const { return bits <= 8; }
  bool HasAlpha() const { return channels[3].bits != 0; }
  // Row `y`, counted from the top.
  uint64_t RowAt(uint32_t y) const { return pixels + stride * (topDown ? y : height - 1 - y); }
};

bool KnownHeader(uint32_t size) {
  return size == 12 || size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

uint32_t IndexAt(const uint8_t* row, uint64_t x, unsigned bits) {
  if (bits == 8) return row[x];
  const uint64_t bit = x * bits;
  const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
  return (row[bit / 8] >> shift) & ((1u << bits) - 1);
}

void SetIndex(uint8_t* row, uint64_t x, unsigned bits, uint32_t index) {
  if (bits == 8) {
    row[x] = static_cast<uint8_t>(index);
    return;
  }
  const uint64_t bit = x * bits;
  const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
  const auto mask = static_cast<uint8_t>(((1u << bits) - 1) << shift);
  row[bit / 8] = static_cast<uint8_t>((row[bit / 8] & ~mask) | (index << shift));
}

uint32_t PixelAt(const uint8_t* row, uint64_t x, unsigned bytes) {
  uint32_t value = 0;
  for (unsigned i = 0; i < bytes; ++i) value |= uint32_t{row[x * bytes + i]} << (8 * i);
  return value;
}

void SetPixel(uint8_t* row, uint64_t x, unsigned bytes, uint32_t value) {
  for (unsigned i = 0; i < bytes; ++i) row[x * bytes + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Width, height, bits a pixel and compression, from either kind of header.
BitmapProblem ReadHeader(std::span<const uint8_t> bmp, Layout& l) {
  if (bmp.size() < kFileHeaderSize + 4 || bmp[0] != 'B' || bmp[1] != 'M') return Problem(Kind::TooShort);
  l.headerSize = LoadLE32(bmp.data() + kFileHeaderSize);
  if (!KnownHeader(l.headerSize)) return Problem(Kind::UnknownHeader, l.headerSize);
  if (bmp.size() < kFileHeaderSize + l.headerSize) return Problem(Kind::TooShort);
  const uint8_t* h = bmp.data() + kFileHeaderSize;
  int64_t width = 0;
  int64_t height = 0;
  if (l.headerSize == 12) {
    width = LoadLE16(h + 4);
    height = LoadLE16(h + 6);
    l.bits = LoadLE16(h + 10);
  } else {
    width = static_cast<int32_t>(LoadLE32(h + 4));
    height = static_cast<int32_t>(LoadLE32(h + 8));
    l.bits = LoadLE16(h + 14);
    l.compression = LoadLE32(h + 16);
  }
  static constexpr std::array<unsigned, 7> kBits = {1, 2, 4, 8, 16, 24, 32};
  if (std::find(kBits.begin(), kBits.end(), l.bits) == kBits.end()) return Problem(Kind::BitCount, l.bits);
  const bool bitFields = l.compression == kBitFields && (l.bits == 16 || l.bits == 32);
  if (l.compression != kPlain && !bitFields) return Problem(Kind::Compressed, l.compression);
  if (width <= 0 || height == 0 || height == INT32_MIN)
    return Problem(Kind::Dimensions, static_cast<uint64_t>(width), static_cast<uint64_t>(height));
  l.width = static_cast<uint32_t>(width);
  l.topDown = height < 0;
  l.height = static_cast<uint32_t>(height < 0 ? -height : height);
  l.stride = (uint64_t{l.width} * l.bits + 31) / 32 * 4;
  return {};
}

bool ToChannel(uint32_t mask, unsigned bits, Channel& channel) {
  channel = {};
  if (mask == 0) return true;
  if (bits < 32 && (mask >> bits) != 0) return false;
  const auto shift = static_cast<unsigned>(std::countr_zero(mask));
  const uint32_t run = mask >> shift;
  if ((run & (run + 1)) != 0 || std::popcount(run) > 8) return false;
  channel = {mask, shift, static_cast<unsigned>(std::popcount(run))};
  return true;
}

// The masks of a 16-, 24- or 32-bit bitmap: its bit fields, or the plain
// layouts (5-5-5, 8-8-8, 8-8-8 and a fourth byte).
BitmapProblem ReadMasks(std::span<const uint8_t> bmp, Layout& l, bool fourthByteUsed) {
  std::array<uint32_t, 4> masks = {0xFF0000, 0xFF00, 0xFF, fourthByteUsed ? 0xFF000000u : 0};
  if (l.bits == 16) masks = {0x7C00, 0x3E0, 0x1F, 0};
  if (l.compression == kBitFields) {
    // A 40-byte header is followed by three masks; longer ones hold them,
    // and from 56 bytes on an alpha mask too.
    const size_t count = l.headerSize >= 56 ? 4 : 3;
    if (bmp.size() < kMasksAt + 4 * count) return Problem(Kind::TooShort);
    masks[3] = 0;
    for (size_t i = 0; i < count; ++i) masks[i] = LoadLE32(bmp.data() + kMasksAt + 4 * i);
  }
  const uint32_t all = masks[0] | masks[1] | masks[2] | masks[3];
  int shared = std::popcount(all);
  for (const uint32_t mask : masks) shared -= std::popcount(mask);
  const bool apart = shared == 0;
  bool valid = apart && masks[0] != 0 && masks[1] != 0 && masks[2] != 0;
  for (size_t i = 0; i < 4; ++i) valid = ToChannel(masks[i], l.bits, l.channels[i]) && valid;
  if (!valid) return Problem(Kind::Masks, masks[0], masks[1], masks[2], masks[3]);
  return {};
}

// Where the palette starts and how many entries it has.
BitmapProblem ReadPalette(std::span<const uint8_t> bmp, Layout& l, uint64_t& end) {
  const bool core = l.headerSize == 12;
  const uint64_t at = kFileHeaderSize + l.headerSize + (l.headerSize == 40 && l.compression == kBitFields ? 12 : 0);
  end = at;
  if (!l.Indexed()) return {};
  const uint32_t used = core ? 0 : LoadLE32(bmp.data() + kFileHeaderSize + 32);
  const uint64_t count = used == 0 ? uint64_t{1} << l.bits : used;
  if (count > uint64_t{1} << l.bits) return Problem(Kind::PaletteSize, count, l.bits);
  const unsigned entrySize = core ? 3 : 4;
  end = at + count * entrySize;
  if (end > bmp.size()) return Problem(Kind::TooShort);
  l.palette.resize(static_cast<size_t>(count));
  for (size_t i = 0; i < l.palette.size(); ++i) {
    const uint8_t* entry = bmp.data() + at + i * entrySize;
    l.palette[i] = {entry[2], entry[1], entry[0]};
  }
  return {};
}

BitmapProblem ReadBounds(std::span<const uint8_t> bmp, Layout& l, uint64_t headersEnd) {
  l.pixels = LoadLE32(bmp.data() + 10);
  if (l.pixels < headersEnd) return Problem(Kind::PaletteOverlap);
  const uint64_t room = bmp.size() > l.pixels ? bmp.size() - l.pixels : 0;
  if (l.stride > room / l.height) {
    const uint64_t need = l.height > (UINT64_MAX - l.pixels) / l.stride ? UINT64_MAX : l.pixels + l.stride * l.height;
    return Problem(Kind::PixelsMissing, need, bmp.size());
  }
  return {};
}

// Whether a plain 32-bit bitmap uses its fourth bytes (as alpha).
bool FourthByteUsed(std::span<const uint8_t> bmp, const Layout& l) {
  for (uint32_t y = 0; y < l.height; ++y) {
    const uint8_t* row = bmp.data() + l.RowAt(y);
    for (uint64_t x = 0; x < l.width; ++x)
      if (row[x * 4 + 3] != 0) return true;
  }
  return false;
}

BitmapProblem CheckIndices(std::span<const uint8_t> bmp, const Layout& l) {
  if (l.palette.size() == size_t{1} << l.bits) return {};
  for (uint32_t y = 0; y < l.height; ++y) {
    const uint8_t* row = bmp.data() + l.RowAt(y);
    for (uint64_t x = 0; x < l.width; ++x)
      if (const uint32_t index = IndexAt(row, x, l.bits); index >= l.palette.size())
        return Problem(Kind::IndexOutside, x, y, index, l.palette.size());
  }
  return {};
}

BitmapProblem Read(std::span<const uint8_t> bmp, Layout& l) {
  if (BitmapProblem p = ReadHeader(bmp, l)) return p;
  uint64_t headersEnd = 0;
  if (BitmapProblem p = ReadPalette(bmp, l, headersEnd)) return p;
  if (BitmapProblem p = ReadBounds(bmp, l, headersEnd)) return p;
  if (l.Indexed()) return CheckIndices(bmp, l);
  const bool fourthByte = l.bits == 32 && l.compression == kPlain && FourthByteUsed(bmp, l);
  return ReadMasks(bmp, l, fourthByte);
}

void IndexedRows(std::span<const uint8_t> bmp, const Layout& l, png::Image& image) {
  image.kind = png::Image::Kind::Indexed;
  image.bitDepth = static_cast<uint8_t>(l.bits);
  image.palette = l.palette;
  const auto rowBytes = static_cast<size_t>(png::RowBytes(image));
  // Bits after the last pixel of a row are the bitmap's padding.
  const unsigned spare = static_cast<unsigned>(rowBytes * 8 - uint64_t{l.width} * l.bits);
  const auto keep = static_cast<uint8_t>(0xFF << spare);
  image.rows.resize(rowBytes * l.height);
  for (uint32_t y = 0; y < l.height; ++y) {
    uint8_t* out = image.rows.data() + rowBytes * y;
    std::copy_n(bmp.data() + l.RowAt(y), rowBytes, out);
    out[rowBytes - 1] &= keep;
  }
}

void ChannelRows(std::span<const uint8_t> bmp, const Layout& l, png::Image& image) {
  const unsigned channels = l.HasAlpha() ? 4 : 3;
  image.kind = l.HasAlpha() ? png::Image::Kind::Rgba : png::Image::Kind::Rgb;
  const bool allBits =
      std::all_of(l.channels.begin(), l.channels.begin() + channels, [](const Channel& c) { return c.bits == 8; });
  if (!allBits)
    for (size_t i = 0; i < channels; ++i) image.significantBits[i] = static_cast<uint8_t>(l.channels[i].bits);
  std::array<std::array<uint8_t, 256>, 4> widen = {};
  for (size_t c = 0; c < channels; ++c)
    for (uint32_t v = 0; v < (1u << l.channels[c].bits); ++v) widen[c][v] = Widen(v, l.channels[c].bits);
  const auto rowBytes = static_cast<size_t>(png::RowBytes(image));
  image.rows.resize(rowBytes * l.height);
  const unsigned bytes = l.bits / 8;
  for (uint32_t y = 0; y < l.height; ++y) {
    const uint8_t* row = bmp.data() + l.RowAt(y);
    uint8_t* out = image.rows.data() + rowBytes * y;
    for (uint64_t x = 0; x < l.width; ++x) {
      const uint32_t value = PixelAt(row, x, bytes);
      for (size_t c = 0; c < channels; ++c) {
        const Channel& ch = l.channels[c];
        *out++ = widen[c][(value & ch.mask) >> ch.shift];
      }
    }
  }
}

BitmapProblem FromPngStatus(png::Status status, const std::string& error) {
  BitmapProblem problem;
  problem.kind = status == png::Status::OutOfMemory ? Kind::OutOfMemory : Kind::NotPng;
  problem.text = error;
  return problem;
}

uint32_t Rgb(const uint8_t* p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; }

// Writes the PNG's pixels into the copy of a palette bitmap.
class IndexWriter {
 public:
  explicit IndexWriter(const Layout& l) : l_(l) {
    for (size_t i = l.palette.size(); i-- > 0;) first_[Rgb(l.palette[i].data())] = static_cast<uint32_t>(i);
  }

  BitmapProblem Row(uint8_t* row, const uint8_t* rgba, uint32_t y) const {
    for (uint64_t x = 0; x < l_.width; ++x, rgba += 4) {
      if (rgba[3] != 255) return Problem(Kind::Alpha, x, y, rgba[3]);
      const uint32_t colour = Rgb(rgba);
      if (Rgb(l_.palette[IndexAt(row, x, l_.bits)].data()) == colour) continue;
      const auto found = first_.find(colour);
      if (found == first_.end()) return Problem(Kind::NewColour, x, y, colour);
      SetIndex(row, x, l_.bits, found->second);
    }
    return {};
  }

 private:
  const Layout& l_;
  std::unordered_map<uint32_t, uint32_t> first_;
};

std::string BitsText(const Layout& l) {
  std::string text;
  for (const Channel& c : l.channels)
    if (c.bits != 0) text += (text.empty() ? "" : "-") + std::to_string(c.bits);
  return text;
}

// Writes the PNG's pixels into the copy of a 16-, 24- or 32-bit bitmap;
// the bits no channel uses stay as they were.
BitmapProblem ChannelRow(const Layout& l, uint8_t* row, const uint8_t* rgba, uint32_t y) {
  const unsigned bytes = l.bits / 8;
  const uint32_t used = l.channels[0].mask | l.channels[1].mask | l.channels[2].mask | l.channels[3].mask;
  for (uint64_t x = 0; x < l.width; ++x, rgba += 4) {
    if (!l.HasAlpha() && rgba[3] != 255) return Problem(Kind::Alpha, x, y, rgba[3]);
    uint32_t value = PixelAt(row, x, bytes) & ~used;
    for (size_t c = 0; c < 4; ++c) {
      const Channel& ch = l.channels[c];
      if (ch.bits == 0) continue;
      const uint32_t narrow = uint32_t{rgba[c]} >> (8 - ch.bits);
      if (Widen(narrow, ch.bits) != rgba[c]) {
        BitmapProblem problem = Problem(Kind::ChannelBits, x, y, Rgb(rgba) << 8 | rgba[3]);
        problem.text = BitsText(l);
        return problem;
      }
      value |= narrow << ch.shift;
    }
    SetPixel(row, x, bytes, value);
  }
  return {};
}

BitmapProblem WritePixels(const Layout& l, const std::vector<uint8_t>& rgba, std::vector<uint8_t>& bitmap) {
  const uint64_t rgbaRow = uint64_t{l.width} * 4;
  if (l.Indexed()) {
    const IndexWriter writer(l);
    for (uint32_t y = 0; y < l.height; ++y)
      if (BitmapProblem p = writer.Row(bitmap.data() + l.RowAt(y), rgba.data() + rgbaRow * y, y)) return p;
    return {};
  }
  for (uint32_t y = 0; y < l.height; ++y)
    if (BitmapProblem p = ChannelRow(l, bitmap.data() + l.RowAt(y), rgba.data() + rgbaRow * y, y)) return p;
  return {};
}

}  // namespace

BitmapProblem CheckBitmapForPng(std::span<const uint8_t> bitmap) {
  try {
    Layout layout;
    return Read(bitmap, layout);
  } catch (const std::bad_alloc&) {
    return Problem(Kind::OutOfMemory);
  }
}

BitmapProblem BitmapToPng(std::span<const uint8_t> bitmap, std::vector<uint8_t>& png) {
  try {
    Layout l;
    if (BitmapProblem p = Read(bitmap, l)) return p;
    png::Image image;
    image.width = l.width;
    image.height = l.height;
    if (l.Indexed())
      IndexedRows(bitmap, l, image);
    else
      ChannelRows(bitmap, l, image);
    std::string error;
    if (const png::Status status = png::Encode(image, png, error); status != png::Status::Ok)
      return FromPngStatus(status, error);
    return {};
  } catch (const std::bad_alloc&) {
    return Problem(Kind::OutOfMemory);
  }
}

BitmapProblem PngToBitmap(std::span<const uint8_t> png, std::span<const uint8_t> original,
                          std::vector<uint8_t>& bitmap) {
  try {
    Layout l;
    if (BitmapProblem p = Read(original, l)) return p;
    std::vector<uint8_t> rgba;
    std::array<uint32_t, 2> size = {};
    std::string error;
    switch (const png::Status status = png::DecodeRgba(png, l.width, l.height, rgba, size, error)) {
      case png::Status::Ok: break;
      case png::Status::OtherSize: return Problem(Kind::OtherSize, size[0], size[1], l.width, l.height);
      default: return FromPngStatus(status, error);
    }
    bitmap.assign(original.begin(), original.end());
    return WritePixels(l, rgba, bitmap);
  } catch (const std::bad_alloc&) {
    return Problem(Kind::OutOfMemory);
  }
}

}  // namespace pacconv
