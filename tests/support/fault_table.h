// Faults of extraction staged once and met at every layer that can meet
// them: the core in the calling thread and with four workers, and the
// built pacconv, and the window where it can meet the fault in the test's
// own process. A row says what must come of its fault; each layer checks
// what it shows of that (the core its failure and the lines it gives to
// tell it, pacconv its exit status and stderr, the window its message
// boxes), and every layer checks the
// whole sandbox afterwards, which must hold what was there before plus the
// complete files of the entries written before the fault. Anything else (a
// file outside the output folder, a half-written file, a touched victim)
// shows up as a difference in the tree. A new fault is a row; a new layer
// is a value of Layer and one branch of RunFault.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "files.h"
#include "pacconv/failures.h"
#include "process.h"

namespace pacsupport {

enum class Layer { CoreOneThread, CoreFourThreads, Cli, Window };
inline constexpr Layer kEveryLayer[] = {Layer::CoreOneThread, Layer::CoreFourThreads, Layer::Cli};
inline constexpr Layer kCoreLayers[] = {Layer::CoreOneThread, Layer::CoreFourThreads};

// A fresh folder with in/ (the archive), cwd/ (where pacconv runs) and,
// once created, game/, the output folder, where the window puts it when
// its program lies in the sandbox. What a test mounts inside it is
// unmounted with it.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const fs::path& root() const { return dir_.path(); }
  fs::path in() const { return root() / "in"; }
  fs::path cwd() const { return root() / "cwd"; }
  fs::path out() const { return root() / "game"; }
  fs::path archive() const { return in() / "game.pac"; }
  fs::path victim() const { return root() / "victim"; }
  // A file system of `size` (such as "16k") on `folder`, which is made;
  // false where this process may not mount one.
  bool MountTmpfs(const fs::path& folder, const std::string& size);

 private:
  TempDir dir_;
  std::vector<fs::path> mounted_;
};

struct FaultCase {
  const char* label;
  std::function<Bytes()> archive;  // in/game.pac
  // Plants what the fault needs before the run; a non-empty answer is why
  // it cannot be staged here, and the row is skipped.
  std::function<std::string(Sandbox&)> stage = {};
  std::string outFolder = "game";  // relative to the sandbox
  // The run's limits, and whether it runs as nobody; the core then runs in
  // a child process.
  RunOptions limits = {};
  // Core only: changes the archive while it is read, once it is open or
  // once its first entry is on disk.
  enum class Moment { Opened, FirstWritten };
  Moment moment = Moment::Opened;
  std::function<void(const Sandbox&)> meanwhile = {};
  // Another archive of the same run (in/other.pac), which no entry may
  // replace either: pacconv names it first, the core is told to protect it.
  std::function<Bytes()> otherArchive = {};
  // Core only: the stop is asked for once this many entries are written.
  int stopAfter = -1;
  std::vector<Layer> layers = {std::begin(kEveryLayer), std::end(kEveryLayer)};

  // What must come of it.
  pacconv::Failure failure = pacconv::Failure::None;
  int status = 0;  // pacconv's
  // Each line after "pacconv: ARCHIVE: ": warnings, then the failure. {O}
  // stands for the output folder, {A} for the archive and {N} for any run
  // of digits.
  std::vector<std::string> lines = {};
  // The output folder's files afterwards, name -> content; nullopt: not
  // created.
  std::optional<std::map<std::string, std::string>> written = std::map<std::string, std::string>{};
  // The window's message boxes, in order; nullopt where the window does
  // not run the row: its faults that end the program (a box, then status 1)
  // are the window's own table, and it has no output folder to choose,
  // limits or second archive.
  std::optional<std::vector<std::string>> window = std::nullopt;
};

// One row at one layer: a test's parameter.
struct FaultRun {
  FaultCase row;
  Layer layer;
};
// Each row at each of its layers that this program runs.
std::vector<FaultRun> Runs(const std::vector<FaultCase>& rows);
// A program that drives the window runs its rows alone, with `run`, which
// makes a batch of the sandbox's archive with the program in the sandbox's
// root and gives the texts of the boxes shown. Called before the tests are
// registered.
using WindowBatch = std::function<std::vector<std::string>(const Sandbox& box)>;
void RunWindowRowsOnly(WindowBatch run);
std::string FaultRunName(const testing::TestParamInfo<FaultRun>& info);
void PrintTo(const FaultRun& run, std::ostream* os);

// Stages the row, runs it at its layer and checks everything the row says.
void RunFault(const FaultRun& run);

// Text as files hold it, for the rows' expected content.
std::string Text(const Bytes& bytes);

}  // namespace pacsupport
