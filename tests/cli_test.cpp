#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "archive_builder.h"
#include "bitmap_builder.h"
#include "files.h"
#include "pacconv/cmp_decoder.h"
#include "pacconv/entry_names.h"
#include "pacconv/os.h"
#include "process.h"

namespace {

using pacsupport::Bytes;
using pacsupport::Compressed;
using pacsupport::Files;
using pacsupport::Stored;
using pacsupport::StreamWriter;
using pacsupport::ToBytes;

using pacsupport::RunOptions;
using pacsupport::RunResult;
using Result = RunResult;

// What pacconv joins folders and names with.
const std::string kSep(1, pacconv::os::kPathSeparator);

class CliTest : public ::testing::Test {
 protected:
  // pacconv in the test folder.
  std::unique_ptr<pacsupport::Process> Start(const std::vector<std::string>& args, RunOptions options = {}) {
    options.cwd = dir.path().string();
    return std::make_unique<pacsupport::Process>(pacsupport::PacconvPath(), args, options);
  }
  Result Pacconv(const std::vector<std::string>& args, RunOptions options = {}) { return Start(args, options)->Wait(); }

  void Archive(const std::string& name, const Bytes& bytes) { pacsupport::WriteFile(dir / name, bytes); }
  Files Output(const std::string& sub = "game") const { return pacsupport::FilesIn(dir.path() / sub); }

