// How the Windows side hands paths to the system: a path whose full form is
// long enough to hit MAX_PATH goes as \\?\ and full, any other unchanged.
// Wine takes paths of any length either way, so the form is checked here.
#include <windows.h>
//
#include <gtest/gtest.h>

#include <string>

#include "pacconv/os.h"

namespace {

std::wstring CurrentFolder() {
  std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
  folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  return folder;
}

std::wstring W(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

TEST(WindowsPaths, LongPathsTakeTheLongForm) {
  // MAX_PATH - 12 characters is where CreateDirectoryW stops.
  const std::string shortest = "C:\\" + std::string(MAX_PATH - 12 - 3, 'a');
  const std::string longName(300, 'l');
  const std::string relative = std::string(100, 'r') + "\\" + std::string(200, 'r');
  const std::wstring here = CurrentFolder();
  const struct {
    const char* what;
    std::string path;
    std::wstring wide;
  } cases[] = {
      {"short relative", "game\\a.txt", L"game\\a.txt"},
      {"short absolute, slashes kept", "C:/x/y", L"C:/x/y"},
      {"one character short of the limit", shortest.substr(0, shortest.size() - 1),
       W(shortest.substr(0, shortest.size() - 1))},
      {"at the limit", shortest, L"\\\\?\\" + W(shortest)},
      {"long absolute, made full", "C:/x/./y/../" + longName, L"\\\\?\\C:\\x\\" + W(longName)},
      {"long relative, below the current folder", relative, L"\\\\?\\" + here + L"\\" + W(relative)},
      {"long on a share", "\\\\server\\share\\" + longName, L"\\\\?\\UNC\\server\\share\\" + W(longName)},
      {"already in the long form", "\\\\?\\C:\\x", L"\\\\?\\C:\\x"},
      {"a device", "\\\\.\\NUL", L"\\\\.\\NUL"},
      {"UTF-8", "C:\\日本\\" + longName, L"\\\\?\\C:\\日本\\" + W(longName)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pacconv::os::detail::WidePath(c.path), c.wide);
  }
}

}  // namespace
