#include <cstdio>
#include <optional>
#include <string>

#include "commands.h"
#include "pacconv/entry_names.h"
#include "pacconv/packing.h"
#include "report.h"

namespace pacconv::cli {

namespace {

// Lines about single files go to stderr, what was done to stdout; the
// progress line makes way for both.
class PackPrinter : public pacconv::PackEvents {
 public:
  PackPrinter(bool showProgress, bool stored) : progress_(showProgress), stored_(stored) {}

  void OnSkipped(const std::string& path, const std::string& why) override {
    progress_.Clear();
    PrintError(path, why);
  }
  void OnRefused(const pacconv::FailureReport& refusal) override {
    progress_.Clear();
    PrintFailure(refusal);
  }
  void OnStarted(uint32_t entries) override { progress_.Start(entries); }
  void OnWaiting(const std::string& archive) override { PrintError(archive, pacconv::WaitingForAnother()); }
  void OnEntryWritten(uint64_t bytes) override { progress_.Advance(bytes); }
  void OnReplaced(uint32_t index, const std::string& name) override {
    progress_.Clear();
    PrintOut("replaced entry " + std::to_string(index) + ": " + Shown(name) + "\n");
    std::fflush(stdout);
  }
  void OnAdded(uint32_t index, const std::string& name) override {
    progress_.Clear();
    PrintOut("added entry " + std::to_string(index) + ": " + Shown(name) + "\n");
    std::fflush(stdout);
  }
  // Stored, a bitmap or RIFF file keeps the name stored for it.
  void OnRenamed(const std::string& path, const std::string& newName) override {
    progress_.Clear();
    PrintError(path, pacconv::WrittenAs(newName, stored_));
  }
  // Whatever went to standard output must have arrived before the
  // archive replaces its target.
  bool ReadyToCommit() override {
    progress_.Finish();
    return StdoutWritten();
  }
  void Finish() { progress_.Finish(); }

 private:
  ProgressLine progress_;
  bool stored_;
};

// A device name is refused before the core sees it: the temporary archive
// beside it would reach the device too (NUL.pac.tmp-XXXXXX is NUL), and
// whatever failed then would not say why.
std::optional<int> RefusedTarget(const std::string& archive) {
  const std::string why = pacconv::WhyNotAnOutputPath(archive);
  if (why.empty()) return std::nullopt;
  return Report(
      {.failure = pacconv::Failure::CannotWriteArchive, .where = archive, .detail = pacconv::NotWritten(why)});
}

int Finish(const pacconv::PackOutcome& outcome, PackPrinter& printer) {
  printer.Finish();
  return Report(outcome);
}

}  // namespace

int RunPack(const PackOptions& options) {
  if (const std::optional<int> refused = RefusedTarget(options.archive)) return *refused;
  PackPrinter printer(!options.quiet, options.store);
  const pacconv::PackOutcome outcome = pacconv::Pack(
      {options.dir, options.archive, options.level == "best" ? pacconv::CmpLevel::Best : pacconv::CmpLevel::Fast,
       options.store, options.followLinks, options.jobs},
      printer);
  return Finish(outcome, printer);
}

int RunRepack(const RepackOptions& options) {
  if (const std::optional<int> refused = RefusedTarget(options.archive)) return *refused;
  PackPrinter printer(!options.quiet, options.store);
  const pacconv::PackOutcome outcome = pacconv::Repack(
      {options.original, options.archive, options.dir, options.add, options.followLinks, options.store, options.jobs},
      printer);
  const int status = Finish(outcome, printer);
  if (status != pacconv::kExitOk) return status;
  const pacconv::Packed& done = outcome.done;
  PrintOut(Grouped(done.replaced) + " of " + Counted(done.entries, "entry", "entries") + " replaced, " +
           Grouped(done.added) + " added\n");
  return StdoutWritten() ? pacconv::kExitOk : pacconv::kExitFatal;
}

}  // namespace pacconv::cli
