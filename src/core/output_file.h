// A file written under a temporary name, or under none where the system has
// unnamed files, and given its final name only once it is complete. A
// reader of the folder never sees part of it, and whatever had the final
// name before (a file, a link, a pipe, a device) is replaced, never written
// through. A file that is not committed is removed, also when a second
// signal ends the program; an unnamed one even when nothing else can run.
#pragma once

#include <cstdint>
#include <string>

#include "os.h"

namespace pac {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { Abandon(); }
  OutputFile(OutputFile&&) = default;
  OutputFile& operator=(OutputFile&& other) noexcept {
    if (this != &other) {
      Abandon();
      file_ = std::move(other.file_);
      tempPath_ = std::move(other.tempPath_);
      registration_ = std::move(other.registration_);
      random_ = other.random_;
      dir_ = std::move(other.dir_);
      unnamed_ = other.unnamed_;
    }
    return *this;
  }

  // A temporary file inside `dir`: unnamed, or under a name no entry can
  // have.
  int CreateIn(const std::string& dir);
  // A temporary file beside `target`: "TARGET.tmp-XXXXXX".
  int CreateBeside(const std::string& target);

  bool IsOpen() const { return file_.IsOpen(); }
  const os::File& file() const { return file_; }
  const std::string& temporaryPath() const { return tempPath_; }

  // The writing is done; the first error of writing may only show here.
  int Finish() { return unnamed_ ? 0 : file_.Close(); }
  // Closes the file; the first error of writing may only show here.
  int Close() { return file_.Close(); }
  // Closes the file and gives it the name `finalPath`, in the same folder
  // as the temporary one; `there` is what has that name now (a folder is
  // not replaced: EISDIR). The file is removed when this fails.
  int Commit(const std::string& finalPath, const os::Status& there);
  // Gives the closed file the name `finalPath` if nothing has it yet:
  // EEXIST (or ENOTSUP, where that cannot be told in one step) keeps the
  // file for Commit.
  int CommitNew(const std::string& finalPath);
  int Commit(const std::string& finalPath) { return Commit(finalPath, os::StatusOf(finalPath, false)); }
  // Removes the temporary file, if any.
  void Abandon();

 private:
  template <typename Name>
  int Create(Name name);
  int NameUnnamed();
  // Where a commit ends: removed after an error, ours no longer after none.
  int Settled(int error);
  int CommitUnnamed(const std::string& finalPath);

  os::File file_;
  std::string tempPath_;
  os::TemporaryRegistration registration_;
  uint64_t random_ = 0;  // of the last temporary name
  std::string dir_;      // where an unnamed file is
  bool unnamed_ = false;
};

// `dir` and `name` joined by the system's separator.
std::string JoinPath(const std::string& dir, const std::string& name);

}  // namespace pac
