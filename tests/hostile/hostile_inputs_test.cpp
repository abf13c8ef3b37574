// Each bad input, run end to end: the line pacconv prints, its exit status,
// and the whole sandbox afterwards, which must hold exactly what was there
// before plus the complete files of the entries written before the fault.
// Anything else (a file outside out/, a half-written file, a touched victim)
// shows up as a difference in the tree.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <optional>
#include <string_view>

#include "conversion.h"
#include "files.h"
#include "pac_format.h"
#include "process.h"

namespace pacsupport {
namespace {

// A fresh folder with in/ (the archive), cwd/ (where pacconv runs) and,
// once created, out/.
class Sandbox {
 public:
  Sandbox() {
    fs::create_directory(in());
    fs::create_directory(cwd());
  }
  const fs::path& root() const { return dir_.path(); }
  fs::path in() const { return root() / "in"; }
  fs::path cwd() const { return root() / "cwd"; }
  fs::path out() const { return root() / "out"; }
  fs::path archive() const { return in() / "game.pac"; }
  Tree Snapshot() const { return pacsupport::Snapshot(root()); }

 private:
  TempDir dir_;
};

enum class Stage {
  Plain,
  OutputIsFile,       // out/ exists as a regular file
  OutputReadOnly,     // out/ is a folder we may not write into
  InReadOnly,         // the output folder is out/sub, and out/ a folder we may not write into
  LinkPlanted,        // out/a.txt is a symbolic link to ../victim
  HardLinkPlanted,    // out/a.txt is another name of ../victim
  PipePlanted,        // out/a.txt is a named pipe
  ArchiveIsPipe,      // the archive is a named pipe with no writer
  IntoArchiveFolder,  // out/ is the archive's own folder in/
  TinyDisk,           // out/ is a 16 KiB tmpfs
  FileSizeLimit,      // RLIMIT_FSIZE of 1000 bytes in the child
  ShrinksWhileRead,   // the archive is cut short after entry 0 is written
};

struct HostileCase {
  const char* label;
  std::function<Bytes()> archive;
  Stage stage;
  int exitStatus;
  // The one stderr line; see Matches for its placeholders.
  std::string message;
  // The output folder's complete content afterwards; nullopt: not created.
  std::optional<std::map<std::string, std::string>> written;
};

const std::string kHello = "hello";

FixtureEntry Sized(FixtureEntry e, int64_t size) {
  e.sizeOverride = size;
  return e;
}

FixtureEntry NamedRaw(Bytes name, std::string_view data) { return {std::move(name), ToBytes(data)}; }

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

Bytes Big(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7);
  return b;
}

// A small entry, then one far larger than both the tmpfs and the limit.
Bytes SmallThenBig() {
  FixtureEntry big{ToBytes("big.bin"), Big(64 * 1024)};
  return BuildArchive({Stored("a.txt", kHello), big});
}

std::string NameRowMessage(const std::string& shown) {
  return "pacconv: {A}: entry 1 (" + shown + "): cannot create {O}/" + shown +
         ": the entry's name cannot be a file name";
}

const std::vector<HostileCase> kCases = {
    {"CountBeyondFile", [] { return BuildArchive({}, 0xFFFFFFFF); }, Stage::Plain, 3,
     "pacconv: {A}: damaged archive: the header claims 4294967295 entries", std::nullopt},
    {"EntrySizeBeyondFile",
     [] {
       return BuildArchive({Stored("a.txt", kHello), Sized(Stored("big", "xyz"), 0xFFFFFFFF)});
     },
     Stage::Plain,
     3,
     "pacconv: {A}: damaged archive: entry 1 (big): the entry needs 4294967295 bytes, the file holds 3 more",
     {{{"a.txt", kHello}}}},
    {"OrigSizeNoStreamCanYield",
     [] {
       return BuildArchive({Stored("a.txt", kHello), BitmapWithOrigSize(0xFFFFFFFF)});
     },
     Stage::Plain,
     3,
     "pacconv: {A}: damaged archive: entry 1 (pic.dat): the entry claims 4294967295 decoded bytes, more "
     "than its 20-byte stream can hold (at most 187)",
     {{{"a.txt", kHello}}}},
    {"OrigSizeOneAboveTheBound",
     [] { return BuildArchive({BitmapWithOrigSize(pac::MaxDecodedSize(20) + 1)}); },
     Stage::Plain,
     3,
     "pacconv: {A}: damaged archive: entry 0 (pic.dat): the entry claims 188 decoded bytes, more than its "
     "20-byte stream can hold (at most 187)",
     {{}}},
    // Still possible in principle, so it converts: what the stream does not
    // reach is zero, with a warning.
    {"OrigSizeAtTheBound",
     [] { return BuildArchive({BitmapWithOrigSize(pac::MaxDecodedSize(20))}); },
     Stage::Plain,
     0,
     "pacconv: {A}: entry 0 (pic.dat): warning: the stream ends after 17 of 187 bytes (extract fills the rest with "
     "zeros)",
     {{{"pic.bmp", Padded("BMabcdefghijklmno", 187)}}}},
    // names_test has every rule; this row shows how the line reads.
    {"NameThatCannotBeAFile",
     [] {
       return BuildArchive({Stored("a.txt", kHello), NamedRaw({'b', 'a', 'd', 0x81}, "x")});
     },
     Stage::Plain,
     1,
     NameRowMessage("bad\\x81"),
     {{{"a.txt", kHello}}}},
    {"OutputFolderIsAFile", [] { return BuildArchive({Stored("a.txt", kHello)}); }, Stage::OutputIsFile, 1,
     "pacconv: {A}: entry 0 (a.txt): cannot create {O}/a.txt: Not a directory", std::nullopt},
    {"OutputFolderReadOnly",
     [] { return BuildArchive({Stored("a.txt", kHello)}); },
     Stage::OutputReadOnly,
     1,
     "pacconv: {A}: entry 0 (a.txt): cannot create {O}/a.txt: Permission denied",
     {{}}},
    // The folder cannot be made: why, not that it is missing afterwards.
    {"OutputFolderInAReadOnlyFolder", [] { return BuildArchive({Stored("a.txt", kHello)}); }, Stage::InReadOnly, 1,
     "pacconv: {A}: entry 0 (a.txt): cannot create {O}/a.txt: Permission denied", std::nullopt},
    // Whatever has an entry's name is replaced, never written through.
    {"LinkPlantedInOutput",
     [] { return BuildArchive({Stored("a.txt", kHello)}); },
     Stage::LinkPlanted,
     0,
     "",
     {{{"a.txt", kHello}}}},
    {"HardLinkPlantedInOutput",
     [] { return BuildArchive({Stored("a.txt", kHello)}); },
     Stage::HardLinkPlanted,
     0,
     "",
     {{{"a.txt", kHello}}}},
    {"PipePlantedInOutput",
     [] { return BuildArchive({Stored("a.txt", kHello)}); },
     Stage::PipePlanted,
     0,
     "",
     {{{"a.txt", kHello}}}},
    {"ArchiveIsAPipe", [] { return Bytes(); }, Stage::ArchiveIsPipe, 3,
     "pacconv: {A}: cannot open: not a regular file (pipes, devices and folders cannot be read as archives)",
     std::nullopt},
    {"EntryNamedLikeTheArchive",
     [] {
       return BuildArchive({Stored("a.txt", kHello), Stored("game.pac", "the archive is gone")});
     },
     Stage::IntoArchiveFolder,
     1,
     "pacconv: {A}: entry 1 (game.pac): cannot create {A}: it is the archive being converted",
     {{{"a.txt", kHello}}}},
    {"HeaderCutShort", [] { return ToBytes(std::string_view("PAC1\xff\xff", 6)); }, Stage::Plain, 3,
     "pacconv: {A}: damaged archive: the header is cut short", std::nullopt},
    {"DiskFull",
     SmallThenBig,
     Stage::TinyDisk,
     1,
     "pacconv: {A}: entry 1 (big.bin): cannot write {O}/big.bin: No space left on device (incomplete "
     "file removed)",
     {{{"a.txt", kHello}}}},
    {"FileSizeLimit",
     SmallThenBig,
     Stage::FileSizeLimit,
     1,
     "pacconv: {A}: entry 1 (big.bin): cannot write {O}/big.bin: File too large (incomplete file "
     "removed)",
     {{{"a.txt", kHello}}}},
    {"ShrinksWhileRead",
     SmallThenBig,
     Stage::ShrinksWhileRead,
     3,
     "pacconv: {A}: damaged archive: entry 1 (big.bin): the entry: read {N} of 65536 bytes (the file "
     "changed or cannot be read)",
     {{{"a.txt", kHello}}}},
};

// `pattern` with {A} the archive, {O} the output folder `out` and {N} any
// run of digits; everything else literal.
bool Matches(std::string_view text, std::string_view pattern, const Sandbox& box, const fs::path& out) {
  while (!pattern.empty()) {
    std::string literal;
    if (pattern.starts_with("{A}"))
      literal = box.archive().string();
    else if (pattern.starts_with("{O}"))
      literal = out.string();
    if (!literal.empty()) {
      if (!text.starts_with(literal)) return false;
      text.remove_prefix(literal.size());
      pattern.remove_prefix(3);
    } else if (pattern.starts_with("{N}")) {
      size_t digits = 0;
      while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
      if (digits == 0) return false;
      text.remove_prefix(digits);
      pattern.remove_prefix(3);
    } else {
      if (text.empty() || text.front() != pattern.front()) return false;
      text.remove_prefix(1);
      pattern.remove_prefix(1);
    }
  }
  return text.empty();
}

// Truncates the archive once the first entry is on disk, as a download
// that is cut short or a file replaced under us would.
class Shrinker : public pac::ConvertEvents {
 public:
  Shrinker(fs::path archive, uintmax_t keep) : archive_(std::move(archive)), keep_(keep) {}
  void OnEntryWritten(uint32_t index, uint64_t) override {
    if (index == 0) fs::resize_file(archive_, keep_);
  }

