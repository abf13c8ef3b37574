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
  pac::ByteBuffer bytes;
  for (pac::EntryWalk walk(reader); !walk.Done(); walk.Next()) {
    std::string error;
    EXPECT_EQ(reader.ReadEntry(walk.entry(), walk.offset(), bytes, error), pac::ReadStatus::Ok) << error;
    entries.push_back({walk.entry(), Bytes(bytes.data(), bytes.data() + bytes.size())});
  }
  return entries;
}

}  // namespace pacsupport
