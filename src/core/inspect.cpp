#include "pacconv/inspect.h"

#include <algorithm>
#include <array>
#include <new>
#include <system_error>
#include <vector>

#include "cmp_scan.h"
#include "ordered_work.h"
#include "pacconv/bitmap_png.h"
#include "pacconv/byte_buffer.h"
#include "pacconv/pac_reader.h"
#include "pacconv/threads_worth.h"

namespace pacconv {

namespace {

// Ends `outcome` with the failure of a read.
template <typename Done>
void Fail(Outcome<Done>& outcome, const std::string& where, ReadStatus status, std::string detail) {
  outcome.where = where;
  outcome.failure = FailureOf(status);
  outcome.detail = std::move(detail);
}

template <typename Done>
void FailAt(Outcome<Done>& outcome, const std::string& where, ReadStatus status, std::string detail, uint32_t index,
            std::string name) {
  Fail(outcome, where, status, std::move(detail));
  outcome.atEntry = true;
  outcome.entryIndex = index;
  outcome.entryName = std::move(name);
}

// Opens the archive and reads its directory, the count going into
// `outcome`; false, with the failure there instead, where either cannot be
// done.
template <typename Done>
bool OpenWithDirectory(PacReader& reader, const std::string& archivePath, Outcome<Done>& outcome) {
  ReadStatus status = reader.Open(archivePath);
  if (status == ReadStatus::Ok) status = reader.ReadDirectory();
  if (status != ReadStatus::Ok) {
    Fail(outcome, archivePath, status, reader.error());
    return false;
  }
  outcome.done.count = reader.count();
  return true;
}

ListedEntry Describe(const CheckedEntry& entry) {
  ListedEntry listed;
  listed.index = entry.index;
  listed.entry = entry.record;
  listed.nameDecodes = Cp932ToUtf8(listed.entry.NameBytes(), listed.name) == Decoded::Ok;
  if (!listed.nameDecodes) listed.name = PrintableName(listed.entry.NameBytes());
  if (listed.entry.IsCompressed()) listed.decodedSize = entry.cmp ? entry.cmp->header.origSize : 0;
  listed.output = entry.output;
  return listed;
}

// A CMP1 stream yields at least 8 bits of output for every 9 it takes (a
// literal); matches yield more.
constexpr size_t kContentStreamBytes = (kContentHeadSize * 9 + 7) / 8;

uint32_t Load32(std::span<const uint8_t> bytes, size_t at) { return LoadLE32(bytes.data() + at); }
uint16_t Load16(std::span<const uint8_t> bytes, size_t at) { return LoadLE16(bytes.data() + at); }
bool Tagged(std::span<const uint8_t> bytes, size_t at, std::string_view tag) {
  return bytes.size() >= at + tag.size() && std::equal(tag.begin(), tag.end(), bytes.begin() + static_cast<long>(at));
}

// BITMAPCOREHEADER keeps 16-bit sizes; BITMAPINFOHEADER and the headers
// that grew from it (52, 56, 64, 108 and 124 bytes) begin with the same
// signed 32-bit ones.
std::optional<BitmapHeader> BitmapOf(std::span<const uint8_t> b) {
  constexpr size_t kInfo = 14;  // after the file header
  if (!Tagged(b, 0, "BM") || b.size() < kInfo + 4) return std::nullopt;
  const uint32_t headerSize = Load32(b, kInfo);
  BitmapHeader header;
  header.headerSize = headerSize;
  if (headerSize == 12 && b.size() >= kInfo + 12) {
    header.width = Load16(b, kInfo + 4);
    header.height = Load16(b, kInfo + 6);
    header.bitsPerPixel = Load16(b, kInfo + 10);
    return header;
  }
  constexpr std::array<uint32_t, 6> kInfoSizes = {40, 52, 56, 64, 108, 124};
  if (std::find(kInfoSizes.begin(), kInfoSizes.end(), headerSize) == kInfoSizes.end() || b.size() < kInfo + 16)
    return std::nullopt;
  header.width = static_cast<int32_t>(Load32(b, kInfo + 4));
  const auto height = static_cast<int32_t>(Load32(b, kInfo + 8));
  header.topDown = height < 0;
  header.height = height < 0 ? -int64_t{height} : height;
  header.bitsPerPixel = Load16(b, kInfo + 14);
  return header;
}

// The fmt chunk may come after others (LIST, JUNK); chunks are padded to an
// even length.
std::optional<WaveFormat> WaveOf(std::span<const uint8_t> b) {
  if (!Tagged(b, 0, "RIFF") || !Tagged(b, 8, "WAVE")) return std::nullopt;
  for (uint64_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = Load32(b, static_cast<size_t>(at) + 4);
    if (Tagged(b, static_cast<size_t>(at), "fmt ")) {
      const auto fmt = static_cast<size_t>(at) + 8;
      if (size < 16 || b.size() < fmt + 16) return std::nullopt;
      return WaveFormat{Load16(b, fmt), Load16(b, fmt + 2), Load32(b, fmt + 4), Load16(b, fmt + 14)};
    }
    at += 8 + uint64_t{size} + size % 2;
  }
  return std::nullopt;
}

// list --png: whether extract --png writes the bitmap as a PNG, which only
// the whole bitmap tells.
class PngNames {
 public:
  // The listed output becomes the PNG's where extract --png writes one.
  ReadStatus Name(const PacReader& reader, const CheckedEntry& head, ListedEntry& listed, std::string& error) {
    if (listed.output.kind != ContentKind::Bitmap) return ReadStatus::Ok;
    whole_ = head;
    reader.Check(whole_, EntryNeed::Stream(), raw_);
    if (whole_.status != ReadStatus::Ok) {
      error = whole_.detail;
      return whole_.status;
    }
    // A bitmap no stream can yield is damage, which extract finds.
    if (!whole_.impossibleSize.empty()) return ReadStatus::Ok;
    if (!DecodeEntry(whole_, bitmap_)) {
      error = NoMemoryFor(MemoryFor::DecodingBitmap);
      return ReadStatus::OutOfMemory;
    }
    const BitmapProblem problem = CheckBitmapForPng(bitmap_.span());
    if (problem.kind == BitmapProblem::Kind::OutOfMemory) {
      error = NoMemoryFor(MemoryFor::JudgingBitmap);
      return ReadStatus::OutOfMemory;
    }
    if (!problem) listed.output = EntryOutputName(whole_.record, whole_.bytes, BitmapForm::Png);
    return ReadStatus::Ok;
  }

