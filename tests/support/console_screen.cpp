// Runs a program in a console of its own and tells what the console shows,
// read back from its screen buffer as a person would see it:
//   console_screen CODEPAGE PROGRAM [ARG...]
// prints, in UTF-8 on its own standard output, "status N", "codepage N"
// (the console's output code page once the program has ended), then every
// line of the screen up to the cursor, without trailing spaces.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pacconv/os.h"
#include "quoted_argument.h"

namespace {

void Write(HANDLE out, const std::wstring& text) {
  const std::string utf8 = pacconv::os::Utf16ToUtf8(text);
  DWORD written = 0;
  WriteFile(out, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fputs("usage: console_screen CODEPAGE PROGRAM [ARG...]\n", stderr);
    return 2;
  }
  // The caller's output, which the new console would take the place of.
  HANDLE report = GetStdHandle(STD_OUTPUT_HANDLE);
  FreeConsole();
  if (!AllocConsole()) return 3;
  const UINT codePage = static_cast<UINT>(std::wcstoul(argv[1], nullptr, 10));
  SetConsoleOutputCP(codePage);
  SetConsoleCP(codePage);
  // The program gets the console as its standard handles, whatever the
  // system leaves in ours.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
  HANDLE keyboard = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr);
  // Wide enough that no line of the program's wraps.
  const SHORT columns = 200;
  SetConsoleScreenBufferSize(screen, COORD{columns, 400});

  PROCESS_INFORMATION info;
  if (!pacsupport::StartWithHandles(std::vector<std::wstring>(argv + 2, argv + argc), keyboard, screen, screen, nullptr,
                                    info))
    return 4;
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(info.hProcess, &status);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);

  std::wstring text =
      L"status " + std::to_wstring(status) + L"\ncodepage " + std::to_wstring(GetConsoleOutputCP()) + L"\n";
  CONSOLE_SCREEN_BUFFER_INFO buffer = {};
  GetConsoleScreenBufferInfo(screen, &buffer);
  for (SHORT row = 0; row <= buffer.dwCursorPosition.Y; ++row) {
    std::wstring cells(static_cast<size_t>(buffer.dwSize.X), L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(screen, cells.data(), static_cast<DWORD>(cells.size()), COORD{0, row}, &read);
    cells.resize(read);
    cells.erase(cells.find_last_not_of(L' ') + 1);
    // The cursor's own row is empty after a program's last line.
    if (row == buffer.dwCursorPosition.Y && cells.empty()) break;
    text += cells + L"\n";
  }
  Write(report, text);
  return 0;
}
