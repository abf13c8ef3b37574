#include "conversion.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "entry_names.h"
#include "entry_source.h"
#include "pac_reader.h"

namespace pac {

namespace {

// A stop request is looked at between pieces of this size of a large file.
constexpr size_t kWriteChunk = size_t{16} << 20;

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

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + '/' + name;
}

int WriteAll(int fd, const uint8_t* p, size_t left) {
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

struct WriteResult {
  Failure failure = Failure::None;
  int error = 0;         // errno of the failure
  bool dropped = false;  // a stop came in the middle; nothing was kept
};

// Writes the entry's content as a new file at `path`, as its bytes become
// final. The file is opened with O_NOFOLLOW, so that a planted symbolic
// link cannot send the bytes elsewhere; a file that was not completed is
// removed.
WriteResult WriteContent(const std::string& path, EntrySource& source, EntryJob& job, const StopPoll& stop) {
  WriteResult result;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return {Failure::CannotCreateOutput, errno};
  const size_t size = job.content.size();
  for (size_t written = 0; written < size && result.error == 0;) {
    const size_t ready = source.WaitReady(job, written, stop);
    if (ready == written) {
      result.dropped = true;
      break;
    }
    const size_t upTo = std::min(ready, written + kWriteChunk);
    result.error = WriteAll(fd, job.content.data() + written, upTo - written);
    written = upTo;
    if (written < size && stop && stop()) result.dropped = true;
    if (result.dropped) break;
  }
  if (::close(fd) != 0 && result.error == 0) result.error = errno;
  if (result.error != 0 || result.dropped) ::unlink(path.c_str());
  if (result.error != 0) result.failure = Failure::CannotWriteOutput;
  return result;
}

}  // namespace

bool IsFatal(Failure failure) {
  return failure == Failure::OutOfMemory || failure == Failure::CannotCreateOutput ||
         failure == Failure::CannotWriteOutput;
}

std::string CountText(int64_t done, int64_t total) {
  return "[" + std::to_string(done) + "/" + std::to_string(total) + "]";
}

ConvertOutcome ConvertArchive(const std::string& archivePath, const std::string& outDir, ConvertEvents& events,
                              const ConvertOptions& options) {
  ConvertOutcome outcome;
  PacReader reader;
  auto fail = [&](Failure failure, std::string detail) {
    // Decoding a name costs an iconv call, so only failures pay for it.
    if (outcome.atEntry) outcome.entryName = PrintableName(reader.entry(outcome.entryIndex).NameBytes());
    outcome.result = ConvertResult::NotConverted;
    outcome.failure = failure;
    outcome.detail = std::move(detail);
    return outcome;
  };
  auto stopped = [&] {
    outcome.result = ConvertResult::Stopped;
    return outcome;
  };

  if (ReadStatus s = reader.Open(archivePath); s != ReadStatus::Ok) return fail(FailureOf(s), reader.error());
  const uint32_t count = reader.header().count;
  events.OnArchiveOpened(count);
  if (ReadStatus s = reader.ReadDirectory(); s != ReadStatus::Ok) return fail(FailureOf(s), reader.error());

  // An existing folder is used as it is; a folder that cannot be made shows
  // up as the first output file that cannot be created.
  std::error_code ignored;
  std::filesystem::create_directories(outDir, ignored);

  // Where other threads do the work, the loop may wait; it keeps asking
  // whether to stop meanwhile, so that a stop never waits for a large entry.
  const uint64_t entryBytes = reader.fileSize() - reader.position();
  const bool worthThreads = count > 1 && entryBytes / count >= options.threadsFromAverageEntry;
  const unsigned threads = worthThreads ? options.threads : 1;
  const std::unique_ptr<EntrySource> source = MakeEntrySource(reader, count, threads);
  const StopPoll stop = threads > 1 ? StopPoll([&events] { return events.ShouldStop(); }) : StopPoll();
  for (uint32_t index = 0; index < count; ++index) {
    outcome.atEntry = true;
    outcome.entryIndex = index;
    if (events.ShouldStop()) return stopped();
    EntryJob* job = source->Next(index, stop);
    if (job == nullptr) return stopped();
    if (job->readStatus != ReadStatus::Ok) return fail(FailureOf(job->readStatus), job->readError);

    outcome.outputPath = JoinPath(outDir, job->name.name);
    events.OnEntryStarted(index, outcome.outputPath);
    if (job->failure != Failure::None) return fail(job->failure, job->detail);
    source->Start(*job);
    const WriteResult written = WriteContent(outcome.outputPath, *source, *job, stop);
    if (written.dropped) return stopped();
    if (written.failure != Failure::None) return fail(written.failure, std::strerror(written.error));
    events.OnEntryWritten(index, job->content.size());
    source->Release(*job);
  }

  ConvertOutcome converted;
  converted.result = ConvertResult::Converted;
  return converted;
}

}  // namespace pac
