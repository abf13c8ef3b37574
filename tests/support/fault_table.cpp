/*
 * Pairs each fault row with the layers it runs at and takes every pair through the same steps.
 * Runs makes the pairs; RunFault stages a sandbox, snapshots it, converts at the chosen layer and
 * compares both what the layer showed and the resulting tree with the row. Core runs call the
 * converter directly or, under limits, in a child that reports through a pipe; the others start
 * pacconv or call the stored window function. That function is state shared by the whole program,
 * and it must be set before Runs is called because it decides which rows are kept.
 */
#include "fault_table.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>
#endif

#include "pacconv/conversion.h"
#include "pacconv/os.h"

namespace pacsupport {

Sandbox::Sandbox() {
  fs::create_directory(in());
  fs::create_directory(cwd());
}

Sandbox::~Sandbox() {
#ifndef _WIN32
  // This body runs before dir_ is destroyed, so the mounts are gone when TempDir removes the tree;
  // a folder that is still a mount point cannot be removed. MNT_DETACH detaches a mount even while
  // something in it is in use.
  for (const fs::path& folder : mounted_) umount2(folder.c_str(), MNT_DETACH);
#endif
}

bool Sandbox::MountTmpfs(const fs::path& folder, const std::string& size) {
#ifdef _WIN32
  (void)folder;
  (void)size;
  return false;
#else
  fs::create_directories(folder);
  const std::string options = "size=" + size + ",mode=0755";
  if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) return false;
  // Recorded only once the mount has succeeded, so the destructor unmounts nothing that was not
  // mounted here.
  mounted_.push_back(folder);
  return true;
#endif
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

namespace {

// Being local to the function, the variable is constructed on first use, whatever the order in
// which the globals of other files are initialised. An empty function means that this program does
// not drive the window.
WindowBatch& WindowRunner() {
  static WindowBatch run;
  return run;
}

}  // namespace

void RunWindowRowsOnly(WindowBatch run) { WindowRunner() = std::move(run); }

std::vector<FaultRun> Runs(const std::vector<FaultCase>& rows) {
  std::vector<FaultRun> runs;
  for (const FaultCase& row : rows) {
    // With a window function set, a row gives one run if it has window expectations and none
    // otherwise, and its layers are not looked at. Without one, a row with the default layers
    // gives three runs.
    if (WindowRunner()) {
      if (row.window) runs.push_back({row, Layer::Window});
      continue;
    }
    for (const Layer layer : row.layers) runs.push_back({row, layer});
  }
  return runs;
}

namespace {

const char* LayerName(Layer layer) {
  switch (layer) {
    case Layer::CoreOneThread: return "j1";
    case Layer::CoreFourThreads: return "j4";
    case Layer::Cli: return "cli";
    case Layer::Window: return "window";
  }
  return "?";
}

fs::path OtherArchive(const Sandbox& box) { return box.in() / "other.pac"; }

// What a layer showed of the run.
struct Seen {
  pacconv::ConvertResult result = pacconv::ConvertResult::NotConverted;
  pacconv::Failure failure = pacconv::Failure::None;
  uint32_t entryIndex = 0;
  // Stays -1 at the layers that give no exit status; RunFault checks it for the cli layer only.
  int status = -1;
  std::vector<std::string> lines;
  std::string out;
};

// Counts the written entries to time both the stop and the change made during the run, and
// collects the warnings in the order they come. It keeps references, so the row and the sandbox
// must outlive it.
class FaultEvents : public pacconv::ConvertEvents {
 public:
  FaultEvents(const FaultCase& row, const Sandbox& box) : row_(row), box_(box) {}
  // The default of -1 never stops a run, while 0 asks for the stop before anything is written.
  bool ShouldStop() override { return row_.stopAfter >= 0 && written_ >= row_.stopAfter; }
  void OnArchiveOpened(uint32_t) override { Meanwhile(FaultCase::Moment::Opened); }
  void OnEntryWritten(uint32_t, uint64_t) override {
    if (++written_ == 1) Meanwhile(FaultCase::Moment::FirstWritten);
  }
  void OnEntryZeroFilled(const pacconv::FailureReport& warning) override {
    lines.push_back(pacconv::DescribeWarning(warning));
  }

  std::vector<std::string> lines;

 private:
  void Meanwhile(FaultCase::Moment now) const {
    if (row_.meanwhile && row_.moment == now) row_.meanwhile(box_);
  }

