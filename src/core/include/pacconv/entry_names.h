// How an entry's stored name becomes the name of its output file, and every
// other rule about names: what cannot be a file, how CP932 is read and
// written, the names of our own temporary files and of the default output
// folder. They all live here, so that list, extract, check, the packer and
// the window always agree.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pac_format.h"

namespace pacconv {

enum class ContentKind { Other, Bitmap, Riff };

// Classifies a CMP1 stream by its first two bytes; a stream shorter than two
// bytes is Other.
ContentKind ClassifyStream(std::span<const uint8_t> stream);

// How extraction writes a bitmap: as the bitmap it is, or (extract --png,
// where bitmap_png carries it) as a PNG image of its pixels.
enum class BitmapForm { Bmp, Png };

// ".bmp" (".png" for a bitmap written as PNG), ".wav", or empty for Other.
std::string_view ExtensionFor(ContentKind kind, BitmapForm form = BitmapForm::Bmp);

// Stored names are code page 932 (Shift-JIS as Windows reads it). Both
// platforms read it alike: Windows' table, in which the single bytes 0x80,
// 0xA0 and 0xFD-0xFF are no characters (Windows would map them to control
// and private-use code points, other systems refuse them).
enum class Decoded { Ok, Invalid, NoResources };
Decoded Cp932ToUtf8(std::string_view cp932, std::string& utf8);
// For a name to be packed: its CP932 form, or why it has none. A character
// has a CP932 form only when reading that form back gives the character
// again (¥ would be stored as 0x5C and read back as a backslash).
struct Encoded {
  std::string cp932;
  std::string problem;  // empty when the name has a CP932 form
  bool noResources = false;
};
Encoded Utf8ToCp932(std::string_view utf8);

// Why a decoded name cannot be the name of a plain file inside the output
// folder, or empty when it can: empty, ".", "..", or holding "\", "/" or
// ":"; on Windows also a device name (CON, NUL, COM0-COM9, CONIN$, ...) in
// any letter case, with or without an extension, a trailing dot or space,
// and the characters < > " | ? * and 0x01-0x1F, which Windows would refuse,
// strip or send elsewhere.
std::string WhyNotAFileName(std::string_view utf8Name);
inline bool IsUsableName(std::string_view utf8Name) { return WhyNotAFileName(utf8Name).empty(); }
// Why a path the user names as an output (an archive to write, a folder to
// extract into) can be no file or folder wherever it points, or empty when
// it can: on Windows, a last component that is a device name (NUL.pac,
// con), which opens the device in any folder.
std::string WhyNotAnOutputPath(std::string_view path);

// Replaces the part of the last path component from its last "." on with
// `ext`, or appends `ext` when that component has no ".".
std::string ChangeFileExt(std::string_view path, std::string_view ext);
std::string AsciiLower(std::string_view text);
// What follows the last separator of `path`.
std::string_view FileNameOf(std::string_view path);

// The stored name for messages and listings: decoded, with each byte that
// does not decode written as \xNN.
std::string PrintableName(std::string_view cp932);

struct OutputName {
  std::string name;                       // UTF-8; for an unusable name, its printable form
  std::string problem;                    // why the name cannot be a file; empty when it can
  bool noResources = false;               // the name could not be decoded for want of memory
  ContentKind kind = ContentKind::Other;  // what the extension was chosen for
  bool usable() const { return problem.empty() && !noResources; }
};

// The file that extraction writes for `entry`. `entryHead` is the start of
// the entry's bytes; the first kEntryHeadSize (head and marker) suffice, and
// stored entries need none. The stored name must be a name ("..", "a/b"
// are none, whatever extension they would get); Windows' own rules judge
// the name written, after the extension is changed. `form` applies to CMP1
// bitmaps alone: a stored entry keeps its name.
OutputName EntryOutputName(const PacEntry& entry, std::span<const uint8_t> entryHead,
                           BitmapForm form = BitmapForm::Bmp);

// `utf8` with letter case folded as Unicode's simple case folding folds
// the cased letters that CP932 holds: ASCII, fullwidth Latin, Greek,
// Cyrillic and the Roman numerals. Every output name comes from CP932, so
// for output names it is the whole folding. Two names with the same fold
// are one file where case is ignored (Windows, macOS).
std::string FoldCase(std::string_view utf8);

// An earlier entry whose output name is the same but for letter case.
struct CaseMatch {
  uint32_t index = 0;
  std::string name;  // its output name
};

// Output names in archive order, for telling which of them differ from an
// earlier one's only in letter case: where case is ignored, that entry's
// file replaces the earlier one, keeping the earlier one's name. A name the
// same byte for byte as an earlier one replaces it everywhere and is no
// news.
class CaseCollisions {
 public:
  // The first earlier entry whose name is the same as `outputName` but for
  // letter case, if any; `outputName` is then remembered as entry `index`.
  std::optional<CaseMatch> Add(uint32_t index, std::string_view outputName);
  // Starts bringing what Add looks at first for `outputName` into the
  // cache, for a later Add of it to find there; changes nothing.
  void Prefetch(std::string_view outputName);
  // Room for the spellings of `names` names, which are then not copied
  // as they come; memory that they do not fill is never touched.
  void Reserve(size_t names);

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  // One spelling of a folded name. The spellings of one fold are chained
  // in the order first seen; most folds have one.
  struct Spelling {
    size_t nameAt = 0;  // in names_, up to the next spelling's
    uint32_t index = 0;
    uint32_t next = kNone;
  };
  // Open addressing over one array: list meets a name per entry, and a
  // table of nodes spent its time on cache misses and on freeing them.
  // Eight bytes, so that more of the table stays in the cache; 32 bits of
  // the hash spread the folds of any archive well enough.
  struct Slot {
    uint32_t hash = 0;
    uint32_t first = kNone;  // the fold's first spelling, kNone for a free slot
  };

