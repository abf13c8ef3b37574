#include "pac_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cmp_decoder.h"
#include "entry_names.h"

namespace pac {

bool IsCompressibleContent(std::span<const uint8_t> data) {
  const auto startsWith = [&](std::string_view magic) {
    return data.size() >= magic.size() && std::memcmp(data.data(), magic.data(), magic.size()) == 0;
  };
  return startsWith("BM") || startsWith("RIFF");
}

bool BuildCmpEntry(std::span<const uint8_t> data, uint32_t reserved, CmpLevel level, CmpEncoderState& state,
                   ByteBuffer& out) {
  if (data.size() > UINT32_MAX || !out.Resize(kCmpHeaderSize + CmpBound(data.size()))) return false;
  const size_t packed =
      EncodeCmp(data.data(), data.size(), out.data() + kCmpHeaderSize, out.size() - kCmpHeaderSize, level, state);
  if (packed == kCmpError) return false;
  StoreLE32(out.data(), reserved);
  StoreLE32(out.data() + 4, static_cast<uint32_t>(data.size()));
  StoreLE32(out.data() + 8, static_cast<uint32_t>(packed));
  return out.Resize(kCmpHeaderSize + packed);  // shrinking never fails
}

std::string MakeFileEntry(std::string_view utf8Name, std::span<const uint8_t> data, bool compress, CmpLevel level,
                          CmpEncoderState& state, PacEntry& entry, ByteBuffer& bytes) {
  const std::optional<std::string> stored = Utf8ToCp932(utf8Name);
  if (!stored) return "the name has a character that CP932 cannot represent (or is not UTF-8)";
  if (stored->size() > kNameFieldSize)
    return "the name takes " + std::to_string(stored->size()) + " bytes in CP932; at most 16 fit";
  if (stored->find('\0') != std::string::npos || !IsUsableName(utf8Name)) return "the name cannot be a file name";
  constexpr const char* kTooLarge = "the file is too large for an archive entry";
  if (data.size() > UINT32_MAX - kWindowSize - 1) return kTooLarge;

  entry = PacEntry{};
  std::memcpy(entry.name.data(), stored->data(), stored->size());
  if (compress) {
    entry.method = kCmpMagic;
    if (!BuildCmpEntry(data, 0, level, state, bytes)) return "out of memory";
  } else {
    if (!bytes.Resize(data.size())) return "out of memory";
    if (!data.empty()) std::memcpy(bytes.data(), data.data(), data.size());
  }
  if (bytes.size() > UINT32_MAX) return kTooLarge;
  entry.size = static_cast<uint32_t>(bytes.size());

  // The one authority on names decides: what extract would write must be
  // this very file again.
  const OutputName output = EntryOutputName(entry, bytes.span());
  if (!output.usable) return "the name cannot be a file name";
  if (output.name != utf8Name)
    return "extract would write it as \"" + output.name + "\"" + (compress ? " (rename it, or use --store)" : "");
  return {};
}

PacWriter::~PacWriter() { Abandon(); }

bool PacWriter::Fail(std::string message) {
  error_ = std::move(message);
  return false;
}

bool PacWriter::WriteAt(uint64_t offset, const uint8_t* data, size_t n) {
  while (n > 0) {
    const ssize_t written = ::pwrite(fd_, data, n, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0)
      return Fail(std::string("cannot write ") + tempPath_ + ": " + std::strerror(written < 0 ? errno : ENOSPC));
    data += written;
    offset += static_cast<uint64_t>(written);
    n -= static_cast<size_t>(written);
  }
  return true;
}

bool PacWriter::Create(const std::string& target, uint32_t count) {
  Abandon();
  target_ = target;
  count_ = count;
  added_ = 0;
  // Beside the target, so that the final rename stays within one file system.
  std::vector<char> name(target.begin(), target.end());
  const std::string suffix = ".tmp-XXXXXX";
  name.insert(name.end(), suffix.begin(), suffix.end());
  name.push_back('\0');
  fd_ = ::mkstemp(name.data());
  if (fd_ < 0) return Fail("cannot create a temporary file beside " + target + ": " + std::strerror(errno));
  tempPath_ = name.data();
  // mkstemp makes the file private; an archive gets the usual permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd_, 0666 & ~mask);

  const uint64_t head = kPacHeaderSize + uint64_t{kPacEntrySize} * count;
  if (!directory_.Resize(head)) {
    Abandon();
    return Fail("no memory for the directory");
  }
  std::memset(directory_.data(), 0, head);
  SerializePacHeader({kPacMagic, count}, std::span<uint8_t, kPacHeaderSize>(directory_.data(), kPacHeaderSize));
  offset_ = head;
  return true;
}

bool PacWriter::Add(PacEntry entry, std::span<const uint8_t> bytes) {
  if (fd_ < 0) return Fail("no archive is being written");
  if (added_ >= count_) return Fail("more entries than announced");
  if (bytes.size() > UINT32_MAX) return Fail("an entry larger than 4 GiB");
  entry.size = static_cast<uint32_t>(bytes.size());
  SerializePacEntry(entry, std::span<uint8_t, kPacEntrySize>(
                               directory_.data() + kPacHeaderSize + size_t{added_} * kPacEntrySize, kPacEntrySize));
  if (!WriteAt(offset_, bytes.data(), bytes.size())) return false;
  offset_ += bytes.size();
  ++added_;
  return true;
}

bool PacWriter::Commit() {
  if (fd_ < 0) return Fail("no archive is being written");
  if (added_ != count_) return Fail(std::to_string(added_) + " of " + std::to_string(count_) + " entries were written");
  if (!WriteAt(0, directory_.data(), directory_.size())) return false;
  if (::fsync(fd_) != 0) return Fail("cannot write " + tempPath_ + ": " + std::strerror(errno));
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) {
    const int error = errno;
    Abandon();
    return Fail("cannot write the archive: " + std::string(std::strerror(error)));
  }
  if (::rename(tempPath_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    Abandon();
    return Fail("cannot rename the finished archive to " + target_ + ": " + std::strerror(error));
  }
  tempPath_.clear();
  return true;
}

void PacWriter::Abandon() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!tempPath_.empty()) {
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
  }
}

}  // namespace pac
