// Every way an operation of the core can fail, and for each the one line
// that tells the user and pacconv's exit status: one table, used by every
// command, so that the same failure always reads and ends the same.
#pragma once

#include <cstdint>
#include <string>

namespace pac {

enum class Failure {
  None,
  NotPac,  // the file simply is not an archive (the window says nothing)
  CannotOpenArchive,
  DamagedArchive,      // files written so far stay
  OutOfMemory,         // fatal
  CannotCreateOutput,  // fatal; also an entry name that cannot be a file
  CannotWriteOutput,   // fatal; the incomplete file has been removed
  CannotReadInput,     // pack and repack: a file of the folder
  RefusedInput,        // pack and repack: a file that cannot become an entry
  CannotWriteArchive,  // pack and repack: the target; it is left as it was
};

// A failure where it happened. Fields that do not apply stay empty.
struct FailureReport {
  Failure failure = Failure::None;
  std::string where;  // what the line is about: the archive, or a file of the folder

  bool atEntry = false;  // it came at entry entryIndex of the archive
  uint32_t entryIndex = 0;
  std::string entryName;  // the stored name, printable
  std::string path;       // the output file it concerns
  std::string detail;     // English: what exactly went wrong
};

// Fatal failures end the whole run: the window and pacconv exit with 1.
bool IsFatal(Failure failure);
// pacconv's exit status: 0 none, 1 fatal or a pack/repack failure, 3 an
// archive not converted (cannot be opened, not PAC1, damaged).
int ExitStatusFor(Failure failure);
// The line that tells the user, without "pacconv: WHERE: " in front.
std::string Describe(const FailureReport& report);

// The wording of damage found in more than one place.
std::string ImpossibleOrigSize(uint64_t origSize, uint64_t streamSize);

// An entry's output name that differs from an earlier entry's only in letter
// case: check's note, on every system, and extract's line where the file
// system ignores case and the earlier file was replaced (Windows).
std::string CaseNote(const std::string& outputName, uint32_t earlierIndex, const std::string& earlierName);
std::string CaseReplaced(uint32_t index, const std::string& entryName, const std::string& outputName,
                         uint32_t earlierIndex, const std::string& earlierName);

}  // namespace pac
