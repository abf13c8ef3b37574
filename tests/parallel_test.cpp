// With worker threads, entries are decoded out of order but written in
// directory order by the calling thread. Each archive here starts with a
// large entry, which keeps the writer busy while the workers finish the
// small ones after it; none of those may reach the disk before it, after a
// failure, or after a stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/resource.h>
#endif

#include "archive_builder.h"
#include "files.h"
#include "pacconv/cmp_decoder.h"
#include "pacconv/conversion.h"
#include "pacconv/inspect.h"
#include "pacconv/packing.h"
#include "process.h"
#include "sample_data.h"

namespace {

using pacconv::ConvertResult;
using pacconv::Failure;
using pacsupport::Bytes;
using pacsupport::Compressed;
using pacsupport::Files;
using pacsupport::FixtureEntry;
using pacsupport::Stored;
using pacsupport::ToBytes;

// Large enough for the helper that decodes while writing, too.
constexpr uint32_t kBigSize = 2u << 20;

const Bytes kBigStream = pacsupport::RepeatingStream(kBigSize);

const Bytes kBigContent = [] {
  Bytes out(kBigSize);
  pacconv::DecodeCmp(kBigStream.data(), kBigStream.size(), out.data(), out.size());
  return out;
}();

FixtureEntry Big(const char* name) { return Compressed(name, pacsupport::CmpEntry(kBigStream, kBigSize)); }

// `first`, then eight small stored entries s0..s7.
std::vector<FixtureEntry> Then(std::vector<FixtureEntry> first) {
  for (int i = 0; i < 8; ++i) first.push_back(Stored("s" + std::to_string(i), "small " + std::to_string(i)));
  return first;
}

// Enough stored entries after a CMP1 one that every slot of the workers'
// ring has been used once, then an entry that runs past the end of the file.
constexpr uint32_t RingEntries() { return 64; }

std::vector<FixtureEntry> CutAfterRing() {
  std::vector<FixtureEntry> entries = {Compressed("cmp", pacsupport::CmpEntry(kBigStream, kBigSize))};
  for (uint32_t i = 0; i < RingEntries(); ++i) entries.push_back({ToBytes("r" + std::to_string(i)), Bytes(1000, 'r')});
  FixtureEntry cut = Stored("cut", "x");
  cut.sizeOverride = 1 << 20;
  entries.push_back(cut);
  return entries;
}

Files RingFiles() {
  Files files = {{"cmp", kBigContent}};
  for (uint32_t i = 0; i < RingEntries(); ++i) files["r" + std::to_string(i)] = Bytes(1000, 'r');
  return files;
}

class StopAfter : public pacconv::ConvertEvents {
 public:
  explicit StopAfter(int entries) : entries_(entries) {}
  bool ShouldStop() override { return entries_ >= 0 && written_ >= entries_; }
  void OnEntryStarted(uint32_t index, const std::string&) override { started = static_cast<int>(index); }
  void OnEntryWritten(uint32_t, uint64_t) override { ++written_; }
  std::atomic<int> started = -1;  // read by workers through ShouldAbort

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
  pacsupport::TempDir dir;
};

// Later duplicates, unusable names and damage after a large entry are rows
// of the fault tables (faults/extraction_faults_test.cpp), which run them at
// every layer; what is left here only the core can stage.
TEST_P(ParallelTest, FilesFollowDirectoryOrder) {
  const std::vector<OrderCase> cases = {
      {"a stop after the large entry",
       Then({Big("big")}),
       1,
       ConvertResult::Stopped,
       Failure::None,
       1,
       {{"big", kBigContent}}},
      {"a stop before anything", Then({Big("big")}), 0, ConvertResult::Stopped, Failure::None, 0, {}},
      // A slot whose CMP1 entry is done takes an entry that cannot be read:
      // nothing of the old entry may be taken for the new one.
      {"an entry cut short after a ring's worth of entries", CutAfterRing(), -1, ConvertResult::NotConverted,
       Failure::DamagedArchive, RingEntries() + 1, RingFiles()},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir / "game");
    pacsupport::WriteFile(dir / "game.pac", pacsupport::BuildArchive(c.entries));
    StopAfter events(c.stopAfter);
    const pacconv::ConvertOutcome outcome = pacconv::ConvertArchive(dir / "game.pac", dir / "game", events,
                                                                    {.threads = GetParam(), .threadsFromCmpBytes = 0});
    EXPECT_EQ(ResultOf(outcome), c.result);
    EXPECT_EQ(outcome.failure, c.failure);
    if (c.result != ConvertResult::Converted) {
      EXPECT_EQ(outcome.entryIndex, c.atEntry);
    }
    EXPECT_TRUE(pacsupport::FilesIn(dir / "game") == c.files);
    EXPECT_EQ(pacsupport::FilesIn(dir.path()).size(), c.files.size() + 1);  // nothing outside game/ but the archive
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, ParallelTest, ::testing::Values(1u, 4u),
                         [](const auto& test) { return "j" + std::to_string(test.param); });

// What -j may change is speed and memory, never the outcome: limits that
// the workers' files in flight run into first must give what one thread
// gives.
class AnyThreadCount : public ::testing::TestWithParam<unsigned> {
 protected:
  pacconv::ConvertOptions Options() const { return {.threads = GetParam(), .threadsFromCmpBytes = 0}; }
  pacsupport::TempDir dir;
};

TEST_P(AnyThreadCount, FitsTheOpenFileLimit) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no small limit on open handles";
#else
  std::vector<FixtureEntry> entries;
  Files expected;
  for (int i = 0; i < 600; ++i) {
    const std::string name = "e" + std::to_string(i);
    entries.push_back(pacsupport::CompressedLiterals(name, ToBytes(name)));
    expected[name] = ToBytes(name);
  }
  pacsupport::WriteFile(dir / "game.pac", pacsupport::BuildArchive(entries));
  constexpr int kNoLimit = 100;
  const int failure = pacsupport::InChild([&] {
    // The soft limit alone: valgrind keeps descriptors of its own above a
    // hard one.
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < 128) return kNoLimit;
    limit.rlim_cur = 128;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return kNoLimit;
    pacconv::ConvertEvents events;
    return static_cast<int>(pacconv::ConvertArchive(dir / "game.pac", dir / "game", events, Options()).failure);
  });
  if (failure == kNoLimit) GTEST_SKIP() << "the open-file limit cannot be lowered here";
  EXPECT_EQ(static_cast<Failure>(failure), Failure::None);
  EXPECT_TRUE(pacsupport::FilesIn(dir / "game") == expected);
