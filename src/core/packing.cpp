#include "pacconv/packing.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

#include "ordered_work.h"
#include "pac_writer.h"
#include "pacconv/bitmap_png.h"
#include "pacconv/byte_buffer.h"
#include "pacconv/conversion.h"
#include "pacconv/entry_names.h"
#include "pacconv/pac_reader.h"

namespace pacconv {

namespace {

struct InputFile {
  std::string name;  // as the file system spells it; UTF-8 is expected
  std::string path;
  uint64_t size = 0;
};

// Each step of an operation, failing with a report that says where.
class Steps {
 public:
  explicit Steps(PackOutcome& outcome) : outcome_(outcome) {}

  bool Fail(Failure failure, const std::string& where, std::string detail) {
    outcome_.failure = failure;
    outcome_.where = where;
    outcome_.detail = std::move(detail);
    return false;
  }

 private:
  PackOutcome& outcome_;
};

FailureReport Refusal(const std::string& path, std::string why) {
  return {.failure = Failure::RefusedInput, .where = path, .detail = std::move(why)};
}

// What a listing of the folder leaves out besides what is no regular file.
struct Listing {
  std::vector<os::FileId> excluded;  // the archives at hand, left out silently
  // The names the archive in the making gets beside the target: after the
  // target's name, or after the name of the file it links to.
  std::vector<std::string> targetNames;
  bool followLinks = false;  // links out of the folder are taken in too
};

Listing ListingFor(std::initializer_list<std::string> archives, const std::string& target, bool followLinks) {
  Listing listing;
  for (const std::string& path : archives)
    if (const std::optional<os::FileId> id = os::IdOf(path, true)) listing.excluded.push_back(*id);
  listing.targetNames = {std::string(FileNameOf(target)), std::string(FileNameOf(os::ResolveLinks(target)))};
  listing.followLinks = followLinks;
  return listing;
}

// Whether `path` is `dir` or lies inside it, by whole components: /a/b
// does not hold /a/bc.
bool LiesIn(const std::string& path, const std::string& dir) {
  if (dir.empty() || !path.starts_with(dir)) return false;
  return path.size() == dir.size() || os::IsPathSeparator(dir.back()) || os::IsPathSeparator(path[dir.size()]);
}

// Why a regular file of the folder is not taken in, or empty when it is.
// `realDir` is where the folder really is, if that can be told.
std::string WhySkipped(const os::FolderEntry& entry, const std::string& path, const std::optional<std::string>& realDir,
                       const Listing& listing) {
  const bool ours = IsTemporaryFileName(entry.name) ||
                    std::any_of(listing.targetNames.begin(), listing.targetNames.end(),
                                [&](const std::string& target) { return IsArchiveTemporaryName(entry.name, target); });
  if (ours) return Skipped(Skip::OurTemporary);
  // A link may lead anywhere: a folder to be shared must not take in a
  // file of the user's from elsewhere by itself.
  if (entry.link && !listing.followLinks) {
    const std::optional<std::string> real = os::RealPath(path);
    if (!realDir || !real || !LiesIn(*real, *realDir)) return Skipped(Skip::LinkOutside);
  }
  return {};
}

// The regular files of `dir` in byte order of their names, without what
// `listing` leaves out.
bool ListInputFiles(const std::string& dir, const Listing& listing, std::vector<InputFile>& files, PackEvents& events,
                    Steps& steps) {
  std::vector<os::FolderEntry> entries;
  if (const int error = os::ListFolder(dir, entries); error != 0)
    return steps.Fail(Failure::CannotReadInput, dir, CannotReadFolder(error));
  // std::string compares its characters as unsigned bytes.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  const std::optional<std::string> realDir = os::RealPath(dir);
  for (const os::FolderEntry& entry : entries) {
    const std::string path = JoinPath(dir, entry.name);
    if (entry.kind != os::Kind::Regular) {
      events.OnSkipped(path, Skipped(Skip::NotRegular));
      continue;
    }
    const std::optional<os::FileId> id = os::IdOf(path, true);
    if (id && std::find(listing.excluded.begin(), listing.excluded.end(), *id) != listing.excluded.end()) continue;
    if (const std::string why = WhySkipped(entry, path, realDir, listing); !why.empty()) {
      events.OnSkipped(path, why);
      continue;
    }
    files.push_back({entry.name, path, entry.size});
  }
  return true;
}

// An input file opened for reading, with the size it had when listed.
class Input {
 public:
  bool Open(const InputFile& file, Steps& steps) {
    file_ = &file;
    uint64_t size = 0;
    if (const int error = os::OpenForReading(file.path, handle_, size); error != 0)
      return steps.Fail(Failure::CannotReadInput, file.path, CannotOpen(error));
    if (size != file.size) return steps.Fail(Failure::CannotReadInput, file.path, ChangedWhileRead(false));
    return true;
  }

