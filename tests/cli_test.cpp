#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "archive_builder.h"
#include "cmp_decoder.h"
#include "entry_names.h"
#include "files.h"
#include "os.h"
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
const std::string kSep(1, os::kPathSeparator);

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

struct FailureCase {
  const char* what;
  Bytes archive;
  int status;
  std::string errorLine;
  Files written;
};

// The acceptance of extract, run in one thread and with four workers: the
// files, messages and exit statuses must be the same.
class ExtractTest : public CliTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // Extracts each case's archive, x.pac, into a fresh x/.
  void ExpectExtracted(const std::vector<FailureCase>& cases) {
    for (const FailureCase& c : cases) {
      SCOPED_TRACE(c.what);
      std::filesystem::remove_all(dir / "x");
      Archive("x.pac", c.archive);
      const Result run = Extract({"x.pac"});
      EXPECT_EQ(run.status, c.status);
      EXPECT_EQ(run.err, c.errorLine);
      EXPECT_TRUE(Output("x") == c.written);
    }
  }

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

TEST_P(ExtractTest, FailuresAndTheirExitStatus) {
  const std::vector<FailureCase> cases = {
      {"not an archive", ToBytes("hello, world"), 3, "pacconv: x.pac: not a PAC1 archive\n", {}},
      {"directory beyond the file",
       pacsupport::BuildArchive({}, 1000),
       3,
       "pacconv: x.pac: damaged archive: the directory needs 32000 bytes, the file holds 0 more\n",
       {}},
      {"entry beyond the file",
       pacsupport::BuildArchive({Stored("a", "1"), {ToBytes("b"), ToBytes("2"), 0, Bytes(8, 0), 99}}),
       3,
       "pacconv: x.pac: damaged archive: entry 1 (b): the entry needs 99 bytes, the file holds 1 more\n",
       {{"a", ToBytes("1")}}},
      {"unusable name",
       pacsupport::BuildArchive({Stored("a", "1"), Stored("../evil", "2")}),
       1,
       "pacconv: x.pac: entry 1 (../evil): cannot create x" + kSep +
           "../evil: the entry's name cannot be a file name\n",
       {{"a", ToBytes("1")}}},
  };
  ExpectExtracted(cases);
  EXPECT_FALSE(std::filesystem::exists(dir / "evil"));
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
// large one in the middle of its writing.
struct SignalCase {
  const char* what;
  int signal;
  bool largeEntries;
};

TEST_P(ExtractTest, StopSignalsLeaveOnlyCompleteFiles) {
#ifdef _WIN32
  GTEST_SKIP() << "stop signals are POSIX; Windows stops through the console handler";
#else
  const SignalCase cases[] = {
      {"Ctrl-C between small entries", SIGINT, false},
      {"SIGTERM between small entries", SIGTERM, false},
      {"SIGHUP between small entries", SIGHUP, false},
      {"SIGTERM in a large entry", SIGTERM, true},
  };
  std::vector<pacsupport::FixtureEntry> small;
  for (int i = 0; i < 40000; ++i) small.push_back(Stored("f" + std::to_string(i), std::string(100, 'x')));
  const size_t bigSize = 24u << 20;
  std::vector<pacsupport::FixtureEntry> large;
  for (int i = 0; i < 6; ++i) large.push_back({ToBytes("f" + std::to_string(i)), Bytes(bigSize, 'y')});
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir / "game");
    Archive("game.pac", pacsupport::BuildArchive(c.largeEntries ? large : small));
    const auto process = StartExtract({"game.pac"});
    // Once the first file is there, the conversion is well under way.
    while (!std::filesystem::exists(dir / "game/f0")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    process->Signal(c.signal);
    const Result run = process->Wait();
    EXPECT_EQ(run.status, 128 + c.signal);
    EXPECT_NE(run.err.find("stopped before entry"), std::string::npos) << run.err;
    const pacsupport::Tree written = pacsupport::Snapshot(dir / "game");
    EXPECT_LT(written.size(), c.largeEntries ? large.size() : small.size());
    for (size_t i = 0; i < written.size(); ++i) {
      const auto file = written.find("f" + std::to_string(i));
      ASSERT_NE(file, written.end()) << "not among the first entries, or a temporary file: " << i;
      EXPECT_EQ(file->second.size(), 5 + (c.largeEntries ? bigSize : 100)) << file->first;
    }
  }
#endif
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
      n += pac::IsTemporaryFileName(pacsupport::Utf8(e.path().filename())) && e.file_size(none) >= bytes;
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

// Archives whose entries are large enough for worker threads: the files,
// errors and exit statuses must still be those of one thread, entry by
// entry in archive order.
TEST_P(ExtractTest, LargeEntriesKeepArchiveOrder) {
  const uint32_t big = 1u << 20;
  const Bytes bigStream = pacsupport::RepeatingStream(big);
  Bytes bigContent(big);
  pac::DecodeCmp(bigStream.data(), bigStream.size(), bigContent.data(), big);
  auto bigEntry = [&](const char* name) { return Compressed(name, pacsupport::CmpEntry(bigStream, big)); };
  const std::vector<FailureCase> cases = {
      {"later duplicate",
       pacsupport::BuildArchive({bigEntry("same"), Stored("same", "last"), bigEntry("b")}),
       0,
       "",
       {{"b", bigContent}, {"same", ToBytes("last")}}},
      {"unusable name after a large entry",
       pacsupport::BuildArchive({bigEntry("a"), Stored("../x", "x"), bigEntry("b"), Stored("c", "c")}),
       1,
       "pacconv: x.pac: entry 1 (../x): cannot create x" + kSep + "../x: the entry's name cannot be a file name\n",
       {{"a", bigContent}}},
      {"damage after a large entry",
       pacsupport::BuildArchive({bigEntry("a"), Compressed("bad", pacsupport::CmpEntry(Bytes(4, 0), 1000)),
                                 bigEntry("b"), Stored("c", "c")}),
       3,
       "pacconv: x.pac: damaged archive: entry 1 (bad): the entry claims 1000 decoded bytes, more than its 4-byte "
       "stream can hold (at most 51)\n",
       {{"a", bigContent}}},
  };
  ExpectExtracted(cases);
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
            "     2  stored           5           -  misc1.dat           misc1.dat\n");
}