  const FaultCase& row_;
  const Sandbox& box_;
  int written_ = 0;
};

Seen ConvertHere(const FaultCase& row, const Sandbox& box, const std::string& outDir, unsigned threads) {
  FaultEvents events(row, box);
  // Workers even for these small entries, which would not get them.
  pacconv::ConvertOptions options{.threads = threads, .threadsFromCmpBytes = 0};
  // The id is dereferenced unchecked, so the other archive must already be on disk; RunFault
  // writes it before the run.
  if (row.otherArchive) options.protectedFiles.push_back(*pacconv::os::IdOf(Utf8(OtherArchive(box)), true));
  const pacconv::ConvertOutcome outcome = pacconv::ConvertArchive(Utf8(box.archive()), outDir, events, options);
  Seen seen{.result = pacconv::ResultOf(outcome), .failure = outcome.failure, .entryIndex = outcome.entryIndex};
  seen.lines = events.lines;
  // The failure goes after the warnings, the order in which a row lists its lines.
  if (outcome.failure != pacconv::Failure::None) seen.lines.push_back(pacconv::Describe(outcome));
  return seen;
}

// The same in a child process under the row's limits; what it saw comes
// back through a pipe, one field a line.
Seen ConvertInChild(const FaultCase& row, const Sandbox& box, const std::string& outDir, unsigned threads) {
#ifdef _WIN32
  (void)row;
  (void)box;
  (void)outDir;
  (void)threads;
  ADD_FAILURE() << "no child processes here";
  return {};
#else
  int ends[2];
  if (pipe(ends) != 0) {
    ADD_FAILURE() << "no pipe";
    return {};
  }
  InChild(
      [&] {
        // With the signal ignored, passing the file-size limit makes the write fail instead of
        // killing the child before it can report.
        std::signal(SIGXFSZ, SIG_IGN);
        close(ends[0]);
        const Seen seen = ConvertHere(row, box, outDir, threads);
        std::string text = std::to_string(static_cast<int>(seen.result)) + "\n" +
                           std::to_string(static_cast<int>(seen.failure)) + "\n" + std::to_string(seen.entryIndex) +
                           "\n";
        for (const std::string& line : seen.lines) text += line + "\n";
        return write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
      },
      row.limits);
  // The parent has to close its own copy of the write end: while any copy is open, read waits for
  // more and never returns 0, and the loop below would not end.
  close(ends[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(ends[0]);
  std::istringstream in(text);
  int result = 0, failure = 0;
  Seen seen;
  in >> result >> failure >> seen.entryIndex;
  // Skips the newline after the entry index. Without this, the first getline would return the
  // empty rest of that line and add a line that the converter never gave.
  in.ignore();
  seen.result = static_cast<pacconv::ConvertResult>(result);
  seen.failure = static_cast<pacconv::Failure>(failure);
  for (std::string line; std::getline(in, line);) seen.lines.push_back(line);
  return seen;
#endif
}

// A single limit is enough to send a core run to a child process, since the limits would otherwise
// bind the test program itself.
bool HasLimits(const RunOptions& limits) {
  return limits.fileSizeLimit != RLIM_INFINITY || limits.addressSpaceLimit != RLIM_INFINITY || limits.unprivileged;
}

Seen RunCli(const FaultCase& row, const Sandbox& box, const std::string& outDir) {
  RunOptions options = row.limits;
  options.cwd = Utf8(box.cwd());
  const std::string archive = Utf8(box.archive());
  std::vector<std::string> args = {"extract", "-q", "-o", outDir, archive};
  // Inserted before the last argument, so the order becomes the output folder, the other archive,
  // then the row's own archive.
  if (row.otherArchive) args.insert(args.end() - 1, Utf8(OtherArchive(box)));
  const RunResult run = Pacconv(args, options);
  Seen seen{.status = run.status, .out = run.out};
  // Rows list their lines without this prefix. A line that lacks it is kept whole, so an
  // unexpected message is compared and shown as it was printed.
  const std::string prefix = "pacconv: " + archive + ": ";
  std::istringstream err(run.err);
  for (std::string line; std::getline(err, line);)
    seen.lines.push_back(line.starts_with(prefix) ? line.substr(prefix.size()) : line);
  return seen;
}

// The search resumes behind the inserted text, so a replacement that itself contains `what` is not
// replaced again. `what` must not be empty.
std::string Replaced(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
    text.replace(at, what.size(), with);
  return text;
}

// `pattern` with {N} standing for any run of digits; everything else literal.
bool Matches(std::string_view text, std::string_view pattern) {
  while (!pattern.empty()) {
    if (pattern.starts_with("{N}")) {
      // Takes all the digits it can and never gives one back: "{N} files" matches "12 files", but
      // "{N}2" cannot match "12".
      size_t digits = 0;
      while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
      if (digits == 0) return false;
      text.remove_prefix(digits);
      pattern.remove_prefix(3);
    } else {
      if (text.empty() || text.front() != pattern.front()) return false;
      text.remove_prefix(1);
      pattern.remove_prefix(1);
    }
  }
  return text.empty();
}

void ExpectLines(const std::vector<std::string>& seen, const std::vector<std::string>& patterns, const Sandbox& box,
                 const std::string& outDir) {
  // "{O}/" is replaced before the bare "{O}", so that the slash of a pattern turns into the
  // system's own separator; the other way round, the slash would stay.
  std::vector<std::string> expected;
  for (const std::string& pattern : patterns)
    expected.push_back(
        Replaced(Replaced(Replaced(pattern, "{O}/", outDir + pacconv::os::kPathSeparator), "{O}", outDir), "{A}",
                 Utf8(box.archive())));
  // Comparing the sizes first keeps the index within both lists, and the loop stops at the first
  // line that does not match.
  bool same = seen.size() == expected.size();
  for (size_t i = 0; same && i < seen.size(); ++i) same = Matches(seen[i], expected[i]);
  if (same) return;
  std::string told;
  for (const std::string& line : seen) told += "\n  " + line;
  std::string wanted;
  for (const std::string& line : expected) wanted += "\n  " + line;
  ADD_FAILURE() << "lines:" << told << "\nexpected:" << wanted;
}

// The sandbox as it was, with the row's files in the output folder.
Tree ExpectedTree(const FaultCase& row, Tree tree, const Tree& after) {
  // The row's own change may alter the archive, so its content after the run is taken as expected.
  // If the archive has vanished, the old content stays expected and the difference shows.
  if (row.meanwhile) {
    const std::string archive = Utf8(Path("in/game.pac").make_preferred());
    if (after.contains(archive)) tree[archive] = after.at(archive);
  }
  // Without a value no output folder may appear, whereas an empty map expects the folder to be
  // there with nothing in it.
  if (!row.written) return tree;
  const fs::path folder = Path(row.outFolder).make_preferred();
  tree[Utf8(folder)] = "dir";
  for (const auto& [name, content] : *row.written) tree[Utf8(folder / Path(name))] = "file:" + content;
  return tree;
}

Seen RunAt(const FaultRun& run, const Sandbox& box, const std::string& outDir) {
  switch (run.layer) {
    case Layer::CoreOneThread:
    case Layer::CoreFourThreads: {
      const unsigned threads = run.layer == Layer::CoreFourThreads ? 4 : 1;
      return HasLimits(run.row.limits) ? ConvertInChild(run.row, box, outDir, threads)
                                       : ConvertHere(run.row, box, outDir, threads);
    }
    case Layer::Cli: return RunCli(run.row, box, outDir);
    // Only the texts of the boxes come back; the other fields keep their defaults, which RunFault
    // does not check for this layer.
    case Layer::Window: return {.lines = WindowRunner()(box)};
  }
  return {};
}

}  // namespace

// GoogleTest takes only letters, digits and underscores in these names, so a row's label must keep
// to them. No two rows of a table may share a label at the same layer.
std::string FaultRunName(const testing::TestParamInfo<FaultRun>& info) {
  return std::string(info.param.row.label) + "_" + LayerName(info.param.layer);
}

void PrintTo(const FaultRun& run, std::ostream* os) { *os << run.row.label << " (" << LayerName(run.layer) << ")"; }

void RunFault(const FaultRun& run) {
  const FaultCase& row = run.row;
  const bool core = run.layer == Layer::CoreOneThread || run.layer == Layer::CoreFourThreads;
  if (core && HasLimits(row.limits) && !kHasChildProcesses) GTEST_SKIP() << "limits need child processes (POSIX)";
  Sandbox box;
  WriteFile(box.archive(), row.archive());
  if (row.otherArchive) WriteFile(OtherArchive(box), row.otherArchive());
  // Runs after the archives are written, so a row can also work on them, and before the snapshot,
  // so what it plants counts as already there.
  if (row.stage) {
    if (const std::string why = row.stage(box); !why.empty()) GTEST_SKIP() << why;
  }
  const std::string outDir = Utf8(box.root() / Path(row.outFolder).make_preferred());
  const Tree before = Snapshot(box.root());

  const Seen seen = RunAt(run, box, outDir);
  if (core) {
    EXPECT_EQ(seen.failure, row.failure);
    // A row that asks for a stop expects Stopped, whatever its failure says.
    const pacconv::ConvertResult result = row.stopAfter >= 0 ? pacconv::ConvertResult::Stopped
                                          : row.failure == pacconv::Failure::None
                                              ? pacconv::ConvertResult::Converted
                                              : pacconv::ConvertResult::NotConverted;
    EXPECT_EQ(seen.result, result);
    if (row.stopAfter >= 0) {
      // With stopAfter 2, the reported index must be 2, the number of entries written by then.
      EXPECT_EQ(seen.entryIndex, static_cast<uint32_t>(row.stopAfter));
    }
  }
  if (run.layer == Layer::Cli) {
    EXPECT_EQ(seen.status, row.status);
    EXPECT_EQ(seen.out, "");
  }
  if (run.layer == Layer::Window) {
    // With a window function set, Runs keeps only rows that have this value, so it can be
    // dereferenced.
    EXPECT_EQ(seen.lines, *row.window);
  } else {
    ExpectLines(seen.lines, row.lines, box, outDir);
  }
  const Tree after = Snapshot(box.root());
  EXPECT_EQ(after, ExpectedTree(row, before, after));
}

}  // namespace pacsupport
