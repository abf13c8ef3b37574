#include "cmp_encoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "byte_buffer.h"
#include "cmp_decoder.h"

namespace pac {

namespace {

constexpr uint32_t kNone = UINT32_MAX;
// Twice the window, so that a slot is reused only after its position has
// left the window and can no longer be reached.
constexpr uint32_t kRing = 2 * kWindowSize;
constexpr uint32_t kRingMask = kRing - 1;
constexpr uint32_t kHashSize = 1u << 16;
constexpr uint32_t kLiteralBits = 9;
constexpr uint32_t kMatchBits = 16;
// How many candidates the fast level tries per position. Deeper chains
// gain a few percent on bitmaps for several times the time; that is what
// the best level is for.
constexpr int kFastChainDepth = 32;
// A match this long is taken without looking one byte further: a longer
// one would save little, and the second search costs as much as the first.
constexpr uint32_t kFastLazyBelow = 8;

struct Match {
  uint32_t length = 0;
  uint32_t distance = 0;
};

class BitSink {
 public:
  BitSink(uint8_t* out, size_t capacity) : cur_(out), begin_(out), end_(out + capacity) {}

  void Put(uint32_t value, int count) {
    acc_ = acc_ << count | value;
    bits_ += count;
    while (bits_ >= 8) {
      bits_ -= 8;
      if (cur_ == end_) {
        overflow_ = true;
        continue;
      }
      *cur_++ = static_cast<uint8_t>(acc_ >> bits_);
    }
  }
  void Literal(uint8_t c) { Put(0x100u | c, 9); }
  // The flag bit is the 0 above the 11-bit position.
  void Copy(uint32_t position, uint32_t length) { Put(position << 4 | static_cast<uint32_t>(length - kMinMatch), 16); }

  size_t Finish() {
    if (bits_ > 0) Put(0, 8 - bits_);
    return overflow_ ? kCmpError : static_cast<size_t>(cur_ - begin_);
  }

 private:
  uint8_t* cur_;
  uint8_t* begin_;
  uint8_t* end_;
  uint64_t acc_ = 0;
  int bits_ = 0;
  bool overflow_ = false;
};

}  // namespace

struct CmpEncoderState::Tables {
  uint32_t head[kHashSize];
  // Fast: the previous position with the same two leading bytes.
  // Best: the two children of each position in its binary tree.
  uint32_t links[2 * kRing];
  ByteBuffer text;  // 2048 spaces, then the input
  ByteBuffer path;  // best: one uint32 per position
};

CmpEncoderState::CmpEncoderState() = default;
CmpEncoderState::~CmpEncoderState() = default;

namespace {

using Tables = CmpEncoderState::Tables;

inline uint32_t KeyAt(const uint8_t* text, uint32_t t) { return uint32_t{text[t]} << 8 | text[t + 1]; }

inline uint32_t CommonLength(const uint8_t* a, const uint8_t* b, uint32_t from, uint32_t limit) {
  uint32_t len = from;
  while (len < limit && a[len] == b[len]) ++len;
  return len;
}

// The window position from which a match read `distance` bytes back, when
// it starts at input offset `i`.
inline uint32_t WindowPosition(size_t i, uint32_t distance) {
  return static_cast<uint32_t>((kWindowStart + i + kWindowSize - distance) % kWindowSize);
}

// --- fast: hash chains with one step of lazy evaluation ---------------------

class ChainFinder {
 public:
  ChainFinder(Tables& tables, const uint8_t* text, uint32_t end) : t_(tables), text_(text), end_(end) {
    std::fill(std::begin(t_.head), std::end(t_.head), kNone);
  }

  void Insert(uint32_t pos) {
    if (pos + 1 >= end_) return;
    uint32_t& head = t_.head[KeyAt(text_, pos)];
    t_.links[pos & kRingMask] = head;
    head = pos;
  }

