// An archive that pack wrote, cut at every byte of its header and
// directory and at a spread of points through each entry, as a download
// that stops would leave it. list, check and extract must each tell the
// damage where it lies: a cut in the magic is no PAC1 archive; one in the
// header or directory is damage before any entry, with no output folder;
// one in entry K is damage at K, which extract meets after writing the
// entries before it, whole, and nothing of K or after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "files.h"
#include "pacconv/conversion.h"
#include "pacconv/inspect.h"
#include "pacconv/packing.h"
#include "process.h"
#include "sample_data.h"

namespace pacsupport {
namespace {

struct PackedEntry {
  std::string name;
  bool compressed = false;
  size_t offset = 0;
  size_t size = 0;
  Bytes content;  // the file pack took it from, which extract gives back
};

// Bitmaps and RIFF sounds are compressed, the rest stored.
const std::vector<std::pair<std::string, Bytes>> kFolder = {
    {"a.bmp", Concat({ToBytes("BM"), Random(400, 1, 6)})},
    {"b.txt", ToBytes("a few words of plain text, stored as they are")},
    {"c.wav", Concat({ToBytes("RIFF"), Random(300, 2, 20)})},
    {"d.txt", ToBytes("last")},
};

struct Packed {
  Bytes archive;
  size_t directoryEnd = 0;
  std::vector<PackedEntry> entries;
};

class Names : public pacconv::ListEvents {
 public:
  void OnListed(uint32_t) override {}
  void OnEntry(const pacconv::ListedEntry& entry) override { listed.push_back(entry); }
  std::vector<pacconv::ListedEntry> listed;
};

Packed PackFolder() {
  TempDir dir;
  fs::create_directory(dir.path() / "in");
  for (const auto& [name, content] : kFolder) WriteFile(dir / ("in/" + name), content);
  pacconv::PackEvents quiet;
  const pacconv::PackOutcome packed = pacconv::Pack({.dir = dir / "in", .archive = dir / "game.pac"}, quiet);
  EXPECT_EQ(packed.failure, pacconv::Failure::None) << pacconv::Describe(packed);
  Packed out{.archive = ReadFile(dir / "game.pac")};
  Names names;
  EXPECT_EQ(pacconv::ListArchive(dir / "game.pac", names).failure, pacconv::Failure::None);
  out.directoryEnd = pacconv::kPacHeaderSize + pacconv::kPacEntrySize * names.listed.size();
  size_t offset = out.directoryEnd;
  for (const pacconv::ListedEntry& e : names.listed) {
    const auto file = std::find_if(kFolder.begin(), kFolder.end(), [&](const auto& f) { return f.first == e.name; });
    out.entries.push_back({e.name, e.entry.IsCompressed(), offset, e.entry.size, file->second});
    offset += e.entry.size;
  }
  EXPECT_EQ(offset, out.archive.size());
  return out;
}

const Packed kPacked = PackFolder();

// Every byte up to the first entry; in each entry its first 16 bytes (a
// CMP1 entry's head and the start of its stream), every 37th byte, and its
// last byte.
std::vector<size_t> Cuts() {
  std::set<size_t> cuts;
  for (size_t at = 0; at < kPacked.directoryEnd; ++at) cuts.insert(at);
  for (const PackedEntry& e : kPacked.entries) {
    for (size_t at = 0; at < std::min<size_t>(16, e.size); ++at) cuts.insert(e.offset + at);
    for (size_t at = 0; at < e.size; at += 37) cuts.insert(e.offset + at);
    if (e.size > 0) cuts.insert(e.offset + e.size - 1);
  }
  return {cuts.begin(), cuts.end()};
}

// What every operation must say of the archive cut to `length` bytes.
struct Expected {
  pacconv::Failure failure;
  std::string line;                   // Describe's
  bool opened;                        // the directory was read: extract made the folder, check reports per entry
  size_t whole;                       // entries before the cut
  std::vector<std::string> problems;  // check's, as "entry K (NAME): WHAT"
};

Expected ExpectedAt(size_t length) {
  const size_t directory = kPacked.directoryEnd - pacconv::kPacHeaderSize;
  if (length < 4) return {pacconv::Failure::NotPac, "not a PAC1 archive", false, 0, {}};
  if (length < pacconv::kPacHeaderSize)
    return {pacconv::Failure::DamagedArchive, "damaged archive: the header is cut short", false, 0, {}};
  if (length < kPacked.directoryEnd)
    return {pacconv::Failure::DamagedArchive,
            "damaged archive: the directory needs " + std::to_string(directory) + " bytes, the file holds " +
                std::to_string(length - pacconv::kPacHeaderSize) + " more",
            false,
            0,
            {}};
  size_t k = 0;
  while (kPacked.entries[k].offset + kPacked.entries[k].size <= length) ++k;
  const PackedEntry& cut = kPacked.entries[k];
  const std::string entry = "entry " + std::to_string(k) + " (" + cut.name + "): ";
  const std::string why = "the entry needs " + std::to_string(cut.size) + " bytes, the file holds " +
                          std::to_string(length - cut.offset) + " more";
  Expected expected{pacconv::Failure::DamagedArchive,
                    "damaged archive: " + entry + why,
                    true,
                    k,
                    {entry + "runs past the end of the file: " + why}};
  const size_t after = kPacked.entries.size() - k - 1;
  if (after == 1) expected.problems.push_back(entry + "the entry after it cannot be located");
  if (after > 1)
    expected.problems.push_back(entry + "the " + std::to_string(after) + " entries after it cannot be located");
  return expected;
}

Files WholeFiles(size_t whole) {
  Files files;
  for (size_t i = 0; i < whole; ++i) files[kPacked.entries[i].name] = kPacked.entries[i].content;
  return files;
}

class Problems : public pacconv::CheckEvents {
 public:
  void OnProblem(const pacconv::ListedEntry& entry, const std::string& what) override {
    lines.push_back("entry " + std::to_string(entry.index) + " (" + entry.name + "): " + what);
  }
  std::vector<std::string> lines;
};

class Truncated : public testing::Test {
 protected:
  // The archive cut to `length` bytes, with nothing else in the folder.
  void Cut(size_t length) {
    fs::remove_all(dir.path());
    fs::create_directory(dir.path());
    WriteFile(archive(), Bytes(kPacked.archive.begin(), kPacked.archive.begin() + static_cast<ptrdiff_t>(length)));
  }
  std::string archive() const { return dir / "game.pac"; }
  std::string out() const { return dir / "game"; }