 private:
  CheckedEntry whole_;
  ByteBuffer raw_;
  ByteBuffer bitmap_;
};

// The problems of a CMP1 entry's stream, read whole.
template <typename Problem>
void CheckStream(const CheckedEntry& entry, Problem problem) {
  if (!entry.cmp) {
    problem(CmpHeadCutShort(entry.record.size));
    return;
  }
  const CmpView& view = *entry.cmp;
  const uint64_t origSize = view.header.origSize;
  const uint64_t packedSize = view.stream.size();
  if (view.header.packedSize > packedSize) problem(PackedSizeBeyond(view.header.packedSize, packedSize));
  if (!entry.impossibleSize.empty()) {
    problem(entry.impossibleSize);
    return;
  }
  const CmpScan scan = ScanCmp(view.stream.data(), view.stream.size(), origSize);
  if (scan.EndsEarly(origSize)) problem(StreamEndsEarly(scan.produced, origSize));
  if (scan.GoesOn()) problem(StreamGoesOn(origSize, scan.unusedBytes, scan.overshoot));
}

// How much of each entry list reads: what names it, or what tells its
// content.
EntryNeed ListedNeed(const ListOptions& options) {
  return options.content ? EntryNeed{kCmpHeaderSize + kContentStreamBytes, kContentHeadSize} : EntryNeed::Head();
}

}  // namespace

FileContent FileContentOf(std::span<const uint8_t> firstBytes) {
  FileContent content;
  content.bitmap = BitmapOf(firstBytes);
  if (!content.bitmap) content.wave = WaveOf(firstBytes);
  return content;
}

namespace {

// The entry as list shows it, from as much of it as list reads; damage or
// a lack of memory otherwise.
ReadStatus ReadListed(const PacReader& reader, const CheckedEntry& entry, const ListOptions& options,
                      PngNames& pngNames, ListedEntry& listed, std::string& error) {
  if (entry.status != ReadStatus::Ok) {
    error = entry.detail;
    return entry.status;
  }
  listed = Describe(entry);
  return options.png ? pngNames.Name(reader, entry, listed, error) : ReadStatus::Ok;
}

// What extract writes for the entry, as far as its first bytes tell.
FileContent ContentOfEntry(const CheckedEntry& entry, ByteBuffer& decoded) {
  // The stream read yields at least this much, or all there is.
  if (!DecodeEntry(entry, decoded, kContentHeadSize)) return {};
  return FileContentOf(decoded.span());
}

}  // namespace

ListOutcome ListArchive(const std::string& archivePath, ListEvents& events, const ListOptions& options) {
  ListOutcome outcome;
  PacReader reader;
  if (!OpenWithDirectory(reader, archivePath, outcome)) return outcome;
  events.OnListed(reader.count());

  EntryFilter* filter = options.filter != nullptr && !options.filter->empty() ? options.filter : nullptr;
  ByteBuffer decoded;
  PngNames pngNames;
  CaseCollisions collisions;
  collisions.Reserve(reader.count());
  // Each entry is shown once the next one is read: meanwhile the part of
  // the table of names that its name needs comes into the cache, which
  // the archive streaming through it keeps emptying.
  std::optional<ListedEntry> pending;
  bool pendingChosen = false;
  const auto showPending = [&] {
    if (!pending) return;
    if (pending->output.usable()) pending->sameIgnoringCase = collisions.Add(pending->index, pending->output.name);
    if (pendingChosen) {
      ++outcome.done.listed;
      events.OnEntry(*pending);
    }
    pending.reset();
  };
  for (EntryWalk walk(reader, ListedNeed(options)); !walk.Done(); walk.Next()) {
    const CheckedEntry& entry = walk.entry();
    std::string error;
    ListedEntry listed;
    const ReadStatus status = ReadListed(reader, entry, options, pngNames, listed, error);
    if (status != ReadStatus::Ok) {
      showPending();
      FailAt(outcome, archivePath, status, error, entry.index, PrintableName(entry.record.NameBytes()));
      return outcome;
    }
    showPending();
    if (listed.output.usable()) collisions.Prefetch(listed.output.name);
    bool chosen = true;
    if (filter != nullptr) {
      filter->Note(listed.name, listed.output.name);
      chosen = filter->Chooses(listed.name, listed.output.name);
    }
    if (chosen && options.content) listed.content = ContentOfEntry(entry, decoded);
    pending = std::move(listed);
    pendingChosen = chosen;
  }
  showPending();
  return outcome;
}

namespace {

// What check finds in one entry by itself, on any thread.
struct EntryFindings {
  ListedEntry listed;
  ReadStatus status = ReadStatus::Ok;
  std::string detail;
  std::vector<std::string> streamProblems;
};

void Examine(const CheckedEntry& entry, EntryFindings& found) {
  found.listed = Describe(entry);
  found.status = entry.status;
  found.detail = entry.detail;
  found.streamProblems.clear();
  if (entry.status == ReadStatus::Ok && entry.record.IsCompressed())
    CheckStream(entry, [&](const std::string& what) { found.streamProblems.push_back(what); });
}

// Reports each entry's findings in archive order, with what only the
// entries before it tell (names the same but for case, what cannot be
// located after damage).
class CheckReport {
 public:
  CheckReport(const std::string& archivePath, uint32_t count, CheckEvents& events, CheckOutcome& outcome)
      : archivePath_(archivePath), count_(count), events_(events), outcome_(outcome) {}

