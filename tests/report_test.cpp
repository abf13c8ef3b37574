// What the command line prints besides the core's lines: columns as a
// terminal counts them, and counts in words.
#include "report.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Report, DisplayWidthCountsWideCharactersTwice) {
  const struct {
    const char* what;
    std::string text;
    size_t width;
  } cases[] = {
      {"ASCII", "pic1.bmp", 8},
      {"nothing", "", 0},
      {"kanji", "表示.txt", 8},
      {"hiragana and katakana", "ひらカタ", 8},
      {"half-width katakana take one", "ｱｲ.dat", 6},
      {"fullwidth forms", "ＡＢ１", 6},
      {"the ideographic space", "\u3000", 2},
      {"ambiguous width takes one (○, ×, é)", "○×é", 3},
      {"Hangul", "한글", 4},
      {"a CJK extension B ideograph", "\U00020B9F", 2},
      {"an emoji", "\U0001F600", 2},
      {"ASCII between wide characters", "ab表c示d", 8},
      {"just below the first wide range", "\u10FF\u1100", 3},
      {"the first and last of a range", "\u1100\u115F\u1160", 5},
      {"just outside the kana", "\u3040\u3041", 3},
      {"a byte that is not UTF-8 takes one",
       "a\xff"
       "b",
       3},
      {"as shown: an escaped control byte", "\\x1B", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pacconv::cli::DisplayWidth(c.text), c.width);
  }
}

TEST(Report, CountsInWords) {
  const struct {
    uint64_t n;
    const char* text;
  } cases[] = {
      {0, "0 entries"},
      {1, "1 entry"},
      {2, "2 entries"},
      {999, "999 entries"},
      {1000, "1,000 entries"},
      {3456789, "3,456,789 entries"},
      {18446744073709551615u, "18,446,744,073,709,551,615 entries"},
  };
  for (const auto& c : cases) EXPECT_EQ(pacconv::cli::Counted(c.n, "entry", "entries"), c.text);
  EXPECT_EQ(pacconv::cli::Grouped(100000), "100,000");
}

}  // namespace
