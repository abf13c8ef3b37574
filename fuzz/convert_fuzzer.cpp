// The whole conversion of an arbitrary archive into a fresh folder. Beyond
// what the sanitizers see, it checks that the conversion writes only plain
// files directly inside its output folder, that every file it reports as
// written is on disk with that size, and that no allocation fails (each one
// must be justified by the bytes of a small input). Each input is then
// converted again with worker threads, which must give the same files and
// the same outcome. No temporary file may be left, whatever happened.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <system_error>

#include "conversion.h"
#include "entry_names.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "convert_fuzzer: %s\n", what.c_str());
  std::abort();
}

fs::path sandbox;  // holds the archive and work/, the only place we write
fs::path work;
fs::path outDir;

class Watch : public pac::ConvertEvents {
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

using Files = std::map<std::string, std::string>;

Files Snapshot(const fs::path& dir) {
  Files files;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return files;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    files[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

bool SameOutcome(const pac::ConvertOutcome& a, const pac::ConvertOutcome& b) {
  return a.stopped == b.stopped && a.failure == b.failure && a.atEntry == b.atEntry && a.entryIndex == b.entryIndex &&
         a.entryName == b.entryName && a.detail == b.detail && a.done.written == b.done.written &&
         a.done.bytes == b.done.bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string tmpl = (fs::temp_directory_path() / "convert_fuzzer.XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) Finding("cannot make a temporary folder");
  sandbox = tmpl;
  work = sandbox / "work";
  outDir = work / "out";
  // Runs in the fuzzer's own process; removing the sandbox at exit keeps
  // repeated runs from filling the temporary folder.
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(sandbox, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path archive = sandbox / "game.pac";
  {
    std::FILE* f = std::fopen(archive.c_str(), "wb");
    if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) Finding("cannot write input");
  }
  std::error_code ec;
  fs::create_directory(work, ec);

  Watch watch;
  const pac::ConvertOutcome outcome = pac::ConvertArchive(archive.string(), outDir.string(), watch);
  if (outcome.failure == pac::Failure::OutOfMemory) Finding("an allocation the input cannot justify");
  if (outcome.stopped) Finding("stopped, with no stop asked for");

  for (const fs::directory_entry& e : fs::directory_iterator(work))
    if (e.path() != outDir) Finding("written outside the output folder: " + e.path().string());
  if (fs::exists(fs::symlink_status(outDir))) {
    if (!fs::is_directory(fs::symlink_status(outDir))) Finding("output folder is not a folder");
    for (const fs::directory_entry& e : fs::directory_iterator(outDir)) {
      if (!e.is_regular_file() || e.is_symlink()) Finding("not a plain file: " + e.path().string());
      const std::string name = e.path().filename().string();
      if (pac::IsTemporaryFileName(name) && !watch.written.contains(name)) Finding("a temporary file was left behind");
    }
  }
  for (const fs::directory_entry& e : fs::directory_iterator(sandbox))
    if (e.path() != archive && e.path() != work) Finding("written beside the sandbox: " + e.path().string());

  const Files files = Snapshot(outDir);
  fs::remove_all(work, ec);
  fs::create_directory(work, ec);
  Watch threadedWatch;
  const pac::ConvertOutcome threaded =
      pac::ConvertArchive(archive.string(), outDir.string(), threadedWatch, {.threads = 3, .threadsFromCmpBytes = 0});
  if (!SameOutcome(outcome, threaded)) Finding("worker threads change the outcome: " + threaded.detail);
  if (Snapshot(outDir) != files) Finding("worker threads change the files");
  fs::remove_all(work, ec);
  return 0;
}
