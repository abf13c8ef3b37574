// pack and repack as a user runs them: the built pacconv in a process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif
#ifndef _WIN32
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "archive_builder.h"
#include "files.h"
#include "pac_writer.h"
#include "pacconv/cmp_encoder.h"
#include "pacconv/pac_reader.h"
#include "process.h"
#include "sample_data.h"

namespace {

using pacsupport::Bytes;
using pacsupport::ToBytes;
namespace fs = std::filesystem;
using pacsupport::Files;

using pacsupport::ReadArchive;
using pacsupport::ReadFile;
using pacsupport::RunResult;
using pacsupport::WriteFile;
using StoredEntry = pacsupport::StoredEntry;

// Adds to the folder or overwrites in it, but removes nothing. Files already there that the map
// doesn't name stay, which lets a test lay changes over an extracted folder.
void WriteFolder(const fs::path& dir, const Files& files) {
  fs::create_directories(dir);
  for (const auto& [name, data] : files) WriteFile(dir / pacsupport::Path(name), data);
}

// The two bytes "BM" come first, then n generated bytes, so the result is n + 2 bytes long: 3002
// by default, 12 for Bitmap(3, 10). Tests call it again with the same seed and size to get the
// expected bytes, so its output must depend on nothing else.
Bytes Bitmap(uint64_t seed, size_t n = 3000) {
  Bytes out = ToBytes("BM");
  const Bytes pixels = pacsupport::Random(n, seed, 6);
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

Bytes Riff(uint64_t seed) {
  Bytes out = ToBytes("RIFF\x24\x10\x00\x00WAVEfmt ");
  const Bytes samples = pacsupport::Random(4000, seed, 40);
  out.insert(out.end(), samples.begin(), samples.end());
  return out;
}

// Encodes data into a whole CMP1 entry, head included, with `reserved` passed through to the
// encoder. The check is EXPECT rather than ASSERT because gtest's ASSERT macros return void and
// can't be used in a function that returns a value.
Bytes Compressed(const Bytes& data, uint32_t reserved) {
  pacconv::CmpEncoderState state;
  pacconv::ByteBuffer entry;
  EXPECT_EQ(pacconv::BuildCmpEntry(data, reserved, pacconv::CmpLevel::Fast, state, entry), pacconv::BuildStatus::Ok);
  return Bytes(entry.data(), entry.data() + entry.size());
}

// Runs the real program against a temporary folder. gtest builds a new fixture object for each
// test, so no test sees the files of another, and the fixed names (in, out, game.pac) can be
// reused throughout.
class PackCli : public ::testing::Test {
 protected:
  RunResult Pacconv(const std::vector<std::string>& args) const { return pacsupport::Pacconv(args); }

  // As pacconv spells the path back: with this system's separators.
  std::string P(const std::string& name) const {
    // Expected messages are compared character by character in several tests, so a name such as
    // "in/game.pac" has to get its inner slash converted too, not just the one that joins it to
    // root_.
    return pacsupport::Utf8((root_ / pacsupport::Path(name)).make_preferred());
  }

  // Names in root besides those given: temporary files left behind.
  std::vector<std::string> Others(const std::vector<std::string>& expected) const {
    std::vector<std::string> others;
    // Looks at the top level of root_ only: something left inside in/ isn't reported. The iterator
    // gives no fixed order, so callers should compare the result with a list of at most one name,
    // as they do now.
    for (const auto& e : fs::directory_iterator(root_)) {
      const std::string name = pacsupport::Utf8(e.path().filename());
      if (std::find(expected.begin(), expected.end(), name) == expected.end()) others.push_back(name);
    }
    return others;
  }

  // temp_ has to stay above root_: members are initialised in the order they are declared, and
  // root_ refers to the path that temp_ holds.
  pacsupport::TempDir temp_;
  const fs::path& root_ = temp_.path();
};

// Each entry tests a rule of its own: a file with no bytes, a name that exactly fills the 16 bytes
// a name may take, a name that must be converted to CP932, and a file named BM... whose content
// starts with "BX", which must not be taken for a bitmap.
const Files kFolder = {
    {"a.bmp", Bitmap(1)},
    {"b.wav", Riff(2)},
    {"empty", {}},
    {"notes.txt", ToBytes("plain text, stored as it is\n")},
    {"sixteen_bytes.xx", ToBytes("name of exactly sixteen bytes")},
    {"日本語.txt", ToBytes("CP932 name")},
    {"BM_but.txt", ToBytes("BX not a bitmap")},
};

TEST_F(PackCli, PackThenExtractGivesTheSameFiles) {
  WriteFolder(root_ / "in", kFolder);
  // The three rounds use the default level, the best level and no compression. All of them write
  // over the same game.pac, so the later ones also show that an existing target gets replaced.
  for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--level", "best"}, {"--store"}}) {
    std::vector<std::string> args = {"pack", P("in"), "-o", P("game.pac")};
    args.insert(args.end(), options.begin(), options.end());
    const RunResult pack = Pacconv(args);
    ASSERT_EQ(pack.status, 0) << pack.err;
    // Without this, files extracted in the round before could stand in for ones that this
    // extraction failed to write.
    fs::remove_all(root_ / "out");
    const RunResult extract = Pacconv({"extract", P("game.pac"), "-o", P("out")});
    ASSERT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(pacsupport::FilesIn(root_ / "out"), kFolder);

    // Entries in byte order of their names; only bitmaps and RIFF compressed.
    const std::vector<StoredEntry> entries = ReadArchive(root_ / "game.pac");
    std::vector<std::string> names;
    for (const StoredEntry& e : entries) {
      names.emplace_back(e.record.NameBytes());
      // Compression is decided by content, and in this folder only these two names hold bitmap or
      // RIFF data. With --store even they must be stored.
      const bool bitmapOrRiff = names.back() == "a.bmp" || names.back() == "b.wav";
      const bool stored = !options.empty() && options[0] == "--store";
      EXPECT_EQ(e.record.IsCompressed(), bitmapOrRiff && !stored) << names.back();
    }
    // The order is that of unsigned bytes: 'B' (0x42) comes before 'a' (0x61), and the Japanese
    // name comes last because its first CP932 byte is 0x93. Compared as signed chars it would come
    // first. The escapes spell the name as it is stored, in CP932 and not in UTF-8.
    EXPECT_EQ(names, (std::vector<std::string>{"BM_but.txt", "a.bmp", "b.wav", "empty", "notes.txt", "sixteen_bytes.xx",
                                               "\x93\xfa\x96\x7b\x8c\xea.txt"}));
  }
}

// Threads change how fast an archive is made, never a byte of it.
TEST_F(PackCli, TheArchiveIsTheSameForAnyThreadCount) {
  Files folder = kFolder;
  // Twelve more bitmaps, from 2002 to 9702 bytes, give the threads entries of unequal length, so
  // with several jobs they need not finish in the order in which they are written.
  for (size_t i = 0; i < 12; ++i) folder["pic" + std::to_string(i) + ".bmp"] = Bitmap(100 + i, 2000 + 700 * i);
  WriteFolder(root_ / "in", folder);
  for (const char* level : {"fast", "best"}) {
    SCOPED_TRACE(level);
    Bytes first;
    for (const char* jobs : {"1", "2", "4", "16"}) {
      SCOPED_TRACE(jobs);
      const RunResult pack = Pacconv({"pack", P("in"), "-o", P("game.pac"), "--level", level, "-j", jobs});
      ASSERT_EQ(pack.status, 0) << pack.err;
      const Bytes archive = ReadFile(root_ / "game.pac");
      // The run with one job sets the reference for the others. `first` is declared inside the
      // level loop, so archives of different levels are never compared with each other.
      if (first.empty()) first = archive;
      // EXPECT_TRUE on the comparison, unlike EXPECT_EQ, doesn't print both archives when they
      // differ.
      EXPECT_TRUE(archive == first);
    }
  }
}

// `label` becomes part of the test's name, so it may hold only letters, digits and underscores.
// `name` is the file's name in UTF-8, and the test also looks for it in the error output.
struct Refusal {
  std::string label;
  std::string name;
  Bytes data;
};

// gtest finds this by argument-dependent lookup and prints the label. Without it a failure would
// show the raw bytes of the struct.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.label; }

class PackRefuses : public PackCli, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PackRefuses, NamesThatWouldNotComeBackAndWritesNothing) {
  // A harmless file sits beside the refused one: a single bad name must fail the whole run, not
  // just leave that file out.
  Files files = {{"fine.txt", ToBytes("fine")}};
  files[GetParam().name] = GetParam().data;
  WriteFolder(root_ / "in", files);
  const RunResult run = Pacconv({"pack", P("in"), "-o", P("game.pac")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(GetParam().name), std::string::npos) << run.err;
  // Covers the archive and any temporary file at once, since neither may appear beside in/.
  EXPECT_EQ(Others({"in"}), std::vector<std::string>{});
}

// The first is one byte longer than a name may be. The nine kana take two bytes each in CP932, so
// 18 in all. The last has a name that fits, but its content is a bitmap, which pack would compress
// and extract would then write as pic.bmp.
const std::vector<Refusal> kRefusals = {
    {"SeventeenBytes", "seventeen_bytes.x", ToBytes("x")},
    {"NineKana", "あいうえおかきくけ", ToBytes("x")},
    {"NotInCp932", "\xf0\x9f\x98\x80", ToBytes("x")},
#ifndef _WIN32  // no file can have these names there
    {"Backslash", "a\\b", ToBytes("x")},
    {"Colon", "c:d", ToBytes("x")},
#endif
    {"BitmapCalledDat", "pic.dat", Bitmap(3, 10)},
};

// The labels must be unique as well, because gtest rejects two tests of one suite with the same
// name.
INSTANTIATE_TEST_SUITE_P(Names, PackRefuses, ::testing::ValuesIn(kRefusals),
                         [](const auto& test) { return test.param.label; });

// The counterpart of the BitmapCalledDat refusal: a stored entry comes out under its stored name,
// so with --store nothing is lost by calling a bitmap .dat.
TEST_F(PackCli, StoreKeepsABitmapUnderAnyName) {
  WriteFolder(root_ / "in", {{"pic.dat", Bitmap(4, 10)}});
  ASSERT_EQ(Pacconv({"pack", P("in"), "-o", P("game.pac"), "--store"}).status, 0);
  ASSERT_EQ(Pacconv({"extract", P("game.pac"), "-o", P("out")}).status, 0);
  EXPECT_EQ(pacsupport::FilesIn(root_ / "out"), (Files{{"pic.dat", Bitmap(4, 10)}}));
}

TEST_F(PackCli, AnArchiveWrittenIntoItsOwnFolderIsNotPackedAgain) {
  WriteFolder(root_ / "in", {{"a.txt", ToBytes("a")}});
  // The first run leaves game.pac in the folder, and the second finds it there as a possible
  // input. That is the run where the target must be left out.
  for (int run = 0; run < 2; ++run) ASSERT_EQ(Pacconv({"pack", P("in"), "-o", P("in/game.pac")}).status, 0);
  // Here game.pac is the original, the target and a file in the folder all at once. With --add, a
  // file that matches no entry would normally be added, so the single entry below shows that the
  // target was passed over.
  const RunResult repack = Pacconv({"repack", P("in/game.pac"), "-o", P("in/game.pac"), P("in"), "--add"});
  ASSERT_EQ(repack.status, 0) << repack.err;
  const std::vector<StoredEntry> entries = ReadArchive(root_ / "in" / "game.pac");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].record.NameBytes(), "a.txt");
}