  // Bytes [offset, offset + n) of the file.
  bool Read(uint64_t offset, uint8_t* into, size_t n, Steps& steps) {
    size_t got = 0;
    if (const int error = os::ReadAt(handle_, offset, into, n, got); error != 0)
      return steps.Fail(Failure::CannotReadInput, file_->path, CannotRead(error));
    if (got != n) return steps.Fail(Failure::CannotReadInput, file_->path, ChangedWhileRead(false));
    return true;
  }

  // At most `limit` leading bytes, all of the file by default.
  bool ReadAll(ByteBuffer& into, Steps& steps, uint64_t limit = UINT64_MAX) {
    const uint64_t wanted = std::min(file_->size, limit);
    // Where size_t is 32 bits, a cast would read the file's size modulo 4 GiB.
    if (wanted > SIZE_MAX) return steps.Fail(Failure::RefusedInput, file_->path, TooLargeForMemory());
    const size_t n = static_cast<size_t>(wanted);
    if (!into.Resize(n)) return steps.Fail(Failure::OutOfMemory, file_->path, NoMemoryFor(MemoryFor::File));
    return Read(0, into.data(), n, steps);
  }

 private:
  const InputFile* file_ = nullptr;
  os::File handle_;
};

bool ReadHead(const InputFile& file, ByteBuffer& head, Steps& steps) {
  Input input;
  return input.Open(file, steps) && input.ReadAll(head, steps, kDecidingHeadSize);
}

// What becomes of each file that is to be a new entry: its record, and
// whether it is compressed.
struct NewEntry {
  const InputFile* file;
  PacEntry record;
};

// Every file that cannot become an entry is told; false when there was one.
bool RefuseUnfit(const std::vector<const InputFile*>& files, bool store, const std::string& archive,
                 std::vector<NewEntry>& entries, PackEvents& events, Steps& steps) {
  CmpEncoderState state;
  ByteBuffer head;
  bool refused = false;
  for (const InputFile* file : files) {
    if (!ReadHead(*file, head, steps)) return false;
    const bool compress = !store && IsCompressibleContent(head.span());
    PacEntry record;
    const std::string problem = CheckFileEntry(file->name, head.span(), file->size, compress, state, record);
    if (!problem.empty()) {
      events.OnRefused(Refusal(file->path, problem));
      refused = true;
    }
    entries.push_back({file, record});
  }
  if (refused) return steps.Fail(Failure::CannotWriteArchive, archive, NotWritten());
  return true;
}

// A whole file into `data`, and as a CMP1 entry into `encoded`.
bool EncodeFile(const InputFile& file, CmpLevel level, CmpEncoderState& state, ByteBuffer& data, ByteBuffer& encoded,
                Steps& steps) {
  Input input;
  if (!input.Open(file, steps) || !input.ReadAll(data, steps)) return false;
  const BuildStatus built = BuildCmpEntry(data.span(), 0, level, state, encoded);
  if (built == BuildStatus::Ok) return true;
  return steps.Fail(built == BuildStatus::TooLarge ? Failure::RefusedInput : Failure::OutOfMemory, file.path,
                    Explain(built));
}

// The archive that pack or repack writes, through PacWriter, from taking
// its folder to taking its place: each step tells the events and records
// how it failed.
class TargetArchive {
 public:
  TargetArchive(const std::string& archive, PackEvents& events, PackOutcome& outcome, Steps& steps)
      : archive_(archive), events_(events), outcome_(outcome), steps_(steps) {}

  // The target's folder, ours alone until the archive is written: what is
  // read from the original then cannot be rewritten by another pacconv
  // before this one's archive replaces it.
  bool Open() {
    const auto waiting = [this] { events_.OnWaiting(archive_); };
    if (writer_.Open(archive_, waiting, [this] { return events_.ShouldStop(); })) return true;
    if (writer_.stopped()) return Stopped();
    return steps_.Fail(Failure::CannotWriteArchive, archive_, writer_.error());
  }

