#include "plain_decoder.h"

#include <cstring>

#include "pacconv/cmp_decoder.h"

namespace pacsupport {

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

size_t PlainDecodeCmp(const uint8_t* stream, size_t packedSize, uint8_t* out, size_t origSize) {
  BitReader reader{0x80, stream, stream + packedSize};
  uint8_t window[pacconv::kWindowSize];
  std::memset(window, pacconv::kWindowFill, sizeof window);
  size_t r = pacconv::kWindowStart;
  size_t produced = 0;

  auto emit = [&](uint8_t c) {
    out[produced++] = c;
    window[r] = c;
    r = (r + 1) % pacconv::kWindowSize;
  };

  for (;;) {
    const int32_t flag = ReadBits(reader, 1);
    if (flag < 0) break;
    if (flag == 1) {
      const int32_t c = ReadBits(reader, 8);
      if (c < 0 || produced == origSize) break;
      emit(static_cast<uint8_t>(c));
      continue;
    }
    // A stream that ends inside the position also fails the length read.
    size_t p = static_cast<size_t>(ReadBits(reader, 11));
    const int32_t k = ReadBits(reader, 4);
    if (k < 0) break;
    bool full = false;
    for (int32_t i = 0; i < k + 2; ++i) {
      // Stored before the next read, so an overlapping match repeats itself.
      const uint8_t c = window[p];
      p = (p + 1) % pacconv::kWindowSize;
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

}  // namespace pacsupport
