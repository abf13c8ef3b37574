// Links for tests: symbolic links, and links to folders that Windows and
// Wine make in their own ways, by programs of their own.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>

#include "files.h"
#include "pacconv/os.h"
#include "process.h"

namespace pacsupport {

#ifdef _WIN32
namespace {

bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Wine does not wait for a program of the system underneath to end: its
// work shows when `done` says so, which should not take seconds.
template <typename Done>
void Await(Done done) {
  for (int tries = 0; tries < 5000 && !done(); ++tries) Sleep(1);
}

// Under Wine, a program of the system underneath; on Windows, a command of
// its shell. Either runs in the folder the link is in.
void RunBeside(const fs::path& link, const std::vector<std::string>& underWine, const std::string& onWindows) {
  const RunOptions beside{.cwd = Utf8(link.parent_path())};
  if (UnderWine()) {
    Run(underWine[0], std::vector<std::string>(underWine.begin() + 1, underWine.end()), beside);
  } else {
    const char* shell = std::getenv("ComSpec");
    Run(shell != nullptr ? shell : "C:\\Windows\\System32\\cmd.exe", {"/c", onWindows}, beside);
  }
}

}  // namespace
#endif

void FolderLink::Point(const std::string& target) const {
#ifdef _WIN32
  const std::string name = Utf8(link_.filename());
  RunBeside(link_, {"Z:\\bin\\ln", "-sfn", target, name}, "rmdir " + name + " & mklink /J " + name + " " + target);
  const std::string link = Utf8(link_), to = Utf8(link_.parent_path() / Path(target));
  Await([&] { return pacconv::os::IdOf(link, true) == pacconv::os::IdOf(to, true); });
#else
  std::error_code none;
  fs::remove(link_, none);
  fs::create_directory_symlink(Path(target), link_);
#endif
}

FolderLink::~FolderLink() {
#ifdef _WIN32
  const std::string name = Utf8(link_.filename());
  RunBeside(link_, {"Z:\\bin\\rm", "-f", name}, "rmdir " + name);
  Await([&] { return pacconv::os::KindOf(Utf8(link_), false) == pacconv::os::Kind::Missing; });
#else
  std::error_code none;
  fs::remove(link_, none);
#endif
}

void MakeSymlink(const PathArg& target, const PathArg& link) {
#ifdef _WIN32
  // libstdc++ makes no links on Windows.
  const fs::path preferred = fs::path(target.path).make_preferred();
  const fs::path resolved = preferred.is_absolute() ? preferred : link.path.parent_path() / preferred;
  const DWORD flags =
      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (fs::is_directory(resolved) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  if (!CreateSymbolicLinkW(link.path.c_str(), preferred.c_str(), flags))
    ADD_FAILURE() << "cannot make the link " << link.path << ": error " << GetLastError();
#else
  std::error_code error;
  fs::create_symlink(target.path, link.path, error);
  if (error) ADD_FAILURE() << "cannot make the link " << link.path << ": " << error.message();
#endif
}

bool SymlinksWork(const PathArg& dir) {
  const fs::path target = dir.path / "symlink-probe-target";
  const fs::path link = dir.path / "symlink-probe";
  WriteFile(target, {});
  bool made = false;
#ifdef _WIN32
  made = CreateSymbolicLinkW(link.c_str(), target.filename().c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const DWORD attributes = GetFileAttributesW(link.c_str());
  made = made && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
  std::error_code error;
  fs::create_symlink(target.filename(), link, error);
  made = !error;
#endif
  std::error_code ignored;
  fs::remove(link, ignored);
  fs::remove(target, ignored);
  return made;
}

}  // namespace pacsupport
