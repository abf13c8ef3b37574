/*
 * Starts programs with fork and execv and hands back their status and output. A Process sends both
 * output streams to temporary files; Wait reaps the child and reads those files, and the
 * destructor kills a child not yet waited for before deleting them. Run chains these steps for one
 * command, while InChild forks without exec and runs a function instead. Both kinds of child pass
 * through Prepare, and StatusOf reduces either one's wait status to a single number.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "files.h"

namespace pacsupport {

namespace {

// In the child, before exec: limits, user and folder.
void Prepare(const RunOptions& options) {
  // A setup step that fails ends the child with 126, so the body or program never runs under the
  // wrong conditions. _exit skips the exit handlers and buffered output inherited from the parent.
  if (options.fileSizeLimit != RLIM_INFINITY) {
    const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  if (options.addressSpaceLimit != RLIM_INFINITY) {
    const rlimit limit{options.addressSpaceLimit, options.addressSpaceLimit};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
  }
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
  // The group goes first: once setuid has given up root, setgid would be refused.
  if (options.unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
}

int StatusOf(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  // A child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

// A private copy of `program` in a folder everyone may enter: the build
// folder may lie where another user cannot reach it (a home of mode 0700).
std::string ReachableCopy(const std::string& program) {
  std::string pattern = (fs::temp_directory_path() / "pacconv-bin-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return program;
  // mkdtemp makes the folder with mode 0700, which the other user could not enter.
  fs::permissions(pattern, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec |
                               fs::perms::group_read | fs::perms::group_exec);
  const fs::path copy = fs::path(pattern) / fs::path(program).filename();
  std::error_code ec;
  fs::copy_file(program, copy, ec);
  return ec ? program : copy.string();
}

}  // namespace

Process::Process(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  std::string run = program;
  if (options.unprivileged && geteuid() == 0) run = copy_ = ReachableCopy(program);
  outFile_ = (fs::temp_directory_path() / "pacconv-out-XXXXXX").string();
  errFile_ = (fs::temp_directory_path() / "pacconv-err-XXXXXX").string();
  int out = mkstemp(outFile_.data());
  if (!options.stdoutPath.empty()) {
    close(out);
    out = open(options.stdoutPath.c_str(), O_WRONLY);
  } else if (options.stdoutClosedPipe) {
    int ends[2];
    close(out);
    out = pipe(ends) == 0 ? ends[1] : -1;
    // With the read end closed before the fork, no process holds it, and the child's writes meet a
    // broken pipe.
    if (out >= 0) close(ends[0]);
  }
  const int err = mkstemp(errFile_.data());
  pid_ = fork();
  if (pid_ == 0) {
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    Prepare(options);
    std::vector<char*> argv{run.data()};
    // execv takes pointers to mutable characters, so the arguments are copied; the copies must
    // outlive the call.
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(run.c_str(), argv.data());
    _exit(127);
  }
  if (out >= 0) close(out);
  if (err >= 0) close(err);
}

Process::~Process() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    Wait();
  }
  std::error_code ignored;
  fs::remove(outFile_, ignored);
  fs::remove(errFile_, ignored);
  if (!copy_.empty()) fs::remove_all(fs::path(copy_).parent_path(), ignored);
}

void Process::Signal(int signal) const { kill(pid_, signal); }

void Process::Kill() const { kill(pid_, SIGKILL); }

RunResult Process::Wait() {
  RunResult result;
  int wstatus = 0;
  if (pid_ > 0 && waitpid(pid_, &wstatus, 0) == pid_) result.status = StatusOf(wstatus);
  // Forgetting the reaped id keeps the destructor from killing a process that has since been given
  // the same number.
  pid_ = -1;
  result.out = ReadText(outFile_);
  result.err = ReadText(errFile_);
  return result;
}

RunResult Run(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  return Process(program, args, options).Wait();
}

std::string BuiltProgram(const std::string& buildPath) { return buildPath; }

std::string PacconvPath() { return BuiltProgram(PACCONV_PATH); }

RunResult Pacconv(const std::vector<std::string>& args, const RunOptions& options) {
  return Run(PacconvPath(), args, options);
}

int InChild(const std::function<int()>& body, const RunOptions& options) {
  const pid_t pid = fork();
  if (pid == 0) {
    Prepare(options);
    _exit(body());
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  return StatusOf(wstatus);
}

}  // namespace pacsupport
