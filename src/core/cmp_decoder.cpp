#include "cmp_decoder.h"

#include <bit>
#include <cstring>

namespace pac {

int32_t ReadBits(BitReader& reader, int count) {
  int32_t result = 0;
  for (int i = 0; i < count; ++i) {
    if (reader.cur >= reader.end) return -1;
    result = result * 2 + ((*reader.cur & reader.mask) != 0 ? 1 : 0);
    reader.mask >>= 1;
    if (reader.mask == 0) {
      reader.mask = 0x80;
      ++reader.cur;
    }
  }
  return result;
}

// The window is never kept: once the output holds a byte for a window
// position, that position reads the latest such byte, which lies `dist`
// bytes back from the one being written; before that it still reads the
// initial space. Positions are absolute, so dist follows from the write
// index, and a match at the write index itself reads the byte 2048 back.
//
// The fast loop works only where nothing can run out: at least 8 stream
// bytes are left for one 64-bit load, every match source is inside the
// output, and the output has room for the wide copies that overshoot a
// match's end (later items or the zero tail overwrite the overshoot).
// Everything else goes through the careful path one item at a time.

namespace {

constexpr size_t kWindowMask = kWindowSize - 1;
constexpr unsigned kFlagBits = 1;
constexpr unsigned kLiteralBits = kFlagBits + 8;
constexpr unsigned kMatchBits = kFlagBits + 11 + 4;
// A 64-bit load shifted to the current bit holds at least 57 valid bits,
// enough for three items of at most 18 bits: a match (16), a literal (9) or
// two literals in a row, taken together (18).
constexpr int kItemsPerLoad = 3;
constexpr unsigned kMaxItemBits = 2 * kLiteralBits;
// A wide copy writes 24 bytes from a match's start: three stores of 8, or
// of the repeated pattern every 5 to 8 bytes, which reach at least 18.
constexpr size_t kCopyReach = 24;
constexpr size_t kOutSlack = (kItemsPerLoad - 1) * kMaxMatch + kCopyReach;

inline uint64_t LoadBE64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

inline uint64_t LoadLE64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline void StoreLE64(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, sizeof v);
}

inline void Copy8(uint8_t* to, const uint8_t* from) { std::memcpy(to, from, 8); }

// Distance from the write index back to position p: 1..2048.
inline size_t DistanceBack(size_t produced, size_t p) {
  const size_t r = kWindowStart + produced;
  return ((r - p - 1) & kWindowMask) + 1;
}

// For a distance d below 8, the output repeats its last d bytes. Eight bytes
// of that repetition, stored every kStep[d] bytes (a multiple of d), keep
// the period; kRepeat[d] spreads d bytes over eight.
constexpr size_t kStep[8] = {0, 8, 8, 6, 8, 5, 6, 7};
constexpr uint64_t kRepeat[8] = {
    0,
    0x0101010101010101ull,
    0x0001000100010001ull,
    0x0001000001000001ull,
    0x0000000100000001ull,
    0x0000010000000001ull,
    0x0001000000000001ull,
    0x0100000000000001ull,
};

// Writes the (at most 17) bytes of a match dist back, and up to kCopyReach
// bytes in all. Needs at least 8 bytes of output before o.
inline void WideCopy(uint8_t* o, size_t dist) {
  if (dist >= 8) {
    // Chunks of 8 never overlap their source, and each reads only bytes
    // written before it.
    const uint8_t* from = o - dist;
    Copy8(o, from);
    Copy8(o + 8, from + 8);
    Copy8(o + 16, from + 16);
    return;
  }
  const uint64_t last = LoadLE64(o - 8) >> (8 * (8 - dist));
  const uint64_t pattern = last * kRepeat[dist];
  const size_t step = kStep[dist];
  StoreLE64(o, pattern);
  StoreLE64(o + step, pattern);
  StoreLE64(o + 2 * step, pattern);
}

// One item of a round. A branch on the kind, not conditional moves: making
// literals take the copy path as well was measured slower on every kind of
// data than the mispredictions where literals and matches alternate. Two
// literals in a row go together, which halves the work per literal in the
// long literal runs of sound and incompressible data.
inline void Item(uint64_t& w, uint8_t*& o, uint64_t& bit, const uint8_t* out) {
  if (w >> 63) {
    if ((w >> 54) & 1) {
      o[0] = static_cast<uint8_t>(w >> 55);
      o[1] = static_cast<uint8_t>(w >> 46);
      o += 2;
      w <<= 2 * kLiteralBits;
      bit += 2 * kLiteralBits;
      return;
    }
    *o++ = static_cast<uint8_t>(w >> 55);
    w <<= kLiteralBits;
    bit += kLiteralBits;
  } else {
    const size_t p = static_cast<size_t>(w >> 52) & kWindowMask;
    const size_t len = static_cast<size_t>((w >> 48) & 0xF) + kMinMatch;
    w <<= kMatchBits;
    bit += kMatchBits;
    WideCopy(o, DistanceBack(static_cast<size_t>(o - out), p));
    o += len;
  }
}

// The 16 bits from bit position `bit`, zero past the stream's end.
inline uint32_t Peek16(const uint8_t* stream, size_t packedSize, uint64_t bit) {
  const size_t b = static_cast<size_t>(bit >> 3);
  uint32_t x = 0;
  for (size_t i = 0; i < 3; ++i) x = x << 8 | (b + i < packedSize ? stream[b + i] : 0u);
  return (x >> (8 - (bit & 7))) & 0xFFFF;
}

}  // namespace

