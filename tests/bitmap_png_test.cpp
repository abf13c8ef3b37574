// Bitmaps to PNG and back, on buffers: every layout that is carried comes
// back byte for byte, every one that is not says why, and every PNG that
// cannot be written back into its bitmap is refused with the pixel at
// fault. Runs on every platform, so the Windows build's libspng is held to
// the same rows.
#include "pacconv/bitmap_png.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bitmap_builder.h"
#include "png_codec.h"

namespace {

using pacsupport::BitmapRecipe;
using pacsupport::Bytes;

const std::vector<std::array<uint8_t, 3>> kFive = {
    {10, 20, 30}, {200, 100, 50}, {0, 0, 0}, {255, 255, 255}, {1, 128, 254}};

std::vector<uint32_t> Cycle(size_t n, uint32_t modulo, uint32_t step = 1) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint32_t>(i * step % modulo));
  return out;
}

std::vector<std::array<uint8_t, 3>> Grey(size_t n) {
  std::vector<std::array<uint8_t, 3>> out;
  for (size_t i = 0; i < n; ++i) out.push_back({uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 7)});
  return out;
}

// Each layout the PNG carries; widths leave row padding and part bytes.
const std::vector<BitmapRecipe> kCarried = {
    {.label = "Palette1",
     .bits = 1,
     .width = 9,
     .palette = {kFive[0], kFive[1]},
     .pixels = Cycle(18, 2, 3),
     .padding = 0xFF},
    {.label = "Palette2",
     .bits = 2,
     .width = 5,
     .palette = {kFive[0], kFive[1], kFive[4]},
     .colorsUsed = 3,
     .pixels = Cycle(10, 3)},
    {.label = "Palette4",
     .bits = 4,
     .width = 3,
     .palette = kFive,
     .colorsUsed = 5,
     .pixels = Cycle(6, 5, 2),
     .padding = 0x5A},
    {.label = "Palette4Core", .bits = 4, .width = 3, .headerSize = 12, .palette = Grey(16), .pixels = Cycle(6, 16, 5)},
    {.label = "Palette8", .bits = 8, .width = 4, .palette = kFive, .pixels = Cycle(8, 5, 3)},
    {.label = "Palette8TopDown", .bits = 8, .width = 4, .height = -2, .palette = kFive, .pixels = Cycle(8, 5, 3)},
    {.label = "Rgb565",
     .bits = 16,
     .compression = 3,
     .masks = {0xF800, 0x7E0, 0x1F},
     .pixels = {0x0000, 0xFFFF, 0xF800, 0x07E0, 0x001F, 0x1234}},
    // The top bit belongs to no channel and comes back as it was.
    {.label = "Rgb555", .bits = 16, .pixels = {0x0000, 0x7FFF, 0xFC00, 0x03E0, 0x801F, 0x1234}},
    {.label = "Argb1555",
     .bits = 16,
     .headerSize = 56,
     .compression = 3,
     .masks = {0x7C00, 0x3E0, 0x1F, 0x8000},
     .pixels = {0x0000, 0xFFFF, 0xFC00, 0x03E0, 0x801F, 0x1234}},
    {.label = "Rgb24",
     .bits = 24,
     .pixels = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x123456},
     .padding = 0xAB},
    {.label = "Xrgb32", .bits = 32, .pixels = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x123456}},
    {.label = "Argb32Plain",
     .bits = 32,
     .pixels = {0x00000000, 0xFFFFFFFF, 0x80FF0000, 0x0100FF00, 0, 0x7F123456},
     .fourthByteIsAlpha = true},
    {.label = "Argb32V5TopDown",
     .bits = 32,
     .height = -2,
     .headerSize = 124,
     .compression = 3,
     .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
     .pixels = {0x00000000, 0xFFFFFFFF, 0x80FF0000, 0x0100FF00, 0, 0x7F123456}},
    {.label = "Rgba32V4",
     .bits = 32,
     .headerSize = 108,
     .compression = 3,
     .masks = {0xFF000000, 0xFF0000, 0xFF00, 0xFF},
     .pixels = {0x00000000, 0xFFFFFFFF, 0x80FF0000, 0x0100FF00, 0, 0x7F123456}},
    {.label = "Bgr32Fields",
     .bits = 32,
     .compression = 3,
     .masks = {0xFF, 0xFF00, 0xFF0000},
     .pixels = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x123456}},
};