 private:
  fs::path archive_;
  uintmax_t keep_;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.label; }

class HostileInput : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileInput, IsReportedAndWritesOnlyCompleteFilesInsideOut) {
  const HostileCase& c = GetParam();
  Sandbox box;
  const Bytes archive = c.archive();
  if (c.stage == Stage::ArchiveIsPipe)
    ASSERT_EQ(mkfifo(box.archive().c_str(), 0644), 0);
  else
    WriteFile(box.archive(), archive);
  fs::path out = c.stage == Stage::IntoArchiveFolder ? box.in()
                 : c.stage == Stage::InReadOnly      ? box.out() / "sub"
                                                     : box.out();

  bool mounted = false;
  RunOptions options;
  switch (c.stage) {
    case Stage::Plain:
    case Stage::ShrinksWhileRead: break;
    case Stage::OutputIsFile: WriteFile(box.out(), ToBytes("keep")); break;
    case Stage::OutputReadOnly:
    case Stage::InReadOnly:
      fs::create_directory(box.out());
      fs::permissions(box.out(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
      options.unprivileged = true;
      break;
    case Stage::LinkPlanted:
    case Stage::HardLinkPlanted:
      WriteFile(box.root() / "victim", ToBytes("untouched"));
      fs::create_directory(box.out());
      if (c.stage == Stage::LinkPlanted)
        fs::create_symlink("../victim", box.out() / "a.txt");
      else
        fs::create_hard_link(box.root() / "victim", box.out() / "a.txt");
      break;
    case Stage::PipePlanted:
      fs::create_directory(box.out());
      ASSERT_EQ(mkfifo((box.out() / "a.txt").c_str(), 0644), 0);
      break;
    case Stage::ArchiveIsPipe:
    case Stage::IntoArchiveFolder: break;
    case Stage::TinyDisk:
      fs::create_directory(box.out());
      if (mount("tmpfs", box.out().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k,mode=0755") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root); FileSizeLimit stages the same fault";
      mounted = true;
      break;
    case Stage::FileSizeLimit: options.fileSizeLimit = 1000; break;
  }
  const Tree before = box.Snapshot();

  RunResult run;
  const size_t keep = pac::kPacHeaderSize + 2 * pac::kPacEntrySize + kHello.size() + 100;
  if (c.stage == Stage::ShrinksWhileRead) {
    // No process can time this, so the loop runs here and the CLI's own
    // mapping turns the outcome into its line and status.
    Shrinker shrinker(box.archive(), keep);
    const pac::ConvertOutcome outcome = pac::ConvertArchive(box.archive().string(), box.out().string(), shrinker);
    run.status = pac::ExitStatusFor(outcome.failure);
    run.err = "pacconv: " + box.archive().string() + ": " + pac::Describe(outcome) + "\n";
  } else {
    options.cwd = box.cwd().string();
    run = Pacconv({"extract", "-q", "-o", out.string(), box.archive().string()}, options);
  }

  EXPECT_EQ(run.status, c.exitStatus);
  if (c.message.empty())
    EXPECT_EQ(run.err, "");
  else
    EXPECT_TRUE(Matches(run.err, c.message + "\n", box, out)) << run.err;
  EXPECT_EQ(run.out, "");

  Tree expected = before;
  if (c.stage == Stage::ShrinksWhileRead)
    expected["in/game.pac"] = "file:" + std::string(archive.begin(), archive.begin() + static_cast<long>(keep));
  if (c.written) {
    const std::string folder = fs::relative(out, box.root()).string();
    expected[folder] = "dir";
    for (const auto& [name, content] : *c.written) expected[folder + "/" + name] = "file:" + content;
  }
  EXPECT_EQ(box.Snapshot(), expected);
  if (mounted) umount2(box.out().c_str(), MNT_DETACH);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileInput, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<HostileCase>& test) { return test.param.label; });

}  // namespace
}  // namespace pacsupport
