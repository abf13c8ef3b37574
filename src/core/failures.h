// Every way an operation of the core can fail, and for each the one line
// that tells the user and pacconv's exit status: one table, used by every
// command, so that the same failure always reads and ends the same.
#pragma once

#include <cstdint>
#include <string>

namespace pac {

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
};

// A failure where it happened. Fields that do not apply stay empty.
struct FailureReport {
  Failure failure = Failure::None;
  std::string where;  // what the line is about: the archive, or a file of the folder

  bool atEntry = false;  // it came at entry entryIndex of the archive
  uint32_t entryIndex = 0;
  std::string entryName;  // the stored name, printable
  std::string path;       // the output file it concerns
  std::string detail;     // English: what exactly went wrong
};

// Fatal failures end the whole run: the window and pacconv exit with 1.
bool IsFatal(Failure failure);
// pacconv's exit status: 0 none, 1 fatal or a pack/repack failure, 3 not
// everything asked for was converted (an archive cannot be opened, is not
// PAC1 or is damaged; a pattern matched no entry).
int ExitStatusFor(Failure failure);
// The line that tells the user, without "pacconv: WHERE: " in front.
std::string Describe(const FailureReport& report);

// A line about an entry that is no failure and changes no exit status,
// without "pacconv: WHERE: " in front: "entry N (NAME): warning: DETAIL".
std::string DescribeWarning(const FailureReport& report);

// The wording of damage found in more than one place.
std::string ImpossibleOrigSize(uint64_t origSize, uint64_t streamSize);
// What check reports and extract warns of: a stream that produced fewer
// bytes than origSize, the rest of the file being zeros.
std::string StreamEndsEarly(uint64_t produced, uint64_t origSize);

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

}  // namespace pac
