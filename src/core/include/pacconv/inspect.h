// Looking into an archive without writing anything: what list shows and
// what check finds. Both walk the archive with the one reader and judge
// names and damage by the same rules as extraction, so that they never
// disagree with what extract writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "entry_names.h"
#include "failures.h"
#include "pac_format.h"
#include "threads_worth.h"

namespace pacconv {

// What a file holds, as far as its first bytes tell.
struct BitmapHeader {
  // 12: BITMAPCOREHEADER; 40: BITMAPINFOHEADER; 52, 56, 64, 108, 124: the
  // headers that grew from it and begin as it does.
  uint32_t headerSize = 0;
  int64_t width = 0;
  int64_t height = 0;    // rows, whichever way they run
  bool topDown = false;  // a negative height: the first row is the top one
  uint16_t bitsPerPixel = 0;
};
struct WaveFormat {
  uint16_t formatTag = 0;  // 1 is PCM
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t bitsPerSample = 0;
};
struct FileContent {
  std::optional<BitmapHeader> bitmap;  // a BMP file
  std::optional<WaveFormat> wave;      // a RIFF WAVE file with its fmt chunk in view
};

// How many leading bytes of a file FileContentOf looks at: a BMP header and
// a WAVE fmt chunk after a few small chunks.
inline constexpr size_t kContentHeadSize = 256;
FileContent FileContentOf(std::span<const uint8_t> firstBytes);

struct ListedEntry {
  uint32_t index = 0;
  PacEntry entry;
  std::string name;                     // printable: bytes that do not decode as \xNN
  bool nameDecodes = true;              // the stored bytes are CP932
  std::optional<uint32_t> decodedSize;  // origSize of a CMP1 entry (0 when too short for its head)
  OutputName output;                    // what extract writes
  FileContent content;                  // of the file extract writes, when asked for
  // The earlier entry whose output name is the same but for letter case:
  // where case is ignored, this entry's file replaces that one's.
  std::optional<CaseMatch> sameIgnoringCase;
};

class ListEvents {
 public:
  virtual ~ListEvents() = default;
  // The header and the directory were read.
  virtual void OnListed(uint32_t count) = 0;
  virtual void OnEntry(const ListedEntry& entry) = 0;
};

struct ListOptions {
  // Entries it does not choose are left out; it notes every entry.
  EntryFilter* filter = nullptr;
  // Tell what each file holds, from the first kContentHeadSize bytes that
  // extract writes for it: a CMP1 entry's stream is decoded that far only.
  // A bitmap written as a PNG is told by the bitmap it is made of.
  bool content = false;
  // Outputs are those of extract --png, which takes reading and decoding
  // every bitmap.
  bool png = false;
};

// What list went through.
struct Listed {
  uint32_t count = 0;   // the entries of the archive, once its directory was read
  uint32_t listed = 0;  // those chosen and shown
};
using ListOutcome = Outcome<Listed>;

// Lists every entry in directory order, reading no more than the head of
// each entry unless options.png asks for every bitmap. Damage ends the
// listing where it is found (a failure at an entry for one that runs past
// the file).
ListOutcome ListArchive(const std::string& archivePath, ListEvents& events, const ListOptions& options = {});

class CheckEvents {
 public:
  virtual ~CheckEvents() = default;
  // One problem of an entry.
  virtual void OnProblem(const ListedEntry& entry, const std::string& what) = 0;
  // Something right here that goes wrong elsewhere (an output name the
  // same as an earlier one's but for letter case): no problem.
  virtual void OnNote(const ListedEntry& entry, const std::string& what) {
    (void)entry;
    (void)what;
  }
};

// What check found.
struct Checked {
  uint32_t count = 0;  // the entries of the archive, once its directory was read
  unsigned problems = 0;
  unsigned notes = 0;
};
// Its failure is what keeps the archive from being read at all (it cannot
// be opened, is not PAC1, or its header or directory is damaged: the
// failure extract would report), or running out of memory, which alone
// ends a check early and is fatal. Damage inside is a problem, not a
// failure.
using CheckOutcome = Outcome<Checked>;

// Reads every entry and reports, one by one, everything that makes the
// archive untrustworthy: damage, streams that end early or go on after
// origSize, packedSize beyond the entry, names that cannot be files; and
// as notes, output names that differ from an earlier one's only in case.
struct CheckOptions {
  // With more than one, that many worker threads read and scan entries
  // ahead of the report, which is the same whatever the number. Archives
  // with fewer bytes of CMP1 entries than this are checked without them.
  unsigned threads = 1;
  uint64_t threadsFromCmpBytes = kThreadsFromCmpBytes;
};
CheckOutcome CheckArchive(const std::string& archivePath, CheckEvents& events, const CheckOptions& options = {});

}  // namespace pacconv
