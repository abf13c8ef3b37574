#include "pacconv/cmp_encoder.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

#include "pacconv/byte_buffer.h"
#include "pacconv/cmp_decoder.h"

namespace pacconv {

namespace {

constexpr uint32_t kNone = UINT32_MAX;
// Positions are 32-bit; the window in the same type keeps their sums exact.
constexpr uint32_t kWindow = kWindowSize;
// Twice the window, so that a slot is reused only after its position has
// left the window and can no longer be reached.
constexpr uint32_t kRing = 2 * kWindowSize;
constexpr uint32_t kRingMask = kRing - 1;
constexpr uint32_t kHashSize = 1u << 16;
// The fast level's tables: about 2048 positions are in the window at a
// time, so small hash tables hold them with few collisions and stay in the
// cache.
constexpr int kFastHeadBits = 13;
constexpr uint32_t kFastHeads = 1u << kFastHeadBits;
constexpr int kThreeByteBits = 14;
constexpr uint32_t kLiteralBits = 9;
constexpr uint32_t kMatchBits = 16;
// How many candidates (or stretches of them, see StretchFind) the fast level
// tries per position. Deeper chains gain little on what stays for the best
// level to find, for much more time.
constexpr int kFastChainDepth = 128;
// A match this long is taken without looking one byte further: a longer
// one would rarely pay for the literal, and the searches cost time.
constexpr uint32_t kFastLookAheadBelow = 8;
// CommonLength reads whole words, up to this many bytes past a match's end.
constexpr size_t kTextPadding = 32;
// The longest period StretchFind recognises: a byte (8-bit runs), a 16-bit
// sample and a 24- or 32-bit pixel repeated.
constexpr uint32_t kMaxStretchPeriod = 4;
// Short-key entries this far back or more are positions the look-ahead
// inserted past the one searched.
constexpr uint32_t kAheadBack = 0x10000 - 2 * kMaxMatch;
// How many leading bytes the positions of one such stretch share.
constexpr uint32_t kStretchShare = 8;

struct Match {
  uint32_t length = 0;
  uint32_t distance = 0;
};

class BitSink {
 public:
  BitSink(uint8_t* out, size_t capacity) : cur_(out), begin_(out), end_(out + capacity) {}

  // Whole 32-bit words leave at once: one test per item, where a test per
  // byte costs a literal's time again.
  void Put(uint32_t value, int count) {
    acc_ = acc_ << count | value;
    bits_ += count;
    if (bits_ >= 32) {
      bits_ -= 32;
      PutWord(static_cast<uint32_t>(acc_ >> bits_));
    }
  }
  void Literal(uint8_t c) { Put(0x100u | c, 9); }
  // The flag bit is the 0 above the 11-bit position.
  void Copy(uint32_t position, uint32_t length) { Put(position << 4 | static_cast<uint32_t>(length - kMinMatch), 16); }

  size_t Finish() {
    if (bits_ % 8 != 0) Put(0, 8 - bits_ % 8);
    while (bits_ > 0) {
      bits_ -= 8;
      PutByte(static_cast<uint8_t>(acc_ >> bits_));
    }
    return overflow_ ? kCmpError : static_cast<size_t>(cur_ - begin_);
  }

 private:
  void PutWord(uint32_t word) {
    if (end_ - cur_ < 4) {
      for (int shift = 24; shift >= 0; shift -= 8) PutByte(static_cast<uint8_t>(word >> shift));
      return;
    }
    cur_[0] = static_cast<uint8_t>(word >> 24);
    cur_[1] = static_cast<uint8_t>(word >> 16);
    cur_[2] = static_cast<uint8_t>(word >> 8);
    cur_[3] = static_cast<uint8_t>(word);
    cur_ += 4;
  }
  void PutByte(uint8_t byte) {
    if (cur_ == end_) {
      overflow_ = true;
      return;
    }
    *cur_++ = byte;
  }

