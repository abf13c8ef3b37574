#include "pacconv/cmp_decoder.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define PAC_CMP_X86_UNITS 1
#else
#define PAC_CMP_X86_UNITS 0
#endif

namespace pacconv {

// The window is never kept apart from the output: once the output holds a
// byte for a window position, that position reads the latest such byte,
// which lies `dist` bytes back from the one being written. Positions are
// absolute, so dist follows from the write index, and a match at the write
// index itself reads the byte 2048 back. Every decoding loop below runs on a
// buffer with 2048 bytes of history before the write pointer (the initial
// spaces at first), so a match never asks whether its source exists yet.
//
// The inner loop decodes units: a run of up to five literals and the match
// that ends it, from one 64-bit load. The literals are stored and counted
// with no branch, so where literals and matches alternate nothing is
// guessed; the one branch, whether the run ended in a match, goes the same
// way until a run of five or more literals. The loop runs only where nothing
// can run out: the load lies inside the stream and the output has room for
// the unit's widest stores. The rest (the last bytes of the stream, the last
// bytes of an output that has no slack) goes one item at a time with every
// check.

namespace {

constexpr size_t kWindowMask = kWindowSize - 1;
constexpr unsigned kFlagBits = 1;
constexpr unsigned kPositionBits = 11;
constexpr unsigned kLengthBits = 4;
constexpr unsigned kLiteralBits = kFlagBits + 8;
constexpr unsigned kMatchBits = kFlagBits + kPositionBits + kLengthBits;
static_assert(size_t{1} << kPositionBits == kWindowSize);
static_assert((size_t{1} << kLengthBits) - 1 + kMinMatch == kMaxMatch);
static_assert(kLiteralBits == kCmpLiteralBits && kMatchBits == kCmpMatchBits &&
              (1u << kLengthBits) - 1 == kCmpLengthCodeMask);

// An item read as 16 bits: the flag on top, then a literal's byte, or a
// match's position and length code.
constexpr unsigned kFlagShift = kMatchBits - kFlagBits;
constexpr unsigned kLiteralShift = kMatchBits - kLiteralBits;
constexpr unsigned kPositionShift = kLengthBits;
constexpr uint32_t kLengthMask = (1u << kLengthBits) - 1;

// A unit is a run of up to kRunLiterals literals and the match that ends
// it, all read from one 64-bit load shifted to the unit's first bit, which
// lies at most 7 bits into the first byte loaded: that leaves at least 57
// valid bits, enough for a full run or for the match after the longest run
// that a match can end.
constexpr unsigned kMaxBitInByte = 7;
constexpr unsigned kLoadBits = 64 - kMaxBitInByte;
constexpr unsigned kRunLiterals = 5;
constexpr unsigned kRunBits = kRunLiterals * kLiteralBits;
constexpr unsigned kLastMatchAt = (kRunLiterals - 1) * kLiteralBits;
static_assert(kRunBits <= kLoadBits && kLastMatchAt + kMatchBits <= kLoadBits);
constexpr size_t kUnitLoadBytes = 8;

// Flag bits of the run, counted from the least significant bit: 63, 54, ...
constexpr uint64_t RunMask(unsigned from, unsigned width) {
  uint64_t m = 0;
  for (unsigned i = 0; i < kRunLiterals; ++i)
    m |= ((uint64_t{1} << width) - 1) << (64 - from - width - i * kLiteralBits);
  return m;
}
constexpr uint64_t kRunFlags = RunMask(0, kFlagBits);
// The bit after a full run: counted as a flag, it ends a run of literals
// alone where a match after them would begin, so that the leading zeros
// need no cap.
constexpr uint64_t kRunEnd = uint64_t{1} << (64 - 1 - kRunBits);
constexpr uint64_t kRunLiteralBits = RunMask(kFlagBits, 8);
static_assert((kRunFlags & kRunLiteralBits) == 0 && std::popcount(kRunLiteralBits) == 8 * kRunLiterals);
static_assert(std::countl_zero(kRunFlags) == 0 && 64 - std::countr_zero(kRunFlags) == kLastMatchAt + 1);
static_assert((kRunEnd & (kRunFlags | kRunLiteralBits)) == 0 && std::countl_zero(kRunEnd) == kRunBits);
// Dividing the leading zeros by 8 counts the literals: 9k / 8 = k below 8.
static_assert(kRunLiterals < 8 && kRunBits / 8 == kRunLiterals);

// A copy stores at most this many bytes from a match's start: three stores
// of 8 bytes (the portable copy), or 16 bytes and one more (SSSE3).
constexpr size_t kCopyReach = 24;
// A unit stores 8 bytes of literals at its start, then a copy after at most
// kRunLiterals of them; what it produces lies inside that.
constexpr size_t kUnitReach = kRunLiterals + kCopyReach;
static_assert(kUnitReach >= 8 && kUnitReach >= (kRunLiterals - 1) + kMaxMatch);
static_assert(kCmpPieceSlack >= kUnitReach && kCmpPieceSlack >= kMaxMatch);

inline uint64_t LoadBE64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

inline void StoreBE64(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  std::memcpy(p, &v, sizeof v);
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

// Distance back to position p from the byte at o; `phase` ties pointers to
// window positions (see DecodeRange).
inline size_t DistanceBack(const uint8_t* o, uintptr_t phase, size_t p) {
  return ((reinterpret_cast<uintptr_t>(o) + phase - p) & kWindowMask) + 1;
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
constexpr bool StepsKeepPeriods() {
  for (size_t d = 1; d < 8; ++d)
    if (kStep[d] % d != 0 || kStep[d] > 8 || 2 * kStep[d] + 8 < kMaxMatch) return false;
  return true;
}
static_assert(StepsKeepPeriods() && 8 + 8 + 8 <= kCopyReach);

// The literals of a full run packed into the low bytes, the first one
// highest, as pext leaves them. Literal i moves right by a common amount and
// then by kRunLiterals - 1 - i more, done as moves by 1, 2 and 4 of the
// literals that need them, in that order; no literal crosses another.
constexpr unsigned kPackShift = 64 - kFlagBits - 8 - (kRunLiterals - 1) * kLiteralBits;
constexpr uint64_t MovingLiterals(unsigned step, unsigned done) {
  uint64_t m = 0;
  for (unsigned i = 0; i < kRunLiterals; ++i) {
    const unsigned extra = kRunLiterals - 1 - i;
    if (extra & step) m |= uint64_t{0xFF} << (64 - kFlagBits - 8 - i * kLiteralBits - kPackShift - (extra & done));
  }
  return m;
}

constexpr uint64_t PackLiterals(uint64_t w) {
  constexpr uint64_t kBy1 = MovingLiterals(1, 0), kBy2 = MovingLiterals(2, 1), kBy4 = MovingLiterals(4, 3);
  static_assert(kRunLiterals <= 8);
  uint64_t y = (w & kRunLiteralBits) >> kPackShift;
  y = (y & ~kBy1) | (y & kBy1) >> 1;
  y = (y & ~kBy2) | (y & kBy2) >> 2;
  y = (y & ~kBy4) | (y & kBy4) >> 4;
  return y;
}
constexpr uint64_t RunOfLiterals(uint64_t bytes) {
  uint64_t w = 0;
  for (unsigned i = 0; i < kRunLiterals; ++i)
    w |= (0x100 | ((bytes >> (8 * (kRunLiterals - 1 - i))) & 0xFF)) << (64 - (i + 1) * kLiteralBits);
  return w;
}
static_assert(PackLiterals(RunOfLiterals(0xA1B2C3D4E5)) == 0xA1B2C3D4E5 && PackLiterals(~uint64_t{0}) == 0xFFFFFFFFFF);

// Writes the (at most 17) bytes of a match from `from`, dist back, and up
// to kCopyReach bytes in all. Needs at least 8 bytes of history before o.
inline void PortableCopy(uint8_t* o, const uint8_t* from, size_t dist) {
  if (dist >= 8) {
    // Chunks of 8 never overlap their source, and each reads only bytes
    // written before it.
    std::memcpy(o, from, 8);
    std::memcpy(o + 8, from + 8, 8);
    std::memcpy(o + 16, from + 16, 8);
    return;
  }
  const uint64_t last = LoadLE64(o - 8) >> (8 * (8 - dist));
  const uint64_t pattern = last * kRepeat[dist];
  const size_t step = kStep[dist];
  StoreLE64(o, pattern);
  StoreLE64(o + step, pattern);
  StoreLE64(o + 2 * step, pattern);
}

// Where the inner loop must stop: the last bit a unit may start at, and the
// first output byte it may not start at.
struct FastLimits {
  uint64_t lastBit;
  const uint8_t* outEnd;
  uintptr_t phase;
  // What the limits guard, for the asserts.
  const uint8_t* streamEnd;
  const uint8_t* writeEnd;
};

struct Cursor {
  uint64_t bit;
  uint8_t* o;
};

namespace portable {

#define PAC_UNITS_TARGET
inline unsigned LeadingZeros(uint64_t x) { return static_cast<unsigned>(std::countl_zero(x)); }
inline uint64_t Literals(uint64_t w) { return PackLiterals(w); }
inline void Copy(uint8_t* o, const uint8_t* from, size_t dist) { PortableCopy(o, from, dist); }
#include "cmp_decoder_units.inc"
#undef PAC_UNITS_TARGET

}  // namespace portable

#if PAC_CMP_X86_UNITS
namespace x86 {

#define PAC_UNITS_TARGET __attribute__((target("bmi,bmi2,lzcnt,ssse3")))
PAC_UNITS_TARGET inline unsigned LeadingZeros(uint64_t x) { return static_cast<unsigned>(_lzcnt_u64(x)); }
PAC_UNITS_TARGET inline uint64_t Literals(uint64_t w) { return _pext_u64(w, kRunLiteralBits); }

// pshufb repeats the last d bytes for d below 16; from 16 on the 16 bytes
// at the source are all history already.
struct ShuffleTable {
  alignas(16) uint8_t index[17][16];
};
constexpr ShuffleTable MakeShuffles() {
  ShuffleTable t{};
  for (unsigned d = 1; d <= 16; ++d)
    for (unsigned i = 0; i < 16; ++i) t.index[d][i] = static_cast<uint8_t>(i % d);
  return t;
}
constexpr ShuffleTable kShuffles = MakeShuffles();
static_assert(16 + 1 >= kMaxMatch && 16 + 1 <= kCopyReach);

PAC_UNITS_TARGET inline void Copy(uint8_t* o, const uint8_t* from, size_t dist) {
  const size_t row = dist < 16 ? dist : 16;
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  v = _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(kShuffles.index[row])));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
  // The 17th byte, from the 16 just stored when the match overlaps itself.
  o[16] = from[16];
}
#include "cmp_decoder_units.inc"
#undef PAC_UNITS_TARGET

bool CpuHasUnits() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSSE3)) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d) || !(b & bit_BMI) || !(b & bit_BMI2)) return false;
  if (!__get_cpuid(0x80000001, &a, &b, &c, &d) || !(c & bit_LZCNT)) return false;
  // AMD before family 19h runs pext in microcode, many times slower than
  // the shifts of the portable loop.
  unsigned vendor[3];
  __get_cpuid(0, &a, &vendor[0], &vendor[2], &vendor[1]);
  if (std::memcmp(vendor, "AuthenticAMD", 12) == 0) {
    __get_cpuid(1, &a, &b, &c, &d);
    const unsigned family = ((a >> 8) & 0xF) + (((a >> 8) & 0xF) == 0xF ? (a >> 20) & 0xFF : 0);
    if (family < 0x19) return false;
  }
  return true;
}

}  // namespace x86
#endif

