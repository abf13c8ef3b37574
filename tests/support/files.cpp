// Paths, files and folders, without GoogleTest: the fuzz targets use them
// too. links.cpp and archive_entries.cpp hold the rest of files.h.
#include "files.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>

namespace pacsupport {

#ifdef _WIN32
namespace {

// The C runtime under std::filesystem walks folders only to MAX_PATH
// characters, and the programs write deeper: on Windows the tests walk and
// remove in the \\?\ form, which has no such limit.
std::wstring LongForm(const fs::path& path) {
  // Windows does not resolve relative paths or turn slashes round in the long form, so both are
  // done first. The length check below keeps the separator of a bare root such as C:\.
  std::wstring full = fs::absolute(path).make_preferred().wstring();
  // That form takes a path as it stands: a trailing separator would end in a nameless folder.
  while (full.size() > 3 && full.back() == L'\\') full.pop_back();
  if (full.starts_with(LR"(\\?\)")) return full;
  // C:\a becomes \\?\C:\a. A network path loses its two leading backslashes, so \\host\share
  // becomes \\?\UNC\host\share.
  return full.starts_with(LR"(\\)") ? LR"(\\?\UNC\)" + full.substr(2) : LR"(\\?\)" + full;
}

struct Found {
  std::wstring name;
  DWORD attributes;
};

// A folder that is missing or cannot be read gives an empty list. The search is closed before the
// list is returned, so callers can delete entries without disturbing it.
std::vector<Found> EntriesOf(const std::wstring& dir) {
  std::vector<Found> entries;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return entries;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") entries.push_back({name, found.dwFileAttributes});
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return entries;
}

// Links to folders and junctions do not count as folders, which keeps the recursion below from
// leaving the tree.
bool IsFolder(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

void RemoveTree(const std::wstring& dir) {
  for (const Found& e : EntriesOf(dir)) {
    const std::wstring path = dir + L"\\" + e.name;
    if (IsFolder(e.attributes)) {
      RemoveTree(path);
    } else {
      // DeleteFileW refuses read-only files, so the attribute is cleared first.
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(path.c_str());
    }
  }
  // Removes empty folders only, hence after everything inside.
  RemoveDirectoryW(dir.c_str());
}

void SnapshotInto(const std::wstring& dir, const fs::path& relative, Tree& tree) {
  for (const Found& e : EntriesOf(dir)) {
    const std::wstring path = dir + L"\\" + e.name;
    const std::string key = Utf8(relative / e.name);
    // Tested first, because a linked folder carries the directory attribute too. The target is not
    // recorded here, unlike on POSIX.
    if (e.attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      tree[key] = "link:";
    } else if (IsFolder(e.attributes)) {
      tree[key] = "dir";
      SnapshotInto(path, relative / e.name, tree);
    } else {
      tree[key] = "file:" + ReadText(fs::path(path));
    }
  }
}

}  // namespace
#endif

// Going through char8_t makes the bytes count as UTF-8 on every system; a plain char string would
// be read in the code page on Windows.
fs::path Path(std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

TempDir::TempDir() {
  // A random name made exclusively, as mkdtemp does, on every system.
  std::random_device random;
  // create_directory returns false without an error when the folder already exists, so the loop
  // leaves early only with a folder that this call has made.
  std::error_code error;
  for (int tries = 0; tries < 100; ++tries) {
    path_ = fs::temp_directory_path() / ("pacconv-test-" + std::to_string(random()));
    if (fs::create_directory(path_, error)) break;
  }
  if (error || !fs::is_directory(path_)) {
    std::cerr << "cannot make a temporary folder in " << fs::temp_directory_path() << "\n";
    std::abort();
  }
  // Sets 0755 whatever the umask, so that a run under another user can still enter and read the
  // folder.
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
}

TempDir::~TempDir() {
#ifdef _WIN32
  RemoveTree(LongForm(path_));
#else
  // Each folder gets its permissions while the iterator stands on it, before the increment goes
  // inside. Links are passed over because the change would reach their target. Errors are ignored,
  // since a destructor must not throw.
  std::error_code ignored;
  // A test may leave a folder without write permission behind.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored))
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
#endif
}

void CreateFolders(const PathArg& path) {
#ifdef _WIN32
  // Level by level; the first ones (\\?\C: and the like) exist already.
  const std::wstring full = LongForm(path.path);
  for (size_t at = full.find(L'\\', 4);; at = full.find(L'\\', at + 1)) {
    CreateDirectoryW(full.substr(0, at).c_str(), nullptr);
    if (at == std::wstring::npos) break;
  }
#else
  fs::create_directories(path.path);
#endif
}

std::string ShortNameOf(const PathArg& path) {
#ifdef _WIN32
  const std::wstring wide = path.path.wstring();
  const DWORD need = GetShortPathNameW(wide.c_str(), nullptr, 0);
  std::wstring shortPath(need, L'\0');
  const DWORD n = need > 0 ? GetShortPathNameW(wide.c_str(), shortPath.data(), need) : 0;
  // The first call returns the size with the terminator and the second the length without it, so
  // success means n is below need. Otherwise the name comes back as given.
  if (n > 0 && n < need) {
    shortPath.resize(n);
    return Utf8(fs::path(shortPath).filename());
  }
#endif
  return Utf8(path.path.filename());
}

// The parent folder must exist, as the stream creates only the file. An existing file is replaced.
void WriteFile(const PathArg& path, const Bytes& bytes) {
  std::ofstream out(path.path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A missing file gives the same empty result as an empty one; Snapshot tells the two apart.
Bytes ReadFile(const PathArg& path) {
  std::ifstream in(path.path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const PathArg& path) {
  const Bytes bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

Files FilesIn(const PathArg& from) {
  const fs::path& dir = from.path;
  Files files;
  std::error_code ec;
  // A missing folder gives an empty map here, whereas Snapshot throws for one on POSIX.
  if (!fs::is_directory(dir, ec)) return files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files.emplace(Utf8(e.path().lexically_relative(dir)), ReadFile(e.path()));
  return files;
}

Tree Snapshot(const PathArg& from) {
  const fs::path& dir = from.path;
  Tree tree;
#ifdef _WIN32
  SnapshotInto(LongForm(dir), {}, tree);
#else
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = Utf8(it->path().lexically_relative(dir));
    // symlink_status looks at the link itself, so a link is recorded with its target and not as
    // the file or folder it leads to.
    const fs::file_status st = it->symlink_status();
    if (fs::is_symlink(st))
      tree[rel] = "link:" + Utf8(fs::read_symlink(it->path()));
    else if (fs::is_directory(st))
      tree[rel] = "dir";
    else if (fs::is_regular_file(st))
      tree[rel] = "file:" + ReadText(it->path());
    else
      tree[rel] = "other";
  }
#endif
  return tree;
}

}  // namespace pacsupport
