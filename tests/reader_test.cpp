#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "files.h"
#include "pacconv/pac_reader.h"
#include "sample_data.h"

namespace {

using pacsupport::Bytes;

// Entries on both sides of what the walk reads ahead: heads alone, the
// largest entry it reads ahead (4 KiB) and the next larger one, unread runs
// longer than it reads through, then small entries over more than one
// read's span (64 KiB). Stored and CMP1 alternate; a CMP1 entry's bytes are
// its head and stream whatever they say.
std::vector<pacsupport::FixtureEntry> EntriesAroundTheReadAhead() {
  constexpr uint32_t kSizes[] = {0, 1, 11, 12, 13, 14, 300, 4095, 4096, 4097, 5000, 20000, 70000, 3, 2000};
  constexpr uint32_t kSmall[] = {14, 300, 1000, 5};
  std::vector<uint32_t> sizes;
  for (int round = 0; round < 3; ++round) sizes.insert(sizes.end(), std::begin(kSizes), std::end(kSizes));
  for (int round = 0; round < 100; ++round) sizes.insert(sizes.end(), std::begin(kSmall), std::end(kSmall));
  std::vector<pacsupport::FixtureEntry> entries;
  // No byte pattern repeats, so a byte from the wrong place shows.
  pacsupport::SampleRng rng(20);
  for (const uint32_t size : sizes) {
    Bytes data(size);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng.Next());
    const std::string name = "e" + std::to_string(entries.size()) + ".dat";
    entries.push_back(entries.size() % 2 ? pacsupport::Compressed(name, data) : pacsupport::Stored(name, data));
  }
  return entries;
}

void ExpectSame(const pacconv::CheckedEntry& walked, const pacconv::CheckedEntry& alone) {
  SCOPED_TRACE("entry " + std::to_string(alone.index));
  EXPECT_EQ(walked.status, alone.status);
  EXPECT_EQ(walked.detail, alone.detail);
  EXPECT_EQ(Bytes(walked.bytes.begin(), walked.bytes.end()), Bytes(alone.bytes.begin(), alone.bytes.end()));
  EXPECT_EQ(walked.cmp.has_value(), alone.cmp.has_value());
  EXPECT_EQ(walked.streamSize, alone.streamSize);
  EXPECT_EQ(walked.impossibleSize, alone.impossibleSize);
  EXPECT_EQ(walked.output.name, alone.output.name);
}

// Whatever the walk serves from a read of several entries is what reading
// each entry alone gives, also where the file ends inside such a read.
TEST(EntryWalk, ReadingAheadGivesWhatEachEntryAloneGives) {
  const std::vector<pacsupport::FixtureEntry> entries = EntriesAroundTheReadAhead();
  const Bytes archive = pacsupport::BuildArchive(entries);
  const size_t dataStart = pacconv::kPacHeaderSize + pacconv::kPacEntrySize * entries.size();
  const pacconv::EntryNeed needs[] = {
      pacconv::EntryNeed::Head(), pacconv::EntryNeed::Stream(), pacconv::EntryNeed::Everything(), {300, 256}};
  pacsupport::TempDir dir;
  for (const size_t cut :
       {archive.size(), archive.size() - 1, dataStart + 5000, dataStart + 70000, (dataStart + archive.size()) / 2}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    pacsupport::WriteFile(dir / "cut.pac", Bytes(archive.begin(), archive.begin() + static_cast<long>(cut)));
    pacconv::PacReader reader;
    ASSERT_EQ(reader.Open(dir / "cut.pac"), pacconv::ReadStatus::Ok);
    ASSERT_EQ(reader.ReadDirectory(), pacconv::ReadStatus::Ok);
    for (const pacconv::EntryNeed& need : needs) {
      SCOPED_TRACE("need " + std::to_string(need.compressed) + "/" + std::to_string(need.stored));
      pacconv::ByteBuffer buffer;
      uint32_t walked = 0;
      for (pacconv::EntryWalk walk(reader, need); !walk.Done(); walk.Next(), ++walked) {
        pacconv::CheckedEntry alone = walk.entry();
        reader.Check(alone, need, buffer);
        ExpectSame(walk.entry(), alone);
      }
      EXPECT_EQ(walked, reader.count());
    }
  }
}

// A file cut short after the walk began, as another program may cut it,
// gives damage where its bytes end, as reading each entry alone after the
// cut does: what was read ahead before the cut must not hide it.
TEST(EntryWalk, AFileCutShortMeanwhileIsDamage) {
  std::vector<pacsupport::FixtureEntry> entries;
  pacsupport::SampleRng rng(21);
  for (int i = 0; i < 400; ++i) {
    Bytes data(1000);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng.Next());
    const std::string name = "e" + std::to_string(i) + ".dat";
    entries.push_back(i % 2 ? pacsupport::Compressed(name, data) : pacsupport::Stored(name, data));
  }
  const Bytes archive = pacsupport::BuildArchive(entries);
  pacsupport::TempDir dir;
  const std::string path = dir / "cut.pac";
  for (const pacconv::EntryNeed& need : {pacconv::EntryNeed::Head(), pacconv::EntryNeed{300, 256}}) {
    SCOPED_TRACE("need " + std::to_string(need.compressed) + "/" + std::to_string(need.stored));
    pacsupport::WriteFile(path, archive);
    pacconv::PacReader reader;
    ASSERT_EQ(reader.Open(path), pacconv::ReadStatus::Ok);
    ASSERT_EQ(reader.ReadDirectory(), pacconv::ReadStatus::Ok);
    pacconv::EntryWalk walk(reader, need);
    std::filesystem::resize_file(path, archive.size() / 2);
    pacconv::ByteBuffer buffer;
    uint32_t damaged = 0;
    for (; !walk.Done(); walk.Next()) {
      pacconv::CheckedEntry alone = walk.entry();
      reader.Check(alone, need, buffer);
      // What was read before the cut came from the whole file.
      if (walk.entry().status == pacconv::ReadStatus::Ok && alone.status != pacconv::ReadStatus::Ok) continue;
      ExpectSame(walk.entry(), alone);
      damaged += walk.entry().status == pacconv::ReadStatus::Damaged;
    }
    EXPECT_GT(damaged, 0u);
  }
}

}  // namespace
