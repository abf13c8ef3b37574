// Converting one archive into files: the loop that the window and the
// command line share. The front end sees progress, the stop request and each
// entry's destination through ConvertEvents; the outcome says how it ended.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "entry_names.h"
#include "failures.h"
#include "os.h"
#include "threads_worth.h"

namespace pacconv {

// What a conversion wrote, as far as it went.
struct Converted {
  uint32_t written = 0;  // files
  uint64_t bytes = 0;    // in them
  uint32_t kept = 0;     // entries not written, with keepExisting
};
using ConvertOutcome = Outcome<Converted>;

// How the window counts an archive.
enum class ConvertResult : int32_t {
  NotConverted = -1,  // not a PAC1 file, cannot be opened, or damaged
  Converted = 0,      // every entry written
  Stopped = 1,        // a stop request ended it before an entry
};
ConvertResult ResultOf(const ConvertOutcome& outcome);

class ConvertEvents {
 public:
  virtual ~ConvertEvents() = default;
  // The header was accepted; the archive claims `count` entries.
  virtual void OnArchiveOpened(uint32_t count) { (void)count; }
  // Asked before every entry, never while one is being written; the window
  // lets its queued messages (a press of Stop) run here. With worker
  // threads it is also asked every few milliseconds while the loop waits
  // for an entry, from the calling thread.
  virtual bool ShouldStop() { return false; }
  // Asked between pieces of the entries being written, from any thread:
  // yes drops those entries at once, leaving no file of them, and ends the
  // conversion as stopped. By default: a stop signal came (os::StopSignal).
  virtual bool ShouldAbort() { return os::StopRequested(); }
  // Entry `index` has been read and is about to be written to `outputPath`.
  virtual void OnEntryStarted(uint32_t index, const std::string& outputPath) {
    (void)index;
    (void)outputPath;
  }
  // With ConvertOptions::png: entry `index`, a bitmap, is complete at
  // `outputPath` as the bitmap it is, since a PNG would not carry it.
  virtual void OnKeptAsBitmap(uint32_t index, const std::string& outputPath, const BitmapProblem& why) {
    (void)index;
    (void)outputPath;
    (void)why;
  }
  // Entry `index` is complete on disk with `bytesWritten` bytes.
  virtual void OnEntryWritten(uint32_t index, uint64_t bytesWritten) {
    (void)index;
    (void)bytesWritten;
  }
  // After OnEntryWritten: the entry's stream ended before origSize, and the
  // rest of its file is zeros. The warning's line is DescribeWarning's.
  virtual void OnEntryZeroFilled(const FailureReport& warning) { (void)warning; }
  // Instead of OnEntryWritten, with keepExisting: what had the name before
  // the run is left as it was, and the entry is not written.
  virtual void OnEntryKept(uint32_t index, const std::string& outputPath) {
    (void)index;
    (void)outputPath;
  }
  // Entry `index` is not one the filter chooses; nothing is announced or
  // written for it.
  virtual void OnEntryNotChosen(uint32_t index) { (void)index; }
  // Where names that differ only in letter case are one file (Windows):
  // entry `index` replaced the file of an earlier entry whose name is
  // the same but for case, and `message` says so.
  virtual void OnReplacedIgnoringCase(uint32_t index, const std::string& message) {
    (void)index;
    (void)message;
  }
};

struct ConvertOptions {
  // With more than one, that many worker threads read, decode and write
  // entries ahead of the loop, each into a temporary file that the loop
  // renames in archive order.
  unsigned threads = 1;
  // Archives with fewer bytes of CMP1 entries than this are converted
  // without workers whatever `threads` says: copying stored entries is the
  // file system's work, which more threads do not speed up.
  uint64_t threadsFromCmpBytes = kThreadsFromCmpBytes;
  // Files that no output may replace, besides the archive itself (pacconv
  // protects every archive named on its command line).
  std::vector<os::FileId> protectedFiles;
  // Entries the filter does not choose are passed over: their names and
  // content are not judged, only that they lie in the file. The filter
  // notes every entry it sees, so that one filter can tell, after several
  // archives, which include patterns matched nothing. Null: every entry.
  EntryFilter* filter = nullptr;
  // What has an output's name and existed before the run is kept, and the
  // entry is not written; a file the run wrote itself is replaced as
  // always. The run is one conversion, or all those that share
  // `writtenByRun`, where each adds the files it writes.
  bool keepExisting = false;
  std::set<os::FileId>* writtenByRun = nullptr;
  // Bitmaps as PNG images (bitmap_png) named by BitmapForm::Png, each
  // decoded whole in memory first; those a PNG would not carry stay
  // bitmaps.
  bool png = false;
};

// Memory each worker thread (or the calling thread, without workers) holds:
// the stored bytes of the CMP1 entry at hand and this much besides.
inline constexpr size_t kPieceSize = size_t{1} << 20;

// Converts the archive at `archivePath` into `outDir`, which is created
// (with its parents) once the header has been accepted. Stored entries are
// written unchanged, CMP1 entries decoded; names follow EntryOutputName.
// Each file is written under a temporary name and renamed in directory
// order by the calling thread, which also receives every event, so the
// files and the outcome follow the same rules whether or not workers help:
// a later entry of the same name replaces the earlier file, and after a
// failure or a stop at an entry nothing of it or after it exists. What has
// an entry's name before is replaced whole, never written through, unless
// options.keepExisting keeps it.
ConvertOutcome ConvertArchive(const std::string& archivePath, const std::string& outDir, ConvertEvents& events,
                              const ConvertOptions& options = {});

// "[done/total]".
std::string CountText(int64_t done, int64_t total);

}  // namespace pacconv
