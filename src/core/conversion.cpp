#include "conversion.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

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

// Output files are opened with O_NOFOLLOW, so that a planted symbolic link
// cannot send the bytes elsewhere; a file that could not be completed is
// removed. The functions return 0 or the errno of the failure.
int CreateOutput(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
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

int FinishOutput(int fd, const std::string& path, int error, Failure& failure) {
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(path.c_str());
    failure = Failure::CannotWriteOutput;
  }
  return error;
}

// Writes `data` as the whole content of a new file at `path`.
int WriteWholeFile(const std::string& path, std::span<const uint8_t> data, Failure& failure) {
  const int fd = CreateOutput(path);
  if (fd < 0) {
    failure = Failure::CannotCreateOutput;
    return errno;
  }
  return FinishOutput(fd, path, WriteAll(fd, data.data(), data.size()), failure);
}

// From this decoded size on, decoding and writing overlap: copying into the
// page cache costs about a third of the decoding, and a helper thread can
// do it while the next stretch is decoded. Below it a thread costs more
// than it saves.
constexpr size_t kOverlapFrom = size_t{1} << 20;
constexpr size_t kStretch = size_t{256} << 10;
// Reading ahead keeps a second entry buffer; this bounds what it adds to
// the memory that the largest entry and its decoded data take anyway.
constexpr size_t kReadAheadUpTo = size_t{8} << 20;

// Decodes `view` into `out` (origSize bytes) and writes it all as a new file
// at `path`, the same bytes DecodeCmp and WriteWholeFile would give.
int DecodeToFile(const std::string& path, const CmpView& view, uint8_t* out, size_t origSize, Failure& failure) {
  CmpDecoder decoder(view.stream.data(), view.stream.size(), out, origSize);
  std::mutex mutex;
  std::condition_variable moreFinal;
  size_t final = 0;  // leading bytes of out that no longer change
  // The writer's results, read once it has ended. Creating and closing the
  // file happen there too: on a journalling file system they take time.
  int createError = 0;
  int error = 0;
  auto writeAsDecoded = [&] {
    const int fd = CreateOutput(path);
    if (fd < 0) {
      createError = errno;
      return;
    }
    int writeError = 0;
    for (size_t written = 0; written < origSize && writeError == 0;) {
      size_t upTo;
      {
        std::unique_lock lock(mutex);
        moreFinal.wait(lock, [&] { return final > written; });
        upTo = final;
      }
      writeError = WriteAll(fd, out + written, upTo - written);
      written = upTo;
    }
    error = FinishOutput(fd, path, writeError, failure);
  };
  std::thread writer;
  try {
    writer = std::thread(writeAsDecoded);
  } catch (const std::system_error&) {
    // No thread to be had: decode first, then write, as for small entries.
    decoder.DecodeSome(origSize);
    return WriteWholeFile(path, {out, origSize}, failure);
  }
  for (size_t want = kStretch; !decoder.finished(); want += kStretch) {
    const size_t now = decoder.DecodeSome(want);
    {
      std::lock_guard lock(mutex);
      final = now;
    }
    moreFinal.notify_one();
  }
  writer.join();
  if (createError != 0) failure = Failure::CannotCreateOutput;
  return createError != 0 ? createError : error;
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
  PacReader reader;
  auto fail = [&](Failure failure, std::string detail) {
    // Decoding a name costs an iconv call, so only failures pay for it.
    if (outcome.atEntry) outcome.entryName = PrintableName(reader.entry(outcome.entryIndex).NameBytes());
    outcome.result = ConvertResult::NotConverted;
    outcome.failure = failure;
    outcome.detail = std::move(detail);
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

  // While a large entry is decoded, the next entry is read ahead if it is
  // small enough for the spare buffer, so that its read overlaps decoding.
  // Entries read in turn always go to buffer 0; buffer 1 only ever holds
  // entries read ahead, which bounds the memory it can take.
  ByteBuffer entryBuffers[2];
  ByteBuffer decoded;
  std::future<ReadStatus> readAhead;  // of entry index + 1, into aheadBuffer
  int aheadBuffer = 1;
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
    const int current = readAhead.valid() ? aheadBuffer : 0;
    ByteBuffer& entryBytes = entryBuffers[current];
    if (ReadStatus s = readAhead.valid() ? readAhead.get() : reader.ReadEntry(entry, entryBytes); s != ReadStatus::Ok)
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
      if (view && name.usable && origSize >= kOverlapFrom) {
        if (index + 1 < count && reader.entry(index + 1).size <= kReadAheadUpTo) {
          aheadBuffer = 1 - current;
          try {
            readAhead = std::async(std::launch::async, [&reader, next = reader.entry(index + 1),
                                                        &into = entryBuffers[aheadBuffer]] {
              return reader.ReadEntry(next, into);
            });
          } catch (const std::system_error&) {
            // Without a thread the next entry is simply read in turn.
          }
        }
        Failure writeFailure = Failure::None;
        if (const int error = DecodeToFile(outcome.outputPath, *view, decoded.data(), origSize, writeFailure);
            error != 0)
          return fail(writeFailure, std::strerror(error));
        events.OnEntryWritten(index, origSize);
        continue;
      }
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
