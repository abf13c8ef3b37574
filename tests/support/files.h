// Folders and files for tests: a fresh folder per test, removed afterwards,
// and what a folder holds, to compare with what it should.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "archive_builder.h"
#include "pacconv/pac_format.h"

namespace pacsupport {

namespace fs = std::filesystem;

// Paths from UTF-8 text and back: on Windows a plain std::string would be
// taken in the system's code page.
fs::path Path(std::string_view utf8);
std::string Utf8(const fs::path& path);

// A path given either way.
struct PathArg {
  PathArg(const fs::path& p) : path(p) {}                 // NOLINT: both spellings are meant
  PathArg(const std::string& utf8) : path(Path(utf8)) {}  // NOLINT
  PathArg(const char* utf8) : path(Path(utf8)) {}         // NOLINT
  fs::path path;
};

class TempDir {
 public:
  // Traversable by everyone, so that a child running as another user can
  // reach what the test puts here.
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return Utf8(path_ / Path(name)); }

 private:
  fs::path path_;
};

// The folder and its parents, at any length.
void CreateFolders(const PathArg& path);

// The short (8.3) name Windows gives the file at `path` besides its own;
// its own name where the volume makes none, and on every other system.
std::string ShortNameOf(const PathArg& path);

// A link to a folder, there for as long as the object lives: a symbolic
// link; on Windows a junction, and under Wine, which makes neither, a link
// of the system underneath, which the Windows calls cannot remove.
class FolderLink {
 public:
  // `target` is a name beside the link.
  FolderLink(const PathArg& link, const std::string& target) : link_(link.path) { Point(target); }
  ~FolderLink();
  FolderLink(const FolderLink&) = delete;
  FolderLink& operator=(const FolderLink&) = delete;

  // Leads to `target` from now on.
  void Point(const std::string& target) const;

 private:
  fs::path link_;
};

void WriteFile(const PathArg& path, const Bytes& bytes);
Bytes ReadFile(const PathArg& path);
std::string ReadText(const PathArg& path);

// A symbolic link at `link` to `target` (relative to the link's folder, or
// absolute). Windows lets only some users make them, and Wine reports
// success without making one, so tests that need links ask first whether
// the system makes them in `dir`.
void MakeSymlink(const PathArg& target, const PathArg& link);
bool SymlinksWork(const PathArg& dir);

// Regular files as "relative/path" -> bytes.
using Files = std::map<std::string, Bytes>;
// Every regular file below `dir`.
Files FilesIn(const PathArg& dir);

// Everything below `dir`: relative path -> "file:<content>", "dir",
// "link:<target>" or "other" (a pipe, a device), so that a test can prove
// that a run added nothing but what it expects and changed nothing else.
// On Windows a link is "link:" alone, and paths may be of any length.
using Tree = std::map<std::string, std::string>;
Tree Snapshot(const PathArg& dir);

// Every entry of a PAC1 archive as it is stored, read with the program's own
// reader; a failed read fails the test.
struct StoredEntry {
  pacconv::PacEntry record;
  Bytes bytes;
};
std::vector<StoredEntry> ReadArchive(const PathArg& path);

}  // namespace pacsupport
