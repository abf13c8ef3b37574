// The process's own path and arguments, and folders, on Linux.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "../sysutils.h"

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

bool CreateDir(const std::string& dir) { return ::mkdir(dir.c_str(), 0777) == 0; }

}  // namespace ui
