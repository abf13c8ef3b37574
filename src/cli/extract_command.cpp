#include <sched.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "conversion.h"
#include "entry_names.h"
#include "report.h"

namespace pacconv {

unsigned AvailableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

std::string AsciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// game.pac goes to ./game, as the window puts it beside itself.
std::string DefaultOutputDir(const std::string& archivePath) {
  const size_t slash = archivePath.rfind('/');
  const std::string fileName = slash == std::string::npos ? archivePath : archivePath.substr(slash + 1);
  return pac::ChangeFileExt(AsciiLower(fileName), "");
}

class ExtractEvents : public pac::ConvertEvents {
 public:
  explicit ExtractEvents(bool showProgress) : progress_(showProgress) {}
  void OnArchiveOpened(uint32_t count) override { progress_.Start(count); }
  bool ShouldStop() override { return Interrupted(); }
  void OnEntryWritten(uint32_t, uint64_t bytes) override { progress_.Advance(bytes); }
  void Finish() { progress_.Finish(); }

 private:
  ProgressLine progress_;
};

}  // namespace

int RunExtract(const ExtractOptions& options) {
  CatchInterrupt();
  int status = kExitOk;
  for (const std::string& archive : options.archives) {
    if (Interrupted()) return kExitInterrupted;
    ExtractEvents events(!options.quiet);
    const std::string outDir = options.outDir.empty() ? DefaultOutputDir(archive) : options.outDir;
    const pac::ConvertOutcome outcome = pac::ConvertArchive(archive, outDir, events, {.threads = options.jobs});
    events.Finish();
    if (outcome.result == pac::ConvertResult::Stopped) {
      PrintError(archive, "stopped before entry " + std::to_string(outcome.entryIndex));
      return kExitInterrupted;
    }
    if (outcome.failure == pac::Failure::None) continue;
    PrintError(archive, DescribeFailure(outcome));
    if (pac::IsFatal(outcome.failure)) return kExitFatal;
    status = kExitNotConverted;
  }
  return status;
}

}  // namespace pacconv
