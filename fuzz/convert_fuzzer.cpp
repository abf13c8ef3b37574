// The whole conversion of an arbitrary archive into a fresh folder. Beyond
// what the sanitizers see, it checks that the conversion writes only plain
// files directly inside its output folder, that every file it reports as
// written is on disk with that size, and that no allocation fails (each one
// must be justified by the bytes of a small input). Each input is then
// converted again with worker threads, which must give the same files and
// the same outcome. No temporary file may be left, whatever happened.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "files.h"
#include "finding.h"
#include "pacconv/conversion.h"
#include "pacconv/entry_names.h"

namespace fs = std::filesystem;

namespace {

// Holds the archive and work/, the only place we write. Removed when the
// fuzzer's process ends, so that repeated runs do not fill the temporary
// folder.
std::optional<pacsupport::TempDir> sandbox;
fs::path work;
fs::path outDir;

class Watch : public pacconv::ConvertEvents {
 public:
  // The path shown for an entry whose name is unusable is only for messages;
  // what matters is where bytes are written.
  void OnEntryStarted(uint32_t, const std::string& outputPath) override { current_ = outputPath; }
  void OnEntryWritten(uint32_t, uint64_t bytes) override {
    const fs::path path(current_);
    const std::string name = path.filename().string();
    if (path.parent_path() != outDir || name.empty() || name == "." || name == "..")
      Finding("wrote an entry outside the output folder: " + current_);
    struct stat st;
    if (lstat(current_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) Finding("written entry missing: " + current_);
    if (static_cast<uint64_t>(st.st_size) != bytes) Finding("written entry has the wrong size: " + current_);
    written.insert(name);
  }

  // An entry may be named like a temporary file; then it is no leftover.
  std::set<std::string> written;

 private:
  std::string current_;
};

// What the conversion left in the output folder, which it may not have made.
pacsupport::Tree Written() {
  return fs::exists(fs::symlink_status(outDir)) ? pacsupport::Snapshot(outDir) : pacsupport::Tree{};
}

bool SameOutcome(const pacconv::ConvertOutcome& a, const pacconv::ConvertOutcome& b) {
  return a.stopped == b.stopped && a.failure == b.failure && a.atEntry == b.atEntry && a.entryIndex == b.entryIndex &&
         a.entryName == b.entryName && a.detail == b.detail && a.done.written == b.done.written &&
         a.done.bytes == b.done.bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sandbox.emplace();
  work = sandbox->path() / "work";
  outDir = work / "out";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path archive = sandbox->path() / "game.pac";
  {
    std::FILE* f = std::fopen(archive.c_str(), "wb");
    if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) Finding("cannot write input");
  }
  std::error_code ec;
  fs::create_directory(work, ec);

  Watch watch;
  const pacconv::ConvertOutcome outcome = pacconv::ConvertArchive(archive.string(), outDir.string(), watch);
  if (outcome.failure == pacconv::Failure::OutOfMemory) Finding("an allocation the input cannot justify");
  if (outcome.stopped) Finding("stopped, with no stop asked for");

  for (const fs::directory_entry& e : fs::directory_iterator(work))
    if (e.path() != outDir) Finding("written outside the output folder: " + e.path().string());
  if (fs::exists(fs::symlink_status(outDir))) {
    if (!fs::is_directory(fs::symlink_status(outDir))) Finding("output folder is not a folder");
    for (const fs::directory_entry& e : fs::directory_iterator(outDir)) {
      if (!e.is_regular_file() || e.is_symlink()) Finding("not a plain file: " + e.path().string());
      const std::string name = e.path().filename().string();
      if (pacconv::IsTemporaryFileName(name) && !watch.written.contains(name))
        Finding("a temporary file was left behind");
    }
  }
  for (const fs::directory_entry& e : fs::directory_iterator(sandbox->path()))
    if (e.path() != archive && e.path() != work) Finding("written beside the sandbox: " + e.path().string());

  const pacsupport::Tree files = Written();
  fs::remove_all(work, ec);
  fs::create_directory(work, ec);
  Watch threadedWatch;
  const pacconv::ConvertOutcome threaded = pacconv::ConvertArchive(archive.string(), outDir.string(), threadedWatch,
                                                                   {.threads = 3, .threadsFromCmpBytes = 0});
  if (!SameOutcome(outcome, threaded)) Finding("worker threads change the outcome: " + threaded.detail);
  if (Written() != files) Finding("worker threads change the files");
  fs::remove_all(work, ec);
  return 0;
}
