// The file-name routines and the path shortener, with no window.
#include "sysutils.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Unit1.h"
#include "controls.h"

namespace {

TEST(FileNames, SplitAndRename) {
  const struct {
    std::string path, dir, name, noExt, lower;
  } cases[] = {
      {"/opt/tools/Game.PAC", "/opt/tools", "Game.PAC", "/opt/tools/Game", "/opt/tools/game.pac"},
      {"/game.pac", "/", "game.pac", "/game", "/game.pac"},
      {"game.pac", "", "game.pac", "game", "game.pac"},
      {"/a.b/noext", "/a.b", "noext", "/a.b/noext", "/a.b/noext"},
      {"/a/archive.tar.gz", "/a", "archive.tar.gz", "/a/archive.tar", "/a/archive.tar.gz"},
      {"/a/dir/", "/a/dir", "", "/a/dir/", "/a/dir/"},
      {"/データ/ＧＡＭＥ.PAC", "/データ", "ＧＡＭＥ.PAC", "/データ/ＧＡＭＥ", "/データ/ｇａｍｅ.pac"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::ExtractFileDir(c.path), c.dir) << c.path;
    EXPECT_EQ(ui::ExtractFileName(c.path), c.name) << c.path;
    EXPECT_EQ(ui::ChangeFileExt(c.path, ""), c.noExt) << c.path;
    EXPECT_EQ(ui::AnsiLowerCase(c.path), c.lower) << c.path;
  }
  EXPECT_EQ(ui::ChangeFileExt("/x/title.dat", ".bmp"), "/x/title.bmp");
  EXPECT_EQ(ui::ChangeFileExt("/x/opening", ".wav"), "/x/opening.wav");
  // Bytes that are not UTF-8 survive; their ASCII letters are lowered.
  EXPECT_EQ(ui::AnsiLowerCase("GAME\xff.PAC"), "game\xff.pac");
}

TEST(FileNames, ExeDirEndsInOneSlash) {
  const struct {
    const char* exe;
    const char* exeDir;
  } cases[] = {{"/opt/tools/Project1", "/opt/tools/"}, {"/Project1", "/"}, {"/a/b/c/Project1", "/a/b/c/"}};
  for (const auto& c : cases) EXPECT_EQ(TForm1::DirOfPath(c.exe) + "/", c.exeDir) << c.exe;
}

TEST(FileNames, CreateDirMakesOneLevel) {
  const std::filesystem::path base = std::filesystem::temp_directory_path() / "pacwin-createdir";
  std::filesystem::remove_all(base);
  EXPECT_TRUE(ui::CreateDir(base.string()));
  EXPECT_FALSE(ui::CreateDir(base.string())) << "it exists already";
  EXPECT_FALSE(ui::CreateDir((base / "x" / "y").string())) << "no parents are made";
  std::filesystem::remove_all(base);
}

TEST(FileNames, ApplicationTitleFromExecutableName) {
  const struct {
    const char* exe;
    const char* title;
  } cases[] = {{"/x/Project1", "Project1"}, {"/x/PROJECT1.bin", "Project1"}, {"/x.y/conv.tool.exe", "conv"}};
  for (const auto& c : cases) {
    ui::OverrideExecutablePath(c.exe);
    EXPECT_EQ(ui::Application->Title(), c.title) << c.exe;
  }
  ui::OverrideExecutablePath("");
  EXPECT_EQ(ui::ParamStr(0), std::filesystem::canonical("/proc/self/exe").string());
}

// One pixel per byte keeps the expected cuts readable.
class ByteCanvas : public ui::TCanvas {
 public:
  int TextWidth(const std::string& text) const override { return static_cast<int>(text.size()); }
};

TEST(MinimizeName, DropsLeadingFoldersThenRootThenDots) {
  const std::string path = "/aaaa/bbbb/cccc/file.bmp";  // 24
  const struct {
    int width;
    const char* shown;
  } cases[] = {
      {24, "/aaaa/bbbb/cccc/file.bmp"},
      {23, "/.../bbbb/cccc/file.bmp"},
      {22, "/.../cccc/file.bmp"},
      {18, "/.../cccc/file.bmp"},
      {17, "/.../file.bmp"},
      {13, "/.../file.bmp"},
      {12, ".../file.bmp"},
      {11, "file.bmp"},
      {3, "file.bmp"},
  };
  const ByteCanvas canvas;
  for (const auto& c : cases) EXPECT_EQ(ui::MinimizeName(path, &canvas, c.width), c.shown) << c.width;

  EXPECT_EQ(ui::MinimizeName("rel/dir/name.txt", &canvas, 15), ".../name.txt");
  EXPECT_EQ(ui::MinimizeName("rel/dir/name.txt", &canvas, 11), "name.txt");
  EXPECT_EQ(ui::MinimizeName("/name.txt", &canvas, 8), "name.txt");
}

}  // namespace
