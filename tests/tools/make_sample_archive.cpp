// Writes a large generated archive of bitmaps, sounds and plain data, some
// stored and some as CMP1 streams, together with the files that extracting
// it must produce. For trying the converter at real size:
//
//   make_sample_archive ARCHIVE EXPECTED_DIR MEGABYTES
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cmp_decoder.h"
#include "pac_builder.h"
#include "pac_format.h"
#include "temp_dir.h"

namespace {

using pactest::Bytes;

// Low byte first: 0x1234 becomes 34 12, and bits above the sixteenth are dropped.
void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

Bytes Bitmap(int width, int height, std::mt19937& rng) {
  // Rows are padded to a multiple of four bytes: a width of 321 needs 963, rounded up to 964, so
  // one zero byte follows the pixels.
  const uint32_t row = static_cast<uint32_t>((width * 3 + 3) & ~3);
  Bytes b{'B', 'M'};
  // The file size is 54 header bytes plus the rows: 320 by 240 gives 54 + 960 * 240 = 230454.
  Put32(b, 54 + row * static_cast<uint32_t>(height));
  Put32(b, 0);
  Put32(b, 54);
  Put32(b, 40);
  Put32(b, static_cast<uint32_t>(width));
  Put32(b, static_cast<uint32_t>(height));
  Put16(b, 1);
  Put16(b, 24);
  for (int i = 0; i < 6; ++i) Put32(b, 0);
  const int bands = 1 + static_cast<int>(rng() % 8);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Bands split the width evenly: with 4 bands and width 320, x = 100 falls in band 1. Flat
      // stretches give the compressor matches, and the random third byte in about one pixel of 64
      // breaks them up.
      const int band = x * bands / width;
      b.push_back(static_cast<uint8_t>(band * 37 + y / 16));
      b.push_back(static_cast<uint8_t>(band * 91));
      b.push_back(static_cast<uint8_t>((rng() % 64 == 0) ? rng() : band * 13u));
    }
    for (uint32_t pad = static_cast<uint32_t>(width) * 3; pad < row; ++pad) b.push_back(0);
  }
  return b;
}

Bytes Wave(uint32_t samples, std::mt19937& rng) {
  Bytes b{'R', 'I', 'F', 'F'};
  // The RIFF size leaves out its own eight leading bytes, so it is the 44-byte header less 8, plus
  // two bytes per sample.
  Put32(b, 36 + samples * 2);
  for (char c : std::string("WAVEfmt ")) b.push_back(static_cast<uint8_t>(c));
  Put32(b, 16);
  Put16(b, 1);
  Put16(b, 1);
  Put32(b, 22050);
  Put32(b, 44100);
  Put16(b, 2);
  Put16(b, 16);
  for (char c : std::string("data")) b.push_back(static_cast<uint8_t>(c));
  Put32(b, samples * 2);
  const double freq = 110.0 + rng() % 880;
  for (uint32_t i = 0; i < samples; ++i) {
    // Quiet passages repeat exactly, as in real game sound.
    const bool quiet = (i / 4096) % 3 == 2;
    // Of every three blocks of 4096 samples the third is silent, first samples 8192 to 12287. The
    // amplitude of 8000 stays within 16 bits.
    const int16_t v = quiet ? 0 : static_cast<int16_t>(8000 * std::sin(i * freq * 2 * M_PI / 22050));
    Put16(b, static_cast<uint16_t>(v));
  }
  return b;
}

// Literals, and matches that repeat the bytes 1 to 4 positions back: enough
// to exercise the decoder's matches, overlaps and window wrap.
Bytes SimpleCompress(const Bytes& data) {
  pactest::StreamWriter w;
  size_t i = 0;
  while (i < data.size()) {
    size_t bestLength = 0;
    size_t bestDistance = 0;
    for (size_t d = 1; d <= 4 && d <= i; ++d) {
      // A match may run on into the bytes it produces: in "ababab" at i = 2, distance 2 gives
      // length 4.
      size_t l = 0;
      while (l < pac::kMaxMatch && i + l < data.size() && data[i + l] == data[i + l - d]) ++l;
      if (l > bestLength) {
        bestLength = l;
        bestDistance = d;
      }
    }
    if (bestLength >= pac::kMinMatch) {
      // A match names a place in the decoder's window, not a distance. Output byte n lies at
      // kWindowStart + n, wrapped at kWindowSize.
      const size_t position = (pac::kWindowStart + i - bestDistance) % pac::kWindowSize;
      w.Match(static_cast<uint32_t>(position), static_cast<uint32_t>(bestLength));
      i += bestLength;
    } else {
      w.Literal(data[i++]);
    }
  }
  return w.Finish();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_sample_archive ARCHIVE EXPECTED_DIR MEGABYTES\n");
    return 2;
  }
  const std::filesystem::path expected = argv[2];
  // Megabytes to bytes; text that is no number counts as 0 and gives an archive without entries.
  const uint64_t target = std::strtoull(argv[3], nullptr, 10) << 20;
  std::filesystem::create_directories(expected);
  // The fixed seed makes repeated runs of one build produce the same archive.
  std::mt19937 rng(12345);
  std::vector<pactest::FixtureEntry> entries;
  uint64_t total = 0;
  // The total counts entry data as stored, after compression, so the last entry may carry it past
  // the target.
  for (int i = 0; total < target; ++i) {
    const std::string stem = (i % 3 == 0 ? "cg" : i % 3 == 1 ? "se" : "dat") + std::to_string(i);
    // Kind goes by i % 3 and storage by i % 4, so twelve entries cover each pairing: 3 is a stored
    // bitmap, 7 a stored sound, 11 stored plain data. Only compressed bitmaps and sounds are
    // expected under a new extension; stored ones keep .dat.
    const bool compressed = i % 4 != 3;
    Bytes content;
    std::string outputName;
    if (i % 3 == 0) {
      content = Bitmap(320 + static_cast<int>(rng() % 960), 240 + static_cast<int>(rng() % 480), rng);
      outputName = stem + (compressed ? ".bmp" : ".dat");
    } else if (i % 3 == 1) {
      content = Wave(22050 * (1 + rng() % 10), rng);
      outputName = stem + (compressed ? ".wav" : ".dat");
    } else {
      content.resize(1000 + rng() % 200000);
      for (uint8_t& c : content) c = static_cast<uint8_t>(rng());
      outputName = stem + ".dat";
    }
    const std::string storedName = stem + ".dat";
    pactest::FixtureEntry entry{pactest::ToBytes(storedName), content};
    if (compressed) {
      // The entry was built around the raw content; here the stream takes its place, with the
      // unpacked size passed alongside.
      entry.method = pac::kCmpMagic;
      entry.data = pactest::CmpEntry(SimpleCompress(content), static_cast<uint32_t>(content.size()));
    }
    total += entry.data.size();
    entries.push_back(std::move(entry));
    pactest::WriteFile((expected / outputName).string(), content);
  }
  pactest::WriteFile(argv[1], pactest::BuildArchive(entries));
  std::printf("%zu entries, %llu MB of entry data\n", entries.size(), static_cast<unsigned long long>(total >> 20));
  return 0;
}
