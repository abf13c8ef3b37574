#include <cstdio>
#include <string>
#include <vector>

#include "byte_buffer.h"
#include "cmp_scan.h"
#include "commands.h"
#include "entry_names.h"
#include "pac_format.h"
#include "pac_reader.h"
#include "report.h"

namespace pacconv {

namespace {

// Everything that makes an archive untrustworthy, found without writing a
// byte. Problems are printed one per line as they are found so that a huge
// archive shows them at once.
class Checker {
 public:
  explicit Checker(const std::string& archive) : archive_(archive) {}

  // False only when memory runs out, which ends pacconv.
  bool Run() {
    pac::PacReader reader;
    pac::ReadStatus status = reader.Open(archive_);
    if (status == pac::ReadStatus::NotPac) return Problem("not a PAC1 archive");
    if (status == pac::ReadStatus::CannotOpen) return Problem("cannot open: " + reader.error());
    if (status == pac::ReadStatus::Ok) status = reader.ReadDirectory();
    if (status == pac::ReadStatus::OutOfMemory) return OutOfMemory(reader.error());
    if (status == pac::ReadStatus::Damaged) return Problem("damaged header or directory: " + reader.error());

    const uint32_t count = reader.header().count;
    for (uint32_t i = 0; i < count; ++i) {
      const pac::PacEntry entry = reader.entry(i);
      entry_ = "entry " + std::to_string(i) + " (" + pac::PrintableName(entry.NameBytes()) + ")";
      // Stored entries need only the head for their name; CMP1 entries are
      // read whole to walk their stream.
      status = entry.IsCompressed() ? reader.ReadEntry(entry, bytes_)
                                    : reader.ReadEntryHead(entry, pac::kEntryHeadSize, bytes_);
      if (status == pac::ReadStatus::OutOfMemory) return OutOfMemory(reader.error());
      if (status != pac::ReadStatus::Ok) {
        Problem("runs past the end of the file: " + reader.error());
        if (i + 1 < count) Problem("the " + std::to_string(count - i - 1) + " entries after it cannot be located");
        break;
      }
      if (!pac::EntryOutputName(entry, bytes_.span()).usable) Problem("the name cannot be a file name");
      if (entry.IsCompressed()) CheckStream(entry);
    }
    entry_.clear();
    std::printf("%s: %u entries, %s\n", archive_.c_str(), count,
                problems_ == 0 ? "no problems" : (std::to_string(problems_) + " problems").c_str());
    return true;
  }

  unsigned problems() const { return problems_; }

 private:
  void CheckStream(const pac::PacEntry& entry) {
    const auto view = pac::ViewCmpEntry(bytes_.span());
    if (!view) {
      Problem("CMP1 entry of " + std::to_string(entry.size) + " bytes, too short for its 12-byte head");
      return;
    }
    const uint64_t origSize = view->header.origSize;
    const uint64_t packedSize = view->stream.size();
    if (view->header.packedSize > packedSize)
      Problem("packedSize " + std::to_string(view->header.packedSize) + " goes beyond the entry, which holds " +
              std::to_string(packedSize) + " stream bytes");
    if (origSize > pac::MaxDecodedSize(packedSize)) {
      Problem("origSize " + std::to_string(origSize) + " is impossible for a " + std::to_string(packedSize) +
              "-byte stream (at most " + std::to_string(pac::MaxDecodedSize(packedSize)) + ")");
      return;
    }
    const pac::CmpScan scan = pac::ScanCmp(view->stream.data(), view->stream.size(), origSize);
    if (scan.EndsEarly(origSize))
      Problem("the stream ends after " + std::to_string(scan.produced) + " of " + std::to_string(origSize) +
              " bytes (extract fills the rest with zeros)");
    if (scan.GoesOn()) {
      std::string what = "the stream goes on after origSize " + std::to_string(origSize) + " is reached:";
      if (scan.unusedBytes > 0) what += " " + std::to_string(scan.unusedBytes) + " bytes unused";
      if (scan.overshoot > 0)
        what += std::string(scan.unusedBytes > 0 ? "," : "") + " its last match runs " +
                std::to_string(scan.overshoot) + " bytes past";
      Problem(what);
    }
  }

  bool Problem(const std::string& what) {
    ++problems_;
    std::printf("%s: %s%s%s\n", archive_.c_str(), entry_.c_str(), entry_.empty() ? "" : ": ", what.c_str());
    return true;
  }

  bool OutOfMemory(const std::string& detail) {
    PrintError(archive_, (entry_.empty() ? "" : entry_ + ": ") + "out of memory: " + detail);
    return false;
  }

  const std::string& archive_;
  std::string entry_;
  pac::ByteBuffer bytes_;
  unsigned problems_ = 0;
};

}  // namespace

int RunCheck(const std::vector<std::string>& archives) {
  int status = kExitOk;
  for (const std::string& archive : archives) {
    Checker checker(archive);
    if (!checker.Run()) return kExitFatal;
    if (checker.problems() > 0) status = kExitNotConverted;
  }
  std::fflush(stdout);
  return status;
}

}  // namespace pacconv
