// Every way an operation of the core can fail, is stopped, refuses or
// passes something over, and for each the one line that tells the user and
// pacconv's exit status: one table, used by every command and the window,
// so that the same failure always reads and ends the same. The English of
// every such line is in failures.cpp and nowhere else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pacconv {

// pacconv's exit statuses. A failure's own comes from ExitStatusFor.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFatal = 1;  // also the window's, after a fatal failure
inline constexpr int kExitUsage = 2;
// Not everything asked for was done: an archive cannot be opened, is not
// PAC1 or is damaged; a pattern matched no entry; check found a problem.
inline constexpr int kExitNotConverted = 3;
// A stop signal's: 128 + its number; the second signal's too, which ends
// the program at once from the handler.
constexpr int ExitStatusForSignal(int signal) { return 128 + signal; }
// That of the stop signal that came (os::StopSignal).
int ExitStatusForStop();

enum class Failure {
  None,
  NotPac,  // the file simply is not an archive (the window says nothing)
  CannotOpenArchive,
  DamagedArchive,      // files written so far stay
  OutOfMemory,         // fatal
  CannotCreateOutput,  // fatal; also an entry name that cannot be a file
  CannotWriteOutput,   // fatal; the incomplete file has been removed
  CannotReadInput,     // pack and repack: a file of the folder
  RefusedInput,        // pack and repack: a file that cannot become an entry
  CannotWriteArchive,  // pack and repack: the target; it is left as it was
  NoEntryMatches,      // an include pattern chose nothing in any archive; the rest was done
  CannotWriteStdout,   // what a command prints did not all arrive
};

// A failure where it happened. Fields that do not apply stay empty.
struct FailureReport {
  Failure failure = Failure::None;
  std::string where;  // what the line is about: the archive, or a file of the folder

  bool atEntry = false;  // it came at entry entryIndex of the archive
  uint32_t entryIndex = 0;
  std::string entryName;  // the stored name, printable
  std::string path;       // the output file it concerns
  std::string detail;     // what exactly went wrong, worded here
};

// How an operation ended, the same for every one: what it did (`done`, as
// far as it went), the failure that ended it if one did, and whether a stop
// request ended it. A stop is no failure: `failure` stays None, and `where`
// and the entry fields say where it came.
template <typename Done>
struct Outcome : FailureReport {
  Done done;
  bool stopped = false;

  bool Completed() const { return !stopped && failure == Failure::None; }
};

// Fatal failures end the whole run: the window and pacconv exit with 1.
bool IsFatal(Failure failure);
// kExitOk for None, kExitFatal for a fatal failure or one of pack and
// repack, kExitNotConverted for the others.
int ExitStatusFor(Failure failure);
template <typename Done>
int ExitStatusFor(const Outcome<Done>& outcome) {
  return outcome.stopped ? ExitStatusForStop() : ExitStatusFor(outcome.failure);
}

// The line that tells the user, without "pacconv: WHERE: " in front.
std::string Describe(const FailureReport& report);
// The line for a stop, without "pacconv: WHERE: ": where it came in an
// archive being extracted (what came before stays), or that the archive
// being written was not (pack and repack write it whole or not at all).
std::string DescribeStop(const FailureReport& at);
// "entry N (NAME): WHAT", as every line about one entry begins.
std::string AtEntry(uint32_t index, const std::string& name, const std::string& what);

// A line about an entry that is no failure and changes no exit status,
// without "pacconv: WHERE: " in front: "entry N (NAME): warning: DETAIL".
std::string DescribeWarning(const FailureReport& report);

// A system error: strerror's text, or what os's own codes stand for.
std::string ErrorText(int error);

// What the line of a failure names, where its detail says that something
// needs more than the file holds or could not be read.
enum class ArchivePart { Directory, Entry };

// Reading an archive.
std::string ArchiveNotRegular();
std::string NotPacText();
std::string HeaderCutShort();
std::string HeaderClaims(uint32_t count);
std::string BeyondTheFile(ArchivePart part, uint64_t needed, uint64_t remaining);
std::string ReadCutShort(ArchivePart part, uint64_t got, uint64_t n);
std::string ReadFailed(ArchivePart part, int error);
std::string ChangedWhileRead(bool archive);
// The entries after one that runs past the file have no offset.
std::string RunsPastTheFile(const std::string& why);
std::string Unlocated(uint32_t after);

// What memory was wanted for, the detail of Failure::OutOfMemory.
enum class MemoryFor {
  Anything,
  Directory,
  Entry,
  EntryName,
  Decoding,
  DecodingBitmap,
  JudgingBitmap,
  MakingPng,
  File,
  Compressing,
  Copying,
};
std::string NoMemoryFor(MemoryFor what);

// The wording of damage found in more than one place.
std::string ImpossibleOrigSize(uint64_t origSize, uint64_t streamSize);
// What check reports and extract warns of: a stream that produced fewer
// bytes than origSize, the rest of the file being zeros.
std::string StreamEndsEarly(uint64_t produced, uint64_t origSize);
// check: a CMP1 entry's head and stream.
std::string CmpHeadCutShort(uint64_t entrySize);
std::string PackedSizeBeyond(uint64_t packedSize, uint64_t streamBytes);
std::string StreamGoesOn(uint64_t origSize, uint64_t unusedBytes, uint64_t overshoot);

