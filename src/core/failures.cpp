#include "failures.h"

#include "pac_format.h"

namespace pac {

namespace {

struct Row {
  Failure failure;
  int exitStatus;
  bool fatal;
};

constexpr Row kTable[] = {
    {Failure::None, 0, false},
    {Failure::NotPac, 3, false},
    {Failure::CannotOpenArchive, 3, false},
    {Failure::DamagedArchive, 3, false},
    {Failure::OutOfMemory, 1, true},
    {Failure::CannotCreateOutput, 1, true},
    {Failure::CannotWriteOutput, 1, true},
    {Failure::CannotReadInput, 1, true},
    {Failure::RefusedInput, 1, true},
    {Failure::CannotWriteArchive, 1, true},
};

const Row& RowOf(Failure failure) {
  for (const Row& row : kTable)
    if (row.failure == failure) return row;
  return kTable[0];
}

}  // namespace

bool IsFatal(Failure failure) { return RowOf(failure).fatal; }

int ExitStatusFor(Failure failure) { return RowOf(failure).exitStatus; }

std::string Describe(const FailureReport& r) {
  const std::string entry = r.atEntry ? "entry " + std::to_string(r.entryIndex) + " (" + r.entryName + "): " : "";
  switch (r.failure) {
    case Failure::None: return {};
    case Failure::NotPac: return "not a PAC1 archive";
    case Failure::CannotOpenArchive: return "cannot open: " + r.detail;
    case Failure::DamagedArchive: return "damaged archive: " + entry + r.detail;
    case Failure::OutOfMemory: return entry + "out of memory: " + r.detail;
    case Failure::CannotCreateOutput: return entry + "cannot create " + r.path + ": " + r.detail;
    case Failure::CannotWriteOutput:
      return entry + "cannot write " + r.path + ": " + r.detail + " (incomplete file removed)";
    case Failure::CannotReadInput: return r.detail;
    case Failure::RefusedInput: return "refused: " + r.detail;
    case Failure::CannotWriteArchive: return r.detail;
  }
  return r.detail;
}

std::string ImpossibleOrigSize(uint64_t origSize, uint64_t streamSize) {
  return "the entry claims " + std::to_string(origSize) + " decoded bytes, more than its " +
         std::to_string(streamSize) + "-byte stream can hold (at most " + std::to_string(MaxDecodedSize(streamSize)) +
         ")";
}

std::string CaseNote(const std::string& outputName, uint32_t earlierIndex, const std::string& earlierName) {
  return "note: its file " + outputName + " differs only in letter case from " + earlierName + " of entry " +
         std::to_string(earlierIndex) + ", which it replaces where case is ignored (Windows, macOS)";
}

std::string CaseReplaced(uint32_t index, const std::string& entryName, const std::string& outputName,
                         uint32_t earlierIndex, const std::string& earlierName) {
  return "entry " + std::to_string(index) + " (" + entryName + "): its file " + outputName + " replaced " +
         earlierName + " of entry " + std::to_string(earlierIndex) +
         ", which differs only in letter case: Windows takes them for one name";
}

}  // namespace pac