  pacsupport::TempDir dir;
};

// The acceptance of extract, run in one thread and with four workers: the
// files, messages and exit statuses must be the same. Its faults (damage,
// names, what is in the way) are rows of faults/extraction_faults_test.cpp.
class ExtractTest : public CliTest, public ::testing::WithParamInterface<const char*> {
 protected:
  Result Extract(std::vector<std::string> args) { return StartExtract(std::move(args))->Wait(); }
  std::unique_ptr<pacsupport::Process> StartExtract(std::vector<std::string> args) {
    args.insert(args.begin(), {"extract", "-j", GetParam()});
    return Start(args);
  }
};

const Bytes kSample = pacsupport::BuildArchive({
    Compressed("pic1.dat", pacsupport::CmpEntry(StreamWriter().Literals("BM").Match(2031, 4).Finish(), 6)),
    Compressed("snd1.dat", pacsupport::CmpEntry(StreamWriter().Literals("RIFF").Finish(), 4)),
    Stored("misc1.dat", "plain"),
});
const Files kSampleFiles = {
    {"misc1.dat", ToBytes("plain")}, {"pic1.bmp", ToBytes("BMBMBM")}, {"snd1.wav", ToBytes("RIFF")}};

TEST_P(ExtractTest, ExtractIntoTheDefaultFolder) {
  Archive("Game.PAC", kSample);
  const Result run = Extract({"Game.PAC"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");  // no progress line when stderr is not a terminal
  EXPECT_EQ(Output("game"), kSampleFiles);
}

TEST_P(ExtractTest, SeveralArchivesGoIntoOneFolderInOrder) {
  Archive("one.pac", pacsupport::BuildArchive({Stored("a", "first"), Stored("b", "only in one")}));
  Archive("two.bin", pacsupport::BuildArchive({Stored("a", "second")}));
  const Result run = Extract({"-q", "-o", "out/nested", "one.pac", "two.bin"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Output("out/nested"), (Files{{"a", ToBytes("second")}, {"b", ToBytes("only in one")}}));
}

TEST_P(ExtractTest, OneBadArchiveDoesNotStopTheOthers) {
  Archive("bad.pac", ToBytes("nope"));
  Archive("game.pac", kSample);
  const Result run = Extract({"-o", "game", "missing.pac", "bad.pac", "game.pac"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err,
            "pacconv: missing.pac: cannot open: No such file or directory\n"
            "pacconv: bad.pac: not a PAC1 archive\n");
  EXPECT_EQ(Output(), kSampleFiles);
}

// Each stop signal ends extract as soon as it can: every file on disk is
// complete and one of the first entries, no temporary file is left, and
// the status tells the signal. Small entries stop between two of them, a
// large one in the middle of its writing. On Windows the stops are the
// console's events: Ctrl-C and Ctrl-Break stand for SIGINT and SIGTERM; the
// console closing, a logoff and a shutdown for SIGHUP, and as the system
// ends the program once they are handled, the program ends at once rather
// than by itself.
struct SignalCase {
  const char* what;
  int signal;  // on Windows the console event
  bool largeEntries;
  int status;
  bool byItself = true;  // it stopped by itself and says so
};

std::vector<SignalCase> SignalCases() {
#ifdef _WIN32
  return {
      {"Ctrl-C in a large entry", CTRL_C_EVENT, true, 128 + 2},
      {"Ctrl-Break in a large entry", CTRL_BREAK_EVENT, true, 128 + 15},
      {"console closed", CTRL_CLOSE_EVENT, true, 128 + 1, false},
      {"logoff", CTRL_LOGOFF_EVENT, true, 128 + 1, false},
      {"shutdown", CTRL_SHUTDOWN_EVENT, true, 128 + 1, false},
  };
#else
  return {
      {"Ctrl-C between small entries", SIGINT, false, 128 + SIGINT},
      {"SIGTERM between small entries", SIGTERM, false, 128 + SIGTERM},
      {"SIGHUP between small entries", SIGHUP, false, 128 + SIGHUP},
      {"SIGTERM in a large entry", SIGTERM, true, 128 + SIGTERM},
  };
#endif
}

TEST_P(ExtractTest, StopSignalsLeaveOnlyCompleteFiles) {
  std::vector<pacsupport::FixtureEntry> small;
  for (int i = 0; i < 40000; ++i) small.push_back(Stored("f" + std::to_string(i), std::string(100, 'x')));
  const size_t bigSize = 24u << 20;
  std::vector<pacsupport::FixtureEntry> large;
  for (int i = 0; i < 6; ++i) large.push_back({ToBytes("f" + std::to_string(i)), Bytes(bigSize, 'y')});
  for (const SignalCase& c : SignalCases()) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir / "game");
    Archive("game.pac", pacsupport::BuildArchive(c.largeEntries ? large : small));
    const auto process = StartExtract({"game.pac"});
    // Once the first file is there, the conversion is well under way.
    while (!std::filesystem::exists(dir / "game/f0")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
#ifdef _WIN32
    process->ConsoleEvent(static_cast<unsigned long>(c.signal));
#else
    process->Signal(c.signal);
#endif
    const Result run = process->Wait();
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.err.find("stopped before entry") != std::string::npos, c.byItself) << run.err;
    const pacsupport::Tree written = pacsupport::Snapshot(dir / "game");
    EXPECT_LT(written.size(), c.largeEntries ? large.size() : small.size());
    for (size_t i = 0; i < written.size(); ++i) {
      const auto file = written.find("f" + std::to_string(i));
      ASSERT_NE(file, written.end()) << "not among the first entries, or a temporary file: " << i;
      EXPECT_EQ(file->second.size(), 5 + (c.largeEntries ? bigSize : 100)) << file->first;
    }
  }
}

// Killed, extract has no moment to remove the files it is writing; on
// Windows the system removes them, as they were marked when they were made.
TEST_P(ExtractTest, AKilledExtractLeavesNoTemporaryFile) {
#ifndef _WIN32
  GTEST_SKIP() << "on POSIX a kill leaves nothing only where the file system has unnamed files";
#else
  std::vector<pacsupport::FixtureEntry> large;
  for (int i = 0; i < 6; ++i) large.push_back({ToBytes("f" + std::to_string(i)), Bytes(24u << 20, 'y')});
  Archive("game.pac", pacsupport::BuildArchive(large));
  // Temporary files holding at least `bytes`.
  const auto temporaries = [&](uintmax_t bytes) {
    size_t n = 0;
    std::error_code none;
    for (const auto& e : std::filesystem::directory_iterator(dir / "game", none))
      n += pacconv::IsTemporaryFileName(pacsupport::Utf8(e.path().filename())) && e.file_size(none) >= bytes;
    return n;
  };
  const auto process = StartExtract({"game.pac"});
  // Written to, a file is past the moment between its making and its mark,
  // which a kill there would leave behind.
  while (temporaries(1) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  process->Kill();
  EXPECT_EQ(process->Wait().status, 128 + 9);
  EXPECT_EQ(temporaries(0), 0u);
  EXPECT_LT(Output().size(), large.size());
#endif
}

// Entries chosen by --include and --exclude, matched on the stored name
// and on the output name; an include that matches no entry is told, after
// the rest is written, with status 3.
struct ChoiceCase {
  const char* what;
  std::vector<std::string> patterns;
  Files written;
  std::string err = "";
  int status = 0;
  Bytes archive = {};  // kChoices when empty
};

const Bytes kChoices = pacsupport::BuildArchive({
    Compressed("pic1.dat", pacsupport::CmpEntry(StreamWriter().Literals("BM").Match(2031, 4).Finish(), 6)),
    Compressed("snd1.dat", pacsupport::CmpEntry(StreamWriter().Literals("RIFF").Finish(), 4)),
    Stored("misc1.dat", "plain"), Stored("README.TXT", "read me"), Stored("\x95\x5C\x8E\xA6.txt", "kanji"),  // 表示.txt
});
const Files::value_type kPic = {"pic1.bmp", ToBytes("BMBMBM")};
const Files::value_type kSnd = {"snd1.wav", ToBytes("RIFF")};
const Files::value_type kMisc = {"misc1.dat", ToBytes("plain")};
const Files::value_type kReadme = {"README.TXT", ToBytes("read me")};
const Files::value_type kKanji = {"表示.txt", ToBytes("kanji")};

TEST_P(ExtractTest, IncludeAndExclude) {
  const std::vector<ChoiceCase> cases = {
      {"no pattern", {}, {kReadme, kMisc, kPic, kSnd, kKanji}},
      {"by the output name", {"--include", "*.bmp"}, {kPic}},
      {"by the stored name", {"--include", "pic1.dat"}, {kPic}},
      {"letters in either case", {"--include", "*.txt"}, {kReadme, kKanji}},
      {"? and a set", {"--include", "???1.[a-d]*"}, {kPic, kSnd}},
      {"a negated set", {"--include", "[!ps]*"}, {kReadme, kMisc, kKanji}},
      {"a kanji is one character", {"--include", "?示.txt"}, {kKanji}},
      {"any include will do", {"--include", "pic*", "--include", "snd*"}, {kPic, kSnd}},
      {"excluded by either name", {"--exclude", "*.dat"}, {kReadme, kKanji}},
      {"exclude wins over include",
       {"--include", "*", "--exclude", "*.wav", "--exclude", "misc*"},
       {kReadme, kPic, kKanji}},
      {"an include that only an excluded entry matches did match", {"--include", "pic*", "--exclude", "*.bmp"}, {}},
      {"an include that matches nothing",
       {"--include", "*.bmp", "--include", "*.png", "--include", "x?"},
       {kPic},
       "pacconv: *.png: no entry matches\npacconv: x?: no entry matches\n",
       3},
      {"an excluded entry's name is not judged",
       {"--exclude", "../*"},
       {{"a", ToBytes("1")}},
       "",
       0,
       pacsupport::BuildArchive({Stored("a", "1"), Stored("../evil", "2")})},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir / "x");
    Archive("x.pac", c.archive.empty() ? kChoices : c.archive);
    std::vector<std::string> args = c.patterns;
    args.push_back("x.pac");
    const Result run = Extract(args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(Output("x"), c.written);
  }
}

// With --png the patterns judge the name extract --png writes, which for
// a bitmap only the whole bitmap tells: a bitmap a PNG carries is .png,
// one it does not (RLE) stays .bmp.
TEST_P(ExtractTest, WithPngPatternsJudgeTheNameWritten) {
  const Bytes rgb = pacsupport::MakeBitmap({.label = "rgb", .bits = 24, .width = 1, .height = 1, .pixels = {0x123456}});
  const Bytes rle = pacsupport::MakeBitmap({.label = "rle",
                                            .bits = 8,
                                            .width = 1,
                                            .height = 1,
                                            .compression = 1,
                                            .palette = {{1, 2, 3}},
                                            .rawPixels = {1, 0, 0, 1}});
  Archive("x.pac", pacsupport::BuildArchive({pacsupport::CompressedLiterals("a.dat", rgb),
                                             pacsupport::CompressedLiterals("b.dat", rle), Stored("c.txt", "c")}));
  const struct {
    const char* pattern;
    std::vector<std::string> written;
    std::string err;
  } cases[] = {
      {"*.png", {"a.png"}, ""},
      {"*.bmp",
       {"b.bmp"},
       "pacconv: x" + kSep + "b.bmp: written as BMP, not PNG: the bitmap's pixels are RLE8-compressed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::filesystem::remove_all(dir / "x");
    const Result run = Extract({"--png", "--include", c.pattern, "x.pac"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, c.err);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : Output("x")) names.push_back(name);
    EXPECT_EQ(names, c.written);
    const Result list = Pacconv({"list", "--png", "--include", c.pattern, "x.pac"});
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("  " + c.written[0] + "\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("1 of 3 entries"), std::string::npos) << list.out;
  }
}

// One run over several archives: a pattern need match in one archive only,
// and -k keeps only what was there before the run, not what an earlier
// archive of the run wrote.
TEST_P(ExtractTest, OneRunOverSeveralArchives) {
  Archive("one.pac", pacsupport::BuildArchive({Stored("a", "one"), Stored("b", "one")}));
  Archive("two.pac", pacsupport::BuildArchive({Stored("a", "two"), Stored("c", "two")}));
  Result run = Extract({"-q", "-o", "out", "--include", "c", "--include", "b", "--include", "z", "one.pac", "two.pac"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "pacconv: z: no entry matches\n");
  EXPECT_EQ(Output("out"), (Files{{"b", ToBytes("one")}, {"c", ToBytes("two")}}));

  run = Extract({"-k", "-o", "out", "one.pac", "two.pac"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "pacconv: out" + kSep + "b: kept; it existed before (--keep-existing)\npacconv: out" + kSep +
                         "c: kept; it existed before (--keep-existing)\n");
  EXPECT_EQ(Output("out"), (Files{{"a", ToBytes("two")}, {"b", ToBytes("one")}, {"c", ToBytes("two")}}));
}

// -k keeps every file that existed before the run, with one line each
// unless -q; a later duplicate still replaces what the run itself wrote.
// Without -k the later file replaces the earlier.
struct KeepCase {
  const char* what;
  std::vector<std::string> options;
  Files before;
  std::vector<pacsupport::FixtureEntry> entries;
  Files after;
  std::string err;
};

TEST_P(ExtractTest, KeepExisting) {
  const std::string kept = "pacconv: x" + kSep + "a.txt: kept; it existed before (--keep-existing)\n";
  const std::vector<KeepCase> cases = {
      {"replaced without -k",
       {},
       {{"a.txt", ToBytes("old")}},
       {Stored("a.txt", "new")},
       {{"a.txt", ToBytes("new")}},
       ""},
      {"kept with -k",
       {"-k"},
       {{"a.txt", ToBytes("old")}, {"other", ToBytes("x")}},
       {Stored("a.txt", "new"), Stored("b", "b")},
       {{"a.txt", ToBytes("old")}, {"b", ToBytes("b")}, {"other", ToBytes("x")}},
       kept},
      {"kept with --keep-existing -q, silently",
       {"--keep-existing", "-q"},
       {{"a.txt", ToBytes("old")}},
       {Stored("a.txt", "new")},
       {{"a.txt", ToBytes("old")}},
       ""},
      {"a later duplicate replaces what the run wrote",
       {"-k"},
       {},
       {Stored("a.txt", "first"), Stored("a.txt", "second")},
       {{"a.txt", ToBytes("second")}},
       ""},
      {"a later duplicate of a kept file is kept too",
       {"-k"},
       {{"a.txt", ToBytes("old")}},
       {Stored("a.txt", "first"), Stored("a.txt", "second")},
       {{"a.txt", ToBytes("old")}},
       kept + kept},
  };
  for (const KeepCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir / "x");
    std::filesystem::create_directory(dir / "x");
    for (const auto& [name, bytes] : c.before) pacsupport::WriteFile(dir / ("x/" + name), bytes);
    Archive("x.pac", pacsupport::BuildArchive(c.entries));
    std::vector<std::string> args = c.options;
    args.push_back("x.pac");
    const Result run = Extract(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(Output("x"), c.after);
  }
}

// -v prints each file written on stdout, as tar -v does, and the summary
// on stderr, which a terminal gets without -v and -q never does.
TEST_P(ExtractTest, VerboseAndSummary) {
  const struct {
    const char* what;
    std::vector<std::string> options;
    std::vector<pacsupport::FixtureEntry> entries;
    std::string out;
    std::string err;
  } cases[] = {
      {"-v",
       {"-v"},
       {Stored("a", "12345"), Compressed("pic", pacsupport::CmpEntry(StreamWriter().Literals("BM").Finish(), 2))},
       "x" + kSep + "a\nx" + kSep + "pic.bmp\n",
       "2 files, 7 bytes written into x\n"},
      {"one file, thousands of bytes",
       {"--verbose"},
       {Stored("big", std::string(1234567, 'b'))},
       "x" + kSep + "big\n",
       "1 file, 1,234,567 bytes written into x\n"},
      {"-q: no summary", {"-v", "-q"}, {Stored("a", "1")}, "x" + kSep + "a\n", ""},
      {"not a terminal, no -v", {}, {Stored("a", "1")}, "", ""},
      {"chosen, kept, written",
       {"-v", "-k", "--exclude", "c"},
       {Stored("a", "1"), Stored("kept", "2"), Stored("c", "3")},
       "x" + kSep + "a\n",
       "pacconv: x" + kSep +
           "kept: kept; it existed before (--keep-existing)\n1 file, 1 byte written into x, 1 kept\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir / "x");
    std::filesystem::create_directory(dir / "x");
    pacsupport::WriteFile(dir / "x/kept", ToBytes("before"));
    Archive("x.pac", pacsupport::BuildArchive(c.entries));
    std::vector<std::string> args = c.options;
    args.push_back("x.pac");
    const Result run = Extract(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(CliTest, ListShowsWhatExtractWrites) {
  Archive("game.pac", kSample);
  const Result run = Pacconv({"list", "game.pac"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "3 entries\n"
            " index  method        size     decoded  name                output\n"
            "     0  CMP1            17           6  pic1.dat            pic1.bmp\n"
            "     1  CMP1            17           4  snd1.dat            snd1.wav\n"
            "     2  stored           5           -  misc1.dat           misc1.dat\n"
            "3 entries, 39 bytes stored, 15 bytes decoded\n");
}

void Put16(Bytes& b, size_t at, uint16_t value) {
  b[at] = static_cast<uint8_t>(value);
  b[at + 1] = static_cast<uint8_t>(value >> 8);
}

// The first bytes of a BMP file: file header, then an info header of
// `headerSize` bytes (12: BITMAPCOREHEADER, 16-bit sizes; 40 and more:
// BITMAPINFOHEADER and its successors, signed 32-bit ones).
Bytes BitmapHead(uint32_t headerSize, int32_t width, int32_t height, uint16_t bits) {
  Bytes b = ToBytes("BM");
  b.resize(14 + headerSize);
  pacconv::StoreLE32(&b[10], 14 + headerSize);
  pacconv::StoreLE32(&b[14], headerSize);
  if (headerSize == 12) {
    Put16(b, 18, static_cast<uint16_t>(width));
    Put16(b, 20, static_cast<uint16_t>(height));
    Put16(b, 22, 1);
    Put16(b, 24, bits);
  } else {
    pacconv::StoreLE32(&b[18], static_cast<uint32_t>(width));
    pacconv::StoreLE32(&b[22], static_cast<uint32_t>(height));
    Put16(b, 26, 1);
    Put16(b, 28, bits);
  }
  return b;
}

// A RIFF WAVE file's first bytes, with a chunk of `before` bytes (odd
// sizes are padded) ahead of its fmt chunk.
Bytes WaveHead(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, size_t before = 0) {
  Bytes b = ToBytes(std::string_view("RIFF\0\0\0\0WAVE", 12));
  if (before > 0) {
    b.insert(b.end(), {'J', 'U', 'N', 'K', 0, 0, 0, 0});
    pacconv::StoreLE32(&b[b.size() - 4], static_cast<uint32_t>(before));
    b.resize(b.size() + before + before % 2, 'j');
  }
  const size_t fmt = b.size() + 8;
  b.insert(b.end(), {'f', 'm', 't', ' ', 16, 0, 0, 0});
  b.resize(fmt + 16);
  Put16(b, fmt, tag);
  Put16(b, fmt + 2, channels);
  pacconv::StoreLE32(&b[fmt + 4], rate);
  Put16(b, fmt + 14, bits);
  return pacsupport::Concat({b, ToBytes(std::string_view("data\4\0\0\0abcd", 12))});
}

// What --long tells from each file's first bytes, stored or decoded from
// a CMP1 stream as far as a few hundred bytes; columns counted as a
// terminal shows them, wide characters taking two.
TEST_F(CliTest, ListLongShowsWhatEachFileHolds) {
  const Bytes info = BitmapHead(40, 640, 480, 24);
  const Bytes cutShort(info.begin(), info.begin() + 20);
  const std::string twoKanji = "\x95\x5C\x8E\xA6";  // 表示
  Archive("game.pac", pacsupport::BuildArchive({
                          pacsupport::CompressedLiterals("pic1.dat", info),
                          Stored("old.bmp", BitmapHead(12, 32, 16, 4)),
                          Stored("v5.bmp", BitmapHead(124, 8, -2, 32)),
                          pacsupport::CompressedLiterals("snd1.dat", WaveHead(1, 2, 44100, 16)),
                          Stored("junk.wav", WaveHead(3, 1, 48000, 32, 3)),
                          pacsupport::CompressedLiterals("far.dat", WaveHead(1, 1, 8000, 8, 300)),
                          pacsupport::CompressedLiterals("cut.dat", cutShort),
                          Stored("\x95\x5C\x8E\xA6.txt", "kanji"),     // 表示.txt
                          Stored("\xB1\xB2\xB3.bmp", "not a bitmap"),  // ｱｲｳ.bmp
                          // Outputs one column short of the next column, and two past it.
                          pacsupport::CompressedLiterals("\xB1" + twoKanji + twoKanji + twoKanji, info),
                          pacsupport::CompressedLiterals(twoKanji + twoKanji + twoKanji + twoKanji, info),
                      }));
  const Result run = Pacconv({"list", "--long", "game.pac"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(
      run.out,
      "11 entries\n"
      " index  method        size     decoded  name                output              content\n"
      "     0  CMP1            73          54  pic1.dat            pic1.bmp            BMP 640 x 480, 24 bits per "
      "pixel\n"
      "     1  stored          26           -  old.bmp             old.bmp             BMP 32 x 16, 4 bits per "
      "pixel\n"
      "     2  stored         138           -  v5.bmp              v5.bmp              BMP 8 x 2, 32 bits per "
      "pixel, top-down\n"
      "     3  CMP1            66          48  snd1.dat            snd1.wav            WAVE format tag 1, 2 "
      "channels, 44100 Hz, 16 bits per sample\n"
      "     4  stored          60           -  junk.wav            junk.wav            WAVE format tag 3, 1 "
      "channel, 48000 Hz, 32 bits per sample\n"
      "     5  CMP1           413         356  far.dat             far.wav\n"
      "     6  CMP1            35          20  cut.dat             cut.bmp\n"
      "     7  stored           5           -  表示.txt            表示.txt\n"
      "     8  stored          12           -  ｱｲｳ.bmp             ｱｲｳ.bmp\n"
      "     9  CMP1            73          54  ｱ表示表示表示       ｱ表示表示表示.bmp   BMP 640 x 480, 24 bits per "
      "pixel\n"
      "    10  CMP1            73          54  表示表示表示表示    表示表示表示表示.bmp  BMP 640 x 480, 24 bits per "
      "pixel\n"
      "11 entries, 974 bytes stored, 827 bytes decoded\n");
}

// The same for scripts: a content object or null for each entry, and the
// totals.
TEST_F(CliTest, ListLongJson) {
  Archive("game.pac", pacsupport::BuildArchive({
                          pacsupport::CompressedLiterals("pic1.dat", BitmapHead(12, 3, 2, 8)),
                          pacsupport::CompressedLiterals("snd1.dat", WaveHead(1, 1, 22050, 8)),
                          Stored("v4.bmp", BitmapHead(108, 1, -1, 16)),
                          Stored("a.txt", "a"),
                      }));
  const Result run = Pacconv({"list", "--json", "-l", "game.pac"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "{\"archive\": \"game.pac\", \"count\": 4, \"entries\": [\n"
            "  {\"index\": 0, \"name\": \"pic1.dat\", \"name_bytes\": \"706963312e646174\", \"method\": \"CMP1\", "
            "\"size\": 42, \"decoded_size\": 26, \"output\": \"pic1.bmp\", \"content\": {\"type\": \"bmp\", "
            "\"header_size\": 12, \"width\": 3, \"height\": 2, \"top_down\": false, \"bits_per_pixel\": 8}, "
            "\"same_ignoring_case_as\": null},\n"
            "  {\"index\": 1, \"name\": \"snd1.dat\", \"name_bytes\": \"736e64312e646174\", \"method\": \"CMP1\", "
            "\"size\": 66, \"decoded_size\": 48, \"output\": \"snd1.wav\", \"content\": {\"type\": \"wave\", "
            "\"format_tag\": 1, \"channels\": 1, \"sample_rate\": 22050, \"bits_per_sample\": 8}, "
            "\"same_ignoring_case_as\": null},\n"
            "  {\"index\": 2, \"name\": \"v4.bmp\", \"name_bytes\": \"76342e626d70\", \"method\": \"stored\", "
            "\"size\": 122, \"decoded_size\": null, \"output\": \"v4.bmp\", \"content\": {\"type\": \"bmp\", "
            "\"header_size\": 108, \"width\": 1, \"height\": 1, \"top_down\": true, \"bits_per_pixel\": 16}, "
            "\"same_ignoring_case_as\": null},\n"
            "  {\"index\": 3, \"name\": \"a.txt\", \"name_bytes\": \"612e747874\", \"method\": \"stored\", "
            "\"size\": 1, \"decoded_size\": null, \"output\": \"a.txt\", \"content\": null, "
            "\"same_ignoring_case_as\": null}\n"
            "], \"totals\": {\"entries\": 4, \"size\": 231, \"decoded_size\": 197}}\n");
}

// list chooses entries as extract does, and says which include matched
// nothing; the totals are those of the entries shown.
TEST_F(CliTest, ListChoosesByPattern) {
  Archive("game.pac", kSample);
  const Result run = Pacconv({"list", "--include", "*.WAV", "--include", "*.png", "--exclude", "pic*", "game.pac"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out,
            "3 entries\n"
            " index  method        size     decoded  name                output\n"
            "     1  CMP1            17           4  snd1.dat            snd1.wav\n"
            "1 of 3 entries, 17 bytes stored, 4 bytes decoded\n");
  EXPECT_EQ(run.err, "pacconv: *.png: no entry matches\n");
  const Result json = Pacconv({"list", "--json", "--exclude", "*", "game.pac"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out,
            "{\"archive\": \"game.pac\", \"count\": 3, \"entries\": [], \"totals\": {\"entries\": 0, \"size\": 0, "
            "\"decoded_size\": 0}}\n");
}

// JSON stays valid UTF-8 whatever the names hold: a stored name that is not
// CP932 is null, with its bytes in name_bytes; bytes of the archive's own
// file name that are not UTF-8 become U+FFFD.
TEST_F(CliTest, ListJson) {
  // Windows keeps names as UTF-16, so no file name there is anything else.
  const std::string archive = pacconv::os::kWindowsNames ? "j_\xef\xbf\xbd.pac" : "j_\xff.pac";
  Archive(archive, pacsupport::BuildArchive({Stored("\x95\x5C", "x"), Stored("a\"b", ""), Stored("b\x81", "")}));
  const Result run = Pacconv({"list", "--json", archive});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(
      run.out,
      "{\"archive\": \"" + std::string(pacconv::os::kWindowsNames ? "j_\xef\xbf\xbd" : "j_\\ufffd") +
          ".pac\", \"count\": 3, \"entries\": [\n"
          "  {\"index\": 0, \"name\": \"表\", \"name_bytes\": \"955c\", \"method\": \"stored\", \"size\": 1, "
          "\"decoded_size\": null, \"output\": \"表\", \"same_ignoring_case_as\": null},\n"
          "  {\"index\": 1, \"name\": \"a\\\"b\", \"name_bytes\": \"612262\", \"method\": \"stored\", \"size\": 0, "
          "\"decoded_size\": null, \"output\": " +
          std::string(pacconv::os::kWindowsNames ? "null" : "\"a\\\"b\"") +
          ", \"same_ignoring_case_as\": null},\n"
          "  {\"index\": 2, \"name\": null, \"name_bytes\": \"6281\", \"method\": \"stored\", \"size\": 0, "
          "\"decoded_size\": null, \"output\": null, \"same_ignoring_case_as\": null}\n"
          "], \"totals\": {\"entries\": 3, \"size\": 1, \"decoded_size\": 1}}\n");
}

// Output names that differ only in letter case are two files on Linux and
// one on Windows, where the later entry's bytes take the earlier one's
// name. Every command says so, on every system (extracted folders are
// copied to Windows and macOS), and only a note: the exit status stays 0.
TEST_F(CliTest, NamesThatDifferOnlyInCase) {
  Archive("x.pac", pacsupport::BuildArchive({Stored("A.dat", "first"), Stored("b", "b"), Stored("a.dat", "second")}));
  const std::string note =
      "x.pac: entry 2 (a.dat): note: its file a.dat differs only in letter case from A.dat of entry 0, which it "
      "replaces where case is ignored (Windows, macOS)\n";
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string err = {};
  } cases[] = {
      {{"list", "x.pac"},
       "3 entries\n"
       " index  method        size     decoded  name                output\n"
       "     0  stored           5           -  A.dat               A.dat\n"
       "     1  stored           1           -  b                   b\n"
       "     2  stored           6           -  a.dat               a.dat  (differs only in case from entry 0)\n"
       "3 entries, 12 bytes stored, 12 bytes decoded\n"},
      {{"list", "--json", "x.pac"},
       "{\"archive\": \"x.pac\", \"count\": 3, \"entries\": [\n"
       "  {\"index\": 0, \"name\": \"A.dat\", \"name_bytes\": \"412e646174\", \"method\": \"stored\", \"size\": 5, "
       "\"decoded_size\": null, \"output\": \"A.dat\", \"same_ignoring_case_as\": null},\n"
       "  {\"index\": 1, \"name\": \"b\", \"name_bytes\": \"62\", \"method\": \"stored\", \"size\": 1, "
       "\"decoded_size\": null, \"output\": \"b\", \"same_ignoring_case_as\": null},\n"
       "  {\"index\": 2, \"name\": \"a.dat\", \"name_bytes\": \"612e646174\", \"method\": \"stored\", \"size\": 6, "
       "\"decoded_size\": null, \"output\": \"a.dat\", \"same_ignoring_case_as\": 0}\n"
       "], \"totals\": {\"entries\": 3, \"size\": 12, \"decoded_size\": 12}}\n"},
      {{"check", "x.pac"}, note + "x.pac: 3 entries, no problems, 1 note\n"},
      {{"extract", "x.pac"},
       "",
       pacconv::os::kWindowsNames
           ? "pacconv: x.pac: entry 2 (a.dat): its file a.dat replaced A.dat of entry 0, which differs "
             "only in letter case: Windows takes them for one name\n"
           : ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const Result run = Pacconv(c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
  if constexpr (pacconv::os::kWindowsNames) {
    EXPECT_EQ(Output("x"), (Files{{"A.dat", ToBytes("second")}, {"b", ToBytes("b")}}));
  } else {
    EXPECT_EQ(Output("x"), (Files{{"A.dat", ToBytes("first")}, {"a.dat", ToBytes("second")}, {"b", ToBytes("b")}}));
  }
}

// Names go to a terminal with their control bytes visible: an entry named
// ESC [2K CR would otherwise erase the line it is printed on.
TEST_F(CliTest, TextOutputShowsControlBytes) {
  Archive("game.pac", pacsupport::BuildArchive({Stored("\x1b[2K\rok.txt", "x"), Stored("a/b", "")}));
  const Result list = Pacconv({"list", "game.pac"});
  EXPECT_NE(list.out.find("\\x1B[2K\\x0Dok.txt"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find('\x1b'), std::string::npos);
  const Result check = Pacconv({"check", "game.pac"});
  EXPECT_NE(check.out.find("entry 1 (a/b)"), std::string::npos) << check.out;
  EXPECT_EQ(check.out.find('\r'), std::string::npos);
  const Result extract = Pacconv({"extract", "game.pac"});
  if constexpr (pacconv::os::kWindowsNames) {
    EXPECT_EQ(extract.err,
              "pacconv: game.pac: entry 0 (\\x1B[2K\\x0Dok.txt): cannot create game\\\\x1B[2K\\x0Dok.txt: the entry's "
              "name cannot be a file name: Windows refuses control characters in names\n");
  } else {
    EXPECT_EQ(extract.err,
              "pacconv: game.pac: entry 1 (a/b): cannot create game/a/b: the entry's name cannot be a file name\n");
    EXPECT_EQ(Output(), (Files{{"\x1b[2K\rok.txt", ToBytes("x")}}));
  }
}

// Standard output that cannot take what pacconv writes is an error, not a
// silent success.
TEST_F(CliTest, OutputThatCannotBeWrittenIsAnError) {
#ifdef _WIN32
  GTEST_SKIP() << "/dev/full is POSIX";
#else
  Archive("game.pac", kSample);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string> >{
           {"list", "game.pac"}, {"list", "--json", "game.pac"}, {"check", "game.pac"}}) {
    SCOPED_TRACE(args[0] + (args.size() > 2 ? " --json" : ""));
    const Result run = pacsupport::Pacconv(args, {.cwd = dir.path().string(), .stdoutPath = "/dev/full"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "pacconv: standard output: cannot write: No space left on device\n");
  }
#endif
}

// Without -o the folder is the archive's name without its extension; where
// that leaves nothing, or the archive itself, extract asks for -o.
TEST_F(CliTest, DefaultFolderThatCannotBe) {
  for (const char* name : {".pac", "..pac", "...pac", "game"}) {
    SCOPED_TRACE(name);
    Archive(name, kSample);
    const Result run = Pacconv({"extract", name});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, std::string("pacconv: ") + name +
                           ": its name gives no output folder of its own; name one with -o DIR; try 'pacconv "
                           "extract --help'\n");
    EXPECT_EQ(pacsupport::ReadFile(dir / name), kSample);
  }
  EXPECT_EQ(pacsupport::Snapshot(dir.path()).size(), 4u);  // the archives alone
}

// What Windows alone refuses or allows, as users there meet it, in one
// folder holding game.pac and in\a.txt: device names as outputs, which
// would reach the device in any folder; an output file that another
// program holds open; folders deeper than MAX_PATH. A run leaves the
// folder as it was but for the files it writes.
struct WindowsCase {
  const char* what;
  // "{L}" stands for a folder path of 300 characters, "{R}" for the
  // folder's own path from the root of its drive, "/users/..." (FromRoot).
  std::vector<std::string> args;
  int status;
  std::string err;
  pacsupport::Tree written = {};                       // files added, as Snapshot has them
  std::string heldOpen = {};                           // a file held open without sharing during the run
  std::string folder = {};                             // a folder made before the run
  std::vector<pacsupport::FixtureEntry> entries = {};  // game.pac's, when not a.txt alone
  std::optional<std::string> out = {};                 // standard output, where it matters
};

#ifdef _WIN32
// The folder as a path that starts with "/" names it: from the root of its
// drive (C:\users\... as /users/...). Wine takes such a path for a Unix
// one, so there it is the folder's Unix path.
std::string FromRoot(const std::filesystem::path& folder) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  const auto unixName = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unixName != nullptr) {
    char* name = unixName(folder.c_str());
    const std::string path = name;
    HeapFree(GetProcessHeap(), 0, name);
    return path;
  }
  std::string path = pacsupport::Utf8(folder).substr(2);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}
#endif

TEST_F(CliTest, WhatWindowsRefusesOrAllows) {
#ifndef _WIN32
  GTEST_SKIP() << "Windows' device names, sharing and path lengths";
#else
  const std::string deep = std::string(99, 'd') + "\\" + std::string(99, 'e') + "\\" + std::string(100, 'f');
  const std::string device = ": Windows reserves the name for a device\n";
  const Bytes packed = pacsupport::BuildArchive({Stored("a.txt", "A")});
  const std::string archive = "file:" + std::string(packed.begin(), packed.end());
  const std::vector<WindowsCase> cases = {
      {"device name as pack's archive", {"pack", "in", "-o", "NUL.pac"}, 1, "pacconv: NUL.pac: not written" + device},
      {"device name in another case, no extension, as repack's archive",
       {"repack", "game.pac", "in", "-o", "Con"},
       1,
       "pacconv: Con: not written" + device},
      {"console device below a folder",
       {"pack", "in", "-o", "out\\conout$.pac"},
       1,
       "pacconv: out\\conout$.pac: not written" + device},
      {"COM0, a device on newer Windows",
       {"pack", "in", "-o", "COM0.pac"},
       1,
       "pacconv: COM0.pac: not written" + device},
      {"device name as extract's folder",
       {"extract", "-o", "nul", "game.pac"},
       1,
       "pacconv: game.pac: cannot create nul" + device},
      {"console device as extract's folder below another",
       {"extract", "-o", "out\\CONIN$\\", "game.pac"},
       1,
       "pacconv: game.pac: cannot create out\\CONIN$\\" + device},
      {"output file held open by another program",
       {"extract", "-o", "held", "game.pac"},
       1,
       "pacconv: game.pac: entry 0 (a.txt): cannot create held\\a.txt: another program has the file open\n",
       {},
       "held\\a.txt"},
      {"archive to read held open by another program",
       {"list", "held.pac"},
       3,
       "pacconv: held.pac: cannot open: another program has the file open\n",
       {},
       "held.pac"},
      {"archive held open by another program",
       {"pack", "-q", "in", "-o", "held.pac"},
       1,
       "pacconv: held.pac: cannot rename the finished archive to held.pac: another program has the file open\n",
       {},
       "held.pac"},
      {"extract into a folder of 300 characters",
       {"extract", "-q", "-o", "{L}", "game.pac"},
       0,
       "",
       {{"{L}\\a.txt", "file:A"}}},
      {"pack into a folder of 300 characters",
       {"pack", "-q", "in", "-o", "{L}\\new.pac"},
       0,
       "",
       {{"{L}\\new.pac", archive}},
       {},
       "{L}"},
      // Paths may start with "/": options are -x and --long only.
      {"list's archive from the root", {"list", "{R}/game.pac"}, 0, ""},
      {"check's archive from the root", {"check", "{R}/game.pac"}, 0, ""},
      {"extract's archive and folder from the root",
       {"extract", "-q", "-o", "{R}/out", "{R}/game.pac"},
       0,
       "",
       {{"out\\a.txt", "file:A"}}},
      {"a missing archive from the root, then another",
       {"extract", "-q", "-o", "o", "/a.pac", "game.pac"},
       3,
       "pacconv: /a.pac: cannot open: No such file or directory\n",
       {{"o\\a.txt", "file:A"}}},
      {"pack's folder and archive from the root",
       {"pack", "-q", "{R}/in", "-o", "{R}/new.pac"},
       0,
       "",
       {{"new.pac", archive}}},
      {"repack's archives and folder from the root",
       {"repack", "-q", "{R}/game.pac", "{R}/in", "-o", "{R}/re.pac"},
       0,
       "",
       {{"re.pac", archive}}},
      // Windows' rules judge the name written, after the extension.
      {.what = "a bitmap stored as trail. is written as trail.bmp",
       .args = {"extract", "-q", "-o", "o", "game.pac"},
       .status = 0,
       .err = "",
       .written = {{"o\\trail.bmp", "file:BM"}},
       .entries = {Compressed("trail.", pacsupport::CmpEntry(StreamWriter().Literals("BM").Finish(), 2))}},
      {.what = "a stored a. keeps its name, which Windows would strip",
       .args = {"extract", "-q", "-o", "o", "game.pac"},
       .status = 1,
       .err = "pacconv: game.pac: entry 0 (a.): cannot create o\\a.: the entry's name cannot be a file name: Windows "
              "drops a trailing dot or space\n",
       .entries = {Stored("a.", "x")}},
      {.what = "list shows each as extract writes it",
       .args = {"list", "game.pac"},
       .status = 0,
       .err = "",
       .entries = {Compressed("trail.", pacsupport::CmpEntry(StreamWriter().Literals("BM").Finish(), 2)),
                   Stored("a.", "x")},
       .out = "2 entries\n"
              " index  method        size     decoded  name                output\n"
              "     0  CMP1            15           2  trail.              trail.bmp\n"
              "     1  stored           1           -  a.                  (unusable name)\n"
              "2 entries, 16 bytes stored, 3 bytes decoded\n"},
  };
  auto deepened = [&](std::string text, const std::string& fromRoot) {
    if (const size_t at = text.find("{L}"); at != std::string::npos) text.replace(at, 3, deep);
    if (const size_t at = text.find("{R}"); at != std::string::npos) text.replace(at, 3, fromRoot);
    return text;
  };
  for (const WindowsCase& c : cases) {
    SCOPED_TRACE(c.what);
    const pacsupport::TempDir folder;
    const std::string fromRoot = FromRoot(folder.path());
    pacsupport::WriteFile(folder / "game.pac", c.entries.empty() ? packed : pacsupport::BuildArchive(c.entries));
    std::filesystem::create_directory(folder.path() / "in");
    pacsupport::WriteFile(folder / "in\\a.txt", ToBytes("A"));
    if (!c.folder.empty()) pacsupport::CreateFolders(folder / deepened(c.folder, fromRoot));
    if (!c.heldOpen.empty()) {
      std::filesystem::create_directories(pacsupport::Path(folder / c.heldOpen).parent_path());
      pacsupport::WriteFile(folder / c.heldOpen, ToBytes("old"));
    }
    pacsupport::Tree expected = pacsupport::Snapshot(folder.path());
    for (const auto& [path, content] : c.written) expected[deepened(path, fromRoot)] = content;
    HANDLE held = c.heldOpen.empty() ? INVALID_HANDLE_VALUE
                                     : CreateFileW(pacsupport::Path(folder / c.heldOpen).c_str(), GENERIC_READ, 0,
                                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(deepened(a, fromRoot));
    const Result run = pacsupport::Pacconv(args, {.cwd = folder.path().string()});
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    if (c.out) {
      EXPECT_EQ(run.out, *c.out);
    }
    // Folders on the way to a file are no news.
    pacsupport::Tree after = pacsupport::Snapshot(folder.path());
    std::erase_if(after, [](const auto& entry) { return entry.second == "dir"; });
    std::erase_if(expected, [](const auto& entry) { return entry.second == "dir"; });
    EXPECT_EQ(after, expected);
  }
#endif
}

// What a Windows console shows of pacconv's text, read back from its
// screen: Japanese names and messages as they are, whatever the console's
// code page, which pacconv leaves as the user set it.
TEST_F(CliTest, WindowsConsoleShowsTheText) {
#ifndef _WIN32
  GTEST_SKIP() << "Windows consoles";
#else
  Archive("game.pac",
          pacsupport::BuildArchive(
              {Stored("\x95\x5C\x8E\xA6.dat", "x"),
               Compressed("\x89\xE6\x91\x9C.dat", pacsupport::CmpEntry(StreamWriter().Literals("BM").Finish(), 2))}));
  const std::vector<std::string> listed = {
      "2 entries",
      " index  method        size     decoded  name                output",
      "     0  stored           1           -  表示.dat            表示.dat",
      "     1  CMP1            15           2  画像.dat            画像.bmp",
      "2 entries, 16 bytes stored, 3 bytes decoded",
  };
  const struct {
    const char* codePage;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;  // lines of the screen, in order
  } cases[] = {
      {"932", {"list", "game.pac"}, 0, listed},
      {"437", {"list", "game.pac"}, 0, listed},
      {"932", {"list", "無い.pac"}, 3, {"pacconv: 無い.pac: cannot open: No such file or directory"}},
      {"932",
       {"--help"},
       0,
       {"pacconv: converts PAC1 game archives (game.pac) into ordinary files", "Usage: pacconv [OPTIONS] SUBCOMMAND"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.codePage) + " " + c.args[0]);
    std::vector<std::string> args = {c.codePage, pacsupport::PacconvPath()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result run =
        pacsupport::Run(pacsupport::BuiltProgram(CONSOLE_SCREEN_PATH), args, {.cwd = dir.path().string()});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string expected = "status " + std::to_string(c.status) + "\ncodepage " + c.codePage + "\n";
    for (const std::string& line : c.lines) expected += line + "\n";
    EXPECT_EQ(run.out.substr(0, expected.size()), expected) << run.out;
  }
#endif
}

// Whatever runs short on any thread (buffers, threads, names) ends the
// archive as out of memory at one entry, with every entry before it
// written whole and nothing of it or after it; threads alone that cannot
// be had are done without, and everything is written. Never a crash. Where
// the workers that were had compete for what is left, which of the two
// comes depends on their timing; with no room for any worker, or with one
// thread, everything is always written.
TEST_F(CliTest, WorkerThreadsUnderMemoryLimits) {
#ifdef _WIN32
  GTEST_SKIP() << "address-space limits are POSIX";
#else
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address space limits do not mix with the address sanitizer";
#endif
  std::vector<pacsupport::FixtureEntry> entries;
  std::vector<Files::value_type> inOrder;
  const Bytes stream = pacsupport::RepeatingStream(20000);
  Bytes content(20000);
  pacconv::DecodeCmp(stream.data(), stream.size(), content.data(), content.size());
  for (int i = 0; i < 2000; ++i) {
    entries.push_back(pacsupport::Compressed("\x95\x5C" + std::to_string(i), pacsupport::CmpEntry(stream, 20000)));
    inOrder.push_back({"表" + std::to_string(i), content});
  }
  // The files of the entries before `end`.
  const auto filesBefore = [&](size_t end) {
    return Files(inOrder.begin(), inOrder.begin() + static_cast<ptrdiff_t>(end));
  };
  Archive("game.pac", pacsupport::BuildArchive(entries));
  const struct {
    const char* jobs;
    rlim_t limit;
    bool mayRunShort;
  } cases[] = {{"1024", 40u << 20, false}, {"1", 20u << 20, false},     {"64", 500u << 20, true},
               {"512", 1024u << 20, true}, {"1024", 1024u << 20, true}, {"1024", 300u << 20, true}};
  const std::regex outOfMemory("pacconv: game\\.pac: entry ([0-9]+) \\(表\\1\\): out of memory: no memory[^\n]*\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("-j ") + c.jobs + " at " + std::to_string(c.limit >> 20) + " MiB");
    std::filesystem::remove_all(dir / "game");
    const Result run = Pacconv({"extract", "-q", "-j", c.jobs, "game.pac"}, {.addressSpaceLimit = c.limit});
    std::smatch ranShort;
    if (!c.mayRunShort || !std::regex_match(run.err, ranShort, outOfMemory)) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_TRUE(Output() == filesBefore(entries.size())) << Output().size() << " files";
      continue;
    }
    EXPECT_EQ(run.status, 1);
    const size_t reached = std::stoul(ranShort[1]);
    EXPECT_TRUE(Output() == filesBefore(reached)) << Output().size() << " files, out of memory at entry " << reached;
    EXPECT_EQ(pacsupport::Snapshot(dir / "game").size(), reached) << "a temporary file was left";
  }
#endif
}

#ifdef _WIN32
// The DLLs a 32-bit program file imports, lower-cased, from its import table.
std::vector<std::string> ImportedDlls(const Bytes& image) {
  auto at = [&](size_t offset, auto& value) {
    if (offset + sizeof value <= image.size()) std::memcpy(&value, image.data() + offset, sizeof value);
  };
  IMAGE_DOS_HEADER dos{};
  at(0, dos);
  IMAGE_NT_HEADERS32 nt{};
  at(static_cast<size_t>(dos.e_lfanew), nt);
  const size_t sections = static_cast<size_t>(dos.e_lfanew) + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
                          nt.FileHeader.SizeOfOptionalHeader;
  auto fileOffset = [&](DWORD rva) -> size_t {
    for (size_t i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
      IMAGE_SECTION_HEADER section{};
      at(sections + i * sizeof section, section);
      if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.SizeOfRawData)
        return rva - section.VirtualAddress + section.PointerToRawData;
    }
    return image.size();
  };
  std::vector<std::string> dlls;
  const DWORD imports = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
  for (size_t d = fileOffset(imports); d < image.size(); d += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    IMAGE_IMPORT_DESCRIPTOR descriptor{};
    at(d, descriptor);
    if (descriptor.Name == 0) break;
    std::string name;
    for (size_t c = fileOffset(descriptor.Name); c < image.size() && image[c] != 0; ++c)
      name += static_cast<char>(std::tolower(image[c]));
    dlls.push_back(name);
  }
  return dlls;
}
#endif

// What pacconv.exe tells Windows of itself: that it takes paths of any
// length, and that it is a console program, to which Windows announces a
// logoff or a shutdown as a console event. Importing user32 or gdi32, or
// shell32, which loads them, would make it a windowed one that hears of
// neither. Wine tells no difference, so the file itself is read.
TEST(WindowsProgram, TakesLongPathsAndHearsOfLogoffAndShutdown) {
#ifndef _WIN32
  GTEST_SKIP() << "Windows program files";
#else
  const std::wstring program = pacsupport::Path(pacsupport::PacconvPath()).wstring();
  HMODULE file = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(file, nullptr);
  HRSRC found = FindResourceW(file, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // the process's manifest
  ASSERT_NE(found, nullptr);
  const std::string manifest(static_cast<const char*>(LockResource(LoadResource(file, found))),
                             SizeofResource(file, found));
  EXPECT_NE(manifest.find("<ws2:longPathAware>true</ws2:longPathAware>"), std::string::npos) << manifest;
  FreeLibrary(file);

  const std::vector<std::string> dlls = ImportedDlls(pacsupport::ReadFile(pacsupport::Path(pacsupport::PacconvPath())));
  EXPECT_NE(std::find(dlls.begin(), dlls.end(), "kernel32.dll"), dlls.end());
  for (const char* windowed : {"user32.dll", "gdi32.dll", "shell32.dll"})
    EXPECT_EQ(std::find(dlls.begin(), dlls.end(), windowed), dlls.end()) << windowed;
#endif
}

// Every usage error is one line naming the argument as the help does, and
// where to read more; nothing is written.
TEST_F(CliTest, Usage) {
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{}, "no command given; try 'pacconv --help'"},
      {{"frobnicate"}, "unknown command 'frobnicate'; try 'pacconv --help'"},
      {{"extrct", "x.pac"}, "unknown command 'extrct' (did you mean 'extract'?); try 'pacconv --help'"},
      {{"chekc", "x.pac"}, "unknown command 'chekc' (did you mean 'check'?); try 'pacconv --help'"},
      {{"help", "bogus"}, "unknown command 'bogus'; try 'pacconv --help'"},
      {{"--versoin"}, "unknown option '--versoin' (did you mean '--version'?); try 'pacconv --help'"},
      {{"extract"}, "ARCHIVE is required; try 'pacconv extract --help'"},
      {{"list"}, "ARCHIVE is required; try 'pacconv list --help'"},
      {{"check"}, "ARCHIVE is required; try 'pacconv check --help'"},
      {{"repack", "x.pac"}, "DIR is required; try 'pacconv repack --help'"},
      {{"list", "a.pac", "b.pac"}, "unexpected argument 'b.pac'; try 'pacconv list --help'"},
      {{"extract", "--bogus", "x.pac"}, "unknown option '--bogus'; try 'pacconv extract --help'"},
      {{"extract", "--bogus"}, "unknown option '--bogus'; try 'pacconv extract --help'"},
      {{"extract", "--exclued=a", "x.pac"},
       "unknown option '--exclued' (did you mean '--exclude'?); try 'pacconv extract --help'"},
      {{"extract", "-j", "0", "x.pac"}, "--jobs: 0 is not in 1..1024; try 'pacconv extract --help'"},
      {{"extract", "-j", "abc", "x.pac"}, "--jobs: abc is not a number; try 'pacconv extract --help'"},
      {{"extract", "-o", "", "x.pac"}, "--output: the name is empty; try 'pacconv extract --help'"},
      {{"extract", "x.pac", "-o"}, "--output needs a value; try 'pacconv extract --help'"},
      {{"extract", "x.pac", "--include"}, "--include needs a value; try 'pacconv extract --help'"},
      {{"pack", "nosuchdir", "-o", "x.pac"}, "DIR: nosuchdir: no such folder; try 'pacconv pack --help'"},
      {{"pack", ".", "-o", ""}, "--output: the name is empty; try 'pacconv pack --help'"},
      {{"repack", "x.pac", "-o", "y.pac", "x.pac"}, "DIR: x.pac: not a folder; try 'pacconv repack --help'"},
  };
  Archive("x.pac", kSample);
  const pacsupport::Tree before = pacsupport::Snapshot(dir.path());
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += " '" + arg + "'";
    SCOPED_TRACE("pacconv" + shown);
    const Result run = Pacconv(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "pacconv: " + c.line + "\n");
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(pacsupport::Snapshot(dir.path()), before);
  const Result version = Pacconv({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("pacconv ", 0), 0u);
}

// `pacconv help [COMMAND]` is --help by another name.
TEST_F(CliTest, HelpCommand) {
  const struct {
    std::vector<std::string> help;
    std::vector<std::string> same;
    bool toldOfHelp;  // the program's own help says how to get a command's
  } cases[] = {
      {{"help"}, {"--help"}, true},
      {{"help", "extract"}, {"extract", "--help"}, false},
      {{"help", "list"}, {"list", "-h"}, false},
      {{"help", "repack"}, {"repack", "--help"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.help.size() > 1 ? c.help[1] : "help");
    const Result help = Pacconv(c.help);
    const Result same = Pacconv(c.same);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, same.out);
    EXPECT_NE(help.out.find("Usage: pacconv"), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("pacconv help COMMAND") != std::string::npos, c.toldOfHelp) << help.out;
    EXPECT_EQ(help.err, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, ExtractTest, ::testing::Values("1", "4"),
                         [](const auto& test) { return std::string("j") + test.param; });

}  // namespace
