// A file written under a temporary name, or under none where the system has
// unnamed files, and given its final name only once it is complete. A
// reader of the folder never sees part of it, and whatever had the final
// name before (a file, a link, a pipe, a device) is replaced, never written
// through. Everything happens inside one open folder, whatever its path
// leads to meanwhile. A file that is not committed is removed, also when a
// second signal ends the program; an unnamed one (and on Windows any) even
// when nothing else can run.
#pragma once

#include <cstdint>
#include <string>

#include "pacconv/os.h"

namespace pacconv {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { Abandon(); }
  OutputFile(OutputFile&&) = default;
  OutputFile& operator=(OutputFile&& other) noexcept {
    if (this != &other) {
      Abandon();
      file_ = std::move(other.file_);
      tempName_ = std::move(other.tempName_);
      like_ = std::move(other.like_);
      registration_ = std::move(other.registration_);
      random_ = other.random_;
      folder_ = other.folder_;
      unnamed_ = other.unnamed_;
    }
    return *this;
  }

  // A temporary file inside `folder`: unnamed, or under a name no entry can
  // have. The folder must stay open while the file is ours.
  int CreateIn(const os::Folder& folder);
  // A temporary file beside `target` in `folder`: "TARGET.tmp-XXXXXX". It
  // takes the permissions of what `target` names when it is committed.
  int CreateBeside(const os::Folder& folder, const std::string& target);

  bool IsOpen() const { return file_.IsOpen(); }
  const os::File& file() const { return file_; }
  // Where the temporary file is, for messages; empty for an unnamed one.
  std::string temporaryPath() const;

  // The writing is done; the first error of writing may only show here.
  // What a file needs until it is named (its descriptor, where it has no
  // name yet or where the system removes it only while it is open) stays.
  int Finish();
  // Gives the file the name `name` in its folder; `there` is what has that
  // name now (a folder is not replaced: EISDIR). The file is removed when
  // this fails.
  int Commit(const std::string& name, const os::Status& there);
  int Commit(const std::string& name) { return Commit(name, os::StatusOf(*folder_, name)); }
  // Gives the finished file the name `name` if nothing has it yet: EEXIST
  // (or ENOTSUP, where that cannot be told in one step) keeps the file for
  // Commit.
  int CommitNew(const std::string& name);
  // Removes the temporary file, if any.
  void Abandon();

 private:
  template <typename Name>
  int Create(Name name);
  // Final permissions, and the handle let go where nothing needs it.
  int Ready();
  int NameUnnamed();
  // Where a commit ends: removed after an error, ours no longer after none.
  int Settled(int error);
  int CommitUnnamed(const std::string& name);

  os::File file_;
  std::string tempName_;
  std::string like_;  // whose permissions the file takes
  os::TemporaryRegistration registration_;
  uint64_t random_ = 0;  // of the last temporary name
  const os::Folder* folder_ = nullptr;
  bool unnamed_ = false;
};

// `dir` and `name` joined by the system's separator.
std::string JoinPath(const std::string& dir, const std::string& name);

}  // namespace pacconv
