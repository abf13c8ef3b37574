// pacconv check: one archive per row holding the fault, the lines it prints
// and its status, and proof that checking wrote nothing anywhere.
#include <gtest/gtest.h>

#include "files.h"
#include "pacconv/pac_format.h"
#include "process.h"

namespace pacsupport {
namespace {

// Builds small archives in memory, runs pacconv check on them and compares stdout, stderr and exit
// status word for word. Each row of kCases becomes one test, which writes the row's archive into a
// new temporary folder and snapshots that folder before and after the run. Problems inside an
// archive are expected on stdout, while an archive that cannot be read at all leaves stdout empty
// and is reported on stderr; both give status 3. A separate test covers several archives in one
// run and a call that names none.
struct CheckCase {
  const char* label;
  // A function rather than bytes, so an archive is built when its row's test runs and not while
  // the table is initialized.
  std::function<Bytes()> archive;
  int exitStatus;
  std::string report;       // stdout, with {A} for the archive path
  // Empty by default, so a row that leaves it out also asserts that nothing reaches stderr.
  std::string errors = "";  // stderr, the same way
};

Bytes Bitmap() { return StreamWriter().Literals("BM").Finish(); }  // 18 bits, 3 bytes

Bytes Head(uint32_t origSize, uint32_t packedSize) { return CmpEntry({}, origSize, packedSize); }

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<CheckCase> kCases = {
    {"Clean",
     [] {
       // The padding after the bitmap's 18 bits (6 bits, to fill 3 bytes) must not count as unused
       // data, nor an empty stream with origSize 0 as a stream that ends early.
       return BuildArchive(
           {Stored("a.txt", "hello"), Compressed("pic", CmpEntry(Bitmap(), 2)), Compressed("empty", CmpEntry({}, 0))});
     },
     0, "{A}: 3 entries, no problems\n"},
    {"StreamEndsEarly", [] { return BuildArchive({Compressed("pic", CmpEntry(Bitmap(), 5))}); }, 3,
     "{A}: entry 0 (pic): the stream ends after 2 of 5 bytes (extract fills the rest with zeros)\n"
     "{A}: 1 entry, 1 problem\n"},
    {"BytesAfterOrigSize",
     [] {
       // The two literals need 3 of the 5 stream bytes, which leaves the 2 appended zeros unused.
       return BuildArchive({Compressed("pic", CmpEntry(Cat(Bitmap(), {0, 0}), 2))});
     },
     3,
     "{A}: entry 0 (pic): the stream goes on after origSize 2 is reached: 2 bytes unused\n"
     "{A}: 1 entry, 1 problem\n"},
    // A match of 17 bytes for an origSize of 3: the stream holds more than
    // the entry claims even though no whole byte is left over.
    {"MatchRunsPastOrigSize",
     [] { return BuildArchive({Compressed("m", CmpEntry(StreamWriter().Match(0, 17).Finish(), 3))}); }, 3,
     "{A}: entry 0 (m): the stream goes on after origSize 3 is reached: its last match runs 14 bytes past\n"
     "{A}: 1 entry, 1 problem\n"},
    {"PackedSizeBeyondEntry", [] { return BuildArchive({Compressed("pic", CmpEntry(Bitmap(), 2, 50))}); }, 3,
     "{A}: entry 0 (pic): packedSize 50 goes beyond the entry, which holds 3 stream bytes\n"
     "{A}: 1 entry, 1 problem\n"},
    {"OrigSizeImpossible", [] { return BuildArchive({Compressed("pic", CmpEntry(Bytes(20, 0), 0xFFFFFFFF))}); }, 3,
     "{A}: entry 0 (pic): the entry claims 4294967295 decoded bytes, more than its 20-byte stream can hold (at most "
     "187)\n"
     "{A}: 1 entry, 1 problem\n"},
    {"HeadCutShort", [] { return BuildArchive({Compressed("tiny", ToBytes("abc"))}); }, 3,
     "{A}: entry 0 (tiny): CMP1 entry of 3 bytes, too short for its 12-byte head\n"
     "{A}: 1 entry, 1 problem\n"},
    {"UnusableNames",
     [] {
       // Apart from their names the entries are sound, so each gives exactly one problem. The
       // fifth name is given as raw bytes, as 0x81 begins a two-byte CP932 character that never
       // ends.
       return BuildArchive({Stored("..", "x"),
                            Stored("a/b", "x"),
                            Stored("c:x", "x"),
                            Stored("", "x"),
                            {{'b', 0x81}, ToBytes("x")},
                            Compressed("..", Head(0, 0))});
     },
     3,
     "{A}: entry 0 (..): the entry's name cannot be a file name\n"
     "{A}: entry 1 (a/b): the entry's name cannot be a file name\n"
     "{A}: entry 2 (c:x): the entry's name cannot be a file name\n"
     "{A}: entry 3 (): the entry's name cannot be a file name\n"
     "{A}: entry 4 (b\\x81): the entry's name cannot be a file name\n"
     "{A}: entry 5 (..): the entry's name cannot be a file name\n"
     "{A}: 6 entries, 6 problems\n"},
    {"EntryPastEndOfFile",
     [] {
       FixtureEntry cut = Stored("cut", "abc");
       // The entry claims 10 bytes but only its 3 are in the file, and b adds none, hence "3
       // more".
       cut.sizeOverride = 10;
       return BuildArchive({Stored("a", "x"), cut, Stored("b", "")});
     },
     3,
     "{A}: entry 1 (cut): runs past the end of the file: the entry needs 10 bytes, the file holds 3 more\n"
     "{A}: entry 1 (cut): the entry after it cannot be located\n"
     "{A}: 3 entries, 2 problems\n"},
    {"TwoEntriesPastEndOfFile",
     [] {
       FixtureEntry cut = Stored("cut", "abc");
       // Here the file holds cut's 3 bytes and a's 1, hence "4 more". The two entries that cannot
       // be located share one problem line, so the total stays at 2.
       cut.sizeOverride = 10;
       return BuildArchive({cut, Stored("a", "x"), Stored("b", "")});
     },
     3,
     "{A}: entry 0 (cut): runs past the end of the file: the entry needs 10 bytes, the file holds 4 more\n"
     "{A}: entry 0 (cut): the 2 entries after it cannot be located\n"
     "{A}: 3 entries, 2 problems\n"},
    // What keeps the whole archive from being read is an error line, as
    // extract prints it.
    {"DirectoryPastEndOfFile", [] { return BuildArchive({}, 2); }, 3, "",
     "pacconv: {A}: damaged archive: the directory needs 64 bytes, the file holds 0 more\n"},
    {"NotAnArchive", [] { return ToBytes("PAC2...."); }, 3, "", "pacconv: {A}: not a PAC1 archive\n"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in CheckCase's namespace;
// without it a failure would show the row as raw bytes.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.label; }

class CheckCommand : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckCommand, ReportsEveryProblemAndWritesNothing) {
  const CheckCase& c = GetParam();
  TempDir box;
  const std::string archive = box / "game.pac";
  WriteFile(archive, c.archive());
  // Taken after the archive is written, so the comparison covers the archive itself too.
  const Tree before = Snapshot(box.path());

  // Running inside the box means that a file written under a relative name would show up in the
  // second snapshot.
  const RunResult run = Pacconv({"check", archive}, {.cwd = box.path().string()});

  auto expected = [&](std::string text) {
    // Each search starts again from the beginning, so the loop ends only because the archive path
    // does not itself contain {A}.
    for (size_t at; (at = text.find("{A}")) != std::string::npos;) text.replace(at, 3, archive);
    return text;
  };
  EXPECT_EQ(run.out, expected(c.report));
  EXPECT_EQ(run.err, expected(c.errors));
  EXPECT_EQ(run.status, c.exitStatus);
  EXPECT_EQ(Snapshot(box.path()), before);
}

// The labels become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, CheckCommand, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CheckCase>& test) { return test.param.label; });

TEST(CheckCommandUsage, SeveralArchivesAreCheckedInOrderAndAnyProblemGivesThree) {
  TempDir box;
  const std::string good = box / "good.pac", bad = box / "game.pac", missing = box / "missing.pac";
  WriteFile(good, BuildArchive({Stored("a", "x")}));
  WriteFile(bad, BuildArchive({Stored("..", "x")}));
  // The missing archive stands in the middle, so the report on the last one shows that checking
  // goes on after a failed open.
  const RunResult run = Pacconv({"check", good, missing, bad});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, good + ": 1 entry, no problems\n" + bad +
                         ": entry 0 (..): the entry's name cannot be a file name\n" + bad + ": 1 entry, 1 problem\n");
  EXPECT_EQ(run.err, "pacconv: " + missing + ": cannot open: No such file or directory\n");
  const RunResult usage = Pacconv({"check"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err, "pacconv: ARCHIVE is required; try 'pacconv check --help'\n");
}

}  // namespace
}  // namespace pacsupport
