/*
 * Decodes one item per round: flag bit 1 brings an 8-bit literal, flag bit 0 an 11-bit window
 * position and a 4-bit length code. Each byte produced goes through emit into both the output and
 * the window, so later matches can copy it. Decoding ends with the stream or a full output.
 */
#include "plain_decoder.h"

#include <cstring>

#include "cmp_decoder.h"

namespace pacbench {

size_t PlainDecodeCmp(const uint8_t* stream, size_t packedSize, uint8_t* out, size_t origSize) {
  pac::BitReader reader{0x80, stream, stream + packedSize};
  uint8_t window[pac::kWindowSize];
  std::memset(window, pac::kWindowFill, sizeof window);
  size_t r = pac::kWindowStart;
  size_t produced = 0;

  auto emit = [&](uint8_t c) {
    out[produced++] = c;
    window[r] = c;
    r = (r + 1) % pac::kWindowSize;
  };

  for (;;) {
    const int32_t flag = pac::ReadBits(reader, 1);
    if (flag < 0) break;
    if (flag == 1) {
      const int32_t c = pac::ReadBits(reader, 8);
      if (c < 0 || produced == origSize) break;
      emit(static_cast<uint8_t>(c));
      continue;
    }
    // A stream that ends inside the position also fails the length read.
    size_t p = static_cast<size_t>(pac::ReadBits(reader, 11));
    const int32_t k = pac::ReadBits(reader, 4);
    if (k < 0) break;
    bool full = false;
    for (int32_t i = 0; i < k + 2; ++i) {
      // Stored before the next read, so an overlapping match repeats itself.
      const uint8_t c = window[p];
      p = (p + 1) % pac::kWindowSize;
      // Tested before each byte, so a match is cut at the end of the output: with 3 of 5 bytes
      // produced, a match of 4 writes 2.
      if (produced == origSize) {
        full = true;
        break;
      }
      emit(c);
    }
    if (full) break;
  }

  if (produced < origSize) std::memset(out + produced, 0, origSize - produced);
  return produced;
}

}  // namespace pacbench
