// The process's own path and arguments, folders and letter case, the
// Windows way.
#include <windows.h>
// The headers that build on <windows.h> come after it.
#include <shellapi.h>

#include <vector>

#include "../sysutils.h"
#include "backend.h"

namespace ui {

using win32::Utf8;
using win32::Wide;

namespace {

std::string& ExecutableOverride() {
  static std::string path;
  return path;
}

std::string ModulePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return Utf8(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<std::string> Arguments() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  if (argv == nullptr) return args;
  for (int i = 0; i < argc; ++i) args.push_back(Utf8(std::wstring(argv[i])));
  LocalFree(argv);
  return args;
}

}  // namespace

std::string ParamStr(int index) {
  if (index == 0) return ExecutableOverride().empty() ? ModulePath() : ExecutableOverride();
  if (index < 0) return {};
  const std::vector<std::string> args = Arguments();
  return static_cast<size_t>(index) < args.size() ? args[static_cast<size_t>(index)] : std::string();
}

int ParamCount() {
  const size_t n = Arguments().size();
  return n == 0 ? 0 : static_cast<int>(n - 1);
}

void OverrideExecutablePath(const std::string& path) { ExecutableOverride() = path; }

bool CreateDir(const std::string& dir) { return CreateDirectoryW(Wide(dir).c_str(), nullptr) != 0; }

// The invariant locale's mapping, so that a name is lowered the same way on
// a Turkish, French or Japanese Windows. A name that is not valid UTF-8
// would not survive the round trip, so only its ASCII letters are lowered.
std::string AnsiLowerCase(const std::string& text) {
  const int n =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n > 0) {
    const std::wstring wide = Wide(text);
    std::wstring lower(wide.size() * 2 + 1, L'\0');
    const int m = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()),
                                lower.data(), static_cast<int>(lower.size()), nullptr, nullptr, 0);
    if (m > 0) return Utf8(lower.data(), static_cast<size_t>(m));
  }
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace ui
