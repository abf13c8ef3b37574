#include "pacconv/conversion.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "entry_source.h"
#include "output_file.h"
#include "pacconv/entry_names.h"
#include "pacconv/pac_reader.h"

namespace pacconv {

namespace {

class Conversion {
 public:
  Conversion(const std::string& outDir, ConvertEvents& events, const ConvertOptions& options)
      : outDir_(outDir),
        events_(events),
        options_(options),
        filter_(options.filter != nullptr && !options.filter->empty() ? options.filter : nullptr),
        written_(options.writtenByRun != nullptr ? *options.writtenByRun : ownWritten_) {}

  ConvertOutcome Run(const std::string& archivePath) {
    outcome_.where = archivePath;
    if (const ReadStatus s = reader_.Open(archivePath); s != ReadStatus::Ok)
      return Failed(FailureOf(s), reader_.error());
    if (const std::optional<os::FileId> id = reader_.id()) protected_.push_back(*id);
    protected_.insert(protected_.end(), options_.protectedFiles.begin(), options_.protectedFiles.end());
    const uint32_t count = reader_.count();
    events_.OnArchiveOpened(count);
    if (const ReadStatus s = reader_.ReadDirectory(); s != ReadStatus::Ok) return Failed(FailureOf(s), reader_.error());

    // A folder that cannot be made or opened shows up as the first output
    // file that cannot be created. Once open, the folder is where every
    // file goes, whatever its path leads to meanwhile. One that could not
    // be made is missing now, which says less than why it could not.
    const int created = os::CreateDirectories(outDir_);
    folderError_ = os::OpenFolder(outDir_, false, folder_);
    if (folderError_ == ENOENT && created != 0) folderError_ = created;

    threads_ = folder_.IsOpen() ? ThreadsFor(reader_, options_.threads, options_.threadsFromCmpBytes) : 1;
    source_ = MakeEntrySource(reader_, folder_, events_, filter_, threads_, 0, options_.png);
    // With workers the loop may wait; it keeps asking whether to stop.
    stop_ = threads_ > 1 ? StopPoll([this] { return events_.ShouldStop(); }) : StopPoll();
    for (uint32_t index = 0; index < count; ++index) {
      if (!Convert(index)) return outcome_;
    }
    // Written to meanwhile, the archive may have given each file a part of
    // two archives.
    if (!reader_.Unchanged()) {
      outcome_.atEntry = false;
      return Failed(Failure::DamagedArchive, ChangedWhileRead(true));
    }

    ConvertOutcome converted;
    converted.where = archivePath;
    converted.done = outcome_.done;
    return converted;
  }

  void OutOfMemory() { Fail(Failure::OutOfMemory, NoMemoryFor(MemoryFor::Anything)); }
  const ConvertOutcome& outcome() const { return outcome_; }

 private:
  // Entry `index`, from its announcement to its file; false when the
  // conversion ends there, with outcome_ saying how.
  bool Convert(uint32_t index) {
    outcome_.atEntry = true;
    outcome_.entryIndex = index;
    if (events_.ShouldStop()) return Stopped();
    EntryJob* job = source_->Next(index, stop_);
    if (job == nullptr) return Stopped();
    if (job->entry.status != ReadStatus::Ok) return Fail(FailureOf(job->entry.status), job->entry.detail);
    // In archive order, whatever thread prepared the entry, so that the
    // patterns that matched nothing do not depend on the threads.
    if (filter_ != nullptr) filter_->Note(job->storedName, job->entry.output.name);
    if (!job->chosen) {
      events_.OnEntryNotChosen(index);
      source_->Release(*job);
      return true;
    }

    outcome_.path = JoinPath(outDir_, job->entry.output.name);
    events_.OnEntryStarted(index, outcome_.path);
    // A worker has written the entry by now.
    if (job->outOfSpace && threads_ > 1) job = Alone(index);
    if (job->failure != Failure::None) return Fail(job->failure, job->detail);
    if (!folder_.IsOpen()) return Fail(Failure::CannotCreateOutput, ErrorText(folderError_));
    source_->Write(*job);
    // A worker may have finished the entry before the stop came.
    if (job->dropped || events_.ShouldAbort()) return Stopped();
    if (job->failure != Failure::None) return Fail(job->failure, job->detail);
    bool kept = false;
    if (const std::string refused = Commit(*job, kept); !refused.empty())
      return Fail(Failure::CannotCreateOutput, refused);
    if (kept) {
      ++outcome_.done.kept;
      events_.OnEntryKept(index, outcome_.path);
    } else {
      ++outcome_.done.written;
      outcome_.done.bytes += job->bytes;
      if (job->keptAsBitmap) events_.OnKeptAsBitmap(index, outcome_.path, job->keptAsBitmap);
      events_.OnEntryWritten(index, job->bytes);
      if (job->endedAt) events_.OnEntryZeroFilled(ZeroFilled(index, *job));
      if constexpr (os::kWindowsNames) TellReplacedIgnoringCase(index, job->entry.output.name);
    }
    source_->Release(*job);
    return true;
  }

