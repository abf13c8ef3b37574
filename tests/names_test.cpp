#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <cwctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "pacconv/entry_names.h"
#include "pacconv/os.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <locale.h>
#endif

namespace {

using pacsupport::Bytes;

struct NameCase {
  const char* what;
  std::string nameField;  // raw bytes, as stored
  uint32_t method;
  Bytes entryHead;
  std::string expected;  // output name; empty when unusable
};

constexpr uint32_t kStored = 0;
const Bytes kBitmapHead = pacsupport::CmpEntry({0xA1, 0x53, 0x40}, 2);
const Bytes kRiffHead = pacsupport::CmpEntry({0xA9, 0x52, 0x40}, 2);
const Bytes kOtherHead = pacsupport::CmpEntry({0x00, 0x03}, 5);

std::vector<NameCase> Cases() {
  using std::string;
  return {
      {"bitmap stream replaces the extension", "pic1.dat", pacconv::kCmpMagic, kBitmapHead, "pic1.bmp"},
      {"RIFF stream", "snd1.dat", pacconv::kCmpMagic, kRiffHead, "snd1.wav"},
      {"no extension: appended", "opening", pacconv::kCmpMagic, kBitmapHead, "opening.bmp"},
      {"only the last extension is replaced", "a.b.c", pacconv::kCmpMagic, kBitmapHead, "a.b.bmp"},
      {"other stream keeps the name", "misc.dat", pacconv::kCmpMagic, kOtherHead, "misc.dat"},
      {"stored bitmap keeps its name", "title.dat", kStored, pacsupport::ToBytes("BM...."), "title.dat"},
      {"lower-case cmp1 is stored", "pic.dat", 0x31706D63, kBitmapHead, "pic.dat"},
      {"16 bytes, no NUL", "abcdefghijklmnop", kStored, {}, "abcdefghijklmnop"},
      {"filler after the NUL is not part of the name", string("ab\0xyz", 6), kStored, {}, "ab"},
      {"double-byte name whose trail byte is 0x5C", "\x95\x5C.dat", kStored, {}, "表.dat"},
      {"half-width katakana", "\xB1\xB2.dat", pacconv::kCmpMagic, kBitmapHead, "ｱｲ.bmp"},
      {"leading dot is an extension", ".cfg", pacconv::kCmpMagic, kBitmapHead, ".bmp"},
      {"marker outside a 13-byte entry", "short", pacconv::kCmpMagic,
       Bytes(kBitmapHead.begin(), kBitmapHead.begin() + 13), "short"},
      {"marker outside a 1-byte stream", "cut", pacconv::kCmpMagic, pacsupport::CmpEntry({0xA1, 0x53}, 2, 1), "cut"},
      {"entry too short for its head", "tiny", pacconv::kCmpMagic, Bytes(5, 0), "tiny"},
      {"empty", "", kStored, {}, ""},
      {"dot", ".", kStored, {}, ""},
      {"dot dot, even when the stream would add .bmp", "..", pacconv::kCmpMagic, kBitmapHead, ""},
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
    pacconv::PacEntry entry;
    std::copy(c.nameField.begin(), c.nameField.end(), entry.name.begin());
    entry.method = c.method;
    entry.size = static_cast<uint32_t>(c.entryHead.size());
    const pacconv::OutputName out = pacconv::EntryOutputName(entry, c.entryHead);
    EXPECT_EQ(out.usable(), !c.expected.empty());
    if (out.usable()) {
      EXPECT_EQ(out.name, c.expected);
    }
  }
}

TEST(PrintableName, EscapesWhatDoesNotDecode) {
  EXPECT_EQ(pacconv::PrintableName("\x95\x5C"), "表");
  EXPECT_EQ(pacconv::PrintableName("a\xA0"
                                   "b"),
            "a\\xA0b");
  EXPECT_EQ(pacconv::PrintableName("ab\x81"), "ab\\x81");
}

// FNV-1a of EveryPlatformReadsTheSameTable's lines: the single bytes, then
// those of each lead byte from 0x81 to 0xFC.
constexpr uint64_t kSingleBytesHash = 0xd97f65e63dfc4cu;
constexpr uint64_t kLeadByteHashes[0xFC - 0x81 + 1] = {
    0x9c71ea02ba6eb27a, 0xe36aac7406860f02, 0x83bd4685d38a5dd0, 0x979512b8c6c0d677, 0x60cbda6ef9b0c064,
    0xb395cbbf7a98f80b, 0x9c7a54945ce07b32, 0xeb224026f4b616e3, 0x6c3dd2ff90140d41, 0xd5e12c155d1d04ae,
    0x5e638fb45635a605, 0x50cc6e2d030b1f9a, 0x391e5e92a6ec651b, 0xcfa3e318c6267e27, 0x5af34e28849f8201,
    0xb51f49ef6abe7617, 0xc0934fd153d80678, 0x53012fd3ed603888, 0x187bc36609efb659, 0xc1088724ffc5c996,
    0xce4b724c35276fcf, 0x1b0b7d049639048f, 0xe3e723ef1a07b3c3, 0x6047a4db54628ddc, 0x56e1e2d154926e40,
    0x1b4e17b71c361b6b, 0x136fb865d97567cd, 0x248151fa8116f100, 0x47c54e3974677c12, 0xd54f179343d0bbfc,
    0x3424d7523c270a59, 0xcb4ee94352d7ec46, 0x18df323c2e7b6a9f, 0xdba419f5c56d131b, 0x5f00d8f2c07bc8af,
    0xcfd02cb1b76c711b, 0x8a7c7768db8d002f, 0x7778345459e7e233, 0xadffbf4c720be7ef, 0x77336b9b43122303,
    0x3f6dc328f41d24ef, 0x4cae01544025af5f, 0x193b26af6e1f0b1b, 0xa86d9902d6650eef, 0x42f15072eb01d67b,
    0xd52a21ba5d2b640f, 0x535e7147b3d4ecd3, 0xabdc1c19fb9e0d83, 0xc9835bba6b851a3f, 0xab1a1db47afb6493,
    0x83375e706a7949ef, 0x2bc31a7eaedb0e23, 0xb298b7f8daf5000f, 0x643a67c316032253, 0x632bc94c08fea04f,
    0x0dd9a7d32c142233, 0xc4132cf2dd19690f, 0x69e7ca9b4eadf75f, 0xc18222e8eeec5ff3, 0xe6681bf5937c4ecf,
    0x4f03836fad7c6623, 0x57aa78592eb23caf, 0x276b099a7c1a6d33, 0xf9e43213e66423ab, 0x720b4a0bf868d247,
    0xbadf6859141da2cb, 0x0ac45b59cfb6dc5f, 0x69391736a3e2381b, 0x290b8e67151ae38f, 0xc3dad63c1780d2eb,
    0x70b65cb858445657, 0x93b923a95beb36cb, 0x152c423985444e67, 0x8f3678550f2ce467, 0xe75fbb82d98362eb,
    0x060adb0b06eb1d1f, 0xe1ff480edfcbe5fb, 0x4e4ed5e9569196ef, 0x501da68c4bef9b6b, 0x9a855428f22b4805,
    0x5c752db5d7f28c89, 0x845e4af4a1033a95, 0x64064a7cc22082a9, 0x80ece9e7b32b1dc5, 0xa41c01293e453579,
    0x8ed4d3604dc47205, 0x2711fa2fd75bc899, 0x9c3432d85160afc5, 0x724cf90765adadf9, 0x557c1061182a8ca9,
    0xb94374adf839fb95, 0xa72e97edfb0309c9, 0xcfe8bd9a26b754a5, 0x9758dd58d3181d99, 0x61a65a1cc8228345,
    0x7d17f153edbceb5e, 0xc793bef1d5fad724, 0x6adf6eb6caf66c53, 0x28471b02258d9ea0, 0x2046f7652768f15b,
    0x75b29f8c9d20acde, 0x22295e1f504d1ff2, 0x3814c1182ae15c0e, 0xe8ecb28637304f34, 0x65990d93b3725642,
    0x3779cea328ff97b3, 0x0ca18bf54a811ec4, 0xa5baaf873d38d2ed, 0x6f7cc5163cd7d6cb, 0xf64e1f7c96e47d5f,
    0x08e5aa99e8345bf8, 0x837564aa2cc64441, 0x1b8b25649c40b176, 0x6a732992f64b89e9, 0x4ee96b273ec29334,
    0x47d7bca419a3e951, 0xdffc4eb7e3b9a45a, 0x51d005aa7b384659, 0xb5543616b9d4efdc, 0x3cd0698dd381fd0d,
    0x5461dd38bd8bf110, 0x619d9c39bf7f13c3, 0x990b6f1c640c91b9, 0x8343221c3c9d16e1,
};

// How CP932 is read, pinned so that every platform gives an archive the
// same file names: Windows' table, without the single bytes that Windows
// alone maps (to U+0080 and to private-use code points).
TEST(Cp932, ReadsAsWindowsDoes) {
  const struct {
    const char* bytes;
    const char* utf8;  // null: no character
  } cases[] = {
      {"\x5C", "\\"},     {"\x7E", "~"},         {"\xB1", "ｱ"},      {"\x81\x5F", "＼"}, {"\x81\x60", "～"},
      {"\x81\x5C", "―"},  {"\x81\x61", "∥"},     {"\x81\x7C", "－"}, {"\x81\x91", "￠"}, {"\x81\x92", "￡"},
      {"\x81\xCA", "￢"}, {"\x87\x40", "①"},     {"\xFA\x40", "ⅰ"},  {"\xED\x40", "纊"}, {"\xF0\x40", "\xEE\x80\x80"},
      {"\x80", nullptr},  {"\xA0", nullptr},     {"\xFD", nullptr},  {"\xFE", nullptr},  {"\xFF", nullptr},
      {"\x81", nullptr},  {"\x81\x20", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::string utf8;
    const pacconv::Decoded decoded = pacconv::Cp932ToUtf8(c.bytes, utf8);
    EXPECT_EQ(decoded, c.utf8 ? pacconv::Decoded::Ok : pacconv::Decoded::Invalid);
    if (c.utf8) {
      EXPECT_EQ(utf8, c.utf8);
    }
  }
}

// The whole table, pinned: every single byte, and every lead byte with
// every trail byte, as "XX[YY] UTF-8 hex" or "XX[YY] -" per line, hashed
// per lead byte, so that a difference names the lead byte it is under. Both
// platforms must arrive at the same figures, whatever their converters do.
TEST(Cp932, EveryPlatformReadsTheSameTable) {
  auto hex = [](const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02X", static_cast<uint8_t>(c));
      out += pair;
    }
    return out;
  };
  auto line = [&](const std::string& bytes) {
    std::string utf8;
    const bool ok = pacconv::Cp932ToUtf8(bytes, utf8) == pacconv::Decoded::Ok;
    return hex(bytes) + " " + (ok ? hex(utf8) : "-") + "\n";
  };
  auto fnv1a = [](const std::string& text) {
    uint64_t hash = 0xcbf29ce484222325;
    for (const char c : text) hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001b3;
    return hash;
  };
  std::string singles;
  for (int a = 0; a < 256; ++a) singles += line(std::string(1, static_cast<char>(a)));
  EXPECT_EQ(fnv1a(singles), kSingleBytesHash) << "the single bytes";
  size_t size = singles.size();
  for (int a = 0x81; a <= 0xFC; ++a) {
    std::string lines;
    for (int b = 0x40; b <= 0xFC; ++b) lines += line({static_cast<char>(a), static_cast<char>(b)});
    size += lines.size();
    char lead[8];
    std::snprintf(lead, sizeof lead, "0x%02X", a);
    EXPECT_EQ(fnv1a(lines), kLeadByteHashes[a - 0x81]) << "lead byte " << lead << ":\n" << lines;
  }
  EXPECT_EQ(size, 285434u);
}

// A name to be packed must read back as itself; characters that CP932
// only stores as another one are refused, and the refusal says which.
TEST(Cp932, WritesOnlyWhatReadsBack) {
  const struct {
    const char* utf8;
    const char* cp932;    // null: refused
    const char* problem;  // part of the refusal
  } cases[] = {
      {"表.dat", "\x95\x5C.dat", ""},
      {"ｱ～①", "\xB1\x81\x60\x87\x40", ""},
      {"¥.txt", nullptr, "\"¥\" has no CP932 form of its own: CP932 stores it as 0x5C, which reads back as \"\\\""},
      {"¢", nullptr, "reads back as \"￠\""},
      // Windows has no form at all for these, other systems one that reads
      // back as another character: refused either way.
      {"‾", nullptr, "CP932"},
      {"〜", nullptr, "CP932"},
      {"—", nullptr, "CP932"},
      {"\xF0\x9F\x98\x80", nullptr, "cannot represent"},
      {"\xFF", nullptr, "cannot represent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    const pacconv::Encoded encoded = pacconv::Utf8ToCp932(c.utf8);
    EXPECT_EQ(encoded.problem.empty(), c.cp932 != nullptr) << encoded.problem;
    if (c.cp932) {
      EXPECT_EQ(encoded.cp932, c.cp932);
    } else {
      EXPECT_NE(encoded.problem.find(c.problem), std::string::npos) << encoded.problem;
    }
  }
}

// Names that Windows would send to a device, strip or refuse are names that
// cannot be a file there; other systems keep their own rules. What Windows
// judges is the name written: a bitmap stored as "trail." becomes
// trail.bmp, which it keeps as it is, while a name kept as stored stays
// refused.
TEST(Names, WindowsRefusesWhatItWouldMisplace) {
  const struct {
    const char* name;
    const char* why;                // on Windows; null: fine there too
    const Bytes* head = nullptr;    // a CMP1 entry's; null: stored
    const char* written = nullptr;  // the output name, when not the stored one
  } cases[] = {
      {"nul.dat", "device"},
      {"CON", "device"},
      {"com1.txt", "device"},
      {"Lpt9", "device"},
      {"aux .x", "device"},
      {"CONIN$", "device"},
      {"conout$.txt", "device"},
      {"CoNiN$.a.b", "device"},
      {"COM0", "device"},
      {"lpt0.dat", "device"},
      {"conin", nullptr},
      {"conout$x", nullptr},
      {"com$", nullptr},
      {"a.", "trailing"},
      {"a ", "trailing"},
      {"a?b", "character ?"},
      {"a*", "character *"},
      {"a\x01b", "control"},
      {"x<y", "character <"},
      {"com10", nullptr},
      {"nulls.txt", nullptr},
      {"a.b", nullptr},
      {"trail.", nullptr, &kBitmapHead, "trail.bmp"},
      {"wave ", nullptr, &kRiffHead, "wave .wav"},
      {"x.a?", nullptr, &kBitmapHead, "x.bmp"},
      {"a.", "trailing", &kOtherHead},
      {"con.dat", "device", &kBitmapHead, "con.bmp"},
      {"nul", "device", &kRiffHead, "nul.wav"},
      {"a?.b", "character ?", &kBitmapHead, "a?.bmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pacconv::WhyNotAFileName(c.written ? c.written : c.name).empty(), !pacconv::os::kWindowsNames || !c.why);
    pacconv::PacEntry entry;
    std::copy(c.name, c.name + std::strlen(c.name), entry.name.begin());
    entry.method = c.head ? pacconv::kCmpMagic : kStored;
    entry.size = c.head ? static_cast<uint32_t>(c.head->size()) : 0;
    const pacconv::OutputName out = pacconv::EntryOutputName(entry, c.head ? *c.head : Bytes());
    EXPECT_EQ(out.name, c.written ? c.written : c.name);
    if (pacconv::os::kWindowsNames && c.why) {
      EXPECT_NE(out.problem.find(c.why), std::string::npos) << out.problem;
    } else {
      EXPECT_EQ(out.problem, "");
    }
  }
}

// Letter case as a file system that ignores it sees it: every cased letter
// CP932 holds folds to its partner, nothing else changes.
TEST(Names, FoldCase) {
  const struct {
    const char* name;
    const char* folded;
  } cases[] = {
      {"Pic1.DAT", "pic1.dat"},          // ASCII
      {"[Z]@`{", "[z]@`{"},              // the neighbours of A-Z and a-z stay
      {"ＡＢＺ＠［", "ａｂｚ＠［"},      // fullwidth Latin
      {"ＰIC1.Dat", "ｐic1.dat"},        // ASCII letters in a name that is not ASCII
      {"ΑΒΩ", "αβω"},                    // Greek
      {"АЯЁ", "аяё"},                    // Cyrillic
      {"ⅠⅩ", "ⅰⅹ"},                      // Roman numerals
      {"表ｱア①", "表ｱア①"},              // kanji, kana and signs have no case
      {"\xEE\x80\x80", "\xEE\x80\x80"},  // nor have user-defined characters
      {"a\xFF\x42", "a\xFF\x62"},        // bytes that are no UTF-8 stay
  };
  for (const auto& c : cases) EXPECT_EQ(pacconv::FoldCase(c.name), c.folded) << c.name;
}

#ifdef _WIN32
// What Windows' names compare by: the upcase table of the file systems.
uint32_t SystemUpper(uint32_t c) {
  using Upcase = WCHAR(WINAPI*)(WCHAR);
  static const auto upcase = reinterpret_cast<Upcase>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlUpcaseUnicodeChar")));
  return upcase(static_cast<WCHAR>(c));
}
#else
uint32_t SystemUpper(uint32_t c) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  return utf8 == nullptr ? c : static_cast<uint32_t>(towupper_l(static_cast<wint_t>(c), utf8));
}
#endif

uint32_t CodePointOf(const std::string& utf8) {
  const auto b = static_cast<uint8_t>(utf8[0]);
  const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  uint32_t c = n == 1 ? b : b & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) c = c << 6 | (static_cast<uint8_t>(utf8[i]) & 0x3F);
  return c;
}

// Over every character of CP932, two fold alike exactly when the system's
// own upper case (Windows' upcase table, the C library's elsewhere) makes
// them one: no cased letter of CP932 is missed, none is joined wrongly.
TEST(Names, FoldCaseJoinsWhatTheSystemJoins) {
  std::vector<std::string> characters;
  auto add = [&](const std::string& bytes) {
    std::string utf8;
    if (pacconv::Cp932ToUtf8(bytes, utf8) == pacconv::Decoded::Ok) characters.push_back(utf8);
  };
  for (int a = 0x20; a < 0x100; ++a) add(std::string(1, static_cast<char>(a)));
  for (int a = 0x81; a <= 0xFC; a = a == 0x9F ? 0xE0 : a + 1)
    for (int b = 0x40; b <= 0xFC; ++b) add({static_cast<char>(a), static_cast<char>(b)});
  ASSERT_EQ(SystemUpper('a'), uint32_t{'A'}) << "no case table to compare with";
  std::map<std::string, std::string> firstOfFold;
  std::map<uint32_t, std::string> firstOfUpper;
  std::set<std::string> joined;  // CP932 holds some characters twice
  for (const std::string& c : characters) {
    const std::string& byFold = firstOfFold.emplace(pacconv::FoldCase(c), c).first->second;
    const std::string& byUpper = firstOfUpper.emplace(SystemUpper(CodePointOf(c)), c).first->second;
    EXPECT_EQ(byFold, byUpper) << c;
    if (byFold != c) joined.insert(c);
  }
  // The small letters of a-z, ａ-ｚ, 24 Greek and 33 Cyrillic ones, and ⅰ-ⅹ.
  EXPECT_EQ(joined.size(), 26u + 26 + 24 + 33 + 10);
}

// Which entries differ from an earlier one only in case: the first such
// earlier entry; a name the same byte for byte is no news.
TEST(Names, CaseCollisions) {
  const struct {
    const char* name;
    int earlier;  // -1: none
  } steps[] = {
      {"A.dat", -1}, {"b", -1}, {"a.dat", 0}, {"a.dat", 0}, {"A.dat", 2}, {"B", 1}, {"ａ", -1}, {"Ａ", 6}, {"c", -1},
  };
  // Prefetching a name, the next one's (as list does) or another, changes
  // no answer.
  const struct {
    const char* what;
    size_t prefetchAhead;  // 0: none
  } ways[] = {{"without prefetching", 0}, {"the name itself first", 1}, {"the next name first", 2}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    pacconv::CaseCollisions collisions;
    for (uint32_t i = 0; i < std::size(steps); ++i) {
      SCOPED_TRACE(i);
      if (way.prefetchAhead > 0 && i + way.prefetchAhead - 1 < std::size(steps))
        collisions.Prefetch(steps[i + way.prefetchAhead - 1].name);
      const std::optional<pacconv::CaseMatch> match = collisions.Add(i, steps[i].name);
      EXPECT_EQ(match ? static_cast<int>(match->index) : -1, steps[i].earlier);
      if (match) {
        EXPECT_EQ(match->name, steps[static_cast<size_t>(steps[i].earlier)].name);
      }
    }
  }
}

// Names met long before, when the table has grown many times since, are
// still found: each spelling of a thousand names in turn.
TEST(Names, CaseCollisionsAmongManyNames) {
  constexpr uint32_t kNames = 1000;
  pacconv::CaseCollisions collisions;
  const auto add = [&](uint32_t index, const std::string& name) {
    const std::optional<pacconv::CaseMatch> match = collisions.Add(index, name);
    return match ? std::optional(std::pair(match->index, match->name)) : std::nullopt;
  };
  for (uint32_t i = 0; i < kNames; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(add(i, "pic" + n + ".dat"), std::nullopt) << i;
    ASSERT_EQ(add(kNames + i, "表" + n), std::nullopt) << i;
  }
  for (uint32_t i = 0; i < kNames; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(add(2 * kNames + i, "PIC" + n + ".DAT"), std::pair(i, "pic" + n + ".dat")) << i;
    // The first spelling again: the other one is news.
    EXPECT_EQ(add(3 * kNames + i, "pic" + n + ".dat"), std::pair(2 * kNames + i, "PIC" + n + ".DAT")) << i;
    EXPECT_EQ(add(4 * kNames + i, "表" + n), std::nullopt) << i;
  }
}

// An output the user names (an archive, a folder to extract into) whose
// last component is a device name would reach the device in any folder.
TEST(Names, OutputPathsThatNameADevice) {
  const struct {
    const char* path;
    bool device;  // on Windows; elsewhere every one of them is a path
  } cases[] = {
      {"NUL.pac", true}, {"con", true},        {"out\\CONOUT$.pac", true},
      {"C:lpt0", true},  {"a/b/com9\\", true}, {"nul/game.pac", false},
      {"game", false},   {"C:\\", false},      {"com10.pac", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string why = pacconv::WhyNotAnOutputPath(c.path);
    EXPECT_EQ(why, pacconv::os::kWindowsNames && c.device ? "Windows reserves the name for a device" : "");
  }
}

TEST(Names, TemporaryNamesAreNoEntryName) {
  EXPECT_TRUE(pacconv::IsTemporaryFileName(pacconv::TemporaryFileName(0x0123456789abcdefu)));
  EXPECT_TRUE(pacconv::IsArchiveTemporaryName("game.pac.tmp-a1B2c3", "game.pac"));
  for (const char* name : {"game.pac", ".pacconv-", "x.tmp-12345", ".tmp-abcdef", "a.tmp-abc_ef"}) {
    EXPECT_FALSE(pacconv::IsTemporaryFileName(name)) << name;
  }
  // The longest ASCII output name: 16 stored bytes and an extension.
  EXPECT_GT(pacconv::TemporaryFileName(0).size(), std::string("abcdefghijklmnop.bmp").size());
}

// Only the names our writers can give are ours; a user's file that merely
// looks like one is not.
TEST(Names, TemporaryNamesAreOnlyTheShapesWeMake) {
  const struct {
    std::string name;
    bool ours;
  } cases[] = {
      {pacconv::TemporaryFileName(0), true},
      {pacconv::TemporaryFileName(UINT64_MAX), true},
      {".pacconv-0123456789ABCDEF", false},  // we write lower-case hex
      {".pacconv-0123456789abcde", false},
      {".pacconv-0123456789abcdef0", false},
      {".pacconv-0123456789abcdeg", false},
      {"x.pacconv-0123456789abcdef", false},
      {"game.pac.tmp-a1B2c3", false},  // the archive writer's shape, judged with a target below
      {"save.tmp-backup", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pacconv::IsTemporaryFileName(c.name), c.ours) << c.name;
}

TEST(Names, ArchiveTemporaryNamesFollowTheTarget) {
  // The suffix is six base-62 digits of the random bits, lowest first.
  EXPECT_EQ(pacconv::ArchiveTemporarySuffix(0), ".tmp-AAAAAA");
  EXPECT_EQ(pacconv::ArchiveTemporarySuffix(1), ".tmp-BAAAAA");
  EXPECT_EQ(pacconv::ArchiveTemporarySuffix(61), ".tmp-9AAAAA");
  EXPECT_EQ(pacconv::ArchiveTemporarySuffix(62), ".tmp-ABAAAA");
  EXPECT_EQ(pacconv::ArchiveTemporarySuffix(0x0123456789abcdefu), ".tmp-9LUbfN");
  const struct {
    std::string name;
    std::string target;
    bool ours;
  } cases[] = {
      {"g.pac" + pacconv::ArchiveTemporarySuffix(0), "g.pac", true},
      {"g.pac" + pacconv::ArchiveTemporarySuffix(UINT64_MAX), "g.pac", true},
      {"g.pac.tmp-z9Z9z9", "g.pac", true},
      {"game.pac.tmp-a1B2c3", "g.pac", false},  // another archive's
      {"x.pac.tmp-a1B2c3", "g.pac", false},
      {"g.pac.tmp-a1B2c", "g.pac", false},
      {"g.pac.tmp-a1B2c3d", "g.pac", false},
      {"g.pac.tmp-a1_2c3", "g.pac", false},
      {"g.pac.tmp-a1B2\xC3\xA9", "g.pac", false},
      {"g.pac.TMP-a1B2c3", "g.pac", false},
      {"g.pac-a1B2c3", "g.pac", false},
      {"save.tmp-backup", "save", true},  // the target's own name makes it ours
      {"save.tmp-backup", "g.pac", false},
      {"map.tmp-old001", "g.pac", false},
      {".tmp-abcdef", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pacconv::IsArchiveTemporaryName(c.name, c.target), c.ours) << c.name << " " << c.target;
}

TEST(Names, DefaultFolder) {
  const struct {
    const char* archive;
    const char* folder;  // null: none
  } cases[] = {
      {"Game.PAC", "game"}, {"game", "game"},    {"a.b.pac", "a.b"}, {".pac", nullptr},
      {"..pac", nullptr},   {"...pac", nullptr}, {"x.", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    const std::optional<std::string> folder = pacconv::DefaultFolderName(c.archive);
    EXPECT_EQ(folder.has_value(), c.folder != nullptr);
    if (c.folder) {
      EXPECT_EQ(*folder, c.folder);
    }
  }
}

// The wildcards of --include and --exclude, the same on every system.
TEST(Names, PatternsMatchAsTheShellDoes) {
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"pic1.dat", "pic1.dat", true},
      {"pic1.dat", "pic1.da", false},
      {"pic1.da", "pic1.dat", false},
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "anything.bmp", true},
      {"*.bmp", "pic1.bmp", true},
      {"*.bmp", "pic1.bmp.txt", false},
      {"p*1*.*", "pic1.bmp", true},
      {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"**x", "abx", true},
      {"?", "a", true},
      {"?", "", false},
      {"???", "ab", false},
      {"pic?.dat", "pic1.dat", true},
      // letters in either case, both ways, in sets and ranges too
      {"PIC1.DAT", "pic1.dat", true},
      {"pic1.dat", "PIC1.DAT", true},
      {"[P]ic", "pic", true},
      {"[a-c]x", "Bx", true},
      {"[A-C]x", "bx", true},
      {"[!a-c]x", "Bx", false},
      // sets, ranges, negation with ! or ^, "]" first is one of the set
      {"snd[0-9].wav", "snd7.wav", true},
      {"snd[0-9].wav", "sndx.wav", false},
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[!abc]", "d", true},
      {"[^abc]", "a", false},
      {"[]a]", "]", true},
      {"[!]a]", "]", false},
      {"[a-]", "-", true},
      {"[z-a]", "m", false},
      // a "[" that nothing closes is a character like any other
      {"[ab", "[ab", true},
      {"[ab", "a", false},
      // a backslash takes the next character as it is
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"a\\?", "a?", true},
      {"[\\]]", "]", true},
      {"a\\", "a\\", true},
      // a kanji or kana is one character, however many bytes it takes
      {"?.txt", "表.txt", true},
      {"??.txt", "表.txt", false},
      {"[表裏].txt", "裏.txt", true},
      {"[ぁ-ん]*", "ひらがな", true},
      {"[ぁ-ん]*", "カタカナ", false},
      {"ｱ?", "ｱｲ", true},
      // only ASCII letters have another case here
      {"Ａ", "ａ", false},
      // a byte that is not UTF-8 is one character of its own, above every
      // code point
      {"?", "\xff", true},
      {"a?b",
       "a\x81\x40"
       "b",
       false},
      {"[\x01-\xf4]", "\xff", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.name);
    EXPECT_EQ(pacconv::MatchesPattern(c.pattern, c.name), c.matches);
  }
}

// What list and extract choose: some include (or none given) and no
// exclude, on the stored name or the output name; and which includes
// matched some entry, chosen or not.
TEST(Names, FilterChoosesByEitherNameAndKeepsWhatMatched) {
  const struct {
    const char* what;
    std::vector<std::string> include;
    std::vector<std::string> exclude;
    bool chosen;                      // pic1.dat, written as pic1.bmp
    std::vector<std::string> unused;  // after noting it
  } cases[] = {
      {"no pattern", {}, {}, true, {}},
      {"include by the stored name", {"*.dat"}, {}, true, {}},
      {"include by the output name", {"*.bmp"}, {}, true, {}},
      {"an include that matches nothing", {"*.wav"}, {}, false, {"*.wav"}},
      {"any include will do", {"*.wav", "pic*"}, {}, true, {"*.wav"}},
      {"exclude by the output name", {}, {"*.bmp"}, false, {}},
      {"exclude wins, the include still matched", {"*.dat"}, {"*.bmp"}, false, {}},
      {"an exclude that matches nothing", {}, {"*.wav"}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pacconv::EntryFilter filter(c.include, c.exclude);
    EXPECT_EQ(filter.empty(), c.include.empty() && c.exclude.empty());
    EXPECT_EQ(filter.Chooses("pic1.dat", "pic1.bmp"), c.chosen);
    EXPECT_EQ(filter.Unmatched(), c.include);  // nothing noted yet
    filter.Note("pic1.dat", "pic1.bmp");
    EXPECT_EQ(filter.Unmatched(), c.unused);
  }
}

}  // namespace
