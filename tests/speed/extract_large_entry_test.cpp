// Extraction of CMP1 entries large enough to be written while they are
// still being decoded: the files must hold what the plain decoder makes of
// the stream, whatever way the stream ends, and a failed write must still
// remove the file.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "cmp_encoder.h"
#include "conversion.h"
#include "files.h"
#include "plain_decoder.h"
#include "process.h"

namespace {

using pacsupport::Bytes;

// Words and runs, so that the stream mixes literals and matches of every
// distance.
Bytes SampleData(size_t n) {
  // The seed is fixed and the 32-bit arithmetic wraps, so every run of the tests gets the same
  // bytes.
  Bytes data;
  data.reserve(n);
  uint32_t x = 12345;
  while (data.size() < n) {
    x = x * 1103515245 + 12345;
    // A run is 1 to 40 bytes long. One in four values of the two bits tested below repeats a
    // single byte; the others count upwards and wrap at 256. The inner loop also checks n, so the
    // last run is cut and the result is exactly n bytes.
    const size_t run = 1 + (x >> 24) % 40;
    const uint8_t c = static_cast<uint8_t>(x >> 16);
    for (size_t i = 0; i < run && data.size() < n; ++i)
      data.push_back(static_cast<uint8_t>((x >> 8) % 4 == 0 ? c : c + i));
  }
  return data;
}

// Sizes the buffer to the encoder's bound first, then shrinks it to the length that EncodeCmp
// returns.
Bytes Encode(const Bytes& data) {
  pac::CmpEncoderState state;
  Bytes stream(pac::CmpBound(data.size()));
  stream.resize(pac::EncodeCmp(data.data(), data.size(), stream.data(), stream.size(), pac::CmpLevel::Fast, state));
  return stream;
}

// The buffer starts as zeros, so whatever the decoder leaves unwritten compares as zero. The case
// whose stream ends early depends on this.
Bytes Plain(const Bytes& stream, size_t origSize) {
  Bytes out(origSize);
  pacsupport::PlainDecodeCmp(stream.data(), stream.size(), out.data(), origSize);
  return out;
}

// A file that cannot be opened reads as empty, so a missing output fails the comparison instead of
// throwing.
Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class WrittenSizes : public pac::ConvertEvents {
 public:
  void OnEntryWritten(uint32_t, uint64_t bytes) override { sizes.push_back(bytes); }
  std::vector<uint64_t> sizes;
};

// The order of these definitions matters: kStream is encoded from kData, and the case table takes
// the sizes of both while it is initialised.
const Bytes kData = SampleData(size_t{3} << 20);
const Bytes kStream = Encode(kData);

struct LargeCase {
  const char* name;
  size_t streamBytes;  // of kStream
  size_t origSize;
};

// kData is 3145728 bytes, so the second case claims 1572869 bytes and the last one 1048577. Both
// are less than the stream holds, and decoding has to stop at the claimed size.
const LargeCase kLargeCases[] = {
    {"Whole", kStream.size(), kData.size()},
    {"OutputFullMidStream", kStream.size(), kData.size() / 2 + 5},
    // The most a third of the stream may claim; it yields far less.
    {"StreamEndsEarlyZeroTail", kStream.size() / 3, static_cast<size_t>(pac::MaxDecodedSize(kStream.size() / 3))},
    {"JustAboveTheOverlapSize", kStream.size(), (size_t{1} << 20) + 1},
};

TEST(ExtractLargeEntry, FilesHoldWhatThePlainDecoderMakes) {
  for (const LargeCase& c : kLargeCases) {
    SCOPED_TRACE(c.name);
    pacsupport::TempDir dir;
    const Bytes stream(kStream.begin(), kStream.begin() + static_cast<ptrdiff_t>(c.streamBytes));
    pacsupport::WriteFile(
        dir / "game.pac",
        pacsupport::BuildArchive(
            {pacsupport::Compressed("big.dat", pacsupport::CmpEntry(stream, static_cast<uint32_t>(c.origSize))),
             pacsupport::Stored("after.txt", "next")}));
    WrittenSizes events;
    const pac::ConvertOutcome outcome = pac::ConvertArchive(dir / "game.pac", dir / "game", events);
    ASSERT_EQ(ResultOf(outcome), pac::ConvertResult::Converted) << outcome.detail;
    // The small stored entry behind the large one shows that the conversion carries on with the
    // next entry; its 4 bytes are "next".
    EXPECT_EQ(events.sizes, (std::vector<uint64_t>{c.origSize, 4}));
    EXPECT_TRUE(ReadAll(dir / "game/big.dat") == Plain(stream, c.origSize));
    EXPECT_TRUE(ReadAll(dir / "game/after.txt") == pacsupport::ToBytes("next"));
  }
}

TEST(ExtractLargeEntry, FailedWriteRemovesTheFile) {
#ifdef _WIN32
  GTEST_SKIP() << "file-size limits and fork are POSIX";
#else
  pacsupport::TempDir dir;
  pacsupport::WriteFile(dir / "game.pac",
                        pacsupport::BuildArchive({pacsupport::Compressed(
                            "big.dat", pacsupport::CmpEntry(kStream, static_cast<uint32_t>(kData.size())))}));
  // The archive is written before this call, so the 512 KiB limit applies to the child's output
  // and not to the staging. The 3 MiB entry must run into it. The failure comes back as the
  // child's integer result.
  const int failure = pacsupport::InChild(
      [&] {
        // By default this signal ends the process when a write passes the limit. Ignored, it lets
        // the write fail with an error that the conversion can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        WrittenSizes events;
        return static_cast<int>(pac::ConvertArchive(dir / "game.pac", dir / "game", events).failure);
      },
      {.fileSizeLimit = 512 * 1024});
  EXPECT_EQ(static_cast<pac::Failure>(failure), pac::Failure::CannotWriteOutput);
  // The output folder must still exist, because Snapshot throws here for a missing one, but it
  // must hold nothing.
  EXPECT_EQ(pacsupport::Snapshot(dir / "game"), pacsupport::Tree{});
#endif
}

}  // namespace