  // Folds `name` into folded_ and hashes it, unless it was the last one.
  uint32_t Fold(std::string_view name);
  std::string_view NameOf(uint32_t spelling) const;
  bool HasFold(uint32_t spelling);  // whether that spelling folds to folded_
  uint32_t Remember(uint32_t index, std::string_view name);
  std::optional<CaseMatch> AddSpelling(uint32_t first, uint32_t index, std::string_view name);
  void Grow();

  std::vector<Slot> slots_;  // a power of two of them, at most half taken
  size_t folds_ = 0;
  std::vector<Spelling> spellings_;
  std::string names_;  // every spelling's name, one after another
  // The last name folded, its fold and the fold's hash.
  std::string foldedName_;
  bool hasFolded_ = false;
  std::string folded_;
  uint32_t foldedHash_ = 0;
  std::string otherFold_;
};

// How many leading entry bytes EntryOutputName looks at.
inline constexpr size_t kEntryHeadSize = kCmpHeaderSize + 2;

// The name of a temporary output file: ".pacconv-" and random hex. No entry
// can be extracted under such a name: ASCII names come only from ASCII
// stored names of at most 16 bytes, 20 with an extension added, and these
// are longer.
std::string TemporaryFileName(uint64_t random);
// A name TemporaryFileName can give.
bool IsTemporaryFileName(std::string_view name);

// What the archive writer appends to the target's name for the archive in
// the making: ".tmp-" and six letters or digits (ASCII) drawn from `random`.
std::string ArchiveTemporarySuffix(uint64_t random);
// A name the archive writer can give beside the target called
// `archiveFileName`. Any other name with ".tmp-" in it is a user's.
bool IsArchiveTemporaryName(std::string_view name, std::string_view archiveFileName);

// Whether `name` matches the shell wildcard `pattern`: "*" any run of
// characters, "?" one character, "[...]" one character of a set (ranges
// such as a-z; "!" or "^" first takes the characters outside it; "]" first
// is one of it); a backslash takes the next character as it is. Characters
// are UTF-8 code points, a byte that is not UTF-8 one of its own; ASCII
// letters match in either case. The same on every system, which fnmatch
// is not.
bool MatchesPattern(std::string_view pattern, std::string_view name);

// The entries a run chooses by name: those that some include pattern
// matches (all, when there is none) and no exclude pattern does, each
// pattern tried on the stored name (decoded, as list shows it) and on the
// name of the file extract writes. It also keeps which include patterns
// have matched an entry, over every archive of the run.
class EntryFilter {
 public:
  EntryFilter() = default;
  EntryFilter(std::vector<std::string> include, std::vector<std::string> exclude);

  // Every entry is chosen.
  bool empty() const { return include_.empty() && exclude_.empty(); }
  // Safe from any thread: it changes nothing.
  bool Chooses(std::string_view storedName, std::string_view outputName) const;
  // Counts the entry as seen for Unmatched, chosen or not; from one thread
  // at a time.
  void Note(std::string_view storedName, std::string_view outputName);
  // The include patterns that matched no entry noted, in the order given.
  std::vector<std::string> Unmatched() const;

 private:
  std::vector<std::string> include_;
  std::vector<std::string> exclude_;
  std::vector<bool> matched_;  // for each include pattern
};

// The folder an archive is extracted into by default: its file name
// lower-cased without its extension (game for Game.PAC). Nullopt when that
// leaves nothing usable (".pac", "..pac", "...pac").
std::optional<std::string> DefaultFolderName(std::string_view archiveFileName);

}  // namespace pacconv
