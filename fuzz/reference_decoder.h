// A second, deliberately naive CMP1 decoder: one bit at a time, from the
// stream rules alone. The decode target compares DecodeCmp against it, so an
// optimised DecodeCmp that drifts from the rules shows up as a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pacfuzz {

inline std::vector<uint8_t> ReferenceDecode(const uint8_t* stream, size_t packedSize, size_t origSize) {
  std::vector<uint8_t> out;
  uint8_t window[2048];
  for (uint8_t& b : window) b = 0x20;
  size_t r = 2031;
  size_t bit = 0;
  const size_t totalBits = packedSize * 8;
  auto take = [&](int n, uint32_t& v) {
    v = 0;
    for (int i = 0; i < n; ++i, ++bit) {
      if (bit >= totalBits) return false;
      v = v << 1 | ((stream[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    return true;
  };
  auto put = [&](uint8_t c) {
    if (out.size() == origSize) return false;
    out.push_back(c);
    window[r] = c;
    r = (r + 1) % 2048;
    return true;
  };
  uint32_t flag, a, k;
  while (take(1, flag)) {
    if (flag) {
      if (!take(8, a) || !put(static_cast<uint8_t>(a))) break;
      continue;
    }
    if (!take(11, a) || !take(4, k)) break;
    bool full = false;
    for (uint32_t i = 0; i < k + 2 && !full; ++i) full = !put(window[(a + i) % 2048]);
    if (full) break;
  }
  return out;
}

}  // namespace pacfuzz
