#include "pacconv/conversion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive_builder.h"
#include "bitmap_builder.h"
#include "files.h"
#include "output_file.h"
#include "pacconv/bitmap_png.h"
#include "pacconv/os.h"
#include "process.h"

namespace {

using pacconv::ConvertResult;
using pacconv::Failure;
using pacsupport::Bytes;
using pacsupport::Compressed;
using pacsupport::Files;
using pacsupport::FixtureEntry;
using pacsupport::Stored;
using pacsupport::StreamWriter;
using pacsupport::ToBytes;

// Records what the loop tells its front end, and can stop it or act
// between entries. With worker threads the loop may ask again while it
// waits; asks in a row count as one.
class RecordingEvents : public pacconv::ConvertEvents {
 public:
  void OnArchiveOpened(uint32_t count) override {
    log.push_back("open " + std::to_string(count));
    if (onOpened) onOpened();
  }
  bool ShouldStop() override {
    if (log.empty() || log.back() != "ask") log.push_back("ask");
    return stopBeforeEntry >= 0 && written >= stopBeforeEntry;
  }
  void OnEntryStarted(uint32_t index, const std::string& path) override {
    log.push_back("start " + std::to_string(index) + " " + std::filesystem::path(path).filename().string());
  }
  void OnKeptAsBitmap(uint32_t index, const std::string& path, const pacconv::BitmapProblem& why) override {
    log.push_back("kept " + std::to_string(index) + " " + std::filesystem::path(path).filename().string() + ": " +
                  pacconv::Describe(why));
  }
  void OnEntryWritten(uint32_t index, uint64_t bytes) override {
    log.push_back("written " + std::to_string(index) + " " + std::to_string(bytes));
    ++written;
    if (written == 1 && onFirstWritten) onFirstWritten();
  }
  void OnEntryZeroFilled(const pacconv::FailureReport& warning) override {
    log.push_back("zero-filled: " + pacconv::DescribeWarning(warning));
  }
  void OnEntryKept(uint32_t index, const std::string& path) override {
    log.push_back("kept " + std::to_string(index) + " " + std::filesystem::path(path).filename().string());
  }
  void OnEntryNotChosen(uint32_t index) override { log.push_back("not chosen " + std::to_string(index)); }
  // The log without the asks, which depend on the threads.
  std::vector<std::string> Told() const {
    std::vector<std::string> told;
    for (const std::string& line : log)
      if (line != "ask") told.push_back(line);
    return told;
  }

  std::vector<std::string> log;
  int stopBeforeEntry = -1;
  int written = 0;
  std::function<void()> onOpened;
  std::function<void()> onFirstWritten;
};

// Every case runs in the calling thread and with worker threads: the files
// and the outcome must not depend on it.
class ConversionTest : public ::testing::TestWithParam<unsigned> {
 protected:
  pacconv::ConvertOutcome Convert(const Bytes& archive) { return Convert(archive, options()); }
  pacconv::ConvertOutcome Convert(const Bytes& archive, const pacconv::ConvertOptions& with) {
    pacsupport::WriteFile(archivePath(), archive);
    return pacconv::ConvertArchive(archivePath(), outDir(), events, with);
  }
  // Workers even for these small entries, which would not get them.
  pacconv::ConvertOptions options() const { return {.threads = GetParam(), .threadsFromCmpBytes = 0}; }
  std::string archivePath() const { return dir / "game.pac"; }
  std::string outDir() const { return dir / "game"; }
  Files Output() const { return pacsupport::FilesIn(outDir()); }

