// extract --png, list --png and repack of PNG files as a user runs them,
// with ImageMagick as the second reader of every PNG pacconv writes and as
// the editor that changes them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "bitmap_builder.h"
#include "files.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;
using pacsupport::BitmapRecipe;
using pacsupport::Bytes;
using pacsupport::RunResult;

#ifdef _WIN32
constexpr bool kOnWindows = true;
#else
constexpr bool kOnWindows = false;
#endif
const char* const kConvert = "/usr/bin/convert";
const char* const kIdentify = "/usr/bin/identify";

const std::vector<std::array<uint8_t, 3>> kColours = {{10, 20, 30},    {200, 100, 50}, {0, 0, 0},
                                                      {255, 255, 255}, {1, 128, 254},  {90, 0, 90}};

std::vector<uint32_t> Cycle(size_t n, uint32_t modulo, uint32_t step) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint32_t>(i * step % modulo));
  return out;
}

// One bitmap of each kind, 3x2 pixels (a 1-bit row of 3 pixels and a 24-bit
// row both leave padding), named after what it is.
const std::vector<BitmapRecipe> kKinds = {
    {.label = "p1", .bits = 1, .palette = {kColours[0], kColours[1]}, .pixels = {0, 1, 1, 1, 0, 0}},
    {.label = "p4", .bits = 4, .palette = kColours, .pixels = Cycle(6, 6, 5)},
    {.label = "p8", .bits = 8, .palette = kColours, .pixels = Cycle(6, 6, 1)},
    {.label = "topdown8", .bits = 8, .height = -2, .palette = kColours, .pixels = Cycle(6, 6, 1)},
    {.label = "r565",
     .bits = 16,
     .compression = 3,
     .masks = {0xF800, 0x7E0, 0x1F},
     .pixels = {0x0000, 0xFFFF, 0xF800, 0x07E0, 0x001F, 0x1234}},
    {.label = "r555", .bits = 16, .pixels = {0x0000, 0x7FFF, 0x7C00, 0x03E0, 0x001F, 0x1234}},
    {.label = "t24", .bits = 24, .pixels = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x123456}},
    {.label = "x32", .bits = 32, .pixels = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x123456}},
    {.label = "a32",
     .bits = 32,
     .headerSize = 124,
     .compression = 3,
     .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
     .pixels = {0x00000000, 0xFFFFFFFF, 0x80FF0000, 0x0100FF00, 0xFF0000FF, 0x7F123456}},
};

// One run of three pixels of colour 1, end of line, end of bitmap.
const BitmapRecipe kRle8 = {.label = "rle8",
                            .bits = 8,
                            .width = 3,
                            .height = 1,
                            .compression = 1,
                            .palette = {kColours[0], kColours[1]},
                            .rawPixels = {3, 1, 0, 0, 0, 1}};

const BitmapRecipe& Kind(const std::string& label) {
  for (const BitmapRecipe& recipe : kKinds)
    if (recipe.label == label) return recipe;
  return kRle8;
}

Bytes Archive() {
  std::vector<pacsupport::FixtureEntry> entries;
  for (const BitmapRecipe& recipe : kKinds)
    entries.push_back(pacsupport::CompressedLiterals(recipe.label + ".dat", pacsupport::MakeBitmap(recipe)));
  entries.push_back(pacsupport::CompressedLiterals("rle8.dat", pacsupport::MakeBitmap(kRle8)));
  entries.push_back(pacsupport::Stored("notes.txt", "stored as it is"));
  return pacsupport::BuildArchive(entries);
}

class PngCli : public ::testing::Test {
 protected:
  void SetUp() override { pacsupport::WriteFile(P("game.pac"), Archive()); }

  // Where ImageMagick is not at hand (under Wine it is a Linux program,
  // which cannot read Windows paths), the test that needs it is skipped.
  static bool HaveMagick() { return !kOnWindows && fs::exists(kConvert) && fs::exists(kIdentify); }

  // As pacconv spells the path back: with this system's separators.
  std::string P(const std::string& name) const {
    return pacsupport::Utf8((dir.path() / pacsupport::Path(name)).make_preferred());
  }

  RunResult Pacconv(const std::vector<std::string>& args) const { return pacsupport::Pacconv(args); }

  std::string Magick(const char* tool, const std::vector<std::string>& args) const {
    const RunResult run = pacsupport::Run(tool, args);
    EXPECT_EQ(run.status, 0) << tool << ": " << run.err;
    return run.out;
  }

