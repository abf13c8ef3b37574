#include "sysutils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "controls.h"

namespace ui {

namespace {

std::string& ExecutableOverride() {
  static std::string path;
  return path;
}

std::string ReadExecutablePath() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<std::string> ReadArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace

std::string ParamStr(int index) {
  if (index == 0) return ExecutableOverride().empty() ? ReadExecutablePath() : ExecutableOverride();
  if (index < 0) return {};
  const std::vector<std::string> args = ReadArguments();
  return static_cast<size_t>(index) < args.size() ? args[static_cast<size_t>(index)] : std::string();
}

int ParamCount() {
  const size_t n = ReadArguments().size();
  return n == 0 ? 0 : static_cast<int>(n - 1);
}

void OverrideExecutablePath(const std::string& path) { ExecutableOverride() = path; }

std::string ExtractFileDir(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash == 0 ? 1 : slash);
}

std::string ExtractFileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
  const size_t nameStart = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < nameStart) return path + ext;
  return path.substr(0, dot) + ext;
}

bool CreateDir(const std::string& dir) { return ::mkdir(dir.c_str(), 0777) == 0; }

std::string MinimizeName(const std::string& path, const TCanvas* canvas, int maxWidth) {
  auto fits = [&](const std::string& text) { return canvas->TextWidth(text) <= maxWidth; };
  if (fits(path)) return path;

  const bool rooted = !path.empty() && path.front() == '/';
  const std::string name = ExtractFileName(path);
  std::vector<std::string> folders;
  const size_t dirEnd = path.size() - name.size();
  for (size_t start = rooted ? 1 : 0; start < dirEnd;) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos || slash >= dirEnd) slash = dirEnd;
    if (slash > start) folders.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }

  const std::string root = rooted ? "/" : "";
  for (size_t dropped = 1; dropped <= folders.size(); ++dropped) {
    std::string candidate = root + ".../";
    for (size_t i = dropped; i < folders.size(); ++i) candidate += folders[i] + "/";
    candidate += name;
    if (fits(candidate)) return candidate;
  }
  if (rooted && !folders.empty() && fits(".../" + name)) return ".../" + name;
  return name;
}

}  // namespace ui
