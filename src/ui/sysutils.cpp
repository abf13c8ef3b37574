#include "sysutils.h"

#include <algorithm>
#include <vector>

#include "controls.h"
#include "pacconv/os.h"

namespace ui {

namespace {

std::string& ExecutableOverride() {
  static std::string path;
  return path;
}

// The command line does not change while the program runs.
const std::vector<std::string>& CommandLine() {
  static const std::vector<std::string> args = pacconv::os::Arguments();
  return args;
}

// "/" separates folders on Windows too, where the system takes either.
// Every separator is ASCII, and no byte of a UTF-8 multi-byte character is,
// so a search for one never lands inside a character.
bool IsFolderDelim(char c) { return c == PathDelim[0] || c == '/'; }
bool IsDriveDelim(char c) { return DriveDelim[0] != '\0' && c == DriveDelim[0]; }
bool IsDelim(char c) { return IsFolderDelim(c) || IsDriveDelim(c); }

size_t LastDelim(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i)
    if (IsDelim(path[i - 1])) return i - 1;
  return std::string::npos;
}

// The drive or root that stays when every folder has been cut away: "/",
// "C:\", "C:", "\\", or nothing for a relative path.
size_t RootLength(const std::string& path) {
  size_t n = 0;
  if (path.size() >= 2 && IsDriveDelim(path[1])) n = 2;
  while (n < path.size() && IsFolderDelim(path[n])) ++n;
  return n;
}

}  // namespace

std::string ParamStr(int index) {
  if (index == 0) return ExecutableOverride().empty() ? pacconv::os::ExecutablePath() : ExecutableOverride();
  const std::vector<std::string>& args = CommandLine();
  if (index < 0 || static_cast<size_t>(index) >= args.size()) return {};
  return args[static_cast<size_t>(index)];
}

int ParamCount() {
  const size_t n = CommandLine().size();
  return n == 0 ? 0 : static_cast<int>(n - 1);
}

void OverrideExecutablePath(const std::string& path) { ExecutableOverride() = path; }

bool CreateDir(const std::string& dir) { return pacconv::os::CreateFolder(dir) == 0; }

std::string ExtractFileDir(const std::string& path) {
  size_t end = LastDelim(path);
  if (end == std::string::npos) return {};
  const bool kept = IsDriveDelim(path[end]) || end == 0 || IsDelim(path[end - 1]);
  return path.substr(0, kept ? end + 1 : end);
}

std::string ExtractFileName(const std::string& path) {
  const size_t end = LastDelim(path);
  return end == std::string::npos ? path : path.substr(end + 1);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
  const size_t delim = LastDelim(path);
  const size_t nameStart = delim == std::string::npos ? 0 : delim + 1;
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < nameStart) return path + ext;
  return path.substr(0, dot) + ext;
}

std::string ExcludeTrailingPathDelimiter(const std::string& path) {
  if (!path.empty() && IsFolderDelim(path.back())) return path.substr(0, path.size() - 1);
  return path;
}

std::string MinimizeName(const std::string& path, const TCanvas* canvas, int maxWidth) {
  auto fits = [&](const std::string& text) { return canvas->TextWidth(text) <= maxWidth; };
  if (fits(path)) return path;

  const std::string name = ExtractFileName(path);
  const size_t rootEnd = RootLength(path);
  const std::string root = path.substr(0, std::min(rootEnd, path.size() - name.size()));
  std::vector<std::string> folders;
  const size_t dirEnd = path.size() - name.size();
  for (size_t start = root.size(); start < dirEnd;) {
    size_t end = start;
    while (end < dirEnd && !IsFolderDelim(path[end])) ++end;
    if (end > start) folders.push_back(path.substr(start, end - start));
    start = end + 1;
  }

  const std::string dots = std::string("...") + PathDelim;
  // A root without a separator ("C:" alone) needs one before the dots.
  const std::string rootAndDots = root.empty() || IsFolderDelim(root.back()) ? root + dots : root + PathDelim + dots;
  for (size_t dropped = 1; dropped <= folders.size(); ++dropped) {
    std::string candidate = rootAndDots;
    for (size_t i = dropped; i < folders.size(); ++i) candidate += folders[i] + PathDelim;
    candidate += name;
    if (fits(candidate)) return candidate;
  }
  if (!root.empty() && !folders.empty() && fits(dots + name)) return dots + name;
  return name;
}

}  // namespace ui
