// splice and pipe2
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

#include "pacconv/failures.h"
#include "pacconv/os.h"
#include "registry.h"

namespace pacconv::os {

namespace {

// Filled by Register and emptied slot by slot by Unregister; the signal handler clears what is
// left on a forced exit.
detail::Registry<char> registry;
// Zero until a stop is asked for, then the number of the first signal.
std::atomic<int> stopSignal = 0;

// Read once before main, while no other thread can be setting it: asking
// for it means setting it.
const mode_t processUmask = [] {
  // umask can only be read by setting it, so a strict mask stands in for the moment until the next
  // line restores the old one.
  const mode_t mask = ::umask(077);
  ::umask(mask);
  return mask;
}();

// What files are created with until they are complete: nobody else may
// read what is on its way to a file of the owner's only.
constexpr mode_t kTemporaryMode = 0600;

int LastError() { return errno; }

// For calls that report failure with a negative result and errno. Only an interruption repeats the
// call.
template <typename Call>
int Retry(Call call) {
  for (;;) {
    if (call() >= 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// Inode numbers repeat across file systems, so the device belongs to the identity.
FileId IdOfStat(const struct stat& st) { return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}; }

Kind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return Kind::Regular;
  if (S_ISDIR(mode)) return Kind::Directory;
  if (S_ISLNK(mode)) return Kind::Link;
  return Kind::Other;
}

// The first signal is only recorded, for the program to find through StopSignal and stop in its
// own time. A second one removes the registered temporary files and leaves through _exit, which
// runs no destructors or exit handlers; those could wait on a lock the interrupted thread holds.
void OnStopSignal(int signal) {
  int none = 0;
  // Swaps only from 0, so of two signals arriving together one is the first, and a later one does
  // not replace its number.
  if (stopSignal.compare_exchange_strong(none, signal)) return;
  // The second: the program's own stop did not come soon enough.
  registry.RemoveAll([](int folder, const char* name) { ::unlinkat(folder, name, 0); });
  _exit(pacconv::ExitStatusForSignal(signal));
}

}  // namespace

bool IsPathSeparator(char c) { return c == '/'; }

int File::Close() {
  if (handle_ == kNoHandle) return 0;
  // Linux closes the descriptor even when close fails, so it is never retried.
  const int result = ::close(handle_);
  handle_ = kNoHandle;
  // After EINTR the descriptor is gone as well, so that counts as closed.
  return result == 0 || errno == EINTR ? 0 : errno;
}

// Sets file and size only on success; a failure leaves both as they were.
int OpenForReading(const std::string& path, File& file, uint64_t& size) {
  // O_NONBLOCK: opening a pipe would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return LastError();
  // Owns the descriptor from here on, so each early return closes it. The error code is read
  // before that close can change errno.
  File opened(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return LastError();
  if (!S_ISREG(st.st_mode)) return kNotRegularFile;
  // The flag was needed only for the open itself; later reads should block as usual.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return LastError();
  size = static_cast<uint64_t>(st.st_size);
  file = std::move(opened);
  return 0;
}

std::optional<FileStamp> StampOf(const File& file) {
  struct stat st;
  if (::fstat(file.handle(), &st) != 0) return std::nullopt;
  // Nanoseconds in one number: 2 s and 5 ns give 2000000005.
  const auto ns = [](const timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
  return FileStamp{static_cast<uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

// Reads until n bytes are there or the file ends, so got < n with a result of 0 means the end.
// After an error, got still counts what came before it. pread leaves the file's own position
// alone.
int ReadAt(const File& file, uint64_t offset, void* into, size_t n, size_t& got) {
  got = 0;
  auto* p = static_cast<char*>(into);
  while (got < n) {
    // off_t is signed: a larger offset would turn negative in the cast below.
    if (offset + got > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return EOVERFLOW;
    const ssize_t r = ::pread(file.handle(), p + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return LastError();
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return 0;
}

// One successful read, which may bring fewer bytes than asked for, as pipes do; got is 0 at the
// end and unchanged on error.
int Read(const File& file, void* into, size_t n, size_t& got) {
  for (;;) {
    const ssize_t r = ::read(file.handle(), into, n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return LastError();
    got = static_cast<size_t>(r);
    return 0;
  }
}

int OpenFolder(const std::string& path, bool followLink, Folder& folder) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    // Kept before lstat can overwrite it. The code alone does not tell a link from a plain file,
    // since O_DIRECTORY with O_NOFOLLOW reports both as not a folder; hence the second look.
    const int error = errno;
    struct stat st;
    if (!followLink && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return kFolderIsLink;
    return error;
  }
  folder.handle_ = File(fd);
  folder.path_ = path;
  return 0;
}

// Does not wait: EWOULDBLOCK means someone else holds the lock. The lock belongs to the open
// descriptor, so folder must stay open for as long as it is needed.
int TryLockFolder(const Folder& folder) {
  if (::flock(folder.handle().handle(), LOCK_EX | LOCK_NB) == 0) return 0;
  return errno == EWOULDBLOCK ? EWOULDBLOCK : LastError();
}

int CreateTemporary(const Folder& folder, const std::string& name, File& file) {
  // O_EXCL makes an existing name fail with EEXIST, a dangling link included, so this never opens
  // a file that was there before.
  const int fd = ::openat(folder.handle().handle(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          kTemporaryMode);
  if (fd < 0) return LastError();
  file = File(fd);
  return 0;
}

namespace {

// Gives a descriptor a path, which linkat needs to name a file that has none.
std::string SelfPath(const File& file) { return "/proc/self/fd/" + std::to_string(file.handle()); }

// Whether an unnamed file can be named here: through /proc/self/fd, which a
// system without /proc mounted lacks. Asked once, of the first folder.
bool CanLinkUnnamed(const Folder& folder) {
  static const bool can = [&] {
    const int fd = ::openat(folder.handle().handle(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kTemporaryMode);
    if (fd < 0) return false;
    const std::string probe = ".pacconv-link-probe-" + std::to_string(::getpid());
    File file(fd);
    // Tries the real thing, since an unnamed file can be creatable and still not linkable. The
    // probe's name is removed again at once.
    const bool linked = LinkNew(file, folder, probe) == 0;
    if (linked) ::unlinkat(folder.handle().handle(), probe.c_str(), 0);
    return linked;
  }();
  return can;
}

}  // namespace

// ENOTSUP tells the caller to use a named temporary instead; other codes are real failures. The
// file disappears when closed unless LinkNew has named it.
int CreateUnnamed(const Folder& folder, File& file) {
  if (!CanLinkUnnamed(folder)) return ENOTSUP;
  const int fd = ::openat(folder.handle().handle(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kTemporaryMode);
  if (fd >= 0) {
    file = File(fd);
    return 0;
  }
  // A file system without them.
  return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? ENOTSUP : LastError();
}

// The path under /proc is itself a link, so it must be followed to reach the file. An existing
// name fails with EEXIST and is not replaced.
int LinkNew(const File& file, const Folder& folder, const std::string& name) {
  return ::linkat(AT_FDCWD, SelfPath(file).c_str(), folder.handle().handle(), name.c_str(), AT_SYMLINK_FOLLOW) == 0
             ? 0
             : LastError();
}

// Gives a finished file its final permissions: those of the regular file `like`, or else what a
// new file would get. With a umask of 022 that is 0666 & ~022 = 0644.
int Finish(const File& file, const Folder& folder, const std::string& like) {
  struct stat st;
  if (like.empty() || ::fstatat(folder.handle().handle(), like.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode))
    return ::fchmod(file.handle(), 0666 & ~processUmask) == 0 ? 0 : LastError();
  // Only root may give a file away; anyone else keeps the file as theirs.
  if (::fchown(file.handle(), st.st_uid, st.st_gid) != 0)
    (void)::fchown(file.handle(), static_cast<uid_t>(-1), st.st_gid);
  // Comes after fchown, because a change of owner can clear the set-user-ID and set-group-ID bits.
  // The mask drops the file type: 0100644 becomes 0644.
  return ::fchmod(file.handle(), st.st_mode & 07777) == 0 ? 0 : LastError();
}

// Writes at the file's current position and goes on after partial writes. On an error, part of the
// data may already be in the file.
int WriteAll(const File& file, const void* data, size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(file.handle(), p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return LastError();
    // No progress and no error: reported as a full disk, since trying again could loop forever.
    if (w == 0) return ENOSPC;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

bool IsOutOfSpace(int error) { return error == ENOSPC || error == EDQUOT; }

// Like WriteAll, but at a given offset and without moving the file's position.
int WriteAllAt(const File& file, uint64_t offset, const void* data, size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::pwrite(file.handle(), p, n, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return LastError();
    if (w == 0) return ENOSPC;
    p += w;
    offset += static_cast<uint64_t>(w);
    n -= static_cast<size_t>(w);
  }
  return 0;
}

int Sync(const File& file) {
  return Retry([&] { return ::fsync(file.handle()); });
}

// Below 64 KiB, Copy goes through the caller's buffer.
constexpr uint64_t kSpliceFrom = uint64_t{64} << 10;

Copier::~Copier() { ClosePipe(); }

// Resetting both ends to -1 lets the next Copy open a new pipe and keeps the destructor from
// closing a descriptor twice.
void Copier::ClosePipe() {
  for (int& end : pipe_) {
    if (end >= 0) ::close(end);
    end = -1;
  }
}

Copier::Result Copier::Copy(const File& from, uint64_t offset, uint64_t n, const File& to, uint8_t* buffer,
                            size_t bufferSize) {
  // A small copy costs fewer calls through the buffer than through a pipe.
  if (n < kSpliceFrom) return detail::CopyThroughBuffer(from, offset, n, to, buffer, bufferSize);
  // A pipe as large as a piece: one splice in and one out per piece.
  if (pipe_[0] < 0 && !noPipe_) {
    // A failure is remembered, so later copies go straight to the buffer.
    noPipe_ = ::pipe2(pipe_, O_CLOEXEC) != 0;
    // The result is ignored: a smaller pipe only means more rounds, as splice reports how much it
    // moved.
    if (!noPipe_) ::fcntl(pipe_[1], F_SETPIPE_SZ, static_cast<int>(bufferSize));
  }
  if (noPipe_) return detail::CopyThroughBuffer(from, offset, n, to, buffer, bufferSize);
  Result result;
  while (result.copied < n) {
    // Recomputed each round from what has been written, so the position of `from` is neither used
    // nor moved.
    loff_t at = static_cast<loff_t>(offset + result.copied);
    const ssize_t in =
        ::splice(from.handle(), &at, pipe_[1], nullptr, static_cast<size_t>(n - result.copied), SPLICE_F_MOVE);
    if (in < 0 && errno == EINTR) continue;
    // Only while nothing is copied: the fallback starts again at offset with the full n, and would
    // write earlier pieces twice.
    if (in < 0 && (errno == EINVAL || errno == ENOSYS) && result.copied == 0) {
      // A file system that cannot splice: the buffer will do, from now on.
      ClosePipe();
      noPipe_ = true;
      return detail::CopyThroughBuffer(from, offset, n, to, buffer, bufferSize);
    }
    if (in < 0) result.readError = errno;
    // Zero is the end of the file: no error is set, and copied stays below n.
    if (in <= 0) break;
    // The pipe must be empty before the next splice into it, as this same thread would otherwise
    // block on a full one.
    if ((result.writeError = Drain(static_cast<size_t>(in), to)) != 0) break;
    result.copied += static_cast<uint64_t>(in);
  }
  return result;
}

int Copier::Drain(size_t n, const File& to) {
  while (n > 0) {
    const ssize_t out = ::splice(pipe_[0], nullptr, to.handle(), nullptr, n, SPLICE_F_MOVE);
    if (out < 0 && errno == EINTR) continue;
    if (out <= 0) {
      // Taken before ClosePipe, whose close calls may change errno.
      const int error = out < 0 ? errno : ENOSPC;
      // What is left in the pipe belongs to no file: start afresh.
      ClosePipe();
      return error;
    }
    n -= static_cast<size_t>(out);
  }
  return 0;
}

// An existing `to` is replaced in one step: others see the old file or the new one, never a gap.
int Replace(const Folder& folder, const std::string& from, const std::string& to) {
  const int fd = folder.handle().handle();
  return ::renameat(fd, from.c_str(), fd, to.c_str()) == 0 ? 0 : LastError();
}

int RenameNew(const Folder& folder, const std::string& from, const std::string& to) {
  const int fd = folder.handle().handle();
  // The kernel checks and renames in one step, so a name that appears in between is not
  // overwritten: it fails with EEXIST. ENOTSUP means that this check is not available here.
  if (::renameat2(fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  return errno == EINVAL || errno == ENOSYS ? ENOTSUP : LastError();
}

int Remove(const Folder& folder, const std::string& name) {
  return ::unlinkat(folder.handle().handle(), name.c_str(), 0) == 0 ? 0 : LastError();
}

// A link is reported as a link, not as its target. Any failure, not just a missing name, gives the
// default Status.
Status StatusOf(const Folder& folder, const std::string& name) {
  struct stat st;
  if (::fstatat(folder.handle().handle(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  return {KindOfMode(st.st_mode), IdOfStat(st), {}};
}

Status StatusOf(const std::string& path, bool followLinks) {
  struct stat st;
  const int r = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (r != 0) return {};
  return {KindOfMode(st.st_mode), IdOfStat(st), {}};
}

Kind KindOf(const std::string& path, bool followLinks) { return StatusOf(path, followLinks).kind; }

std::optional<FileId> IdOf(const File& file) {
  struct stat st;
  if (::fstat(file.handle(), &st) != 0) return std::nullopt;
  return IdOfStat(st);
}

std::optional<FileId> IdOf(const std::string& path, bool followLinks) {
  struct stat st;
  const int r = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (r != 0) return std::nullopt;
  return IdOfStat(st);
}

// Follows links only in the last part of the path, one hop at a time, so the final target need not
// exist, as it must for RealPath.
std::string ResolveLinks(const std::string& path) {
  std::string now = path;
  // A loop of links gives up where it is; creating the file then fails.
  for (int hops = 0; hops < 40 && KindOf(now, false) == Kind::Link; ++hops) {
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(now.c_str(), target.data(), target.size());
    // readlink cuts long targets without saying so; a full buffer is therefore taken as too long.
    if (n < 0 || static_cast<size_t>(n) >= target.size()) break;
    target.resize(static_cast<size_t>(n));
    // A relative target counts from the link's own folder: /a/b pointing to c becomes /a/c.
    // Without a slash in the link's path the target stands as it is.
    if (target.front() != '/') {
      const size_t slash = now.rfind('/');
      if (slash != std::string::npos) target = now.substr(0, slash + 1) + target;
    }
    now = target;
  }
  return now;
}

std::optional<std::string> RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string result = real;
  std::free(real);
  return result;
}

int CreateFolder(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0 ? 0 : LastError(); }

int CreateDirectories(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  // A folder that is there in the end is a success, even if another process created it meanwhile.
  if (!error || KindOf(path, true) == Kind::Directory) return 0;
  return error.value();
}

int ListFolder(const std::string& dir, std::vector<FolderEntry>& entries) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return LastError();
  const int fd = ::dirfd(d);
  // readdir returns null both at the end and on failure; only errno tells them apart, so it must
  // be 0 before each call.
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry entry{name};
    struct stat st;
    entry.link = e->d_type == DT_LNK;
    // Some file systems leave the type out of the entry.
    if (e->d_type == DT_UNKNOWN)
      entry.link = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    // Follows links, so kind and size are the target's. A dangling link stays in the list with the
    // default kind.
    if (::fstatat(fd, e->d_name, &st, 0) == 0) {
      entry.kind = KindOfMode(st.st_mode);
      entry.size = static_cast<uint64_t>(st.st_size);
    }
    entries.push_back(std::move(entry));
    // The calls above may have left an error behind, which would pass for one of readdir's.
    errno = 0;
  }
  // Saved before closedir can change it. Entries read before a failure stay in the list.
  const int error = errno;
  ::closedir(d);
  return error;
}

namespace {

// Conversion descriptors are kept for reuse: opening one takes a lock inside
// the C library that threads naming entries at once would contend for, and
// costs more than converting a name. A pool, not one per thread, because a
// thread-local object with a destructor makes glibc abort the program when
// memory is short.
class IconvPool {
 public:
  IconvPool(const char* to, const char* from) : to_(to), from_(from) {}
  IconvPool(const IconvPool&) = delete;
  IconvPool& operator=(const IconvPool&) = delete;
  ~IconvPool() {
    for (iconv_t cd : spare_) iconv_close(cd);
  }

  // Borrows a descriptor for one conversion and returns it even after a failure, since Run resets
  // its state before each use. Running out of memory becomes a result, not an exception.
  Conversion Convert(std::string_view in, std::string& out) {
    iconv_t cd = Take();
    if (cd == kNone) return Conversion::NoResources;
    Conversion result = Conversion::Ok;
    try {
      result = Run(cd, in, out);
    } catch (const std::bad_alloc&) {
      result = Conversion::NoResources;
    }
    Give(cd);
    return result;
  }

 private:
  // What iconv_open returns on failure.
  static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

  iconv_t Take() {
    {
      // The lock covers only the pop; opening a new descriptor happens outside it. A descriptor
      // taken out belongs to one thread until Give, as its conversion state cannot be shared.
      std::lock_guard lock(mutex_);
      if (!spare_.empty()) {
        iconv_t cd = spare_.back();
        spare_.pop_back();
        return cd;
      }
    }
    return iconv_open(to_, from_);
  }

  void Give(iconv_t cd) {
    std::lock_guard lock(mutex_);
    try {
      spare_.push_back(cd);
    } catch (const std::bad_alloc&) {
      // The pool could not grow, so the descriptor is closed rather than leaked.
      iconv_close(cd);
    }
  }

  static Conversion Run(iconv_t cd, std::string_view in, std::string& out) {
    out.clear();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    // iconv asks for a non-const pointer but does not write to the input.
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    while (srcLeft > 0) {
      char block[256];
      char* dst = block;
      size_t dstLeft = sizeof block;
      const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
      out.append(block, static_cast<size_t>(dst - block));
      // E2BIG only means the block is full: src and srcLeft have moved on, and the next round
      // continues there. 600 ASCII characters pass as 256, 256 and 88.
      if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
      return errno == ENOMEM ? Conversion::NoResources : Conversion::Invalid;  // EILSEQ or EINVAL
    }
    return Conversion::Ok;
  }

  const char* to_;
  const char* from_;
  std::mutex mutex_;
  std::vector<iconv_t> spare_;
};

IconvPool fromCp932("UTF-8", "CP932");
IconvPool toCp932("CP932", "UTF-8");

}  // namespace

Conversion Cp932ToUtf8(std::string_view cp932, std::string& utf8) { return fromCp932.Convert(cp932, utf8); }

Conversion Utf8ToCp932(std::string_view utf8, std::string& cp932) { return toCp932.Convert(utf8, cp932); }

uint64_t RandomBits() {
  uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, 0) == sizeof bits) return bits;
  // Unique enough in one process for names that are also created exclusively.
  static std::atomic<uint64_t> counter = 0;
  // The shift binds tighter than ^, so the process number fills the upper half. The atomic counter
  // keeps calls within the same second apart, also across threads.
  return static_cast<uint64_t>(::getpid()) << 32 ^ static_cast<uint64_t>(::time(nullptr)) ^ ++counter;
}

size_t FilesLeftToOpen() {
  struct rlimit limit;
  // Without a known limit, the answer is as large as it can be.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  size_t open = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d)) open += e->d_name[0] != '.';
    ::closedir(d);
    --open;  // the listing's own
  } else {
    open = static_cast<size_t>(limit.rlim_cur / 2);  // without /proc: a guess on the safe side
  }
  // The limit may have been lowered below what is already open; the test keeps the subtraction
  // from wrapping. A limit of 1024 with 10 open gives 1014.
  return limit.rlim_cur > open ? static_cast<size_t>(limit.rlim_cur) - open : 0;
}

unsigned AvailableCores() {
  cpu_set_t set;
  // Counts the cores this process may run on, which can be fewer than the machine has. The call
  // fails where the kernel's mask is larger than cpu_set_t, and the library's count, which may be
  // 0, steps in.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

void* AllocateLarge(size_t n) {
  constexpr size_t kHugePage = size_t{2} << 20;
  if (n < kHugePage) return std::malloc(n);
  // aligned_alloc wants a multiple of the alignment: 3 MiB become 4 MiB.
  const size_t rounded = (n + kHugePage - 1) / kHugePage * kHugePage;
  // Near the top of size_t the sum wraps around and comes out smaller than n.
  if (rounded < n) return nullptr;
  void* p = std::aligned_alloc(kHugePage, rounded);
  // Only a hint: the memory is just as usable if the kernel declines.
  if (p != nullptr) ::madvise(p, rounded, MADV_HUGEPAGE);
  return p;
}

// Fits both paths of AllocateLarge, as malloc and aligned_alloc share free.
void FreeLarge(void* p) { std::free(p); }

std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

// Linux keeps the arguments as they were given, each ended by a zero byte.
std::vector<std::string> Arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  // Splitting at zero bytes keeps empty arguments and ones with line breaks whole. If the file
  // cannot be opened, the list is empty.
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(std::move(arg));
  return args;
}

std::string ExecutablePath() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    // A full buffer may hold a cut path, so only a shorter result is accepted; otherwise the size
    // doubles, from 256 to 512 and so on.
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

void PrepareConsole() {}

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) != 0; }

// Success means the stream took the text; buffered bytes can still fail when it is flushed.
int WriteText(std::FILE* stream, std::string_view utf8) {
  if (std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size()) return 0;
  return errno != 0 ? errno : EIO;
}

void CatchStopSignals() {
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  // Lets interrupted system calls resume where the kernel can, so a first signal does not break
  // off a read or write.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
  // A write to a closed pipe then fails with EPIPE instead of ending the program, and one past the
  // file size limit, below, with EFBIG.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

// Relaxed order is enough, as the number stands alone and announces no other data.
int StopSignal() { return stopSignal.load(std::memory_order_relaxed); }

// Sets the same variable as the handler does, so a real signal after it counts as the second.
void RaiseStopForTesting(int signal) { stopSignal = signal; }

namespace detail {

// The name is registered relative to the folder's descriptor, the form in which OnStopSignal
// passes it to unlinkat.
int Register(const Folder& folder, const std::string& name) {
  return registry.Add(folder.handle().handle(), name.c_str(), name.size());
}

void Unregister(int slot) { registry.Drop(slot); }

}  // namespace detail

}  // namespace pacconv::os