  Match Find(uint32_t pos) const {
    Match best;
    const uint32_t limit = std::min<uint32_t>(kMaxMatch, end_ - pos);
    if (limit < kMinMatch) return best;
    const uint8_t* s = text_ + pos;
    uint32_t cand = t_.head[KeyAt(text_, pos)];
    for (int depth = kFastChainDepth; depth > 0 && cand != kNone && pos - cand <= kWindowSize; --depth) {
      const uint8_t* c = text_ + cand;
      // Every candidate shares the two key bytes; only a longer one counts.
      if (c[best.length] == s[best.length] || best.length < kMinMatch) {
        const uint32_t len = CommonLength(c, s, kMinMatch, limit);
        if (len > best.length) {
          best = {len, pos - cand};
          if (len == limit) break;
        }
      }
      cand = t_.links[cand & kRingMask];
    }
    return best;
  }

 private:
  Tables& t_;
  const uint8_t* text_;
  uint32_t end_;
};

void EncodeFast(Tables& tables, const uint8_t* text, size_t n, BitSink& sink) {
  const auto base = static_cast<uint32_t>(kWindowSize);
  const auto end = static_cast<uint32_t>(base + n);
  ChainFinder finder(tables, text, end);
  for (uint32_t t = 0; t < base; ++t) finder.Insert(t);

  uint32_t pos = base;
  Match cur = finder.Find(pos);
  finder.Insert(pos);
  while (pos < end) {
    if (cur.length < kMinMatch) {
      sink.Literal(text[pos]);
      ++pos;
      if (pos < end) {
        cur = finder.Find(pos);
        finder.Insert(pos);
      }
      continue;
    }
    uint32_t inserted = pos + 1;  // positions below this are in the chains
    if (cur.length < kFastLazyBelow && pos + 1 < end) {
      const Match next = finder.Find(pos + 1);
      finder.Insert(pos + 1);
      ++inserted;
      if (next.length > cur.length) {
        sink.Literal(text[pos]);
        ++pos;
        cur = next;
        continue;
      }
    }
    sink.Copy(WindowPosition(pos - base, cur.distance), cur.length);
    const uint32_t after = pos + cur.length;
    for (uint32_t t = inserted; t < after; ++t) finder.Insert(t);
    pos = after;
    if (pos < end) {
      cur = finder.Find(pos);
      finder.Insert(pos);
    }
  }
}

// --- best: binary-tree match finder and a shortest-path parse ---------------

// Keeps, for every two-byte key, a binary search tree of the positions in
// the window ordered by the (up to 17) bytes that follow them, newest at the
// root; so the longest match is found exactly, not estimated.
class TreeFinder {
 public:
  TreeFinder(Tables& tables, const uint8_t* text, uint32_t end) : t_(tables), text_(text), end_(end) {
    std::fill(std::begin(t_.head), std::end(t_.head), kNone);
  }

  // Inserts `pos` and returns its longest match in the window.
  Match InsertAndFind(uint32_t pos) {
    Match best;
    const uint32_t limit = std::min<uint32_t>(kMaxMatch, end_ - pos);
    if (limit < kMinMatch) return best;
    const uint8_t* s = text_ + pos;
    uint32_t* smaller = &t_.links[2 * (pos & kRingMask)];
    uint32_t* larger = smaller + 1;
    uint32_t lenSmaller = 0;
    uint32_t lenLarger = 0;
    uint32_t& head = t_.head[KeyAt(text_, pos)];
    uint32_t cand = head;
    head = pos;
    for (;;) {
      // Descendants are older than their parent, so the first node out of
      // the window ends the walk.
      if (cand == kNone || pos - cand > kWindowSize) {
        *smaller = *larger = kNone;
        return best;
      }
      uint32_t* pair = &t_.links[2 * (cand & kRingMask)];
      const uint8_t* c = text_ + cand;
      const uint32_t len = CommonLength(c, s, std::min(lenSmaller, lenLarger), limit);
      if (len > best.length) best = {len, pos - cand};
      if (len == limit) {
        // Equal as far as any later search can look: pos takes its place.
        *smaller = pair[0];
        *larger = pair[1];
        return best;
      }
      if (c[len] < s[len]) {
        *smaller = cand;
        smaller = pair + 1;
        cand = *smaller;
        lenSmaller = len;
      } else {
        *larger = cand;
        larger = pair;
        cand = *larger;
        lenLarger = len;
      }
    }
  }