  pacsupport::TempDir dir;
  RecordingEvents events;
};

const Bytes kBitmapStream = StreamWriter().Literals("BM").Match(2031, 4).Finish();  // BMBMBM
const Bytes kRiffStream = StreamWriter().Literals("RIFF").Finish();

TEST_P(ConversionTest, WritesEveryEntryDecodedOrStored) {
  FixtureEntry withReserved = Stored("misc1.dat", "plain bytes");
  withReserved.reserved = Bytes{1, 2, 3, 4, 5, 6, 7, 8};
  Bytes cmpWithReserved = pacsupport::CmpEntry(kRiffStream, 4, static_cast<uint32_t>(kRiffStream.size()), 0xDEADBEEF);
  const auto outcome = Convert(pacsupport::BuildArchive({
      Compressed("pic1.dat", pacsupport::CmpEntry(kBitmapStream, 6)),
      Compressed("snd1.dat", cmpWithReserved),
      withReserved,
      Stored("empty", ""),
      Compressed("nothing.dat", pacsupport::CmpEntry(kBitmapStream, 0)),
      Stored("title.dat", "BM stored as is"),
  }));
  EXPECT_EQ(ResultOf(outcome), ConvertResult::Converted);
  EXPECT_EQ(outcome.failure, Failure::None);
  EXPECT_EQ(Output(), (Files{
                          {"empty", {}},
                          {"misc1.dat", ToBytes("plain bytes")},
                          {"nothing.bmp", {}},
                          {"pic1.bmp", ToBytes("BMBMBM")},
                          {"snd1.wav", ToBytes("RIFF")},
                          {"title.dat", ToBytes("BM stored as is")},
                      }));
  EXPECT_EQ(events.log.front(), "open 6");
  EXPECT_EQ(std::vector<std::string>(events.log.begin() + 1, events.log.begin() + 4),
            (std::vector<std::string>{"ask", "start 0 pic1.bmp", "written 0 6"}));
}

// With png, bitmaps a PNG carries are written as PNG under their PNG names,
// in order and whoever writes them; the others are written as they are,
// each told once; stored entries keep their names whatever they hold.
TEST_P(ConversionTest, BitmapsAsPng) {
  const Bytes bitmap = pacsupport::MakeBitmap({.bits = 24, .pixels = {1, 2, 3, 4, 5, 6}});
  const Bytes rle = pacsupport::MakeBitmap(
      {.bits = 8, .height = 1, .compression = 1, .palette = {{1, 2, 3}}, .rawPixels = {3, 0, 0, 1}});
  std::vector<uint8_t> png;
  ASSERT_FALSE(pacconv::BitmapToPng(bitmap, png));
  pacconv::ConvertOptions pngOptions = options();
  pngOptions.png = true;
  pacsupport::WriteFile(archivePath(), pacsupport::BuildArchive({
                                           pacsupport::CompressedLiterals("a.dat", bitmap),
                                           pacsupport::CompressedLiterals("b.dat", rle),
                                           Stored("c.bmp", bitmap),
                                           pacsupport::CompressedLiterals("d.dat", bitmap),
                                       }));
  const auto outcome = pacconv::ConvertArchive(archivePath(), outDir(), events, pngOptions);
  EXPECT_EQ(ResultOf(outcome), ConvertResult::Converted);
  EXPECT_EQ(Output(), (Files{{"a.png", Bytes(png.begin(), png.end())},
                             {"b.bmp", rle},
                             {"c.bmp", bitmap},
                             {"d.png", Bytes(png.begin(), png.end())}}));
  std::vector<std::string> told;
  for (const std::string& line : events.log)
    if (line.starts_with("start") || line.starts_with("kept")) told.push_back(line);
  EXPECT_EQ(told, (std::vector<std::string>{"start 0 a.png", "start 1 b.bmp",
                                            "kept 1 b.bmp: the bitmap's pixels are RLE8-compressed", "start 2 c.bmp",
                                            "start 3 d.png"}));
}

TEST_P(ConversionTest, DegenerateCompressedEntries) {
  const auto outcome = Convert(pacsupport::BuildArchive({
      // too short for a head: an empty file under the stored name
      Compressed("short.dat", Bytes{0xA1, 0x53, 0x00, 0x00, 0x10}),
      // packedSize beyond the entry: only the entry's own bytes are decoded
      Compressed("long.dat", pacsupport::CmpEntry(StreamWriter().Literals("ab").Finish(), 4, 1000)),
      // a stream that ends early still gives origSize bytes
      Compressed("early.dat", pacsupport::CmpEntry(StreamWriter().Literal('z').Finish(), 3)),
  }));
  EXPECT_EQ(ResultOf(outcome), ConvertResult::Converted);
  EXPECT_EQ(Output(), (Files{
                          {"early.dat", {'z', 0, 0}},
                          {"long.dat", {'a', 'b', 0, 0}},
                          {"short.dat", {}},
                      }));
}

TEST_P(ConversionTest, EmptyArchiveCreatesTheFolder) {
  const auto outcome = Convert(pacsupport::BuildArchive({}));
  EXPECT_EQ(ResultOf(outcome), ConvertResult::Converted);
  EXPECT_TRUE(std::filesystem::is_directory(outDir()));
  EXPECT_TRUE(Output().empty());
  EXPECT_EQ(events.log, std::vector<std::string>{"open 0"});
}

TEST_P(ConversionTest, OverwritesExistingFiles) {
  std::filesystem::create_directory(outDir());
  pacsupport::WriteFile(dir / "game/a.txt", ToBytes("a much longer old content"));
  pacsupport::WriteFile(dir / "game/other", ToBytes("kept"));
  Convert(pacsupport::BuildArchive({Stored("a.txt", "new")}));
  EXPECT_EQ(Output(), (Files{{"a.txt", ToBytes("new")}, {"other", ToBytes("kept")}}));
}

TEST_P(ConversionTest, StopIsSeenBeforeTheNextEntryOnly) {
  const Bytes archive = pacsupport::BuildArchive({Stored("a", "1"), Stored("b", "2"), Stored("c", "3")});
  events.stopBeforeEntry = 2;
  auto outcome = Convert(archive);
  EXPECT_EQ(ResultOf(outcome), ConvertResult::Stopped);
  EXPECT_EQ(outcome.entryIndex, 2u);
  EXPECT_EQ(Output(), (Files{{"a", ToBytes("1")}, {"b", ToBytes("2")}}));

  // Asked after the last entry is written: nobody asks any more.
  RecordingEvents late;
  late.stopBeforeEntry = 3;
  outcome = pacconv::ConvertArchive(archivePath(), outDir(), late, options());
  EXPECT_EQ(ResultOf(outcome), ConvertResult::Converted);
}

TEST_P(ConversionTest, MissingArchiveCannotBeOpened) {
  const auto outcome = pacconv::ConvertArchive(dir / "absent.pac", outDir(), events, options());
  EXPECT_EQ(outcome.failure, Failure::CannotOpenArchive);
  EXPECT_FALSE(std::filesystem::exists(outDir()));
}

TEST_P(ConversionTest, ShiftJisNamesAreWrittenAsUtf8) {
  Convert(pacsupport::BuildArchive({Stored("\x95\x5C\x8E\xA6.txt", "hyouji")}));
  EXPECT_EQ(Output(), (Files{{"表示.txt", ToBytes("hyouji")}}));
}

// Whoever may rename in the output folder's parent can swap the folder for a
// link to a folder of someone else's while the files are being written;
// they keep going into the folder that was opened.
TEST_P(ConversionTest, OutputFolderSwappedForALinkMidway) {
#ifdef _WIN32
  GTEST_SKIP() << "an open folder cannot be renamed on Windows; the Windows table covers it";
#else
  const std::string victim = dir / "victim";
  std::filesystem::create_directory(victim);
  pacsupport::WriteFile(victim + "/authorized_keys", ToBytes("the owner's"));
  events.onFirstWritten = [&] {
    std::filesystem::rename(outDir(), dir / "moved");
    std::filesystem::create_directory_symlink(victim, outDir());
  };
  std::vector<FixtureEntry> entries;
  for (int i = 0; i < 6; ++i)
    entries.push_back(pacsupport::CompressedLiterals("part" + std::to_string(i), ToBytes("p")));
  entries.push_back(Stored("authorized_keys", "the attacker's"));
  const auto outcome = Convert(pacsupport::BuildArchive(entries));
  EXPECT_EQ(ResultOf(outcome), ConvertResult::Converted);
  EXPECT_EQ(pacsupport::Snapshot(victim), (pacsupport::Tree{{"authorized_keys", "file:the owner's"}}));
  EXPECT_EQ(pacsupport::FilesIn(dir / "moved").size(), 7u);
#endif
}

// Two conversions into one folder at once: each file is whole, from one
// archive or the other, never a mix.
TEST_P(ConversionTest, ConcurrentConversionsNeverMixAFile) {
  const size_t size = 3u << 20;
  auto archiveOf = [&](char fill) {
    std::vector<FixtureEntry> entries;
    for (int i = 0; i < 4; ++i) entries.push_back({ToBytes("f" + std::to_string(i)), Bytes(size, fill)});
    return pacsupport::BuildArchive(entries);
  };
  pacsupport::WriteFile(dir / "a.pac", archiveOf('a'));
  pacsupport::WriteFile(dir / "b.pac", archiveOf('b'));
  std::thread other([&] {
    pacconv::ConvertEvents quiet;
    pacconv::ConvertArchive(dir / "b.pac", outDir(), quiet, options());
  });
  pacconv::ConvertEvents quiet;
  pacconv::ConvertArchive(dir / "a.pac", outDir(), quiet, options());
  other.join();
  for (const auto& [name, bytes] : Output()) {
    SCOPED_TRACE(name);
    ASSERT_EQ(bytes.size(), size);
    EXPECT_TRUE(bytes == Bytes(size, 'a') || bytes == Bytes(size, 'b'));
  }
  EXPECT_EQ(Output().size(), 4u);
}

// Entries the filter does not choose are passed over: neither their names
// nor their streams can fail the archive. The patterns that matched are
// those of the entries the loop reached, in archive order, whatever the
// workers read ahead.
TEST_P(ConversionTest, FilterPassesOverWhatItDoesNotChoose) {
  const FixtureEntry impossible = Compressed("huge.dat", pacsupport::CmpEntry(Bytes(4, 0), 0xFFFFFFFF));
  pacconv::EntryFilter filter({"*.bmp", "*.txt", "zz"}, {});
  pacconv::ConvertOptions choosing = options();
  choosing.filter = &filter;
  pacsupport::WriteFile(archivePath(), pacsupport::BuildArchive({
                                           pacsupport::CompressedLiterals("a.dat", ToBytes("BMa")),
                                           Stored("../evil", "x"),
                                           impossible,
                                           Stored("b.txt", "b"),
                                       }));
  auto outcome = pacconv::ConvertArchive(archivePath(), outDir(), events, choosing);
  EXPECT_EQ(ResultOf(outcome), ConvertResult::Converted);
  EXPECT_EQ(Output(), (Files{{"a.bmp", ToBytes("BMa")}, {"b.txt", ToBytes("b")}}));
  EXPECT_EQ(events.Told(), (std::vector<std::string>{"open 4", "start 0 a.bmp", "written 0 3", "not chosen 1",
                                                     "not chosen 2", "start 3 b.txt", "written 3 1"}));
  EXPECT_EQ(filter.Unmatched(), std::vector<std::string>{"zz"});

  // Damage at a chosen entry ends the archive there: the entry after it
  // was not reached, so its pattern matched nothing.
  std::filesystem::remove_all(outDir());
  pacconv::EntryFilter late({"*.dat", "late*"}, {});
  choosing.filter = &late;
  pacsupport::WriteFile(archivePath(), pacsupport::BuildArchive({impossible, Stored("late.txt", "l")}));
  outcome = pacconv::ConvertArchive(archivePath(), outDir(), events, choosing);
  EXPECT_EQ(outcome.failure, Failure::DamagedArchive);
  EXPECT_EQ(late.Unmatched(), std::vector<std::string>{"late*"});
  EXPECT_TRUE(Output().empty());
}

// With keepExisting, what had an entry's name before the run stays; what
// the run wrote itself is replaced by a later entry, also one of another
// archive of the same run.
TEST_P(ConversionTest, KeepExistingLeavesWhatWasThere) {
  std::filesystem::create_directory(outDir());
  pacsupport::WriteFile(dir / "game/a.txt", ToBytes("before the run"));
  std::set<pacconv::os::FileId> run;
  pacconv::ConvertOptions keeping = options();
  keeping.keepExisting = true;
  keeping.writtenByRun = &run;
  const auto outcome = Convert(
      pacsupport::BuildArchive({Stored("a.txt", "1"), Stored("b", "first"), Stored("b", "second"), Stored("c", "c")}),
      keeping);
  EXPECT_EQ(ResultOf(outcome), ConvertResult::Converted);
  EXPECT_EQ(Output(), (Files{{"a.txt", ToBytes("before the run")}, {"b", ToBytes("second")}, {"c", ToBytes("c")}}));
  EXPECT_EQ(events.Told()[1], "start 0 a.txt");
  EXPECT_EQ(events.Told()[2], "kept 0 a.txt");

  // The next archive of the run replaces b, which the run wrote, and keeps a.txt.
  EXPECT_EQ(Convert(pacsupport::BuildArchive({Stored("b", "third"), Stored("a.txt", "2")}), keeping).failure,
            Failure::None);
  EXPECT_EQ(Output(), (Files{{"a.txt", ToBytes("before the run")}, {"b", ToBytes("third")}, {"c", ToBytes("c")}}));

  // A new run: everything is there before it.
  std::set<pacconv::os::FileId> next;
  keeping.writtenByRun = &next;
  EXPECT_EQ(Convert(pacsupport::BuildArchive({Stored("b", "fourth")}), keeping).failure, Failure::None);
  EXPECT_EQ(pacsupport::ReadFile(dir / "game/b"), ToBytes("third"));
}

// A stream that ends before origSize is told after its file, once, with
// the line check gives.
TEST_P(ConversionTest, StreamThatEndsEarlyIsToldAfterItsFile) {
  Convert(pacsupport::BuildArchive({
      Compressed("early.dat", pacsupport::CmpEntry(StreamWriter().Literal('z').Finish(), 3)),
      pacsupport::CompressedLiterals("whole.dat", ToBytes("ok")),
  }));
  EXPECT_EQ(events.Told(),
            (std::vector<std::string>{"open 2", "start 0 early.dat", "written 0 3",
                                      "zero-filled: entry 0 (early.dat): warning: the stream ends after 1 of 3 bytes "
                                      "(extract fills the rest with zeros)",
                                      "start 1 whole.dat", "written 1 2"}));
}

#ifndef _WIN32
// Runs the conversion in a child process under `limits`; the failure it
// ended with.
Failure ConvertInChild(const std::string& archive, const std::string& outDir, const pacconv::ConvertOptions& options,
                       const pacsupport::RunOptions& limits) {
  return static_cast<Failure>(pacsupport::InChild(
      [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        pacconv::ConvertEvents events;
        return static_cast<int>(pacconv::ConvertArchive(archive, outDir, events, options).failure);
      },
      limits));
}

#endif

TEST_P(ConversionTest, EntryBeyondMemoryIsFatal) {
#ifdef _WIN32
  GTEST_SKIP() << "address-space limits and fork are POSIX";
#else
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address space limits do not mix with the sanitizer's shadow memory";
#endif
  // A CMP1 entry's stored bytes are read whole; a sparse file makes a large
  // one cheap to stage.
  const uint32_t size = 300u << 20;
  FixtureEntry huge = Compressed("huge.dat", pacsupport::CmpEntry({}, 0, 0));
  huge.sizeOverride = size;
  Bytes archive = pacsupport::BuildArchive({Stored("first", "1"), huge});
  pacsupport::WriteFile(archivePath(), archive);
  std::filesystem::resize_file(archivePath(), archive.size() + size - huge.data.size());
  const Failure failure = ConvertInChild(archivePath(), outDir(), options(), {.addressSpaceLimit = 200u << 20});
  EXPECT_EQ(failure, Failure::OutOfMemory);
  EXPECT_EQ(Output(), (Files{{"first", ToBytes("1")}}));
#endif
}

// A link on the way to the output folder turned to another folder midway
// sends no file there: every file is made and named in the folder that was
// opened.
TEST_P(ConversionTest, ALinkOnTheWayTurnedMidwaySendsNoFileElsewhere) {
  std::filesystem::create_directories(dir / "mine/game");
  std::filesystem::create_directories(dir / "theirs/game");
  const pacsupport::FolderLink via(dir / "via", "mine");
  events.onFirstWritten = [&] { via.Point("theirs"); };
  std::vector<FixtureEntry> entries;
  Files expected;
  for (int i = 0; i < 6; ++i) {
    entries.push_back(Stored("e" + std::to_string(i), "e"));
    expected["e" + std::to_string(i)] = ToBytes("e");
  }
  pacsupport::WriteFile(archivePath(), pacsupport::BuildArchive(entries));
  const auto outcome = pacconv::ConvertArchive(archivePath(), dir / "via/game", events, options());
  EXPECT_EQ(ResultOf(outcome), ConvertResult::Converted) << outcome.detail;
  EXPECT_TRUE(pacsupport::Snapshot(dir / "theirs/game").empty());
  EXPECT_EQ(pacsupport::FilesIn(dir / "mine/game"), expected);
}

#ifdef _WIN32
// Held open without leave to be deleted, the output folder cannot be
// renamed, nor another put in its place, while files are written into it.
TEST_P(ConversionTest, TheOutputFolderCannotBeRenamedMidway) {
  std::error_code renamed;
  events.onFirstWritten = [&] { std::filesystem::rename(outDir(), dir / "moved", renamed); };
  const auto outcome = Convert(pacsupport::BuildArchive({Stored("a", "1"), Stored("b", "2")}));
  EXPECT_TRUE(renamed) << "the folder was renamed";
  EXPECT_EQ(ResultOf(outcome), ConvertResult::Converted);
  EXPECT_EQ(Output(), (Files{{"a", ToBytes("1")}, {"b", ToBytes("2")}}));
}

// On Windows a file answers to its short (8.3) name too: an entry named
// like that would replace another file, the user's or an earlier entry's.
struct ShortNameCase {
  const char* what;
  std::string longName;
  bool usersFile;  // there before the conversion; otherwise the first entry writes it
};

TEST_P(ConversionTest, AShortNameNeverReplacesTheFileItStandsFor) {
  const ShortNameCase cases[] = {
      {"the user's file", "savedata_backup.dat", true},
      {"an earlier entry's file", "abcdefghij.txt", false},
  };
  for (const ShortNameCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(outDir());
    std::filesystem::remove_all(dir / "probe");
    std::filesystem::create_directory(outDir());
    std::filesystem::create_directory(dir / "probe");
    // An earlier entry's file gets its short name when it is written; a
    // file of the same name in a fresh folder gets the same one.
    const std::string there = dir / ((c.usersFile ? "game/" : "probe/") + c.longName);
    pacsupport::WriteFile(there, ToBytes("kept"));
    const std::string alias = pacsupport::ShortNameOf(there);
    if (alias == c.longName) GTEST_SKIP() << "the volume makes no short names";
    std::vector<FixtureEntry> entries = {Stored(alias, "replaced")};
    if (!c.usersFile) entries.insert(entries.begin(), Stored(c.longName, "kept"));
    const auto outcome = Convert(pacsupport::BuildArchive(entries));
    EXPECT_EQ(outcome.failure, Failure::CannotCreateOutput);
    EXPECT_EQ(outcome.entryIndex, entries.size() - 1);
    EXPECT_EQ(outcome.detail, "on Windows the name is only another way to write the name of " + c.longName +
                                  ", which would be replaced");
    EXPECT_EQ(pacsupport::Snapshot(outDir()), (pacsupport::Tree{{c.longName, "file:kept"}}));
  }
}
#endif

INSTANTIATE_TEST_SUITE_P(Threads, ConversionTest, ::testing::Values(1u, 4u),
                         [](const auto& test) { return "j" + std::to_string(test.param); });

}  // namespace
