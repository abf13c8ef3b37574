// DecodeCmp (with every inner loop this CPU runs) and CmpPieceDecoder
// against the plain item-by-item decoder: random streams of several shapes,
// cut after every byte and decoded into outputs of every length around what
// they produce. All must agree on every byte and on the produced count, and
// none may write outside its output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "archive_builder.h"
#include "cmp_scan.h"
#include "pacconv/cmp_decoder.h"
#include "plain_decoder.h"
#include "sample_data.h"

namespace {

using pacsupport::Bytes;

struct Decoded {
  size_t produced = 0;
  Bytes out;
  bool guardsIntact = true;
};

// A buffer of `size` bytes between guard bytes, which nothing may write.
class Guarded {
 public:
  explicit Guarded(size_t size) : bytes_(size + 2 * kGuard, kGuardByte) {}
  uint8_t* data() { return bytes_.data() + kGuard; }
  bool Intact() const {
    return std::all_of(bytes_.begin(), bytes_.begin() + kGuard, IsGuard) &&
           std::all_of(bytes_.end() - kGuard, bytes_.end(), IsGuard);
  }
  Bytes Inside() const { return Bytes(bytes_.begin() + kGuard, bytes_.end() - kGuard); }

 private:
  static constexpr ptrdiff_t kGuard = 64;
  static constexpr uint8_t kGuardByte = 0xA5;
  static bool IsGuard(uint8_t b) { return b == kGuardByte; }