  // What ImageMagick reads in a PNG: IHDR's colour type and bit depth, the
  // size, the palette in order, and every pixel as RGBA.
  std::string Form(const std::string& png) const {
    return Magick(kIdentify, {"-format", "%[png:IHDR.color-type-orig] %[png:IHDR.bit-depth-orig] %wx%h", png});
  }
  std::vector<std::array<uint8_t, 3>> Palette(const std::string& png) const {
    std::istringstream text(Magick(kIdentify, {"-verbose", png}));
    std::vector<std::array<uint8_t, 3>> palette;
    bool inColormap = false;
    for (std::string line; std::getline(text, line);) {
      if (line.find("Colormap:") != std::string::npos) {
        inColormap = true;
        continue;
      }
      unsigned index = 0, r = 0, g = 0, b = 0;
      if (!inColormap || std::sscanf(line.c_str(), " %u: (%u,%u,%u)", &index, &r, &g, &b) != 4) {
        inColormap = false;
        continue;
      }
      palette.push_back({uint8_t(r), uint8_t(g), uint8_t(b)});
    }
    return palette;
  }
  Bytes Rgba(const std::string& png) const {
    const std::string raw = Magick(kConvert, {png, "-depth", "8", "rgba:-"});
    return Bytes(raw.begin(), raw.end());
  }

  pacsupport::TempDir dir;
};

std::string ExpectedForm(const BitmapRecipe& s) {
  const std::string type = s.bits <= 8 ? "3 " + std::to_string(s.bits) : s.label == "a32" ? "6 8" : "2 8";
  return type + " " + std::to_string(s.width) + "x" + std::to_string(s.height < 0 ? -s.height : s.height);
}