Bytes Decoded(const std::vector<uint8_t>& png, const BitmapRecipe& s) {
  std::vector<uint8_t> rgba;
  std::array<uint32_t, 2> size = {};
  std::string error;
  const uint32_t height = static_cast<uint32_t>(s.height < 0 ? -s.height : s.height);
  EXPECT_EQ(pacconv::png::DecodeRgba(png, uint32_t(s.width), height, rgba, size, error), pacconv::png::Status::Ok)
      << error;
  return rgba;
}

// The IHDR's bit depth and colour type, and the PLTE's entries.
struct PngForm {
  int bitDepth = 0;
  int colourType = 0;
  std::vector<std::array<uint8_t, 3>> palette;
  bool operator==(const PngForm&) const = default;
};

PngForm FormOf(const std::vector<uint8_t>& png) {
  PngForm form{png.at(24), png.at(25), {}};
  for (size_t at = 8; at + 8 <= png.size();) {
    const uint32_t length =
        uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
    if (std::string(png.begin() + ptrdiff_t(at + 4), png.begin() + ptrdiff_t(at + 8)) == "PLTE")
      for (size_t i = 0; i < length / 3; ++i)
        form.palette.push_back({png[at + 8 + 3 * i], png[at + 9 + 3 * i], png[at + 10 + 3 * i]});
    at += 12 + length;
  }
  return form;
}

PngForm ExpectedForm(const BitmapRecipe& s) {
  if (s.bits <= 8) return {int(s.bits), 3, s.palette};
  return {8, pacsupport::MasksOf(s)[3] != 0 ? 6 : 2, {}};
}

class Carried : public ::testing::TestWithParam<BitmapRecipe> {};

TEST_P(Carried, AsAPngOfItsPixelsAndBackByteForByte) {
  const BitmapRecipe& recipe = GetParam();
  const Bytes bitmap = pacsupport::MakeBitmap(recipe);
  EXPECT_FALSE(pacconv::CheckBitmapForPng(bitmap)) << pacconv::Describe(pacconv::CheckBitmapForPng(bitmap));
  std::vector<uint8_t> png;
  const pacconv::BitmapProblem made = pacconv::BitmapToPng(bitmap, png);
  ASSERT_FALSE(made) << pacconv::Describe(made);
  EXPECT_EQ(FormOf(png), ExpectedForm(recipe));
  EXPECT_EQ(Decoded(png, recipe), pacsupport::ExpectedRgba(recipe));
  std::vector<uint8_t> back;
  const pacconv::BitmapProblem written = pacconv::PngToBitmap(png, bitmap, back);
  ASSERT_FALSE(written) << pacconv::Describe(written);
  EXPECT_EQ(Bytes(back.begin(), back.end()), bitmap);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Carried, ::testing::ValuesIn(kCarried),
                         [](const auto& test) { return test.param.label; });

// A PNG of `width` x `height` pixels, all `rgba` but the first, `first`.
std::vector<uint8_t> RgbaPng(uint32_t width, uint32_t height, std::array<uint8_t, 4> rgba,
                             std::array<uint8_t, 4> first) {
  pacconv::png::Image image;
  image.kind = pacconv::png::Image::Kind::Rgba;
  image.width = width;
  image.height = height;
  for (uint32_t i = 0; i < width * height; ++i) {
    const auto& p = i == 0 ? first : rgba;
    image.rows.insert(image.rows.end(), p.begin(), p.end());
  }
  std::vector<uint8_t> png;
  std::string error;
  EXPECT_EQ(pacconv::png::Encode(image, png, error), pacconv::png::Status::Ok) << error;
  return png;
}

