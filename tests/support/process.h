// Running a program as a user would, with its output collected: pacconv in
// the command-line tests, the window's program in its end-to-end tests, and
// any function of the test itself in a child process.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace pacsupport {

struct RunOptions {
  std::string cwd;  // empty: the test's own
  rlim_t fileSizeLimit = RLIM_INFINITY;
  rlim_t addressSpaceLimit = RLIM_INFINITY;
  // Run as nobody when we are root, who would otherwise ignore permissions.
  // The program is copied where nobody can reach it first.
  bool unprivileged = false;
  // Standard output goes here instead of being collected (/dev/full), or
  // into a pipe that nobody reads any more.
  std::string stdoutPath;
  bool stdoutClosedPipe = false;
};

struct RunResult {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

// A started program; Wait collects it.
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int signal) const;
  RunResult Wait();

 private:
  pid_t pid_ = -1;
  std::string outFile_;
  std::string errFile_;
  std::string copy_;  // the program copied for an unprivileged run
};

RunResult Run(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});

// The built pacconv.
std::string PacconvPath();
RunResult Pacconv(const std::vector<std::string>& args, const RunOptions& options = {});

// Runs `body` in a child process and returns its exit status (or 128 + the
// signal); for faults a test cannot stage in its own process, such as
// resource limits.
int InChild(const std::function<int()>& body, const RunOptions& options = {});

}  // namespace pacsupport
