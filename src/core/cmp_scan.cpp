#include "cmp_scan.h"

#include "pacconv/cmp_decoder.h"

namespace pacconv {

namespace {

// Bit cursor over the stream; reading past the end marks it exhausted, as
// the decoder does, without yielding a value.
class Bits {
 public:
  Bits(const uint8_t* stream, size_t size, uint64_t pos) : stream_(stream), total_(uint64_t{size} * 8), pos_(pos) {}

  bool Take(int count, uint32_t& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
      if (pos_ >= total_) return false;
      const uint8_t byte = stream_[pos_ / 8];
      value = value << 1 | ((byte >> (7 - pos_ % 8)) & 1u);
      ++pos_;
    }
    return true;
  }
  uint64_t BytesTouched() const { return (pos_ + 7) / 8; }

 private:
  const uint8_t* stream_;
  uint64_t total_;
  uint64_t pos_;
};

// An item of `length` bytes, cut at origSize.
void Produce(uint64_t length, uint64_t origSize, CmpScan& scan) {
  const uint64_t room = origSize - scan.produced;
  if (length > room) {
    scan.overshoot = static_cast<uint32_t>(length - room);
    length = room;
  }
  scan.produced += length;
}

uint64_t LoadBE64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

// Items three at a time from one 8-byte load while eight bytes are left, so
// that no item can be cut by the stream's end: at least 57 bits are there,
// and three items take at most 48. Returns the bit position reached.
uint64_t ScanWhole(const uint8_t* stream, size_t packedSize, uint64_t origSize, CmpScan& scan) {
  constexpr unsigned kItemsPerLoad = 3;
  uint64_t pos = 0;
  while (scan.produced < origSize && (pos >> 3) + 8 <= packedSize) {
    uint64_t w = LoadBE64(stream + (pos >> 3)) << (pos & 7);
    for (unsigned k = 0; k < kItemsPerLoad && scan.produced < origSize; ++k) {
      uint64_t length = 1;
      if (w >> 63) {
        pos += kCmpLiteralBits;
        w <<= kCmpLiteralBits;
      } else {
        length = ((w >> (64 - kCmpMatchBits)) & kCmpLengthCodeMask) + kMinMatch;
        pos += kCmpMatchBits;
        w <<= kCmpMatchBits;
      }
      Produce(length, origSize, scan);
    }
  }
  return pos;
}

}  // namespace

CmpScan ScanCmp(const uint8_t* stream, size_t packedSize, uint64_t origSize) {
  CmpScan scan;
  // The last few bytes item by item, bit by bit, where an item may be cut.
  Bits bits(stream, packedSize, ScanWhole(stream, packedSize, origSize, scan));
  uint32_t value = 0;
  while (scan.produced < origSize) {
    if (!bits.Take(1, value)) break;
    uint64_t length = 1;
    if (value == 1) {
      if (!bits.Take(8, value)) break;
    } else {
      // DecodeCmp gives up when the stream ends anywhere inside a match.
      if (!bits.Take(11, value) || !bits.Take(4, value)) break;
      length = value + kMinMatch;
    }
    Produce(length, origSize, scan);
  }
  scan.usedBytes = bits.BytesTouched();
  scan.unusedBytes = scan.produced == origSize ? packedSize - scan.usedBytes : 0;
  return scan;
}

}  // namespace pacconv
