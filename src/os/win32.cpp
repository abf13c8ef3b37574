// The Win32 side of os.h. Every call is the wide-character one, with UTF-8
// converted at the edge, so that names and texts come out the same whatever
// code page the system runs with.
#include <windows.h>
//
#include <io.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "pacconv/failures.h"
#include "pacconv/os.h"
#include "registry.h"

// The C runtime's own reading of the command line, main's argv in UTF-16
// (documented with __getmainargs). Not CommandLineToArgvW: shell32 loads
// user32, and Windows then takes the program for a windowed one and no
// longer tells its console handler of a logoff or a shutdown.
struct StartupInfo {
  int newMode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int expandWildcards,
                              StartupInfo* info);

namespace pacconv::os {

namespace {

detail::Registry<wchar_t> registry;
std::atomic<int> stopSignal = 0;

// Once the program ends at once, no temporary may be made or lose its mark
// any more: the system then removes every one still open when the process
// goes, whatever the other threads were doing. The lock orders a file made
// and marked, or a mark cleared, before or after that moment, never across
// it.
std::mutex endingLock;
bool ending = false;

// A thread that meets that moment waits for the end: were its file to fail,
// the program would report the failure and exit with its status, racing
// the handler's exit with the stop's.
[[noreturn]] void AwaitTheEnd() {
  for (;;) Sleep(INFINITE);
}

// Text of a code page in UTF-16; empty where it does not convert (with
// MB_ERR_INVALID_CHARS, where a byte is no character of the code page).
std::wstring WideText(std::string_view text, UINT codePage, DWORD flags) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// From this length on a full path needs the long form: CreateDirectoryW
// stops here, leaving room for an 8.3 name below MAX_PATH.
constexpr size_t kLongPathFrom = MAX_PATH - 12;

// The full path of `path`, as the system would make it: absolute, with
// backslashes, without "." and "..". Empty where it cannot be had.
std::wstring FullPath(const std::wstring& path) {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH, buffer, nullptr);
  if (n < MAX_PATH) return std::wstring(buffer, n);
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  full.resize(got < n ? got : 0);
  return full;
}

// A path as every call takes it. A long one goes in the form that Windows
// takes at any length, also where the system's long-path setting is off:
// \\?\C:\... or \\?\UNC\server\share\... That form is taken as it stands,
// so the path is made full first. Shorter paths go unchanged, keeping
// every rule users know.
std::wstring Wide(std::string_view path) {
  std::wstring wide = Utf8ToUtf16(path);
  if (wide.starts_with(LR"(\\?\)") || wide.starts_with(LR"(\\.\)")) return wide;
  const std::wstring full = FullPath(wide);
  // A device (\\.\NUL) keeps its own form.
  if (full.size() < kLongPathFrom || full.starts_with(LR"(\\.\)") || full.starts_with(LR"(\\?\)")) return wide;
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

// Win32 errors as the errno values the rest of the program speaks.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return kFileInUse;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER: return EINVAL;
    default: return EIO;
  }
}

int LastError() { return ErrnoOf(GetLastError()); }

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// Handles of the file or folder itself, for its identity.
HANDLE OpenForQuery(const std::string& path, bool followLinks) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, flags, nullptr);
}

std::optional<FileId> IdOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber, uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}

// What a link in a folder leads to, as the listing tells it of other files;
// a link that leads nowhere stays Kind::Other.
void FollowLink(const std::string& path, FolderEntry& entry) {
  HANDLE handle = OpenForQuery(path, true);
  if (handle == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(handle, &info)) {
    entry.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::Directory : Kind::Regular;
    entry.size = uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  }
  CloseHandle(handle);
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  // Windows has no SIGHUP; the console closing stands for it, and so do a
  // logoff and a shutdown. Ctrl-Break stands for SIGTERM.
  int signal = 1;
  switch (event) {
    case CTRL_C_EVENT: signal = 2; break;
    case CTRL_BREAK_EVENT: signal = 15; break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: break;
    default: return FALSE;
  }
  // An end that will not wait for us is not announced: the program would
  // go on to report a stop it has no time to make.
  const bool waitsForUs = signal != 1;
  int none = 0;
  if (waitsForUs && stopSignal.compare_exchange_strong(none, signal)) return TRUE;
  // The second, or an end that will not wait for us: the system ends the
  // process once the handler returns.
  {
    std::lock_guard lock(endingLock);
    ending = true;
  }
  registry.RemoveAll([](int, const wchar_t* path) { DeleteFileW(path); });
  ExitProcess(static_cast<UINT>(pacconv::ExitStatusForSignal(signal)));
}

}  // namespace