// An archive as the game might ship it: streams of another encoder (all
// literals), reserved bytes in use, a lower-case method that marks a stored
// entry, two entries that extract writes to one file, and bytes after the
// last entry, which no reader looks at.
const Bytes kTrailer = ToBytes("padding after the last entry");

// Tests refer to the entries by index: 0 pic1.dat, 1 snd1.dat, 2 misc1.dat, 3 lower.bin, 4
// dup.bmp, 5 dup.dat. Changing the order or adding an entry means changing those tests too. The
// result has to be the same on every call, since some tests build it again to compare with what is
// on disk.
Bytes OriginalArchive() {
  using pacsupport::FixtureEntry;
  pacsupport::StreamWriter literals;
  const Bytes bitmap = Bitmap(5);
  for (uint8_t b : bitmap) literals.Literal(b);
  // The name says .dat, but the content is a bitmap, so extract writes pic1.bmp. 0x11223344 goes
  // into the head of the CMP1 data, while the eight bytes set next belong to the entry's record.
  // Repack has to keep both.
  FixtureEntry pic = pacsupport::Compressed(
      "pic1.dat",
      pacsupport::CmpEntry(literals.Finish(), uint32_t(bitmap.size()), uint32_t(literals.Finish().size()), 0x11223344));
  pic.reserved = {9, 8, 7, 6, 5, 4, 3, 2};
  FixtureEntry snd = pacsupport::Compressed("snd1.dat", Compressed(Riff(6), 0x55));
  FixtureEntry misc = pacsupport::Stored("misc1.dat", "stored bytes");
  misc.reserved = {1, 1, 2, 3, 5, 8, 13, 21};
  FixtureEntry lower = pacsupport::Stored("lower.bin", "method cmp1 in lower case");
  // In little-endian order these are the bytes 63 6D 70 31, the text "cmp1".
  lower.method = 0x31706D63;
  // dup.dat holds a compressed bitmap, so extract writes it as dup.bmp, the name this stored entry
  // already has. The later entry wins, and the text of this one never remains on disk.
  FixtureEntry dupFirst = pacsupport::Stored("dup.bmp", "shadowed by the next entry");
  FixtureEntry dupLast = pacsupport::Compressed("dup.dat", Compressed(Bitmap(7, 50), 0));
  return pacsupport::Concat({pacsupport::BuildArchive({pic, snd, misc, lower, dupFirst, dupLast}), kTrailer});
}

