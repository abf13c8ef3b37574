// Folders and files for tests: a fresh folder per test, removed afterwards,
// and what a folder holds, to compare with what it should.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "archive_builder.h"
#include "pac_format.h"

namespace pacsupport {

namespace fs = std::filesystem;

class TempDir {
 public:
  // Traversable by everyone, so that a child running as another user can
  // reach what the test puts here.
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

void WriteFile(const fs::path& path, const Bytes& bytes);
Bytes ReadFile(const fs::path& path);
std::string ReadText(const fs::path& path);

// Every regular file below `dir` as "relative/path" -> bytes, sorted.
using Files = std::vector<std::pair<std::string, Bytes>>;
Files FilesIn(const fs::path& dir);

// Everything below `dir`: relative path -> "file:<content>", "dir",
// "link:<target>" or "other" (a pipe, a device), so that a test can prove
// that a run added nothing but what it expects and changed nothing else.
using Tree = std::map<std::string, std::string>;
Tree Snapshot(const fs::path& dir);

// Every entry of a PAC1 archive as it is stored, read with the program's own
// reader; a failed read fails the test.
struct StoredEntry {
  pac::PacEntry record;
  Bytes bytes;
};
std::vector<StoredEntry> ReadArchive(const fs::path& path);

}  // namespace pacsupport