// JSON stays valid UTF-8 whatever the names hold: a stored name that is not
// CP932 is null, with its bytes in name_bytes; bytes of the archive's own
// file name that are not UTF-8 become U+FFFD.
TEST_F(CliTest, ListJson) {
  // Windows keeps names as UTF-16, so no file name there is anything else.
  const std::string archive = os::kWindowsNames ? "j_\xef\xbf\xbd.pac" : "j_\xff.pac";
  Archive(archive, pacsupport::BuildArchive({Stored("\x95\x5C", "x"), Stored("a\"b", ""), Stored("b\x81", "")}));
  const Result run = Pacconv({"list", "--json", archive});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(
      run.out,
      "{\"archive\": \"" + std::string(os::kWindowsNames ? "j_\xef\xbf\xbd" : "j_\\ufffd") +
          ".pac\", \"count\": 3, \"entries\": [\n"
          "  {\"index\": 0, \"name\": \"表\", \"name_bytes\": \"955c\", \"method\": \"stored\", \"size\": 1, "
          "\"decoded_size\": null, \"output\": \"表\"},\n"
          "  {\"index\": 1, \"name\": \"a\\\"b\", \"name_bytes\": \"612262\", \"method\": \"stored\", \"size\": 0, "
          "\"decoded_size\": null, \"output\": " +
          std::string(os::kWindowsNames ? "null" : "\"a\\\"b\"") +
          "},\n"
          "  {\"index\": 2, \"name\": null, \"name_bytes\": \"6281\", \"method\": \"stored\", \"size\": 0, "
          "\"decoded_size\": null, \"output\": null}\n"
          "]}\n");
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
  if constexpr (os::kWindowsNames) {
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
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"list", "game.pac"}, {"list", "--json", "game.pac"}, {"check", "game.pac"}}) {
    SCOPED_TRACE(args[0] + (args.size() > 2 ? " --json" : ""));
    const Result run = pacsupport::Pacconv(args, {.cwd = dir.path().string(), .stdoutPath = "/dev/full"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "pacconv: standard output: cannot write: No space left on device\n");
  }
#endif
}

