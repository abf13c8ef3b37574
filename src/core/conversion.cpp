#include "conversion.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <span>

#include "byte_buffer.h"
#include "cmp_decoder.h"
#include "entry_names.h"
#include "pac_reader.h"

namespace pac {

namespace {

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

// Writes `data` as the whole content of a new file at `path`. Returns 0, or
// the errno of the failure; a file that could not be completed is removed.
// O_NOFOLLOW keeps a planted symbolic link from sending the bytes elsewhere.
int WriteWholeFile(const std::string& path, std::span<const uint8_t> data, Failure& failure) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    failure = Failure::CannotCreateOutput;
    return errno;
  }
  int error = 0;
  const uint8_t* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(path.c_str());
    failure = Failure::CannotWriteOutput;
  }
  return error;
}

}  // namespace

bool IsFatal(Failure failure) {
  return failure == Failure::OutOfMemory || failure == Failure::CannotCreateOutput ||
         failure == Failure::CannotWriteOutput;
}

std::string CountText(int64_t done, int64_t total) {
  return "[" + std::to_string(done) + "/" + std::to_string(total) + "]";
}

ConvertOutcome ConvertArchive(const std::string& archivePath, const std::string& outDir, ConvertEvents& events) {
  ConvertOutcome outcome;
  auto fail = [&](Failure failure, std::string detail) {
    outcome.result = ConvertResult::NotConverted;
    outcome.failure = failure;
    outcome.detail = std::move(detail);
    return outcome;
  };

  PacReader reader;
  if (ReadStatus s = reader.Open(archivePath); s != ReadStatus::Ok) return fail(FailureOf(s), reader.error());
  const uint32_t count = reader.header().count;
  events.OnArchiveOpened(count);
  if (ReadStatus s = reader.ReadDirectory(); s != ReadStatus::Ok) return fail(FailureOf(s), reader.error());

  // An existing folder is used as it is; a folder that cannot be made shows
  // up as the first output file that cannot be created.
  std::error_code ignored;
  std::filesystem::create_directories(outDir, ignored);

  ByteBuffer entryBytes;
  ByteBuffer decoded;
  for (uint32_t index = 0; index < count; ++index) {
    if (events.ShouldStop()) {
      outcome.result = ConvertResult::Stopped;
      outcome.atEntry = true;
      outcome.entryIndex = index;
      return outcome;
    }
    const PacEntry entry = reader.entry(index);
    outcome.atEntry = true;
    outcome.entryIndex = index;
    outcome.entryName = PrintableName(entry.NameBytes());
    if (ReadStatus s = reader.ReadEntry(entry, entryBytes); s != ReadStatus::Ok)
      return fail(FailureOf(s), reader.error());

    const OutputName name = EntryOutputName(entry, entryBytes.span());
    outcome.outputPath = JoinPath(outDir, name.name);
    events.OnEntryStarted(index, outcome.outputPath);

    std::span<const uint8_t> data = entryBytes.span();
    if (entry.IsCompressed()) {
      // An entry too short for its head decodes to nothing.
      const auto view = ViewCmpEntry(entryBytes.span());
      const size_t origSize = view ? view->header.origSize : 0;
      if (view && origSize > MaxDecodedSize(view->stream.size()))
        return fail(Failure::DamagedArchive, "the entry claims " + std::to_string(origSize) +
                                                 " decoded bytes, more than its " +
                                                 std::to_string(view->stream.size()) + "-byte stream can hold");
      if (!decoded.Resize(origSize)) return fail(Failure::OutOfMemory, "no memory to decode the entry");
      if (view) DecodeCmp(view->stream.data(), view->stream.size(), decoded.data(), origSize);
      data = decoded.span();
    }

    if (!name.usable) return fail(Failure::CannotCreateOutput, "the entry's name cannot be a file name");
    Failure writeFailure = Failure::None;
    if (const int error = WriteWholeFile(outcome.outputPath, data, writeFailure); error != 0)
      return fail(writeFailure, std::strerror(error));
    events.OnEntryWritten(index, data.size());
  }

  ConvertOutcome converted;
  converted.result = ConvertResult::Converted;
  return converted;
}

}  // namespace pac
