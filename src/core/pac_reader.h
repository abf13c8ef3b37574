// Reads a PAC1 archive front to back: the header, the directory, then each
// entry in directory order. Every count and size is checked against what the
// file still holds before anything is allocated or read, so a damaged or
// hostile file can neither make us allocate what it does not contain nor
// pass off a short read as data.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "byte_buffer.h"
#include "pac_format.h"

namespace pac {

enum class ReadStatus {
  Ok,
  CannotOpen,  // the file cannot be opened or is not a regular file
  NotPac,      // shorter than 4 bytes, or the magic is not "PAC1"
  Damaged,     // the file ends before what its header or directory says
  OutOfMemory,
};

class PacReader {
 public:
  PacReader() = default;
  PacReader(const PacReader&) = delete;
  PacReader& operator=(const PacReader&) = delete;
  ~PacReader();

  // Opens `path` and reads its header.
  ReadStatus Open(const std::string& path);
  const PacHeader& header() const { return header_; }

  // Reads the whole directory in one read.
  ReadStatus ReadDirectory();
  PacEntry entry(uint32_t index) const;

  // Reads all bytes of the next entry, `entry`, into `into`.
  ReadStatus ReadEntry(const PacEntry& entry, ByteBuffer& into);
  // Reads `entry`, which starts `offset` bytes into the file, without
  // moving the reader, so several threads may read at once once the
  // directory has been read. The same checks as ReadEntry; what went wrong
  // goes to `error`.
  ReadStatus ReadEntryAt(const PacEntry& entry, uint64_t offset, ByteBuffer& into, std::string& error) const;
  // Where the next entry read in turn starts, and the size of the file.
  uint64_t position() const { return position_; }
  uint64_t fileSize() const { return fileSize_; }

  // Reads at most `headSize` leading bytes of the next entry and skips the
  // rest; for listing without reading whole entries.
  ReadStatus ReadEntryHead(const PacEntry& entry, size_t headSize, ByteBuffer& into);

  // What went wrong, in English, after a status other than Ok.
  const std::string& error() const { return error_; }

 private:
  ReadStatus Fail(ReadStatus status, std::string message);
  ReadStatus CheckRemaining(uint64_t needed, const char* what);
  ReadStatus ReadExactly(uint8_t* into, size_t n, const char* what);

  std::FILE* file_ = nullptr;
  uint64_t fileSize_ = 0;
  uint64_t position_ = 0;
  PacHeader header_;
  ByteBuffer directory_;
  std::string error_;
};

}  // namespace pac
