// An archive's entries as the program's own reader reads them.
#include <gtest/gtest.h>

#include "files.h"
#include "pacconv/pac_reader.h"

namespace pacsupport {

std::vector<StoredEntry> ReadArchive(const PathArg& path) {
  pacconv::PacReader reader;
  // Each entry's bytes are copied into a Bytes of its own, in the order of the walk.
  std::vector<StoredEntry> entries;
  // These checks do not end the function: a bad status marks the calling test as failed, and the
  // entries are still gathered and returned.
  EXPECT_EQ(reader.Open(Utf8(path.path)), pacconv::ReadStatus::Ok) << Utf8(path.path);
  EXPECT_EQ(reader.ReadDirectory(), pacconv::ReadStatus::Ok) << Utf8(path.path);
  for (pacconv::EntryWalk walk(reader, pacconv::EntryNeed::Everything()); !walk.Done(); walk.Next()) {
    const pacconv::CheckedEntry& entry = walk.entry();
    EXPECT_EQ(entry.status, pacconv::ReadStatus::Ok) << entry.detail;
    entries.push_back({entry.record, Bytes(entry.bytes.begin(), entry.bytes.end())});
  }
  return entries;
}

}  // namespace pacsupport