std::wstring Utf8ToUtf16(std::string_view utf8) { return WideText(utf8, CP_UTF8, 0); }

std::string Utf16ToUtf8(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

int File::Close() {
  if (handle_ == kNoHandle) return 0;
  const BOOL closed = CloseHandle(handle_);
  handle_ = kNoHandle;
  return closed ? 0 : LastError();
}

int OpenForReading(const std::string& path, File& file, uint64_t& size) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return kNotRegularFile;
  HANDLE handle = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  File opened(handle);
  // Pipes, consoles and devices such as NUL are no archives.
  if (GetFileType(handle) != FILE_TYPE_DISK) return kNotRegularFile;
  LARGE_INTEGER length;
  if (!GetFileSizeEx(handle, &length)) return LastError();
  size = static_cast<uint64_t>(length.QuadPart);
  file = std::move(opened);
  return 0;
}

std::optional<FileStamp> StampOf(const File& file) {
  FILE_BASIC_INFO basic;
  LARGE_INTEGER length;
  if (!GetFileInformationByHandleEx(file.handle(), FileBasicInfo, &basic, sizeof basic) ||
      !GetFileSizeEx(file.handle(), &length))
    return std::nullopt;
  return FileStamp{static_cast<uint64_t>(length.QuadPart), basic.LastWriteTime.QuadPart, basic.ChangeTime.QuadPart};
}

int ReadAt(const File& file, uint64_t offset, void* into, size_t n, size_t& got) {
  got = 0;
  auto* p = static_cast<char*>(into);
  while (got < n) {
    OVERLAPPED at = At(offset + got);
    DWORD read = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(n - got, size_t{1} << 30));
    if (!ReadFile(file.handle(), p + got, want, &read, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return LastError();
    }
    if (read == 0) break;
    got += read;
  }
  return 0;
}

int Read(const File& file, void* into, size_t n, size_t& got) {
  DWORD read = 0;
  if (!ReadFile(file.handle(), into, static_cast<DWORD>(std::min<size_t>(n, size_t{1} << 30)), &read, nullptr))
    return GetLastError() == ERROR_HANDLE_EOF ? (got = 0, 0) : LastError();
  got = read;
  return 0;
}

