// The few calls that differ between POSIX and Win32, for the core, the
// command line and the window alike: files, folders, the console, the
// program's own command line and path, signals and memory. Paths and texts
// are UTF-8 on both; errors are errno values (Win32 errors are mapped onto
// them), so that every message reads the same on every system. posix.cpp
// and win32.cpp are the two implementations.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pacconv::os {

// The separator this system prefers in the paths we build.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline constexpr bool kWindowsNames = true;
// Windows removes a temporary file when the program ends only while the
// file is open, so it stays open until it has its final name.
inline constexpr bool kTemporaryNeedsItsHandle = true;
#else
inline constexpr char kPathSeparator = '/';
inline constexpr bool kWindowsNames = false;
inline constexpr bool kTemporaryNeedsItsHandle = false;
#endif

bool IsPathSeparator(char c);

// Errors are errno values or one of ours below; pacconv::ErrorText words them.
// Not a regular file: a folder, pipe, device or socket.
inline constexpr int kNotRegularFile = -1;
// Another program holds the file open in a way that shuts us out: Windows'
// sharing modes and locked ranges. POSIX has no such refusal.
inline constexpr int kFileInUse = -2;
// A folder that was to be opened is a symbolic link (or a junction).
inline constexpr int kFolderIsLink = -3;
// A file made in an open folder came out somewhere else: where a name in a
// folder travels as a whole path (a network drive), a link on the way was
// turned meanwhile.
inline constexpr int kFolderMoved = -4;

// Identifies a file, not a name: two paths to one file give the same id.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  auto operator<=>(const FileId&) const = default;
};

// An open file; closes itself. Not copyable.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool IsOpen() const { return handle_ != kNoHandle; }
  // The error of closing, which for a written file may be the first news
  // that its data did not reach the disk.
  int Close();

#ifdef _WIN32
  using Handle = void*;
  static constexpr Handle kNoHandle = nullptr;
#else
  using Handle = int;
  static constexpr Handle kNoHandle = -1;
#endif
  explicit File(Handle handle) : handle_(handle) {}
  Handle handle() const { return handle_; }

 private:
  Handle handle_ = kNoHandle;
};