  bool Create(uint64_t count) {
    if (count > UINT32_MAX) return steps_.Fail(Failure::CannotWriteArchive, archive_, TooManyFiles());
    if (!writer_.Create(archive_, static_cast<uint32_t>(count)))
      return steps_.Fail(Failure::CannotWriteArchive, archive_, writer_.error());
    events_.OnStarted(static_cast<uint32_t>(count));
    return true;
  }

  // Asked between entries: true, with the outcome saying so, when the
  // archive is to be abandoned.
  bool StopAsked() {
    if (!events_.ShouldStop()) return false;
    Stopped();
    return true;
  }

  bool Add(const PacEntry& record, std::span<const uint8_t> bytes, uint64_t reported) {
    if (!writer_.Add(record, bytes)) return steps_.Fail(Failure::CannotWriteArchive, archive_, writer_.error());
    events_.OnEntryWritten(reported);
    return true;
  }

  // A new entry from a whole file: stored ones stream through `piece`,
  // compressed ones are read and encoded whole.
  bool AddFile(const NewEntry& entry, CmpLevel level) {
    if (entry.record.IsCompressed()) {
      if (!EncodeFile(*entry.file, level, state_, data_, encoded_, steps_)) return false;
      return Add(entry.record, encoded_.span(), data_.size());
    }
    Input input;
    if (!input.Open(*entry.file, steps_)) return false;
    if (!writer_.Begin(entry.record, entry.file->size))
      return steps_.Fail(Failure::CannotWriteArchive, archive_, writer_.error());
    if (!Piece()) return false;
    for (uint64_t done = 0; done < entry.file->size;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(piece_.size(), entry.file->size - done));
      if (!input.Read(done, piece_.data(), n, steps_)) return false;
      if (!writer_.Append({piece_.data(), n}))
        return steps_.Fail(Failure::CannotWriteArchive, archive_, writer_.error());
      done += n;
    }
    events_.OnEntryWritten(entry.file->size);
    return true;
  }

  // `size` bytes of `reader`'s file from `offset`, as entry `record` or,
  // without one, after the last entry.
  bool Copy(const PacReader& reader, const PacEntry* record, uint64_t offset, uint64_t size) {
    if (record != nullptr && !writer_.Begin(*record, size))
      return steps_.Fail(Failure::CannotWriteArchive, archive_, writer_.error());
    if (!Piece()) return false;
    for (uint64_t done = 0; done < size;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(piece_.size(), size - done));
      std::string error;
      if (reader.ReadExactly(offset + done, piece_.data(), n, error) != ReadStatus::Ok)
        return steps_.Fail(Failure::DamagedArchive, reader_where_, error);
      const std::span<const uint8_t> bytes(piece_.data(), n);
      if (!(record != nullptr ? writer_.Append(bytes) : writer_.AppendTrailer(bytes)))
        return steps_.Fail(Failure::CannotWriteArchive, archive_, writer_.error());
      done += n;
    }
    if (record != nullptr) events_.OnEntryWritten(size);
    return true;
  }

  bool Commit() {
    if (!events_.ReadyToCommit()) {
      writer_.Abandon();
      return steps_.Fail(Failure::CannotWriteArchive, archive_, NotWritten());
    }
    if (!writer_.Commit()) return steps_.Fail(Failure::CannotWriteArchive, archive_, writer_.error());
    return true;
  }

  // The outcome of a stop, which leaves the target as it was; false.
  bool Stopped() {
    outcome_.stopped = true;
    outcome_.where = archive_;
    return false;
  }

  void SetReaderName(const std::string& where) { reader_where_ = where; }
  ByteBuffer& data() { return data_; }

 private:
  bool Piece() {
    if (piece_.size() == kPieceSize || piece_.Resize(kPieceSize)) return true;
    return steps_.Fail(Failure::OutOfMemory, archive_, NoMemoryFor(MemoryFor::Copying));
  }

  const std::string& archive_;
  PackEvents& events_;
  PackOutcome& outcome_;
  Steps& steps_;
  PacWriter writer_;
  CmpEncoderState state_;
  ByteBuffer data_;
  ByteBuffer encoded_;
  ByteBuffer piece_;
  std::string reader_where_;
};