namespace {

// The path of `name` in `folder`, for the calls that take nothing else.
std::wstring PathIn(const Folder& folder, const std::string& name) {
  const std::string& dir = folder.path();
  if (dir.empty()) return Wide(name);
  return Wide(IsPathSeparator(dir.back()) ? dir + name : dir + '\\' + name);
}

// `name` as the system takes a name in a folder: what a Win32 path does to
// its last name (trailing dots and spaces go); empty where it is none.
std::wstring NameInFolder(const std::string& name) {
  std::wstring wide = Wide(name);
  while (!wide.empty() && (wide.back() == L'.' || wide.back() == L' ')) wide.pop_back();
  return wide.find_first_of(L"\\/") == std::wstring::npos ? wide : std::wstring();
}

// How a name in a folder is opened by OpenIn: NtCreateFile's terms.
struct Opening {
  ACCESS_MASK access;
  ULONG share;
  ULONG disposition;
  ULONG options;
  ULONG attributes = 0;
};

// Opens `name` in the open folder itself, as openat does, rather than by a
// path: whatever the folder's path leads to meanwhile (a junction on the
// way turned elsewhere) changes nothing.
int OpenIn(const Folder& folder, const std::string& name, const Opening& how, HANDLE& handle) {
  std::wstring wide = NameInFolder(name);
  if (wide.empty()) return EINVAL;
  const auto bytes = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  UNICODE_STRING ntName{bytes, bytes, wide.data()};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &ntName, OBJ_CASE_INSENSITIVE, folder.handle().handle(), nullptr);
  IO_STATUS_BLOCK io;
  const NTSTATUS status =
      NtCreateFile(&handle, how.access | SYNCHRONIZE, &attributes, &io, nullptr, how.attributes, how.share,
                   how.disposition, how.options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  return NT_SUCCESS(status) ? 0 : ErrnoOf(RtlNtStatusToDosError(status));
}

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Where the system says an open file or folder is, in one spelling for
// both (long names, the drive's letter), with no separator at the end but
// a root's; empty where it cannot tell.
std::wstring FinalPath(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (int tries = 0; tries < 2; ++tries) {
    const DWORD n = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      if (path.size() > 1 && path.back() == L'\\' && path[path.size() - 2] != L':') path.pop_back();
      return path;
    }
    path.resize(n);
  }
  return {};
}

bool SameName(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Whether the file just made is in the folder that was opened; yes where
// the system cannot tell.
bool IsIn(HANDLE file, const Folder& folder) {
  if (folder.finalPath().empty()) return true;
  const std::wstring path = FinalPath(file);
  const size_t cut = path.rfind(L'\\');
  if (cut == std::wstring::npos) return true;
  std::wstring_view parent(path.data(), cut);
  // A root keeps its separator ("C:\").
  if (folder.finalPath().back() == L'\\') parent = std::wstring_view(path.data(), cut + 1);
  return SameName(parent, folder.finalPath());
}

bool MarkForDeletion(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// The folders this process has locked: a mutex is its owner's again and
// again, so only this list tells a second lock of one folder in one thread.
std::mutex lockedMutex;
std::vector<FileId> locked;

}  // namespace

int OpenFolder(const std::string& path, bool followLink, Folder& folder) {
  folder.Close();
  // Without FILE_SHARE_DELETE nobody may rename or remove the folder while
  // it is open; files are still made and removed in it.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE handle =
      CreateFileW(Wide(path).c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  File opened(handle);
  FILE_ATTRIBUTE_TAG_INFO tag;
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return LastError();
  // A link or a junction leads elsewhere; other reparse points (a cloud
  // drive's folders) are the folder itself.
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag.ReparseTag))
    return kFolderIsLink;
  if (!(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return ENOTDIR;
  folder.finalPath_ = FinalPath(handle);
  folder.handle_ = std::move(opened);
  folder.path_ = path;
  return 0;
}

int TryLockFolder(const Folder& folder) {
  if (folder.lock_.IsOpen()) return 0;
  const std::optional<FileId> id = IdOf(folder.handle());
  if (!id) return LastError();
  std::lock_guard guard(lockedMutex);
  if (std::find(locked.begin(), locked.end(), *id) != locked.end()) return EWOULDBLOCK;
  // Named by the folder itself, whatever path leads to it; the system lets
  // go of it when the program ends, however it ends.
  const std::wstring name = L"Local\\pacconv-folder-" + std::to_wstring(id->device) + L"-" + std::to_wstring(id->inode);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) return LastError();
  File opened(mutex);
  // Abandoned: its owner ended without letting go, and it is ours now.
  const DWORD waited = WaitForSingleObject(mutex, 0);
  if (waited == WAIT_TIMEOUT) return EWOULDBLOCK;
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return LastError();
  locked.push_back(*id);
  folder.lock_ = std::move(opened);
  folder.lockedId_ = *id;
  return 0;
}

void Folder::Unlock() const {
  if (!lock_.IsOpen()) return;
  ReleaseMutex(lock_.handle());
  lock_.Close();
  std::lock_guard guard(lockedMutex);
  const auto at = std::find(locked.begin(), locked.end(), lockedId_);
  if (at != locked.end()) locked.erase(at);
}

int CreateTemporary(const Folder& folder, const std::string& name, File& file) {
  // Made and marked at one moment as far as an end at once is concerned:
  // no file is left unmarked by it.
  std::lock_guard lock(endingLock);
  if (ending) AwaitTheEnd();
  // DELETE, so that the file can be marked for removal; others may remove
  // it meanwhile (the handler for a second Ctrl-C does), and read it.
  HANDLE handle = nullptr;
  if (const int error = OpenIn(folder, name,
                               {GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                FILE_CREATE, FILE_NON_DIRECTORY_FILE, FILE_ATTRIBUTE_HIDDEN},
                               handle);
      error != 0)
    return error;
  File created(handle);
  // Marked, the file goes when its last handle closes, which the system
  // does for a program killed or ended from the Task Manager too.
  if (!MarkForDeletion(handle, true)) {
    const int error = LastError();
    created.Close();
    Remove(folder, name);
    return error;
  }
  // On a network drive a name in a folder is sent as a whole path.
  if (!IsIn(handle, folder)) return kFolderMoved;  // closing removes it
  file = std::move(created);
  return 0;
}

// Windows has no files without names.
int CreateUnnamed(const Folder&, File&) { return ENOTSUP; }

int LinkNew(const File&, const Folder&, const std::string&) { return ENOTSUP; }

// Permissions on Windows are the folder's, inherited by the new file; there
// is nothing of the old file's to carry over.
int Finish(const File& file, const Folder&, const std::string&) {
  std::lock_guard lock(endingLock);
  if (ending) AwaitTheEnd();
  if (!MarkForDeletion(file.handle(), false)) return LastError();
  FILE_BASIC_INFO basic = {};  // times of zero stay as they are
  basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(file.handle(), FileBasicInfo, &basic, sizeof basic) ? 0 : LastError();
}

int WriteAll(const File& file, const void* data, size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(n, size_t{1} << 30));
    if (!WriteFile(file.handle(), p, chunk, &written, nullptr)) return LastError();
    if (written == 0) return ENOSPC;
    p += written;
    n -= written;
  }
  return 0;
}

