// The window's .desktop file pointed at the program: the Exec value quoted
// as freedesktop.org's desktop entry format asks, the one line it replaces,
// and the file replaced whole or left alone.
#include "desktop_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>

#include "child_shared_folder.h"
#include "files.h"

namespace fs = std::filesystem;

namespace {

// Each path that can be written must also come back unchanged through ProgramOf. Two layers of
// escaping apply: a quote in the path becomes \" and then \\", and a single backslash becomes two
// and then four. A percent sign is doubled, since it starts a field code such as %F. Tab, line
// feed and carriage return have string escapes and are accepted, while other control characters
// and malformed UTF-8 give no value.
TEST(DesktopFile, ExecValueQuotesThePathAndTakesTheChosenFiles) {
  const struct {
    const char* program;
    std::optional<std::string> exec;
  } cases[] = {
      {"/opt/Project1", R"("/opt/Project1" %F)"},
      {"/home/u/My Games/Project1", R"("/home/u/My Games/Project1" %F)"},
      {"/home/u/ゲーム/Project1", R"("/home/u/ゲーム/Project1" %F)"},
      // Quoting's backslash, then the string escape of each backslash.
      {"/a\"b`c$d/P", R"("/a\\"b\\`c\\$d/P" %F)"},
      {"/a\\b/P", R"("/a\\\\b/P" %F)"},
      {"/100%/P", R"("/100%%/P" %F)"},
      {"/a\tb\nc\rd/P", R"("/a\tb\nc\rd/P" %F)"},
      {"/a'b;c&d|e*f?g#h(i)j~k<l>m/P", R"("/a'b;c&d|e*f?g#h(i)j~k<l>m/P" %F)"},
      {"/a\x01/P", std::nullopt},
      {"/a\x7f/P", std::nullopt},
      {"/a\xff/P", std::nullopt},
      {"/a\xc3/P", std::nullopt},
      {"/a\xed\xa0\x80/P", std::nullopt},  // a surrogate
      {"/a\xc0\xaf/P", std::nullopt},      // an overlong "/"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop::ExecValue(c.program), c.exec) << c.program;
    // A refused path has no value to read back.
    if (c.exec) {
      EXPECT_EQ(desktop::ProgramOf(*c.exec), c.program) << "back from " << *c.exec;
    }
  }
}

// Only the first word matters, so a shell wrapper yields "sh", whatever program it goes on to
// start. An unknown escape such as \x keeps its backslash, and an unclosed quote or an empty value
// gives no program.
TEST(DesktopFile, ProgramOfReadsTheFirstArgument) {
  const struct {
    const char* value;
    std::optional<std::string> program;
  } cases[] = {
      {R"(sh -c "exec \\"\\$(dirname \\"\\$0\\")/Project1\\"" %k)", "sh"},
      {R"("/opt/Project1" %F)", "/opt/Project1"},
      {R"(  "/opt/Project1")", "/opt/Project1"},
      {"/opt/Project1 %F", "/opt/Project1"},
      {"/opt/Project1", "/opt/Project1"},
      // \s is a string escape, undone before the arguments are split.
      {R"(/opt/My\sGames/Project1)", "/opt/My"},
      {R"("/opt/Pro\x/ject1")", "/opt/Pro\\x/ject1"},
      {R"("/opt/Project1)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop::ProgramOf(c.value), c.program) << c.value;
}

// The result is the whole new text, or nothing when no change is needed or possible. A replaced
// line loses the spaces around its equals sign but keeps its own ending, be it CR LF or none. An
// Exec that already names the program counts as done whatever arguments follow, so options added
// by hand survive.
TEST(DesktopFile, PointedAtReplacesOnlyTheEntrysExec) {
  const std::string program = "/home/u/My Games/Project1";
  const std::string exec = R"(Exec="/home/u/My Games/Project1" %F)";
  const struct {
    const char* title;
    std::string text;
    std::optional<std::string> pointed;
  } cases[] = {
      {"as shipped", "[Desktop Entry]\nName=a\nExec=sh -c \"x\" %k\nTerminal=false\n",
       "[Desktop Entry]\nName=a\n" + exec + "\nTerminal=false\n"},
      {"spaces around =", "[Desktop Entry]\nExec = ./Project1\n", "[Desktop Entry]\n" + exec + "\n"},
      {"the last line, no line feed", "[Desktop Entry]\nExec=Project1", "[Desktop Entry]\n" + exec},
      {"CRLF lines", "[Desktop Entry]\r\nExec=Project1\r\nName=a\r\n", "[Desktop Entry]\r\n" + exec + "\r\nName=a\r\n"},
      {"an action's Exec stays", "[Desktop Entry]\nExec=a\n[Desktop Action x]\nExec=b\n",
       "[Desktop Entry]\n" + exec + "\n[Desktop Action x]\nExec=b\n"},
      {"only the first Exec", "[Desktop Entry]\nExec=a\nExec=b\n", "[Desktop Entry]\n" + exec + "\nExec=b\n"},
      {"TryExec and comments stay", "# Exec=a\n[Desktop Entry]\nTryExec=a\nExec=a\n",
       "# Exec=a\n[Desktop Entry]\nTryExec=a\n" + exec + "\n"},
      {"already pointing here", "[Desktop Entry]\n" + exec + "\n", std::nullopt},
      {"pointing here with other arguments", "[Desktop Entry]\nExec=\"" + program + "\" --x %F\n", std::nullopt},
      {"no Exec", "[Desktop Entry]\nName=a\n", std::nullopt},
      {"Exec only in another group", "[Desktop Action x]\nExec=a\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop::PointedAt(c.text, program), c.pointed) << c.title;
  // A path that ExecValue refuses leaves even a replaceable Exec line alone.
  EXPECT_EQ(desktop::PointedAt("[Desktop Entry]\nExec=a\n", "/a\xff/P"), std::nullopt) << "a path not UTF-8";
}

// ---- The file on disk

const std::string kShipped = "[Desktop Entry]\nName=a\nExec=sh -c x %k\n";

class DesktopFileOnDisk : public ::testing::Test {
 protected:
  // A test may leave the folder itself read-only.
  void TearDown() override { fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add); }

  // The mode is set by chmod because the umask would trim one given at creation, and a file
  // already there would keep its old mode.
  std::string Put(const std::string& text, mode_t mode) {
    const std::string path = dir_ + "/Project1.desktop";
    pacsupport::WriteFile(path, pacsupport::ToBytes(text));
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }
  std::string Read(const std::string& path) const {
    const pacsupport::Bytes bytes = pacsupport::ReadFile(path);
    return {bytes.begin(), bytes.end()};
  }
  // No test creates this file: PointAt works from the path alone, and the count of one file in the
  // rewrite test relies on that.
  std::string Program() const { return dir_ + "/Project1"; }

  // The order of these two members matters: dir_ is initialised from folder_, which must be
  // constructed first.
  ChildSharedFolder folder_;
  const std::string dir_ = folder_.path();
};

TEST_F(DesktopFileOnDisk, RewritesTheFileKeepingItsPermissions) {
  for (const mode_t mode : {0644, 0755, 0600}) {
    const std::string path = Put(kShipped, mode);
    desktop::PointAt(path, Program());
    EXPECT_EQ(Read(path), "[Desktop Entry]\nName=a\nExec=\"" + Program() + "\" %F\n") << std::oct << mode;
    struct stat info {};
    // lstat looks at the entry itself, so a link left in the file's place would not pass for the
    // file.
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    // The mask drops the file type bits, which st_mode carries beside the permissions.
    EXPECT_EQ(info.st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(fs::directory_iterator(dir_)->path().filename(), "Project1.desktop");
    // A temporary file left over from the replacement would make this 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "nothing else is left";
  }
}

// Nothing to do is done without writing: the folder may be read-only.
TEST_F(DesktopFileOnDisk, LeavesAFileThatPointsHereUntouched) {
  const std::string path = Put("[Desktop Entry]\nExec=\"" + Program() + "\" %F\n", 0644);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  desktop::PointAt(path, Program());
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // A new file renamed over the old one would bring another inode number.
  EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(DesktopFileOnDisk, LeavesWhatIsNotARegularFileAlone) {
  const std::string target = dir_ + "/elsewhere.desktop";
  pacsupport::WriteFile(target, pacsupport::ToBytes(kShipped));
  const std::string link = dir_ + "/Project1.desktop";
  // The target holds text that PointAt would rewrite in a regular file, so the checks below show
  // both that the link is not replaced and that nothing is written through it.
  fs::create_symlink(target, link);
  desktop::PointAt(link, Program());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Read(target), kShipped);

  // The directory takes the same name, so the link has to go first.
  fs::remove(link);
  fs::create_directory(link);
  desktop::PointAt(link, Program());
  EXPECT_TRUE(fs::is_directory(link));

  desktop::PointAt(dir_ + "/missing.desktop", Program());
  EXPECT_FALSE(fs::exists(dir_ + "/missing.desktop"));
}

// A relative Exec would be looked up by the launcher, not from this folder, so the file must stay
// as shipped for an empty, bare or dotted path.
TEST_F(DesktopFileOnDisk, NeedsAnAbsoluteProgram) {
  const std::string path = Put(kShipped, 0644);
  for (const char* program : {"", "Project1", "./Project1"}) {
    desktop::PointAt(path, program);
    EXPECT_EQ(Read(path), kShipped) << program;
  }
}

// Run in a child, which gives up root first where it has it: root writes
// into a read-only folder all the same.
TEST_F(DesktopFileOnDisk, ReadOnlyFolderIsNoFailure) {
  const std::string path = dir_ + "/Project1.desktop";
  // Only the parent sets the folder up. The child runs this body again in the same folder, which
  // is read-only by then, so a second setup would fail. The file has to be written before the
  // chmod for the same reason, and its mode of 0644 lets the child read it as another user.
  if (!folder_.InChild()) {
    Put(kShipped, 0644);
    ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
    folder_.ShareWithChild();
  }
  auto child = [&] {
    // Exit code 2 makes a failure to give up root fail the expectation, which wants 0.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::exit(2);
    desktop::PointAt(path, Program());
    // EXPECT_EXIT matches its pattern against standard error, so the findings go there. The file
    // count shows whether a failed attempt left anything behind.
    std::cerr << (Read(path) == kShipped ? "unchanged" : "changed") << " files=" << pacsupport::FilesIn(dir_).size()
              << "\n";
    std::exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "unchanged files=1");
}

}  // namespace
