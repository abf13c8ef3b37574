/*
 * Converts each named archive into files in a folder and turns the result into one exit status. A
 * first pass settles every output folder and rejects bad ones before a second pass converts
 * anything, so a usage error in the last name leaves no files from the first. The converter calls
 * back into an event object that prints paths, warnings and progress. The filter, the set of
 * written files and the totals are shared by the whole run.
 */
#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "pacconv/conversion.h"
#include "pacconv/entry_names.h"
#include "pacconv/os.h"
#include "report.h"

namespace pacconv::cli {

namespace {

// What the whole run wrote, for the summary line.
struct Written {
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t kept = 0;

  void Add(const pacconv::Converted& converted) {
    files += converted.written;
    bytes += converted.bytes;
    kept += converted.kept;
  }
};

// The progress line makes way for every other line, on stdout (-v) or
// stderr.
class ExtractEvents : public pacconv::ConvertEvents {
 public:
  ExtractEvents(const std::string& archive, const ExtractOptions& options)
      : archive_(archive), options_(options), progress_(!options.quiet) {}
  void OnArchiveOpened(uint32_t count) override { progress_.Start(count); }
  bool ShouldStop() override { return os::StopRequested(); }
  // Kept for OnEntryWritten, which is not given the path; each start must therefore come before
  // its own written event.
  void OnEntryStarted(uint32_t, const std::string& outputPath) override { path_ = outputPath; }
  void OnEntryWritten(uint32_t, uint64_t bytes) override {
    if (options_.verbose) {
      progress_.Clear();
      PrintOut(Shown(path_) + "\n");
    }
    progress_.Advance(bytes);
  }
  void OnEntryZeroFilled(const pacconv::FailureReport& warning) override {
    progress_.Clear();
    PrintError(warning.where, pacconv::DescribeWarning(warning));
  }
  void OnEntryKept(uint32_t, const std::string& outputPath) override {
    if (!options_.quiet) {
      progress_.Clear();
      PrintError(outputPath, pacconv::KeptExisting());
    }
    progress_.Advance(0);
  }
  void OnEntryNotChosen(uint32_t) override { progress_.Advance(0); }
  void OnKeptAsBitmap(uint32_t, const std::string& path, const pacconv::BitmapProblem& why) override {
    progress_.Clear();
    PrintError(path, pacconv::KeptAsBitmap(why));
  }
  void OnReplacedIgnoringCase(uint32_t, const std::string& message) override {
    progress_.Clear();
    PrintError(archive_, message);
  }
  void Finish() { progress_.Finish(); }

 private:
  // References only: the archive name and the options must outlive this object, as they do within
  // one turn of the loop in RunExtract.
  const std::string& archive_;
  const ExtractOptions& options_;
  ProgressLine progress_;
  std::string path_;
};

// game.pac goes to ./game, as the window puts it beside itself; nullopt
// when the archive's name gives no folder that is not the archive itself.
std::optional<std::string> DefaultOutputDir(const std::string& archive) {
  const std::optional<std::string> folder = pacconv::DefaultFolderName(pacconv::FileNameOf(archive));
  if (!folder) return std::nullopt;
  const std::optional<os::FileId> archiveId = os::IdOf(archive, true);
  // Two empty optionals compare equal, so archiveId is tested first; otherwise an archive and a
  // folder that both have no id would count as the same file.
  if (archiveId && archiveId == os::IdOf(*folder, true)) return std::nullopt;
  return folder;
}

// "12 files, 3,456,789 bytes written into game", on stderr with the other
// lines about the run, so that stdout holds only the paths -v prints.
// The folders are those of the archives converted, `reached` of them.
void PrintSummary(const Written& written, const std::vector<std::string>& outDirs, size_t reached) {
  std::vector<std::string> folders;
  // A linear search keeps the folders in order of first use and drops repeats: three archives with
  // -o out name "out" once.
  for (size_t i = 0; i < reached; ++i)
    if (std::find(folders.begin(), folders.end(), outDirs[i]) == folders.end()) folders.push_back(outDirs[i]);
  std::string line =
      Counted(written.files, "file", "files") + ", " + Counted(written.bytes, "byte", "bytes") + " written into ";
  for (size_t i = 0; i < folders.size(); ++i) line += (i == 0 ? "" : ", ") + Shown(folders[i]);
  if (written.kept > 0) line += ", " + Grouped(written.kept) + " kept";
  PrintErr(line + "\n");
}

}  // namespace

int RunExtract(const ExtractOptions& options) {
  std::vector<std::string> outDirs;
  pacconv::EntryFilter filter(options.patterns.include, options.patterns.exclude);
  // Like the filter, passed by pointer, so it has to live until the last conversion ends.
  std::set<os::FileId> writtenByRun;
  pacconv::ConvertOptions convert{.threads = options.jobs,
                                  .filter = &filter,
                                  .keepExisting = options.keepExisting,
                                  .writtenByRun = &writtenByRun,
                                  .png = options.png};
  for (const std::string& archive : options.archives) {
    const std::optional<std::string> dir = options.outDir.empty() ? DefaultOutputDir(archive) : options.outDir;
    if (!dir)
      return UsageError(archive + ": its name gives no output folder of its own; name one with -o DIR", "extract");
    if (const std::string why = pacconv::WhyNotAnOutputPath(*dir); !why.empty())
      return Report({.failure = pacconv::Failure::CannotCreateOutput, .where = archive, .path = *dir, .detail = why});
    // One folder per archive, in the same order, since the second loop looks it up by the
    // archive's index.
    outDirs.push_back(*dir);
    // No archive named here may be replaced by an entry of another.
    if (const std::optional<os::FileId> id = os::IdOf(archive, true)) convert.protectedFiles.push_back(*id);
  }

  Written written;
  // Quiet wins over verbose here.
  const bool summary = !options.quiet && (options.verbose || os::IsTerminal(stderr));
  int status = pacconv::kExitOk;
  for (size_t i = 0; i < options.archives.size(); ++i) {
    if (os::StopRequested()) return pacconv::ExitStatusForStop();
    const std::string& archive = options.archives[i];
    ExtractEvents events(archive, options);
    const pacconv::ConvertOutcome outcome = pacconv::ConvertArchive(archive, outDirs[i], events, convert);
    events.Finish();
    // Added before the outcome is judged, so that files written ahead of a failure still count in
    // the summary.
    written.Add(outcome.done);
    if (outcome.Completed()) continue;
    const int exit = Report(outcome);
    if (outcome.stopped) return exit;
    // A fatal failure ends the run, and the summary names the folders up to this one: failing at i
    // = 1 of three archives passes 2.
    if (pacconv::IsFatal(outcome.failure)) {
      if (summary) PrintSummary(written, outDirs, i + 1);
      return exit;
    }
    // The run goes on. A later success leaves this status alone, while a later failure replaces
    // it.
    status = exit;
  }
  // Asked only after the last archive, because a pattern may match nothing in one and something in
  // the next.
  status = ReportUnmatched(filter, status);
  if (summary) PrintSummary(written, outDirs, outDirs.size());
  return status;
}

}  // namespace pacconv::cli
