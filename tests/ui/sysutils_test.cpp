// The file-name routines and the path shortener, with no window. Paths
// follow the system the test runs on, so each has its own table.
#include "sysutils.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "controls.h"
#include "files.h"
#include "forms.h"

namespace {

struct Split {
  std::string path, dir, name, noExt, lower;
};

#ifdef _WIN32
// 表 and ソ end in the byte of "\" in Shift-JIS; in UTF-8 no byte of theirs
// is a separator, and the folders come out whole.
const Split kSplits[] = {
    {"C:\\Tools\\Game.PAC", "C:\\Tools", "Game.PAC", "C:\\Tools\\Game", "c:\\tools\\game.pac"},
    {"C:\\game.pac", "C:\\", "game.pac", "C:\\game", "c:\\game.pac"},
    {"C:game.pac", "C:", "game.pac", "C:game", "c:game.pac"},
    {"\\game.pac", "\\", "game.pac", "\\game", "\\game.pac"},
    {"\\\\server\\share\\game.pac", "\\\\server\\share", "game.pac", "\\\\server\\share\\game",
     "\\\\server\\share\\game.pac"},
    {"game.pac", "", "game.pac", "game", "game.pac"},
    {"C:\\a.b\\noext", "C:\\a.b", "noext", "C:\\a.b\\noext", "c:\\a.b\\noext"},
    {"C:\\a\\archive.tar.gz", "C:\\a", "archive.tar.gz", "C:\\a\\archive.tar", "c:\\a\\archive.tar.gz"},
    {"C:\\a\\dir\\", "C:\\a\\dir", "", "C:\\a\\dir\\", "c:\\a\\dir\\"},
    {"Z:\\tmp/x/Game.pac", "Z:\\tmp/x", "Game.pac", "Z:\\tmp/x/Game", "z:\\tmp/x/game.pac"},
    {"C:\\表示\\ソフト\\ＧＡＭＥ.PAC", "C:\\表示\\ソフト", "ＧＡＭＥ.PAC", "C:\\表示\\ソフト\\ＧＡＭＥ",
     "c:\\表示\\ソフト\\ｇａｍｅ.pac"},
};
const std::pair<std::string, std::string> kWithoutTrailing[] = {
    {"C:\\", "C:"}, {"C:\\Tools", "C:\\Tools"}, {"\\", ""}, {"C:", "C:"}};
const std::pair<const char*, const char*> kTitles[] = {
    {"C:\\x\\Project1.exe", "Project1"}, {"C:\\x\\PROJECT1.EXE", "Project1"}, {"C:\\x.y\\conv.tool.exe", "conv"}};
#else
const Split kSplits[] = {
    {"/opt/tools/Game.PAC", "/opt/tools", "Game.PAC", "/opt/tools/Game", "/opt/tools/game.pac"},
    {"/game.pac", "/", "game.pac", "/game", "/game.pac"},
    {"game.pac", "", "game.pac", "game", "game.pac"},
    {"/a.b/noext", "/a.b", "noext", "/a.b/noext", "/a.b/noext"},
    {"/a/archive.tar.gz", "/a", "archive.tar.gz", "/a/archive.tar", "/a/archive.tar.gz"},
    {"/a/dir/", "/a/dir", "", "/a/dir/", "/a/dir/"},
    {"/a\\b/c:d", "/a\\b", "c:d", "/a\\b/c:d", "/a\\b/c:d"},
    {"/データ/ＧＡＭＥ.PAC", "/データ", "ＧＡＭＥ.PAC", "/データ/ＧＡＭＥ", "/データ/ｇａｍｅ.pac"},
};
const std::pair<std::string, std::string> kWithoutTrailing[] = {{"/", ""}, {"/opt", "/opt"}, {"C:\\", "C:\\"}};
const std::pair<const char*, const char*> kTitles[] = {
    {"/x/Project1", "Project1"}, {"/x/PROJECT1.bin", "Project1"}, {"/x.y/conv.tool.exe", "conv"}};
#endif

TEST(FileNames, SplitAndRename) {
  for (const Split& c : kSplits) {
    EXPECT_EQ(ui::ExtractFileDir(c.path), c.dir) << c.path;
    EXPECT_EQ(ui::ExtractFileName(c.path), c.name) << c.path;
    EXPECT_EQ(ui::ChangeFileExt(c.path, ""), c.noExt) << c.path;
    EXPECT_EQ(ui::AnsiLowerCase(c.path), c.lower) << c.path;
  }
  EXPECT_EQ(ui::ChangeFileExt("title.dat", ".bmp"), "title.bmp");
  EXPECT_EQ(ui::ChangeFileExt("opening", ".wav"), "opening.wav");
  // Bytes that are not UTF-8 survive; their ASCII letters are lowered.
  EXPECT_EQ(ui::AnsiLowerCase("GAME\xff.PAC"), "game\xff.pac");
}

TEST(FileNames, ExcludeTrailingPathDelimiter) {
  for (const auto& [path, without] : kWithoutTrailing) EXPECT_EQ(ui::ExcludeTrailingPathDelimiter(path), without);
}

TEST(FileNames, CreateDirMakesOneLevel) {
  const pacsupport::TempDir dir;
  const std::string base = dir / "表示";
  EXPECT_TRUE(ui::CreateDir(base));
  EXPECT_TRUE(std::filesystem::is_directory(pacsupport::Path(base))) << "the name is UTF-8 on every system";
  EXPECT_FALSE(ui::CreateDir(base)) << "it exists already";
  EXPECT_FALSE(ui::CreateDir(dir / "x" + ui::PathDelim + "y")) << "no parents are made";
}

TEST(FileNames, ApplicationTitleFromExecutableName) {
  for (const auto& [exe, title] : kTitles) {
    ui::OverrideExecutablePath(exe);
    EXPECT_EQ(ui::Application->Title(), title) << exe;
  }
  ui::OverrideExecutablePath("");
#ifdef _WIN32
  const std::string self = ui::ParamStr(0);
  EXPECT_EQ(self.substr(1, 2), ":\\") << self;
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::u8path(self))) << self;
#else
  EXPECT_EQ(ui::ParamStr(0), std::filesystem::canonical("/proc/self/exe").string());