CmpDecoder::CmpDecoder(const uint8_t* stream, size_t packedSize, uint8_t* out, size_t origSize)
    : stream_(stream), packedSize_(packedSize), out_(out), origSize_(origSize) {}

size_t CmpDecoder::DecodeSome(size_t want) {
  if (finished_) return origSize_;
  const uint8_t* const stream = stream_;
  const size_t packedSize = packedSize_;
  uint8_t* const out = out_;
  uint8_t* const outEnd = out + origSize_;
  uint8_t* o = out + produced_;
  uint64_t bit = bit_;
  const uint64_t totalBits = uint64_t{packedSize} * 8;
  const uint64_t fastBits = packedSize >= 8 ? (uint64_t{packedSize} - 7) * 8 : 0;
  const size_t stopAt = want < origSize_ ? want : origSize_;
  const size_t fastOutLast = origSize_ >= kOutSlack ? origSize_ - kOutSlack : 0;
  bool ended = false;

  while (static_cast<size_t>(o - out) < stopAt) {
    for (;;) {
      const size_t produced = static_cast<size_t>(o - out);
      const size_t outLast = fastOutLast < stopAt - 1 ? fastOutLast : stopAt - 1;
      if (bit >= fastBits || produced < kWindowSize || produced > outLast) break;
      // Rounds that cannot reach any limit run with no check at all.
      const uint64_t byBits = (fastBits - 1 - bit) / (kItemsPerLoad * kMaxItemBits) + 1;
      const size_t byOut = (outLast - produced) / (kItemsPerLoad * kMaxMatch) + 1;
      for (uint64_t rounds = byBits < byOut ? byBits : byOut; rounds > 0; --rounds) {
        uint64_t w = LoadBE64(stream + (bit >> 3)) << (bit & 7);
        Item(w, o, bit, out);
        Item(w, o, bit, out);
        Item(w, o, bit, out);
      }
    }
    if (static_cast<size_t>(o - out) >= stopAt) break;

    // One item with every check: an item cut off by the stream's end
    // produces nothing and ends decoding, and a match is cut at the
    // output's end.
    const uint64_t left = totalBits - bit;
    const uint32_t v = left < kFlagBits ? 0 : Peek16(stream, packedSize, bit);
    if (left < kFlagBits || left < ((v >> 15) ? kLiteralBits : kMatchBits)) {
      ended = true;
      break;
    }
    if (v >> 15) {
      *o++ = static_cast<uint8_t>(v >> 7);
      bit += kLiteralBits;
      continue;
    }
    bit += kMatchBits;
    const size_t produced = static_cast<size_t>(o - out);
    const size_t dist = DistanceBack(produced, (v >> 4) & kWindowMask);
    const size_t len = (v & 0xF) + kMinMatch;
    const size_t room = static_cast<size_t>(outEnd - o);
    const size_t n = len < room ? len : room;
    for (size_t i = 0; i < n; ++i, ++o) {
      const size_t at = produced + i;
      *o = at >= dist ? out[at - dist] : kWindowFill;
    }
  }

  produced_ = static_cast<size_t>(o - out);
  bit_ = bit;
  // Once the output is full nothing more can be produced, whatever follows.
  if (ended || o == outEnd) {
    if (o != outEnd) std::memset(o, 0, origSize_ - produced_);
    finished_ = true;
    return origSize_;
  }
  return produced_;
}

size_t DecodeCmp(const uint8_t* stream, size_t packedSize, uint8_t* out, size_t origSize) {
  CmpDecoder decoder(stream, packedSize, out, origSize);
  decoder.DecodeSome(origSize);
  return decoder.produced();
}

}  // namespace pac
