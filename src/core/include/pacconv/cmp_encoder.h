// Writes CMP1 bit streams that DecodeCmp turns back into the input.
//
// A match's 11-bit position is absolute in a ring that starts as 2048
// spaces, but it always reads the byte written a fixed distance back: so the
// encoder works on the input with 2048 spaces put in front of it and looks
// for ordinary LZ77 matches at distances 1..2048, which covers the initial
// spaces and matches that overlap what they produce.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "cmp_decoder.h"

namespace pacconv {

enum class CmpLevel {
  Fast,  // bounded hash chains, one item of look-ahead
  Best,  // optimal parse: no stream of this format is shorter
};

// Returned by EncodeCmp when `out` is too small or memory runs out.
inline constexpr size_t kCmpError = SIZE_MAX;

// The most bytes EncodeCmp takes: its positions are 32-bit and start behind
// the window of spaces.
inline constexpr uint64_t kCmpMaxInput = UINT32_MAX - kWindowSize - 1;

// The largest stream EncodeCmp writes for `n` bytes: every byte a 9-bit
// literal, rounded up to whole bytes.
constexpr size_t CmpBound(size_t n) { return n / 8 * 9 + (n % 8 * 9 + 7) / 8; }

// Tables and buffers that EncodeCmp reuses from call to call: a fixed part
// (about 430 KB) and a part that grows to a few bytes per input byte. One
// state serves one thread.
class CmpEncoderState {
 public:
  CmpEncoderState();
  ~CmpEncoderState();
  CmpEncoderState(const CmpEncoderState&) = delete;
  CmpEncoderState& operator=(const CmpEncoderState&) = delete;

  struct Tables;

 private:
  friend size_t EncodeCmp(const uint8_t*, size_t, uint8_t*, size_t, CmpLevel, CmpEncoderState&);
  std::unique_ptr<Tables> tables_;
};

// Encodes `in[0, n)` into `out` and returns the stream's length in bytes, or
// kCmpError. An `outCapacity` of CmpBound(n) is always enough. The last byte
// is padded with zero bits, which the decoder reads as an unfinished match
// and ignores.
size_t EncodeCmp(const uint8_t* in, size_t n, uint8_t* out, size_t outCapacity, CmpLevel level, CmpEncoderState& state);

}  // namespace pacconv