// A palette that holds one colour twice: pixels that keep their colour keep
// their index, and a pixel that takes a colour takes its first entry.
TEST(BitmapPng, PaletteIndicesStayWhereTheColourStays) {
  const BitmapRecipe recipe{
      .bits = 8, .width = 2, .height = 1, .palette = {kFive[0], kFive[1], kFive[0]}, .pixels = {2, 1}};
  const Bytes bitmap = pacsupport::MakeBitmap(recipe);
  std::vector<uint8_t> back;
  const auto a = kFive[0];
  const auto b = kFive[1];
  ASSERT_FALSE(pacconv::PngToBitmap(RgbaPng(2, 1, {b[0], b[1], b[2], 255}, {a[0], a[1], a[2], 255}), bitmap, back));
  BitmapRecipe same = recipe;
  EXPECT_EQ(Bytes(back.begin(), back.end()), pacsupport::MakeBitmap(same));
  ASSERT_FALSE(pacconv::PngToBitmap(RgbaPng(2, 1, {a[0], a[1], a[2], 255}, {b[0], b[1], b[2], 255}), bitmap, back));
  BitmapRecipe edited = recipe;
  edited.pixels = {1, 0};
  EXPECT_EQ(Bytes(back.begin(), back.end()), pacsupport::MakeBitmap(edited));
}

// What extract --png writes as .bmp, and the line's reason.
struct NotCarried {
  std::string label;
  Bytes bitmap;
  std::string why;
};

void PrintTo(const NotCarried& c, std::ostream* os) { *os << c.label; }

Bytes Cut(Bytes bytes, size_t drop) {
  bytes.resize(bytes.size() - drop);
  return bytes;
}

Bytes Rle8() {
  // One run of three pixels of colour 1, end of line, end of bitmap.
  return pacsupport::MakeBitmap(
      {.bits = 8, .height = 1, .compression = 1, .palette = {kFive[0], kFive[1]}, .rawPixels = {3, 1, 0, 0, 0, 1}});
}

const std::vector<NotCarried> kNotCarried = {
    {"Rle8", Rle8(), "the bitmap's pixels are RLE8-compressed"},
    {"Rle4",
     pacsupport::MakeBitmap(
         {.bits = 4, .height = 1, .compression = 2, .palette = {kFive[0], kFive[1]}, .rawPixels = {3, 0x11, 0, 1}}),
     "the bitmap's pixels are RLE4-compressed"},
    {"Jpeg", pacsupport::MakeBitmap({.bits = 24, .height = 1, .compression = 4, .rawPixels = {0xFF, 0xD8}}),
     "the bitmap's pixels are JPEG-compressed"},
    {"Os2Header", pacsupport::MakeBitmap({.bits = 24, .headerSize = 64, .pixels = Cycle(6, 9)}),
     "the bitmap has a 64-byte header, of a kind pacconv does not read"},
    {"ThreeBits", pacsupport::MakeBitmap({.bits = 3, .height = 1, .rawPixels = {0, 0, 0, 0}}),
     "the bitmap has 3 bits a pixel"},
    {"TenBitChannels",
     pacsupport::MakeBitmap(
         {.bits = 32, .compression = 3, .masks = {0x3FF00000, 0xFFC00, 0x3FF}, .pixels = Cycle(6, 9)}),
     "the bitmap's bit fields (red 0x3FF00000, green 0x000FFC00, blue 0x000003FF, alpha 0x00000000) are not separate "
     "channels of 1 to 8 bits"},
    {"OverlappingFields",
     pacsupport::MakeBitmap({.bits = 16, .compression = 3, .masks = {0xF800, 0xFF0, 0x1F}, .pixels = Cycle(6, 9)}),
     "the bitmap's bit fields (red 0x0000F800, green 0x00000FF0, blue 0x0000001F, alpha 0x00000000) are not separate "
     "channels of 1 to 8 bits"},
    {"NoWidth", pacsupport::MakeBitmap({.bits = 24, .width = 0, .height = 1}),
     "the bitmap's width 0 and height 1 make no image"},
    {"PixelsCut", Cut(pacsupport::MakeBitmap({.bits = 24, .pixels = Cycle(6, 9)}), 1),
     "the bitmap is damaged: its pixels end at byte 78, the file at byte 77"},
    {"PaletteTooLarge",
     pacsupport::MakeBitmap(
         {.bits = 1, .height = 1, .palette = {kFive[0], kFive[1], kFive[2]}, .colorsUsed = 3, .pixels = {0, 1, 0}}),
     "the bitmap's palette has 3 colours, more than 1-bit pixels can choose from"},
    {"IndexOutsidePalette",
     pacsupport::MakeBitmap(
         {.bits = 4, .height = 1, .palette = {kFive[0], kFive[1]}, .colorsUsed = 2, .pixels = {0, 3, 1}}),
     "pixel (1, 0) is colour 3 of a palette of 2 colours"},
    {"HeadersOnly", Cut(pacsupport::MakeBitmap({.bits = 24, .pixels = Cycle(6, 9)}), 40),
     "the bitmap is too short for its headers"},
};

