#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "conversion.h"
#include "entry_names.h"
#include "os.h"
#include "report.h"

namespace pacconv {

namespace {

class ExtractEvents : public pac::ConvertEvents {
 public:
  ExtractEvents(const std::string& archive, bool showProgress) : archive_(archive), progress_(showProgress) {}
  void OnArchiveOpened(uint32_t count) override { progress_.Start(count); }
  bool ShouldStop() override { return os::StopRequested(); }
  void OnEntryWritten(uint32_t, uint64_t bytes) override { progress_.Advance(bytes); }
  void OnReplacedIgnoringCase(uint32_t, const std::string& message) override {
    progress_.Clear();
    PrintError(archive_, message);
  }
  void Finish() { progress_.Finish(); }

 private:
  const std::string& archive_;
  ProgressLine progress_;
};

// game.pac goes to ./game, as the window puts it beside itself; nullopt
// when the archive's name gives no folder that is not the archive itself.
std::optional<std::string> DefaultOutputDir(const std::string& archive) {
  const std::optional<std::string> folder = pac::DefaultFolderName(pac::FileNameOf(archive));
  if (!folder) return std::nullopt;
  const std::optional<os::FileId> archiveId = os::IdOf(archive, true);
  if (archiveId && archiveId == os::IdOf(*folder, true)) return std::nullopt;
  return folder;
}

}  // namespace

int RunExtract(const ExtractOptions& options) {
  std::vector<std::string> outDirs;
  pac::ConvertOptions convert{.threads = options.jobs};
  for (const std::string& archive : options.archives) {
    const std::optional<std::string> dir = options.outDir.empty() ? DefaultOutputDir(archive) : options.outDir;
    if (!dir) {
      PrintError(archive, "its name gives no output folder of its own; name one with -o DIR");
      return kExitUsage;
    }
    if (const std::string why = pac::WhyNotAnOutputPath(*dir); !why.empty())
      return Report({.failure = pac::Failure::CannotCreateOutput, .where = archive, .path = *dir, .detail = why});
    outDirs.push_back(*dir);
    // No archive named here may be replaced by an entry of another.
    if (const std::optional<os::FileId> id = os::IdOf(archive, true)) convert.protectedFiles.push_back(*id);
  }

  int status = kExitOk;
  for (size_t i = 0; i < options.archives.size(); ++i) {
    if (os::StopRequested()) return ExitStatusForSignal();
    const std::string& archive = options.archives[i];
    ExtractEvents events(archive, !options.quiet);
    const pac::ConvertOutcome outcome = pac::ConvertArchive(archive, outDirs[i], events, convert);
    events.Finish();
    if (outcome.result == pac::ConvertResult::Stopped) {
      PrintError(archive, "stopped before entry " + std::to_string(outcome.entryIndex));
      return ExitStatusForSignal();
    }
    if (outcome.failure == pac::Failure::None) continue;
    const int exit = Report(outcome);
    if (pac::IsFatal(outcome.failure)) return exit;
    status = exit;
  }
  return status;
}

}  // namespace pacconv