// Opens a regular file for reading; anything else (a folder, a pipe, a
// device) is refused with kNotRegularFile at once, without waiting for a
// writer. `size` is its size at opening.
int OpenForReading(const std::string& path, File& file, uint64_t& size);
// What changes when a file is written to: its size and times. Two equal
// stamps of one file mean nobody wrote to it in between.
struct FileStamp {
  uint64_t size = 0;
  int64_t modified = 0;  // in the system's own units
  int64_t changed = 0;
  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> StampOf(const File& file);
// Reads up to n bytes from `offset`, retrying short reads; `got` < n only at
// the end of the file. Several threads may read one file at once.
int ReadAt(const File& file, uint64_t offset, void* into, size_t n, size_t& got);
// Sequential reading from the current position; got == 0 at the end.
int Read(const File& file, void* into, size_t n, size_t& got);

// An open folder that files are created, named and removed in. Every call
// that takes one works on the folder itself rather than on its path, so
// whoever renames the folder, or puts a link in its place, meanwhile cannot
// send a file elsewhere. On Windows the folder cannot be renamed or removed
// while it is open.
class Folder {
 public:
  Folder() = default;
  ~Folder() { Close(); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  bool IsOpen() const { return handle_.IsOpen(); }
  // The path it was opened by, for messages.
  const std::string& path() const { return path_; }
  const File& handle() const { return handle_; }
  void Close() {
#ifdef _WIN32
    Unlock();
    finalPath_.clear();
#endif
    handle_.Close();
    path_.clear();
  }
#ifdef _WIN32
  // Where the system put the folder when it was opened; empty where it
  // cannot tell. Every file made in the folder is checked to be there.
  const std::wstring& finalPath() const { return finalPath_; }
#endif

 private:
  friend int OpenFolder(const std::string& path, bool followLink, Folder& folder);
  File handle_;
  std::string path_;
#ifdef _WIN32
  friend int TryLockFolder(const Folder& folder);
  // A mutex belongs to the thread that took it and is let go of only by
  // that thread, not by closing its handle.
  void Unlock() const;
  std::wstring finalPath_;
  // The named mutex TryLockFolder took, and which folder it stands for.
  mutable File lock_;
  mutable FileId lockedId_;
#endif
};

// Opens the folder `path` names. A symbolic link (a reparse point on
// Windows) there is refused with kFolderIsLink unless `followLink`; anything
// but a folder with ENOTDIR.
int OpenFolder(const std::string& path, bool followLink, Folder& folder);

// Takes the folder for this process's writing alone, until the folder is
// closed: 0 when it is ours, EWOULDBLOCK while another process has it.
int TryLockFolder(const Folder& folder);

// Creates a file named `name` in `folder` that did not exist, for writing,
// readable by its owner only until Finish gives it its final permissions;
// on Windows hidden, and removed by the system whenever the program ends
// before Finish. Fails with EEXIST when the name is taken, whatever is there.
int CreateTemporary(const Folder& folder, const std::string& name, File& file);
// A new file in `folder` that has no name yet, for writing, readable by its
// owner only; the system removes it by itself if the program ends before
// LinkNew names it, however it ends. ENOTSUP where the system or file system
// has no such files.
int CreateUnnamed(const Folder& folder, File& file);
// Gives an unnamed file the name `name` in `folder`, where nothing has that
// name yet (EEXIST otherwise).
int LinkNew(const File& file, const Folder& folder, const std::string& name);
// Readies a complete temporary file for its final name: the permissions a
// new file gets, or those (and, where the process may, the owner) of the
// file `like` names in `folder` when it names one; on Windows it is no
// longer hidden nor to be removed when the program ends.
int Finish(const File& file, const Folder& folder, const std::string& like = {});
int WriteAll(const File& file, const void* data, size_t n);
// Writing failed for want of space or quota: what other files in flight
// may be holding.
bool IsOutOfSpace(int error);
int WriteAllAt(const File& file, uint64_t offset, const void* data, size_t n);
int Sync(const File& file);

// Copies bytes from one open file to the end of another: inside the kernel
// where the system can (Linux moves page-cache pages through a pipe), or
// through the caller's buffer. One copier serves one thread.
class Copier {
 public:
  struct Result {
    uint64_t copied = 0;
    int readError = 0;   // nonzero: reading `from` failed
    int writeError = 0;  // nonzero: writing `to` failed
  };

  Copier() = default;
  ~Copier();
  Copier(const Copier&) = delete;
  Copier& operator=(const Copier&) = delete;

  // `n` bytes of `from` from `offset` on; fewer, with no error, when `from`
  // ends first. `buffer` is used where the kernel cannot copy.
  Result Copy(const File& from, uint64_t offset, uint64_t n, const File& to, uint8_t* buffer, size_t bufferSize);