TEST_F(PackCli, RepackOfAnUnchangedExtractionKeepsEveryEntry) {
  WriteFile(root_ / "game.pac", OriginalArchive());
  ASSERT_EQ(Pacconv({"extract", P("game.pac"), "-o", P("files")}).status, 0);
  const RunResult run = Pacconv({"repack", P("game.pac"), "-o", P("new.pac"), P("files")});
  ASSERT_EQ(run.status, 0) << run.err;
  // No file differs from its entry, so none may be reported as replaced.
  EXPECT_EQ(run.out.find("replaced entry"), std::string::npos) << run.out;
  // Whole files are compared, so the literal-only stream must be copied and not encoded anew, and
  // the bytes after the last entry must be carried over too.
  EXPECT_EQ(ReadFile(root_ / "new.pac"), ReadFile(root_ / "game.pac"));
  ASSERT_EQ(Pacconv({"extract", P("new.pac"), "-o", P("again")}).status, 0);
  EXPECT_EQ(pacsupport::FilesIn(root_ / "again"), pacsupport::FilesIn(root_ / "files"));
}

TEST_F(PackCli, RepackTakesChangedFilesAndKeepsNamesReservedBytesAndMethods) {
  const Bytes original = OriginalArchive();
  WriteFile(root_ / "game.pac", original);
  ASSERT_EQ(Pacconv({"extract", P("game.pac"), "-o", P("files")}).status, 0);
  // These are the names extract gave: pic1.bmp for pic1.dat, and one dup.bmp for both entries 4
  // and 5. Edits therefore go under those names and not under the stored ones.
  Files changed = pacsupport::FilesIn(root_ / "files");
  changed["pic1.bmp"] = Bitmap(8, 5000);
  changed["misc1.dat"] = ToBytes("new stored bytes");
  changed["dup.bmp"] = Bitmap(9, 100);
  WriteFolder(root_ / "files", changed);
  // Put on disk but not into `changed`, which later serves as the expected result of extracting.
  // Without --add this file must not get into the archive.
  WriteFile(root_ / "files" / "extra.txt", ToBytes("not in the archive"));

  // The original is also the target.
  const RunResult run = Pacconv({"repack", P("game.pac"), "-o", P("game.pac"), P("files")});
  ASSERT_EQ(run.status, 0) << run.err;
  // The number is the entry's place in the archive and the name is that of the file, which for
  // this entry differs from the stored pic1.dat.
  EXPECT_NE(run.out.find("replaced entry 0: pic1.bmp"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("replaced entry 2: misc1.dat"), std::string::npos) << run.out;
  // The file goes to entry 5, not to entry 4 whose stored name matches it literally, because entry
  // 5 is the one that extract wrote last.
  EXPECT_NE(run.out.find("replaced entry 5: dup.bmp"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("extra.txt"), std::string::npos) << run.err;
  EXPECT_EQ(Others({"game.pac", "files"}), std::vector<std::string>{});

  // The run above wrote over game.pac, so the old archive is put back under another name to
  // compare the two entry by entry.
  WriteFile(root_ / "old.pac", original);
  const std::vector<StoredEntry> oldEntries = ReadArchive(root_ / "old.pac");
  const std::vector<StoredEntry> newEntries = ReadArchive(root_ / "game.pac");
  ASSERT_EQ(newEntries.size(), oldEntries.size());
  for (size_t i = 0; i < oldEntries.size(); ++i) {
    // The stored name has to survive even where the file is called otherwise: entry 0 stays
    // pic1.dat after taking pic1.bmp.
    EXPECT_EQ(newEntries[i].record.name, oldEntries[i].record.name) << i;
    EXPECT_EQ(newEntries[i].record.method, oldEntries[i].record.method) << i;
    EXPECT_EQ(newEntries[i].record.reserved, oldEntries[i].record.reserved) << i;
  }
  EXPECT_EQ(pacconv::LoadLE32(newEntries[0].bytes.data()), 0x11223344u);  // the CMP1 head's reserved field
  EXPECT_EQ(newEntries[4].bytes, oldEntries[4].bytes);                    // shadowed: its file is the later entry's

  ASSERT_EQ(Pacconv({"extract", P("game.pac"), "-o", P("again")}).status, 0);
  changed.erase("extra.txt");
  EXPECT_EQ(pacsupport::FilesIn(root_ / "again"), changed);

  const RunResult add = Pacconv({"repack", P("game.pac"), "-o", P("added.pac"), P("files"), "--add"});
  ASSERT_EQ(add.status, 0) << add.err;
  const std::vector<StoredEntry> withExtra = ReadArchive(root_ / "added.pac");
  // The six old entries plus extra.txt. An added entry goes to the end, so the indices of the
  // others don't move.
  ASSERT_EQ(withExtra.size(), oldEntries.size() + 1);
  EXPECT_EQ(withExtra.back().record.NameBytes(), "extra.txt");
  EXPECT_EQ(withExtra.back().bytes, ToBytes("not in the archive"));
}

// repack compresses what replaces a CMP1 entry, and what it adds as pack
// would; --store stores both, so that a bitmap may keep a name of its own
// (extract then writes a replaced one under its stored name).
TEST_F(PackCli, RepackStoreStoresReplacedAndAddedFiles) {
  WriteFile(root_ / "game.pac", OriginalArchive());
  ASSERT_EQ(Pacconv({"extract", P("game.pac"), "-o", P("files")}).status, 0);
  const Bytes newPic = Bitmap(30, 200), added = Bitmap(31, 50);
  WriteFile(root_ / "files" / "pic1.bmp", newPic);
  WriteFile(root_ / "files" / "new.dat", added);
  // The messages are compared in full, including their order, so a change of wording in pacconv
  // has to be made here as well.
  const std::string leftOut =
      "pacconv: " + P("files/new.dat") + ": matches no entry of " + P("game.pac") + "; left out (--add adds it)\n";
  const std::string renamed =
      "pacconv: " + P("files/pic1.bmp") + ": stored (--store), it makes extract write it as \"pic1.dat\"\n";
  // Each row gives the added options with the expected exit status, stderr and kind of entry.
  // --add alone fails because new.dat holds a bitmap, which would be compressed and come out as
  // new.bmp. With --store that conflict is gone, but pic1.bmp is now stored under pic1.dat and
  // extract will use that name, hence the `renamed` line.
  const struct {
    const char* label;
    std::vector<std::string> options;
    int status;
    std::string err;
    bool picCompressed;  // entry 0, replaced
    bool addedStored;    // new.dat at the end
  } cases[] = {
      {"neither", {}, 0, leftOut, true, false},
      {"--add refuses a bitmap called .dat",
       {"--add"},
       1,
       "pacconv: " + P("files/new.dat") +
           ": refused: extract would write it as \"new.bmp\" (rename it, or use --store)\npacconv: " + P("new.pac") +
           ": not written\n",
       true,
       false},
      {"--store", {"--store"}, 0, leftOut + renamed, false, false},
      {"--add --store", {"--add", "--store"}, 0, renamed, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the result of the row before, otherwise the refused row would find an old new.pac
    // where there should be none.
    fs::remove(root_ / "new.pac");
    std::vector<std::string> args = {"repack", P("game.pac"), "-o", P("new.pac"), P("files")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult run = Pacconv(args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    if (c.status != 0) {
      EXPECT_FALSE(fs::exists(root_ / "new.pac"));
      continue;
    }
    const std::vector<StoredEntry> entries = ReadArchive(root_ / "new.pac");
    // Six entries from the original, and new.dat as the seventh when it was added.
    ASSERT_EQ(entries.size(), c.addedStored ? 7u : 6u);
    EXPECT_EQ(entries[0].record.IsCompressed(), c.picCompressed);
    EXPECT_EQ(entries[0].record.reserved, (std::array<uint8_t, 8>{9, 8, 7, 6, 5, 4, 3, 2}));
    // Only a stored entry holds the file's own bytes. A compressed one holds an encoded stream,
    // which can't be compared with newPic directly.
    if (!c.picCompressed) {
      EXPECT_EQ(entries[0].bytes, newPic);
    }
    EXPECT_TRUE(entries[1].record.IsCompressed());  // snd1.wav, untouched
    if (c.addedStored) {
      EXPECT_FALSE(entries.back().record.IsCompressed());
      EXPECT_EQ(entries.back().bytes, added);
    }
  }
}

// Two users each repack one edit into the same archive at once: the second
// waits for the first, so neither edit is lost while both say they are in.
TEST_F(PackCli, RepacksOfOneTargetAtOnceKeepEveryEdit) {
  WriteFile(root_ / "game.pac", OriginalArchive());
  ASSERT_EQ(Pacconv({"extract", P("game.pac"), "-o", P("files")}).status, 0);
  for (int round = 0; round < 3; ++round) {
    // The contents change with each round, so an edit that is still in the archive from the round
    // before can't pass for the new one.
    const Files edits = {{"pic1.bmp", Bitmap(21 + static_cast<uint64_t>(round), 4000)},
                         {"misc1.dat", ToBytes("edited " + std::to_string(round))}};
    // Each edit gets a folder of its own that holds just the one file, so neither repack sees the
    // other's change. Entries without a file in the folder are kept as they are.
    for (const auto& [name, bytes] : edits) WriteFolder(root_ / ("edit-" + name), {{name, bytes}});
    // Sized before any thread starts. Each thread writes to its own element and the vector never
    // grows, so no lock is needed.
    std::vector<RunResult> runs(edits.size());
    std::vector<std::thread> users;
    size_t i = 0;
    for (const auto& edit : edits) {
      // `at` and `name` are copies made on this thread while the lambda is created. Captured by
      // reference, `i` could already have moved on and `edit` would be gone by the time the thread
      // reads them.
      users.emplace_back([&, at = i++, name = edit.first] {
        runs[at] = Pacconv({"repack", P("game.pac"), "-o", P("game.pac"), P("edit-" + name)});
      });
    }
    for (std::thread& user : users) user.join();
    for (const RunResult& run : runs) EXPECT_EQ(run.status, 0) << run.err;
    fs::remove_all(root_ / "again");
    ASSERT_EQ(Pacconv({"extract", P("game.pac"), "-o", P("again")}).status, 0);
    const Files again = pacsupport::FilesIn(root_ / "again");
    // Both edits must be there after both runs reported success. If the runs had read the archive
    // at the same time, the one to finish last would have dropped the other's edit.
    for (const auto& [name, bytes] : edits) EXPECT_EQ(again.at(name), bytes) << name;
  }
}

TEST_F(PackCli, RepackOfAnUnusableOriginalChangesNothing) {
  WriteFolder(root_ / "files", {{"a.txt", ToBytes("a")}});
  const Bytes good = OriginalArchive();
  // 90 bytes claiming 4 GiB of decoded data: refused before anything is
  // allocated or written, as extract and check refuse it.
  const Bytes impossible =
      pacsupport::BuildArchive({pacsupport::Stored("a.txt", "a"),
                                pacsupport::Compressed("b.bmp", pacsupport::CmpEntry(Bytes(12, 0), 0xFFFFFFFF))});
  const std::vector<std::tuple<std::string, Bytes, std::string>> originals = {
      {"not PAC1", ToBytes("PAC2 and more"), "not a PAC1 archive"},
      {"damaged", Bytes(good.begin(), good.end() - static_cast<ptrdiff_t>(kTrailer.size()) - 5),
       "damaged archive: entry 5 (dup.dat): the entry needs"},
      {"origSize no stream can yield", impossible,
       "damaged archive: entry 1 (b.bmp): the entry claims 4294967295 decoded bytes"},
  };
  for (const auto& [label, bytes, message] : originals) {
    WriteFile(root_ / "game.pac", bytes);
    // The file b.bmp would replace entry 1 of the third archive, the very entry with the
    // impossible size. The original must be refused all the same.
    WriteFolder(root_ / "files", {{"b.bmp", Bitmap(12)}});
    const RunResult run = Pacconv({"repack", P("game.pac"), "-o", P("game.pac"), P("files")});
    EXPECT_EQ(run.status, 3) << label << run.err;
    EXPECT_NE(run.err.find("game.pac: " + message), std::string::npos) << label << run.err;
    // The original is also the target here, so equal bytes show that nothing was written to it.
    EXPECT_EQ(ReadFile(root_ / "game.pac"), bytes) << label;
    EXPECT_EQ(Others({"game.pac", "files"}), std::vector<std::string>{}) << label;
  }
  // An original that can't be opened ends with the same status as a damaged one.
  EXPECT_EQ(Pacconv({"repack", P("missing.pac"), "-o", P("x.pac"), P("files")}).status, 3);
}

// A target that exists and is not a regular file is refused and left as
// it is; a symbolic link stays one and the file it leads to is replaced,
// keeping its permissions.
TEST_F(PackCli, TargetsThatAreNotPlainFiles) {
#ifdef _WIN32
  GTEST_SKIP() << "pipes and device nodes are POSIX";
#else
  WriteFolder(root_ / "in", {{"a.txt", ToBytes("a")}});
  // Opening a FIFO for writing normally waits until something reads from it. A pack that tried to
  // would hang here instead of failing.
  ASSERT_EQ(mkfifo(P("fifo").c_str(), 0644), 0);
  fs::create_directory(root_ / "folder");
  // Making a device node needs privileges, so that case runs only as root and is passed over in
  // the loop otherwise.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(mknod(P("device").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
  }
  for (const char* target : {"fifo", "folder", "device"}) {
    if (std::string(target) == "device" && !root) continue;
    SCOPED_TRACE(target);
    // symlink_status looks at the name itself without following it, so a target swapped for
    // something else would show as a different type.
    const fs::file_status before = fs::symlink_status(root_ / target);
    const RunResult run = Pacconv({"pack", P("in"), "-o", P(target)});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "pacconv: " + P(target) + ": " + P(target) + " exists and is not a regular file; it is left alone\n");
    EXPECT_EQ(fs::symlink_status(root_ / target).type(), before.type());
  }

  WriteFile(root_ / "real.pac", ToBytes("old"));
  // Owner-only access is narrower than what new files usually get, so a replacement that didn't
  // copy the old permissions would be noticed.
  fs::permissions(root_ / "real.pac", fs::perms::owner_read | fs::perms::owner_write);
  // The link's target is relative and is resolved from the folder that holds the link, so it leads
  // to the real.pac just written.
  fs::create_symlink("real.pac", root_ / "link.pac");
  ASSERT_EQ(Pacconv({"pack", P("in"), "-o", P("link.pac")}).status, 0);
  EXPECT_TRUE(fs::is_symlink(root_ / "link.pac"));
  EXPECT_EQ(ReadArchive(root_ / "real.pac").size(), 1u);
  EXPECT_EQ(fs::status(root_ / "real.pac").permissions(), fs::perms::owner_read | fs::perms::owner_write);
#endif
}

#ifdef _WIN32
// A target named by another file's short (8.3) name would replace that
// file: pack and repack refuse it and leave the file as it was.
TEST_F(PackCli, TargetsThatAreAnotherFilesShortName) {
  WriteFolder(root_ / "in", {{"a.txt", ToBytes("a")}});
  // Makes the original that the repack run below needs, so it must exist before the refusals are
  // tried.
  ASSERT_EQ(Pacconv({"pack", P("in"), "-o", P("game.pac")}).status, 0);
  WriteFile(root_ / "savedata_backup.pac", ToBytes("the user's"));
  const std::string alias = pacsupport::ShortNameOf(root_ / "savedata_backup.pac");
  // Without short names the helper returns the long one. Packing to that would be an ordinary
  // replacement, with nothing to refuse.
  if (alias == "savedata_backup.pac") GTEST_SKIP() << "the volume makes no short names";
  const std::vector<std::vector<std::string>> runs = {
      {"pack", P("in"), "-o", P(alias)},
      {"repack", P("game.pac"), "-o", P(alias), P("in")},
  };
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args[0]);
    const RunResult run = Pacconv(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "pacconv: " + P(alias) + ": on Windows " + P(alias) +
                           " is only another way to write the name of savedata_backup.pac, which would be replaced\n");
    EXPECT_EQ(ReadFile(root_ / "savedata_backup.pac"), ToBytes("the user's"));
    EXPECT_EQ(Others({"game.pac", "in", "savedata_backup.pac"}), std::vector<std::string>{});
  }
}
#endif

// What pack finds in the folder but never packs: its own temporary files,
// left by a run that was killed, and files far too large for an entry,
// refused by their size before anything is read.
TEST_F(PackCli, SkipsLeftoversAndRefusesHugeFilesBySize) {
  WriteFolder(
      root_ / "in",
      {{"a.txt", ToBytes("a")}, {"game.pac.tmp-Ab12Cd", ToBytes("x")}, {".pacconv-0123456789abcdef", ToBytes("y")}});
  // The target's name matters: game.pac.tmp-Ab12Cd counts as a leftover because it starts with the
  // name of the archive being written.
  RunResult run = Pacconv({"pack", P("in"), "-o", P("in/game.pac")});
  ASSERT_EQ(run.status, 0) << run.err;
  // The skipped files are reported in name order, and '.' (0x2E) sorts before 'g' (0x67). Skipping
  // them doesn't make the run fail.
  EXPECT_EQ(run.err, "pacconv: " + P("in/.pacconv-0123456789abcdef") +
                         ": skipped: a temporary file that pacconv left behind\n"
                         "pacconv: " +
                         P("in/game.pac.tmp-Ab12Cd") + ": skipped: a temporary file that pacconv left behind\n");
  EXPECT_EQ(ReadArchive(root_ / "in/game.pac").size(), 1u);

  // The next run writes its archive outside the folder, so this file would no longer be the target
  // but just another input.
  fs::remove(root_ / "in/game.pac");
  { std::ofstream(P("in/huge.bin")); }
  // 5 GiB is 5368709120 bytes, above the 4294967295 that a 32-bit size can hold. The uintmax_t
  // matters: shifting a plain int by 30 would overflow.
  fs::resize_file(root_ / "in/huge.bin", uintmax_t{5} << 30);  // sparse: no disk needed
  run = Pacconv({"pack", P("in"), "-o", P("game.pac")});
  EXPECT_EQ(run.status, 1);
  // A search and not a full comparison, because the leftovers are still in the folder and have
  // lines of their own.
  EXPECT_NE(run.err.find("huge.bin: refused: the file is too large for an archive entry"), std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(root_ / "game.pac"));
}

// What pack and repack take from the folder and what they leave out. Each
// row makes its files (in/a.txt is added to all); `taken` are the names
// that become entries, holding the bytes of the file they name, and `lines`
// what stderr says, by path below the test's folder. Every row runs three
// ways: pack; repack of an archive that has an entry for each name, which
// a taken file replaces; repack --add of one that has none.
struct FolderCase {
  // `make` builds everything but in/a.txt and may even create in/ as a link. `lines` must be in
  // the order pacconv prints them, as they are joined and compared with the whole of stderr.
  // `links` marks rows that need symbolic links and are skipped where none can be made. The
  // defaults let a row leave out its last fields.
  std::string label;
  std::function<void(const fs::path& root)> make;
  std::vector<std::string> taken;
  std::vector<std::pair<std::string, std::string>> lines;
  std::vector<std::string> options = {};
  int status = 0;
  bool links = false;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.label; }

enum class Mode { Pack, Repack, RepackAdd };

// The result becomes part of a test's name, so it may hold no hyphen: repackAdd, not repack-add.
// The return after the switch is for a value outside the enumerators.
std::string NameOf(Mode mode) {
  switch (mode) {
    case Mode::Pack: return "pack";
    case Mode::Repack: return "repack";
    case Mode::RepackAdd: return "repackAdd";
  }
  return {};
}

void PrintTo(Mode mode, std::ostream* os) { *os << NameOf(mode); }

// Creates the folders on the way, so a row can name "inbox/x.txt" without making inbox/ first.
void Put(const fs::path& root, const std::string& at, const std::string& text) {
  fs::create_directories((root / pacsupport::Path(at)).parent_path());
  WriteFile(root / pacsupport::Path(at), ToBytes(text));
}

// Only the link's own parent folder is created. The target needn't exist, neither for a dangling
// link nor for one to in/a.txt, which is written after the row has run. A relative target counts
// from the folder that holds the link.
void Link(const fs::path& root, const std::string& at, const pacsupport::PathArg& target) {
  fs::create_directories((root / pacsupport::Path(at)).parent_path());
  pacsupport::MakeSymlink(target, root / pacsupport::Path(at));
}

// These three must be defined above kFolderCases: globals in one source file are initialised from
// top to bottom, and the table copies their text while it is being built.
const std::string kOurs = "skipped: a temporary file that pacconv left behind";
const std::string kOutside = "skipped: a symbolic link to a file outside DIR (--follow-links packs it)";
const std::string kNotRegular = "skipped: not a regular file";

// Lies beside in/, so a link reaches it as ../secret.txt.
void Secret(const fs::path& root) { Put(root, "secret.txt", "a key of the user's"); }

const std::vector<FolderCase> kFolderCases = {
    // The archive in the making is g.pac.tmp-XXXXXX, beside the target g.pac.
    {"OurLeftovers",
     [](const fs::path& r) {
       Put(r, "in/g.pac.tmp-Ab12Cd", "x");
       Put(r, "in/.pacconv-0123456789abcdef", "y");
     },
     {},
     {{"in/.pacconv-0123456789abcdef", kOurs}, {"in/g.pac.tmp-Ab12Cd", kOurs}}},
    {"NamesLikeOurs",
     [](const fs::path& r) {
       // Each name misses the pattern by one detail: save, map and x.pac are not the target g.pac,
       // Ab12C has five characters instead of six, Ab_2Cd has an underscore, and 0123abc is seven
       // digits where the real leftover has sixteen. All of them fit into 16 bytes, so they can
       // become entries.
       for (const char* name : {"save.tmp-backup", "map.tmp-old001", "x.pac.tmp-Ab12Cd", "g.pac.tmp-Ab12C",
                                "g.pac.tmp-Ab_2Cd", ".pacconv-0123abc"})
         Put(r, std::string("in/") + name, name);
     },
     {"save.tmp-backup", "map.tmp-old001", "x.pac.tmp-Ab12Cd", "g.pac.tmp-Ab12C", "g.pac.tmp-Ab_2Cd",
      ".pacconv-0123abc"},
     {}},
    {"LinkOutside",
     [](const fs::path& r) {
       Secret(r);
       Link(r, "in/readme.txt", "../secret.txt");
     },
     {},
     {{"in/readme.txt", kOutside}},
     {},
     0,
     true},
    {"LinkOutsideWithFollowLinks",
     [](const fs::path& r) {
       Secret(r);
       Link(r, "in/readme.txt", "../secret.txt");
     },
     {"readme.txt"},
     {},
     {"--follow-links"},
     0,
     true},
    {"LinkToALinkOutside",
     [](const fs::path& r) {
       Secret(r);
       // b.txt points to a name inside the folder, yet it must be skipped: what counts is where
       // the chain of links ends.
       Link(r, "in/b.txt", "c.txt");
       Link(r, "in/c.txt", "../secret.txt");
     },
     {},
     {{"in/b.txt", kOutside}, {"in/c.txt", kOutside}},
     {},
     0,
     true},
    // in/ is a prefix of inbox/ as text, not as a folder.
    {"LinkIntoAFolderNamedLikeIt",
     [](const fs::path& r) {
       Put(r, "inbox/x.txt", "x");
       Link(r, "in/x.txt", "../inbox/x.txt");
     },
     {},
     {{"in/x.txt", kOutside}},
     {},
     0,
     true},
    {"LinkToAFileInside", [](const fs::path& r) { Link(r, "in/alias.txt", "a.txt"); }, {"alias.txt"}, {}, {}, 0, true},
    {"AbsoluteLinkToAFileInside",
     [](const fs::path& r) { Link(r, "in/abs.txt", r / "in" / "a.txt"); },
     {"abs.txt"},
     {},
     {},
     0,
     true},
    {"LinkIntoASubfolder",
     [](const fs::path& r) {
       // The file behind the link lies deeper but still within the folder, so the link is taken
       // under its own name. The subfolder itself gets a line, as pack doesn't descend into it.
       Put(r, "in/sub/s.txt", "s");
       Link(r, "in/s.txt", "sub/s.txt");
     },
     {"s.txt"},
     {{"in/sub", kNotRegular}},
     {},
     0,
     true},
    // The folder is judged where it really is.
    {"FolderReachedThroughALink",
     [](const fs::path& r) {
       // in/ is a link to real/, so alias.txt really leads to real/a.txt. Compared with the path
       // as given on the command line, that file would seem to lie outside.
       Link(r, "real/alias.txt", "a.txt");
       Link(r, "in", "real");
     },
     {"alias.txt"},
     {},
     {},
     0,
     true},
    {"DanglingLink",
     [](const fs::path& r) { Link(r, "in/gone.txt", "missing.txt"); },
     {},
     {{"in/gone.txt", kNotRegular}},
     {},
     0,
     true},
    {"LinkToAFolder",
     [](const fs::path& r) {
       Put(r, "inbox/x.txt", "x");
       // --follow-links lifts the limit on where a linked file may lie. It doesn't make a folder
       // packable.
       Link(r, "in/box", "../inbox");
     },
     {},
     {{"in/box", kNotRegular}},
     {"--follow-links"},
     0,
     true},
    // Refused by the size the listing gives, before a byte is read: the
    // memory limit below is far less than the file.
    {"FileOver4GiB",
     [](const fs::path& r) {
       Put(r, "in/huge.bin", "");
       // 4294967315 bytes, 20 more than a 32-bit size can hold. Cut down to 32 bits it would read
       // as 19, so a check made after such a conversion would let the file through.
       fs::resize_file(r / "in/huge.bin", (uintmax_t{4} << 30) + 19);  // sparse: no disk needed
     },
     {},
     {{"in/huge.bin", "refused: the file is too large for an archive entry"}, {"g.pac", "not written"}},
     {},
     1},
};

class PackFolder : public PackCli, public ::testing::WithParamInterface<std::tuple<FolderCase, Mode>> {};

#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__)
constexpr rlim_t kPackMemory = RLIM_INFINITY;  // no limits there, or none that mix with the sanitizer
#else
// 512 MiB of address space for the whole process, an eighth of what reading huge.bin into memory
// would take.
constexpr rlim_t kPackMemory = rlim_t{512} << 20;
#endif

TEST_P(PackFolder, TakesItsFilesAndSaysWhatItLeavesOut) {
  const auto& [c, mode] = GetParam();
  if (c.links && !pacsupport::SymlinksWork(root_)) GTEST_SKIP() << "this system makes no symbolic links here";
  // The row goes first because it may create in/ as a link, which would fail if the folder already
  // existed. a.txt is then written through whatever in/ has become.
  c.make(root_);
  Put(root_, "in/a.txt", "a");
  std::vector<pacsupport::FixtureEntry> original = {pacsupport::Stored("a.txt", "a")};
  // Plain repack takes only files that have an entry, so it needs one for each name, including
  // those that should be skipped. Their content "original" tells afterwards whether the file was
  // taken.
  if (mode == Mode::Repack) {
    std::vector<std::string> names = c.taken;
    // Paths outside in/, such as g.pac, are no files of the folder. Names that are too long for
    // the field can't have an entry: .pacconv-0123456789abcdef is 25 bytes.
    for (const auto& [path, line] : c.lines)
      if (path.starts_with("in/")) names.push_back(path.substr(3));
    for (const std::string& name : names)
      if (name.size() <= pacconv::kNameFieldSize) original.push_back(pacsupport::Stored(name, "original"));
  }
  WriteFile(root_ / "orig.pac", pacsupport::BuildArchive(original));
  // Everything that exists before the run, so the later check reports only what the run itself
  // created.
  const std::vector<std::string> before = Others({});

  std::vector<std::string> args = {"pack", P("in"), "-o", P("g.pac")};
  if (mode != Mode::Pack) args = {"repack", P("orig.pac"), "-o", P("g.pac"), P("in")};
  if (mode == Mode::RepackAdd) args.push_back("--add");
  args.insert(args.end(), c.options.begin(), c.options.end());
  const RunResult run = pacsupport::Pacconv(args, {.addressSpaceLimit = kPackMemory});
  // Compared as a whole, so a line too many, one missing or a different order fails the row.
  std::string lines;
  for (const auto& [path, line] : c.lines) lines += "pacconv: " + P(path) + ": " + line + "\n";
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_EQ(run.err, lines);
  if (c.status != 0) {
    EXPECT_EQ(Others(before), std::vector<std::string>{});
    return;
  }
  EXPECT_EQ(Others(before), std::vector<std::string>{"g.pac"});
  // Built in layers: what the original holds first, then the taken files over it. A skipped name
  // therefore keeps "original" in repack mode and is absent in the other two. ReadFile goes
  // through links, so a taken link is expected to hold the bytes of the file it leads to.
  Files expected = {{"a.txt", ToBytes("a")}};
  for (const pacsupport::FixtureEntry& entry : original)
    expected[std::string(entry.name.begin(), entry.name.end())] = entry.data;
  for (const std::string& name : c.taken) expected[name] = ReadFile(root_ / "in" / pacsupport::Path(name));
  Files got;
  // A map, so this compares names and contents but not the order of the entries. Bytes can be
  // compared directly since nothing here is a bitmap or RIFF file and all entries are stored.
  for (const StoredEntry& entry : ReadArchive(root_ / "g.pac"))
    got[std::string(entry.record.NameBytes())] = entry.bytes;
  EXPECT_EQ(got, expected);
}

// Every row is run in every mode. The names join both, as in DanglingLink_repackAdd.
INSTANTIATE_TEST_SUITE_P(Table, PackFolder,
                         ::testing::Combine(::testing::ValuesIn(kFolderCases),
                                            ::testing::Values(Mode::Pack, Mode::Repack, Mode::RepackAdd)),
                         [](const auto& test) {
                           return std::get<0>(test.param).label + "_" + NameOf(std::get<1>(test.param));
                         });

// A standard output that cannot be written ends repack before the new
// archive takes the target's place.
TEST_F(PackCli, RepackIntoAClosedPipeLeavesTheTarget) {
#ifdef _WIN32
  GTEST_SKIP() << "a closed pipe is EPIPE on POSIX alone";
#else
  WriteFile(root_ / "game.pac", OriginalArchive());
  ASSERT_EQ(Pacconv({"extract", P("game.pac"), "-o", P("files")}).status, 0);
  // A changed file makes repack report a replaced entry, so it has something to write to the
  // closed pipe.
  WriteFile(root_ / "files/misc1.dat", ToBytes("changed"));
  const RunResult run =
      pacsupport::Pacconv({"repack", P("game.pac"), "-o", P("game.pac"), P("files")}, {.stdoutClosedPipe = true});
  // Status 1 with a message means that the failed write was handled as an error. Death by SIGPIPE
  // would give no message and another status.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "pacconv: standard output: cannot write: Broken pipe\n"
            "pacconv: " +
                P("game.pac") + ": not written\n");
  EXPECT_EQ(ReadFile(root_ / "game.pac"), OriginalArchive());
  EXPECT_EQ(Others({"game.pac", "files"}), std::vector<std::string>{});
#endif
}

