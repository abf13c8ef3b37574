// Reads a PAC1 archive: the header, the directory, then entries at the
// offsets the directory fixes (each entry's data follows the previous one).
// Every count and size is checked against what the file holds before
// anything is allocated or read, so a damaged or hostile file can neither
// make us allocate what it does not contain nor pass off a short read as
// data. Once the directory is read, entries may be read from several
// threads at once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "byte_buffer.h"
#include "entry_names.h"
#include "failures.h"
#include "os.h"
#include "pac_format.h"

namespace pacconv {

enum class ReadStatus {
  Ok,
  CannotOpen,  // the file cannot be opened or is not a regular file
  NotPac,      // shorter than 4 bytes, or the magic is not "PAC1"
  Damaged,     // the file ends before what its header or directory says
  OutOfMemory,
};

// The failure a read status ends a conversion with.
Failure FailureOf(ReadStatus status);

// Where an entry's data lies, as the directory places it.
struct EntryPlace {
  uint32_t index = 0;
  uint64_t offset = 0;  // where its data starts in the archive
  PacEntry record;
};

// How much of an entry a caller reads once it is known to lie in the file:
// leading bytes of a CMP1 entry and of a stored one, kAll for every byte.
struct EntryNeed {
  static constexpr uint64_t kAll = UINT64_MAX;
  uint64_t compressed = 0;
  uint64_t stored = 0;

  // What names the entry: a CMP1 entry's head and the start of its stream.
  // A stored entry is named by its record alone.
  static constexpr EntryNeed Head() { return {kEntryHeadSize, 0}; }
  // A CMP1 entry whole, for its stream; stored entries are left to be
  // copied from the file piece by piece, in constant memory.
  static constexpr EntryNeed Stream() { return {kAll, 0}; }
  static constexpr EntryNeed Everything() { return {kAll, kAll}; }

  // How many bytes of the entry this need reads.
  uint64_t BytesOf(const PacEntry& record) const {
    return std::min<uint64_t>(record.IsCompressed() ? compressed : stored, record.size);
  }
};

// An entry as the reader hands it out: its place, and once checked, the
// bytes its need asked for and what they tell.
struct CheckedEntry : EntryPlace {
  // Not Ok when the entry runs past the file, a read fails or memory runs
  // out; then nothing was read and `output` is judged from the record alone.
  ReadStatus status = ReadStatus::Ok;
  std::string detail;  // what went wrong, in English

  // The leading bytes read, valid until the buffer they were read into is
  // reused.
  std::span<const uint8_t> bytes;
  // A CMP1 entry's head and as much of its stream as was read, when the
  // entry is long enough to hold a head.
  std::optional<CmpView> cmp;
  // The stream's bytes inside the entry: packedSize, cut to the entry.
  uint64_t streamSize = 0;
  // Damage that reading does not notice: an origSize that no stream of
  // streamSize bytes can yield, which must not size an allocation. Empty
  // when there is none.
  std::string impossibleSize;
  OutputName output;  // the file extract writes, a CMP1 bitmap as .bmp
};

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

  // Checks the entry that `entry` places (its index, offset and record)
  // and reads what `need` asks of it into `into`; sets everything else of
  // `entry` anew.
  void Check(CheckedEntry& entry, EntryNeed need, ByteBuffer& into) const;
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
  friend class EntryWalk;

  ReadStatus Fail(ReadStatus status, std::string message);
  // Damage unless the entry's `size` bytes from `offset` lie in the file.
  ReadStatus Locate(const EntryPlace& place, std::string& error) const;

  os::File file_;
  std::optional<os::FileStamp> stamp_;
  uint64_t fileSize_ = 0;
  PacHeader header_;
  ByteBuffer directory_;
  std::string error_;
};

// What extract writes for a checked entry, as far as the bytes read reach
// and at most `limit` bytes of it, into `out`: a stored entry's bytes, a
// CMP1 entry's stream decoded to origSize, zeros where the stream ends
// early. All of it takes a check for the stream, or for everything of a
// stored entry. An entry with an impossibleSize is decoded only so far as
// a limit says, never to its origSize. False when memory runs out.
bool DecodeEntry(const CheckedEntry& entry, ByteBuffer& out, uint64_t limit = EntryNeed::kAll);

// The entries' places in directory order, from the directory alone.
class EntryCursor {
 public:
  explicit EntryCursor(const PacReader& reader) : reader_(reader) {
    place_.offset = reader.dataStart();
    Load();
  }
  // From `from`, a place an earlier cursor gave.
  EntryCursor(const PacReader& reader, const EntryPlace& from) : reader_(reader), place_(from) {}
  bool Done() const { return place_.index >= reader_.count(); }
  void Next() {
    place_.offset += place_.record.size;
    ++place_.index;
    Load();
  }
  // Once Done, the offset is where the bytes after the last entry start.
  const EntryPlace& place() const { return place_; }

 private:
  void Load() {
    if (!Done()) place_.record = reader_.entry(place_.index);
  }

  const PacReader& reader_;
  EntryPlace place_;
};

// The entries in directory order, each checked for `need` on arrival. Small
// reads of entries that lie close together are served from one larger read:
// a read costs more than the few kilobytes between two heads.
class EntryWalk {
 public:
  EntryWalk(const PacReader& reader, EntryNeed need) : reader_(reader), need_(need), cursor_(reader) { Load(); }
  // From `from`, a place a cursor gave.
  EntryWalk(const PacReader& reader, EntryNeed need, const EntryPlace& from)
      : reader_(reader), need_(need), cursor_(reader, from) {
    Load();
  }
  bool Done() const { return cursor_.Done(); }
  void Next() {
    cursor_.Next();
    Load();
  }
  const CheckedEntry& entry() const { return entry_; }
  // Where the current entry's data starts; once Done, where the bytes after
  // the last entry start.
  uint64_t offset() const { return cursor_.place().offset; }

 private:
  void Load();
  // Reads ahead from the current entry so far as the entries after it lie
  // close; false when the read did not give every byte asked for.
  bool ReadAhead();

  const PacReader& reader_;
  const EntryNeed need_;
  EntryCursor cursor_;
  CheckedEntry entry_;
  ByteBuffer bytes_;  // an entry read alone
  ByteBuffer ahead_;  // bytes [aheadStart_, aheadStart_ + ahead_.size()) of the file
  uint64_t aheadStart_ = 0;
};

}  // namespace pacconv
