// Prints, in UTF-8, the text of the message box captioned CAPTION that is
// open in the same Wine prefix, the Windows way (Wine's boxes cannot be
// copied from with Ctrl+C): box_text CAPTION. Exit status 1 while there is
// no such box.
#include <windows.h>

#include <cstdio>
#include <string>

#include "pacconv/os.h"

namespace {

struct Search {
  std::wstring caption;
  std::wstring text;
  bool found = false;
};

std::wstring TextOf(HWND hwnd) {
  wchar_t buffer[4096];
  const int n = GetWindowTextW(hwnd, buffer, 4096);
  return std::wstring(buffer, static_cast<size_t>(n > 0 ? n : 0));
}

BOOL CALLBACK Visit(HWND hwnd, LPARAM param) {
  auto& search = *reinterpret_cast<Search*>(param);
  wchar_t cls[64];
  if (!IsWindowVisible(hwnd) || GetClassNameW(hwnd, cls, 64) == 0 || std::wstring(cls) != L"#32770") return TRUE;
  if (TextOf(hwnd) != search.caption) return TRUE;
  // The box's text is the static control with the id 0xFFFF.
  wchar_t buffer[4096];
  const UINT n = GetDlgItemTextW(hwnd, 0xFFFF, buffer, 4096);
  search.text.assign(buffer, n);
  search.found = true;
  return FALSE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: box_text CAPTION\n", stderr);
    return 2;
  }
  Search search{argv[1]};
  EnumWindows(Visit, reinterpret_cast<LPARAM>(&search));
  if (!search.found) return 1;
  const std::string utf8 = pacconv::os::Utf16ToUtf8(search.text);
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  return 0;
}
