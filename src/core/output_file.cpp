#include "output_file.h"

#include <atomic>
#include <cerrno>

#include "pacconv/entry_names.h"

namespace pacconv {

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
  int error = EEXIST;
  for (int i = 0; i < kNameTries && error == EEXIST; ++i) {
    // The name the last file had first: it is free again once that file
    // has its final name, and a name the folder has just seen costs the
    // file system less than a new one.
    if (i > 0 || random_ == 0) random_ = NextRandom();
    std::string tempName = name(random_);
    error = os::CreateTemporary(*folder_, tempName, file_);
    if (error == 0) {
      tempName_ = std::move(tempName);
      registration_ = os::TemporaryRegistration(*folder_, tempName_);
    }
  }
  return error;
}

int OutputFile::CreateIn(const os::Folder& folder) {
  Abandon();
  folder_ = &folder;
  like_.clear();
  // Unnamed, the file costs the folder one entry instead of two, and it
  // can never be left behind.
  if (os::CreateUnnamed(folder, file_) == 0) {
    unnamed_ = true;
    return 0;
  }
  return Create([](uint64_t random) { return TemporaryFileName(random); });
}

int OutputFile::CreateBeside(const os::Folder& folder, const std::string& target) {
  Abandon();
  folder_ = &folder;
  like_ = target;
  return Create([&](uint64_t random) { return target + ArchiveTemporarySuffix(random); });
}

std::string OutputFile::temporaryPath() const {
  return tempName_.empty() || folder_ == nullptr ? std::string() : JoinPath(folder_->path(), tempName_);
}

int OutputFile::Finish() {
  if (unnamed_ || os::kTemporaryNeedsItsHandle) return 0;
  return Ready();
}

int OutputFile::Ready() {
  if (!file_.IsOpen()) return 0;
  if (const int error = os::Finish(file_, *folder_, like_); error != 0) return error;
  return unnamed_ ? 0 : file_.Close();
}

int OutputFile::NameUnnamed() {
  // Named first under a name of ours, then renamed like any other.
  int error = EEXIST;
  std::string tempName;
  for (int i = 0; i < kNameTries && error == EEXIST; ++i) {
    tempName = TemporaryFileName(NextRandom());
    error = os::LinkNew(file_, *folder_, tempName);
  }
  if (error != 0) return error;
  tempName_ = std::move(tempName);
  unnamed_ = false;
  registration_ = os::TemporaryRegistration(*folder_, tempName_);
  return file_.Close();
}

int OutputFile::Commit(const std::string& name, const os::Status& there) {
  int error = Ready();
  if (error == 0 && unnamed_) error = NameUnnamed();
  if (error == 0 && there.kind == os::Kind::Directory) error = EISDIR;
  if (error == 0) error = os::Replace(*folder_, tempName_, name);
  return Settled(error);
}

int OutputFile::Settled(int error) {
  if (error != 0) {
    Abandon();
    return error;
  }
  // The file has its final name: nothing of ours to remove any more.
  tempName_.clear();
  registration_ = {};
  return 0;
}

int OutputFile::CommitNew(const std::string& name) {
  if (const int error = Ready(); error != 0) {
    Abandon();
    return error;
  }
  if (unnamed_) return CommitUnnamed(name);
  const int error = os::RenameNew(*folder_, tempName_, name);
  if (error == EEXIST || error == ENOTSUP) return error;
  return Settled(error);
}

int OutputFile::CommitUnnamed(const std::string& name) {
  int error = os::LinkNew(file_, *folder_, name);
  if (error == EEXIST) return error;
  if (error == 0) {
    error = file_.Close();
    // Nothing had the name before, so taking it back leaves all as it was.
    if (error != 0) os::Remove(*folder_, name);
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
  if (!tempName_.empty()) os::Remove(*folder_, tempName_);
  tempName_.clear();
  registration_ = {};
}

}  // namespace pacconv