  Bytes bytes_;
};

// The stream gets a buffer of exactly its size so that a sanitizer sees any
// read past it; the output starts as garbage, so an unwritten tail shows.
template <typename Decoder>
Decoded RunDecoder(Decoder decode, const Bytes& stream, size_t streamSize, size_t origSize) {
  const Bytes input(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(streamSize));
  Guarded output(origSize);
  Decoded d;
  d.produced = decode(input.data(), input.size(), output.data(), origSize);
  d.guardsIntact = output.Intact();
  d.out = output.Inside();
  return d;
}

// Pieces smaller than one item, than the window, around it, and larger than
// any output here.
constexpr size_t kPieceSizes[] = {1, 7, 100, 2047, 2048, 2049, 5000};

// The pieces put together; the work buffer sits between guard bytes.
Decoded RunPieces(const Bytes& stream, size_t streamSize, size_t origSize, size_t pieceSize) {
  const Bytes input(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(streamSize));
  const size_t workSize = pacconv::CmpPieceDecoder::WorkSize(pieceSize);
  Guarded work(workSize);
  pacconv::CmpPieceDecoder decoder(input.data(), input.size(), origSize, work.data(), workSize);
  Decoded d;
  while (!decoder.finished()) {
    const std::span<const uint8_t> piece = decoder.Next();
    // An empty or oversized piece would stall or overrun a writer.
    if (piece.empty() || piece.size() > pieceSize) break;
    d.out.insert(d.out.end(), piece.begin(), piece.end());
  }
  d.produced = decoder.produced();
  if (!decoder.Next().empty()) d.out.push_back(0);  // nothing after the last piece
  d.guardsIntact = work.Intact();
  return d;
}

void ExpectEqual(const Decoded& got, const Decoded& plain, const std::string& what) {
  ASSERT_TRUE(got.guardsIntact) << what;
  ASSERT_EQ(got.produced, plain.produced) << what;
  ASSERT_EQ(got.out.size(), plain.out.size()) << what;
  if (got.out == plain.out) return;
  size_t first = 0;
  while (got.out[first] == plain.out[first]) ++first;
  FAIL() << what << ": first difference at byte " << first << " of " << plain.out.size() << " (got "
         << int{got.out[first]} << ", plain " << int{plain.out[first]} << ")";
}

// The inner loops this CPU runs; the best one is active again afterwards.
std::vector<pacconv::CmpKernel> Kernels() {
  const pacconv::CmpKernel best = pacconv::ActiveCmpKernel();
  std::vector<pacconv::CmpKernel> kernels;
  for (const pacconv::CmpKernel k : {pacconv::CmpKernel::Portable, pacconv::CmpKernel::X86Bmi2})
    if (pacconv::SetCmpKernel(k)) kernels.push_back(k);
  pacconv::SetCmpKernel(best);
  return kernels;
}
const std::vector<pacconv::CmpKernel> kKernels = Kernels();

// DecodeCmp with each inner loop, and the pieces of pieceSize when that is
// not zero, against the plain decoder.
// The scan as the stream is defined, bit by bit: how much it produces and
// how many bytes its items touch.
pacconv::CmpScan PlainScan(const Bytes& stream, size_t streamSize, uint64_t origSize) {
  pacsupport::BitReader reader{0x80, stream.data(), stream.data() + streamSize};
  pacconv::CmpScan scan;
  while (scan.produced < origSize) {
    const int32_t flag = pacsupport::ReadBits(reader, 1);
    if (flag < 0) break;
    uint64_t length = 1;
    if (flag == 0) {
      if (pacsupport::ReadBits(reader, 11) < 0) break;
      const int32_t code = pacsupport::ReadBits(reader, 4);
      if (code < 0) break;
      length = static_cast<uint64_t>(code) + pacconv::kMinMatch;
    } else if (pacsupport::ReadBits(reader, 8) < 0) {
      break;
    }
    const uint64_t room = origSize - scan.produced;
    if (length > room) scan.overshoot = static_cast<uint32_t>(length - room);
    scan.produced += std::min(length, room);
  }
  scan.usedBytes = static_cast<uint64_t>(reader.cur - stream.data()) + (reader.mask != 0x80 ? 1 : 0);
  if (reader.cur >= reader.end) scan.usedBytes = streamSize;
  scan.unusedBytes = scan.produced == origSize ? streamSize - scan.usedBytes : 0;
  return scan;
}

void ExpectSame(const Bytes& stream, size_t streamSize, size_t origSize, size_t pieceSize = 0) {
  const std::string at = "stream cut to " + std::to_string(streamSize) + ", origSize " + std::to_string(origSize);
  const Decoded plain = RunDecoder(pacsupport::PlainDecodeCmp, stream, streamSize, origSize);
  const pacconv::CmpScan plainScan = PlainScan(stream, streamSize, origSize);
  const pacconv::CmpKernel best = pacconv::ActiveCmpKernel();
  for (const pacconv::CmpKernel kernel : kKernels) {
    pacconv::SetCmpKernel(kernel);
    const std::string withKernel = at + ", kernel " + std::to_string(static_cast<int>(kernel));
    const pacconv::CmpScan scan = pacconv::ScanCmp(stream.data(), streamSize, origSize);
    EXPECT_EQ(scan.produced, plain.produced) << withKernel;
    EXPECT_EQ(std::tie(scan.usedBytes, scan.unusedBytes, scan.overshoot),
              std::tie(plainScan.usedBytes, plainScan.unusedBytes, plainScan.overshoot))
        << withKernel;
    const Decoded fast = RunDecoder(pacconv::DecodeCmp, stream, streamSize, origSize);
    ExpectEqual(fast, plain, withKernel);
    if (pieceSize > 0)
      ExpectEqual(RunPieces(stream, streamSize, origSize, pieceSize), plain,
                  withKernel + ", pieces of " + std::to_string(pieceSize));
    pacconv::SetCmpKernel(best);
    if (::testing::Test::HasFatalFailure()) return;
  }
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
  pacsupport::SampleRng rng(seed);
  auto below = [&](uint32_t n) { return rng.Below(n); };
  if (shape.rawRandomBytes) return pacsupport::Random(kTargetOutput / 2, seed);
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
    const uint32_t r = static_cast<uint32_t>((pacconv::kWindowStart + produced) % pacconv::kWindowSize);
    const uint32_t length = 2 + below(16);
    writer.Match((r + pacconv::kWindowSize - dist % pacconv::kWindowSize) % pacconv::kWindowSize, length);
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
  pacsupport::SampleRng rng(5);
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    ExpectSame(stream, cut, rng.Below(kTargetOutput + 100), kPieceSizes[cut % std::size(kPieceSizes)]);
    if (HasFatalFailure()) return;
  }
}

// Every piece size on the whole stream and on cut ones, into outputs that
// end before, at and after what the stream makes.
TEST_P(DecoderDifferential, PiecesMatchOneCall) {
  const Bytes stream = MakeStream(GetParam(), 7);
  const size_t full = pacsupport::PlainDecodeCmp(stream.data(), stream.size(), Bytes(1 << 16).data(), 1 << 16);
  for (const size_t pieceSize : kPieceSizes)
    for (const size_t cut : {stream.size(), stream.size() / 2, size_t{5}})
      for (const size_t origSize : {size_t{0}, size_t{1}, size_t{2100}, full - 1, full, full + 3000}) {
        ExpectSame(stream, cut, origSize, pieceSize);
        if (HasFatalFailure()) return;
      }
}

INSTANTIATE_TEST_SUITE_P(Shapes, DecoderDifferential, ::testing::ValuesIn(kShapes),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
