// Making archives: pack turns every file of a folder into an entry; repack
// rewrites an archive, taking each entry from the folder where it holds the
// file extract would write for it. Both write through PacWriter, so the
// target appears only complete, and both refuse every file that cannot
// become an entry before anything is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cmp_encoder.h"
#include "failures.h"
#include "os.h"
#include "pac_format.h"

namespace pacconv {

class PackEvents {
 public:
  virtual ~PackEvents() = default;
  // A file of the folder that is not taken in, and the line that says why.
  virtual void OnSkipped(const std::string& path, const std::string& why) {
    (void)path;
    (void)why;
  }
  // A file that cannot become an entry (Failure::RefusedInput, where the
  // file); every one is told before the operation gives up.
  virtual void OnRefused(const FailureReport& refusal) { (void)refusal; }
  virtual void OnStarted(uint32_t entries) { (void)entries; }
  // Another pacconv is writing an archive in the target's folder; this one
  // waits until it is done.
  virtual void OnWaiting(const std::string& archive) { (void)archive; }
  // An entry of `bytes` bytes was written (for progress).
  virtual void OnEntryWritten(uint64_t bytes) { (void)bytes; }
  // repack: entry `index` now holds the file `name`, or the file was added.
  virtual void OnReplaced(uint32_t index, const std::string& name) {
    (void)index;
    (void)name;
  }
  virtual void OnAdded(uint32_t index, const std::string& name) {
    (void)index;
    (void)name;
  }
  // repack: the file's new content makes extract write it as `newName`.
  virtual void OnRenamed(const std::string& path, const std::string& newName) {
    (void)path;
    (void)newName;
  }
  // Asked between entries; yes abandons the archive.
  virtual bool ShouldStop() { return os::StopRequested(); }
  // Asked just before the archive takes the target's place; no abandons it.
  virtual bool ReadyToCommit() { return true; }
};

// What pack or repack wrote: nothing unless the archive is complete.
struct Packed {
  uint32_t entries = 0;   // pack: all; repack: those of the original
  uint32_t replaced = 0;  // repack
  uint32_t added = 0;     // repack
};
// A stop leaves the target as it was, and so does a failure.
using PackOutcome = Outcome<Packed>;

struct PackRequest {
  std::string dir;
  std::string archive;
  CmpLevel level = CmpLevel::Fast;
  bool store = false;        // no entry compressed
  bool followLinks = false;  // links to files outside `dir` are packed too
  // Compressed entries are encoded on this many threads ahead of the
  // writer; the archive is the same for any number.
  unsigned threads = 1;
};
PackOutcome Pack(const PackRequest& request, PackEvents& events);

struct RepackRequest {
  std::string original;
  std::string archive;  // may be the original
  std::string dir;
  bool add = false;          // files that match no entry become new entries
  bool followLinks = false;  // links to files outside `dir` are taken too
  bool store = false;        // replaced and added entries are stored, not compressed
  // Files are set against their entries on this many threads ahead of the
  // writer; the archive is the same for any number.
  unsigned threads = 1;
};
PackOutcome Repack(const RepackRequest& request, PackEvents& events);

}  // namespace pacconv