// --- repack ------------------------------------------------------------

// What each entry of the original becomes.
struct PlannedEntry {
  EntryPlace place;
  std::string outputName;           // empty for a name that cannot be a file
  const InputFile* file = nullptr;  // the file extract would write for it, if the folder has one
  // A CMP1 bitmap's: the name extract --png would write it under, and the
  // folder's file of that name, whose pixels go back into the bitmap.
  std::string pngName;
  const InputFile* png = nullptr;
  // What the head tells: the size extract writes (a file of another size is
  // a change without decoding a byte), and the field a replacement keeps.
  uint64_t extractedSize = 0;
  uint32_t reserved = 0;
};

struct RepackPlan {
  std::vector<PlannedEntry> entries;
  std::vector<const InputFile*> extra;  // matched no entry; added with --add
  uint64_t trailer = 0;                 // where the bytes after the last entry start
};

// The files extract writes for the entry: its own, and for a CMP1 bitmap
// the PNG that extract --png writes.
void NamePlanned(PlannedEntry& planned, const OutputName& name, std::span<const uint8_t> head) {
  if (!name.usable()) return;
  planned.outputName = name.name;
  if (name.kind == ContentKind::Bitmap)
    planned.pngName = EntryOutputName(planned.place.record, head, BitmapForm::Png).name;
}

// Reads the original's directory and every entry's head, with the rules of
// damage that extract and check apply, before anything is written.
bool PlanEntries(const PacReader& reader, const std::string& original, RepackPlan& plan, Steps& steps,
                 PackOutcome& outcome) {
  EntryWalk walk(reader, EntryNeed::Head());
  for (; !walk.Done(); walk.Next()) {
    const CheckedEntry& entry = walk.entry();
    // The head tells origSize and the stream's length: enough to know an
    // origSize no stream of that length can yield.
    const bool impossible = entry.status == ReadStatus::Ok && !entry.impossibleSize.empty();
    if (entry.status != ReadStatus::Ok || impossible) {
      outcome.atEntry = true;
      outcome.entryIndex = entry.index;
      outcome.entryName = PrintableName(entry.record.NameBytes());
      if (impossible) return steps.Fail(Failure::DamagedArchive, original, entry.impossibleSize);
      return steps.Fail(FailureOf(entry.status), original, entry.detail);
    }
    if (entry.output.noResources) return steps.Fail(Failure::OutOfMemory, original, NoMemoryFor(MemoryFor::EntryName));
    PlannedEntry& planned = plan.entries.emplace_back();
    planned.place = entry;
    NamePlanned(planned, entry.output, entry.bytes);
    if (!entry.record.IsCompressed()) planned.extractedSize = entry.record.size;
    if (entry.cmp) {
      planned.extractedSize = entry.cmp->header.origSize;
      planned.reserved = entry.cmp->header.reserved;
    }
  }
  plan.trailer = walk.offset();
  return true;
}

// When several entries extract to one file, the file is the last one's,
// and so the one that file stands for. A name that plain extract writes
// is that entry's before it is any bitmap's PNG.
void MatchFiles(const std::vector<InputFile>& files, const RepackRequest& request, RepackPlan& plan,
                PackEvents& events) {
  std::map<std::string, size_t> lastEntryOf;
  std::map<std::string, size_t> lastPngOf;
  for (size_t i = 0; i < plan.entries.size(); ++i) {
    if (!plan.entries[i].outputName.empty()) lastEntryOf[plan.entries[i].outputName] = i;
    if (!plan.entries[i].pngName.empty()) lastPngOf[plan.entries[i].pngName] = i;
  }
  for (const InputFile& file : files) {
    if (const auto last = lastEntryOf.find(file.name); last != lastEntryOf.end()) {
      plan.entries[last->second].file = &file;
    } else if (const auto png = lastPngOf.find(file.name); png != lastPngOf.end()) {
      plan.entries[png->second].png = &file;
    } else if (request.add) {
      plan.extra.push_back(&file);
    } else {
      events.OnSkipped(file.path, Skipped(Skip::MatchesNoEntry, request.original));
    }
  }
}

