// Converting one archive into files: the loop that the window and the
// command line share. The front end sees progress, the stop request and each
// entry's destination through ConvertEvents; the outcome says how it ended.
#pragma once

#include <cstdint>
#include <string>

namespace pac {

enum class ConvertResult : int32_t {
  NotConverted = -1,  // not a PAC1 file, cannot be opened, or damaged
  Converted = 0,      // every entry written
  Stopped = 1,        // a stop request ended it before an entry
};

enum class Failure {
  None,
  NotPac,  // silent: the file simply is not an archive
  CannotOpenArchive,
  DamagedArchive,      // files written so far stay
  OutOfMemory,         // fatal
  CannotCreateOutput,  // fatal; also an entry name that cannot be a file
  CannotWriteOutput,   // fatal; the incomplete file has been removed
};

// Fatal failures end the front end with exit status 1.
bool IsFatal(Failure failure);

struct ConvertOutcome {
  ConvertResult result = ConvertResult::NotConverted;
  Failure failure = Failure::None;
  bool atEntry = false;  // the failure or stop came at entry entryIndex
  uint32_t entryIndex = 0;
  std::string entryName;   // its stored name, printable
  std::string outputPath;  // for CannotCreateOutput and CannotWriteOutput
  std::string detail;      // English, for logs and the command line
};

class ConvertEvents {
 public:
  virtual ~ConvertEvents() = default;
  // The header was accepted; the archive claims `count` entries.
  virtual void OnArchiveOpened(uint32_t count) { (void)count; }
  // Asked before every entry, never while one is being written; the window
  // lets its queued messages (a press of Stop) run here. With more than one
  // thread it is also asked every few milliseconds while the loop waits for
  // an entry and between stretches of a large file, from the calling
  // thread; a yes then drops that entry, leaving no file of it.
  virtual bool ShouldStop() { return false; }
  // Entry `index` has been read and is about to be written to `outputPath`.
  virtual void OnEntryStarted(uint32_t index, const std::string& outputPath) {
    (void)index;
    (void)outputPath;
  }
  // Entry `index` is complete on disk with `bytesWritten` bytes.
  virtual void OnEntryWritten(uint32_t index, uint64_t bytesWritten) {
    (void)index;
    (void)bytesWritten;
  }
};

// Worker threads hold at most this many entries each.
inline constexpr unsigned kEntriesPerThread = 2;

struct ConvertOptions {
  // With more than one, that many worker threads read and decode entries
  // ahead of the loop, holding at most kEntriesPerThread x threads of them.
  unsigned threads = 1;
  // An archive whose entries average fewer bytes is converted without
  // workers whatever `threads` says: handing an entry to a worker and
  // waking it costs about as much as writing a small file.
  uint64_t threadsFromAverageEntry = uint64_t{16} << 10;
};

// Converts the archive at `archivePath` into `outDir`, which is created
// (with its parents) once the header has been accepted. Stored entries are
// written unchanged, CMP1 entries decoded; names follow EntryOutputName.
// Files are written in directory order by the calling thread, which also
// receives every event, so the files and the outcome follow the same rules
// whether or not worker threads decode.
ConvertOutcome ConvertArchive(const std::string& archivePath, const std::string& outDir, ConvertEvents& events,
                              const ConvertOptions& options = {});

// "[done/total]".
std::string CountText(int64_t done, int64_t total);

}  // namespace pac
