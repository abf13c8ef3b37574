#include "pac_reader.h"

#include <algorithm>
#include <limits>

namespace pac {

Failure FailureOf(ReadStatus status) {
  switch (status) {
    case ReadStatus::Ok: return Failure::None;
    case ReadStatus::CannotOpen: return Failure::CannotOpenArchive;
    case ReadStatus::NotPac: return Failure::NotPac;
    case ReadStatus::Damaged: return Failure::DamagedArchive;
    case ReadStatus::OutOfMemory: return Failure::OutOfMemory;
  }
  return Failure::DamagedArchive;
}

ReadStatus PacReader::Fail(ReadStatus status, std::string message) {
  error_ = std::move(message);
  return status;
}

ReadStatus PacReader::Open(const std::string& path) {
  if (const int error = os::OpenForReading(path, file_, fileSize_); error != 0) {
    if (error == os::kNotRegularFile) return Fail(ReadStatus::CannotOpen, ArchiveNotRegular());
    return Fail(ReadStatus::CannotOpen, ErrorText(error));
  }
  stamp_ = os::StampOf(file_);
  uint8_t bytes[kPacHeaderSize] = {};
  size_t got = 0;
  if (const int error = os::ReadAt(file_, 0, bytes, sizeof bytes, got); error != 0)
    return Fail(ReadStatus::CannotOpen, ErrorText(error));
  header_ = ParsePacHeader(bytes);
  if (got < 4 || header_.magic != kPacMagic) return Fail(ReadStatus::NotPac, NotPacText());
  if (got < sizeof bytes) {
    header_.count = 0;
    return Fail(ReadStatus::Damaged, HeaderCutShort());
  }
  // The window counts entries in signed 32 bits; no real archive comes near.
  if (header_.count > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
    return Fail(ReadStatus::Damaged, HeaderClaims(header_.count));
  return ReadStatus::Ok;
}

ReadStatus PacReader::ReadDirectory() {
  const uint64_t bytes = uint64_t{kPacEntrySize} * header_.count;
  const uint64_t remaining = fileSize_ - kPacHeaderSize;
  if (bytes > remaining) return Fail(ReadStatus::Damaged, BeyondTheFile(ArchivePart::Directory, bytes, remaining));
  if (!directory_.Resize(bytes)) return Fail(ReadStatus::OutOfMemory, NoMemoryFor(MemoryFor::Directory));
  std::string error;
  const ReadStatus status =
      ReadExactly(kPacHeaderSize, directory_.data(), directory_.size(), error, ArchivePart::Directory);
  return status == ReadStatus::Ok ? status : Fail(status, error);
}

PacEntry PacReader::entry(uint32_t index) const {
  return ParsePacEntry(
      std::span<const uint8_t, kPacEntrySize>(directory_.data() + size_t{index} * kPacEntrySize, kPacEntrySize));
}

ReadStatus PacReader::Locate(const PacEntry& entry, uint64_t offset, std::string& error) const {
  const uint64_t remaining = fileSize_ > offset ? fileSize_ - offset : 0;
  if (entry.size <= remaining) return ReadStatus::Ok;
  error = BeyondTheFile(ArchivePart::Entry, entry.size, remaining);
  return ReadStatus::Damaged;
}

ReadStatus PacReader::ReadExactly(uint64_t offset, uint8_t* into, size_t n, std::string& error,
                                  ArchivePart part) const {
  size_t got = 0;
  const int failed = n == 0 ? 0 : os::ReadAt(file_, offset, into, n, got);
  if (failed == 0 && got == n) return ReadStatus::Ok;
  error = failed != 0 ? ReadFailed(part, failed) : ReadCutShort(part, got, n);
  return ReadStatus::Damaged;
}

ReadStatus PacReader::CopyEntryPart(const PacEntry& entry, uint64_t offset, uint64_t from, size_t n, const os::File& to,
                                    os::Copier& copier, ByteBuffer& buffer, std::string& error, int& writeError) const {
  const os::Copier::Result copied = copier.Copy(file_, offset + from, n, to, buffer.data(), buffer.size());
  writeError = copied.writeError;
  if (copied.writeError != 0) return ReadStatus::Ok;
  if (copied.readError == 0 && copied.copied == n) return ReadStatus::Ok;
  error = copied.readError != 0 ? ReadFailed(ArchivePart::Entry, copied.readError)
                                : ReadCutShort(ArchivePart::Entry, from + copied.copied, entry.size);
  return ReadStatus::Damaged;
}

ReadStatus PacReader::ReadEntry(const PacEntry& entry, uint64_t offset, ByteBuffer& into, std::string& error) const {
  return ReadHead(entry, offset, entry.size, into, error);
}

ReadStatus PacReader::ReadHead(const PacEntry& entry, uint64_t offset, size_t n, ByteBuffer& into,
                               std::string& error) const {
  if (const ReadStatus s = Locate(entry, offset, error); s != ReadStatus::Ok) return s;
  const size_t head = std::min<size_t>(n, entry.size);
  if (!into.Resize(head)) {
    error = NoMemoryFor(MemoryFor::Entry);
    return ReadStatus::OutOfMemory;
  }
  return ReadExactly(offset, into.data(), head, error);
}

}  // namespace pac