TEST_F(CliTest, ListOfADamagedHeaderShowsNoEntries) {
  Archive("game.pac", ToBytes(std::string_view("PAC1\xff\xff", 6)));
  const Result run = Pacconv({"list", "game.pac"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "pacconv: game.pac: damaged archive: the header is cut short\n");
}

// Without -o the folder is the archive's name without its extension; where
// that leaves nothing, or the archive itself, extract asks for -o.
TEST_F(CliTest, DefaultFolderThatCannotBe) {
  for (const char* name : {".pac", "..pac", "...pac", "game"}) {
    SCOPED_TRACE(name);
    Archive(name, kSample);
    const Result run = Pacconv({"extract", name});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              std::string("pacconv: ") + name + ": its name gives no output folder of its own; name one with -o DIR\n");
    EXPECT_EQ(pacsupport::ReadFile(dir / name), kSample);
  }
  EXPECT_EQ(pacsupport::Snapshot(dir.path()).size(), 4u);  // the archives alone
}

// Whatever runs short on any thread (buffers, threads, names) ends the
// archive as out of memory, or the conversion copes with fewer threads:
// never a crash.
TEST_F(CliTest, WorkerThreadsUnderMemoryLimits) {
#ifdef _WIN32
  GTEST_SKIP() << "address-space limits are POSIX";
#else
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address space limits do not mix with the address sanitizer";
#endif
  std::vector<pacsupport::FixtureEntry> entries;
  const Bytes stream = pacsupport::RepeatingStream(20000);
  for (int i = 0; i < 2000; ++i)
    entries.push_back(pacsupport::Compressed("\x95\x5C" + std::to_string(i), pacsupport::CmpEntry(stream, 20000)));
  Archive("game.pac", pacsupport::BuildArchive(entries));
  const struct {
    const char* jobs;
    rlim_t limit;
  } cases[] = {{"64", 500u << 20}, {"512", 1024u << 20}, {"1024", 1024u << 20}, {"1024", 300u << 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("-j ") + c.jobs + " at " + std::to_string(c.limit >> 20) + " MiB");
    std::filesystem::remove_all(dir / "game");
    const Result run = Pacconv({"extract", "-q", "-j", c.jobs, "game.pac"}, {.addressSpaceLimit = c.limit});
    EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status << " " << run.err;
    if (run.status == 1) {
      EXPECT_NE(run.err.find("out of memory"), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(Output().size(), entries.size());
    }
    EXPECT_EQ(run.err.find("cannot be a file name"), std::string::npos) << run.err;
  }
#endif
}

TEST_F(CliTest, Usage) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{},
                                             {"extract"},
                                             {"frobnicate"},
                                             {"extract", "--bogus", "x.pac"},
                                             {"list"},
                                             {"extract", "-j", "0", "x.pac"},
                                             {"extract", "-j", "abc", "x.pac"}}) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
    EXPECT_EQ(Pacconv(args).status, 2);
  }
  const Result version = Pacconv({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("pacconv ", 0), 0u);
  EXPECT_EQ(Pacconv({"extract", "--help"}).status, 0);
  EXPECT_NE(Pacconv({"extract", "-j", "abc", "x.pac"}).err.find("abc is not a number"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Jobs, ExtractTest, ::testing::Values("1", "4"),
                         [](const auto& test) { return std::string("j") + test.param; });

}  // namespace
