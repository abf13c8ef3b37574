#include "cmp_scan.h"

#include "cmp_decoder.h"

namespace pac {

namespace {

// Bit cursor over the stream; reading past the end marks it exhausted, as
// ReadBits does, without yielding a value.
class Bits {
 public:
  Bits(const uint8_t* stream, size_t size) : stream_(stream), total_(uint64_t{size} * 8) {}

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
  uint64_t pos_ = 0;
};

}  // namespace

CmpScan ScanCmp(const uint8_t* stream, size_t packedSize, uint64_t origSize) {
  CmpScan scan;
  Bits bits(stream, packedSize);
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
    const uint64_t room = origSize - scan.produced;
    if (length > room) {
      scan.overshoot = static_cast<uint32_t>(length - room);
      length = room;
    }
    scan.produced += length;
  }
  scan.usedBytes = bits.BytesTouched();
  scan.unusedBytes = scan.produced == origSize ? packedSize - scan.usedBytes : 0;
  return scan;
}

}  // namespace pac
