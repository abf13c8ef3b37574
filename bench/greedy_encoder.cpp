/*
 * Packs the input into a bit stream of literals and matches. At each position the loop walks a
 * chain of earlier positions with the same two-byte hash, newest first, and keeps the longest
 * match. The positions an item covers then join the chains for later searches, while BitWriter
 * queues the item's bits, high bit first.
 */
#include "greedy_encoder.h"

#include <algorithm>

#include "cmp_decoder.h"

namespace pacbench {

namespace {

class BitWriter {
 public:
  // The value must fit in count bits, or it would change bits queued before it. Bytes already
  // written linger higher up in acc_, where the cast drops them.
  void Put(uint32_t value, int count) {
    acc_ = acc_ << count | value;
    bits_ += count;
    while (bits_ >= 8) {
      bits_ -= 8;
      out_.push_back(static_cast<uint8_t>(acc_ >> bits_));
    }
  }
  std::vector<uint8_t> Finish() {
    if (bits_ > 0) out_.push_back(static_cast<uint8_t>(acc_ << (8 - bits_)));
    return std::move(out_);
  }

 private:
  std::vector<uint8_t> out_;
  uint64_t acc_ = 0;
  int bits_ = 0;
};

constexpr int kHashBits = 16;
constexpr int kChainDepth = 24;

uint32_t Hash2(const uint8_t* p) { return (p[0] * 2654435761u ^ p[1] * 40503u) >> (32 - kHashBits) & ((1u << kHashBits) - 1); }

}  // namespace

std::vector<uint8_t> GreedyEncode(const std::vector<uint8_t>& data) {
  const size_t n = data.size();
  std::vector<int64_t> head(size_t{1} << kHashBits, -1);
  std::vector<int64_t> prev(n, -1);
  BitWriter w;
  auto insert = [&](size_t i) {
    if (i + 1 >= n) return;
    const uint32_t h = Hash2(&data[i]);
    prev[i] = head[h];
    head[h] = static_cast<int64_t>(i);
  };
  size_t i = 0;
  while (i < n) {
    size_t bestLen = 0, bestFrom = 0;
    if (i + pac::kMinMatch <= n) {
      const size_t limit = std::min(pac::kMaxMatch, n - i);
      int64_t cand = head[Hash2(&data[i])];
      for (int depth = 0; cand >= 0 && depth < kChainDepth; ++depth, cand = prev[static_cast<size_t>(cand)]) {
        const size_t from = static_cast<size_t>(cand);
        // Chains run from newer to older positions, so once one is out of reach, the rest are too.
        if (i - from > pac::kWindowSize) break;
        size_t len = 0;
        while (len < limit && data[from + len] == data[i + len]) ++len;
        if (len > bestLen) {
          bestLen = len;
          bestFrom = from;
          if (len == limit) break;
        }
      }
    }
    if (bestLen >= pac::kMinMatch) {
      // Matches name a window slot, not a distance; data byte 0 lands in slot kWindowStart.
      const size_t pos = (pac::kWindowStart + bestFrom) % pac::kWindowSize;
      w.Put(0, 1);
      w.Put(static_cast<uint32_t>(pos), 11);
      w.Put(static_cast<uint32_t>(bestLen - pac::kMinMatch), 4);
      for (size_t k = 0; k < bestLen; ++k) insert(i + k);
      i += bestLen;
    } else {
      w.Put(1u << 8 | data[i], 9);
      insert(i);
      ++i;
    }
  }
  return w.Finish();
}

}  // namespace pacbench
