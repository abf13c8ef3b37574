/*
 * Checks how archives are built and put in place, from single entries up to the finished file. The
 * first tests need no disk: one runs a table of names through the entry check, and another builds
 * a compressed entry and decodes it again. The rest share a fixture with a fresh temporary folder
 * and drive the writer through its sequence: Create with an entry count or Open with wait
 * callbacks, then Add for each entry, then Commit. They look at the folder before and after, so a
 * partial target, a leftover temporary or a lock held too long shows up as a failure.
 */
#include "pac_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive_builder.h"
#include "files.h"
#include "pacconv/cmp_decoder.h"
#include "pacconv/pac_reader.h"
#include "sample_data.h"

namespace {

using pacsupport::Bytes;
using pacsupport::ToBytes;
namespace fs = std::filesystem;

// One row of the name table. `name` is UTF-8 as a caller passes it, while `storedName` is what the
// archive record must hold; it stays empty in refused rows, where the test returns before reading
// it.
struct NameCase {
  std::string label;
  std::string name;
  Bytes data;
  bool compress;
  bool accepted;
  std::string storedName;  // CP932 bytes, for accepted names
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class FileEntryNames : public ::testing::TestWithParam<NameCase> {};

// An empty problem text means the entry was accepted, and only then is the filled record compared.
TEST_P(FileEntryNames, AcceptOnlyWhatExtractWritesBackUnderTheSameName) {
  const NameCase& c = GetParam();
  pacconv::CmpEncoderState state;
  pacconv::PacEntry entry;
  const std::string problem = pacconv::CheckFileEntry(c.name, c.data, c.data.size(), c.compress, state, entry);
  EXPECT_EQ(problem.empty(), c.accepted) << problem;
  if (!c.accepted) return;
  EXPECT_EQ(entry.NameBytes(), c.storedName);
  EXPECT_EQ(entry.IsCompressed(), c.compress);
}

// The same bytes serve three rows: compressed they pass as pic.bmp and are refused as pic.dat, but
// stored they pass as pic.dat. The extension therefore matters only when the data is compressed.
const Bytes kBitmap = ToBytes("BM\x36\x00 pixels pixels pixels");

// The length limit is 16 bytes counted in CP932, not in UTF-8 or characters: eight kana take 24
// bytes in UTF-8 but 8 * 2 = 16 once converted and fit, while nine make 18 and are refused. Labels
// become test names, so they must be unique and purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Names, FileEntryNames,
    ::testing::Values(
        NameCase{"SixteenBytes", "abcdefghijkl.txt", ToBytes("x"), false, true, "abcdefghijkl.txt"},
        NameCase{"SeventeenBytes", "abcdefghijklm.txt", ToBytes("x"), false, false, ""},
        NameCase{"TwoBytesPerCharacter", "日本語.txt", ToBytes("x"), false, true, "\x93\xfa\x96\x7b\x8c\xea.txt"},
        NameCase{"SixteenBytesOfKana", "あいうえおかきく", ToBytes("x"), false, true,
                 "\x82\xa0\x82\xa2\x82\xa4\x82\xa6\x82\xa8\x82\xa9\x82\xab\x82\xad"},
        NameCase{"EighteenBytesOfKana", "あいうえおかきくけ", ToBytes("x"), false, false, ""},
        NameCase{"NotInCp932", "\xf0\x9f\x98\x80.txt", ToBytes("x"), false, false, ""},
        NameCase{"NotUtf8", "\xff\xfe.txt", ToBytes("x"), false, false, ""},
        NameCase{"Empty", "", ToBytes("x"), false, false, ""}, NameCase{"Dot", ".", ToBytes("x"), false, false, ""},
        NameCase{"DotDot", "..", ToBytes("x"), false, false, ""},
        NameCase{"Backslash", "a\\b", ToBytes("x"), false, false, ""},
        NameCase{"Colon", "a:b", ToBytes("x"), false, false, ""},
        NameCase{"CompressedBitmap", "pic.bmp", kBitmap, true, true, "pic.bmp"},
        NameCase{"BitmapWithoutItsExtension", "pic.dat", kBitmap, true, false, ""},
        NameCase{"StoredBitmapKeepsItsName", "pic.dat", kBitmap, false, true, "pic.dat"},
        NameCase{"RiffWithoutItsExtension", "snd", ToBytes("RIFF\x10\x00\x00\x00WAVE"), true, false, ""},
        NameCase{"CompressedNonBitmapKeepsItsName", "data.bin", ToBytes("hello hello"), true, true, "data.bin"}),
    [](const auto& test) { return test.param.label; });

TEST(BuildCmpEntry, WritesTheHeadThatTheDecoderReads) {
  const Bytes data = pacsupport::Random(5000, 3, 5);
  pacconv::CmpEncoderState state;
  pacconv::ByteBuffer out;
  ASSERT_EQ(pacconv::BuildCmpEntry(data, 0xA1B2C3D4, pacconv::CmpLevel::Best, state, out), pacconv::BuildStatus::Ok);
  const auto view = pacconv::ViewCmpEntry(out.span());
  ASSERT_TRUE(view);
  EXPECT_EQ(view->header.reserved, 0xA1B2C3D4u);
  EXPECT_EQ(view->header.origSize, data.size());
  // `packedSize` counts the stream alone, so the head has to be added to reach the size of the
  // whole entry.
  EXPECT_EQ(view->header.packedSize + pacconv::kCmpHeaderSize, out.size());
  Bytes decoded(data.size());
  pacconv::DecodeCmp(view->stream.data(), view->stream.size(), decoded.data(), decoded.size());
  EXPECT_EQ(decoded, data);
}

class PacWriterTest : public ::testing::Test {
 protected:
  // Iteration order is unspecified, so compare the result directly only when a single name is
  // expected. A temporary left behind would appear as a second name.
  std::vector<std::string> DirNames() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    return names;
  }