// Names: an entry's that cannot be a file, or what Windows refuses in one.
std::string NotAFileName();
std::string NotAFileName(const std::string& why);
enum class WindowsRule { Device, TrailingDotOrSpace, ControlCharacter, Character };
std::string WindowsRefuses(WindowsRule rule, char character = 0);
// A file's name that CP932 does not carry: no character at all, or
// `character` whose CP932 form `stored` reads back as `back` (or nothing).
std::string NotCp932();
std::string NoCp932Form();
std::string NoCp932Form(std::string_view character, std::string_view stored, const std::string& back);

// extract: what has an output's name and may not be replaced.
std::string OnlyAnotherNameOf(const std::string& longName, const std::string& name = {});
std::string BeingConverted(bool theArchive);
// extract -k: a file left as it was.
std::string KeptExisting();

// pack and repack: a file of the folder that becomes no entry.
enum class Skip { NotRegular, OurTemporary, LinkOutside, MatchesNoEntry };
std::string Skipped(Skip why, const std::string& original = {});
// A file that cannot become an entry, and the target that is then not written.
std::string Refused(const std::string& why);
std::string NotWritten();
std::string NotWritten(const std::string& why);
std::string TooLargeForAnEntry();
std::string TooLargeForMemory();
std::string TooManyFiles();
std::string NameTooLong(size_t bytes, size_t fit);
std::string WouldBeWrittenAs(const std::string& name, bool compressed);
// repack: a replaced file that extract now writes under `newName`.
std::string WrittenAs(const std::string& newName, bool stored);
std::string CannotReadFolder(int error);
std::string CannotOpen(int error);
std::string CannotRead(int error);
std::string WaitingForAnother();

// The target of pack and repack, and what failed on the way to it.
enum class ArchiveStep { OpenFolder, LockFolder, CreateTemporary, Write, Rename };
std::string CannotWrite(ArchiveStep step, const std::string& path, int error);
std::string CannotFinishArchive(int error);
std::string NotARegularTarget(const std::string& target);
// A writer used out of order: a fault of the caller, never of the files.
enum class WriterMisuse { NotOpen, EntryIncomplete, TooManyEntries, EntryTooLarge, EntryGrew, TrailerEarly };
std::string Describe(WriterMisuse misuse);
std::string EntriesMissing(uint32_t added, uint32_t count);

// The report of what a command printed not arriving.
FailureReport StdoutFailure(int error);

// Why a bitmap is not carried into a PNG pixel for pixel (extract --png
// then writes it as .bmp), or why a PNG cannot be written back as the
// bitmap it came from (repack refuses it). Pixels are counted from the
// image's top left, as image editors show them.
struct BitmapProblem {
  enum class Kind {
    None,
    TooShort,        // shorter than its headers
    UnknownHeader,   // a: the header's size
    Compressed,      // a: the compression method
    BitCount,        // a: bits a pixel
    Masks,           // a, b, c, d: the red, green, blue and alpha masks
    Dimensions,      // a, b: width and height as stored
    PaletteSize,     // a: entries, b: bits a pixel
    PaletteOverlap,  // the palette runs into the pixels
    PixelsMissing,   // a: the bytes the pixels need, b: the file's size
    IndexOutside,    // a, b: the pixel, c: its index, d: the palette's entries
    NotPng,          // text: what the PNG library says
    OtherSize,       // a, b: the PNG's size, c, d: the bitmap's
    NewColour,       // a, b: the pixel, c: its colour as 0xRRGGBB
    Alpha,           // a, b: the pixel, c: its alpha
    ChannelBits,     // a, b: the pixel, c: its colour as 0xRRGGBBAA, text: the bitmap's bits ("5-6-5")
    OutOfMemory,
  };
  Kind kind = Kind::None;
  uint64_t a = 0, b = 0, c = 0, d = 0;
  std::string text;

  explicit operator bool() const { return kind != Kind::None; }
};
std::string Describe(const BitmapProblem& problem);

// extract --png: the line for a bitmap written as .bmp after all.
std::string KeptAsBitmap(const BitmapProblem& why);
// repack: why a PNG cannot stand for its entry.
std::string PngNotTaken(const BitmapProblem& why, const std::string& bitmapName);
std::string BothBitmapAndPngChanged(const std::string& bitmapName, const std::string& pngName);

// An entry's output name that differs from an earlier entry's only in letter
// case: check's note, on every system, and extract's line where the file
// system ignores case and the earlier file was replaced (Windows).
std::string CaseNote(const std::string& outputName, uint32_t earlierIndex, const std::string& earlierName);
std::string CaseReplaced(uint32_t index, const std::string& entryName, const std::string& outputName,
                         uint32_t earlierIndex, const std::string& earlierName);

}  // namespace pacconv