bool SameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// What a thread reuses from entry to entry while it judges files.
struct JudgeScratch {
  CheckedEntry original;
  ByteBuffer originalBytes;
  ByteBuffer decoded;
  CmpEncoderState state;
};

// What extract writes for the entry: its stored bytes, or its content
// decoded, from the scratch's buffers.
bool Extracted(const PacReader& reader, const std::string& archive, const PlannedEntry& planned, JudgeScratch& scratch,
               std::span<const uint8_t>& extracted, Steps& steps) {
  CheckedEntry& original = scratch.original;
  original = CheckedEntry{planned.place};
  reader.Check(original, EntryNeed::Everything(), scratch.originalBytes);
  if (original.status != ReadStatus::Ok) return steps.Fail(FailureOf(original.status), archive, original.detail);
  // Planning found none; only an archive rewritten since can have one.
  if (!original.impossibleSize.empty()) return steps.Fail(Failure::DamagedArchive, archive, original.impossibleSize);
  extracted = original.bytes;
  if (!original.record.IsCompressed()) return true;
  if (!DecodeEntry(original, scratch.decoded))
    return steps.Fail(Failure::OutOfMemory, archive, NoMemoryFor(MemoryFor::Decoding));
  extracted = scratch.decoded.span();
  return true;
}

// An entry of the original set against the folder's file for it, or its
// replacement.
struct Judged {
  PackOutcome failed;  // failure None when it worked
  bool changed = false;
  PacEntry now;           // the entry the file becomes, once changed
  ByteBuffer file;        // its content
  ByteBuffer encoded;     // and that content compressed, where the entry is
  uint64_t reported = 0;  // bytes of the file, for progress
  const InputFile* from = nullptr;

  std::span<const uint8_t> bytes() const { return now.IsCompressed() ? encoded.span() : file.span(); }
};

// The entry with `content` (read from `from`) as its bytes, compressed if
// it was, unless the request stores it.
bool MakeReplacement(const RepackRequest& request, const PlannedEntry& planned, std::span<const uint8_t> content,
                     const InputFile& from, Judged& judged, JudgeScratch& scratch, Steps& steps) {
  judged.changed = true;
  judged.from = &from;
  judged.reported = content.size();
  judged.now = planned.place.record;
  if (request.store && judged.now.IsCompressed()) judged.now.method = 0;
  if (content.data() != judged.file.data()) {
    if (!judged.file.Resize(content.size()))
      return steps.Fail(Failure::OutOfMemory, from.path, NoMemoryFor(MemoryFor::File));
    std::copy(content.begin(), content.end(), judged.file.data());
  }
  if (!judged.now.IsCompressed()) return true;
  const BuildStatus built = BuildCmpEntry(content, planned.reserved, CmpLevel::Fast, scratch.state, judged.encoded);
  if (built == BuildStatus::Ok) return true;
  return steps.Fail(built == BuildStatus::TooLarge ? Failure::RefusedInput : Failure::OutOfMemory, from.path,
                    Explain(built));
}

// Whether the folder's file for the entry changes it, and into what: a file
// of another size than extract writes does without a byte decoded.
void JudgeFile(const PacReader& reader, const RepackRequest& request, const PlannedEntry& planned, Judged& judged,
               JudgeScratch& scratch) {
  judged.failed = {};
  judged.changed = false;
  Steps steps(judged.failed);
  const InputFile& file = *planned.file;
  try {
    const bool sameSize = file.size == planned.extractedSize;
    std::span<const uint8_t> extracted;
    if (sameSize && !Extracted(reader, request.original, planned, scratch, extracted, steps)) return;
    Input input;
    if (!input.Open(file, steps) || !input.ReadAll(judged.file, steps)) return;
    if (sameSize && SameBytes(extracted, judged.file.span())) return;
    MakeReplacement(request, planned, judged.file.span(), file, judged, scratch, steps);
  } catch (const std::bad_alloc&) {
    steps.Fail(Failure::OutOfMemory, file.path, NoMemoryFor(MemoryFor::Anything));
  }
}

// Entries whose files are judged ahead of the writer, per thread: enough to
// keep every thread busy while a large one is written, few enough to bound
// the memory (each may hold its file and its replacement).
constexpr size_t kJudgedAheadPerThread = 2;