  // Copies the name without a terminator, so a 16-byte name is followed by no zero byte. The copy
  // is unchecked: `name` must fit the record's array.
  static pacconv::PacEntry Named(const char* name, uint32_t method = 0) {
    pacconv::PacEntry e;
    std::memcpy(e.name.data(), name, std::strlen(name));
    e.method = method;
    e.reserved = {1, 2, 3, 4, 5, 6, 7, 8};
    return e;
  }

  // Must stay the first member: `dir_` refers into it and `target_` is built from it, and members
  // are initialised in declaration order.
  pacsupport::TempDir temp_;
  const fs::path& dir_ = temp_.path();
  const std::string target_ = temp_ / "game.pac";
};

TEST_F(PacWriterTest, TheArchiveAppearsOnlyWhenCommitted) {
  pacconv::PacWriter writer;
  ASSERT_TRUE(writer.Create(target_, 3));
  const Bytes a = ToBytes("first"), c = ToBytes("third entry");
  ASSERT_TRUE(writer.Add(Named("a.txt"), a));
  // A record may carry the compressed method with no data at all; the writer has to keep the
  // method as given and add no bytes.
  ASSERT_TRUE(writer.Add(Named("empty", pacconv::kCmpMagic), {}));
  ASSERT_TRUE(writer.Add(Named("sixteen_bytes_xx"), c));
  EXPECT_FALSE(fs::exists(target_));
  ASSERT_TRUE(writer.Commit()) << writer.error();
  EXPECT_EQ(DirNames(), std::vector<std::string>{"game.pac"});

  const std::vector<std::pair<std::string, Bytes>> expected = {{"a.txt", a}, {"empty", {}}, {"sixteen_bytes_xx", c}};
  const std::vector<pacsupport::StoredEntry> entries = pacsupport::ReadArchive(target_);
  ASSERT_EQ(entries.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[i].record.NameBytes(), expected[i].first);
    EXPECT_EQ(entries[i].record.reserved, (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(entries[i].bytes, expected[i].second);
  }
  EXPECT_EQ(entries[1].record.method, pacconv::kCmpMagic);
  // 8 bytes, three 32-byte records, then 5 bytes for "first", 0 for the empty entry and 11 for
  // "third entry": 120 in all, with no padding between entries.
  EXPECT_EQ(pacsupport::ReadFile(target_).size(), 8 + 3 * 32 + 5 + 11u);
}

TEST_F(PacWriterTest, AnAbandonedArchiveLeavesTheTargetAsItWas) {
  { std::ofstream(target_, std::ios::binary) << "old"; }
  // The first round drops the writer without a call, leaving the cleanup to its destructor; the
  // second has a commit refused and then abandons explicitly. Both must leave the old file alone.
  for (const bool tryCommit : {false, true}) {
    pacconv::PacWriter writer;
    ASSERT_TRUE(writer.Create(target_, 2));
    ASSERT_TRUE(writer.Add(Named("a"), ToBytes("new")));
    if (tryCommit) {
      // One entry short of what was announced: refused, not renamed.
      EXPECT_FALSE(writer.Commit());
      writer.Abandon();
    }
  }
  EXPECT_EQ(pacsupport::ReadFile(target_), ToBytes("old"));
  EXPECT_EQ(DirNames(), std::vector<std::string>{"game.pac"});
}

// Until it is complete the archive is nobody's business but its owner's,
// whatever the target's permissions will make of it.
TEST_F(PacWriterTest, TheTemporaryIsTheOwnersAloneUntilCommitted) {
#ifdef _WIN32
  GTEST_SKIP() << "permissions on Windows are the folder's";
#else
  struct Case {
    const char* what;
    std::optional<fs::perms> target;  // none: a new archive
  };
  // The mask can only be read by setting it, so it is put back at once. It belongs to the whole
  // process, not just this thread.
  const mode_t mask = umask(0);
  umask(mask);
  for (const Case& c : {Case{"a new archive", std::nullopt}, Case{"a readable target", fs::perms(0644)},
                        Case{"a private target", fs::perms(0600)}}) {
    SCOPED_TRACE(c.what);
    fs::remove(target_);
    if (c.target) {
      pacsupport::WriteFile(target_, ToBytes("old"));
      // Set explicitly because the mask would otherwise shape the mode of the file just written.
      fs::permissions(target_, *c.target);
    }
    pacconv::PacWriter writer;
    ASSERT_TRUE(writer.Create(target_, 0));
    EXPECT_EQ(fs::status(writer.temporaryPath()).permissions(), fs::perms(0600));
    ASSERT_TRUE(writer.Commit()) << writer.error();
    // A replaced target passes its mode on to the new archive; a new one gets the usual default,
    // for example 0666 & ~022 = 0644.
    EXPECT_EQ(fs::status(target_).permissions(), c.target.value_or(fs::perms(0666 & ~mask)));
  }
#endif
}

// Two writers of one target at once: the second waits until the first has
// replaced it, so whatever it read of the target after that is current.
TEST_F(PacWriterTest, ASecondWriterReadsTheTargetOnlyOnceTheFirstHasReplacedIt) {
  pacconv::PacWriter first;
  ASSERT_TRUE(first.Create(target_, 0));
  // Atomic because the second thread writes them while this one reads them.
  std::atomic<bool> waiting = false, opened = false;
  std::thread second([&] {
    pacconv::PacWriter writer;
    opened = writer.Open(target_, [&] { waiting = true; });
    // The first one's archive is there by now.
    EXPECT_TRUE(fs::exists(target_));
  });
  while (!waiting) std::this_thread::yield();
  // The second writer has reported that it is waiting and the first still holds the folder, so its
  // Open cannot have returned yet.
  EXPECT_FALSE(opened);
  // Commit itself has to let the folder go: `first` is still alive at the join below, so a hold
  // that lasted until its destructor would block the test forever.
  ASSERT_TRUE(first.Commit()) << first.error();
  second.join();
  EXPECT_TRUE(opened);
}

// A writer holds its target's folder alone until it is done: a second one
// waits, says so once, and can be stopped while it waits.
TEST_F(PacWriterTest, ASecondWriterInTheFolderWaitsForTheFirst) {
  // Held by pointer so that it can be destroyed in the middle of the test, which is what frees the
  // folder here.
  auto first = std::make_unique<pacconv::PacWriter>();
  ASSERT_TRUE(first->Open(target_)) << first->error();
  pacconv::PacWriter second;
  int told = 0;
  // Turns true only after the waiting callback has run, so the first Open must announce the wait
  // before a stop can end it.
  const auto stop = [&] { return told > 0; };
  // The target differs from the first writer's on purpose: what is held is the folder, not the
  // single file.
  EXPECT_FALSE(second.Open(
      temp_ / "other.pac", [&] { ++told; }, stop));
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(second.stopped());
  first.reset();
  // `stop` already returns true here, yet Open succeeds: with the folder free there is no wait to
  // stop, and no second announcement. It also shows that a writer can be opened again after a
  // stopped attempt.
  EXPECT_TRUE(second.Open(
      temp_ / "other.pac", [&] { ++told; }, stop))
      << second.error();
  EXPECT_EQ(told, 1);
}

TEST_F(PacWriterTest, ReportsATargetFolderThatDoesNotExist) {
  pacconv::PacWriter writer;
  // Create does not make missing folders; it fails, and the error must contain the path so the
  // user can tell which folder is meant.
  EXPECT_FALSE(writer.Create((dir_ / "missing" / "game.pac").string(), 0));
  EXPECT_NE(writer.error().find("missing"), std::string::npos) << writer.error();
}

}  // namespace
