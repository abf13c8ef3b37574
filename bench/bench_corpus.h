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

// Every kind, each about `bytesPerKind` long, encoded.
std::vector<Sample> MakeSamples(size_t bytesPerKind);
// One kind by name; false for an unknown name.
bool MakeSample(const std::string& kind, size_t bytes, Sample& sample);

}  // namespace pacbench