  TempDir dir;
};

TEST_F(Truncated, TheCoreTellsTheDamageWhereItLies) {
  ASSERT_EQ(kPacked.entries.size(), 4u);
  ASSERT_TRUE(kPacked.entries[0].compressed && kPacked.entries[2].compressed);
  ASSERT_FALSE(kPacked.entries[1].compressed || kPacked.entries[3].compressed);
  for (const size_t length : Cuts()) {
    SCOPED_TRACE("cut to " + std::to_string(length) + " bytes");
    const Expected expected = ExpectedAt(length);
    Cut(length);

    Names names;
    const pacconv::FailureReport listed = pacconv::ListArchive(archive(), names);
    EXPECT_EQ(listed.failure, expected.failure);
    EXPECT_EQ(pacconv::Describe(listed), expected.line);
    EXPECT_EQ(names.listed.size(), expected.whole);

    Problems problems;
    const pacconv::CheckOutcome checked = pacconv::CheckArchive(archive(), problems);
    // Damage past the directory is a problem of check's, not a failure.
    EXPECT_EQ(checked.failure, expected.opened ? pacconv::Failure::None : expected.failure);
    if (!expected.opened) {
      EXPECT_EQ(pacconv::Describe(checked), expected.line);
    }
    EXPECT_EQ(problems.lines, expected.problems);

    for (const unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      fs::remove_all(out());
      pacconv::ConvertEvents quiet;
      const pacconv::ConvertOutcome converted =
          pacconv::ConvertArchive(archive(), out(), quiet, {.threads = threads, .threadsFromCmpBytes = 0});
      EXPECT_EQ(converted.failure, expected.failure);
      EXPECT_EQ(pacconv::Describe(converted), expected.line);
      EXPECT_EQ(fs::exists(out()), expected.opened);
      EXPECT_EQ(FilesIn(out()), WholeFiles(expected.whole));
      EXPECT_EQ(Snapshot(dir.path()).size(), 1 + (expected.opened ? 1 + expected.whole : 0)) << "a file left behind";
    }
    if (HasFailure()) return;
  }
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The same through pacconv, for a cut in each region and at the edges of
// each: its lines and statuses.
TEST_F(Truncated, PacconvTellsTheDamageWhereItLies) {
  std::set<size_t> sample = {0, 3, 4, 7, 8, 9, kPacked.directoryEnd - 1};
  for (const PackedEntry& e : kPacked.entries)
    for (const size_t at : {e.offset, e.offset + 11, e.offset + 12, e.offset + e.size / 2, e.offset + e.size - 1})
      if (at < e.offset + e.size) sample.insert(at);
  for (const size_t length : sample) {
    SCOPED_TRACE("cut to " + std::to_string(length) + " bytes");
    const Expected expected = ExpectedAt(length);
    Cut(length);
    const std::string line = "pacconv: " + archive() + ": " + expected.line;

    const RunResult list = Pacconv({"list", archive()});
    EXPECT_EQ(list.status, 3);
    EXPECT_EQ(list.err, line + "\n");
    if (!expected.opened) {
      EXPECT_EQ(list.out, "");
    }
    for (size_t i = 0; i < kPacked.entries.size(); ++i)
      EXPECT_EQ(list.out.find("  " + kPacked.entries[i].name + " ") != std::string::npos, i < expected.whole)
          << kPacked.entries[i].name << " in\n"
          << list.out;

    const RunResult check = Pacconv({"check", archive()});
    EXPECT_EQ(check.status, 3);
    std::vector<std::string> told;
    for (const std::string& problem : expected.problems) told.push_back(archive() + ": " + problem);
    if (expected.opened) {
      told.push_back(archive() + ": 4 entries, " + std::to_string(expected.problems.size()) + " problem" +
                     (expected.problems.size() == 1 ? "" : "s"));
      EXPECT_EQ(check.err, "");
    } else {
      EXPECT_EQ(check.err, line + "\n");
    }
    EXPECT_EQ(Lines(check.out), told);

    const RunResult extract = Pacconv({"extract", "-q", "-o", out(), archive()});
    EXPECT_EQ(extract.status, 3);
    EXPECT_EQ(extract.err, line + "\n");
    EXPECT_EQ(FilesIn(out()), WholeFiles(expected.whole));
    EXPECT_EQ(fs::exists(out()), expected.opened);
  }
}

}  // namespace
}  // namespace pacsupport
