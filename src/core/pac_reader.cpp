#include "pac_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace pac {

namespace {

std::string BeyondTheFile(const char* what, uint64_t needed, uint64_t remaining) {
  return std::string(what) + " needs " + std::to_string(needed) + " bytes, the file holds " +
         std::to_string(remaining) + " more";
}

std::string CutShort(const char* what, size_t got, size_t n) {
  return std::string(what) + ": read " + std::to_string(got) + " of " + std::to_string(n) +
         " bytes (the file changed or cannot be read)";
}

}  // namespace

PacReader::~PacReader() {
  if (file_ != nullptr) std::fclose(file_);
}

ReadStatus PacReader::Fail(ReadStatus status, std::string message) {
  error_ = std::move(message);
  return status;
}

ReadStatus PacReader::Open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) return Fail(ReadStatus::CannotOpen, std::strerror(errno));
  struct stat st;
  if (fstat(fileno(file_), &st) != 0) return Fail(ReadStatus::CannotOpen, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Fail(ReadStatus::CannotOpen, "not a regular file");
  fileSize_ = static_cast<uint64_t>(st.st_size);

  uint8_t bytes[kPacHeaderSize] = {};
  const size_t got = std::fread(bytes, 1, sizeof bytes, file_);
  position_ = got;
  header_ = ParsePacHeader(bytes);
  if (got < 4 || header_.magic != kPacMagic) return Fail(ReadStatus::NotPac, "not a PAC1 archive");
  if (got < sizeof bytes) return Fail(ReadStatus::Damaged, "the header is cut short");
  // The window counts entries in signed 32 bits; no real archive comes near.
  if (header_.count > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
    return Fail(ReadStatus::Damaged, "the header claims " + std::to_string(header_.count) + " entries");
  return ReadStatus::Ok;
}

ReadStatus PacReader::CheckRemaining(uint64_t needed, const char* what) {
  const uint64_t remaining = fileSize_ > position_ ? fileSize_ - position_ : 0;
  if (needed <= remaining) return ReadStatus::Ok;
  return Fail(ReadStatus::Damaged, BeyondTheFile(what, needed, remaining));
}

ReadStatus PacReader::ReadExactly(uint8_t* into, size_t n, const char* what) {
  const size_t got = n == 0 ? 0 : std::fread(into, 1, n, file_);
  position_ += got;
  if (got == n) return ReadStatus::Ok;
  return Fail(ReadStatus::Damaged, CutShort(what, got, n));
}

ReadStatus PacReader::ReadDirectory() {
  const uint64_t bytes = uint64_t{kPacEntrySize} * header_.count;
  if (auto s = CheckRemaining(bytes, "the directory"); s != ReadStatus::Ok) return s;
  if (!directory_.Resize(bytes)) return Fail(ReadStatus::OutOfMemory, "no memory for the directory");
  return ReadExactly(directory_.data(), bytes, "the directory");
}

PacEntry PacReader::entry(uint32_t index) const {
  return ParsePacEntry(
      std::span<const uint8_t, kPacEntrySize>(directory_.data() + size_t{index} * kPacEntrySize, kPacEntrySize));
}

ReadStatus PacReader::ReadEntry(const PacEntry& entry, ByteBuffer& into) {
  if (auto s = CheckRemaining(entry.size, "the entry"); s != ReadStatus::Ok) return s;
  if (!into.Resize(entry.size)) return Fail(ReadStatus::OutOfMemory, "no memory for the entry");
  return ReadExactly(into.data(), entry.size, "the entry");
}

ReadStatus PacReader::ReadEntryAt(const PacEntry& entry, uint64_t offset, ByteBuffer& into, std::string& error) const {
  const uint64_t remaining = fileSize_ > offset ? fileSize_ - offset : 0;
  if (entry.size > remaining) {
    error = BeyondTheFile("the entry", entry.size, remaining);
    return ReadStatus::Damaged;
  }
  if (!into.Resize(entry.size)) {
    error = "no memory for the entry";
    return ReadStatus::OutOfMemory;
  }
  size_t got = 0;
  while (got < entry.size) {
    const ssize_t n = pread(fileno(file_), into.data() + got, entry.size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == entry.size) return ReadStatus::Ok;
  error = CutShort("the entry", got, entry.size);
  return ReadStatus::Damaged;
}

ReadStatus PacReader::ReadEntryHead(const PacEntry& entry, size_t headSize, ByteBuffer& into) {
  if (auto s = CheckRemaining(entry.size, "the entry"); s != ReadStatus::Ok) return s;
  const size_t head = std::min<size_t>(headSize, entry.size);
  if (!into.Resize(head)) return Fail(ReadStatus::OutOfMemory, "no memory for the entry");
  if (auto s = ReadExactly(into.data(), head, "the entry"); s != ReadStatus::Ok) return s;
  const uint64_t rest = entry.size - head;
  if (rest == 0) return ReadStatus::Ok;
  if (fseeko(file_, static_cast<off_t>(rest), SEEK_CUR) != 0)
    return Fail(ReadStatus::Damaged, std::string("the entry: ") + std::strerror(errno));
  position_ += rest;
  return ReadStatus::Ok;
}

}  // namespace pac
