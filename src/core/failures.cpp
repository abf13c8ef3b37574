/*
 * Turns failure codes, system error numbers and bitmap problems into exit statuses and English
 * text. The functions print nothing; they return strings for their callers to store or show. Text
 * is built in two layers: small functions such as NoMemoryFor and ErrorText word a detail, which
 * the entry source keeps in its job, and Describe puts the kind of failure, the entry and the path
 * around the detail of a FailureReport. A detail should therefore be a fragment that reads well
 * after a colon. Exit status and fatality come from one table, RowOf, so that the two stay in
 * step.
 */
#include "pacconv/failures.h"

#include <cstdio>
#include <cstring>

#include "pacconv/os.h"
#include "pacconv/pac_format.h"

namespace pacconv {

namespace {

// What a failure means for the whole run. Both answers sit in one row because IsFatal and
// ExitStatusFor are read separately: in the rows below, kExitFatal goes with fatal and the other
// statuses do not, and a new row should keep that pairing.
struct Row {
  int exitStatus;
  bool fatal;
};

// A switch, not an array, so that a failure added without its row does not
// compile (-Wswitch), where a lookup would give it the status of None.
constexpr Row RowOf(Failure failure) {
  // There is no default case on purpose, since one would silence the warning that reports a
  // missing row.
  switch (failure) {
    case Failure::None: return {kExitOk, false};
    case Failure::NotPac: return {kExitNotConverted, false};
    case Failure::CannotOpenArchive: return {kExitNotConverted, false};
    case Failure::DamagedArchive: return {kExitNotConverted, false};
    case Failure::OutOfMemory: return {kExitFatal, true};
    case Failure::CannotCreateOutput: return {kExitFatal, true};
    case Failure::CannotWriteOutput: return {kExitFatal, true};
    case Failure::CannotReadInput: return {kExitFatal, true};
    case Failure::RefusedInput: return {kExitFatal, true};
    case Failure::CannotWriteArchive: return {kExitFatal, true};
    case Failure::NoEntryMatches: return {kExitNotConverted, false};
    case Failure::CannotWriteStdout: return {kExitFatal, true};
  }
  // Reached only by a value that is none of the enumerators, for instance one made by a cast; it
  // counts as fatal rather than as success.
  return {kExitFatal, true};
}

// Takes the widest unsigned type so that uint32_t, size_t and uint64_t counts can all be passed
// without loss. The digits come out without grouping or padding.
std::string N(uint64_t value) { return std::to_string(value); }

}  // namespace

// Asks for the signal at the moment of the call, so it makes sense only once a stop has been
// requested.
int ExitStatusForStop() { return ExitStatusForSignal(os::StopSignal()); }

bool IsFatal(Failure failure) { return RowOf(failure).fatal; }

int ExitStatusFor(Failure failure) { return RowOf(failure).exitStatus; }

// With an empty `what` the result is a bare prefix that ends in a colon and a space, as in "entry
// 3 (a.bmp): ". EntryPart relies on this, so the trailing space must stay.
std::string AtEntry(uint32_t index, const std::string& name, const std::string& what) {
  return "entry " + N(index) + " (" + name + "): " + what;
}

namespace {
// Empty when the report is not tied to an entry, so that callers can join it to their text without
// asking first.
std::string EntryPart(const FailureReport& r) { return r.atEntry ? AtEntry(r.entryIndex, r.entryName, "") : ""; }
}  // namespace

// The entry goes in front of the message, except for damage, where the archive is named first:
// "damaged archive: entry 3 (a.bmp): " and then the detail. Some cases leave the entry out
// altogether; CannotReadInput and CannotWriteArchive return the detail alone, so whoever fills it
// in must supply a complete message.
std::string Describe(const FailureReport& r) {
  const std::string entry = EntryPart(r);
  switch (r.failure) {
    case Failure::None: return {};
    case Failure::NotPac: return NotPacText();
    case Failure::CannotOpenArchive: return "cannot open: " + r.detail;
    case Failure::DamagedArchive: return "damaged archive: " + entry + r.detail;
    case Failure::OutOfMemory: return entry + "out of memory: " + r.detail;
    case Failure::CannotCreateOutput: return entry + "cannot create " + r.path + ": " + r.detail;
    case Failure::CannotWriteOutput:
      // The words in brackets are fixed, so they hold only as long as the writing side cleans up.
      // WriteJob does its part by abandoning the output when writing or finishing it fails.
      return entry + "cannot write " + r.path + ": " + r.detail + " (incomplete file removed)";
    case Failure::CannotReadInput: return r.detail;
    case Failure::RefusedInput: return Refused(r.detail);
    case Failure::CannotWriteArchive: return r.detail;
    case Failure::NoEntryMatches: return "no entry matches";
    case Failure::CannotWriteStdout: return "cannot write: " + r.detail;
  }
  return r.detail;
}

// The index is that of the first entry not dealt with, hence "before". A report without an entry
// means that there is no such position to name.
std::string DescribeStop(const FailureReport& at) {
  return at.atEntry ? "stopped before entry " + N(at.entryIndex) : "stopped; " + NotWritten();
}

std::string DescribeWarning(const FailureReport& r) { return EntryPart(r) + "warning: " + r.detail; }

// The os constants share one int with the system's errno values, so they must stay distinct from
// those; a clash would give a system error the wrong text. They are handled first because strerror
// does not know them. Its result is copied into the returned string, so no pointer into its buffer
// gets out.
std::string ErrorText(int error) {
  switch (error) {
    case os::kNotRegularFile: return "not a regular file";
    case os::kFileInUse: return "another program has the file open";
    case os::kFolderIsLink: return "the folder is a symbolic link, which is not followed";
    case os::kFolderMoved: return "the folder was moved while files were written into it";
    default: return std::strerror(error);
  }
}

namespace {
std::string PartName(ArchivePart part) { return part == ArchivePart::Directory ? "the directory" : "the entry"; }
}  // namespace

std::string ArchiveNotRegular() {
  return ErrorText(os::kNotRegularFile) + " (pipes, devices and folders cannot be read as archives)";
}

std::string NotPacText() { return "not a PAC1 archive"; }

std::string HeaderCutShort() { return "the header is cut short"; }

std::string HeaderClaims(uint32_t count) { return "the header claims " + N(count) + " entries"; }

// `remaining` counts the bytes left from where the part starts, not the size of the file. With 40
// needed and 12 remaining, an entry gives "the entry needs 40 bytes, the file holds 12 more".
std::string BeyondTheFile(ArchivePart part, uint64_t needed, uint64_t remaining) {
  return PartName(part) + " needs " + N(needed) + " bytes, the file holds " + N(remaining) + " more";
}

std::string ReadCutShort(ArchivePart part, uint64_t got, uint64_t n) {
  return PartName(part) + ": read " + N(got) + " of " + N(n) + " bytes (the file changed or cannot be read)";
}

std::string ReadFailed(ArchivePart part, int error) { return PartName(part) + ": " + ErrorText(error); }

std::string ChangedWhileRead(bool archive) {
  return std::string(archive ? "the archive" : "the file") + " changed while it was read";
}

std::string RunsPastTheFile(const std::string& why) { return "runs past the end of the file: " + why; }

// `after` is the number of entries that follow. Zero would read "the 0 entries after it", so call
// this only when there is at least one.
std::string Unlocated(uint32_t after) {
  return after == 1 ? "the entry after it cannot be located"
                    : "the " + N(after) + " entries after it cannot be located";
}

std::string NoMemoryFor(MemoryFor what) {
  switch (what) {
    // Shares the plain text at the end, which is short on purpose: ThreadedSource::Process builds
    // it while handling a bad_alloc, and nine characters fit the in-place buffer of the common
    // standard libraries. A longer text could need the very memory that has just run out.
    case MemoryFor::Anything: break;
    case MemoryFor::Directory: return "no memory for the directory";
    case MemoryFor::Entry: return "no memory for the entry";
    case MemoryFor::EntryName: return "no memory to decode the entry's name";
    case MemoryFor::Decoding: return "no memory to decode the entry";
    case MemoryFor::DecodingBitmap: return "no memory to decode the bitmap";
    case MemoryFor::JudgingBitmap: return "no memory to judge the bitmap";
    case MemoryFor::MakingPng: return "no memory to make the bitmap a PNG";
    case MemoryFor::File: return "no memory for the file";
    case MemoryFor::Compressing: return "no memory to compress the file";
    case MemoryFor::Copying: return "no memory to copy the entry";
  }
  return "no memory";
}

// The limit is computed here by MaxDecodedSize instead of being passed in, so the sentence is true
// only if the caller judged origSize by that same function.
std::string ImpossibleOrigSize(uint64_t origSize, uint64_t streamSize) {
  return "the entry claims " + N(origSize) + " decoded bytes, more than its " + N(streamSize) +
         "-byte stream can hold (at most " + N(MaxDecodedSize(streamSize)) + ")";
}

// Meant for `produced` below `origSize`, the same condition under which WriteDecoded sets a job's
// endedAt.
std::string StreamEndsEarly(uint64_t produced, uint64_t origSize) {
  return "the stream ends after " + N(produced) + " of " + N(origSize) + " bytes (extract fills the rest with zeros)";
}

std::string CmpHeadCutShort(uint64_t entrySize) {
  return "CMP1 entry of " + N(entrySize) + " bytes, too short for its " + N(kCmpHeaderSize) + "-byte head";
}

std::string PackedSizeBeyond(uint64_t packedSize, uint64_t streamBytes) {
  return "packedSize " + N(packedSize) + " goes beyond the entry, which holds " + N(streamBytes) + " stream bytes";
}

// At least one of the last two values must be above zero, or the sentence stops at its colon. With
// origSize 100, 3 unused bytes and an overshoot of 2 it ends in "is reached: 3 bytes unused, its
// last match runs 2 bytes past".
std::string StreamGoesOn(uint64_t origSize, uint64_t unusedBytes, uint64_t overshoot) {
  std::string what = "the stream goes on after origSize " + N(origSize) + " is reached:";
  if (unusedBytes > 0) what += " " + N(unusedBytes) + " bytes unused";
  // The comma belongs between the two parts, so it appears only when the first one was written.
  if (overshoot > 0)
    what += std::string(unusedBytes > 0 ? "," : "") + " its last match runs " + N(overshoot) + " bytes past";
  return what;
}

std::string NotAFileName() { return "the entry's name cannot be a file name"; }

std::string NotAFileName(const std::string& why) { return NotAFileName() + ": " + why; }

// `character` enters the text only for WindowsRule::Character; the other rules return before it is
// used, which also keeps a raw control character out of the message. As a single char it can show
// only a one-byte character.
std::string WindowsRefuses(WindowsRule rule, char character) {
  switch (rule) {
    case WindowsRule::Device: return "Windows reserves the name for a device";
    case WindowsRule::TrailingDotOrSpace: return "Windows drops a trailing dot or space";
    case WindowsRule::ControlCharacter: return "Windows refuses control characters in names";
    case WindowsRule::Character: break;
  }
  return std::string("Windows refuses the character ") + character + " in names";
}

std::string NotCp932() { return "the name has a character that CP932 cannot represent (or is not UTF-8)"; }

std::string NoCp932Form() { return "it does not survive the conversion to CP932"; }

// `stored` holds the raw CP932 bytes, listed as "0x81 0x5F" for a two-byte character. An empty
// `back` leaves out the clause about reading them back.
std::string NoCp932Form(std::string_view character, std::string_view stored, const std::string& back) {
  std::string hex;
  for (const char b : stored) {
    char byte[8];
    // The cast to uint8_t matters where char is signed: without it a byte such as 0x81 would be
    // widened as a negative number and print as FFFFFF81. A separating space, four characters and
    // the final zero take 6 of the 8 bytes.
    std::snprintf(byte, sizeof byte, "%s0x%02X", hex.empty() ? "" : " ", static_cast<uint8_t>(b));
    hex += byte;
  }
  return "\"" + std::string(character) + "\" has no CP932 form of its own: CP932 stores it as " + hex +
         (back.empty() ? "" : ", which reads back as \"" + back + "\"");
}

// An empty `name` is allowed and becomes "the name", for callers whose message has already said
// which one it is.
std::string OnlyAnotherNameOf(const std::string& longName, const std::string& name) {
  return "on Windows " + (name.empty() ? std::string("the name") : name) +
         " is only another way to write the name of " + longName + ", which would be replaced";
}

std::string BeingConverted(bool theArchive) {
  return theArchive ? "it is the archive being converted" : "it is an archive that is being converted too";
}

std::string KeptExisting() { return "kept; it existed before (--keep-existing)"; }

// `original` is used only for a file that matches no entry; the other reasons ignore it.
std::string Skipped(Skip why, const std::string& original) {
  switch (why) {
    case Skip::NotRegular: return "skipped: " + ErrorText(os::kNotRegularFile);
    case Skip::OurTemporary: return "skipped: a temporary file that pacconv left behind";
    case Skip::LinkOutside: return "skipped: a symbolic link to a file outside DIR (--follow-links packs it)";
    case Skip::MatchesNoEntry: break;
  }
  return "matches no entry of " + original + "; left out (--add adds it)";
}

std::string Refused(const std::string& why) { return "refused: " + why; }

std::string NotWritten() { return "not written"; }

std::string NotWritten(const std::string& why) { return NotWritten() + ": " + why; }

std::string TooLargeForAnEntry() { return "the file is too large for an archive entry"; }

std::string TooLargeForMemory() { return "the file is too large to be read into memory"; }

std::string TooManyFiles() { return "too many files for one archive"; }

std::string NameTooLong(size_t bytes, size_t fit) {
  return "the name takes " + N(bytes) + " bytes in CP932; at most " + N(fit) + " fit";
}

std::string WouldBeWrittenAs(const std::string& name, bool compressed) {
  return "extract would write it as \"" + name + "\"" + (compressed ? " (rename it, or use --store)" : "");
}

std::string WrittenAs(const std::string& newName, bool stored) {
  return std::string(stored ? "stored (--store), it makes" : "its new content makes") + " extract write it as \"" +
         newName + "\"";
}

std::string CannotReadFolder(int error) { return "cannot read the folder: " + ErrorText(error); }

// A file of the wrong kind is not a failed open, so its text stands alone without "cannot open: ".
std::string CannotOpen(int error) {
  return error == os::kNotRegularFile ? ErrorText(error) : "cannot open: " + ErrorText(error);
}

std::string CannotRead(int error) { return "cannot read: " + ErrorText(error); }

std::string WaitingForAnother() { return "waiting for another pacconv that is writing an archive in the same folder"; }

// The step chooses the words before the path, and Write keeps the initial ones. Each choice ends
// in a space because the path is appended directly.
std::string CannotWrite(ArchiveStep step, const std::string& path, int error) {
  const char* what = "cannot write ";
  switch (step) {
    case ArchiveStep::OpenFolder: what = "cannot open the folder of "; break;
    case ArchiveStep::LockFolder: what = "cannot lock the folder of "; break;
    case ArchiveStep::CreateTemporary: what = "cannot create a temporary file beside "; break;
    case ArchiveStep::Write: break;
    case ArchiveStep::Rename: what = "cannot rename the finished archive to "; break;
  }
  return what + path + ": " + ErrorText(error);
}

std::string CannotFinishArchive(int error) { return "cannot write the archive: " + ErrorText(error); }

std::string NotARegularTarget(const std::string& target) {
  return target + " exists and is not a regular file; it is left alone";
}

std::string Describe(WriterMisuse misuse) {
  switch (misuse) {
    case WriterMisuse::NotOpen: return "no archive is being written";
    case WriterMisuse::EntryIncomplete: return "an entry is still incomplete";
    case WriterMisuse::TooManyEntries: return "more entries than announced";
    case WriterMisuse::EntryTooLarge: return "an entry larger than 4 GiB";
    case WriterMisuse::EntryGrew: return "an entry grew beyond its announced size";
    case WriterMisuse::TrailerEarly: break;
  }
  return "the trailer comes after every entry";
}

std::string EntriesMissing(uint32_t added, uint32_t count) {
  return N(added) + " of " + N(count) + " entries were written";
}

// Sets no entry, since standard output belongs to none. Describe does not use `where`; for this
// failure it prints only "cannot write: " and the detail.
FailureReport StdoutFailure(int error) {
  return {.failure = Failure::CannotWriteStdout, .where = "standard output", .detail = ErrorText(error)};
}

namespace {

// `digits` is a minimum width filled with zeros, not a limit: Hex(0xFF00, 8) gives "0000FF00",
// while a larger value keeps all its digits. A 64-bit value needs at most 16, so the buffer
// suffices for the widths used here. The cast matches %llX on platforms where uint64_t is unsigned
// long.
std::string Hex(uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// The numbers are those of the compression field in a BMP header. Method 3, bit fields, has no
// name here because unsuitable masks are a problem kind of their own, Kind::Masks.
std::string CompressionName(uint64_t method) {
  switch (method) {
    case 1: return "RLE8-compressed";
    case 2: return "RLE4-compressed";
    case 4: return "JPEG-compressed";
    case 5: return "PNG-compressed";
    default: return "stored with compression method " + std::to_string(method);
  }
}

// For the kinds that speak of one pixel, `a` and `b` are its coordinates; `c` and `d` are left for
// the rest of the message.
std::string Pixel(const BitmapProblem& p) { return "pixel (" + std::to_string(p.a) + ", " + std::to_string(p.b) + ")"; }

}  // namespace

// The numbers `a` to `d` have no fixed meaning; each kind gives them its own, so the code that
// reports a problem and the case here must change together. For IndexOutside the values 3, 5, 20
// and 16 give "pixel (3, 5) is colour 20 of a palette of 16 colours".
std::string Describe(const BitmapProblem& p) {
  using Kind = BitmapProblem::Kind;
  const auto n = [](uint64_t v) { return std::to_string(v); };
  switch (p.kind) {
    case Kind::None: return {};
    case Kind::TooShort: return "the bitmap is too short for its headers";
    case Kind::UnknownHeader: return "the bitmap has a " + n(p.a) + "-byte header, of a kind pacconv does not read";
    case Kind::Compressed: return "the bitmap's pixels are " + CompressionName(p.a);
    case Kind::BitCount: return "the bitmap has " + n(p.a) + " bits a pixel";
    case Kind::Masks:
      return "the bitmap's bit fields (red 0x" + Hex(p.a, 8) + ", green 0x" + Hex(p.b, 8) + ", blue 0x" + Hex(p.c, 8) +
             ", alpha 0x" + Hex(p.d, 8) + ") are not separate channels of 1 to 8 bits";
    case Kind::Dimensions:
      // Width and height may be negative but travel in the same fields as the unsigned numbers.
      // The casts bring the sign back; without them a height of -5 would print as
      // 18446744073709551611.
      return "the bitmap's width " + std::to_string(static_cast<int64_t>(p.a)) + " and height " +
             std::to_string(static_cast<int64_t>(p.b)) + " make no image";
    case Kind::PaletteSize:
      return "the bitmap's palette has " + n(p.a) + " colours, more than " + n(p.b) + "-bit pixels can choose from";
    case Kind::PaletteOverlap: return "the bitmap is damaged: its palette runs into its pixels";
    case Kind::PixelsMissing:
      return "the bitmap is damaged: its pixels end at byte " + n(p.a) + ", the file at byte " + n(p.b);
    case Kind::IndexOutside: return Pixel(p) + " is colour " + n(p.c) + " of a palette of " + n(p.d) + " colours";
    case Kind::NotPng: return "not a PNG that pacconv can read: " + p.text;
    case Kind::OtherSize:
      return "the image is " + n(p.a) + "x" + n(p.b) + " pixels, the entry's bitmap " + n(p.c) + "x" + n(p.d);
    // Six digits here are red, green and blue; ChannelBits below prints eight because it includes
    // alpha.
    case Kind::NewColour: return Pixel(p) + " is #" + Hex(p.c, 6) + ", a colour the bitmap's palette does not have";
    case Kind::Alpha: return Pixel(p) + " has alpha " + n(p.c) + ", and the bitmap has no alpha";
    case Kind::ChannelBits:
      return Pixel(p) + " is #" + Hex(p.c, 8) + " (RGBA), which the bitmap's " + p.text + " bits cannot hold";
    case Kind::OutOfMemory: return "no memory for the image";
  }
  return {};
}

std::string KeptAsBitmap(const BitmapProblem& why) { return "written as BMP, not PNG: " + Describe(why); }

// Gives an empty string when there is no problem. That test has to come first, as the comparison
// below only sorts real problems into two groups.
std::string PngNotTaken(const BitmapProblem& why, const std::string& bitmapName) {
  if (why.kind == BitmapProblem::Kind::None) return {};
  // Depends on the order in which the kinds are declared: those before NotPng are about the
  // entry's own bitmap, which no other PNG could cure, so the message points to the bitmap file
  // instead. NotPng and those after it are described as they are. A new kind must be declared on
  // the right side of NotPng.
  const bool original = why.kind < BitmapProblem::Kind::NotPng;
  return original ? "its entry can only be written back from " + bitmapName + ": " + Describe(why) : Describe(why);
}

std::string BothBitmapAndPngChanged(const std::string& bitmapName, const std::string& pngName) {
  return "both " + bitmapName + " and " + pngName + " differ from the entry; keep the one to be taken in";
}

// Says what would happen on a system that ignores case, whereas CaseReplaced reports a replacement
// that did happen. The note does not name the entry it is about, only the earlier one, so the
// caller has to show it where that is clear.
std::string CaseNote(const std::string& outputName, uint32_t earlierIndex, const std::string& earlierName) {
  return "note: its file " + outputName + " differs only in letter case from " + earlierName + " of entry " +
         std::to_string(earlierIndex) + ", which it replaces where case is ignored (Windows, macOS)";
}

std::string CaseReplaced(uint32_t index, const std::string& entryName, const std::string& outputName,
                         uint32_t earlierIndex, const std::string& earlierName) {
  return AtEntry(index, entryName,
                 "its file " + outputName + " replaced " + earlierName + " of entry " + N(earlierIndex) +
                     ", which differs only in letter case: Windows takes them for one name");
}

}  // namespace pacconv
