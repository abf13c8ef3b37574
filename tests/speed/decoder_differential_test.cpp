// DecodeCmp against the plain item-by-item decoder: random streams of
// several shapes, cut after every byte and decoded into outputs of every
// length around what they produce. Both must agree on every byte and on the
// produced count, and neither may write outside its output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "cmp_decoder.h"
#include "plain_decoder.h"

namespace {

using pacsupport::Bytes;

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

struct Decoded {
  size_t produced = 0;
  Bytes out;
  bool guardsIntact = true;
};

// The stream gets a buffer of exactly its size so that a sanitizer sees any
// read past it; the output sits between guard bytes and starts as garbage,
// so an unwritten tail shows.
template <typename Decoder>
Decoded RunDecoder(Decoder decode, const Bytes& stream, size_t streamSize, size_t origSize) {
  const Bytes input(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(streamSize));
  Bytes buffer(origSize + 2 * kGuard, kGuardByte);
  Decoded d;
  d.produced = decode(input.data(), input.size(), buffer.data() + kGuard, origSize);
  for (size_t i = 0; i < kGuard; ++i)
    if (buffer[i] != kGuardByte || buffer[kGuard + origSize + i] != kGuardByte) d.guardsIntact = false;
  d.out.assign(buffer.begin() + kGuard, buffer.begin() + static_cast<ptrdiff_t>(kGuard + origSize));
  return d;
}

void ExpectSame(const Bytes& stream, size_t streamSize, size_t origSize) {
  const Decoded plain = RunDecoder(pacsupport::PlainDecodeCmp, stream, streamSize, origSize);
  const Decoded fast = RunDecoder(pac::DecodeCmp, stream, streamSize, origSize);
  ASSERT_TRUE(fast.guardsIntact) << "stream cut to " << streamSize << ", origSize " << origSize;
  ASSERT_EQ(fast.produced, plain.produced) << "stream cut to " << streamSize << ", origSize " << origSize;
  if (fast.out == plain.out) return;
  size_t first = 0;
  while (fast.out[first] == plain.out[first]) ++first;
  FAIL() << "stream cut to " << streamSize << ", origSize " << origSize << ": first difference at byte " << first
         << " of " << origSize << " (fast " << int{fast.out[first]} << ", plain " << int{plain.out[first]} << ")";
}

// Where a match's source lies, measured back from the write index; 2048 is
// a match at the write index itself.
enum class Reach { Overlapping, Short, Far, Anywhere };

struct Shape {
  const char* name;
  int literalPercent;
  Reach reach;
  bool rawRandomBytes = false;  // any byte string is a valid stream
};

void PrintTo(const Shape& shape, std::ostream* os) { *os << shape.name; }

const Shape kShapes[] = {
    {"MostlyLiterals", 95, Reach::Anywhere},  {"OverlappingRuns", 20, Reach::Overlapping},
    {"ShortDistances", 40, Reach::Short},     {"FarDistances", 30, Reach::Far},
    {"AnywhereMatches", 10, Reach::Anywhere}, {"RandomBytes", 0, Reach::Anywhere, true},
};

// Enough output that the decoder leaves its start-up phase (the first 2048
// bytes, whose matches may still read the initial spaces) well behind.
constexpr size_t kTargetOutput = 3500;

Bytes MakeStream(const Shape& shape, uint32_t seed) {
  std::mt19937 rng(seed);
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  if (shape.rawRandomBytes) {
    Bytes bytes(kTargetOutput / 2);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
  }
  pacsupport::StreamWriter writer;
  size_t produced = 0;
  while (produced < kTargetOutput) {
    if (static_cast<int>(below(100)) < shape.literalPercent) {
      // Few distinct values, so that runs and repeats occur.
      writer.Literal(static_cast<uint8_t>(below(3) == 0 ? 0x20 : below(256)));
      ++produced;
      continue;
    }
    uint32_t dist = 0;
    switch (shape.reach) {
      case Reach::Overlapping: dist = 1 + below(8); break;
      case Reach::Short: dist = 1 + below(40); break;
      case Reach::Far: dist = 2048 - below(24); break;
      case Reach::Anywhere: dist = 1 + below(2048); break;
    }
    const uint32_t r = static_cast<uint32_t>((pac::kWindowStart + produced) % pac::kWindowSize);
    const uint32_t length = 2 + below(16);
    writer.Match((r + pac::kWindowSize - dist % pac::kWindowSize) % pac::kWindowSize, length);
    produced += length;
  }
  return writer.Finish();
}

class DecoderDifferential : public ::testing::TestWithParam<Shape> {};

// A stream ending at any byte ends inside a flag, a literal, a position or
// a length somewhere; the output is as long as the whole stream would make
// it, so the cut stream leaves a tail to zero.
TEST_P(DecoderDifferential, StreamCutAfterEveryByte) {
  for (uint32_t seed = 1; seed <= 2; ++seed) {
    const Bytes stream = MakeStream(GetParam(), seed);
    const size_t full = pacsupport::PlainDecodeCmp(stream.data(), stream.size(), Bytes(1 << 16).data(), 1 << 16);
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
      ExpectSame(stream, cut, full);
      if (HasFatalFailure()) return;
    }
  }
}

// Every output length from empty to past the stream's end: the output
// fills up inside every literal and at every byte of every match.
TEST_P(DecoderDifferential, OutputOfEveryLength) {
  const Bytes stream = MakeStream(GetParam(), 3);
  const size_t full = pacsupport::PlainDecodeCmp(stream.data(), stream.size(), Bytes(1 << 16).data(), 1 << 16);
  for (size_t origSize = 0; origSize <= full + 80; ++origSize) {
    ExpectSame(stream, stream.size(), origSize);
    if (HasFatalFailure()) return;
  }
}

// Both limits at once: each cut paired with an output length that lands
// elsewhere in the stream, mostly before the cut.
TEST_P(DecoderDifferential, StreamAndOutputBothCut) {
  const Bytes stream = MakeStream(GetParam(), 4);
  std::mt19937 rng(5);
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    ExpectSame(stream, cut, rng() % (kTargetOutput + 100));
    if (HasFatalFailure()) return;
  }
}

// Decoding in stretches of any size gives what one call gives; every
// byte reported final must already hold its last value.
TEST_P(DecoderDifferential, StretchesMatchOneCall) {
  const Bytes stream = MakeStream(GetParam(), 6);
  for (const size_t origSize : {size_t{0}, size_t{2100}, kTargetOutput + 40}) {
    const Decoded plain = RunDecoder(pacsupport::PlainDecodeCmp, stream, stream.size(), origSize);
    for (const size_t stretch : {1, 7, 100, 2049, 5000}) {
      Bytes out(origSize, kGuardByte);
      pac::CmpDecoder decoder(stream.data(), stream.size(), out.data(), origSize);
      size_t final = 0;
      for (size_t want = stretch; !decoder.finished(); want += stretch) {
        const size_t now = decoder.DecodeSome(want);
        ASSERT_GE(now, std::min(want, origSize));
        ASSERT_TRUE(std::equal(out.begin(), out.begin() + static_cast<ptrdiff_t>(now), plain.out.begin()))
            << "stretch " << stretch << ": bytes before " << now << " reported final";
        final = now;
      }
      EXPECT_EQ(final, origSize);
      EXPECT_EQ(decoder.produced(), plain.produced) << "stretch " << stretch;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, DecoderDifferential, ::testing::ValuesIn(kShapes),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