int WriteAllAt(const File& file, uint64_t offset, const void* data, size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    OVERLAPPED at = At(offset);
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(n, size_t{1} << 30));
    if (!WriteFile(file.handle(), p, chunk, &written, &at)) return LastError();
    if (written == 0) return ENOSPC;
    p += written;
    offset += written;
    n -= written;
  }
  return 0;
}

bool IsOutOfSpace(int error) { return error == ENOSPC; }

int Sync(const File& file) { return FlushFileBuffers(file.handle()) ? 0 : LastError(); }

Copier::~Copier() = default;

void Copier::ClosePipe() {}

int Copier::Drain(size_t, const File&) { return 0; }

Copier::Result Copier::Copy(const File& from, uint64_t offset, uint64_t n, const File& to, uint8_t* buffer,
                            size_t bufferSize) {
  return detail::CopyThroughBuffer(from, offset, n, to, buffer, bufferSize);
}

namespace {

// Renames `from` in the folder to `to` in the same folder, both found in
// the folder itself (see OpenIn).
int Rename(const Folder& folder, const std::string& from, const std::string& to, bool replace) {
  HANDLE handle = nullptr;
  if (const int error = OpenIn(
          folder, from, {DELETE, kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT}, handle);
      error != 0)
    return error;
  const File source(handle);
  const std::wstring wide = NameInFolder(to);
  if (wide.empty()) return EINVAL;
  const size_t nameBytes = wide.size() * sizeof(wchar_t);
  std::vector<char> buffer(sizeof(FILE_RENAME_INFORMATION) + nameBytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  info->ReplaceIfExists = replace;
  info->RootDirectory = folder.handle().handle();
  info->FileNameLength = static_cast<ULONG>(nameBytes);
  std::memcpy(info->FileName, wide.data(), nameBytes);
  IO_STATUS_BLOCK io;
  const NTSTATUS status =
      NtSetInformationFile(handle, &io, info, static_cast<ULONG>(buffer.size()), FileRenameInformation);
  return NT_SUCCESS(status) ? 0 : ErrnoOf(RtlNtStatusToDosError(status));
}

}  // namespace

int Replace(const Folder& folder, const std::string& from, const std::string& to) {
  const int error = Rename(folder, from, to, true);
  if (error != EACCES) return error;
  // Windows refuses to replace a file that another program holds open with
  // the error of a read-only file; opening it for deletion with every
  // sharing mode tells the two apart.
  HANDLE handle = nullptr;
  const int held =
      OpenIn(folder, to, {DELETE, kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT}, handle);
  if (held == 0) CloseHandle(handle);
  return held == kFileInUse ? kFileInUse : error;
}

int RenameNew(const Folder& folder, const std::string& from, const std::string& to) {
  const int error = Rename(folder, from, to, false);
  // A folder in the way is refused with another error; the caller looks.
  if (error == 0 || error == EEXIST) return error;
  return StatusOf(folder, to).kind != Kind::Missing ? EEXIST : error;
}

int Remove(const Folder& folder, const std::string& name) {
  HANDLE handle = nullptr;
  const int error = OpenIn(
      folder, name,
      {DELETE, kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_DELETE_ON_CLOSE}, handle);
  if (error == 0) CloseHandle(handle);
  return error;
}

namespace {

Kind KindOfAttributes(DWORD attributes, bool followLinks) {
  if (attributes == INVALID_FILE_ATTRIBUTES) return Kind::Missing;
  if (!followLinks && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return Kind::Link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Kind::Directory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return Kind::Other;
  return Kind::Regular;
}

// The name the open file has in its folder where `name` is only another
// way to write it, its short (8.3) form; empty where `name` is its name,
// in any letter case.
std::string LongNameOf(HANDLE handle, const std::wstring& path, const std::string& name) {
  std::wstring longName = FinalPath(handle);
  longName.erase(0, longName.rfind(L'\\') + 1);
  WIN32_FIND_DATAW found;
  HANDLE find = INVALID_HANDLE_VALUE;
  // Without a final path, a search for the one name (which has no
  // wildcards in it: such names are refused long before).
  if (longName.empty() && name.find_first_of("*?") == std::string::npos &&
      (find = FindFirstFileW(path.c_str(), &found)) != INVALID_HANDLE_VALUE) {
    longName = found.cFileName;
    FindClose(find);
  }
  if (longName.empty() || SameName(longName, Wide(name))) return {};
  return Utf16ToUtf8(longName);
}

}  // namespace

Status StatusOf(const Folder& folder, const std::string& name) {
  HANDLE handle = nullptr;
  const int error = OpenIn(folder, name, {FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT}, handle);
  const std::wstring path = PathIn(folder, name);
  if (error == ENOENT) return {};
  // What cannot be opened (a file on its way out) may still be there.
  if (error != 0) return {KindOfAttributes(GetFileAttributesW(path.c_str()), false)};
  Status status;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(handle, &info)) {
    status.kind = KindOfAttributes(info.dwFileAttributes, false);
    status.id = FileId{info.dwVolumeSerialNumber, uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
  } else {
    status.kind = KindOfAttributes(GetFileAttributesW(path.c_str()), false);
  }
  status.longName = LongNameOf(handle, path, name);
  CloseHandle(handle);
  return status;
}

Kind KindOf(const std::string& path, bool followLinks) {
  return KindOfAttributes(GetFileAttributesW(Wide(path).c_str()), followLinks);
}

Status StatusOf(const std::string& path, bool followLinks) {
  Status status{KindOf(path, followLinks)};
  if (status.kind != Kind::Missing) status.id = IdOf(path, followLinks).value_or(FileId{});
  return status;
}

std::optional<FileId> IdOf(const File& file) { return IdOfHandle(file.handle()); }

std::optional<FileId> IdOf(const std::string& path, bool followLinks) {
  HANDLE handle = OpenForQuery(path, followLinks);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<FileId> id = IdOfHandle(handle);
  CloseHandle(handle);
  return id;
}

// Links are rare on Windows and replacing one replaces the file behind it
// anyway, so the path is taken as it is.
std::string ResolveLinks(const std::string& path) { return path; }

std::optional<std::string> RealPath(const std::string& path) {
  HANDLE handle = OpenForQuery(path, true);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  constexpr DWORD kForm = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  std::wstring real(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(handle, real.data(), static_cast<DWORD>(real.size()), kForm);
  if (n >= real.size()) {
    // Too small a buffer: n is the length needed, with the terminating zero.
    real.resize(n);
    n = GetFinalPathNameByHandleW(handle, real.data(), n, kForm);
  }
  CloseHandle(handle);
  if (n == 0 || n >= real.size()) return std::nullopt;
  real.resize(n);
  // The answer comes in the long form ("\\?\C:\...", "\\?\UNC\server\...");
  // a path shown to the user reads as the user writes it.
  const std::wstring_view longForm = L"\\\\?\\", longUnc = L"\\\\?\\UNC\\";
  std::wstring_view shown = real;
  if (shown.starts_with(longUnc)) return "\\\\" + Utf16ToUtf8(shown.substr(longUnc.size()));
  if (shown.starts_with(longForm)) shown.remove_prefix(longForm.size());
  return Utf16ToUtf8(shown);
}

int CreateFolder(const std::string& path) { return CreateDirectoryW(Wide(path).c_str(), nullptr) ? 0 : LastError(); }

int CreateDirectories(const std::string& path) {
  if (path.empty() || KindOf(path, true) == Kind::Directory) return 0;
  size_t end = path.size();
  while (end > 0 && IsPathSeparator(path[end - 1])) --end;
  size_t parent = end;
  while (parent > 0 && !IsPathSeparator(path[parent - 1])) --parent;
  // Parents first; a drive ("C:") or the root is there already.
  if (parent > 1 && path[parent - 2] != ':') {
    if (const int error = CreateDirectories(path.substr(0, parent - 1)); error != 0) return error;
  }
  const int error = CreateFolder(path.substr(0, end));
  return error == EEXIST && KindOf(path, true) == Kind::Directory ? 0 : error;
}

int ListFolder(const std::string& dir, std::vector<FolderEntry>& entries) {
  WIN32_FIND_DATAW found;
  std::string pattern = dir;
  if (!pattern.empty() && !IsPathSeparator(pattern.back())) pattern += '\\';
  HANDLE find = FindFirstFileW(Wide(pattern + "*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return LastError();
  do {
    const std::string name = Utf16ToUtf8(found.cFileName);
    if (name == "." || name == "..") continue;
    FolderEntry entry{name};
    // Other reparse points (files in the cloud, deduplicated ones) are the
    // files themselves.
    entry.link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                 (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK || found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
    if (entry.link) {
      FollowLink(pattern + name, entry);
    } else {
      entry.kind = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::Directory : Kind::Regular;
      entry.size = uint64_t{found.nFileSizeHigh} << 32 | found.nFileSizeLow;
    }
    entries.push_back(std::move(entry));
  } while (FindNextFileW(find, &found));
  const DWORD error = GetLastError();
  FindClose(find);
  return error == ERROR_NO_MORE_FILES ? 0 : ErrnoOf(error);
}

Conversion Cp932ToUtf8(std::string_view cp932, std::string& utf8) {
  utf8.clear();
  if (cp932.empty()) return Conversion::Ok;
  const std::wstring wide = WideText(cp932, 932, MB_ERR_INVALID_CHARS);
  if (wide.empty()) return GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? Conversion::NoResources : Conversion::Invalid;
  utf8 = Utf16ToUtf8(wide);
  return Conversion::Ok;
}

Conversion Utf8ToCp932(std::string_view utf8, std::string& cp932) {
  cp932.clear();
  if (utf8.empty()) return Conversion::Ok;
  const std::wstring wide = WideText(utf8, CP_UTF8, MB_ERR_INVALID_CHARS);
  if (wide.empty()) return Conversion::Invalid;
  // Best fit as Windows does it (¥ becomes 0x5C); the core then refuses
  // whatever does not read back as itself, as it does everywhere.
  BOOL usedDefault = FALSE;
  const int n =
      WideCharToMultiByte(932, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, &usedDefault);
  if (n <= 0 || usedDefault) return Conversion::Invalid;
  cp932.resize(static_cast<size_t>(n));
  WideCharToMultiByte(932, 0, wide.data(), static_cast<int>(wide.size()), cp932.data(), n, nullptr, nullptr);
  return Conversion::Ok;
}

uint64_t RandomBits() {
  static std::random_device device;
  return uint64_t{device()} << 32 ^ device() ^ GetTickCount64() ^ GetCurrentProcessId();
}

// Handles run out only in the millions; nothing else limits open files.
size_t FilesLeftToOpen() { return SIZE_MAX; }

unsigned AvailableCores() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return static_cast<unsigned>(__builtin_popcountll(process));
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

void* AllocateLarge(size_t n) { return std::malloc(n); }

void FreeLarge(void* p) { std::free(p); }

std::vector<std::string> Arguments() {
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  StartupInfo info{};
  std::vector<std::string> args;
  if (__wgetmainargs(&count, &wide, &environment, 0, &info) < 0 || wide == nullptr) return args;
  for (int i = 0; i < count; ++i) args.push_back(Utf16ToUtf8(wide[i]));
  return args;
}

std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> args = Arguments();
  return args.empty() ? std::vector<std::string>(argv, argv + argc) : args;
}

std::string ExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return Utf16ToUtf8(std::wstring_view(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

namespace {

// The console behind `stream`, or null when it leads to a file, a pipe or
// a device.
HANDLE ConsoleOf(std::FILE* stream) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

}  // namespace

// The progress line takes itself off the screen with an escape sequence,
// which consoles act on only when asked to.
void PrepareConsole() {
  for (std::FILE* stream : {stdout, stderr}) {
    DWORD mode = 0;
    if (HANDLE console = ConsoleOf(stream); console != nullptr && GetConsoleMode(console, &mode))
      SetConsoleMode(console, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
}

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

int WriteText(std::FILE* stream, std::string_view utf8) {
  HANDLE console = ConsoleOf(stream);
  if (console == nullptr) {
    if (std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size()) return 0;
    return errno != 0 ? errno : EIO;
  }
  // What went through the buffer before comes first.
  std::fflush(stream);
  const std::wstring wide = Utf8ToUtf16(utf8);
  for (size_t at = 0; at < wide.size();) {
    // Older consoles take a limited amount at once; a pair of surrogates
    // stays together.
    DWORD n = static_cast<DWORD>(std::min<size_t>(wide.size() - at, 8192));
    if (at + n < wide.size() && IS_HIGH_SURROGATE(wide[at + n - 1])) --n;
    DWORD written = 0;
    if (!WriteConsoleW(console, wide.data() + at, n, &written, nullptr)) return LastError();
    if (written == 0) return EIO;
    at += written;
  }
  return 0;
}

void CatchStopSignals() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

int StopSignal() { return stopSignal.load(std::memory_order_relaxed); }

void RaiseStopForTesting(int signal) { stopSignal = signal; }

namespace detail {

std::wstring WidePath(std::string_view path) { return Wide(path); }

// The whole path, which a handler can remove the file by whatever the
// current folder is by then.
int Register(const Folder& folder, const std::string& name) {
  const std::wstring& dir = folder.finalPath();
  const std::wstring path = dir.empty() ? PathIn(folder, name) : dir + (dir.back() == L'\\' ? L"" : L"\\") + Wide(name);
  return registry.Add(-1, path.c_str(), path.size());
}

void Unregister(int slot) { registry.Drop(slot); }

}  // namespace detail

}  // namespace pacconv::os