 private:
  Tables& t_;
  const uint8_t* text_;
  uint32_t end_;
};

inline uint32_t PackStep(uint32_t length, uint32_t distance) { return length << 16 | distance; }

void EncodeBest(Tables& tables, const uint8_t* text, size_t n, BitSink& sink) {
  const auto base = static_cast<uint32_t>(kWindowSize);
  const auto end = static_cast<uint32_t>(base + n);
  TreeFinder finder(tables, text, end);
  for (uint32_t t = 0; t < base; ++t) finder.InsertAndFind(t);

  // step[j]: the last item of the cheapest way to produce j bytes. Every
  // match is 16 bits whatever its length and every prefix of a match is a
  // match at the same position, so the longest match at each offset is all
  // the parse needs to know.
  auto* step = reinterpret_cast<uint32_t*>(tables.path.data());
  constexpr uint32_t kCostRing = 32;  // > kMaxMatch: the costs still reachable
  uint32_t cost[kCostRing];
  std::fill(std::begin(cost), std::end(cost), UINT32_MAX);
  cost[0] = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const Match m = finder.InsertAndFind(base + i);
    const uint32_t here = cost[i % kCostRing];
    cost[i % kCostRing] = UINT32_MAX;
    if (here + kLiteralBits < cost[(i + 1) % kCostRing]) {
      cost[(i + 1) % kCostRing] = here + kLiteralBits;
      step[i + 1] = PackStep(1, 0);
    }
    for (uint32_t len = kMinMatch; len <= m.length; ++len) {
      if (here + kMatchBits < cost[(i + len) % kCostRing]) {
        cost[(i + len) % kCostRing] = here + kMatchBits;
        step[i + len] = PackStep(len, m.distance);
      }
    }
  }

  // Turn the backward links into forward ones: step[i] becomes the item
  // that starts at i.
  uint32_t j = static_cast<uint32_t>(n);
  uint32_t pending = 0;
  while (j > 0) {
    const uint32_t item = step[j];
    step[j] = pending;
    pending = item;
    j -= item >> 16;
  }
  step[0] = pending;

  for (size_t i = 0; i < n;) {
    const uint32_t length = step[i] >> 16;
    if (length == 1)
      sink.Literal(text[base + i]);
    else
      sink.Copy(WindowPosition(i, step[i] & 0xFFFF), length);
    i += length;
  }
}

}  // namespace

size_t EncodeCmp(const uint8_t* in, size_t n, uint8_t* out, size_t outCapacity, CmpLevel level,
                 CmpEncoderState& state) {
  // Positions are 32-bit; the archive's sizes are too.
  if (n > UINT32_MAX - kWindowSize - 1) return kCmpError;
  BitSink sink(out, outCapacity);
  if (n == 0) return sink.Finish();
  if (!state.tables_) {
    state.tables_.reset(new (std::nothrow) Tables);
    if (!state.tables_) return kCmpError;
  }
  Tables& tables = *state.tables_;
  if (!tables.text.Resize(kWindowSize + n)) return kCmpError;
  std::memset(tables.text.data(), kWindowFill, kWindowSize);
  std::memcpy(tables.text.data() + kWindowSize, in, n);

  if (level == CmpLevel::Best) {
    if (!tables.path.Resize((n + 1) * sizeof(uint32_t))) return kCmpError;
    EncodeBest(tables, tables.text.data(), n, sink);
  } else {
    EncodeFast(tables, tables.text.data(), n, sink);
  }
  return sink.Finish();
}

}  // namespace pac
