// Where the window puts its output: the folder game beside the program.
#include <gtest/gtest.h>

#include "Unit1.h"
#include "sysutils.h"

namespace {

TEST(FileNames, ExeDirEndsInOneSeparator) {
  const struct {
    const char* exe;
    const char* exeDir;
  } cases[] = {
#ifdef _WIN32
      {"C:\\Tools\\conv.exe", "C:\\Tools\\"},
      {"C:\\conv.exe", "C:\\"},
      {"D:\\a\\b\\c\\Project1.exe", "D:\\a\\b\\c\\"},
      {"\\\\server\\share\\Project1.exe", "\\\\server\\share\\"},
#else
      {"/opt/tools/Project1", "/opt/tools/"},
      {"/Project1", "/"},
      {"/a/b/c/Project1", "/a/b/c/"},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(TForm1::DirOfPath(c.exe) + ui::PathDelim, c.exeDir) << c.exe;
}

}  // namespace
