// Extraction of CMP1 entries large enough to be written while they are
// still being decoded: the files must hold what the plain decoder makes of
// the stream, whatever way the stream ends. A failed write of such an entry
// is a row of the fault tables (faults/extraction_faults_test.cpp).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "files.h"
#include "pacconv/cmp_encoder.h"
#include "pacconv/conversion.h"
#include "plain_decoder.h"
#include "sample_data.h"

namespace {

using pacsupport::Bytes;

Bytes Encode(const Bytes& data) {
  pacconv::CmpEncoderState state;
  Bytes stream(pacconv::CmpBound(data.size()));
  stream.resize(
      pacconv::EncodeCmp(data.data(), data.size(), stream.data(), stream.size(), pacconv::CmpLevel::Fast, state));
  return stream;
}

Bytes Plain(const Bytes& stream, size_t origSize) {
  Bytes out(origSize);
  pacsupport::PlainDecodeCmp(stream.data(), stream.size(), out.data(), origSize);
  return out;
}

class WrittenSizes : public pacconv::ConvertEvents {
 public:
  void OnEntryWritten(uint32_t, uint64_t bytes) override { sizes.push_back(bytes); }
  std::vector<uint64_t> sizes;
};

// Sentences: the stream mixes literals and matches of every distance.
const Bytes kData = pacsupport::MakeText(size_t{3} << 20, 12345);
const Bytes kStream = Encode(kData);

struct LargeCase {
  const char* name;
  size_t streamBytes;  // of kStream
  size_t origSize;
};

const LargeCase kLargeCases[] = {
    {"Whole", kStream.size(), kData.size()},
    {"OutputFullMidStream", kStream.size(), kData.size() / 2 + 5},
    // The most a third of the stream may claim; it yields far less.
    {"StreamEndsEarlyZeroTail", kStream.size() / 3, static_cast<size_t>(pacconv::MaxDecodedSize(kStream.size() / 3))},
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
    const pacconv::ConvertOutcome outcome = pacconv::ConvertArchive(dir / "game.pac", dir / "game", events);
    ASSERT_EQ(ResultOf(outcome), pacconv::ConvertResult::Converted) << outcome.detail;
    EXPECT_EQ(events.sizes, (std::vector<uint64_t>{c.origSize, 4}));
    EXPECT_TRUE(pacsupport::ReadFile(dir / "game/big.dat") == Plain(stream, c.origSize));
    EXPECT_TRUE(pacsupport::ReadFile(dir / "game/after.txt") == pacsupport::ToBytes("next"));
  }
}

}  // namespace
