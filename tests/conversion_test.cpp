#include "conversion.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pac_builder.h"
#include "temp_dir.h"

namespace {

using pac::ConvertResult;
using pac::Failure;
using pactest::Bytes;
using pactest::Compressed;
using pactest::FixtureEntry;
using pactest::Stored;
using pactest::StreamWriter;
using pactest::ToBytes;
using Files = std::vector<std::pair<std::string, Bytes>>;

// Records what the loop tells its front end, and can stop it or act
// between entries. With worker threads the loop may ask again while it
// waits; asks in a row count as one.
class RecordingEvents : public pac::ConvertEvents {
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
  void OnEntryWritten(uint32_t index, uint64_t bytes) override {
    log.push_back("written " + std::to_string(index) + " " + std::to_string(bytes));
    ++written;
  }

  std::vector<std::string> log;
  int stopBeforeEntry = -1;
  int written = 0;
  std::function<void()> onOpened;
};

// Every case runs in the calling thread and with worker threads: the files
// and the outcome must not depend on it.
class ConversionTest : public ::testing::TestWithParam<unsigned> {
 protected:
  pac::ConvertOutcome Convert(const Bytes& archive) {
    pactest::WriteFile(archivePath(), archive);
    return pac::ConvertArchive(archivePath(), outDir(), events, options());
  }
  // Workers even for these small entries, which would not get them.
  pac::ConvertOptions options() const { return {.threads = GetParam(), .threadsFromAverageEntry = 0}; }
  std::string archivePath() const { return dir / "game.pac"; }
  std::string outDir() const { return dir / "game"; }
  Files Output() const { return pactest::Tree(outDir()); }

