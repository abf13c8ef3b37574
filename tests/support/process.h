// Running a program as a user would, with its output collected: pacconv in
// the command-line tests, the window's program in its end-to-end tests, and
// any function of the test itself in a child process.
#pragma once

#ifdef _WIN32
#include <sys/types.h>
using rlim_t = unsigned long long;
using pid_t = int;
inline constexpr rlim_t RLIM_INFINITY = ~rlim_t{0};
#else
#include <sys/resource.h>
#include <sys/types.h>
#endif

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
#ifdef _WIN32
  // A console control event (CTRL_C_EVENT, CTRL_SHUTDOWN_EVENT, ...),
  // delivered to the program the way Windows delivers it.
  void ConsoleEvent(unsigned long event) const;
#endif
  // Ends the program at once, giving it no moment to clean up, as kill -KILL
  // or the Task Manager's End task does; it ends with status 128 + 9.
  void Kill() const;
  RunResult Wait();

 private:
  pid_t pid_ = -1;
#ifdef _WIN32
  void* handle_ = nullptr;
#endif
  std::string outFile_;
  std::string errFile_;
  std::string copy_;  // the program copied for an unprivileged run
};

RunResult Run(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});

// A program of the build, named by the path the build gives it.
std::string BuiltProgram(const std::string& buildPath);
// The built pacconv.
std::string PacconvPath();
RunResult Pacconv(const std::vector<std::string>& args, const RunOptions& options = {});

// Runs `body` in a child process and returns its exit status (or 128 + the
// signal); for faults a test cannot stage in its own process, such as
// resource limits. Only where there is fork: elsewhere the tests that need
// it skip, saying why.
#ifdef _WIN32
inline constexpr bool kHasChildProcesses = false;
#else
inline constexpr bool kHasChildProcesses = true;
#endif
int InChild(const std::function<int()>& body, const RunOptions& options = {});

}  // namespace pacsupport
