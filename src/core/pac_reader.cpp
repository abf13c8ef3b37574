/*
 * Reads an archive in stages: Open takes the header, ReadDirectory loads the table its count
 * promises, and records are then parsed from that table on demand. Check and EntryWalk::Load both
 * reset, locate, read and judge an entry; the walk serves small reads from one shared block and
 * leaves the rest to Check. DecodeEntry then expands what was read. An entry's bytes are views
 * into a buffer, so they last only until that buffer is filled again.
 */
#include "pacconv/pac_reader.h"

#include <algorithm>
#include <cassert>
#include <limits>

#include "pacconv/cmp_decoder.h"

namespace pacconv {

namespace {

// The entry at `place`, unchecked. Cleared in place rather than replaced:
// walking many small entries, building a whole new one for each shows.
void Reset(CheckedEntry& entry, const EntryPlace& place) {
  static_cast<EntryPlace&>(entry) = place;
  entry.status = ReadStatus::Ok;
  entry.detail.clear();
  entry.bytes = {};
  entry.cmp.reset();
  entry.streamSize = 0;
  entry.impossibleSize.clear();
}

// What the bytes read of an entry tell; with a status other than Ok, none
// were read.
void Judge(CheckedEntry& entry, std::span<const uint8_t> bytes) {
  entry.bytes = bytes;
  if (entry.status == ReadStatus::Ok && entry.record.IsCompressed()) entry.cmp = ViewCmpEntry(bytes);
  if (entry.cmp) {
    // Taken from the record's size, not from `bytes`, which may be no more than the head of the
    // entry.
    entry.streamSize = std::min<uint64_t>(entry.cmp->header.packedSize, entry.record.size - kCmpHeaderSize);
    // A non-empty text here is the mark that the claimed size is out of reach for the stream;
    // DecodeEntry asserts on it.
    if (const uint64_t origSize = entry.cmp->header.origSize; origSize > MaxDecodedSize(entry.streamSize))
      entry.impossibleSize = ImpossibleOrigSize(origSize, entry.streamSize);
  }
  entry.output = EntryOutputName(entry.record, bytes);
}

}  // namespace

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
  // Stamped before the first read, so that Unchanged also covers writes made while the archive is
  // being read.
  stamp_ = os::StampOf(file_);
  uint8_t bytes[kPacHeaderSize] = {};
  size_t got = 0;
  if (const int error = os::ReadAt(file_, 0, bytes, sizeof bytes, got); error != 0)
    return Fail(ReadStatus::CannotOpen, ErrorText(error));
  header_ = ParsePacHeader(bytes);
  // Four bytes settle the format: a file of 6 bytes with the right magic is damaged, while one of
  // 3 is no archive.
  if (got < 4 || header_.magic != kPacMagic) return Fail(ReadStatus::NotPac, NotPacText());
  if (got < sizeof bytes) {
    // The count may be half read, so count() must not pass it on.
    header_.count = 0;
    return Fail(ReadStatus::Damaged, HeaderCutShort());
  }
  // The window counts entries in signed 32 bits; no real archive comes near.
  if (header_.count > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
    return Fail(ReadStatus::Damaged, HeaderClaims(header_.count));
  return ReadStatus::Ok;
}

ReadStatus PacReader::ReadDirectory() {
  // Needs an Open that returned Ok. The product is made in 64 bits, so a large count cannot wrap
  // and slip under the comparison.
  const uint64_t bytes = uint64_t{kPacEntrySize} * header_.count;
  const uint64_t remaining = fileSize_ - kPacHeaderSize;
  if (bytes > remaining) return Fail(ReadStatus::Damaged, BeyondTheFile(ArchivePart::Directory, bytes, remaining));
  if (!directory_.Resize(bytes)) return Fail(ReadStatus::OutOfMemory, NoMemoryFor(MemoryFor::Directory));
  std::string error;
  const ReadStatus status =
      ReadExactly(kPacHeaderSize, directory_.data(), directory_.size(), error, ArchivePart::Directory);
  return status == ReadStatus::Ok ? status : Fail(status, error);
}

// `index` must be below count() and the directory loaded; neither is checked here. Each call
// parses the record anew.
PacEntry PacReader::entry(uint32_t index) const {
  return ParsePacEntry(
      std::span<const uint8_t, kPacEntrySize>(directory_.data() + size_t{index} * kPacEntrySize, kPacEntrySize));
}

ReadStatus PacReader::Locate(const EntryPlace& place, std::string& error) const {
  // An offset past the end leaves 0 instead of a wrapped difference, so only an empty entry passes
  // there. In a file of 1020 bytes, an entry of 50 at offset 1000 has 20 left and is damaged.
  const uint64_t remaining = fileSize_ > place.offset ? fileSize_ - place.offset : 0;
  if (place.record.size <= remaining) return ReadStatus::Ok;
  error = BeyondTheFile(ArchivePart::Entry, place.record.size, remaining);
  return ReadStatus::Damaged;
}

void PacReader::Check(CheckedEntry& entry, EntryNeed need, ByteBuffer& into) const {
  Reset(entry, EntryPlace{entry});
  entry.status = Locate(entry, entry.detail);
  const uint64_t wanted = need.BytesOf(entry.record);
  if (entry.status == ReadStatus::Ok && wanted > 0) {
    if (into.Resize(wanted)) {
      entry.status = ReadExactly(entry.offset, into.data(), into.size(), entry.detail);
    } else {
      entry.status = ReadStatus::OutOfMemory;
      entry.detail = NoMemoryFor(MemoryFor::Entry);
    }
  }
  // After a failure the buffer may hold part of a read or an earlier entry, so Judge gets an empty
  // span instead.
  Judge(entry, entry.status == ReadStatus::Ok && wanted > 0 ? into.span() : std::span<const uint8_t>());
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
  // The status speaks for the archive alone: after a failed write it is still Ok, so callers must
  // look at writeError as well.
  if (copied.writeError != 0) return ReadStatus::Ok;
  if (copied.readError == 0 && copied.copied == n) return ReadStatus::Ok;
  // Counted from the entry's start: a part from 4096 that stops after 100 bytes reports 4196 of
  // the entry's size.
  error = copied.readError != 0 ? ReadFailed(ArchivePart::Entry, copied.readError)
                                : ReadCutShort(ArchivePart::Entry, from + copied.copied, entry.size);
  return ReadStatus::Damaged;
}

bool DecodeEntry(const CheckedEntry& entry, ByteBuffer& out, uint64_t limit) {
  // Decoding in full is only for entries whose origSize is possible; with a limit the output is
  // bounded anyway.
  assert(entry.impossibleSize.empty() || limit != EntryNeed::kAll);
  if (!entry.record.IsCompressed()) {
    if (!out.Resize(std::min<uint64_t>(entry.bytes.size(), limit))) return false;
    std::copy_n(entry.bytes.begin(), out.size(), out.data());
    return true;
  }
  // An entry too short for its head decodes to nothing.
  if (!out.Resize(entry.cmp ? std::min<uint64_t>(entry.cmp->header.origSize, limit) : 0)) return false;
  // Output of more than 0 bytes also means that cmp is set, so it can be dereferenced.
  if (out.size() > 0) DecodeCmp(entry.cmp->stream.data(), entry.cmp->stream.size(), out.data(), out.size());
  return true;
}

namespace {

// Entries whose reads are this small are read ahead with those after them.
constexpr uint64_t kAheadEntry = 4 << 10;
// The most bytes one read ahead takes, and the longest run of bytes no one
// asked for it reads through: copying a few kilobytes costs less than a
// read of its own.
constexpr uint64_t kAheadSpan = 64 << 10;
constexpr uint64_t kAheadGap = 4 << 10;

}  // namespace

void EntryWalk::Load() {
  if (Done()) return;
  // The place alone: both ways below set everything else anew.
  static_cast<EntryPlace&>(entry_) = cursor_.place();
  const uint64_t at = entry_.offset;
  const uint64_t wanted = need_.BytesOf(entry_.record);
  const bool ahead = at >= aheadStart_ && at + wanted <= aheadStart_ + ahead_.size();
  // If reading ahead fails, Check reads this entry alone, so trouble in a later entry is not
  // blamed on this one.
  if (wanted == 0 || wanted > kAheadEntry || (!ahead && !ReadAhead())) return reader_.Check(entry_, need_, bytes_);
  Reset(entry_, cursor_.place());
  // Still needed: the block may hold the wanted head of an entry whose remaining data runs past
  // the file.
  entry_.status = reader_.Locate(entry_, entry_.detail);
  // Both lie inside what was read ahead.
  const std::span<const uint8_t> bytes =
      ahead_.span().subspan(static_cast<size_t>(at - aheadStart_), static_cast<size_t>(wanted));
  Judge(entry_, entry_.status == ReadStatus::Ok ? bytes : std::span<const uint8_t>());
}

// Fills the block from the current entry onwards. `offset` follows where each entry's data starts,
// while `end` moves only for bytes that are wanted, so nothing after the last wanted byte is read.
// With 16 bytes wanted of each entry, one of 3000 leaves a gap of 2984 and the next head joins the
// block; one of 5000 leaves 4984, above kAheadGap, and the block ends.
bool EntryWalk::ReadAhead() {
  const uint64_t start = entry_.offset;
  uint64_t end = start + need_.BytesOf(entry_.record);
  if (end > reader_.fileSize()) return false;
  uint64_t offset = start + entry_.record.size;
  for (uint32_t i = entry_.index + 1; i < reader_.count() && offset - start < kAheadSpan; ++i) {
    const PacEntry record = reader_.entry(i);
    const uint64_t wanted = need_.BytesOf(record);
    if (wanted > 0) {
      const uint64_t next = offset + wanted;
      if (wanted > kAheadEntry || offset - end > kAheadGap || next - start > kAheadSpan || next > reader_.fileSize())
        break;
      end = next;
    }
    offset += record.size;
  }
  ahead_.Resize(0);  // nothing is ahead unless the read below gives it all
  std::string error;
  if (!ahead_.Resize(end - start)) return false;
  if (reader_.ReadExactly(start, ahead_.data(), ahead_.size(), error) != ReadStatus::Ok) {
    // An empty block covers no wanted bytes, so Load cannot take a partial read for data.
    ahead_.Resize(0);
    return false;
  }
  aheadStart_ = start;
  return true;
}

}  // namespace pacconv
