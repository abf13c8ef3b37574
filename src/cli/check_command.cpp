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
    PrintOut(archive_ + ": entry " + std::to_string(entry.index) + " (" + Shown(entry.name) + "): " + Shown(what) +
             "\n");
  }
  void OnNote(const pac::ListedEntry& entry, const std::string& what) override { OnProblem(entry, what); }
  const std::string& archive() const { return archive_; }

 private:
  std::string archive_;
};

}  // namespace

int RunCheck(const std::vector<std::string>& archives) {
  int status = kExitOk;
  for (const std::string& archive : archives) {
    CheckPrinter printer(archive);
    const pac::CheckSummary summary = pac::CheckArchive(archive, printer);
    if (summary.outOfMemory.failure != pac::Failure::None) {
      StdoutWritten();
      return Report(summary.outOfMemory);
    }
    // What keeps the archive from being read at all is an error, as list
    // and extract report it; what is found inside is the report itself.
    if (!summary.opened) {
      status = Report(summary.unreadable);
      continue;
    }
    PrintOut(printer.archive() + ": " + Counted(summary.count, "entry", "entries") + ", " +
             (summary.problems == 0 ? "no problems" : Counted(summary.problems, "problem", "problems")) +
             (summary.notes == 0 ? "" : ", " + Counted(summary.notes, "note", "notes")) + "\n");
    if (summary.problems > 0) status = kExitNotConverted;
  }
  return StdoutWritten() ? status : kExitFatal;
}

}  // namespace pacconv
