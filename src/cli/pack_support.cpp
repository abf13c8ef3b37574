#include "pack_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "report.h"

namespace pacconv {

bool ListFolderFiles(const std::string& dir, std::vector<FolderFile>& files, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  for (const fs::directory_entry& entry : it) {
    std::error_code statError;
    const std::string path = entry.path().string();
    if (!entry.is_regular_file(statError)) {
      PrintError(path, "skipped: not a regular file");
      continue;
    }
    files.push_back({entry.path().filename().string(), path});
  }
  // std::string compares its characters as unsigned bytes.
  std::sort(files.begin(), files.end(), [](const FolderFile& a, const FolderFile& b) { return a.name < b.name; });
  return true;
}

void DropSameFile(std::vector<FolderFile>& files, const std::string& path) {
  std::erase_if(files, [&](const FolderFile& file) {
    std::error_code ec;
    return std::filesystem::equivalent(file.path, path, ec);
  });
}

bool ListInputFiles(const std::string& dir, std::initializer_list<std::string> archives,
                    std::vector<FolderFile>& files) {
  std::string error;
  if (!ListFolderFiles(dir, files, error)) {
    PrintError(dir, "cannot read the folder: " + error);
    return false;
  }
  for (const std::string& archive : archives) DropSameFile(files, archive);
  return true;
}

bool ReadFileBytes(const std::string& path, pac::ByteBuffer& into, std::string& error, size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "not a regular file";
    ::close(fd);
    return false;
  }
  const size_t size = std::min(static_cast<size_t>(st.st_size), limit);
  if (!into.Resize(size)) {
    error = "out of memory";
    ::close(fd);
    return false;
  }
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, into.data() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A file that shrinks while we read it is as unusable as one we
      // cannot read.
      error = n < 0 ? std::string("cannot read: ") + std::strerror(errno) : "the file shrank while being read";
      ::close(fd);
      return false;
    }
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return true;
}

}  // namespace pacconv