TEST_F(PngCli, ExtractWritesEveryBitmapAsAPngOfItsPixels) {
  if (!HaveMagick()) GTEST_SKIP() << "ImageMagick is not at hand";
  const RunResult run = Pacconv({"extract", "--png", P("game.pac"), "-o", P("out")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "pacconv: " + P("out/rle8.bmp") + ": written as BMP, not PNG: the bitmap's pixels are " +
                         "RLE8-compressed\n");
  std::map<std::string, Bytes> files;
  for (const auto& [name, bytes] : pacsupport::FilesIn(P("out"))) files[name] = bytes;
  EXPECT_EQ(files.at("rle8.bmp"), pacsupport::MakeBitmap(kRle8));
  EXPECT_EQ(files.at("notes.txt"), pacsupport::ToBytes("stored as it is"));
  EXPECT_EQ(files.size(), kKinds.size() + 2);

  for (const BitmapRecipe& recipe : kKinds) {
    SCOPED_TRACE(recipe.label);
    const std::string png = P("out/" + recipe.label + ".png");
    ASSERT_TRUE(fs::exists(png));
    EXPECT_EQ(Form(png), ExpectedForm(recipe));
    EXPECT_EQ(Rgba(png), pacsupport::ExpectedRgba(recipe));
    if (recipe.bits <= 8) {
      EXPECT_EQ(Palette(png), recipe.palette);
    }
  }

  // list --png names the same files; plain list the bitmaps.
  const RunResult list = Pacconv({"list", "--png", P("game.pac")});
  const RunResult plain = Pacconv({"list", P("game.pac")});
  ASSERT_EQ(list.status, 0) << list.err;
  for (const BitmapRecipe& recipe : kKinds) {
    EXPECT_NE(list.out.find("  " + recipe.label + ".png\n"), std::string::npos) << list.out;
    EXPECT_NE(plain.out.find("  " + recipe.label + ".bmp\n"), std::string::npos) << plain.out;
  }
  EXPECT_NE(list.out.find("  rle8.bmp\n"), std::string::npos) << list.out;
}

TEST_F(PngCli, RepackOfAnUntouchedPngExtractionGivesTheSameArchive) {
  ASSERT_EQ(Pacconv({"extract", "--png", "-q", P("game.pac"), "-o", P("out")}).status, 0);
  const RunResult run = Pacconv({"repack", P("game.pac"), "-o", P("new.pac"), P("out")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "0 of " + std::to_string(kKinds.size() + 2) + " entries replaced, 0 added\n");
  EXPECT_EQ(pacsupport::ReadFile(P("new.pac")), pacsupport::ReadFile(P("game.pac")));
}

// An edit made with ImageMagick (convert FROM ARGS TO, in the extraction),
// then repack: either the bitmap that comes back is the original with
// `pixels` changed (index in the fixture, new value), or the line after
// "pacconv: TO: refused: " says why and nothing is written.
struct Edit {
  std::string label;
  std::string kind;
  std::vector<std::string> magick;
  std::vector<std::pair<size_t, uint32_t>> pixels;
  std::string refusal;
  std::string from = "";                // default: KIND.png
  std::optional<Bytes> bmpBeside = {};  // KIND.bmp written beside the PNG
};

void PrintTo(const Edit& e, std::ostream* os) { *os << e.label; }

std::string Hex(const std::array<uint8_t, 3>& c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", c[0], c[1], c[2]);
  return text;
}

const std::vector<Edit> kEdits = {
    {"PaletteColourFromThePalette", "p8", {"-fill", Hex(kColours[4]), "-draw", "point 1,0"}, {{1, 4}}, ""},
    {"OneBitPixelFlipped", "p1", {"-fill", Hex(kColours[1]), "-draw", "point 0,0"}, {{0, 1}}, ""},
    {"TopDownRowsStayTopDown", "topdown8", {"-fill", Hex(kColours[5]), "-draw", "point 0,1"}, {{3, 5}}, ""},
    {"Rgb565ColourItHolds", "r565", {"-fill", "#FF0000", "-draw", "point 0,0"}, {{0, 0xF800}}, ""},
    {"Rgb24AnyColour", "t24", {"-fill", "#123457", "-draw", "point 2,1"}, {{5, 0x123457}}, ""},
    {"BitmapBesideUnchanged",
     "p8",
     {"-fill", Hex(kColours[0]), "-draw", "point 2,0"},
     {{2, 0}},
     "",
     "",
     pacsupport::MakeBitmap(Kind("p8"))},
    {"NewColourInAPalette",
     "p8",
     {"-fill", "#123456", "-draw", "point 0,0"},
     {},
     "pixel (0, 0) is #123456, a colour the bitmap's palette does not have"},
    {"OtherSize", "t24", {"-crop", "2x2+0+0", "+repage"}, {}, "the image is 2x2 pixels, the entry's bitmap 3x2"},
    {"AlphaInAnOpaqueBitmap",
     "t24",
     {"-alpha", "set", "-channel", "A", "-evaluate", "set", "0", "+channel"},
     {},
     "pixel (0, 0) has alpha 0, and the bitmap has no alpha"},
    {"ColourThe565BitsCannotHold",
     "r565",
     {"-fill", "#123456", "-draw", "point 0,0"},
     {},
     "pixel (0, 0) is #123456FF (RGBA), which the bitmap's 5-6-5 bits cannot hold"},
    {"BitmapAndPngBothChanged",
     "p8",
     {"-fill", Hex(kColours[0]), "-draw", "point 2,0"},
     {},
     "both p8.bmp and p8.png differ from the entry; keep the one to be taken in",
     "",
     pacsupport::MakeBitmap(kRle8)},
    {"PngOfAnRleBitmap",
     "rle8",
     {},
     {},
     "its entry can only be written back from rle8.bmp: the bitmap's pixels are RLE8-compressed",
     "rle8.bmp"},
};

class PngEdit : public PngCli, public ::testing::WithParamInterface<Edit> {};

TEST_P(PngEdit, RepackWritesThePixelsBackOrRefuses) {
  if (!HaveMagick()) GTEST_SKIP() << "ImageMagick is not at hand";
  const Edit& e = GetParam();
  ASSERT_EQ(Pacconv({"extract", "--png", "-q", P("game.pac"), "-o", P("files")}).status, 0);
  const std::string png = P("files/" + e.kind + ".png");
  std::vector<std::string> args = {P("files/" + (e.from.empty() ? e.kind + ".png" : e.from))};
  args.insert(args.end(), e.magick.begin(), e.magick.end());
  args.push_back(png);
  Magick(kConvert, args);
  if (e.bmpBeside) pacsupport::WriteFile(P("files/" + e.kind + ".bmp"), *e.bmpBeside);

  const RunResult run = Pacconv({"repack", P("game.pac"), "-o", P("new.pac"), P("files")});
  if (!e.refusal.empty()) {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "pacconv: " + png + ": refused: " + e.refusal + "\npacconv: " + P("new.pac") + ": not written\n");
    EXPECT_FALSE(fs::exists(P("new.pac")));
    return;
  }
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(": " + e.kind + ".png\n1 of "), std::string::npos) << run.out;
  ASSERT_EQ(Pacconv({"extract", "-q", P("new.pac"), "-o", P("back")}).status, 0);
  BitmapRecipe edited = Kind(e.kind);
  for (const auto& [at, value] : e.pixels) edited.pixels.at(at) = value;
  EXPECT_EQ(pacsupport::ReadFile(P("back/" + e.kind + ".bmp")), pacsupport::MakeBitmap(edited));
  // Every other entry is as it was.
  ASSERT_EQ(Pacconv({"extract", "-q", P("game.pac"), "-o", P("before")}).status, 0);
  pacsupport::WriteFile(P("before/" + e.kind + ".bmp"), pacsupport::MakeBitmap(edited));
  EXPECT_EQ(pacsupport::FilesIn(P("back")), pacsupport::FilesIn(P("before")));
}

INSTANTIATE_TEST_SUITE_P(Edits, PngEdit, ::testing::ValuesIn(kEdits),
                         [](const auto& test) { return test.param.label; });

}  // namespace
