// Running programs on Windows, for the same tests: CreateProcessW with the
// output in files. What only POSIX has (resource limits, another user,
// fork) is refused here; the tests that need it say so and skip.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "files.h"
#include "pacconv/os.h"
#include "process.h"
#include "quoted_argument.h"

namespace pacsupport {

namespace {

HANDLE Inheritable(const fs::path& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

Process::Process(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  const fs::path temp = fs::temp_directory_path();
  outFile_ =
      Utf8(temp / ("pacconv-out-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64())));
  errFile_ = outFile_ + ".err";
  HANDLE out = options.stdoutPath.empty() ? Inheritable(Path(outFile_), GENERIC_WRITE, CREATE_ALWAYS)
                                          : Inheritable(Path(options.stdoutPath), GENERIC_WRITE, OPEN_EXISTING);
  if (options.stdoutClosedPipe) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr;
    CloseHandle(out);
    out = CreatePipe(&read, &out, &inherit, 0) ? out : INVALID_HANDLE_VALUE;
    CloseHandle(read);
  }
  HANDLE err = Inheritable(Path(errFile_), GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE in = Inheritable("NUL", GENERIC_READ, OPEN_EXISTING);

  std::vector<std::wstring> words = {pacconv::os::Utf8ToUtf16(program)};
  for (const std::string& a : args) words.push_back(pacconv::os::Utf8ToUtf16(a));
  const std::wstring cwd = options.cwd.empty() ? std::wstring() : pacconv::os::Utf8ToUtf16(options.cwd);
  PROCESS_INFORMATION info;
  if (pacsupport::StartWithHandles(words, in, out, err, cwd.empty() ? nullptr : cwd.c_str(), info)) {
    CloseHandle(info.hThread);
    handle_ = info.hProcess;
    pid_ = static_cast<pid_t>(info.dwProcessId);
  }
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
}

Process::~Process() {
  if (handle_ != nullptr) {
    TerminateProcess(handle_, 1);
    Wait();
  }
  std::error_code ignored;
  fs::remove(Path(outFile_), ignored);
  fs::remove(Path(errFile_), ignored);
}

void Process::Signal(int) const {}

// Windows starts a thread in the process at kernel32's CtrlRoutine, which
// calls the handlers in turn; system DLLs lie at the same address in every
// process, which that start relies on too.
void Process::ConsoleEvent(unsigned long event) const {
  void* routine = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine"));
  HANDLE thread = CreateRemoteThread(handle_, nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(routine),
                                     reinterpret_cast<void*>(static_cast<uintptr_t>(event)), 0, nullptr);
  EXPECT_NE(thread, nullptr) << "the event cannot be delivered: " << GetLastError();
  if (thread != nullptr) CloseHandle(thread);
}

void Process::Kill() const { TerminateProcess(handle_, 128 + 9); }

RunResult Process::Wait() {
  RunResult result;
  if (handle_ != nullptr) {
    WaitForSingleObject(handle_, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(handle_, &code)) result.status = static_cast<int>(code);
    CloseHandle(handle_);
    handle_ = nullptr;
  }
  // Text on Windows ends its lines with CR LF; the tests compare LF text.
  auto lines = [](std::string text) {
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    return text;
  };
  result.out = lines(ReadText(Path(outFile_)));
  result.err = lines(ReadText(Path(errFile_)));
  return result;
}

RunResult Run(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  return Process(program, args, options).Wait();
}

// The build names it by its path on the build machine; Wine sees that
// machine's root as drive Z:.
std::string BuiltProgram(const std::string& buildPath) {
  std::string path = buildPath;
  if (!path.empty() && path.front() == '/') {
    for (char& c : path)
      if (c == '/') c = '\\';
    path = "Z:" + path;
  }
  return path;
}

std::string PacconvPath() { return BuiltProgram(PACCONV_PATH); }

RunResult Pacconv(const std::vector<std::string>& args, const RunOptions& options) {
  return Run(PacconvPath(), args, options);
}

int InChild(const std::function<int()>&, const RunOptions&) { return -1; }

}  // namespace pacsupport
