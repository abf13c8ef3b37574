#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cmp_decoder.h"
#include "pac_builder.h"
#include "temp_dir.h"

namespace {

using pactest::Bytes;
using pactest::Compressed;
using pactest::Stored;
using pactest::StreamWriter;
using pactest::ToBytes;
using Files = std::vector<std::pair<std::string, Bytes>>;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

struct Limits {
  rlim_t fileSize = RLIM_INFINITY;
};

class CliTest : public ::testing::Test {
 protected:
  // Starts pacconv in the test folder with stdout and stderr in files.
  pid_t Start(const std::vector<std::string>& args, Limits limits = {}) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    dup2(open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
    dup2(open("stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
    if (limits.fileSize != RLIM_INFINITY) {
      const rlimit limit{limits.fileSize, limits.fileSize};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv{const_cast<char*>(PACCONV_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(PACCONV_PATH, argv.data());
    _exit(127);
  }

  Result Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    Result run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const Bytes out = pactest::ReadFile(dir / "stdout");
    const Bytes err = pactest::ReadFile(dir / "stderr");
    run.out.assign(out.begin(), out.end());
    run.err.assign(err.begin(), err.end());
    std::filesystem::remove(dir / "stdout");
    std::filesystem::remove(dir / "stderr");
    return run;
  }

  Result Pacconv(const std::vector<std::string>& args, Limits limits = {}) { return Wait(Start(args, limits)); }

  void Archive(const std::string& name, const Bytes& bytes) { pactest::WriteFile(dir / name, bytes); }
  Files Output(const std::string& sub = "game") const { return pactest::Tree(dir.path() / sub); }

  pactest::TempDir dir;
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

  Result Extract(std::vector<std::string> args, Limits limits = {}) {
    return Wait(StartExtract(std::move(args), limits));
  }
  pid_t StartExtract(std::vector<std::string> args, Limits limits = {}) {
    args.insert(args.begin(), {"extract", "-j", GetParam()});
    return Start(args, limits);
  }
};

const Bytes kSample = pactest::BuildArchive({
    Compressed("pic1.dat", pactest::CmpEntry(StreamWriter().Literals("BM").Match(2031, 4).Finish(), 6)),
    Compressed("snd1.dat", pactest::CmpEntry(StreamWriter().Literals("RIFF").Finish(), 4)),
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
  Archive("one.pac", pactest::BuildArchive({Stored("a", "first"), Stored("b", "only in one")}));
  Archive("two.bin", pactest::BuildArchive({Stored("a", "second")}));
  const Result run = Extract({"-q", "-o", "out/nested", "one.pac", "two.bin"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Output("out/nested"), (Files{{"a", ToBytes("second")}, {"b", ToBytes("only in one")}}));
}

TEST_P(ExtractTest, FailuresAndTheirExitStatus) {
  const std::vector<FailureCase> cases = {
      {"not an archive", ToBytes("hello, world"), 3, "pacconv: x.pac: not a PAC1 archive\n", {}},
      {"directory beyond the file",
       pactest::BuildArchive({}, 1000),
       3,
       "pacconv: x.pac: damaged archive: the directory needs 32000 bytes, the file holds 0 more\n",
       {}},
      {"entry beyond the file",
       pactest::BuildArchive({Stored("a", "1"), {ToBytes("b"), ToBytes("2"), 0, Bytes(8, 0), 99}}),
       3,
       "pacconv: x.pac: damaged archive: entry 1 (b): the entry needs 99 bytes, the file holds 1 more\n",
       {{"a", ToBytes("1")}}},
      {"unusable name",
       pactest::BuildArchive({Stored("a", "1"), Stored("../evil", "2")}),
       1,
       "pacconv: x.pac: entry 1 (../evil): cannot create x/../evil: the entry's name cannot be a file name\n",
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

TEST_P(ExtractTest, FailedWriteIsFatalAndLeavesNoPartialFile) {
  Archive("game.pac", pactest::BuildArchive({Stored("small", "ok"), {ToBytes("big"), Bytes(1 << 20, 'x')}}));
  const Result run = Extract({"game.pac"}, {.fileSize = 64 * 1024});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "pacconv: game.pac: entry 1 (big): cannot write game/big: File too large (incomplete file removed)\n");
  EXPECT_EQ(Output(), (Files{{"small", ToBytes("ok")}}));
}

TEST_P(ExtractTest, InterruptStopsBetweenEntries) {
  std::vector<pactest::FixtureEntry> entries;
  for (int i = 0; i < 40000; ++i) entries.push_back(Stored("f" + std::to_string(i), std::string(100, 'x')));
  Archive("game.pac", pactest::BuildArchive(entries));
  const pid_t pid = StartExtract({"game.pac"});
  while (!std::filesystem::exists(dir / "game/f10")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  kill(pid, SIGINT);
  const Result run = Wait(pid);
  EXPECT_EQ(run.status, 130);
  EXPECT_NE(run.err.find("stopped before entry"), std::string::npos) << run.err;
  // What is on disk is complete and is the first entries, none left out.
  const Files written = Output();
  EXPECT_LT(written.size(), entries.size());
  for (const auto& [name, bytes] : written) EXPECT_EQ(bytes.size(), 100u) << name;
  for (size_t i = 0; i < written.size(); ++i)
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "game" / ("f" + std::to_string(i)))) << i;
}

// Archives whose entries are large enough for worker threads: the files,
// errors and exit statuses must still be those of one thread, entry by
// entry in archive order.
TEST_P(ExtractTest, LargeEntriesKeepArchiveOrder) {
  const uint32_t big = 1u << 20;
  const Bytes bigStream = pactest::RepeatingStream(big);
  Bytes bigContent(big);
  pac::DecodeCmp(bigStream.data(), bigStream.size(), bigContent.data(), big);
  auto bigEntry = [&](const char* name) { return Compressed(name, pactest::CmpEntry(bigStream, big)); };
  const std::vector<FailureCase> cases = {
      {"later duplicate",
       pactest::BuildArchive({bigEntry("same"), Stored("same", "last"), bigEntry("b")}),
       0,
       "",
       {{"b", bigContent}, {"same", ToBytes("last")}}},
      {"unusable name after a large entry",
       pactest::BuildArchive({bigEntry("a"), Stored("../x", "x"), bigEntry("b"), Stored("c", "c")}),
       1,
       "pacconv: x.pac: entry 1 (../x): cannot create x/../x: the entry's name cannot be a file name\n",
       {{"a", bigContent}}},
      {"damage after a large entry",
       pactest::BuildArchive(
           {bigEntry("a"), Compressed("bad", pactest::CmpEntry(Bytes(4, 0), 1000)), bigEntry("b"), Stored("c", "c")}),
       3,
       "pacconv: x.pac: damaged archive: entry 1 (bad): the entry claims 1000 decoded bytes, more than its 4-byte "
       "stream can hold\n",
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

TEST_F(CliTest, ListJson) {
  Archive("game.pac", pactest::BuildArchive({Stored("\x95\x5C", "x"), Stored("a\"b", "")}));
  const Result run = Pacconv({"list", "--json", "game.pac"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "{\"archive\": \"game.pac\", \"count\": 2, \"entries\": [\n"
            "  {\"index\": 0, \"name\": \"表\", \"method\": \"stored\", \"size\": 1, \"decoded_size\": null, "
            "\"output\": \"表\"},\n"
            "  {\"index\": 1, \"name\": \"a\\\"b\", \"method\": \"stored\", \"size\": 0, \"decoded_size\": null, "
            "\"output\": \"a\\\"b\"}\n"
            "]}\n");
}

TEST_F(CliTest, Usage) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{},
                                                                                    {"extract"},
                                                                                    {"frobnicate"},
                                                                                    {"extract", "--bogus", "x.pac"},
                                                                                    {"list"},
                                                                                    {"extract", "-j", "0", "x.pac"}}) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
    EXPECT_EQ(Pacconv(args).status, 2);
  }
  const Result version = Pacconv({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("pacconv ", 0), 0u);
  EXPECT_EQ(Pacconv({"extract", "--help"}).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Jobs, ExtractTest, ::testing::Values("1", "4"),
                         [](const auto& info) { return std::string("j") + info.param; });

}  // namespace
