#include "pacconv/cmp_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "pacconv/cmp_decoder.h"
#include "sample_data.h"

namespace {

using pacconv::CmpLevel;
using pacsupport::Bytes;

Bytes Encode(const Bytes& data, CmpLevel level, pacconv::CmpEncoderState& state) {
  Bytes out(pacconv::CmpBound(data.size()));
  const size_t n = pacconv::EncodeCmp(data.data(), data.size(), out.data(), out.size(), level, state);
  EXPECT_NE(n, pacconv::kCmpError);
  out.resize(n == pacconv::kCmpError ? 0 : n);
  return out;
}

Bytes Encode(const Bytes& data, CmpLevel level) {
  pacconv::CmpEncoderState state;
  return Encode(data, level, state);
}

Bytes Decode(const Bytes& stream, size_t origSize) {
  Bytes out(origSize);
  const size_t produced = pacconv::DecodeCmp(stream.data(), stream.size(), out.data(), out.size());
  EXPECT_EQ(produced, origSize);
  return out;
}

// The longest match at every offset of `data`, found the slow way: the
// window is simulated as the decoder keeps it, every one of its 2048
// positions is tried at every offset, and bytes a match writes while it
// runs are read back as the decoder would read them.
std::vector<size_t> LongestMatches(const Bytes& data) {
  const size_t n = data.size();
  uint8_t window[pacconv::kWindowSize];
  std::fill(std::begin(window), std::end(window), pacconv::kWindowFill);
  size_t r = pacconv::kWindowStart;
  std::vector<size_t> longest(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t limit = std::min(pacconv::kMaxMatch, n - i);
    for (size_t p = 0; p < pacconv::kWindowSize; ++p) {
      size_t len = 0;
      while (len < limit) {
        const size_t q = (p + len) % pacconv::kWindowSize;
        const size_t writtenAgo = (q + pacconv::kWindowSize - r) % pacconv::kWindowSize;
        const uint8_t c = writtenAgo < len ? data[i + writtenAgo] : window[q];
        if (c != data[i + len]) break;
        ++len;
      }
      longest[i] = std::max(longest[i], len);
    }
    window[r] = data[i];
    r = (r + 1) % pacconv::kWindowSize;
  }
  return longest;
}

// The fewest bits any stream can spend on `data`.
size_t OptimalBits(const Bytes& data) {
  const std::vector<size_t> longest = LongestMatches(data);
  const size_t n = data.size();
  std::vector<size_t> cost(n + 1, 0);
  for (size_t i = n; i-- > 0;) {
    cost[i] = 9 + cost[i + 1];
    for (size_t len = pacconv::kMinMatch; len <= longest[i]; ++len) cost[i] = std::min(cost[i], 16 + cost[i + len]);
  }
  return cost[0];
}

// The bits of the plain greedy parse: the longest match wherever one
// reaches 2 bytes, else a literal.
size_t GreedyBits(const Bytes& data) {
  const std::vector<size_t> longest = LongestMatches(data);
  size_t bits = 0;
  for (size_t i = 0; i < data.size();) {
    const bool match = longest[i] >= pacconv::kMinMatch;
    bits += match ? 16 : 9;
    i += match ? longest[i] : 1;
  }
  return bits;
}

struct Case {
  std::string name;
  Bytes data;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name << " (" << c.data.size() << " bytes)"; }

Bytes Repeat(const Bytes& unit, size_t times) {
  Bytes out;
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

std::vector<Case> Cases() {
  using pacsupport::Concat;
  using pacsupport::Random;
  using pacsupport::ToBytes;
  const Bytes block = Random(2048, 7);
  return {
      {"Empty", {}},
      {"OneByte", {0x41}},
      {"OneSpace", {0x20}},
      {"Bitmap2", ToBytes("BM")},
      {"Random", Random(3000, 1)},
      {"SmallAlphabet", Random(4000, 2, 3)},
      {"TwoSymbols", Random(4000, 3, 2)},
      {"RunOfOneByte", Bytes(3000, 0x61)},
      {"Zeros", Bytes(5000, 0)},
      {"SpacesOnly", Bytes(40, 0x20)},
      // The initial window is spaces: a space run costs no literal at all.
      {"SpacesThenText", Concat({Bytes(20, 0x20), ToBytes("ab"), Bytes(30, 0x20), ToBytes("ab  ab")})},
      {"Period3Overlap", Repeat(ToBytes("xyz"), 700)},
      {"Period5Overlap", Concat({ToBytes("q"), Repeat(ToBytes("01234"), 500)})},
      // A block repeated 2048 bytes later: a match reading the byte about to
      // be overwritten; at 2049 bytes nothing matches any more.
      {"RepeatAtWindowSize", Concat({block, block})},
      {"RepeatBeyondWindow", Concat({block, ToBytes("!"), block})},
      {"Text", ToBytes("the window of this format is small, so the text repeats: the window of this "
                       "format is small, and so the repeated text is found again and again. ")},
      {"Longer", Concat({Random(5000, 4, 16), Repeat(ToBytes("abcd"), 2000), Random(3000, 5)})},
  };
}

class EncoderCases : public ::testing::TestWithParam<Case> {};

TEST_P(EncoderCases, BothLevelsDecodeToTheInput) {
  const Bytes& data = GetParam().data;
  for (const CmpLevel level : {CmpLevel::Fast, CmpLevel::Best}) {
    const Bytes stream = Encode(data, level);
    EXPECT_LE(stream.size(), pacconv::CmpBound(data.size()));
    EXPECT_EQ(Decode(stream, data.size()), data) << (level == CmpLevel::Fast ? "fast" : "best");
  }
}

TEST_P(EncoderCases, BestIsNoLongerThanAnyStream) {
  const Bytes& data = GetParam().data;
  const Bytes best = Encode(data, CmpLevel::Best);
  EXPECT_LE(best.size(), Encode(data, CmpLevel::Fast).size());
  if (data.size() <= 20000) {
    EXPECT_EQ(best.size(), (OptimalBits(data) + 7) / 8);
  }
}

INSTANTIATE_TEST_SUITE_P(Data, EncoderCases, ::testing::ValuesIn(Cases()),
                         [](const auto& test) { return test.param.name; });

// Data where many window positions share their first bytes, so the longest
// match hides deep in a hash chain: quiet 8-bit sound, flat rows of a
// palette picture broken by a small shape, and flat 24-bit pixels with a
// little noise.
std::vector<Case> CrowdedWindows() {
  pacsupport::SampleRng rng(12);
  Bytes sound;
  for (int i = 0; i < 12000; ++i) {
    const int wave = static_cast<int>(std::lround(3 * std::sin(i / 37.0)));
    sound.push_back(
        static_cast<uint8_t>(128 + wave + static_cast<int>(rng.Below(4) == 0) - static_cast<int>(rng.Below(4) == 0)));
  }
  Bytes rows;
  for (int y = 0; y < 40; ++y) {
    Bytes row(300, 0x2B);
    const int x0 = 100 + y % 7;
    for (int x = x0; x < x0 + 20 + y % 5; ++x) row[x] = static_cast<uint8_t>(0x2A + rng.Below(2) - 0x2A * rng.Below(2));
    rows.insert(rows.end(), row.begin(), row.end());
  }
  Bytes pixels;
  for (int i = 0; i < 4000; ++i) {
    uint8_t px[3] = {0x01, 0x00, 0x27};
    if (rng.Below(100) < 8) ++px[rng.Below(3)];
    pixels.insert(pixels.end(), std::begin(px), std::end(px));
  }
  return {{"QuietSound8", sound}, {"FlatPaletteRows", rows}, {"FlatPixels24", pixels}};
}

class CrowdedWindowCases : public ::testing::TestWithParam<Case> {};

// The fast level once searched too few candidates here and came out up to
// 11 % longer than the greedy parse.
TEST_P(CrowdedWindowCases, FastIsWithinHalfAPercentOfGreedy) {
  const Bytes& data = GetParam().data;
  const Bytes fast = Encode(data, CmpLevel::Fast);
  EXPECT_EQ(Decode(fast, data.size()), data);
  const size_t greedyBytes = (GreedyBits(data) + 7) / 8;
  EXPECT_LE(fast.size() * 1000, greedyBytes * 1005) << fast.size() << " bytes, greedy " << greedyBytes;
}

INSTANTIATE_TEST_SUITE_P(Data, CrowdedWindowCases, ::testing::ValuesIn(CrowdedWindows()),
                         [](const auto& test) { return test.param.name; });

TEST(EncodeCmp, WritesTheDecodersBitOrder) {
  // Literal 'a' at 2031, then a match at 2031 that overlaps itself.
  EXPECT_EQ(Encode(pacsupport::ToBytes("aaaaa"), CmpLevel::Best), (Bytes{0xB0, 0xBF, 0x79, 0x00}));
  // Bitmaps and RIFF data keep the markers that name their output files.
  EXPECT_EQ(Encode(pacsupport::ToBytes("BM6"), CmpLevel::Fast).at(1), 0x53);
  EXPECT_EQ(Encode(pacsupport::ToBytes("RIFF"), CmpLevel::Fast).at(0), 0xA9);
}

TEST(EncodeCmp, ReportsAnOutputTooSmall) {
  const Bytes data = pacsupport::Random(100, 9);
  pacconv::CmpEncoderState state;
  const size_t needed = Encode(data, CmpLevel::Fast).size();
  Bytes out(needed - 1);
  EXPECT_EQ(pacconv::EncodeCmp(data.data(), data.size(), out.data(), out.size(), CmpLevel::Fast, state),
            pacconv::kCmpError);
}

TEST(EncodeCmp, StateCarriesNothingFromOneInputToTheNext) {
  const Bytes first = pacsupport::Random(30000, 10, 4);
  const Bytes second = pacsupport::Random(3000, 11, 4);
  for (const CmpLevel level : {CmpLevel::Fast, CmpLevel::Best}) {
    pacconv::CmpEncoderState shared;
    Encode(first, level, shared);
    EXPECT_EQ(Encode(second, level, shared), Encode(second, level));
  }
}

}  // namespace
