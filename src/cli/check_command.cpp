#include <cstdio>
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
    std::printf("%s: entry %u (%s): %s\n", archive_.c_str(), entry.index, Shown(entry.name).c_str(),
                Shown(what).c_str());
  }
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
      std::fflush(stdout);
      status = Report(summary.unreadable);
      continue;
    }
    std::printf("%s: %s, %s\n", printer.archive().c_str(), Counted(summary.count, "entry", "entries").c_str(),
                summary.problems == 0 ? "no problems" : Counted(summary.problems, "problem", "problems").c_str());
    if (summary.problems > 0) status = kExitNotConverted;
  }
  return StdoutWritten() ? status : kExitFatal;
}

}  // namespace pacconv
