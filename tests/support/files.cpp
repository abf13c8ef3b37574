#include "files.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

#include <gtest/gtest.h>

#include "pac_reader.h"

namespace pacsupport {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "pacconv-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::cerr << "cannot make a temporary folder from " << pattern << "\n";
    std::abort();
  }
  path_ = pattern;
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may leave a folder without write permission behind.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored))
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const fs::path& path) {
  const Bytes bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

Files FilesIn(const fs::path& dir) {
  Files files;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files.emplace_back(e.path().lexically_relative(dir).string(), ReadFile(e.path()));
  std::sort(files.begin(), files.end());
  return files;
}

Tree Snapshot(const fs::path& dir) {
  Tree tree;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(dir).string();
    const fs::file_status st = it->symlink_status();
    if (fs::is_symlink(st))
      tree[rel] = "link:" + fs::read_symlink(it->path()).string();
    else if (fs::is_directory(st))
      tree[rel] = "dir";
    else if (fs::is_regular_file(st))
      tree[rel] = "file:" + ReadText(it->path());
    else
      tree[rel] = "other";
  }
  return tree;
}

std::vector<StoredEntry> ReadArchive(const fs::path& path) {
  pac::PacReader reader;
  std::vector<StoredEntry> entries;
  EXPECT_EQ(reader.Open(path.string()), pac::ReadStatus::Ok) << path;
  EXPECT_EQ(reader.ReadDirectory(), pac::ReadStatus::Ok) << path;
  pac::ByteBuffer bytes;
  for (pac::EntryWalk walk(reader); !walk.Done(); walk.Next()) {
    std::string error;
    EXPECT_EQ(reader.ReadEntry(walk.entry(), walk.offset(), bytes, error), pac::ReadStatus::Ok) << error;
    entries.push_back({walk.entry(), Bytes(bytes.data(), bytes.data() + bytes.size())});
  }
  return entries;
}

}  // namespace pacsupport