  // False when the check ends at this entry.
  bool Take(const EntryFindings& found) {
    const ListedEntry& listed = found.listed;
    if (found.status == ReadStatus::OutOfMemory) {
      FailAt(outcome_, archivePath_, found.status, found.detail, listed.index, listed.name);
      return false;
    }
    if (found.status != ReadStatus::Ok) {
      Problem(listed, RunsPastTheFile(found.detail));
      if (const uint32_t after = count_ - listed.index - 1; after > 0) Problem(listed, Unlocated(after));
      return false;
    }
    if (listed.output.noResources) {
      Fail(outcome_, archivePath_, ReadStatus::OutOfMemory, NoMemoryFor(MemoryFor::EntryName));
      return false;
    }
    if (!listed.output.usable()) Problem(listed, listed.output.problem);
    if (const auto earlier =
            listed.output.usable() ? collisions_.Add(listed.index, listed.output.name) : std::nullopt) {
      ++outcome_.done.notes;
      events_.OnNote(listed, CaseNote(listed.output.name, earlier->index, earlier->name));
    }
    for (const std::string& what : found.streamProblems) Problem(listed, what);
    return true;
  }

 private:
  void Problem(const ListedEntry& entry, const std::string& what) {
    ++outcome_.done.problems;
    events_.OnProblem(entry, what);
  }

