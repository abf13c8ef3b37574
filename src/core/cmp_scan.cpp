#include "cmp_scan.h"

#include <bit>
#include <cstring>

#include "pacconv/cmp_decoder.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PAC_SCAN_X86_UNITS 1
#else
#define PAC_SCAN_X86_UNITS 0
#endif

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
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

// A unit is a run of up to kRunLiterals literals and the match that ends it,
// read as the decoder reads it: one 8-byte load, whose first 57 bits are
// always the stream's, and one leading-zero count over the run's flags, so
// that a unit costs one branch (did a match end it) whatever it holds. The
// scan only counts, so nothing but the bit position ties a unit to the last.
constexpr unsigned kLoadBits = 64 - 7;
constexpr unsigned kRunLiterals = 5;
constexpr unsigned kRunBits = kRunLiterals * kCmpLiteralBits;
static_assert(kRunLiterals < 8 && kRunBits <= kLoadBits &&
              (kRunLiterals - 1) * kCmpLiteralBits + kCmpMatchBits <= kLoadBits);
// The most a unit produces: a run cut by a match of the longest kind.
constexpr uint64_t kUnitMostBytes = kRunLiterals - 1 + kMaxMatch;

constexpr uint64_t RunFlags() {
  uint64_t m = 0;
  for (unsigned i = 0; i < kRunLiterals; ++i) m |= uint64_t{1} << (63 - i * kCmpLiteralBits);
  return m;
}
constexpr uint64_t kRunFlags = RunFlags();

// Whole units while the widest one fits in origSize and its load in the
// stream, so that none needs the cut at origSize or the end of the stream.
[[gnu::always_inline]] inline uint64_t ScanUnitsIn(const uint8_t* stream, size_t packedSize, uint64_t origSize,
                                                   CmpScan& scan) {
  const uint64_t lastBit = uint64_t{packedSize - 8} * 8;
  const uint64_t lastProduced = origSize - kUnitMostBytes;
  uint64_t pos = 0;
  uint64_t produced = 0;
  while (pos <= lastBit && produced <= lastProduced) {
    // The flags' mask moves to the unit's first bit instead of the word, so
    // that no shift lies between one unit's load and the next; nor does
    // anything a run of literals alone needs, as it ends no earlier.
    const unsigned skew = pos & 7;
    const uint64_t wordStart = pos - skew;
    const uint64_t w = LoadBE64(stream + (pos >> 3));
    const uint64_t matchFlags = ~w & (kRunFlags >> skew);
    if (matchFlags == 0) {
      produced += kRunLiterals;
      pos += kRunBits;
      continue;
    }
    const unsigned matchAt = static_cast<unsigned>(std::countl_zero(matchFlags));
    // 9 bits a literal, and 9k / 8 = k below 8.
    produced += (matchAt - skew) / 8 + (((w << matchAt) >> (64 - kCmpMatchBits)) & kCmpLengthCodeMask) + kMinMatch;
    pos = wordStart + matchAt + kCmpMatchBits;
  }
  scan.produced = produced;
  return pos;
}

uint64_t ScanUnitsPortable(const uint8_t* stream, size_t packedSize, uint64_t origSize, CmpScan& scan) {
  return ScanUnitsIn(stream, packedSize, origSize, scan);
}

#if PAC_SCAN_X86_UNITS
// lzcnt counts in one cycle where bsr, the portable count, takes up to four
// on the unit-to-unit path; the loop runs wherever the decoder's x86 loop
// does, the one choice of instructions made for the CPU.
__attribute__((target("bmi,bmi2,lzcnt"))) uint64_t ScanUnitsX86(const uint8_t* stream, size_t packedSize,
                                                                uint64_t origSize, CmpScan& scan) {
  return ScanUnitsIn(stream, packedSize, origSize, scan);
}
#endif

uint64_t ScanUnits(const uint8_t* stream, size_t packedSize, uint64_t origSize, CmpScan& scan) {
  if (packedSize < 8 || origSize < kUnitMostBytes) return 0;
#if PAC_SCAN_X86_UNITS
  if (ActiveCmpKernel() == CmpKernel::X86Bmi2) return ScanUnitsX86(stream, packedSize, origSize, scan);
#endif
  return ScanUnitsPortable(stream, packedSize, origSize, scan);
}

// From bit `pos`, items three at a time from one 8-byte load while eight
// bytes are left, so that no item can be cut by the stream's end: at least
// 57 bits are there, and three items take at most 48, and each is cut at
// origSize. Returns the bit position reached.
uint64_t ScanWhole(const uint8_t* stream, size_t packedSize, uint64_t origSize, uint64_t pos, CmpScan& scan) {
  constexpr unsigned kItemsPerLoad = 3;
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
  // Units while nothing can cut them, then the last items before origSize
  // whole, then the last few bytes bit by bit, where an item may be cut.
  const uint64_t unitsEnd = ScanUnits(stream, packedSize, origSize, scan);
  Bits bits(stream, packedSize, ScanWhole(stream, packedSize, origSize, unitsEnd, scan));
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