  FailureReport ZeroFilled(uint32_t index, const EntryJob& job) const {
    FailureReport warning;
    warning.where = outcome_.where;
    warning.atEntry = true;
    warning.entryIndex = index;
    warning.entryName = PrintableName(job.entry.record.NameBytes());
    warning.path = outcome_.path;
    warning.detail = StreamEndsEarly(*job.endedAt, job.bytes);
    return warning;
  }

  // Windows keeps the earlier file's name and gives it this entry's bytes,
  // where other systems keep two files: worth a line, since nothing else
  // shows it.
  void TellReplacedIgnoringCase(uint32_t index, const std::string& name) {
    if (const std::optional<CaseMatch> earlier = collisions_.Add(index, name))
      events_.OnReplacedIgnoringCase(index, CaseReplaced(index, PrintableName(reader_.entry(index).NameBytes()), name,
                                                         earlier->index, earlier->name));
  }

  // The space that the workers' files of later entries hold may be what
  // this entry lacked: they are dropped, and the entry and the rest are
  // written as one thread writes them, so the files written and the
  // failure are those of a run without workers.
  EntryJob* Alone(uint32_t index) {
    source_.reset();
    threads_ = 1;
    stop_ = {};
    source_ = MakeEntrySource(reader_, folder_, events_, filter_, 1, index, options_.png);
    return source_->Next(index, stop_);
  }

  // Gives the entry's complete file its name, or drops it and sets `kept`
  // where what has the name is to be kept; why it may do neither, otherwise.
  std::string Commit(EntryJob& job, bool& kept) {
    const std::string& name = job.entry.output.name;
    // Into a fresh folder nothing has the name yet, and one rename is all.
    const int fresh = job.output.CommitNew(name);
    if (fresh != EEXIST && fresh != ENOTSUP) {
      if (fresh != 0) return ErrorText(fresh);
      Written(name);
      return {};
    }
    const os::Status there = os::StatusOf(folder_, name);
    // Another file's short name is refused, kept or not: it is not the
    // file that existed under this name.
    kept = options_.keepExisting && there.kind != os::Kind::Missing && there.longName.empty() &&
           !written_.contains(there.id);
    std::string refused = kept ? std::string() : Refusal(there);
    if (kept || !refused.empty()) {
      job.output.Abandon();
      return refused;
    }
    if (const int error = job.output.Commit(name, there); error != 0) return ErrorText(error);
    Written(name);
    return {};
  }

  // Later entries of the run may replace what it wrote itself; what was
  // there before is told apart by the file, not the name, since names that
  // differ in letter case may be one file (on Windows).
  void Written(const std::string& name) {
    if (options_.keepExisting) written_.insert(os::StatusOf(folder_, name).id);
  }

  // Why what has the name now may not be replaced; empty when it may.
  std::string Refusal(const os::Status& there) const {
    if (!there.longName.empty()) return OnlyAnotherNameOf(there.longName);
    if (there.kind == os::Kind::Missing ||
        std::find(protected_.begin(), protected_.end(), there.id) == protected_.end())
      return {};
    return BeingConverted(there.id == protected_.front());
  }

  bool Fail(Failure failure, std::string detail) {
    // Decoding a name costs a conversion, so only failures pay for it.
    if (outcome_.atEntry) outcome_.entryName = PrintableName(reader_.entry(outcome_.entryIndex).NameBytes());
    outcome_.failure = failure;
    outcome_.detail = std::move(detail);
    return false;
  }

  ConvertOutcome Failed(Failure failure, std::string detail) {
    Fail(failure, std::move(detail));
    return outcome_;
  }

  bool Stopped() {
    outcome_.stopped = true;
    return false;
  }

  const std::string& outDir_;
  ConvertEvents& events_;
  const ConvertOptions& options_;
  EntryFilter* filter_;  // null when it chooses every entry
  std::set<os::FileId> ownWritten_;
  std::set<os::FileId>& written_;  // with keepExisting: what the run has written
  PacReader reader_;
  os::Folder folder_;
  int folderError_ = 0;
  std::vector<os::FileId> protected_;  // the archive first
  CaseCollisions collisions_;
  unsigned threads_ = 1;
  StopPoll stop_;
  // Last: its workers end, and its files go, while the folder is open.
  std::unique_ptr<EntrySource> source_;
  ConvertOutcome outcome_;
};

}  // namespace

std::string CountText(int64_t done, int64_t total) {
  return "[" + std::to_string(done) + "/" + std::to_string(total) + "]";
}

ConvertResult ResultOf(const ConvertOutcome& outcome) {
  if (outcome.stopped) return ConvertResult::Stopped;
  return outcome.failure == Failure::None ? ConvertResult::Converted : ConvertResult::NotConverted;
}

ConvertOutcome ConvertArchive(const std::string& archivePath, const std::string& outDir, ConvertEvents& events,
                              const ConvertOptions& options) {
  Conversion conversion(outDir, events, options);
  try {
    return conversion.Run(archivePath);
  } catch (const std::bad_alloc&) {
    conversion.OutOfMemory();
    return conversion.outcome();
  }
}

}  // namespace pacconv