  const std::string& archivePath_;
  const uint32_t count_;
  CheckEvents& events_;
  CheckOutcome& outcome_;
  CaseCollisions collisions_;
};

// CMP1 entries are read whole to walk their stream; a stored entry needs
// nothing but to lie inside the file.
void CheckInTurn(const PacReader& reader, CheckReport& report) {
  EntryFindings found;
  for (EntryWalk walk(reader, EntryNeed::Stream()); !walk.Done(); walk.Next()) {
    Examine(walk.entry(), found);
    if (!report.Take(found)) return;
  }
}

// Consecutive entries that one worker checks in one go: handing entries to
// a worker and back costs more than scanning a small one takes.
struct Batch {
  EntryPlace first;
  uint32_t count = 0;
};
constexpr uint64_t kBatchBytes = 256 << 10;
constexpr uint32_t kBatchEntries = 256;

std::vector<Batch> Batches(const PacReader& reader) {
  std::vector<Batch> batches;
  uint64_t bytes = 0;
  for (EntryCursor cursor(reader); !cursor.Done(); cursor.Next()) {
    if (batches.empty() || bytes >= kBatchBytes || batches.back().count >= kBatchEntries) {
      batches.push_back({cursor.place()});
      bytes = 0;
    }
    ++batches.back().count;
    bytes += EntryNeed::Stream().BytesOf(cursor.place().record);
  }
  return batches;
}

// A batch of one large entry is read into the worker's own buffer, reused
// from entry to entry: fresh memory costs more than reading into it.
void ExamineBatch(const PacReader& reader, const Batch& batch, std::vector<EntryFindings>& found, ByteBuffer& bytes) {
  found.resize(batch.count);
  if (batch.count == 1) {
    CheckedEntry entry{batch.first};
    reader.Check(entry, EntryNeed::Stream(), bytes);
    return Examine(entry, found[0]);
  }
  EntryWalk walk(reader, EntryNeed::Stream(), batch.first);
  for (EntryFindings& entry : found) {
    Examine(walk.entry(), entry);
    walk.Next();
  }
}

// Batches each worker checks ahead of the report.
constexpr size_t kBatchesAheadPerThread = 4;

// Workers read and scan batches of entries ahead, each holding the entry at
// hand; the report takes them in order. False when no worker could be
// started.
bool CheckOnWorkers(const PacReader& reader, unsigned threads, CheckReport& report) {
  const std::vector<Batch> batches = Batches(reader);
  const auto examine = [&](size_t index, std::vector<EntryFindings>& found, ByteBuffer& bytes) {
    try {
      ExamineBatch(reader, batches[index], found, bytes);
    } catch (const std::bad_alloc&) {
      // The check ends at the batch's first entry: memory ran out there or
      // a little after it.
      found.assign(1, {});
      found[0].listed.index = batches[index].first.index;
      found[0].status = ReadStatus::OutOfMemory;
      found[0].detail = NoMemoryFor(MemoryFor::Anything);
    }
  };
  std::optional<OrderedWork<std::vector<EntryFindings>, ByteBuffer>> work;
  try {
    work.emplace(batches.size(), threads, threads * kBatchesAheadPerThread, examine);
  } catch (const std::system_error&) {
    return false;
  }
  for (size_t i = 0; i < batches.size(); ++i) {
    for (const EntryFindings& found : work->Take())
      if (!report.Take(found)) return true;
    work->Release();
  }
  return true;
}

}  // namespace

CheckOutcome CheckArchive(const std::string& archivePath, CheckEvents& events, const CheckOptions& options) {
  CheckOutcome outcome;
  PacReader reader;
  if (!OpenWithDirectory(reader, archivePath, outcome)) return outcome;
  CheckReport report(archivePath, reader.count(), events, outcome);
  const unsigned threads = ThreadsFor(reader, options.threads, options.threadsFromCmpBytes);
  if (threads <= 1 || reader.count() < 2 || !CheckOnWorkers(reader, threads, report)) CheckInTurn(reader, report);
  return outcome;
}

}  // namespace pacconv