class Repacker {
 public:
  Repacker(const RepackRequest& request, PackEvents& events, PackOutcome& outcome, Steps& steps)
      : request_(request),
        events_(events),
        outcome_(outcome),
        steps_(steps),
        target_(request.archive, events, outcome, steps) {
    target_.SetReaderName(request.original);
  }

  bool Run() {
    if (!target_.Open()) return false;
    std::vector<InputFile> files;
    const Listing listing = ListingFor({request_.original, request_.archive}, request_.archive, request_.followLinks);
    if (!ListInputFiles(request_.dir, listing, files, events_, steps_)) return false;
    if (!OpenOriginal()) return false;
    RepackPlan plan;
    if (!PlanEntries(reader_, request_.original, plan, steps_, outcome_)) return false;
    MatchFiles(files, request_, plan, events_);
    const bool oversized = RefuseOversized(plan);
    bool unfitPngs = false;
    if (!oversized && !RefuseUnfitPngs(plan, unfitPngs)) return false;
    std::vector<NewEntry> extra;
    if (!RefuseUnfit(plan.extra, request_.store, request_.archive, extra, events_, steps_)) return false;
    if (oversized || unfitPngs) return steps_.Fail(Failure::CannotWriteArchive, request_.archive, NotWritten());

    if (!target_.Create(plan.entries.size() + extra.size()) || !WriteEntries(plan)) return false;
    for (const NewEntry& entry : extra) {
      if (target_.StopAsked()) return false;
      if (!target_.AddFile(entry, CmpLevel::Fast)) return false;
      events_.OnAdded(static_cast<uint32_t>(plan.entries.size() + outcome_.done.added), entry.file->name);
      ++outcome_.done.added;
    }
    // The bytes after the last entry are kept too: an untouched repack
    // gives back the same archive byte for byte.
    if (!target_.Copy(reader_, nullptr, plan.trailer, reader_.fileSize() - plan.trailer)) return false;
    outcome_.done.entries = static_cast<uint32_t>(plan.entries.size());
    // Windows cannot replace a file that is open, and the original may be
    // the target.
    reader_.Close();
    return target_.Commit();
  }

 private:
  bool OpenOriginal() {
    ReadStatus status = reader_.Open(request_.original);
    if (status == ReadStatus::Ok) status = reader_.ReadDirectory();
    if (status == ReadStatus::Ok) return true;
    return steps_.Fail(FailureOf(status), request_.original, reader_.error());
  }

  // Replacements are read whole before they are compared, so their size is
  // judged as pack judges it, by the listing, before a byte is read.
  bool RefuseOversized(const RepackPlan& plan) {
    bool refused = false;
    for (const PlannedEntry& planned : plan.entries) {
      for (const InputFile* file : {planned.file, planned.png}) {
        if (file == nullptr || file->size <= kMaxEntryData) continue;
        events_.OnRefused(Refusal(file->path, Explain(BuildStatus::TooLarge)));
        refused = true;
      }
    }
    return refused;
  }

  // Every PNG is judged before anything is written: one whose pixels are
  // the entry's is no change and is left aside, and one that cannot be
  // written back, or that changes the entry while its bitmap does too, is
  // told. False when reading failed.
  bool RefuseUnfitPngs(RepackPlan& plan, bool& refused) {
    for (PlannedEntry& planned : plan.entries) {
      if (planned.png == nullptr) continue;
      switch (JudgePng(planned)) {
        case Verdict::Failed: return false;
        case Verdict::Refused: refused = true; continue;
        case Verdict::Unchanged: planned.png = nullptr; continue;
        case Verdict::Changed: break;
      }
      if (planned.file == nullptr) continue;
      std::span<const uint8_t> extracted;
      Input input;
      if (!Extracted(reader_, request_.original, planned, scratch_, extracted, steps_) ||
          !input.Open(*planned.file, steps_) || !input.ReadAll(target_.data(), steps_))
        return false;
      if (SameBytes(extracted, target_.data().span())) {
        planned.file = nullptr;
        continue;
      }
      events_.OnRefused(Refusal(planned.png->path, BothBitmapAndPngChanged(planned.outputName, planned.pngName)));
      refused = true;
    }
    return true;
  }

  enum class Verdict { Unchanged, Changed, Refused, Failed };

