// An archive's entries as the program's own reader reads them.
#include <gtest/gtest.h>

#include "files.h"
#include "pac_reader.h"

namespace pacsupport {

std::vector<StoredEntry> ReadArchive(const PathArg& path) {
  pac::PacReader reader;
  std::vector<StoredEntry> entries;
  EXPECT_EQ(reader.Open(Utf8(path.path)), pac::ReadStatus::Ok) << Utf8(path.path);
  EXPECT_EQ(reader.ReadDirectory(), pac::ReadStatus::Ok) << Utf8(path.path);
  for (pac::EntryWalk walk(reader, pac::EntryNeed::Everything()); !walk.Done(); walk.Next()) {
    const pac::CheckedEntry& entry = walk.entry();
    EXPECT_EQ(entry.status, pac::ReadStatus::Ok) << entry.detail;
    entries.push_back({entry.record, Bytes(entry.bytes.begin(), entry.bytes.end())});
  }
  return entries;
}

}  // namespace pacsupport