  pactest::TempDir dir;
  RecordingEvents events;
};

const Bytes kBitmapStream = StreamWriter().Literals("BM").Match(2031, 4).Finish();  // BMBMBM
const Bytes kRiffStream = StreamWriter().Literals("RIFF").Finish();

TEST_P(ConversionTest, WritesEveryEntryDecodedOrStored) {
  FixtureEntry withReserved = Stored("misc1.dat", "plain bytes");
  withReserved.reserved = Bytes{1, 2, 3, 4, 5, 6, 7, 8};
  Bytes cmpWithReserved = pactest::CmpEntry(kRiffStream, 4, static_cast<uint32_t>(kRiffStream.size()), 0xDEADBEEF);
  const auto outcome = Convert(pactest::BuildArchive({
      Compressed("pic1.dat", pactest::CmpEntry(kBitmapStream, 6)),
      Compressed("snd1.dat", cmpWithReserved),
      withReserved,
      Stored("empty", ""),
      Compressed("nothing.dat", pactest::CmpEntry(kBitmapStream, 0)),
      Stored("title.dat", "BM stored as is"),
  }));
  EXPECT_EQ(outcome.result, ConvertResult::Converted);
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

TEST_P(ConversionTest, DegenerateCompressedEntries) {
  const auto outcome = Convert(pactest::BuildArchive({
      // too short for a head: an empty file under the stored name
      Compressed("short.dat", Bytes{0xA1, 0x53, 0x00, 0x00, 0x10}),
      // packedSize beyond the entry: only the entry's own bytes are decoded
      Compressed("long.dat", pactest::CmpEntry(StreamWriter().Literals("ab").Finish(), 4, 1000)),
      // a stream that ends early still gives origSize bytes
      Compressed("early.dat", pactest::CmpEntry(StreamWriter().Literal('z').Finish(), 3)),
  }));
  EXPECT_EQ(outcome.result, ConvertResult::Converted);
  EXPECT_EQ(Output(), (Files{
                          {"early.dat", {'z', 0, 0}},
                          {"long.dat", {'a', 'b', 0, 0}},
                          {"short.dat", {}},
                      }));
}

TEST_P(ConversionTest, EmptyArchiveCreatesTheFolder) {
  const auto outcome = Convert(pactest::BuildArchive({}));
  EXPECT_EQ(outcome.result, ConvertResult::Converted);
  EXPECT_TRUE(std::filesystem::is_directory(outDir()));
  EXPECT_TRUE(Output().empty());
  EXPECT_EQ(events.log, std::vector<std::string>{"open 0"});
}

TEST_P(ConversionTest, OverwritesExistingFiles) {
  std::filesystem::create_directory(outDir());
  pactest::WriteFile(dir / "game/a.txt", ToBytes("a much longer old content"));
  pactest::WriteFile(dir / "game/other", ToBytes("kept"));
  Convert(pactest::BuildArchive({Stored("a.txt", "new")}));
  EXPECT_EQ(Output(), (Files{{"a.txt", ToBytes("new")}, {"other", ToBytes("kept")}}));
}

TEST_P(ConversionTest, StopIsSeenBeforeTheNextEntryOnly) {
  const Bytes archive = pactest::BuildArchive({Stored("a", "1"), Stored("b", "2"), Stored("c", "3")});
  events.stopBeforeEntry = 2;
  auto outcome = Convert(archive);
  EXPECT_EQ(outcome.result, ConvertResult::Stopped);
  EXPECT_EQ(outcome.entryIndex, 2u);
  EXPECT_EQ(Output(), (Files{{"a", ToBytes("1")}, {"b", ToBytes("2")}}));

  // Asked after the last entry is written: nobody asks any more.
  RecordingEvents late;
  late.stopBeforeEntry = 3;
  outcome = pac::ConvertArchive(archivePath(), outDir(), late, options());
  EXPECT_EQ(outcome.result, ConvertResult::Converted);
}

struct RefusedCase {
  const char* what;
  Bytes file;
  Failure failure;
  bool folderCreated;
  Files written;
};

TEST_P(ConversionTest, NotConvertedArchives) {
  const Bytes good = pactest::BuildArchive({Stored("a", "1"), Stored("b", "22")});
  Bytes truncatedEntry = good;
  truncatedEntry.pop_back();
  const std::vector<RefusedCase> cases = {
      {"empty file", {}, Failure::NotPac, false, {}},
      {"three bytes", ToBytes("PAC"), Failure::NotPac, false, {}},
      {"wrong magic", ToBytes("PAC2\0\0\0\0"), Failure::NotPac, false, {}},
      {"header cut short", ToBytes("PAC1\1\0"), Failure::DamagedArchive, false, {}},
      {"count beyond the file", pactest::BuildArchive({}, 0xFFFFFFFF), Failure::DamagedArchive, false, {}},
      {"directory cut short", Bytes(good.begin(), good.begin() + 40), Failure::DamagedArchive, false, {}},
      {"last entry cut short", truncatedEntry, Failure::DamagedArchive, true, {{"a", ToBytes("1")}}},
      {"entry size beyond the file",
       pactest::BuildArchive({Stored("a", "1"), {ToBytes("big"), ToBytes("x"), 0, Bytes(8, 0), 0xFFFFFFFF}}),
       Failure::DamagedArchive,
       true,
       {{"a", ToBytes("1")}}},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(outDir());
    const auto outcome = Convert(c.file);
    EXPECT_EQ(outcome.result, ConvertResult::NotConverted);
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_FALSE(pac::IsFatal(outcome.failure));
    EXPECT_EQ(std::filesystem::exists(outDir()), c.folderCreated);
    EXPECT_EQ(Output(), c.written);
  }
}

TEST_P(ConversionTest, MissingArchiveCannotBeOpened) {
  const auto outcome = pac::ConvertArchive(dir / "absent.pac", outDir(), events, options());
  EXPECT_EQ(outcome.failure, Failure::CannotOpenArchive);
  EXPECT_FALSE(std::filesystem::exists(outDir()));
}

TEST_P(ConversionTest, UnusableNameIsAFatalCreateFailure) {
  for (const char* name : {"..", "a/b", "..\\x", "c:x", "", "\x81"}) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(outDir());
    const auto outcome = Convert(pactest::BuildArchive({Stored("first", "1"), Stored(name, "x"), Stored("z", "2")}));
    EXPECT_EQ(outcome.failure, Failure::CannotCreateOutput);
    EXPECT_TRUE(pac::IsFatal(outcome.failure));
    EXPECT_EQ(outcome.entryIndex, 1u);
    EXPECT_EQ(outcome.outputPath.rfind(outDir() + "/", 0), 0u) << outcome.outputPath;
    EXPECT_EQ(Output(), (Files{{"first", ToBytes("1")}}));
    EXPECT_EQ(pactest::Tree(dir.path()).size(), 2u);  // the archive and game/first, nothing else
  }
}

TEST_P(ConversionTest, ShiftJisNamesAreWrittenAsUtf8) {
  Convert(pactest::BuildArchive({Stored("\x95\x5C\x8E\xA6.txt", "hyouji")}));
  EXPECT_EQ(Output(), (Files{{"表示.txt", ToBytes("hyouji")}}));
}

TEST_P(ConversionTest, FileThatShrinksWhileReadIsDamaged) {
  // The size was taken when the file was opened; entries are read later,
  // some perhaps ahead of others. "b" is larger than what stdio reads
  // ahead, so the shrink is seen.
  events.onOpened = [this] { std::filesystem::resize_file(archivePath(), 8 + 32 * 2 + 1 + 100); };
  const auto outcome = Convert(pactest::BuildArchive({Stored("a", "1"), {ToBytes("b"), Bytes(1 << 20, 'b')}}));
  EXPECT_EQ(outcome.failure, Failure::DamagedArchive);
  EXPECT_EQ(Output(), (Files{{"a", ToBytes("1")}}));
}

TEST_P(ConversionTest, OutputFolderThatIsAFile) {
  pactest::WriteFile(outDir(), ToBytes("in the way"));
  const auto outcome = Convert(pactest::BuildArchive({Stored("a", "1")}));
  EXPECT_EQ(outcome.failure, Failure::CannotCreateOutput);
  EXPECT_EQ(pactest::ReadFile(outDir()), ToBytes("in the way"));
}

// Runs `body` in a child process and returns the failure it converted to.
template <typename Body>
Failure InChild(Body body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(static_cast<int>(body()));
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? static_cast<Failure>(WEXITSTATUS(status)) : Failure::None;
}

TEST_P(ConversionTest, FailedWriteRemovesTheIncompleteFile) {
  const Bytes big(64 * 1024, 'x');
  pactest::WriteFile(archivePath(), pactest::BuildArchive({Stored("small", "ok"), {ToBytes("big"), big}}));
  const Failure failure = InChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16 * 1024, 16 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    return pac::ConvertArchive(archivePath(), outDir(), events, options()).failure;
  });
  EXPECT_EQ(failure, Failure::CannotWriteOutput);
  EXPECT_EQ(Output(), (Files{{"small", ToBytes("ok")}}));
}

TEST_P(ConversionTest, DecodeBufferBeyondMemoryIsFatal) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "address space limits do not mix with the sanitizers' shadow memory";
#endif
  // 24 MB of stream may honestly claim 200 MB of output.
  const uint32_t packed = 24u << 20;
  pactest::WriteFile(archivePath(),
                     pactest::BuildArchive({Compressed("huge.dat", pactest::CmpEntry(Bytes(packed, 0), 200u << 20))}));
  const Failure failure = InChild([&] {
    const rlimit limit{160u << 20, 160u << 20};
    setrlimit(RLIMIT_AS, &limit);
    return pac::ConvertArchive(archivePath(), outDir(), events, options()).failure;
  });
  EXPECT_EQ(failure, Failure::OutOfMemory);
}

INSTANTIATE_TEST_SUITE_P(Threads, ConversionTest, ::testing::Values(1u, 4u),
                         [](const auto& info) { return "j" + std::to_string(info.param); });

}  // namespace
