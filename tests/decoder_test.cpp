/*
 * Pins the CMP decoder to small streams whose output is worked out by hand, and checks the test
 * support's own bit reader. A table of cases goes through one loop that compares the decoded
 * bytes, the returned count and the bytes just past the output. Two further tests cover the end of
 * the input and a window that has wrapped. In these streams a 1 bit precedes an 8-bit literal,
 * while a 0 bit precedes an 11-bit window position and a 4-bit length code.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_builder.h"
#include "pacconv/cmp_decoder.h"
#include "plain_decoder.h"

namespace {

using pacsupport::Bytes;
using pacsupport::StreamWriter;

struct DecodeCase {
  const char* what;
  Bytes stream;
  size_t origSize;
  Bytes expected;  // all origSize bytes, the zero tail included
  // Bytes that came from the stream's items, without the zero tail: "ab" decoded into 5 bytes
  // gives 2. A match cut by the end of the output counts only the part that fits.
  size_t produced;
};

Bytes Repeat(uint8_t c, size_t n) { return Bytes(n, c); }

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The length code is the length minus 2: in 0x00 0x03 the flag and position are 0 and the code is
// 3, so 5 bytes are copied. Writing starts at window position 2031, which is why a match there
// repeats the first literal.
std::vector<DecodeCase> Cases() {
  return {
      {"two literals, the rest of the byte ignored once full", {0xA1, 0x53, 0x40}, 2, {0x42, 0x4D}, 2},
      {"match on the initial spaces", {0x00, 0x03}, 5, Repeat(0x20, 5), 5},
      {"overlapping match repeats the literal", {0xB0, 0xBF, 0x79, 0x00}, 5, Repeat(0x61, 5), 5},
      {"origSize 0 writes nothing", {0xA1, 0x53, 0x40}, 0, {}, 0},
      {"packedSize 0 leaves zeros", {}, 3, Repeat(0, 3), 0},
      {"match cut at the end of the output", StreamWriter().Literal('x').Match(2031, 17).Finish(), 4, Repeat('x', 4),
       4},
      {"stream ends early: zero tail", StreamWriter().Literals("ab").Finish(), 5, {'a', 'b', 0, 0, 0}, 2},
      {"stream ends inside a literal", StreamWriter().Literal('a').Bits(1, 1).Bits(0x5, 3).Finish(), 3, {'a', 0, 0}, 1},
      {"stream ends inside a match position",
       StreamWriter().Literal('a').Bits(0, 1).Bits(0x7EF, 6).Finish(),
       3,
       {'a', 0, 0},
       1},
      {"stream ends inside a match length",
       StreamWriter().Literal('a').Bits(0, 1).Bits(2031, 11).Bits(0, 2).Finish(),
       3,
       {'a', 0, 0},
       1},
      {"zero padding bits start a match that never finishes",
       StreamWriter().Literal('a').Match(2031, 2).Finish(),
       4,
       {'a', 'a', 'a', 0},
       3},
      {"position wraps from 2047 to 0",
       // 17 literals fill 2031..2047, the 18th lands at 0
       StreamWriter().Literals("ABCDEFGHIJKLMNOPQR").Match(2047, 2).Finish(), 20,
       pacsupport::ToBytes("ABCDEFGHIJKLMNOPQRQR"), 20},
      {"match reads the window, not a distance",
       // 'a' at 2031, 'b' at 2032; a match at 2032 copies 'b' then the byte just written
       StreamWriter().Literals("ab").Match(2032, 3).Finish(),
       5,
       {'a', 'b', 'b', 'b', 'b'},
       5},
      {"items left after the output is full are ignored",
       StreamWriter().Literals("abcdef").Finish(),
       3,
       {'a', 'b', 'c'},
       3},
  };
}

TEST(DecodeCmp, Vectors) {
  for (const DecodeCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    // The fill also exposes a tail the decoder failed to zero, since no expected byte is 0xEE.
    Bytes out(c.origSize + 8, 0xEE);  // guard bytes after origSize must survive
    const size_t produced = pacconv::DecodeCmp(c.stream.data(), c.stream.size(), out.data(), c.origSize);
    EXPECT_EQ(produced, c.produced);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(c.origSize)), c.expected);
    EXPECT_EQ(Bytes(out.begin() + static_cast<long>(c.origSize), out.end()), Repeat(0xEE, 8));
  }
}

TEST(DecodeCmp, NeverReadsPastPackedSize) {
  // The byte after packedSize would decode as more literals if it were read.
  const Bytes stream = Concat(StreamWriter().Literal('a').Finish(), {0xFF, 0xFF, 0xFF});
  Bytes out(4, 0xEE);
  // The literal takes 9 bits, hence 2 bytes; the 7 padding bits left are too few for a match.
  EXPECT_EQ(pacconv::DecodeCmp(stream.data(), 2, out.data(), out.size()), 1u);
  EXPECT_EQ(out, (Bytes{'a', 0, 0, 0}));
}

TEST(DecodeCmp, WindowHistoryAcrossWrap) {
  // 2100 literals wrap the write index; a match at window position 2031
  // then reads the byte written 2048 bytes after the first one.
  StreamWriter w;
  Bytes expected;
  for (int i = 0; i < 2100; ++i) {
    const auto c = static_cast<uint8_t>(i * 7 + 1);
    w.Literal(c);
    expected.push_back(c);
  }
  // Byte n lands at (2031 + n) % 2048, so positions 2031 and 2032 last received bytes 2048 and
  // 2049.
  w.Match(2031, 2);
  expected.push_back(expected[2048]);
  expected.push_back(expected[2049]);
  const Bytes stream = w.Finish();
  Bytes out(expected.size());
  EXPECT_EQ(pacconv::DecodeCmp(stream.data(), stream.size(), out.data(), out.size()), expected.size());
  EXPECT_EQ(out, expected);
}

TEST(ReadBits, MsbFirstAndExhaustion) {
  const Bytes bytes{0b10110011, 0b01000000};
  pacsupport::BitReader reader{0x80, bytes.data(), bytes.data() + bytes.size()};
  EXPECT_EQ(pacsupport::ReadBits(reader, 1), 1);
  EXPECT_EQ(pacsupport::ReadBits(reader, 4), 0b0110);
  EXPECT_EQ(pacsupport::ReadBits(reader, 8), 0b01101000);
  EXPECT_EQ(pacsupport::ReadBits(reader, 4), -1);  // only 3 bits were left
  // The failed read used up the 3 leftover bits, so even a single bit is no longer available.
  EXPECT_EQ(pacsupport::ReadBits(reader, 1), -1);
}

}  // namespace
