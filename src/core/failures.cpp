#include "failures.h"

#include <cstdio>

#include "pac_format.h"

namespace pac {

namespace {

struct Row {
  Failure failure;
  int exitStatus;
  bool fatal;
};

constexpr Row kTable[] = {
    {Failure::None, 0, false},
    {Failure::NotPac, 3, false},
    {Failure::CannotOpenArchive, 3, false},
    {Failure::DamagedArchive, 3, false},
    {Failure::OutOfMemory, 1, true},
    {Failure::CannotCreateOutput, 1, true},
    {Failure::CannotWriteOutput, 1, true},
    {Failure::CannotReadInput, 1, true},
    {Failure::RefusedInput, 1, true},
    {Failure::CannotWriteArchive, 1, true},
    {Failure::NoEntryMatches, 3, false},
};

const Row& RowOf(Failure failure) {
  for (const Row& row : kTable)
    if (row.failure == failure) return row;
  return kTable[0];
}

}  // namespace

bool IsFatal(Failure failure) { return RowOf(failure).fatal; }

int ExitStatusFor(Failure failure) { return RowOf(failure).exitStatus; }

namespace {
std::string EntryPart(const FailureReport& r) {
  return r.atEntry ? "entry " + std::to_string(r.entryIndex) + " (" + r.entryName + "): " : "";
}
}  // namespace

std::string Describe(const FailureReport& r) {
  const std::string entry = EntryPart(r);
  switch (r.failure) {
    case Failure::None: return {};
    case Failure::NotPac: return "not a PAC1 archive";
    case Failure::CannotOpenArchive: return "cannot open: " + r.detail;
    case Failure::DamagedArchive: return "damaged archive: " + entry + r.detail;
    case Failure::OutOfMemory: return entry + "out of memory: " + r.detail;
    case Failure::CannotCreateOutput: return entry + "cannot create " + r.path + ": " + r.detail;
    case Failure::CannotWriteOutput:
      return entry + "cannot write " + r.path + ": " + r.detail + " (incomplete file removed)";
    case Failure::CannotReadInput: return r.detail;
    case Failure::RefusedInput: return "refused: " + r.detail;
    case Failure::CannotWriteArchive: return r.detail;
    case Failure::NoEntryMatches: return "no entry matches";
  }
  return r.detail;
}

std::string DescribeWarning(const FailureReport& r) { return EntryPart(r) + "warning: " + r.detail; }

std::string ImpossibleOrigSize(uint64_t origSize, uint64_t streamSize) {
  return "the entry claims " + std::to_string(origSize) + " decoded bytes, more than its " +
         std::to_string(streamSize) + "-byte stream can hold (at most " + std::to_string(MaxDecodedSize(streamSize)) +
         ")";
}

std::string StreamEndsEarly(uint64_t produced, uint64_t origSize) {
  return "the stream ends after " + std::to_string(produced) + " of " + std::to_string(origSize) +
         " bytes (extract fills the rest with zeros)";
}

namespace {

std::string Hex(uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

std::string CompressionName(uint64_t method) {
  switch (method) {
    case 1: return "RLE8-compressed";
    case 2: return "RLE4-compressed";
    case 4: return "JPEG-compressed";
    case 5: return "PNG-compressed";
    default: return "stored with compression method " + std::to_string(method);
  }
}

std::string Pixel(const BitmapProblem& p) { return "pixel (" + std::to_string(p.a) + ", " + std::to_string(p.b) + ")"; }

}  // namespace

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
    case Kind::NewColour: return Pixel(p) + " is #" + Hex(p.c, 6) + ", a colour the bitmap's palette does not have";
    case Kind::Alpha: return Pixel(p) + " has alpha " + n(p.c) + ", and the bitmap has no alpha";
    case Kind::ChannelBits:
      return Pixel(p) + " is #" + Hex(p.c, 8) + " (RGBA), which the bitmap's " + p.text + " bits cannot hold";
    case Kind::OutOfMemory: return "no memory for the image";
  }
  return {};
}

std::string KeptAsBitmap(const BitmapProblem& why) { return "written as BMP, not PNG: " + Describe(why); }

std::string PngNotTaken(const BitmapProblem& why, const std::string& bitmapName) {
  if (why.kind == BitmapProblem::Kind::None) return {};
  const bool original = why.kind < BitmapProblem::Kind::NotPng;
  return original ? "its entry can only be written back from " + bitmapName + ": " + Describe(why) : Describe(why);
}

std::string BothBitmapAndPngChanged(const std::string& bitmapName, const std::string& pngName) {
  return "both " + bitmapName + " and " + pngName + " differ from the entry; keep the one to be taken in";
}

std::string CaseNote(const std::string& outputName, uint32_t earlierIndex, const std::string& earlierName) {
  return "note: its file " + outputName + " differs only in letter case from " + earlierName + " of entry " +
         std::to_string(earlierIndex) + ", which it replaces where case is ignored (Windows, macOS)";
}

std::string CaseReplaced(uint32_t index, const std::string& entryName, const std::string& outputName,
                         uint32_t earlierIndex, const std::string& earlierName) {
  return "entry " + std::to_string(index) + " (" + entryName + "): its file " + outputName + " replaced " +
         earlierName + " of entry " + std::to_string(earlierIndex) +
         ", which differs only in letter case: Windows takes them for one name";
}

}  // namespace pac
