/*
 * Builds single archive entries from file contents and writes a whole archive through a temporary
 * file that is renamed at the end. The writer is driven in order: Open or just Create, then Begin
 * and Append (or Add) for each entry, then AppendTrailer if wanted, then Commit. Entry bytes go
 * straight to the file at offset_, while their records gather in directory_ and reach the start of
 * the file only in Commit. The counters added_ and pending_ hold callers to that order.
 */
#include "pac_writer.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "pacconv/entry_names.h"
#include "pacconv/failures.h"

namespace pacconv {

bool IsCompressibleContent(std::span<const uint8_t> data) {
  const auto startsWith = [&](std::string_view magic) {
    // The size is tested first so that memcmp never reads past data shorter than the magic.
    return data.size() >= magic.size() && std::memcmp(data.data(), magic.data(), magic.size()) == 0;
  };
  return startsWith("BM") || startsWith("RIFF");
}

std::string Explain(BuildStatus status) {
  switch (status) {
    case BuildStatus::Ok: break;
    case BuildStatus::TooLarge: return TooLargeForAnEntry();
    case BuildStatus::OutOfMemory: return NoMemoryFor(MemoryFor::Compressing);
  }
  return {};
}

BuildStatus BuildCmpEntry(std::span<const uint8_t> data, uint32_t reserved, CmpLevel level, CmpEncoderState& state,
                          ByteBuffer& out) {
  // The encoder takes at most kMaxEntryData, and header plus stream must fit the record's 32-bit
  // size. Testing the worst case, CmpBound, means the casts to uint32_t below lose nothing.
  if (data.size() > kMaxEntryData || kCmpHeaderSize + CmpBound(data.size()) > UINT32_MAX) return BuildStatus::TooLarge;
  if (!out.Resize(kCmpHeaderSize + CmpBound(data.size()))) return BuildStatus::OutOfMemory;
  const size_t packed =
      EncodeCmp(data.data(), data.size(), out.data() + kCmpHeaderSize, out.size() - kCmpHeaderSize, level, state);
  // The output always has room for the bound, so only memory can fail.
  if (packed == kCmpError) return BuildStatus::OutOfMemory;
  // The header comes last because the packed length is known only after encoding: 100 bytes that
  // pack to 40 store 100 at offset 4 and 40 at offset 8, and `out` ends 40 bytes past the header.
  StoreLE32(out.data(), reserved);
  StoreLE32(out.data() + 4, static_cast<uint32_t>(data.size()));
  StoreLE32(out.data() + 8, static_cast<uint32_t>(packed));
  out.Resize(kCmpHeaderSize + packed);  // shrinking never fails
  return BuildStatus::Ok;
}

std::string CheckFileEntry(std::string_view utf8Name, std::span<const uint8_t> head, uint64_t size, bool compress,
                           CmpEncoderState& state, PacEntry& entry) {
  const Encoded stored = Utf8ToCp932(utf8Name);
  if (stored.noResources) return NoMemoryFor(MemoryFor::Anything);
  if (!stored.problem.empty()) return stored.problem;
  // This also guards the memcpy below, which copies the whole CP932 form into the fixed field; a
  // name that fills the field exactly passes.
  if (stored.cp932.size() > kNameFieldSize) return NameTooLong(stored.cp932.size(), kNameFieldSize);
  if (stored.cp932.find('\0') != std::string::npos) return NotAFileName();
  if (std::string why = WhyNotAFileName(utf8Name); !why.empty()) return why;
  if (size > kMaxEntryData) return Explain(BuildStatus::TooLarge);

  entry = PacEntry{};
  std::memcpy(entry.name.data(), stored.cp932.data(), stored.cp932.size());
  entry.method = compress ? kCmpMagic : 0;
  // The one authority on names decides: what extract would write must be
  // this very file again. A stream's first bytes follow from the file's.
  ByteBuffer sample;
  std::span<const uint8_t> sampleHead;
  if (compress) {
    const BuildStatus built =
        BuildCmpEntry(head.first(std::min(head.size(), kDecidingHeadSize)), 0, CmpLevel::Fast, state, sample);
    if (built != BuildStatus::Ok) return Explain(built);
    sampleHead = sample.span();
  }
  // The record briefly takes the sample's size to agree with the bytes EntryOutputName is given,
  // then returns to 0, since Begin sets the real one. A stored file has no sample, so its name is
  // judged with size 0 and no bytes.
  entry.size = static_cast<uint32_t>(sampleHead.size());
  const OutputName output = EntryOutputName(entry, sampleHead);
  entry.size = 0;
  if (!output.usable()) return output.noResources ? NoMemoryFor(MemoryFor::EntryName) : output.problem;
  if (output.name != utf8Name) return WouldBeWrittenAs(output.name, compress);
  return {};
}

bool PacWriter::Fail(std::string message) {
  error_ = std::move(message);
  return false;
}

bool PacWriter::Fail(WriterMisuse misuse) { return Fail(Describe(misuse)); }

bool PacWriter::Open(const std::string& target, const std::function<void()>& waiting,
                     const std::function<bool()>& stop) {
  Abandon();
  folder_.Close();
  stopped_ = false;
  opened_ = target;
  // A link stays a link; what it leads to is what gets replaced.
  target_ = os::ResolveLinks(target);
  const size_t cut = target_.find_last_of(os::kPathSeparator == '/' ? "/" : "\\/");
  name_ = cut == std::string::npos ? target_ : target_.substr(cut + 1);
  // "a.pac" gives ".", "/a.pac" gives "/" and "dir/a.pac" gives "dir"; without the middle case a
  // target in the root would yield an empty folder name.
  const std::string dir = cut == std::string::npos ? "." : cut == 0 ? target_.substr(0, 1) : target_.substr(0, cut);
  if (const int error = os::OpenFolder(dir, true, folder_); error != 0)
    return Fail(CannotWrite(ArchiveStep::OpenFolder, target, error));
  for (bool told = false;;) {
    const int error = os::TryLockFolder(folder_);
    if (error == 0) break;
    // Only EWOULDBLOCK means that another holder has the lock and waiting can help; other errors
    // end the attempt at once.
    if (error != EWOULDBLOCK) return Fail(CannotWrite(ArchiveStep::LockFolder, target, error));
    if (!told && waiting) waiting();
    told = true;
    // Asked after each failed try and before the sleep, so a stop takes effect within about one 20
    // ms pause. The error text stays empty and stopped_ tells the two kinds of false apart.
    if (stop && stop()) {
      stopped_ = true;
      return Fail(std::string());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const os::Kind kind = os::StatusOf(folder_, name_).kind;
  if (kind != os::Kind::Missing && kind != os::Kind::Regular) return Fail(NotARegularTarget(target));
  return true;
}

bool PacWriter::Create(const std::string& target, uint32_t count) {
  // Commit closes folder_, so another Create for the same target opens and locks the folder again.
  if ((!folder_.IsOpen() || opened_ != target) && !Open(target)) return false;
  Abandon();
  count_ = count;
  added_ = 0;
  pending_ = 0;
  if (const int error = output_.CreateBeside(folder_, name_); error != 0)
    return Fail(CannotWrite(ArchiveStep::CreateTemporary, target, error));

  // Computed in 64 bits because `count` may be as large as UINT32_MAX.
  const uint64_t head = kPacHeaderSize + uint64_t{kPacEntrySize} * count;
  if (!directory_.Resize(head)) {
    Abandon();
    return Fail(NoMemoryFor(MemoryFor::Directory));
  }
  std::memset(directory_.data(), 0, directory_.size());
  SerializePacHeader({kPacMagic, count}, std::span<uint8_t, kPacHeaderSize>(directory_.data(), kPacHeaderSize));
  // Entries start right behind the space kept for the directory, which stays unwritten until
  // Commit.
  offset_ = head;
  return true;
}

bool PacWriter::Write(std::span<const uint8_t> bytes) {
  if (const int error = os::WriteAllAt(output_.file(), offset_, bytes.data(), bytes.size()); error != 0)
    return Fail(CannotWrite(ArchiveStep::Write, output_.temporaryPath(), error));
  offset_ += bytes.size();
  return true;
}

bool PacWriter::Begin(PacEntry entry, uint64_t size) {
  if (!output_.IsOpen()) return Fail(WriterMisuse::NotOpen);
  if (pending_ != 0) return Fail(WriterMisuse::EntryIncomplete);
  // Keeps the record's slot below inside directory_, which was sized for exactly count_ entries.
  if (added_ >= count_) return Fail(WriterMisuse::TooManyEntries);
  if (size > UINT32_MAX) return Fail(WriterMisuse::EntryTooLarge);
  entry.size = static_cast<uint32_t>(size);
  SerializePacEntry(entry, std::span<uint8_t, kPacEntrySize>(
                               directory_.data() + kPacHeaderSize + size_t{added_} * kPacEntrySize, kPacEntrySize));
  ++added_;
  // An entry of size 0 is complete at once, so the next Begin may follow without an Append.
  pending_ = size;
  return true;
}

bool PacWriter::Append(std::span<const uint8_t> bytes) {
  // After Begin with 10 bytes and an Append of 6, 4 are pending: an Append of 5 is refused before
  // anything is written.
  if (bytes.size() > pending_) return Fail(WriterMisuse::EntryGrew);
  pending_ -= bytes.size();
  return Write(bytes);
}

bool PacWriter::Add(PacEntry entry, std::span<const uint8_t> bytes) {
  return Begin(entry, bytes.size()) && Append(bytes);
}

bool PacWriter::AppendTrailer(std::span<const uint8_t> bytes) {
  if (added_ != count_ || pending_ != 0) return Fail(WriterMisuse::TrailerEarly);
  return Write(bytes);
}

bool PacWriter::Commit() {
  if (!output_.IsOpen()) return Fail(WriterMisuse::NotOpen);
  if (added_ != count_ || pending_ != 0) return Fail(EntriesMissing(added_, count_));
  if (const int error = os::WriteAllAt(output_.file(), 0, directory_.data(), directory_.size()); error != 0)
    return Fail(CannotWrite(ArchiveStep::Write, output_.temporaryPath(), error));
  // The data must reach the disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (const int error = os::Sync(output_.file()); error != 0)
    return Fail(CannotWrite(ArchiveStep::Write, output_.temporaryPath(), error));
  if (const int error = output_.Finish(); error != 0) {
    Abandon();
    return Fail(CannotFinishArchive(error));
  }
  // Looked up afresh, since the target may have changed while the entries were written.
  const os::Status there = os::StatusOf(folder_, name_);
  if (!there.longName.empty()) {
    Abandon();
    return Fail(OnlyAnotherNameOf(there.longName, target_));
  }
  if (const int error = output_.Commit(name_, there); error != 0)
    return Fail(CannotWrite(ArchiveStep::Rename, target_, error));
  // Another pacconv waiting for the folder may go on now.
  folder_.Close();
  return true;
}

}  // namespace pacconv
