#include <string>
#include <vector>

#include "commands.h"
#include "inspect.h"
#include "report.h"

namespace pacconv {

namespace {

// Problems are printed as they are found, so that a huge archive shows
// them at once.
class CheckPrinter : public pac::CheckEvents {
 public:
  explicit CheckPrinter(const std::string& archive) : archive_(Shown(archive)) {}
  void OnProblem(const pac::ListedEntry& entry, const std::string& what) override {
    PrintOut(archive_ + ": " + Shown(pac::AtEntry(entry.index, entry.name, what)) + "\n");
  }
  void OnNote(const pac::ListedEntry& entry, const std::string& what) override { OnProblem(entry, what); }
  const std::string& archive() const { return archive_; }

 private:
  std::string archive_;
};

}  // namespace

int RunCheck(const CheckOptions& options) {
  int status = pac::kExitOk;
  for (const std::string& archive : options.archives) {
    CheckPrinter printer(archive);
    const pac::CheckOutcome outcome = pac::CheckArchive(archive, printer, {.threads = options.jobs});
    if (pac::IsFatal(outcome.failure)) {
      StdoutWritten();
      return Report(outcome);
    }
    // What keeps the archive from being read at all is an error, as list
    // and extract report it; what is found inside is the report itself.
    if (outcome.failure != pac::Failure::None) {
      status = Report(outcome);
      continue;
    }
    const pac::Checked& found = outcome.done;
    PrintOut(printer.archive() + ": " + Counted(found.count, "entry", "entries") + ", " +
             (found.problems == 0 ? "no problems" : Counted(found.problems, "problem", "problems")) +
             (found.notes == 0 ? "" : ", " + Counted(found.notes, "note", "notes")) + "\n");
    if (found.problems > 0) status = pac::kExitNotConverted;
  }
  return StdoutWritten() ? status : pac::kExitFatal;
}

}  // namespace pacconv
