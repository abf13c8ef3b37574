// The CMP1 bit stream: LZSS over a 2048-byte window that starts filled with
// spaces, write index at 2031. Each item is a flag bit, then either a literal
// (8 bits) or a match (11-bit absolute window position, 4-bit length code k,
// k + 2 bytes). Bits are read MSB first, with no alignment between items.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pac {

inline constexpr size_t kWindowSize = 2048;
inline constexpr size_t kWindowStart = kWindowSize - 17;  // 2031
inline constexpr uint8_t kWindowFill = 0x20;
inline constexpr size_t kMinMatch = 2;
inline constexpr size_t kMaxMatch = 17;

struct BitReader {
  uint32_t mask;  // bit of *cur due next
  const uint8_t* cur;
  const uint8_t* end;
};

// The next `count` bits (1..31) MSB first, or -1 once the stream is
// exhausted; bits taken before running out stay consumed.
int32_t ReadBits(BitReader& reader, int count);

// Decodes `stream` into exactly `origSize` bytes of `out`. Decoding stops when
// the stream runs out or when a byte is due after `out` is full; bytes the
// stream never reached are set to zero, so `out` is always fully defined.
// Never reads past stream + packedSize, never writes past out + origSize, and
// allocates nothing. Returns how many bytes the stream produced.
size_t DecodeCmp(const uint8_t* stream, size_t packedSize, uint8_t* out, size_t origSize);

// DecodeCmp in stretches, for a caller that writes out the first bytes while
// later ones are still being decoded. The result is the same as one call
// of DecodeCmp, however the stretches fall.
class CmpDecoder {
 public:
  CmpDecoder(const uint8_t* stream, size_t packedSize, uint8_t* out, size_t origSize);

  // Decodes on until at least `want` leading bytes of `out` are final, or
  // to the end. Returns how many leading bytes are final: they never change
  // again (bytes after them may hold scratch). When decoding has ended that
  // is origSize, the zero tail included.
  size_t DecodeSome(size_t want);
  bool finished() const { return finished_; }
  // Bytes the stream has produced so far.
  size_t produced() const { return produced_; }

 private:
  const uint8_t* stream_;
  size_t packedSize_;
  uint8_t* out_;
  size_t origSize_;
  uint64_t bit_ = 0;
  size_t produced_ = 0;
  bool finished_ = false;
};

}  // namespace pac
