#include "pac_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cmp_decoder.h"
#include "encoder/test_data.h"
#include "pac_reader.h"

namespace {

using enctest::Bytes;
using enctest::Text;
namespace fs = std::filesystem;

struct NameCase {
  std::string label;
  std::string name;
  Bytes data;
  bool compress;
  bool accepted;
  std::string storedName;  // CP932 bytes, for accepted names
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class FileEntryNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileEntryNames, AcceptOnlyWhatExtractWritesBackUnderTheSameName) {
  const NameCase& c = GetParam();
  pac::CmpEncoderState state;
  pac::PacEntry entry;
  pac::ByteBuffer bytes;
  const std::string problem = pac::MakeFileEntry(c.name, c.data, c.compress, pac::CmpLevel::Fast, state, entry, bytes);
  EXPECT_EQ(problem.empty(), c.accepted) << problem;
  if (!c.accepted) return;
  EXPECT_EQ(entry.NameBytes(), c.storedName);
  EXPECT_EQ(entry.IsCompressed(), c.compress);
  EXPECT_EQ(entry.size, bytes.size());
}

const Bytes kBitmap = Text("BM\x36\x00 pixels pixels pixels");

INSTANTIATE_TEST_SUITE_P(
    Names, FileEntryNames,
    ::testing::Values(
        NameCase{"SixteenBytes", "abcdefghijkl.txt", Text("x"), false, true, "abcdefghijkl.txt"},
        NameCase{"SeventeenBytes", "abcdefghijklm.txt", Text("x"), false, false, ""},
        NameCase{"TwoBytesPerCharacter", "日本語.txt", Text("x"), false, true, "\x93\xfa\x96\x7b\x8c\xea.txt"},
        NameCase{"SixteenBytesOfKana", "あいうえおかきく", Text("x"), false, true,
                 "\x82\xa0\x82\xa2\x82\xa4\x82\xa6\x82\xa8\x82\xa9\x82\xab\x82\xad"},
        NameCase{"EighteenBytesOfKana", "あいうえおかきくけ", Text("x"), false, false, ""},
        NameCase{"NotInCp932", "\xf0\x9f\x98\x80.txt", Text("x"), false, false, ""},
        NameCase{"NotUtf8", "\xff\xfe.txt", Text("x"), false, false, ""},
        NameCase{"Empty", "", Text("x"), false, false, ""}, NameCase{"Dot", ".", Text("x"), false, false, ""},
        NameCase{"DotDot", "..", Text("x"), false, false, ""},
        NameCase{"Backslash", "a\\b", Text("x"), false, false, ""},
        NameCase{"Colon", "a:b", Text("x"), false, false, ""},
        NameCase{"CompressedBitmap", "pic.bmp", kBitmap, true, true, "pic.bmp"},
        NameCase{"BitmapWithoutItsExtension", "pic.dat", kBitmap, true, false, ""},
        NameCase{"StoredBitmapKeepsItsName", "pic.dat", kBitmap, false, true, "pic.dat"},
        NameCase{"RiffWithoutItsExtension", "snd", Text("RIFF\x10\x00\x00\x00WAVE"), true, false, ""},
        NameCase{"CompressedNonBitmapKeepsItsName", "data.bin", Text("hello hello"), true, true, "data.bin"}),
    [](const auto& info) { return info.param.label; });

TEST(BuildCmpEntry, WritesTheHeadThatTheDecoderReads) {
  const Bytes data = enctest::Random(5000, 3, 5);
  pac::CmpEncoderState state;
  pac::ByteBuffer out;
  ASSERT_TRUE(pac::BuildCmpEntry(data, 0xA1B2C3D4, pac::CmpLevel::Best, state, out));
  const auto view = pac::ViewCmpEntry(out.span());
  ASSERT_TRUE(view);
  EXPECT_EQ(view->header.reserved, 0xA1B2C3D4u);
  EXPECT_EQ(view->header.origSize, data.size());
  EXPECT_EQ(view->header.packedSize + pac::kCmpHeaderSize, out.size());
  Bytes decoded(data.size());
  pac::DecodeCmp(view->stream.data(), view->stream.size(), decoded.data(), decoded.size());
  EXPECT_EQ(decoded, data);
}

class PacWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = fs::path(::testing::TempDir()) / "pacwriter-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    target_ = (dir_ / "game.pac").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> DirNames() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    return names;
  }
  static Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  static pac::PacEntry Named(const char* name, uint32_t method = 0) {
    pac::PacEntry e;
    std::memcpy(e.name.data(), name, std::strlen(name));
    e.method = method;
    e.reserved = {1, 2, 3, 4, 5, 6, 7, 8};
    return e;
  }

  fs::path dir_;
  std::string target_;
};

TEST_F(PacWriterTest, TheArchiveAppearsOnlyWhenCommitted) {
  pac::PacWriter writer;
  ASSERT_TRUE(writer.Create(target_, 3));
  const Bytes a = Text("first"), c = Text("third entry");
  ASSERT_TRUE(writer.Add(Named("a.txt"), a));
  ASSERT_TRUE(writer.Add(Named("empty", pac::kCmpMagic), {}));
  ASSERT_TRUE(writer.Add(Named("sixteen_bytes_xx"), c));
  EXPECT_FALSE(fs::exists(target_));
  ASSERT_TRUE(writer.Commit()) << writer.error();
  EXPECT_EQ(DirNames(), std::vector<std::string>{"game.pac"});

  pac::PacReader reader;
  ASSERT_EQ(reader.Open(target_), pac::ReadStatus::Ok);
  ASSERT_EQ(reader.ReadDirectory(), pac::ReadStatus::Ok);
  ASSERT_EQ(reader.header().count, 3u);
  const std::vector<std::pair<std::string, Bytes>> expected = {{"a.txt", a}, {"empty", {}}, {"sixteen_bytes_xx", c}};
  pac::ByteBuffer bytes;
  for (uint32_t i = 0; i < 3; ++i) {
    const pac::PacEntry e = reader.entry(i);
    EXPECT_EQ(e.NameBytes(), expected[i].first);
    EXPECT_EQ(e.reserved, (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_EQ(reader.ReadEntry(e, bytes), pac::ReadStatus::Ok);
    EXPECT_EQ(Bytes(bytes.data(), bytes.data() + bytes.size()), expected[i].second);
  }
  EXPECT_EQ(reader.entry(1).method, pac::kCmpMagic);
  EXPECT_EQ(ReadAll(target_).size(), 8 + 3 * 32 + 5 + 11u);
}

TEST_F(PacWriterTest, AnAbandonedArchiveLeavesTheTargetAsItWas) {
  { std::ofstream(target_, std::ios::binary) << "old"; }
  for (const bool tryCommit : {false, true}) {
    pac::PacWriter writer;
    ASSERT_TRUE(writer.Create(target_, 2));
    ASSERT_TRUE(writer.Add(Named("a"), Text("new")));
    if (tryCommit) {
      // One entry short of what was announced: refused, not renamed.
      EXPECT_FALSE(writer.Commit());
      writer.Abandon();
    }
  }
  EXPECT_EQ(ReadAll(target_), Text("old"));
  EXPECT_EQ(DirNames(), std::vector<std::string>{"game.pac"});
}

TEST_F(PacWriterTest, ReportsATargetFolderThatDoesNotExist) {
  pac::PacWriter writer;
  EXPECT_FALSE(writer.Create((dir_ / "missing" / "game.pac").string(), 0));
  EXPECT_NE(writer.error().find("missing"), std::string::npos) << writer.error();
}

}  // namespace
