#include <string>
#include <vector>

#include "commands.h"
#include "pacconv/inspect.h"
#include "report.h"

namespace pacconv::cli {

namespace {

// Problems are printed as they are found, so that a huge archive shows
// them at once.
class CheckPrinter : public pacconv::CheckEvents {
 public:
  explicit CheckPrinter(const std::string& archive) : archive_(Shown(archive)) {}
  void OnProblem(const pacconv::ListedEntry& entry, const std::string& what) override {
    PrintOut(archive_ + ": " + Shown(pacconv::AtEntry(entry.index, entry.name, what)) + "\n");
  }
  void OnNote(const pacconv::ListedEntry& entry, const std::string& what) override { OnProblem(entry, what); }
  const std::string& archive() const { return archive_; }

 private:
  std::string archive_;
};

}  // namespace

int RunCheck(const CheckOptions& options) {
  int status = pacconv::kExitOk;
  for (const std::string& archive : options.archives) {
    CheckPrinter printer(archive);
    const pacconv::CheckOutcome outcome = pacconv::CheckArchive(archive, printer, {.threads = options.jobs});
    if (pacconv::IsFatal(outcome.failure)) {
      StdoutWritten();
      return Report(outcome);
    }
    // What keeps the archive from being read at all is an error, as list
    // and extract report it; what is found inside is the report itself.
    if (outcome.failure != pacconv::Failure::None) {
      status = Report(outcome);
      continue;
    }
    const pacconv::Checked& found = outcome.done;
    PrintOut(printer.archive() + ": " + Counted(found.count, "entry", "entries") + ", " +
             (found.problems == 0 ? "no problems" : Counted(found.problems, "problem", "problems")) +
             (found.notes == 0 ? "" : ", " + Counted(found.notes, "note", "notes")) + "\n");
    if (found.problems > 0) status = pacconv::kExitNotConverted;
  }
  return StdoutWritten() ? status : pacconv::kExitFatal;
}

}  // namespace pacconv::cli