using FastUnitsFn = Cursor (*)(const uint8_t*, Cursor, const FastLimits&);

FastUnitsFn UnitsFor(CmpKernel kernel) {
#if PAC_CMP_X86_UNITS
  if (kernel == CmpKernel::X86Bmi2) return x86::FastUnits;
#endif
  (void)kernel;
  return portable::FastUnits;
}

// Asked of the CPU once: CPUID costs tens of microseconds on a virtual
// machine.
CmpKernel BestKernel() {
  static const CmpKernel best = [] {
#if PAC_CMP_X86_UNITS
    if (x86::CpuHasUnits()) return CmpKernel::X86Bmi2;
#endif
    return CmpKernel::Portable;
  }();
  return best;
}

std::atomic<CmpKernel>& ActiveKernel() {
  static std::atomic<CmpKernel> kernel{BestKernel()};
  return kernel;
}

// The 16 bits from bit position `bit`, zero past the stream's end.
inline uint32_t Peek16(const uint8_t* stream, size_t packedSize, uint64_t bit) {
  const size_t b = static_cast<size_t>(bit >> 3);
  uint32_t x = 0;
  for (size_t i = 0; i < 3; ++i) x = x << 8 | (b + i < packedSize ? stream[b + i] : 0u);
  return (x >> (8 - (bit & 7))) & 0xFFFF;
}