// Stop signals end pack and repack between entries; a second one ends them
// at once. Either way the temporary archive is gone and the target stays.
TEST_F(PackCli, StopSignalsLeaveTheTarget) {
#ifdef _WIN32
  GTEST_SKIP() << "stop signals are POSIX";
#else
  Files big;
  // About 16 MB in 40 bitmaps. Packing has to last long enough for the loop below to see the
  // temporary archive, so keep this in mind before making the folder smaller.
  for (int i = 0; i < 40; ++i) big["f" + std::to_string(100 + i) + ".bmp"] = Bitmap(static_cast<uint64_t>(i), 400000);
  WriteFolder(root_ / "in", big);
  WriteFile(root_ / "game.pac", ToBytes("old"));
  for (const bool twice : {false, true}) {
    SCOPED_TRACE(twice ? "twice" : "once");
    pacsupport::Process pack(pacsupport::PacconvPath(), {"pack", P("in"), "-o", P("game.pac")});
    // Once the temporary archive exists, packing is under way.
    for (bool started = false; !started; std::this_thread::sleep_for(std::chrono::milliseconds(1)))
      started = !Others({"game.pac", "in"}).empty();
    pack.Signal(twice ? SIGINT : SIGTERM);
    if (twice) pack.Signal(SIGINT);
    const RunResult run = pack.Wait();
    // The shell's convention for a process ended by a signal: 128 + 15 = 143 for SIGTERM, 128 + 2
    // = 130 for SIGINT.
    EXPECT_EQ(run.status, 128 + (twice ? SIGINT : SIGTERM)) << run.err;
    // Only a stop that the command reaches by itself has its line.
    if (!twice) {
      EXPECT_EQ(run.err, "pacconv: " + P("game.pac") + ": stopped; not written\n");
    }
    EXPECT_EQ(ReadFile(root_ / "game.pac"), ToBytes("old"));
    EXPECT_EQ(Others({"game.pac", "in"}), std::vector<std::string>{});
  }
#endif
}

TEST_F(PackCli, UsageErrorsAndUnwritableTargets) {
  WriteFolder(root_ / "in", {{"a.txt", ToBytes("a")}});
  // A missing -o, an unknown level and an input folder that doesn't exist all count as wrong usage
  // and give 2. A target folder that doesn't exist is a failure to write and gives 1.
  EXPECT_EQ(Pacconv({"pack", P("in")}).status, 2);
  EXPECT_EQ(Pacconv({"pack", P("in"), "-o", P("x.pac"), "--level", "max"}).status, 2);
  EXPECT_EQ(Pacconv({"pack", P("no-such-folder"), "-o", P("x.pac")}).status, 2);
  const RunResult run = Pacconv({"pack", P("in"), "-o", P("no-such-folder/x.pac")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("x.pac"), std::string::npos) << run.err;
}

}  // namespace