  // The entry's bitmap with the pixels of its PNG, in pngBitmap_.
  Verdict JudgePng(const PlannedEntry& planned) {
    std::span<const uint8_t> extracted;
    Input input;
    if (!Extracted(reader_, request_.original, planned, scratch_, extracted, steps_) ||
        !input.Open(*planned.png, steps_) || !input.ReadAll(target_.data(), steps_))
      return Verdict::Failed;
    const BitmapProblem problem = PngToBitmap(target_.data().span(), extracted, pngBitmap_);
    if (problem.kind == BitmapProblem::Kind::OutOfMemory) {
      steps_.Fail(Failure::OutOfMemory, planned.png->path, Describe(problem));
      return Verdict::Failed;
    }
    if (problem) {
      events_.OnRefused(Refusal(planned.png->path, PngNotTaken(problem, planned.outputName)));
      return Verdict::Refused;
    }
    return SameBytes(pngBitmap_, extracted) ? Verdict::Unchanged : Verdict::Changed;
  }

  // The entries of the original in order: a file of the folder is judged
  // (on workers, ahead of the writer, when there are several), a PNG on
  // this thread, and what has no file is copied as it is.
  bool WriteEntries(const RepackPlan& plan) {
    std::vector<const PlannedEntry*> judgedFiles;
    for (const PlannedEntry& planned : plan.entries)
      if (planned.file != nullptr && planned.png == nullptr) judgedFiles.push_back(&planned);
    const std::unique_ptr<OrderedWork<Judged, JudgeScratch>> ahead = StartJudging(judgedFiles);
    for (uint32_t i = 0; i < plan.entries.size(); ++i) {
      if (target_.StopAsked()) return false;
      const PlannedEntry& planned = plan.entries[i];
      const PacEntry& record = planned.place.record;
      if (planned.png != nullptr) {
        if (!WritePng(i, planned)) return false;
      } else if (planned.file == nullptr) {
        if (!target_.Copy(reader_, &record, planned.place.offset, record.size)) return false;
      } else if (!ahead) {
        JudgeFile(reader_, request_, planned, judged_, scratch_);
        if (!WriteJudged(i, planned, judged_)) return false;
      } else {
        if (!WriteJudged(i, planned, ahead->Take())) return false;
        ahead->Release();
      }
    }
    return true;
  }

  std::unique_ptr<OrderedWork<Judged, JudgeScratch>> StartJudging(const std::vector<const PlannedEntry*>& files) {
    if (request_.threads <= 1 || files.size() < 2) return nullptr;
    const auto judge = [this, &files](size_t index, Judged& judged, JudgeScratch& scratch) {
      JudgeFile(reader_, request_, *files[index], judged, scratch);
    };
    try {
      return std::make_unique<OrderedWork<Judged, JudgeScratch>>(files.size(), request_.threads,
                                                                 request_.threads * kJudgedAheadPerThread, judge);
    } catch (const std::system_error&) {
      return nullptr;  // no thread to be had: this one judges them
    }
  }

  // A file that extract would write unchanged keeps the entry as it is.
  bool WriteJudged(uint32_t index, const PlannedEntry& planned, const Judged& judged) {
    if (judged.failed.failure != Failure::None)
      return steps_.Fail(judged.failed.failure, judged.failed.where, judged.failed.detail);
    const PacEntry& record = planned.place.record;
    if (!judged.changed) return target_.Copy(reader_, &record, planned.place.offset, record.size);
    return AddReplacement(index, planned, judged);
  }

  // The PNG was judged a change when planning; it is read again here.
  bool WritePng(uint32_t index, const PlannedEntry& planned) {
    switch (JudgePng(planned)) {
      case Verdict::Changed:
        return MakeReplacement(request_, planned, pngBitmap_, *planned.png, judged_, scratch_, steps_) &&
               AddReplacement(index, planned, judged_);
      case Verdict::Failed: return false;
      case Verdict::Unchanged:
      case Verdict::Refused: break;
    }
    return steps_.Fail(Failure::CannotReadInput, planned.png->path, ChangedWhileRead(false));
  }

  bool AddReplacement(uint32_t index, const PlannedEntry& planned, const Judged& judged) {
    events_.OnReplaced(index, judged.from->name);
    ++outcome_.done.replaced;
    const std::span<const uint8_t> bytes = judged.bytes();
    PacEntry now = judged.now;
    now.size = static_cast<uint32_t>(bytes.size());
    if (const OutputName renamed = EntryOutputName(now, bytes); renamed.name != planned.outputName)
      events_.OnRenamed(judged.from->path, renamed.name);
    return target_.Add(now, bytes, judged.reported);
  }

