// Looking into an archive without writing anything: what list shows and
// what check finds. Both walk the archive with the one reader and judge
// names and damage by the same rules as extraction, so that they never
// disagree with what extract writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "entry_names.h"
#include "failures.h"
#include "pac_format.h"

namespace pac {

struct ListedEntry {
  uint32_t index = 0;
  PacEntry entry;
  std::string name;                     // printable: bytes that do not decode as \xNN
  bool nameDecodes = true;              // the stored bytes are CP932
  std::optional<uint32_t> decodedSize;  // origSize of a CMP1 entry (0 when too short for its head)
  OutputName output;                    // what extract writes
  // The earlier entry whose output name is the same but for letter case:
  // where case is ignored, this entry's file replaces that one's.
  std::optional<CaseMatch> sameIgnoringCase;
};

class ListEvents {
 public:
  virtual ~ListEvents() = default;
  // The header and the directory were read.
  virtual void OnListed(uint32_t count) = 0;
  virtual void OnEntry(const ListedEntry& entry) = 0;
};

// Lists every entry in directory order, reading no more than the head of
// CMP1 entries. Damage ends the listing where it is found (a report with
// atEntry for an entry that runs past the file).
FailureReport ListArchive(const std::string& archivePath, ListEvents& events);

class CheckEvents {
 public:
  virtual ~CheckEvents() = default;
  // One problem; `entry` is null for the header and directory.
  virtual void OnProblem(const ListedEntry* entry, const std::string& what) = 0;
  // Something right here that goes wrong elsewhere (an output name the
  // same as an earlier one's but for letter case): no problem.
  virtual void OnNote(const ListedEntry& entry, const std::string& what) {
    (void)entry;
    (void)what;
  }
};

struct CheckSummary {
  bool opened = false;  // the header and directory could be read
  uint32_t count = 0;
  unsigned problems = 0;
  unsigned notes = 0;
  // Only running out of memory ends a check early; it is fatal.
  FailureReport outOfMemory;
};

// Reads every entry and reports, one by one, everything that makes the
// archive untrustworthy: damage, streams that end early or go on after
// origSize, packedSize beyond the entry, names that cannot be files; and
// as notes, output names that differ from an earlier one's only in case.
CheckSummary CheckArchive(const std::string& archivePath, CheckEvents& events);

}  // namespace pac
