// The CMP1 bit stream: LZSS over a 2048-byte window that starts filled with
// spaces, write index at 2031. Each item is a flag bit, then either a literal
// (8 bits) or a match (11-bit absolute window position, 4-bit length code k,
// k + 2 bytes). Bits are read MSB first, with no alignment between items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pacconv {

inline constexpr size_t kWindowSize = 2048;
inline constexpr size_t kWindowStart = kWindowSize - 17;  // 2031
inline constexpr uint8_t kWindowFill = 0x20;
inline constexpr size_t kMinMatch = 2;
inline constexpr size_t kMaxMatch = 17;
// An item's bits, most significant first: a literal is a 1 flag and the
// byte; a match a 0 flag, an 11-bit window position and a 4-bit length
// code (the length less kMinMatch), in its lowest bits.
inline constexpr unsigned kCmpLiteralBits = 9;
inline constexpr unsigned kCmpMatchBits = 16;
inline constexpr unsigned kCmpLengthCodeMask = 0xF;

// Decodes `stream` into exactly `origSize` bytes of `out`. Decoding stops when
// the stream runs out or when a byte is due after `out` is full; bytes the
// stream never reached are set to zero, so `out` is always fully defined.
// Never reads past stream + packedSize, never writes past out + origSize, and
// allocates nothing. Returns how many bytes the stream produced.
size_t DecodeCmp(const uint8_t* stream, size_t packedSize, uint8_t* out, size_t origSize);

// The inner loops the decoders can use. The best one the CPU runs is chosen
// at start-up; tests and benchmarks switch to compare them on one machine.
enum class CmpKernel {
  Portable,  // plain C++: shifts and 8-byte copies
  X86Bmi2,   // x86-64 with BMI2, LZCNT and SSSE3: pext for literal runs, pshufb for short distances
};
CmpKernel ActiveCmpKernel();
// False (and nothing changed) when this CPU or build lacks the kernel.
bool SetCmpKernel(CmpKernel kernel);

// Bytes past a piece that CmpPieceDecoder's work buffer keeps free: an item
// that starts inside the piece may end beyond it, and the wide copies of the
// inner loop store a little past the bytes they produce.
inline constexpr size_t kCmpPieceSlack = 32;

// Decodes a stream in pieces into a work buffer the caller owns, so that
// memory stays the same whatever origSize is. The buffer holds the 2048-byte
// window (the latest history, spaces at first) and then room for one piece;
// the pieces, in order, are exactly what DecodeCmp writes for the same
// origSize, zero tail included. Allocates nothing.
class CmpPieceDecoder {
 public:
  static constexpr size_t WorkSize(size_t pieceSize) { return kWindowSize + pieceSize + kCmpPieceSlack; }

  // `work` holds `workSize` bytes, at least WorkSize(1); every piece but the
  // last is as long as the largest pieceSize whose WorkSize fits.
  CmpPieceDecoder(const uint8_t* stream, size_t packedSize, size_t origSize, uint8_t* work, size_t workSize);

  // The next piece, non-empty until all origSize bytes are out; it stays
  // valid until the next call.
  std::span<const uint8_t> Next();
  bool finished() const { return delivered_ == origSize_; }
  // Bytes the stream produced so far, without the zero tail.
  size_t produced() const { return produced_; }

 private:
  const uint8_t* stream_;
  size_t packedSize_;
  size_t origSize_;
  uint8_t* work_;
  uint8_t* workEnd_;
  size_t pieceSize_;
  uint64_t bit_ = 0;
  size_t delivered_ = 0;  // bytes handed out in earlier pieces
  size_t ready_ = 0;      // bytes decoded after the window, for the next piece and beyond
  size_t handedOut_ = 0;  // length of the piece the caller holds
  size_t produced_ = 0;
  bool ended_ = false;
};

}  // namespace pacconv