  const RepackRequest& request_;
  PackEvents& events_;
  PackOutcome& outcome_;
  Steps& steps_;
  TargetArchive target_;
  PacReader reader_;
  JudgeScratch scratch_;  // this thread's
  Judged judged_;
  std::vector<uint8_t> pngBitmap_;
};

}  // namespace

// A compressed entry of a pack, read and encoded on a worker.
struct EncodedFile {
  uint64_t size = 0;  // of the file
  ByteBuffer encoded;
  PackOutcome failed;  // failure None when it worked
};
struct EncodeScratch {
  CmpEncoderState state;
  ByteBuffer data;  // the thread's, not the slot's: only the entry waits
};
using EncodeAhead = OrderedWork<EncodedFile, EncodeScratch>;

// Entries encoded ahead per thread: enough to keep every thread busy while
// a large one is written, few enough to bound the memory.
constexpr size_t kEncodedAheadPerThread = 2;

// The compressed entries (`compressed`, their indices) on worker threads a
// bounded number ahead of the writer, which takes them in archive order:
// the archive and the first failure are the same whatever the number of
// threads. Threads are worth starting only where two entries can be
// encoded at once.
std::unique_ptr<EncodeAhead> StartEncoding(const std::vector<NewEntry>& entries, const std::vector<size_t>& compressed,
                                           const PackRequest& request) {
  if (request.threads <= 1 || compressed.size() < 2) return nullptr;
  const auto encode = [&entries, &compressed, level = request.level](size_t at, EncodedFile& result,
                                                                     EncodeScratch& scratch) {
    const InputFile& file = *entries[compressed[at]].file;
    result.failed = {};
    Steps steps(result.failed);
    try {
      EncodeFile(file, level, scratch.state, scratch.data, result.encoded, steps);
      result.size = scratch.data.size();
    } catch (const std::bad_alloc&) {
      steps.Fail(Failure::OutOfMemory, file.path, NoMemoryFor(MemoryFor::Anything));
    }
  };
  try {
    return std::make_unique<EncodeAhead>(compressed.size(), request.threads, request.threads * kEncodedAheadPerThread,
                                         encode);
  } catch (const std::system_error&) {
    return nullptr;  // no thread to be had: the writer encodes them itself
  }
}

PackOutcome Pack(const PackRequest& request, PackEvents& events) {
  PackOutcome outcome;
  Steps steps(outcome);
  TargetArchive target(request.archive, events, outcome, steps);
  if (!target.Open()) return outcome;
  std::vector<InputFile> files;
  if (!ListInputFiles(request.dir, ListingFor({request.archive}, request.archive, request.followLinks), files, events,
                      steps))
    return outcome;
  std::vector<const InputFile*> all;
  for (const InputFile& file : files) all.push_back(&file);
  std::vector<NewEntry> entries;
  if (!RefuseUnfit(all, request.store, request.archive, entries, events, steps)) return outcome;

  if (!target.Create(entries.size())) return outcome;
  std::vector<size_t> compressed;
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].record.IsCompressed()) compressed.push_back(i);
  const std::unique_ptr<EncodeAhead> ahead = StartEncoding(entries, compressed, request);
  for (const NewEntry& entry : entries) {
    if (target.StopAsked()) return outcome;
    if (!ahead || !entry.record.IsCompressed()) {
      if (!target.AddFile(entry, request.level)) return outcome;
      continue;
    }
    const EncodedFile& encoded = ahead->Take();
    if (encoded.failed.failure != Failure::None) {
      steps.Fail(encoded.failed.failure, encoded.failed.where, encoded.failed.detail);
      return outcome;
    }
    if (!target.Add(entry.record, encoded.encoded.span(), encoded.size)) return outcome;
    ahead->Release();
  }
  if (target.Commit()) outcome.done.entries = static_cast<uint32_t>(entries.size());
  return outcome;
}

PackOutcome Repack(const RepackRequest& request, PackEvents& events) {
  PackOutcome outcome;
  Steps steps(outcome);
  Repacker(request, events, outcome, steps).Run();
  return outcome;
}

}  // namespace pacconv