 private:
  void ClosePipe();
  // Writes the n bytes in the pipe to `to`.
  int Drain(size_t n, const File& to);
  int pipe_[2] = {-1, -1};
  bool noPipe_ = false;
};

// Gives `from` the name `to` in `folder`, replacing whatever file, link,
// pipe or device had that name (never a folder).
int Replace(const Folder& folder, const std::string& from, const std::string& to);
// Gives `from` the name `to` in `folder` only where nothing has that name:
// EEXIST when something has; ENOTSUP where the file system cannot tell in
// one step.
int RenameNew(const Folder& folder, const std::string& from, const std::string& to);
int Remove(const Folder& folder, const std::string& name);

enum class Kind { Missing, Regular, Directory, Link, Other };
struct Status {
  Kind kind = Kind::Missing;
  FileId id;
  // Windows: `name` is only the short (8.3) form of another file's name,
  // `longName`; replacing it would replace that file.
  std::string longName;
};
// What `name` in `folder` is, not following a link.
Status StatusOf(const Folder& folder, const std::string& name);
// What `path` names, and which file it is; with `followLinks` false, a link
// is Kind::Link.
Status StatusOf(const std::string& path, bool followLinks);
Kind KindOf(const std::string& path, bool followLinks);
std::optional<FileId> IdOf(const File& file);
std::optional<FileId> IdOf(const std::string& path, bool followLinks);
// The path a symbolic link leads to at last, or `path` itself.
std::string ResolveLinks(const std::string& path);
// Where the file or folder `path` names really is: absolute, every link
// along the way resolved, no "." or "..". Nullopt when there is nothing
// there (a dangling link) or it cannot be told.
std::optional<std::string> RealPath(const std::string& path);

// Creates one folder, not its parents: EEXIST where the name is taken.
int CreateFolder(const std::string& path);
// Creates the folder and its parents; an existing folder is fine.
int CreateDirectories(const std::string& path);

struct FolderEntry {
  std::string name;
  Kind kind = Kind::Other;  // links are followed: what the link leads to
  uint64_t size = 0;        // for regular files
  bool link = false;        // the entry itself is a symbolic link
};
// The entries of `dir` without "." and "..", in no particular order.
int ListFolder(const std::string& dir, std::vector<FolderEntry>& entries);

// CP932 (Shift-JIS as Windows has it) to UTF-8 and back, by the system's
// own converter; the rules on top of it are the core's (entry_names).
enum class Conversion { Ok, Invalid, NoResources };
Conversion Cp932ToUtf8(std::string_view cp932, std::string& utf8);
Conversion Utf8ToCp932(std::string_view utf8, std::string& cp932);
#ifdef _WIN32
// UTF-8 to UTF-16 and back, for the wide-character calls that take and
// give every text on Windows. What is not valid in one comes out as U+FFFD
// in the other.
std::wstring Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::wstring_view utf16);
#endif

// Hands out random bits good enough for unguessable file names.
uint64_t RandomBits();

// How many more files this process may open now (very many where the
// system sets no limit that matters).
size_t FilesLeftToOpen();

// The cores this process may run on (an affinity mask can make them fewer
// than the machine has).
unsigned AvailableCores();

// Memory for large buffers: on huge pages where the system has them, which
// makes touching fresh memory much cheaper. nullptr when there is none.
void* AllocateLarge(size_t n);
void FreeLarge(void* p);

// The command line as UTF-8, whatever the system's code page.
std::vector<std::string> Arguments(int argc, char** argv);
// The same, asked of the system, for code that main's arguments do not
// reach (the window's toolkit); empty where the system cannot tell.
std::vector<std::string> Arguments();
// The full path of the running program; empty where the system cannot tell.
std::string ExecutablePath();
// Readies the console for WriteText; its code page, which outlives the
// program, stays as the user set it.
void PrepareConsole();
bool IsTerminal(std::FILE* stream);
// Writes UTF-8 text to standard output or standard error (`stream`). A
// Windows console gets it as UTF-16, which it shows whatever its code page
// and font; a file, a pipe or a POSIX terminal gets the bytes themselves,
// through the stream's buffer. 0, or the errno of a write that failed.
int WriteText(std::FILE* stream, std::string_view utf8);

// Ctrl-C, SIGTERM and SIGHUP (on Windows the console's Ctrl-C, Ctrl-Break
// and close) ask the program to stop: StopSignal() says which came first,
// and the program ends by itself. A second one ends the program at once
// with 128 + its number, after removing every registered temporary file.
// Also makes a closed pipe and a file-size limit show up as write errors
// instead of killing the program.
void CatchStopSignals();
int StopSignal();  // 0 while none came
inline bool StopRequested() { return StopSignal() != 0; }
// For tests of the code that watches StopSignal().
void RaiseStopForTesting(int signal);

// Files that must not outlive the program, even when a second signal ends
// it at once. Registering can fail only when very many are in flight.
class TemporaryRegistration {
 public:
  TemporaryRegistration() = default;
  TemporaryRegistration(const Folder& folder, const std::string& name);
  ~TemporaryRegistration();
  TemporaryRegistration(TemporaryRegistration&& other) noexcept;
  TemporaryRegistration& operator=(TemporaryRegistration&& other) noexcept;
  TemporaryRegistration(const TemporaryRegistration&) = delete;
  TemporaryRegistration& operator=(const TemporaryRegistration&) = delete;

 private:
  void Release();
  int slot_ = -1;
};

namespace detail {
// The copy through a buffer, for systems and files the kernel cannot copy.
Copier::Result CopyThroughBuffer(const File& from, uint64_t offset, uint64_t n, const File& to, uint8_t* buffer,
                                 size_t bufferSize);
#ifdef _WIN32
// The form in which every call hands a path to Windows, for its tests.
std::wstring WidePath(std::string_view path);
#endif
}  // namespace detail

}  // namespace pacconv::os
