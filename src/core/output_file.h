// A file written under a temporary name and given its final name only once
// it is complete and closed. A reader of the folder never sees part of it,
// and whatever had the final name before (a file, a link, a pipe, a device)
// is replaced, never written through. A file that is not committed is
// removed, also when a second signal ends the program.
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
    }
    return *this;
  }

  // A temporary file inside `dir`, under a name no entry can have.
  int CreateIn(const std::string& dir);
  // A temporary file beside `target`: "TARGET.tmp-XXXXXX".
  int CreateBeside(const std::string& target);

  bool IsOpen() const { return file_.IsOpen(); }
  const os::File& file() const { return file_; }
  const std::string& temporaryPath() const { return tempPath_; }

  // Closes the file; the first error of writing may only show here.
  int Close() { return file_.Close(); }
  // Closes the file and gives it the name `finalPath`, in the same folder
  // as the temporary one; `there` is what has that name now (a folder is
  // not replaced: EISDIR). The file is removed when this fails.
  int Commit(const std::string& finalPath, const os::Status& there);
  int Commit(const std::string& finalPath) { return Commit(finalPath, os::StatusOf(finalPath, false)); }
  // Removes the temporary file, if any.
  void Abandon();

 private:
  template <typename Name>
  int Create(Name name);

  os::File file_;
  std::string tempPath_;
  os::TemporaryRegistration registration_;
};

// `dir` and `name` joined by the system's separator.
std::string JoinPath(const std::string& dir, const std::string& name);

}  // namespace pac