// Decodes items at c.o until it reaches `stop` or the stream ends (an item
// cut off by the stream's end produces nothing and ends decoding; then the
// result is true). `produced` is how many bytes precede c.o in the output;
// the 2048 bytes before c.o hold the window's history. Items may run past
// `stop`; a match is cut at `writeEnd`, and nothing is stored at or after it.
bool DecodeRange(const uint8_t* stream, size_t packedSize, Cursor& c, size_t produced, const uint8_t* stop,
                 const uint8_t* writeEnd) {
  assert(stop <= writeEnd);
  // The window index of the byte at o is kWindowStart + produced + (o - c.o).
  const uintptr_t phase = kWindowStart + produced - 1 - reinterpret_cast<uintptr_t>(c.o);
  if (packedSize >= kUnitLoadBytes && c.o < stop && static_cast<size_t>(writeEnd - c.o) >= kUnitReach) {
    const FastLimits limits{(uint64_t{packedSize} - kUnitLoadBytes) * 8 + kMaxBitInByte,
                            std::min(stop, writeEnd - kUnitReach + 1), phase, stream + packedSize, writeEnd};
    c = UnitsFor(ActiveKernel().load(std::memory_order_relaxed))(stream, c, limits);
  }

  const uint64_t totalBits = uint64_t{packedSize} * 8;
  uint8_t* o = c.o;
  uint64_t bit = c.bit;
  bool ended = false;
  while (o < stop) {
    const uint64_t left = totalBits - bit;
    const uint32_t v = left < kFlagBits ? 0 : Peek16(stream, packedSize, bit);
    if (left < kFlagBits || left < ((v >> kFlagShift) ? kLiteralBits : kMatchBits)) {
      ended = true;
      break;
    }
    if (v >> kFlagShift) {
      *o++ = static_cast<uint8_t>(v >> kLiteralShift);
      bit += kLiteralBits;
      continue;
    }
    bit += kMatchBits;
    const size_t dist = DistanceBack(o, phase, (v >> kPositionShift) & kWindowMask);
    const size_t len = (v & kLengthMask) + kMinMatch;
    const size_t n = std::min(len, static_cast<size_t>(writeEnd - o));
    for (size_t i = 0; i < n; ++i, ++o) *o = *(o - dist);
  }
  c = {bit, o};
  return ended;
}

}  // namespace

