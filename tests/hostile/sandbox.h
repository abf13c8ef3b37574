// A fresh folder per test, with in/ (the archive), cwd/ (where pacconv runs)
// and, once created, out/. Snapshot() records the whole tree, so a test can
// prove that a run added nothing but the files it expects and changed
// nothing that was there before.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "pac_builder.h"

namespace pactest {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// relative path -> "file:<content>", "dir" or "link:<target>".
using Tree = std::map<std::string, std::string>;

class Sandbox {
 public:
  Sandbox() {
    std::string tmpl = (fs::temp_directory_path() / "pacconv-hostile.XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    root_ = tmpl;
    // Traversable by an unprivileged child (see RunOptions::unprivileged).
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory(in());
    fs::create_directory(cwd());
  }
  ~Sandbox() {
    std::error_code ignored;
    fs::permissions(out(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
  }

  const fs::path& root() const { return root_; }
  fs::path in() const { return root_ / "in"; }
  fs::path cwd() const { return root_ / "cwd"; }
  fs::path out() const { return root_ / "out"; }
  fs::path archive() const { return in() / "game.pac"; }

  Tree Snapshot() const {
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it) {
      const std::string rel = fs::relative(it->path(), root_).string();
      const fs::file_status st = it->symlink_status();
      if (fs::is_symlink(st))
        tree[rel] = "link:" + fs::read_symlink(it->path()).string();
      else if (fs::is_directory(st))
        tree[rel] = "dir";
      else
        tree[rel] = "file:" + ReadFile(it->path());
    }
    return tree;
  }

 private:
  fs::path root_;
};

struct RunOptions {
  // Run as nobody when we are root, who would otherwise ignore permissions.
  bool unprivileged = false;
  rlim_t fileSizeLimit = RLIM_INFINITY;
};

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs pacconv with `args` in the sandbox's cwd/ and collects its output.
inline RunResult RunPacconv(const Sandbox& box, const std::vector<std::string>& args, RunOptions options = {}) {
  const fs::path outFile = box.root() / ".stdout";
  const fs::path errFile = box.root() / ".stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(box.cwd().c_str()) != 0) _exit(126);
    if (options.fileSizeLimit != RLIM_INFINITY) {
      const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    if (options.unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
    std::vector<char*> argv{const_cast<char*>(PACCONV_EXE)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(PACCONV_EXE, argv.data());
    _exit(127);
  }
  RunResult result;
  int wstatus = 0;
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  result.out = ReadFile(outFile);
  result.err = ReadFile(errFile);
  fs::remove(outFile);
  fs::remove(errFile);
  return result;
}

}  // namespace pactest