#endif
}

TEST_P(AnyThreadCount, FullDiskStopsWhereOneThreadStops) {
#ifdef _WIN32
  GTEST_SKIP() << "mounting a small file system needs Linux";
#else
  std::vector<FixtureEntry> entries;
  for (int i = 0; i < 40; ++i)
    entries.push_back(Compressed("f" + std::to_string(i), pacsupport::CmpEntry(kBigStream, 1u << 20)));
  pacsupport::WriteFile(dir / "game.pac", pacsupport::BuildArchive(entries));
  struct Run {
    pacconv::ConvertOutcome outcome;
    std::vector<std::string> names;
  };
  const auto convert = [&](unsigned threads) -> std::optional<Run> {
    const std::string out = dir / ("out" + std::to_string(threads));
    std::filesystem::create_directory(out);
    if (mount("tmpfs", out.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=7m,mode=0755") != 0) return std::nullopt;
    pacconv::ConvertEvents events;
    Run run{pacconv::ConvertArchive(dir / "game.pac", out, events, {.threads = threads, .threadsFromCmpBytes = 0}), {}};
    for (const auto& [name, bytes] : pacsupport::FilesIn(out)) run.names.push_back(name);
    run.names.push_back(std::to_string(pacsupport::Snapshot(out).size()));  // no temporary left either
    umount2(out.c_str(), MNT_DETACH);
    return run;
  };
  const std::optional<Run> alone = convert(1);
  if (!alone) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  const std::optional<Run> now = convert(GetParam());
  ASSERT_TRUE(now);
  EXPECT_EQ(alone->outcome.failure, Failure::CannotWriteOutput);
  EXPECT_EQ(now->outcome.failure, alone->outcome.failure);
  EXPECT_EQ(now->outcome.entryIndex, alone->outcome.entryIndex);
  EXPECT_EQ(now->outcome.detail, alone->outcome.detail);
  EXPECT_EQ(now->names, alone->names);
#endif
}

// `count` small CMP1 entries, some replaced by those given.
std::vector<FixtureEntry> ManySmall(int count, const std::map<int, FixtureEntry>& instead) {
  std::vector<FixtureEntry> entries;
  for (int i = 0; i < count; ++i) {
    const std::string name = "e" + std::to_string(i);
    const auto other = instead.find(i);
    entries.push_back(other != instead.end() ? other->second : pacsupport::CompressedLiterals(name, ToBytes(name)));
  }
  return entries;
}

// check: every line, in the same order, and the same counts.
class CheckLines : public pacconv::CheckEvents {
 public:
  void OnProblem(const pacconv::ListedEntry& entry, const std::string& what) override {
    lines.push_back("problem " + std::to_string(entry.index) + " " + entry.name + ": " + what);
  }
  void OnNote(const pacconv::ListedEntry& entry, const std::string& what) override {
    lines.push_back("note " + std::to_string(entry.index) + " " + entry.name + ": " + what);
  }
  std::vector<std::string> lines;
};

TEST_P(AnyThreadCount, CheckReportsWhatOneThreadReports) {
  const Bytes early = pacsupport::CmpEntry(pacsupport::LiteralStream(ToBytes("BM")), 5);
  FixtureEntry cut = Compressed("cut", pacsupport::CmpEntry(kBigStream, kBigSize));
  cut.sizeOverride = static_cast<int64_t>(cut.data.size()) + 1000;
  const struct {
    const char* what;
    std::vector<FixtureEntry> entries;
  } cases[] = {
      {"a clean archive", {Big("big"), Stored("a", "a"), Compressed("b", pacsupport::CmpEntry(kBigStream, kBigSize))}},
      {"problems in many entries, and a note",
       {Big("big"), Compressed("early", early), Stored("a/b", "x"), Stored("Case", "Case"), Stored("case", "case"),
        Compressed("tiny", ToBytes("abc")), Compressed("late", early)}},
      {"an entry past the end of the file", {Big("big"), Stored("a", "a"), cut, Stored("never", "never")}},
      {"problems far into many small entries", ManySmall(600, {{450, Compressed("early", early)}, {520, cut}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pacsupport::WriteFile(dir / "game.pac", pacsupport::BuildArchive(c.entries));
    CheckLines alone, now;
    const pacconv::CheckOutcome one = pacconv::CheckArchive(dir / "game.pac", alone);
    const pacconv::CheckOutcome many =
        pacconv::CheckArchive(dir / "game.pac", now, {.threads = GetParam(), .threadsFromCmpBytes = 0});
    EXPECT_EQ(now.lines, alone.lines);
    EXPECT_EQ(many.failure, one.failure);
    EXPECT_EQ(many.done.count, one.done.count);
    EXPECT_EQ(many.done.problems, one.done.problems);
    EXPECT_EQ(many.done.notes, one.done.notes);
  }
}

// repack: what each replaced entry becomes, in order, and what ended it.
class RepackLines : public pacconv::PackEvents {
 public:
  explicit RepackLines(std::function<void()> started = {}) : started_(std::move(started)) {}
  void OnStarted(uint32_t) override {
    if (started_) started_();
  }
  void OnReplaced(uint32_t index, const std::string& name) override {
    lines.push_back(std::to_string(index) + " " + name);
  }
  std::vector<std::string> lines;

 private:
  std::function<void()> started_;
};

Bytes Bitmap(uint64_t seed) {
  Bytes out = ToBytes("BM");
  const Bytes pixels = pacsupport::Random(3000 + 500 * static_cast<size_t>(seed), seed, 6);
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

TEST_P(AnyThreadCount, RepackWritesWhatOneThreadWrites) {
  const std::string files = dir / "files";
  std::filesystem::create_directory(pacsupport::Path(files));
  const auto in = [&](const std::string& name) { return dir / ("files/" + name); };
  const char* kBitmaps[] = {"same.bmp", "edited.bmp", "longer.bmp", "kept.bmp", "shorter.bmp"};
  for (uint64_t i = 0; i < std::size(kBitmaps); ++i) pacsupport::WriteFile(in(kBitmaps[i]), Bitmap(i + 1));
  pacsupport::WriteFile(in("text.txt"), ToBytes("stored as it is"));
  pacconv::PackEvents quiet;
  ASSERT_EQ(pacconv::Pack({.dir = files, .archive = dir / "game.pac"}, quiet).failure, Failure::None);
  // A change of the same size is found only by decoding; one of another
  // size without.
  Bytes edited = Bitmap(2);
  edited[1000] ^= 1;
  pacsupport::WriteFile(in("edited.bmp"), edited);
  Bytes longer = Bitmap(3);
  longer.push_back('!');
  pacsupport::WriteFile(in("longer.bmp"), longer);
  pacsupport::WriteFile(in("shorter.bmp"), ToBytes("BM short"));
  pacsupport::WriteFile(in("text.txt"), ToBytes("a longer text, stored too"));

  struct Run {
    pacconv::PackOutcome outcome;
    std::vector<std::string> lines;
    Bytes archive;
  };
  int runs = 0;
  const auto repack = [&](unsigned threads, const std::function<void()>& started) {
    const std::string target = dir / ("new" + std::to_string(++runs) + ".pac");
    RepackLines events(started);
    Run run{
        pacconv::Repack({.original = dir / "game.pac", .archive = target, .dir = files, .threads = threads}, events),
        events.lines,
        {}};
    if (std::filesystem::exists(pacsupport::Path(target))) run.archive = pacsupport::ReadFile(target);
    return run;
  };
  const Run alone = repack(1, {});
  ASSERT_EQ(alone.outcome.failure, Failure::None);
  EXPECT_EQ(alone.outcome.done.replaced, 4u);
  const Run now = repack(GetParam(), {});
  EXPECT_EQ(now.outcome.failure, Failure::None);
  EXPECT_EQ(now.lines, alone.lines);
  EXPECT_TRUE(now.archive == alone.archive);

  // A file that grows once listed: the first such file ends the repack,
  // whatever the workers read after it.
  const auto grow = [&] {
    for (const char* name : {"kept.bmp", "same.bmp"}) {
      std::ofstream(pacsupport::Path(in(name)), std::ios::binary | std::ios::app) << "more";
    }
  };
  for (const char* name : {"kept.bmp", "same.bmp"}) pacsupport::WriteFile(in(name), Bitmap(name[0] == 'k' ? 4 : 1));
  const Run grownAlone = repack(1, grow);
  for (const char* name : {"kept.bmp", "same.bmp"}) pacsupport::WriteFile(in(name), Bitmap(name[0] == 'k' ? 4 : 1));
  const Run grown = repack(GetParam(), grow);
  EXPECT_EQ(grownAlone.outcome.failure, Failure::CannotReadInput);
  EXPECT_EQ(grown.outcome.failure, grownAlone.outcome.failure);
  EXPECT_EQ(grown.outcome.where, grownAlone.outcome.where);
  EXPECT_EQ(grown.outcome.detail, grownAlone.outcome.detail);
  EXPECT_EQ(grown.lines, grownAlone.lines);
  EXPECT_TRUE(grown.archive.empty());
}

INSTANTIATE_TEST_SUITE_P(Threads, AnyThreadCount, ::testing::Values(1u, 4u, 128u),
                         [](const auto& test) { return "j" + std::to_string(test.param); });

// A stop signal is seen between the pieces of a large file, which is then
// dropped: with workers and without, nothing of it is left.
TEST(ParallelStop, DropsTheFileBeingWritten) {
  struct Case {
    unsigned threads;
    uint32_t stoppedAt;
    Files files;
  };
  const Bytes huge(20u << 20, 'h');  // more than one piece of writing
  for (const Case& c : {Case{4, 1, {{"a", ToBytes("1")}}}, Case{1, 1, {{"a", ToBytes("1")}}}}) {
    SCOPED_TRACE(c.threads);
    pacsupport::TempDir dir;
    pacsupport::WriteFile(dir / "game.pac",
                          pacsupport::BuildArchive({Stored("a", "1"), {ToBytes("huge"), huge}, Stored("z", "2")}));
    // Aborts as soon as the huge entry has started.
    class StopInHuge : public StopAfter {
     public:
      StopInHuge() : StopAfter(-1) {}
      bool ShouldAbort() override { return started >= 1; }
    } events;
    const pacconv::ConvertOutcome outcome = pacconv::ConvertArchive(dir / "game.pac", dir / "game", events,
                                                                    {.threads = c.threads, .threadsFromCmpBytes = 0});
    EXPECT_EQ(ResultOf(outcome), ConvertResult::Stopped);
    EXPECT_EQ(outcome.entryIndex, c.stoppedAt);
    EXPECT_TRUE(pacsupport::FilesIn(dir / "game") == c.files);
    EXPECT_EQ(pacsupport::Snapshot(dir / "game").size(), c.files.size()) << "a temporary file was left";
  }
}

}  // namespace
