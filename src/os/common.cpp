// The parts of os.h that read the same on every system, on top of each
// system's own calls.
#include <algorithm>
#include <cstring>

#include "pacconv/os.h"

namespace pacconv::os {

namespace detail {

// The registry of temporary files, one per system's kind of path.
int Register(const Folder& folder, const std::string& name);
void Unregister(int slot);

// A piece counts as copied only once it is written whole, so after a write error the target may
// hold more than copied says. With n = 10 and a buffer of 4, the reads are 4, 4 and 2.
Copier::Result CopyThroughBuffer(const File& from, uint64_t offset, uint64_t n, const File& to, uint8_t* buffer,
                                 size_t bufferSize) {
  Copier::Result result;
  while (result.copied < n) {
    const auto want = static_cast<size_t>(std::min<uint64_t>(bufferSize, n - result.copied));
    size_t got = 0;
    if ((result.readError = ReadAt(from, offset + result.copied, buffer, want, got)) != 0) break;
    if ((result.writeError = WriteAll(to, buffer, got)) != 0) break;
    result.copied += got;
    // A short read is the end of the file: both errors stay 0, and only copied < n tells the
    // caller.
    if (got < want) break;
  }
  return result;
}

}  // namespace detail

File::~File() { Close(); }

// The emptied source has nothing left to close, so the handle is closed once.
File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kNoHandle; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The old handle goes first; on self-assignment this would close the very handle being kept.
    Close();
    handle_ = other.handle_;
    other.handle_ = kNoHandle;
  }
  return *this;
}

TemporaryRegistration::TemporaryRegistration(const Folder& folder, const std::string& name)
    : slot_(detail::Register(folder, name)) {}

TemporaryRegistration::~TemporaryRegistration() { Release(); }

TemporaryRegistration::TemporaryRegistration(TemporaryRegistration&& other) noexcept : slot_(other.slot_) {
  other.slot_ = -1;
}

TemporaryRegistration& TemporaryRegistration::operator=(TemporaryRegistration&& other) noexcept {
  if (this != &other) {
    Release();
    slot_ = other.slot_;
    other.slot_ = -1;
  }
  return *this;
}

void TemporaryRegistration::Release() {
  if (slot_ >= 0) detail::Unregister(slot_);
  // A negative slot means no registration, which makes a second Release harmless.
  slot_ = -1;
}

}  // namespace pacconv::os
