#include "conversion.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "entry_names.h"
#include "entry_source.h"
#include "output_file.h"
#include "pac_reader.h"

namespace pac {

namespace {

uint64_t CmpBytes(const PacReader& reader) {
  uint64_t bytes = 0;
  for (uint32_t i = 0; i < reader.count(); ++i)
    if (const PacEntry entry = reader.entry(i); entry.IsCompressed()) bytes += entry.size;
  return bytes;
}

class Conversion {
 public:
  Conversion(const std::string& outDir, ConvertEvents& events, const ConvertOptions& options)
      : outDir_(outDir), events_(events), options_(options) {}

  ConvertOutcome Run(const std::string& archivePath) {
    outcome_.where = archivePath;
    if (const ReadStatus s = reader_.Open(archivePath); s != ReadStatus::Ok) return Fail(FailureOf(s), reader_.error());
    if (const std::optional<os::FileId> id = reader_.id()) protected_.push_back(*id);
    protected_.insert(protected_.end(), options_.protectedFiles.begin(), options_.protectedFiles.end());
    const uint32_t count = reader_.count();
    events_.OnArchiveOpened(count);
    if (const ReadStatus s = reader_.ReadDirectory(); s != ReadStatus::Ok) return Fail(FailureOf(s), reader_.error());

    // An existing folder is used as it is; a folder that cannot be made shows
    // up as the first output file that cannot be created.
    os::CreateDirectories(outDir_);

    const bool worthThreads = options_.threads > 1 && CmpBytes(reader_) >= options_.threadsFromCmpBytes;
    const unsigned threads = worthThreads ? options_.threads : 1;
    const std::unique_ptr<EntrySource> source = MakeEntrySource(reader_, outDir_, events_, threads);
    // With workers the loop may wait; it keeps asking whether to stop.
    const StopPoll stop = threads > 1 ? StopPoll([this] { return events_.ShouldStop(); }) : StopPoll();
    for (uint32_t index = 0; index < count; ++index) {
      outcome_.atEntry = true;
      outcome_.entryIndex = index;
      if (events_.ShouldStop()) return Stopped();
      EntryJob* job = source->Next(index, stop);
      if (job == nullptr) return Stopped();
      if (job->readStatus != ReadStatus::Ok) return Fail(FailureOf(job->readStatus), job->readError);

      outcome_.path = JoinPath(outDir_, job->name.name);
      events_.OnEntryStarted(index, outcome_.path);
      if (job->failure != Failure::None) return Fail(job->failure, job->detail);
      source->Write(*job);
      // A worker may have finished the entry before the stop came.
      if (job->dropped || events_.ShouldAbort()) return Stopped();
      if (job->failure != Failure::None) return Fail(job->failure, job->detail);
      if (const std::string refused = Commit(*job); !refused.empty()) return Fail(Failure::CannotCreateOutput, refused);
      events_.OnEntryWritten(index, job->bytes);
      source->Release(*job);
    }

    ConvertOutcome converted;
    converted.where = archivePath;
    converted.result = ConvertResult::Converted;
    return converted;
  }

  ConvertOutcome OutOfMemory() { return Fail(Failure::OutOfMemory, "no memory"); }

 private:
  // Gives the entry's complete file its name; why it may not, otherwise.
  std::string Commit(EntryJob& job) {
    // Into a fresh folder nothing has the name yet, and one rename is all.
    const int fresh = job.output.CommitNew(outcome_.path);
    if (fresh != EEXIST && fresh != ENOTSUP) return fresh == 0 ? std::string() : os::ErrorText(fresh);
    const os::Status there = os::StatusOf(outcome_.path, false);
    if (there.kind != os::Kind::Missing &&
        std::find(protected_.begin(), protected_.end(), there.id) != protected_.end()) {
      job.output.Abandon();
      return there.id == protected_.front() ? "it is the archive being converted"
                                            : "it is an archive that is being converted too";
    }
    if (const int error = job.output.Commit(outcome_.path, there); error != 0) return os::ErrorText(error);
    return {};
  }

  ConvertOutcome Fail(Failure failure, std::string detail) {
    // Decoding a name costs a conversion, so only failures pay for it.
    if (outcome_.atEntry) outcome_.entryName = PrintableName(reader_.entry(outcome_.entryIndex).NameBytes());
    outcome_.result = ConvertResult::NotConverted;
    outcome_.failure = failure;
    outcome_.detail = std::move(detail);
    return outcome_;
  }

  ConvertOutcome Stopped() {
    outcome_.result = ConvertResult::Stopped;
    return outcome_;
  }

  const std::string& outDir_;
  ConvertEvents& events_;
  const ConvertOptions& options_;
  PacReader reader_;
  std::vector<os::FileId> protected_;  // the archive first
  ConvertOutcome outcome_;
};

}  // namespace

std::string CountText(int64_t done, int64_t total) {
  return "[" + std::to_string(done) + "/" + std::to_string(total) + "]";
}

ConvertOutcome ConvertArchive(const std::string& archivePath, const std::string& outDir, ConvertEvents& events,
                              const ConvertOptions& options) {
  Conversion conversion(outDir, events, options);
  try {
    return conversion.Run(archivePath);
  } catch (const std::bad_alloc&) {
    return conversion.OutOfMemory();
  }
}

}  // namespace pac
