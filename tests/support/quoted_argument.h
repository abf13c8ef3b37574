// Windows command lines, quoted so that the C runtime and
// CommandLineToArgvW read each argument back as it is, and the start of a
// program with them.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace pacsupport {

inline std::wstring QuotedArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

// A whole command line: the program, then its arguments, each quoted.
inline std::wstring CommandLine(const std::vector<std::wstring>& words) {
  std::wstring line;
  for (const std::wstring& word : words) line += (line.empty() ? L"" : L" ") + QuotedArgument(word);
  return line;
}

// Starts `words` (the program, then its arguments) with the given standard
// handles, which it inherits, in `cwd` (null: ours); false when it cannot.
inline bool StartWithHandles(const std::vector<std::wstring>& words, HANDLE in, HANDLE out, HANDLE err,
                             const wchar_t* cwd, PROCESS_INFORMATION& info) {
  std::wstring line = CommandLine(words);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  info = {};
  return CreateProcessW(words.front().c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, cwd, &startup, &info) !=
         0;
}

}  // namespace pacsupport
