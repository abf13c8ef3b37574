#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entry_names.h"
#include "pac_builder.h"

namespace {

using pactest::Bytes;

struct NameCase {
  const char* what;
  std::string nameField;  // raw bytes, as stored
  uint32_t method;
  Bytes entryHead;
  std::string expected;  // output name; empty when unusable
};

constexpr uint32_t kStored = 0;
const Bytes kBitmapHead = pactest::CmpEntry({0xA1, 0x53, 0x40}, 2);
const Bytes kRiffHead = pactest::CmpEntry({0xA9, 0x52, 0x40}, 2);
const Bytes kOtherHead = pactest::CmpEntry({0x00, 0x03}, 5);

std::vector<NameCase> Cases() {
  using std::string;
  return {
      {"bitmap stream replaces the extension", "pic1.dat", pac::kCmpMagic, kBitmapHead, "pic1.bmp"},
      {"RIFF stream", "snd1.dat", pac::kCmpMagic, kRiffHead, "snd1.wav"},
      {"no extension: appended", "opening", pac::kCmpMagic, kBitmapHead, "opening.bmp"},
      {"only the last extension is replaced", "a.b.c", pac::kCmpMagic, kBitmapHead, "a.b.bmp"},
      {"other stream keeps the name", "misc.dat", pac::kCmpMagic, kOtherHead, "misc.dat"},
      {"stored bitmap keeps its name", "title.dat", kStored, pactest::ToBytes("BM...."), "title.dat"},
      {"lower-case cmp1 is stored", "pic.dat", 0x31706D63, kBitmapHead, "pic.dat"},
      {"16 bytes, no NUL", "abcdefghijklmnop", kStored, {}, "abcdefghijklmnop"},
      {"filler after the NUL is not part of the name", string("ab\0xyz", 6), kStored, {}, "ab"},
      {"double-byte name whose trail byte is 0x5C", "\x95\x5C.dat", kStored, {}, "表.dat"},
      {"half-width katakana", "\xB1\xB2.dat", pac::kCmpMagic, kBitmapHead, "ｱｲ.bmp"},
      {"leading dot is an extension", ".cfg", pac::kCmpMagic, kBitmapHead, ".bmp"},
      {"marker outside a 13-byte entry", "short", pac::kCmpMagic, Bytes(kBitmapHead.begin(), kBitmapHead.begin() + 13),
       "short"},
      {"marker outside a 1-byte stream", "cut", pac::kCmpMagic, pactest::CmpEntry({0xA1, 0x53}, 2, 1), "cut"},
      {"entry too short for its head", "tiny", pac::kCmpMagic, Bytes(5, 0), "tiny"},
      {"empty", "", kStored, {}, ""},
      {"dot", ".", kStored, {}, ""},
      {"dot dot, even when the stream would add .bmp", "..", pac::kCmpMagic, kBitmapHead, ""},
      {"slash", "a/b", kStored, {}, ""},
      {"backslash", "..\\x", kStored, {}, ""},
      {"colon", "c:x", kStored, {}, ""},
      {"lone lead byte", "ab\x81", kStored, {}, ""},
      {"byte that is not CP932", "\xA0.dat", kStored, {}, ""},
  };
}

TEST(EntryOutputName, Table) {
  for (const NameCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    pac::PacEntry entry;
    std::copy(c.nameField.begin(), c.nameField.end(), entry.name.begin());
    entry.method = c.method;
    entry.size = static_cast<uint32_t>(c.entryHead.size());
    const pac::OutputName out = pac::EntryOutputName(entry, c.entryHead);
    EXPECT_EQ(out.usable, !c.expected.empty());
    if (out.usable) {
      EXPECT_EQ(out.name, c.expected);
    }
  }
}

TEST(PrintableName, EscapesWhatDoesNotDecode) {
  EXPECT_EQ(pac::PrintableName("\x95\x5C"), "表");
  EXPECT_EQ(pac::PrintableName("a\xA0"
                               "b"),
            "a\\xA0b");
  EXPECT_EQ(pac::PrintableName("ab\x81"), "ab\\x81");
}

TEST(Cp932, RoundTripsAndRefuses) {
  EXPECT_EQ(pac::Utf8ToCp932("表.dat"), std::optional<std::string>("\x95\x5C.dat"));
  EXPECT_EQ(pac::Utf8ToCp932("\xF0\x9F\x98\x80"), std::nullopt);  // no emoji in CP932
}

}  // namespace
