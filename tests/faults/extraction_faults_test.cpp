// One table per fault of extraction, each row a variant of it, run by
// every layer that can meet it (fault_table.h): the core at one and at four
// threads, pacconv extract, and in window_fault_tests the window.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "fault_table.h"
#include "pacconv/cmp_decoder.h"
#include "pacconv/os.h"
#include "pacconv/pac_format.h"

namespace pacsupport {
namespace {

using pacconv::Failure;
using Written = std::map<std::string, std::string>;

const std::string kHello = "hello";

// What the window shows of a batch of the one archive.
const std::vector<std::string> kWindowDone = {"変換終了しました。"};
const std::vector<std::string> kWindowDamaged = {"ファイルが壊れています！\ngame.pac"};
const std::vector<std::string> kWindowSilent = {};

Bytes Patterned(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7);
  return b;
}

// A small entry, then one far larger than both the tmpfs and the limits.
Bytes SmallThenBig() { return BuildArchive({Stored("a.txt", kHello), {ToBytes("big.bin"), Patterned(64 * 1024)}}); }

std::function<Bytes()> Holding(std::vector<FixtureEntry> entries) {
  return [entries] { return BuildArchive(entries); };
}

// A large CMP1 entry keeps the writer busy while workers finish the small
// ones after it; none of those may reach the disk before it or after a
// failure. Large enough for the writer that decodes while writing, too.
constexpr uint32_t kBigSize = 2u << 20;
const Bytes kBigStream = RepeatingStream(kBigSize);
const std::string kBigContent = [] {
  Bytes out(kBigSize);
  pacconv::DecodeCmp(kBigStream.data(), kBigStream.size(), out.data(), out.size());
  return Text(out);
}();
FixtureEntry Big(const char* name) { return Compressed(name, CmpEntry(kBigStream, kBigSize)); }

// `first`, then eight small stored entries s0..s7.
std::vector<FixtureEntry> ThenSmalls(std::vector<FixtureEntry> first) {
  for (int i = 0; i < 8; ++i) first.push_back(Stored("s" + std::to_string(i), "small " + std::to_string(i)));
  return first;
}
Written WithSmalls(Written files) {
  for (int i = 0; i < 8; ++i) files["s" + std::to_string(i)] = "small " + std::to_string(i);
  return files;
}

FixtureEntry Sized(FixtureEntry e, int64_t size) {
  e.sizeOverride = size;
  return e;
}

// ---- Whatever already has an entry's output name is replaced by the
// complete file, never written through: a rename takes the name, not the
// old file.

using Plant = std::function<void(const fs::path& at, const fs::path& victim)>;

// out/a.txt is what `plant` makes it, beside a file of the user's, victim.
FaultCase InTheWay(const char* label, Plant plant) {
  return {.label = label,
          .archive = Holding({Stored("a.txt", "new"), Stored("b", "2")}),
          .stage =
              [plant](Sandbox& box) {
                fs::create_directory(box.out());
                WriteFile(box.victim(), ToBytes("untouched"));
                plant(box.out() / "a.txt", box.victim());
                return std::string();
              },
          .written = Written{{"a.txt", "new"}, {"b", "2"}},
          .window = kWindowDone};
}

std::vector<FaultCase> SomethingInTheWayRows() {
  FaultCase folder = InTheWay("Folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); });
  folder.failure = Failure::CannotCreateOutput;
  folder.status = 1;
  folder.lines = {"entry 0 (a.txt): cannot create {O}/a.txt: Is a directory"};
  folder.written = Written{};
  folder.window = std::nullopt;
  return {
#ifndef _WIN32
      InTheWay("SymbolicLink", [](const fs::path& at, const fs::path&) { fs::create_symlink("../victim", at); }),
      // Opening a pipe for writing waits for a reader that never comes.
      InTheWay("Pipe", [](const fs::path& at, const fs::path&) { ASSERT_EQ(mkfifo(at.c_str(), 0644), 0); }),
#endif
      InTheWay("HardLink", [](const fs::path& at, const fs::path& victim) { fs::create_hard_link(victim, at); }),
      folder,
  };
}

class SomethingInTheWay : public testing::TestWithParam<FaultRun> {};
TEST_P(SomethingInTheWay, IsReplacedNeverWrittenThrough) { RunFault(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Rows, SomethingInTheWay, testing::ValuesIn(Runs(SomethingInTheWayRows())), FaultRunName);

// ---- The output folder cannot be written into. Where it cannot be made,
// the line says why, not that it is missing afterwards.

std::vector<FaultCase> OutputFolderRows() {
  const auto archive = Holding({Stored("a.txt", kHello)});
  std::vector<FaultCase> rows = {
      {.label = "IsAFile",
       .archive = archive,
       .stage =
           [](Sandbox& box) {
             WriteFile(box.out(), ToBytes("keep"));
             return std::string();
           },
       .failure = Failure::CannotCreateOutput,
       .status = 1,
       .lines = {"entry 0 (a.txt): cannot create {O}/a.txt: Not a directory"},
       .written = std::nullopt},
  };
#ifndef _WIN32
  // Symbolic links need privileges on Windows.
  rows.push_back(
      {.label = "IsALinkToAFolder",
       .archive = archive,
       .stage =
           [](Sandbox& box) {
             fs::create_directory(box.victim());
             fs::create_directory_symlink(box.victim(), box.out());
             return std::string();
           },
       .failure = Failure::CannotCreateOutput,
       .status = 1,
       .lines = {"entry 0 (a.txt): cannot create {O}/a.txt: " + pacconv::ErrorText(pacconv::os::kFolderIsLink)},
       .written = std::nullopt});
  const auto readOnlyOut = [](Sandbox& box) {
    fs::create_directory(box.out());
    fs::permissions(box.out(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    return std::string();
  };
  rows.push_back({.label = "ReadOnly",
                  .archive = archive,
                  .stage = readOnlyOut,
                  .limits = {.unprivileged = true},
                  .failure = Failure::CannotCreateOutput,
                  .status = 1,
                  .lines = {"entry 0 (a.txt): cannot create {O}/a.txt: Permission denied"}});
  rows.push_back({.label = "InAReadOnlyFolder",
                  .archive = archive,
                  .stage = readOnlyOut,
                  .outFolder = "game/sub",
                  .limits = {.unprivileged = true},
                  .failure = Failure::CannotCreateOutput,
                  .status = 1,
                  .lines = {"entry 0 (a.txt): cannot create {O}/a.txt: Permission denied"},
                  .written = std::nullopt});
#endif
  return rows;
}

class OutputFolder : public testing::TestWithParam<FaultRun> {};
TEST_P(OutputFolder, ThatCannotBeWrittenIntoIsFatal) { RunFault(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Rows, OutputFolder, testing::ValuesIn(Runs(OutputFolderRows())), FaultRunName);
// No window rows: every row ends the window's program, which its own table stages.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(OutputFolder);

// ---- An entry named like the archive, extracted into the archive's own
// folder, would replace the archive while it is read; the same goes for
// another archive of the run.

const std::vector<FaultCase> kArchiveAsOutputRows = {
    {.label = "EntryNamedLikeTheArchive",
     .archive = Holding(
         {Stored("a.txt", kHello), Stored("game.pac", "the archive is gone"), CompressedLiterals("z", ToBytes("zz"))}),
     .outFolder = "in",
     .failure = Failure::CannotCreateOutput,
     .status = 1,
     .lines = {"entry 1 (game.pac): cannot create {A}: it is the archive being converted"},
     .written = Written{{"a.txt", kHello}}},
    {.label = "EntryNamedLikeAnotherArchiveOfTheRun",
     .archive = Holding({Stored("other.pac", "x")}),
     .outFolder = "in",
     .otherArchive = [] { return BuildArchive({}); },
     .failure = Failure::CannotCreateOutput,
     .status = 1,
     .lines = {"entry 0 (other.pac): cannot create {O}/other.pac: it is an archive that is being converted too"}},
};

class ArchiveAsOutput : public testing::TestWithParam<FaultRun> {};
TEST_P(ArchiveAsOutput, IsNeverReplaced) { RunFault(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Rows, ArchiveAsOutput, testing::ValuesIn(Runs(kArchiveAsOutputRows)), FaultRunName);
// No window rows: the window has no output folder to choose and one archive at a time.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ArchiveAsOutput);

// ---- The archive changes while it is read: cut short as a download that
// stops or a file replaced under us would be, or written over, which could
// give files made of two archives. The run must not end as a success. No
// process can time this from outside, so only the core meets it.

// Writes `bytes` into the archive at `at` (from its end where negative).
void WriteOver(const Sandbox& box, std::streamoff at, std::string_view bytes) {
  // Past the file system's clock step, so that the write shows in the times.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::fstream file(box.archive(), std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(at, at < 0 ? std::ios::end : std::ios::beg);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

const std::vector<FaultCase> kChangedWhileReadRows = {
    // The size was taken when the file was opened; entries are read later,
    // some perhaps ahead of others. "b" is larger than what stdio reads
    // ahead, so the shrink is seen.
    {.label = "ShrinksOnceOpened",
     .archive = Holding({Stored("a", "1"), {ToBytes("b"), Bytes(1 << 20, 'b')}}),
     .meanwhile = [](const Sandbox& box) { fs::resize_file(box.archive(), 8 + 32 * 2 + 1 + 100); },
     .layers = {std::begin(kCoreLayers), std::end(kCoreLayers)},
     .failure = Failure::DamagedArchive,
     .lines = {"damaged archive: entry 1 (b): the entry: read {N} of 1048576 bytes (the file changed or cannot be "
               "read)"},
     .written = Written{{"a", "1"}}},
    // With workers the second entry may be read before the first is
    // written: one thread alone.
    {.label = "ShrinksOnceTheFirstEntryIsWritten",
     .archive = SmallThenBig,
     .moment = FaultCase::Moment::FirstWritten,
     .meanwhile =
         [](const Sandbox& box) {
           fs::resize_file(box.archive(), pacconv::kPacHeaderSize + 2 * pacconv::kPacEntrySize + kHello.size() + 100);
         },
     .layers = {Layer::CoreOneThread},
     .failure = Failure::DamagedArchive,
     .lines = {"damaged archive: entry 1 (big.bin): the entry: read {N} of 65536 bytes (the file changed or cannot "
               "be read)"},
     .written = Written{{"a.txt", kHello}}},
    // Over entry 1, which one thread reads only after entry 0 is written:
    // its file is made of both archives, and the run must not end as a
    // success.
    {.label = "WrittenOverAheadOfTheReader",
     .archive = Holding({Stored("a", "1"), {ToBytes("b"), Bytes(1000, 'b')}}),
     .moment = FaultCase::Moment::FirstWritten,
     .meanwhile = [](const Sandbox& box) { WriteOver(box, -10, "0123456789"); },
     .layers = {Layer::CoreOneThread},
     .failure = Failure::DamagedArchive,
     .lines = {"damaged archive: the archive changed while it was read"},
     .written = Written{{"a", "1"}, {"b", std::string(990, 'b') + "0123456789"}}},
    // Over entry 0, which is written already: whatever reads ahead reads
    // "b" the same, and only the change itself tells.
    {.label = "WrittenOverBehindTheReader",
     .archive = Holding({Stored("a", "1"), {ToBytes("b"), Bytes(1000, 'b')}}),
     .moment = FaultCase::Moment::FirstWritten,
     .meanwhile = [](const Sandbox& box) { WriteOver(box, pacconv::kPacHeaderSize + 2 * pacconv::kPacEntrySize, "9"); },
     .layers = {std::begin(kCoreLayers), std::end(kCoreLayers)},
     .failure = Failure::DamagedArchive,
     .lines = {"damaged archive: the archive changed while it was read"},
     .written = Written{{"a", "1"}, {"b", std::string(1000, 'b')}}},
};

class ArchiveChangedWhileRead : public testing::TestWithParam<FaultRun> {};
TEST_P(ArchiveChangedWhileRead, IsDamaged) { RunFault(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Rows, ArchiveChangedWhileRead, testing::ValuesIn(Runs(kChangedWhileReadRows)), FaultRunName);
// No window rows: only the core can time the change.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ArchiveChangedWhileRead);

// ---- A write that fails removes the incomplete file and ends the run.

#ifndef _WIN32
const std::vector<FaultCase> kFailedWriteRows = {
    {.label = "FileSizeLimit",
     .archive = SmallThenBig,
     .limits = {.fileSizeLimit = 1000},
     .failure = Failure::CannotWriteOutput,
     .status = 1,
     .lines = {"entry 1 (big.bin): cannot write {O}/big.bin: File too large (incomplete file removed)"},
     .written = Written{{"a.txt", kHello}}},
    {.label = "DiskFull",
     .archive = SmallThenBig,
     .stage = [](Sandbox& box) -> std::string {
       if (box.MountTmpfs(box.out(), "16k")) return "";
       return "cannot mount a tmpfs here (needs root); FileSizeLimit stages the same fault";
     },
     .failure = Failure::CannotWriteOutput,
     .status = 1,
     .lines = {"entry 1 (big.bin): cannot write {O}/big.bin: No space left on device (incomplete file removed)"},
     .written = Written{{"a.txt", kHello}}},
    // Written piece by piece while it is decoded.
    {.label = "LargeEntryWhileDecoded",
     .archive = Holding({Compressed("big.dat", CmpEntry(RepeatingStream(3u << 20), 3u << 20))}),
     .limits = {.fileSizeLimit = 512 * 1024},
     .failure = Failure::CannotWriteOutput,
     .status = 1,
     .lines = {"entry 0 (big.dat): cannot write {O}/big.dat: File too large (incomplete file removed)"}},
};

class FailedWrite : public testing::TestWithParam<FaultRun> {};
TEST_P(FailedWrite, RemovesTheIncompleteFile) { RunFault(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Rows, FailedWrite, testing::ValuesIn(Runs(kFailedWriteRows)), FaultRunName);
// No window rows: every row ends the window's program, which its own table stages.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FailedWrite);
#endif

// ---- An archive that is not one, or is damaged: what comes before the
// damage is written, nothing of it or after it.

// 17 literals in 20 bytes: "BM" first, so the entry is a bitmap.
Bytes SeventeenLiterals() {
  Bytes s = StreamWriter().Literals("BMabcdefghijklmno").Finish();
  s.resize(20, 0);
  return s;
}
FixtureEntry BitmapWithOrigSize(uint64_t origSize) {
  return Compressed("pic.dat", CmpEntry(SeventeenLiterals(), static_cast<uint32_t>(origSize)));
}

std::string Padded(std::string s, size_t n) {
  s.resize(n, '\0');
  return s;
}

const Bytes kTwoEntries = BuildArchive({Stored("a", "1"), Stored("b", "22")});

FaultCase NotPac(const char* label, Bytes file) {
  return {.label = label,
          .archive = [file] { return file; },
          .failure = Failure::NotPac,
          .status = 3,
          .lines = {"not a PAC1 archive"},
          .written = std::nullopt,
          .window = kWindowSilent};
}

FaultCase Damaged(const char* label, std::function<Bytes()> archive, std::string line,
                  std::optional<Written> written = std::nullopt) {
  return {.label = label,
          .archive = std::move(archive),
          .failure = Failure::DamagedArchive,
          .status = 3,
          .lines = {"damaged archive: " + std::move(line)},
          .written = std::move(written),
          .window = kWindowDamaged};
}

std::vector<FaultCase> DamagedArchiveRows() {
  std::vector<FaultCase> rows = {
      NotPac("EmptyFile", {}),
      NotPac("ThreeBytes", ToBytes("PAC")),
      NotPac("WrongMagic", ToBytes(std::string_view("PAC2\0\0\0\0", 8))),
      NotPac("Text", ToBytes("hello, world")),
      Damaged(
          "HeaderCutShort", [] { return ToBytes(std::string_view("PAC1\1\0", 6)); }, "the header is cut short"),
      Damaged(
          "HeaderCutShortAtAnyCount", [] { return ToBytes(std::string_view("PAC1\xff\xff", 6)); },
          "the header is cut short"),
      Damaged(
          "CountBeyondTheFile", [] { return BuildArchive({}, 0xFFFFFFFF); }, "the header claims 4294967295 entries"),
      Damaged(
          "DirectoryBeyondTheFile", [] { return BuildArchive({}, 1000); },
          "the directory needs 32000 bytes, the file holds 0 more"),
      Damaged(
          "DirectoryCutShort", [] { return Bytes(kTwoEntries.begin(), kTwoEntries.begin() + 40); },
          "the directory needs 64 bytes, the file holds 32 more"),
      Damaged(
          "LastEntryCutShort", [] { return Bytes(kTwoEntries.begin(), kTwoEntries.end() - 1); },
          "entry 1 (b): the entry needs 2 bytes, the file holds 1 more", Written{{"a", "1"}}),
      Damaged(
          "EntrySizeBeyondTheFile",
          [] {
            return BuildArchive({Stored("a.txt", kHello), Sized(Stored("big", "xyz"), 0xFFFFFFFF)});
          },
          "entry 1 (big): the entry needs 4294967295 bytes, the file holds 3 more", Written{{"a.txt", kHello}}),
      Damaged(
          "EntrySizeJustBeyondTheFile",
          [] {
            return BuildArchive({Stored("a", "1"), Sized(Stored("b", "2"), 99)});
          },
          "entry 1 (b): the entry needs 99 bytes, the file holds 1 more", Written{{"a", "1"}}),
      Damaged(
          "OrigSizeNoStreamCanYield",
          [] {
            return BuildArchive({Stored("a.txt", kHello), BitmapWithOrigSize(0xFFFFFFFF)});
          },
          "entry 1 (pic.dat): the entry claims 4294967295 decoded bytes, more than its 20-byte stream can hold (at "
          "most "
          "187)",
          Written{{"a.txt", kHello}}),
      Damaged(
          "OrigSizeOneAboveTheBound",
          [] { return BuildArchive({BitmapWithOrigSize(pacconv::MaxDecodedSize(20) + 1)}); },
          "entry 0 (pic.dat): the entry claims 188 decoded bytes, more than its 20-byte stream can hold (at most 187)",
          Written{}),
      // Behind a large entry that workers are still busy with.
      Damaged(
          "EntryBeyondTheFileAfterALargeOne",
          [] {
            return BuildArchive(ThenSmalls({Big("big"), Sized(Stored("cut", "x"), 1 << 30)}));
          },
          "entry 1 (cut): the entry needs 1073741824 bytes, the file holds {N} more", Written{{"big", kBigContent}}),
      Damaged(
          "OrigSizeImpossibleAfterALargeOne",
          [] {
            return BuildArchive(ThenSmalls({Big("big"), Compressed("bad", CmpEntry(Bytes(4, 0), 1000))}));
          },
          "entry 1 (bad): the entry claims 1000 decoded bytes, more than its 4-byte stream can hold (at most 51)",
          Written{{"big", kBigContent}}),
      // Still possible in principle, so it converts: what the stream does
      // not reach is zero, with a warning.
      {.label = "OrigSizeAtTheBound",
       .archive = [] { return BuildArchive({BitmapWithOrigSize(pacconv::MaxDecodedSize(20))}); },
       .lines = {"entry 0 (pic.dat): warning: the stream ends after 17 of 187 bytes (extract fills the rest with "
                 "zeros)"},
       .written = Written{{"pic.bmp", Padded("BMabcdefghijklmno", 187)}},
       .window = kWindowDone},
      {.label = "StreamEndsEarly",
       .archive =
           Holding({Compressed("early.dat", CmpEntry(StreamWriter().Literal('z').Finish(), 3)), Stored("b", "b")}),
       .lines = {"entry 0 (early.dat): warning: the stream ends after 1 of 3 bytes (extract fills the rest with "
                 "zeros)"},
       .written = Written{{"b", "b"}, {"early.dat", Padded("z", 3)}},
       .window = kWindowDone},
  };
#ifndef _WIN32
  rows.push_back({.label = "APipe",
                  .archive = [] { return Bytes(); },
                  .stage =
                      [](Sandbox& box) {
                        fs::remove(box.archive());
                        EXPECT_EQ(mkfifo(box.archive().c_str(), 0644), 0);
                        return std::string();
                      },
                  .failure = Failure::CannotOpenArchive,
                  .status = 3,
                  .lines = {"cannot open: not a regular file (pipes, devices and folders cannot be read as archives)"},
                  .written = std::nullopt,
                  .window = std::vector<std::string>{"ファイルを開けません！\ngame.pac"}});
#endif
  return rows;
}

class DamagedArchive : public testing::TestWithParam<FaultRun> {};
TEST_P(DamagedArchive, KeepsWhatCameBeforeTheDamage) { RunFault(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Rows, DamagedArchive, testing::ValuesIn(Runs(DamagedArchiveRows())), FaultRunName);

// ---- An entry whose name cannot be a file ends the run where it is
// (names_test has every rule; these rows show how the line reads).

FaultCase UnusableName(const char* label, const std::string& name, const std::string& shown) {
  return {.label = label,
          .archive = Holding({Stored("first", "1"), Stored(name, "x"), Stored("z", "2")}),
          .failure = Failure::CannotCreateOutput,
          .status = 1,
          .lines = {"entry 1 (" + shown + "): cannot create {O}/" + shown + ": the entry's name cannot be a file name"},
          .written = Written{{"first", "1"}}};
}

std::vector<FaultCase> UnusableNameRows() {
  FaultCase afterLarge = UnusableName("AfterALargeEntry", "../x", "../x");
  afterLarge.archive = Holding(ThenSmalls({Big("big"), Stored("../x", "x")}));
  afterLarge.written = Written{{"big", kBigContent}};
  return {
      UnusableName("DotDot", "..", ".."),
      UnusableName("Slash", "a/b", "a/b"),
      UnusableName("UpAndOut", "../evil", "../evil"),
      UnusableName("Backslash", "..\\x", "..\\x"),
      UnusableName("Colon", "c:x", "c:x"),
      UnusableName("Empty", "", ""),
      UnusableName("LoneLeadByte", "\x81", "\\x81"),
      UnusableName("LoneLeadByteAtTheEnd", "bad\x81", "bad\\x81"),
      afterLarge,
  };
}

class UnusableEntryName : public testing::TestWithParam<FaultRun> {};
TEST_P(UnusableEntryName, IsAFatalCreateFailure) { RunFault(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Rows, UnusableEntryName, testing::ValuesIn(Runs(UnusableNameRows())), FaultRunName);
// No window rows: every row ends the window's program, which its own table stages.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(UnusableEntryName);

// ---- A later entry of the same name replaces the earlier file, whichever
// of them is large and whoever writes them.

const std::vector<FaultCase> kLaterDuplicateRows = {
    {.label = "SmallAfterALargeOne",
     .archive = Holding(ThenSmalls({Big("same"), Stored("same", "last")})),
     .written = WithSmalls({{"same", "last"}}),
     .window = kWindowDone},
    {.label = "LargeAfterASmallOne",
     .archive = Holding(ThenSmalls({Stored("same", "first"), Big("same")})),
     .written = WithSmalls({{"same", kBigContent}}),
     .window = kWindowDone},
    {.label = "SmallBetweenLargeOnes",
     .archive = Holding({Big("same"), Stored("same", "last"), Big("b")}),
     .written = Written{{"b", kBigContent}, {"same", "last"}},
     .window = kWindowDone},
};

class LaterDuplicate : public testing::TestWithParam<FaultRun> {};
TEST_P(LaterDuplicate, ReplacesTheEarlierFile) { RunFault(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Rows, LaterDuplicate, testing::ValuesIn(Runs(kLaterDuplicateRows)), FaultRunName);

}  // namespace
}  // namespace pacsupport
