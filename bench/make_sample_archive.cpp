// Writes a large generated archive of bitmaps, sounds and text, three in
// four entries compressed, together with the files that extracting it must
// produce. For trying the converter at real size:
//
//   make_sample_archive ARCHIVE EXPECTED_DIR MEGABYTES
//   pacconv extract -o out ARCHIVE && diff -r out EXPECTED_DIR
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pac_writer.h"
#include "pacconv/byte_buffer.h"
#include "pacconv/pac_format.h"
#include "sample_data.h"

namespace {

// One archive entry and its data as stored, kept in memory until the writer runs, because Create
// wants the number of entries before the first Add.
struct Sample {
  pacconv::PacEntry entry;
  pacconv::ByteBuffer bytes;
};

bool WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_sample_archive ARCHIVE EXPECTED_DIR MEGABYTES\n");
    return 2;
  }
  const std::filesystem::path expected = argv[2];
  // Megabytes become bytes by the shift: 3 gives 3145728. Text that is no number gives 0, and then
  // the loop makes no entries.
  const uint64_t target = std::strtoull(argv[3], nullptr, 10) << 20;
  std::filesystem::create_directories(expected);

  pacconv::CmpEncoderState state;
  std::deque<Sample> samples;  // ByteBuffer does not move
  uint64_t total = 0;
  for (uint64_t i = 0; total < target; ++i) {
    const std::string stem = (i % 3 == 0 ? "cg" : i % 3 == 1 ? "se" : "txt") + std::to_string(i);
    // Kinds repeat every 3 entries and the stored ones every 4, so in each 12 entries every kind
    // is stored once: bitmap 3, sound 7 and text 11.
    const bool compressed = i % 4 != 3;
    std::vector<uint8_t> content;
    std::string extension = ".dat";
    if (i % 3 == 0) {
      // Sizes vary with i but repeat from run to run: width 320 to 1279, height 240 to 719. Entry
      // 3 is 431 by 399.
      content = pacsupport::MakeBitmap24(320 + static_cast<int>(i * 37 % 960), 240 + static_cast<int>(i * 53 % 480), i);
      if (compressed) extension = ".bmp";
    } else if (i % 3 == 1) {
      content = pacsupport::MakePcm16(0.5 + static_cast<double>(i % 7), i);
      if (compressed) extension = ".wav";
    } else {
      content = pacsupport::MakeText(1000 + i * 7919 % 300000, i);
    }

    Sample& s = samples.emplace_back();
    // In the archive every name ends in .dat. Only the expected file of a compressed bitmap or
    // sound gets .bmp or .wav, the name extraction has to give it.
    const std::string storedName = stem + ".dat";
    std::memcpy(s.entry.name.data(), storedName.data(), storedName.size());
    if (compressed) {
      s.entry.method = pacconv::kCmpMagic;
      if (pacconv::BuildCmpEntry(content, 0, pacconv::CmpLevel::Fast, state, s.bytes) != pacconv::BuildStatus::Ok)
        return 1;
    } else if (s.bytes.Resize(content.size())) {
      std::memcpy(s.bytes.data(), content.data(), content.size());
    } else {
      return 1;
    }
    // Counts the bytes as they go into the archive, after compression, so MEGABYTES sets the
    // archive's size and not that of the extracted files. The last entry may go past it.
    total += s.bytes.size();
    if (!WriteFile(expected / (stem + extension), content)) return 1;
  }

  pacconv::PacWriter writer;
  bool ok = writer.Create(argv[1], static_cast<uint32_t>(samples.size()));
  // After the first failed Add the remaining entries are skipped, and Commit below is not called.
  for (const Sample& s : samples) ok = ok && writer.Add(s.entry, s.bytes.span());
  if (!ok || !writer.Commit()) {
    std::fprintf(stderr, "make_sample_archive: %s\n", writer.error().c_str());
    return 1;
  }
  std::printf("%zu entries, %llu MB of entry data\n", samples.size(), static_cast<unsigned long long>(total >> 20));
  return 0;
}
