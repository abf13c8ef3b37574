#include "output_file.h"

#include <atomic>
#include <cerrno>

#include "entry_names.h"

namespace pac {

namespace {

// Names are random, so a clash means another program made the file: a
// few more tries, then give up with EEXIST.
constexpr int kNameTries = 16;

// Random names without asking the system for randomness each time: one
// secret start, then a new name from each step of a mixing counter.
uint64_t NextRandom() {
  static const uint64_t start = os::RandomBits();
  static std::atomic<uint64_t> step = 0;
  uint64_t z = start + 0x9E3779B97F4A7C15ull * ++step;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return os::IsPathSeparator(dir.back()) ? dir + name : dir + os::kPathSeparator + name;
}

template <typename Name>
int OutputFile::Create(Name name) {
  Abandon();
  int error = EEXIST;
  for (int i = 0; i < kNameTries && error == EEXIST; ++i) {
    // The name the last file had first: it is free again once that file
    // has its final name, and a name the folder has just seen costs the
    // file system less than a new one.
    if (i > 0 || random_ == 0) random_ = NextRandom();
    std::string path = name(random_);
    error = os::CreateNew(path, file_);
    if (error == 0) {
      tempPath_ = std::move(path);
      registration_ = os::TemporaryRegistration(tempPath_);
    }
  }
  return error;
}

int OutputFile::CreateIn(const std::string& dir) {
  Abandon();
  // Unnamed, the file costs the folder one entry instead of two, and it
  // can never be left behind.
  if (os::CreateUnnamed(dir, file_) == 0) {
    dir_ = dir;
    unnamed_ = true;
    return 0;
  }
  return Create([&](uint64_t random) { return JoinPath(dir, TemporaryFileName(random)); });
}

int OutputFile::NameUnnamed() {
  // Named first under a name of ours, then renamed like any other.
  int error = EEXIST;
  for (int i = 0; i < kNameTries && error == EEXIST; ++i) {
    tempPath_ = JoinPath(dir_, TemporaryFileName(NextRandom()));
    error = os::LinkNew(file_, tempPath_);
  }
  if (error != 0) {
    tempPath_.clear();
    return error;
  }
  unnamed_ = false;
  registration_ = os::TemporaryRegistration(tempPath_);
  return file_.Close();
}

int OutputFile::CreateBeside(const std::string& target) {
  return Create([&](uint64_t random) { return target + ArchiveTemporarySuffix(random); });
}

int OutputFile::Commit(const std::string& finalPath, const os::Status& there) {
  int error = unnamed_ ? NameUnnamed() : file_.Close();
  if (error == 0 && there.kind == os::Kind::Directory) error = EISDIR;
  if (error == 0) error = os::Replace(tempPath_, finalPath);
  return Settled(error);
}

int OutputFile::Settled(int error) {
  if (error != 0) {
    Abandon();
    return error;
  }
  // The file has its final name: nothing of ours to remove any more.
  tempPath_.clear();
  registration_ = {};
  return 0;
}

int OutputFile::CommitNew(const std::string& finalPath) {
  if (unnamed_) return CommitUnnamed(finalPath);
  if (const int error = file_.Close(); error != 0) {
    Abandon();
    return error;
  }
  const int error = os::RenameNew(tempPath_, finalPath);
  if (error == EEXIST || error == ENOTSUP) return error;
  return Settled(error);
}

int OutputFile::CommitUnnamed(const std::string& finalPath) {
  int error = os::LinkNew(file_, finalPath);
  if (error == EEXIST) return error;
  if (error == 0) {
    error = file_.Close();
    // Nothing had the name before, so taking it back leaves all as it was.
    if (error != 0) os::Remove(finalPath);
  }
  if (error != 0)
    Abandon();
  else
    unnamed_ = false;
  return error;
}

void OutputFile::Abandon() {
  file_.Close();
  unnamed_ = false;
  if (!tempPath_.empty()) os::Remove(tempPath_);
  tempPath_.clear();
  registration_ = {};
}

}  // namespace pac