  uint8_t* cur_;
  uint8_t* begin_;
  uint8_t* end_;
  uint64_t acc_ = 0;
  int bits_ = 0;
  bool overflow_ = false;
};

}  // namespace

struct CmpEncoderState::Tables {
  // Fast: the newest position of each four-byte hash. Best: the root of
  // each two-byte key's tree.
  uint32_t head[kHashSize];
  // Fast: the newest position of each two-byte key, then of each
  // three-byte hash, in their low 16 bits: the window is far shorter, and
  // the tables stay small enough for the cache.
  uint16_t shortHeads[kHashSize + (1 << kThreeByteBits)];
  // Fast: the previous position with the same two leading bytes, then the
  // first one before the repeating stretch each position is in.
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

// A hash of `bytes` into `bits` bits.
template <int bits>
inline uint32_t HashOf(uint32_t bytes) {
  return bytes * 2654435761u >> (32 - bits);
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// How far `a` and `b` agree from `from` on, at most `limit`. Reads up to
// 8 bytes past `limit`, which the text's padding keeps inside the buffer.
inline uint32_t CommonLength(const uint8_t* a, const uint8_t* b, uint32_t from, uint32_t limit) {
  uint32_t len = from;
  if constexpr (std::endian::native == std::endian::little) {
    while (len < limit) {
      const uint64_t diff = Load64(a + len) ^ Load64(b + len);
      if (diff != 0) return std::min(limit, len + static_cast<uint32_t>(std::countr_zero(diff)) / 8);
      len += 8;
    }
    return limit;
  }
  while (len < limit && a[len] == b[len]) ++len;
  return len;
}

// The window position from which a match read `distance` bytes back, when
// it starts at input offset `i`.
inline uint32_t WindowPosition(size_t i, uint32_t distance) {
  return static_cast<uint32_t>((kWindowStart + i + kWindowSize - distance) % kWindowSize);
}

// --- fast: hash chains and a one-item look-ahead -----------------------------

// Where the bytes at a position repeat with a short period: `extent` bytes
// from there are `period`-periodic (a run of one byte, a repeated sample or
// pixel). Period 0 when they are not, or when the repetition reaches as far
// as a match can look.
struct Stretch {
  uint32_t period = 0;
  uint32_t extent = 0;
};

// `limit` is at least 4; s lies past the window's first bytes and before the
// text's padding, so words can be read around it.
inline Stretch StretchAt(const uint8_t* s, uint32_t limit) {
  // Each period's first test: at least 4 bytes and two whole periods. Most
  // positions pass none, which one branch tells.
  const uint64_t x = Load64(s);
  const bool any = ((x ^ x >> 8) & 0xFFFFFF) == 0 || ((x ^ x >> 16) & 0xFFFF) == 0 || ((x ^ x >> 24) & 0xFFFFFF) == 0 ||
                   static_cast<uint32_t>(x ^ x >> 32) == 0;
  if (!any) return {};
  for (uint32_t period = 1; period <= kMaxStretchPeriod; ++period) {
    const uint32_t least = std::max(2 * period, 4u);
    const uint64_t mask = (uint64_t{1} << 8 * (least - period)) - 1;
    if (least > limit || ((x ^ x >> 8 * period) & mask) != 0) continue;
    // How far the bytes agree with those a period before them, word by word.
    const uint32_t extent = CommonLength(s - period, s, least, limit);
    return extent < limit ? Stretch{period, extent} : Stretch{};
  }
  return {};
}

class ChainFinder {
 public:
  ChainFinder(Tables& tables, const uint8_t* text, uint32_t end) : t_(tables), text_(text), end_(end) {
    std::fill_n(t_.head, kFastHeads, kNone);
    std::fill(std::begin(t_.shortHeads), std::end(t_.shortHeads), 0);
  }

  // Inserts `pos` into the four-byte chains and as the newest position of
  // its two-byte key; with `asShort` also of its three-byte hash.
  void Insert(uint32_t pos, bool asShort) {
    if (pos + 1 >= end_) return;
    const uint32_t bytes = Load32(text_ + pos);
    t_.shortHeads[bytes & 0xFFFF] = static_cast<uint16_t>(pos);
    if (asShort) t_.shortHeads[kHashSize + HashOf<kThreeByteBits>(bytes << 8)] = static_cast<uint16_t>(pos);
    uint32_t& head = t_.head[HashOf<kFastHeadBits>(bytes)];
    const uint32_t prev = head;
    Link(pos) = prev;
    // A position a few bytes after one with the same 8 bytes lies in a
    // stretch that repeats with that period, and so do all the positions in
    // step before it that its skip leads past: they all start with the same
    // 8 bytes.
    const bool repeats =
        pos - prev <= kMaxStretchPeriod && prev != kNone && Load64(text_ + prev) == Load64(text_ + pos);
    Skip(pos) = repeats ? Skip(prev) : prev;
    head = pos;
  }

  // Whether no match can start at `pos`, as far as one look-up tells: the
  // two-byte key's newest position is out of the window, so nothing in it
  // matches. Most of a sound's bytes end here.
  bool Unmatched(uint32_t pos) const {
    if (end_ - pos < kMinMatch) return true;
    const uint32_t twoBack = BackTo(t_.shortHeads[Load32(text_ + pos) & 0xFFFF], pos);
    return twoBack > kWindowSize && twoBack < kAheadBack;
  }

  // The longest match at `pos` among the candidates tried; `pos` itself must
  // not be inserted yet.
  Match Find(uint32_t pos) const {
    if (Unmatched(pos)) return {};
    const uint32_t limit = std::min<uint32_t>(kMaxMatch, end_ - pos);
    const uint32_t bytes = Load32(text_ + pos);
    const uint32_t twoBack = BackTo(t_.shortHeads[bytes & 0xFFFF], pos);
    Match best;
    if (limit >= 4) {
      const Stretch stretch = StretchAt(text_ + pos, limit);
      best = stretch.period == 0 ? ChainFind(pos, limit) : StretchFind(pos, limit, stretch);
    }
    if (best.length >= 4) return best;
    // No candidate shares four bytes: the newest one sharing two is as good
    // as any, unless only two match and an older one shares three.
    const auto consider = [&](uint32_t back) {
      if (back == 0 || back > kWindowSize) return;
      const uint32_t len = CommonLength(text_ + pos - back, text_ + pos, 0, limit);
      if (len > best.length) best = {len, back};
    };
    consider(twoBack);
    if (best.length < 3) consider(BackTo(t_.shortHeads[kHashSize + HashOf<kThreeByteBits>(bytes << 8)], pos));
    return best;
  }

 private:
  // How far back from `pos` a short-key entry lies: 0, or kAheadBack and
  // beyond, for a position the look-ahead inserted (or one 64 Ki back);
  // past the window for a stale one.
  static uint32_t BackTo(uint16_t low, uint32_t pos) { return static_cast<uint16_t>(pos - low); }

  uint32_t& Link(uint32_t pos) const { return t_.links[pos & kRingMask]; }
  uint32_t& Skip(uint32_t pos) const { return t_.links[kRing + (pos & kRingMask)]; }

  // The newest position before `pos` with pos's key. The look-ahead may have
  // inserted a few positions past pos already.
  uint32_t FirstCandidate(uint32_t pos) const {
    uint32_t cand = t_.head[HashOf<kFastHeadBits>(Load32(text_ + pos))];
    while (cand != kNone && cand >= pos) cand = Link(cand);
    return cand;
  }

  // The bytes at pos do not repeat with a short period, so in a stretch of
  // the window that does, every position in step matches pos as far as the
  // newest one does: one of them is enough.
  Match ChainFind(uint32_t pos, uint32_t limit) const {
    Match best;
    const uint8_t* s = text_ + pos;
    const uint32_t lowest = pos - kWindow;
    uint32_t cand = FirstCandidate(pos);
    for (int depth = kFastChainDepth; depth > 0 && cand != kNone && cand >= lowest; --depth) {
      const uint8_t* c = text_ + cand;
      // Only a longer match counts.
      if (c[best.length] == s[best.length]) {
        const uint32_t len = CommonLength(c, s, 0, limit);
        if (len > best.length) {
          best = {len, pos - cand};
          if (len == limit) break;
        }
      }
      // Below 8 bytes, the positions the skip passes over would match
      // exactly as far as this one.
      cand = best.length < kStretchShare ? Skip(cand) : Link(cand);
    }
    return best;
  }

  // The bytes at `pos` repeat for stretch.extent bytes and then change. In a
  // stretch of the window that repeats the same pattern, the positions in
  // step with it match for as long as both repetitions last; so only the
  // one whose repetition ends where pos's does can match further, and it
  // lies a whole number of periods before the newest. Flat areas of
  // pictures and silence in sound put hundreds of positions of one stretch
  // into a chain; trying them one by one would use up the search before the
  // far, longer matches are reached.
  Match StretchFind(uint32_t pos, uint32_t limit, Stretch stretch) const {
    Match best;
    const auto consider = [&](uint32_t len, uint32_t from) {
      if (len > best.length) best = {len, pos - from};
    };
    const uint8_t* s = text_ + pos;
    const uint32_t lowest = pos - kWindow;
    const uint32_t period = stretch.period;
    uint32_t cand = FirstCandidate(pos);
    for (int depth = kFastChainDepth; depth > 0 && cand != kNone && cand >= lowest; --depth) {
      const uint32_t len = CommonLength(text_ + cand, s, 0, limit);
      consider(len, cand);
      if (len == limit) break;
      const uint32_t link = Link(cand);
      const uint32_t skip = Skip(cand);
      if (skip == link) {
        cand = link;
        continue;
      }
      const bool inStep = cand - link == period;
      if (inStep && len < stretch.extent) {
        // Back through the stretch, a period at a time, until the repetition
        // is as long as pos's or the stretch begins.
        uint32_t from = cand;
        for (uint32_t gained = 0;
             gained < stretch.extent - len && Link(from) == from - period && from - period >= lowest; gained += period)
          from -= period;
        const uint32_t fromLen = CommonLength(text_ + from, s, 0, limit);
        consider(fromLen, from);
        if (fromLen == limit) break;
      }
      cand = inStep || len < kStretchShare ? skip : link;
    }
    return best;
  }

  Tables& t_;
  const uint8_t* text_;
  uint32_t end_;
};

// Which of two ways to go on from a match `cur` at pos is shorter: the match,
// or a literal and the longer match `next` at pos + 1. Every match costs the
// same, so a longer one alone is no reason to pay a literal for it: the
// match after `cur` (`after`, at pos + cur.length) decides. The literal is
// worth it when its way reaches at least as far with fewer bits.
inline bool LiteralFirst(Match cur, Match next, Match after) {
  if (next.length <= cur.length) return false;
  const bool afterIsMatch = after.length >= kMinMatch;
  const uint32_t curReach = cur.length + (afterIsMatch ? after.length : 1);
  const uint32_t curBits = kMatchBits + (afterIsMatch ? kMatchBits : kLiteralBits);
  const uint32_t nextReach = 1 + next.length;
  constexpr uint32_t nextBits = kLiteralBits + kMatchBits;
  return nextReach > curReach || (nextReach == curReach && nextBits < curBits);
}

void EncodeFast(Tables& tables, const uint8_t* text, size_t n, BitSink& sink) {
  const auto base = static_cast<uint32_t>(kWindowSize);
  const auto end = static_cast<uint32_t>(base + n);
  ChainFinder finder(tables, text, end);
  for (uint32_t t = 0; t < base; ++t) finder.Insert(t, true);

  uint32_t pos = base;
  uint32_t inserted = base;  // positions below this are in the chains
  // Positions that the look-ahead passes over (inside the match it weighs)
  // go into the chains alone, not into the short keys' tables: a newer
  // position of such a key is rarely needed. Every other position goes into
  // all of them, and the sizes depend on that.
  const auto findAt = [&](uint32_t at) {
    for (; inserted < at; ++inserted) finder.Insert(inserted, inserted <= pos + 1);
    return at < end ? finder.Find(at) : Match{};
  };
  Match cur = findAt(pos);
  while (pos < end) {
    if (cur.length < kMinMatch) {
      // A run of literals goes on without a search, nor the call one costs,
      // for as long as one look-up rules a match out.
      do {
        sink.Literal(text[pos]);
        finder.Insert(pos, true);
        inserted = ++pos;
      } while (pos < end && finder.Unmatched(pos));
      cur = findAt(pos);
      continue;
    }
    const uint32_t after = pos + cur.length;
    Match afterMatch;
    bool afterFound = false;
    if (cur.length < kFastLookAheadBelow && pos + 1 < end) {
      const Match next = findAt(pos + 1);
      if (next.length > cur.length) {
        afterMatch = findAt(after);
        afterFound = true;
        if (LiteralFirst(cur, next, afterMatch)) {
          sink.Literal(text[pos]);
          ++pos;
          cur = next;
          continue;
        }
      }
    }
    sink.Copy(WindowPosition(pos - base, cur.distance), cur.length);
    pos = after;
    cur = afterFound ? afterMatch : findAt(pos);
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

// A parse step: the item's length above, its distance below.
static_assert(kWindowSize < 0x10000 && kMaxMatch < 0x10000, "a step packs a distance and a length in 16 bits each");
inline uint32_t PackStep(uint32_t length, uint32_t distance) {
  assert(length <= kMaxMatch && distance <= kWindowSize);
  return length << 16 | distance;
}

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
  // The costs of the positions a match from here can still reach.
  constexpr uint32_t kCostRing = 32;
  static_assert(kCostRing > kMaxMatch, "a match's end must not land on the cost being read");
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
  if (n > kCmpMaxInput) return kCmpError;
  BitSink sink(out, outCapacity);
  if (n == 0) return sink.Finish();
  if (!state.tables_) {
    state.tables_.reset(new (std::nothrow) Tables);
    if (!state.tables_) return kCmpError;
  }
  Tables& tables = *state.tables_;
  if (!tables.text.Resize(kWindowSize + n + kTextPadding)) return kCmpError;
  std::memset(tables.text.data(), kWindowFill, kWindowSize);
  std::memcpy(tables.text.data() + kWindowSize, in, n);
  std::memset(tables.text.data() + kWindowSize + n, 0, kTextPadding);

  if (level == CmpLevel::Best) {
    if (!tables.path.Resize((n + 1) * sizeof(uint32_t))) return kCmpError;
    EncodeBest(tables, tables.text.data(), n, sink);
  } else {
    EncodeFast(tables, tables.text.data(), n, sink);
  }
  return sink.Finish();
}

}  // namespace pacconv
