// Reads a PAC1 archive: the header, the directory, then entries at the
// offsets the directory fixes (each entry's data follows the previous one).
// Every count and size is checked against what the file holds before
// anything is allocated or read, so a damaged or hostile file can neither
// make us allocate what it does not contain nor pass off a short read as
// data. Once the directory is read, entries may be read from several
// threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "byte_buffer.h"
#include "failures.h"
#include "os.h"
#include "pac_format.h"

namespace pac {

enum class ReadStatus {
  Ok,
  CannotOpen,  // the file cannot be opened or is not a regular file
  NotPac,      // shorter than 4 bytes, or the magic is not "PAC1"
  Damaged,     // the file ends before what its header or directory says
  OutOfMemory,
};

// The failure a read status ends a conversion with.
Failure FailureOf(ReadStatus status);

class PacReader {
 public:
  // Opens `path` and reads its header.
  ReadStatus Open(const std::string& path);
  const PacHeader& header() const { return header_; }
  uint32_t count() const { return header_.count; }
  uint64_t fileSize() const { return fileSize_; }
  std::optional<os::FileId> id() const { return os::IdOf(file_); }
  // Whether the file is as it was when opened: nobody wrote to it since.
  bool Unchanged() const { return os::StampOf(file_) == stamp_; }
  // Lets go of the file, so that it may be replaced (Windows refuses to
  // replace an open file).
  void Close() { file_.Close(); }

  // Reads the whole directory in one read.
  ReadStatus ReadDirectory();
  PacEntry entry(uint32_t index) const;
  // Where entry 0's data starts; each later entry's follows the one before.
  uint64_t dataStart() const { return kPacHeaderSize + uint64_t{kPacEntrySize} * header_.count; }

  // Damage unless the entry's `size` bytes from `offset` lie in the file.
  ReadStatus Locate(const PacEntry& entry, uint64_t offset, std::string& error) const;
  // Reads the whole entry into `into`.
  ReadStatus ReadEntry(const PacEntry& entry, uint64_t offset, ByteBuffer& into, std::string& error) const;
  // Reads at most `n` leading bytes of the entry into `into`, after
  // checking that all of it lies in the file.
  ReadStatus ReadHead(const PacEntry& entry, uint64_t offset, size_t n, ByteBuffer& into, std::string& error) const;
  // Reads exactly `n` bytes at `offset`; damage when fewer are there.
  ReadStatus ReadExactly(uint64_t offset, uint8_t* into, size_t n, std::string& error,
                         ArchivePart part = ArchivePart::Entry) const;

  // Copies bytes [from, from + n) of the entry to the end of `to` (through
  // `buffer` where the kernel cannot). Damage when the file holds fewer; a
  // failure to write goes to `writeError`.
  ReadStatus CopyEntryPart(const PacEntry& entry, uint64_t offset, uint64_t from, size_t n, const os::File& to,
                           os::Copier& copier, ByteBuffer& buffer, std::string& error, int& writeError) const;

  // What went wrong in Open or ReadDirectory, in English.
  const std::string& error() const { return error_; }

 private:
  ReadStatus Fail(ReadStatus status, std::string message);

  os::File file_;
  std::optional<os::FileStamp> stamp_;
  uint64_t fileSize_ = 0;
  PacHeader header_;
  ByteBuffer directory_;
  std::string error_;
};

// The entries in directory order, with where each one's data starts.
class EntryWalk {
 public:
  explicit EntryWalk(const PacReader& reader) : reader_(reader), offset_(reader.dataStart()) { Load(); }
  bool Done() const { return index_ >= reader_.count(); }
  void Next() {
    offset_ += entry_.size;
    ++index_;
    Load();
  }
  uint32_t index() const { return index_; }
  const PacEntry& entry() const { return entry_; }
  uint64_t offset() const { return offset_; }

 private:
  void Load() {
    if (!Done()) entry_ = reader_.entry(index_);
  }

  const PacReader& reader_;
  uint32_t index_ = 0;
  uint64_t offset_;
  PacEntry entry_;
};

}  // namespace pac