#endif
}

// One pixel per byte keeps the expected cuts readable.
class ByteCanvas : public ui::TCanvas {
 public:
  int TextWidth(const std::string& text) const override { return static_cast<int>(text.size()); }
};

struct Shortened {
  std::string path;
  int width;
  std::string shown;
};

#ifdef _WIN32
const Shortened kShortened[] = {
    {"C:\\aaaa\\bbbb\\cccc\\file.bmp", 26, "C:\\aaaa\\bbbb\\cccc\\file.bmp"},
    {"C:\\aaaa\\bbbb\\cccc\\file.bmp", 25, "C:\\...\\bbbb\\cccc\\file.bmp"},
    {"C:\\aaaa\\bbbb\\cccc\\file.bmp", 24, "C:\\...\\cccc\\file.bmp"},
    {"C:\\aaaa\\bbbb\\cccc\\file.bmp", 19, "C:\\...\\file.bmp"},
    {"C:\\aaaa\\bbbb\\cccc\\file.bmp", 14, "...\\file.bmp"},
    {"C:\\aaaa\\bbbb\\cccc\\file.bmp", 11, "file.bmp"},
    {"C:\\aaaa\\bbbb\\cccc\\file.bmp", 3, "file.bmp"},
    {"C:\\表示\\ソフト\\game.pac", 27, "C:\\...\\ソフト\\game.pac"},
    {"C:\\表示\\ソフト\\game.pac", 24, "C:\\...\\game.pac"},
    {"Z:\\temporary/data/game.pac", 20, "Z:\\...\\data\\game.pac"},
    {"rel\\dir\\name.txt", 15, "...\\name.txt"},
    {"C:\\name.txt", 8, "name.txt"},
};
#else
const Shortened kShortened[] = {
    {"/aaaa/bbbb/cccc/file.bmp", 24, "/aaaa/bbbb/cccc/file.bmp"},
    {"/aaaa/bbbb/cccc/file.bmp", 23, "/.../bbbb/cccc/file.bmp"},
    {"/aaaa/bbbb/cccc/file.bmp", 22, "/.../cccc/file.bmp"},
    {"/aaaa/bbbb/cccc/file.bmp", 18, "/.../cccc/file.bmp"},
    {"/aaaa/bbbb/cccc/file.bmp", 17, "/.../file.bmp"},
    {"/aaaa/bbbb/cccc/file.bmp", 13, "/.../file.bmp"},
    {"/aaaa/bbbb/cccc/file.bmp", 12, ".../file.bmp"},
    {"/aaaa/bbbb/cccc/file.bmp", 11, "file.bmp"},
    {"/aaaa/bbbb/cccc/file.bmp", 3, "file.bmp"},
    {"/データ/ソフト/game.pac", 27, "/.../ソフト/game.pac"},
    {"rel/dir/name.txt", 15, ".../name.txt"},
    {"rel/dir/name.txt", 11, "name.txt"},
    {"/name.txt", 8, "name.txt"},
};
#endif

TEST(MinimizeName, DropsLeadingFoldersThenRootThenDots) {
  const ByteCanvas canvas;
  for (const Shortened& c : kShortened)
    EXPECT_EQ(ui::MinimizeName(c.path, &canvas, c.width), c.shown) << c.path << " in " << c.width;
}

}  // namespace