CmpKernel ActiveCmpKernel() { return ActiveKernel().load(std::memory_order_relaxed); }

bool SetCmpKernel(CmpKernel kernel) {
  if (kernel != CmpKernel::Portable && BestKernel() != kernel) return false;
  ActiveKernel().store(kernel, std::memory_order_relaxed);
  return true;
}

size_t DecodeCmp(const uint8_t* stream, size_t packedSize, uint8_t* out, size_t origSize) {
  if (origSize == 0) return 0;
  // The first 2048 bytes go through a buffer that starts with the initial
  // spaces; from there on the output itself holds the history.
  uint8_t head[kWindowSize + kWindowSize + kCmpPieceSlack];
  std::memset(head, kWindowFill, kWindowSize);
  uint8_t* const start = head + kWindowSize;
  Cursor h{0, start};
  bool ended = DecodeRange(stream, packedSize, h, 0, start + std::min(origSize, kWindowSize), std::end(head));
  const size_t got = std::min(static_cast<size_t>(h.o - start), origSize);
  std::memcpy(out, start, got);
  Cursor c{h.bit, out + got};
  uint8_t* const outEnd = out + origSize;
  if (!ended && c.o < outEnd) DecodeRange(stream, packedSize, c, got, outEnd, outEnd);
  // Bytes the stream never reached are zero.
  const size_t produced = static_cast<size_t>(c.o - out);
  std::memset(c.o, 0, origSize - produced);
  return produced;
}

CmpPieceDecoder::CmpPieceDecoder(const uint8_t* stream, size_t packedSize, size_t origSize, uint8_t* work,
                                 size_t workSize)
    : stream_(stream),
      packedSize_(packedSize),
      origSize_(origSize),
      work_(work),
      workEnd_(work + workSize),
      pieceSize_(workSize - WorkSize(0)) {
  assert(workSize >= WorkSize(1));
  std::memset(work_, kWindowFill, kWindowSize);
}

std::span<const uint8_t> CmpPieceDecoder::Next() {
  uint8_t* const start = work_ + kWindowSize;
  if (handedOut_ > 0) {
    // The last 2048 bytes up to the next piece become the window.
    std::memmove(work_, work_ + handedOut_, kWindowSize + ready_);
    handedOut_ = 0;
  }
  if (finished()) return {};
  const size_t len = std::min(pieceSize_, origSize_ - delivered_);
  if (ready_ < len && !ended_) {
    Cursor c{bit_, start + ready_};
    ended_ = DecodeRange(stream_, packedSize_, c, delivered_ + ready_, start + len, workEnd_);
    bit_ = c.bit;
    ready_ = static_cast<size_t>(c.o - start);
    produced_ = std::min(delivered_ + ready_, origSize_);
  }
  if (ready_ < len) {
    std::memset(start + ready_, 0, len - ready_);
    ready_ = len;
  }
  delivered_ += len;
  ready_ -= len;
  handedOut_ = len;
  return {start, len};
}

}  // namespace pacconv
