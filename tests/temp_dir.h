// A fresh folder per test, removed afterwards.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pac_builder.h"

namespace pactest {

class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the X's in place, hence the mutable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "pacconv-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    // A test may have taken away write permission on the folder, and its entries could not be
    // deleted without it. The error_code overloads keep the destructor from throwing on failure.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // An absolute name replaces the folder instead of being joined to it.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as empty.
inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file below `dir` as "relative/path" -> bytes, sorted by path.
inline std::vector<std::pair<std::string, Bytes>> Tree(const std::filesystem::path& dir) {
  std::vector<std::pair<std::string, Bytes>> files;
  // A missing folder gives an empty list; the iterator would throw.
  if (!std::filesystem::exists(dir)) return files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files.emplace_back(std::filesystem::relative(e.path(), dir).string(), ReadFile(e.path()));
  // Directory iteration has no fixed order, so sorting is what makes two trees comparable.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace pactest