class NotCarriedTest : public ::testing::TestWithParam<NotCarried> {};

TEST_P(NotCarriedTest, SaysWhy) {
  std::vector<uint8_t> png;
  EXPECT_EQ(pacconv::Describe(pacconv::CheckBitmapForPng(GetParam().bitmap)), GetParam().why);
  EXPECT_EQ(pacconv::Describe(pacconv::BitmapToPng(GetParam().bitmap, png)), GetParam().why);
}

INSTANTIATE_TEST_SUITE_P(Bitmaps, NotCarriedTest, ::testing::ValuesIn(kNotCarried),
                         [](const auto& test) { return test.param.label; });

// PNGs that cannot be written back into their bitmap.
struct Refused {
  std::string label;
  BitmapRecipe original;
  std::vector<uint8_t> png;
  std::string why;
};

void PrintTo(const Refused& c, std::ostream* os) { *os << c.label; }

const BitmapRecipe kPalette{.bits = 8, .width = 2, .height = 2, .palette = kFive, .pixels = {0, 1, 2, 3}};
const BitmapRecipe kRgb565{
    .bits = 16, .width = 2, .height = 2, .compression = 3, .masks = {0xF800, 0x7E0, 0x1F}, .pixels = {0, 0, 0, 0}};
const BitmapRecipe kRgb24{.bits = 24, .width = 2, .height = 2, .pixels = {0, 0, 0, 0}};

const std::vector<Refused> kRefused = {
    {"NewColour", kPalette, RgbaPng(2, 2, {0, 0, 0, 255}, {9, 9, 9, 255}),
     "pixel (0, 0) is #090909, a colour the bitmap's palette does not have"},
    {"OtherSize", kPalette, RgbaPng(2, 3, {0, 0, 0, 255}, {0, 0, 0, 255}),
     "the image is 2x3 pixels, the entry's bitmap 2x2"},
    {"AlphaInAPalette", kPalette, RgbaPng(2, 2, {0, 0, 0, 255}, {0, 0, 0, 254}),
     "pixel (0, 0) has alpha 254, and the bitmap has no alpha"},
    {"AlphaIn24Bits", kRgb24, RgbaPng(2, 2, {0, 0, 0, 255}, {0, 0, 0, 0}),
     "pixel (0, 0) has alpha 0, and the bitmap has no alpha"},
    // 0x14 is no 5-bit value widened: those near it are 0x10 and 0x18.
    {"ColourBetween565Values", kRgb565, RgbaPng(2, 2, {0, 0, 0, 255}, {0x14, 0, 0, 255}),
     "pixel (0, 0) is #140000FF (RGBA), which the bitmap's 5-6-5 bits cannot hold"},
    {"NotAPng", kPalette, {'n', 'o', 't', ' ', 'a', ' ', 'P', 'N', 'G'}, "not a PNG that pacconv can read: "},
};

class RefusedTest : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedTest, NamesThePixelAtFault) {
  std::vector<uint8_t> back;
  const std::string why =
      pacconv::Describe(pacconv::PngToBitmap(GetParam().png, pacsupport::MakeBitmap(GetParam().original), back));
  EXPECT_EQ(why.substr(0, GetParam().why.size()), GetParam().why);
  EXPECT_FALSE(why.empty());
}

INSTANTIATE_TEST_SUITE_P(Pngs, RefusedTest, ::testing::ValuesIn(kRefused),
                         [](const auto& test) { return test.param.label; });

// A bitmap the PNG does not carry cannot take one back either.
TEST(BitmapPng, AnOriginalThatIsNoPngTakesNone) {
  std::vector<uint8_t> back;
  const pacconv::BitmapProblem problem =
      pacconv::PngToBitmap(RgbaPng(3, 1, {0, 0, 0, 255}, {0, 0, 0, 255}), Rle8(), back);
  EXPECT_EQ(pacconv::PngNotTaken(problem, "pic.bmp"),
            "its entry can only be written back from pic.bmp: the bitmap's pixels are RLE8-compressed");
}

}  // namespace
