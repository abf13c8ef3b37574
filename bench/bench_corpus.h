// The data the decode benchmarks run on: one generated file per kind, and
// its CMP1 stream as the encoder's fast level writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pacbench {

using Bytes = std::vector<uint8_t>;

struct Sample {
  std::string kind;  // bitmap24, pcm16, text, literal (random bytes)
  Bytes data;
  Bytes stream;
};

// Files of one kind, each encoded on its own as an archive entry is.
struct SampleSet {
  std::string kind;
  std::vector<Sample> files;
  size_t bytes = 0;        // of all files
  size_t streamBytes = 0;  // of their streams
};

// Every kind, each about `bytesPerKind` long, encoded.
std::vector<Sample> MakeSamples(size_t bytesPerKind);
// One kind by name; false for an unknown name.
bool MakeSample(const std::string& kind, size_t bytes, Sample& sample);
// Encodes sample.data into sample.stream at the fast level.
bool EncodeSample(Sample& sample);

// The files directly in `dir` by kind: real-bmp24 and real-bmp8 (Windows
// bitmaps of 24 and 8 bits per pixel), real-pcm16 and real-pcm8 (RIFF WAVE
// holding PCM of 16 and 8 bits per sample).
// Other files are left out, and so are kinds with no file.
std::vector<SampleSet> LoadCorpus(const std::string& dir);
// The synthetic kinds, one file each, then the corpus's kinds when `dir` is
// not empty.
std::vector<SampleSet> MakeSampleSets(size_t bytesPerKind, const std::string& dir);

}  // namespace pacbench
