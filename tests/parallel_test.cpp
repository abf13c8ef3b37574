// With worker threads, entries are decoded out of order but written in
// directory order by the calling thread. Each archive here starts with a
// large entry, which keeps the writer busy while the workers finish the
// small ones after it; none of those may reach the disk before it, after a
// failure, or after a stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cmp_decoder.h"
#include "conversion.h"
#include "pac_builder.h"
#include "temp_dir.h"

namespace {

using pac::ConvertResult;
using pac::Failure;
using pactest::Bytes;
using pactest::Compressed;
using pactest::FixtureEntry;
using pactest::Stored;
using pactest::ToBytes;
using Files = std::vector<std::pair<std::string, Bytes>>;

// Large enough for the helper that decodes while writing, too.
constexpr uint32_t kBigSize = 2u << 20;

const Bytes kBigStream = pactest::RepeatingStream(kBigSize);

const Bytes kBigContent = [] {
  Bytes out(kBigSize);
  pac::DecodeCmp(kBigStream.data(), kBigStream.size(), out.data(), out.size());
  return out;
}();

FixtureEntry Big(const char* name) { return Compressed(name, pactest::CmpEntry(kBigStream, kBigSize)); }

// `first`, then eight small stored entries s0..s7.
std::vector<FixtureEntry> Then(std::vector<FixtureEntry> first) {
  for (int i = 0; i < 8; ++i) first.push_back(Stored("s" + std::to_string(i), "small " + std::to_string(i)));
  return first;
}

Files Smalls() {
  Files files;
  for (int i = 0; i < 8; ++i) files.push_back({"s" + std::to_string(i), ToBytes("small " + std::to_string(i))});
  return files;
}

Files With(Files files, Files more) {
  files.insert(files.end(), more.begin(), more.end());
  std::sort(files.begin(), files.end());
  return files;
}

class StopAfter : public pac::ConvertEvents {
 public:
  explicit StopAfter(int entries) : entries_(entries) {}
  bool ShouldStop() override { return entries_ >= 0 && written_ >= entries_; }
  void OnEntryStarted(uint32_t index, const std::string&) override { started = static_cast<int>(index); }
  void OnEntryWritten(uint32_t, uint64_t) override { ++written_; }
  int started = -1;

 private:
  int entries_;
  int written_ = 0;
};

struct OrderCase {
  const char* what;
  std::vector<FixtureEntry> entries;
  int stopAfter;  // entries written before a stop is asked for; -1: never
  ConvertResult result;
  Failure failure;
  uint32_t atEntry;
  Files files;
};

class ParallelTest : public ::testing::TestWithParam<unsigned> {
 protected:
  pactest::TempDir dir;
};

TEST_P(ParallelTest, FilesFollowDirectoryOrder) {
  FixtureEntry cut = Stored("cut", "x");
  cut.sizeOverride = 1 << 30;
  const std::vector<OrderCase> cases = {
      {"a later duplicate replaces a large earlier one", Then({Big("same"), Stored("same", "last")}), -1,
       ConvertResult::Converted, Failure::None, 0, With({{"same", ToBytes("last")}}, Smalls())},
      {"a large later duplicate replaces an earlier one", Then({Stored("same", "first"), Big("same")}), -1,
       ConvertResult::Converted, Failure::None, 0, With({{"same", kBigContent}}, Smalls())},
      {"a name that cannot be a file",
       Then({Big("big"), Stored("../x", "x")}),
       -1,
       ConvertResult::NotConverted,
       Failure::CannotCreateOutput,
       1,
       {{"big", kBigContent}}},
      {"a stream that cannot hold its decoded size",
       Then({Big("big"), Compressed("bad", pactest::CmpEntry(Bytes(4, 0), 1000))}),
       -1,
       ConvertResult::NotConverted,
       Failure::DamagedArchive,
       1,
       {{"big", kBigContent}}},
      {"an entry beyond the end of the file",
       Then({Big("big"), cut}),
       -1,
       ConvertResult::NotConverted,
       Failure::DamagedArchive,
       1,
       {{"big", kBigContent}}},
      {"a stop after the large entry",
       Then({Big("big")}),
       1,
       ConvertResult::Stopped,
       Failure::None,
       1,
       {{"big", kBigContent}}},
      {"a stop before anything", Then({Big("big")}), 0, ConvertResult::Stopped, Failure::None, 0, {}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir / "game");
    pactest::WriteFile(dir / "game.pac", pactest::BuildArchive(c.entries));
    StopAfter events(c.stopAfter);
    const pac::ConvertOutcome outcome = pac::ConvertArchive(dir / "game.pac", dir / "game", events,
                                                            {.threads = GetParam(), .threadsFromAverageEntry = 0});
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.failure, c.failure);
    if (c.result != ConvertResult::Converted) {
      EXPECT_EQ(outcome.entryIndex, c.atEntry);
    }
    EXPECT_TRUE(pactest::Tree(dir / "game") == c.files);
    EXPECT_EQ(pactest::Tree(dir.path()).size(), c.files.size() + 1);  // nothing outside game/ but the archive
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, ParallelTest, ::testing::Values(1u, 4u),
                         [](const auto& info) { return "j" + std::to_string(info.param); });

// Workers let a stop in while a large file is being written; that file is
// then dropped. In the calling thread alone the file is finished first.
TEST(ParallelStop, DropsTheFileBeingWritten) {
  struct Case {
    unsigned threads;
    uint32_t stoppedAt;
    Files files;
  };
  const Bytes huge(20u << 20, 'h');  // more than one piece of writing
  for (const Case& c : {Case{4, 1, {{"a", ToBytes("1")}}}, Case{1, 2, {{"a", ToBytes("1")}, {"huge", huge}}}}) {
    SCOPED_TRACE(c.threads);
    pactest::TempDir dir;
    pactest::WriteFile(dir / "game.pac",
                       pactest::BuildArchive({Stored("a", "1"), {ToBytes("huge"), huge}, Stored("z", "2")}));
    // Says stop as soon as the huge entry has started.
    class StopInHuge : public StopAfter {
     public:
      StopInHuge() : StopAfter(-1) {}
      bool ShouldStop() override { return started >= 1; }
    } events;
    const pac::ConvertOutcome outcome = pac::ConvertArchive(dir / "game.pac", dir / "game", events,
                                                            {.threads = c.threads, .threadsFromAverageEntry = 0});
    EXPECT_EQ(outcome.result, ConvertResult::Stopped);
    EXPECT_EQ(outcome.entryIndex, c.stoppedAt);
    EXPECT_TRUE(pactest::Tree(dir / "game") == c.files);
  }
}

}  // namespace
