#include "bench_corpus.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "pacconv/cmp_encoder.h"
#include "sample_data.h"

namespace pacbench {

namespace {

// Random bytes: no match is ever found, so the stream is all literals.
Bytes Literal(size_t bytes) {
  pacsupport::SampleRng rng(8);
  Bytes out(bytes);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng.Next());
  return out;
}

}  // namespace

bool MakeSample(const std::string& kind, size_t bytes, Sample& sample) {
  sample.kind = kind;
  if (kind == "bitmap24")
    sample.data = pacsupport::MakeBitmap24(640, static_cast<int>(bytes / (640 * 3)) + 1, 1);
  else if (kind == "pcm16")
    sample.data = pacsupport::MakePcm16(static_cast<double>(bytes) / (44100 * 2), 2);
  else if (kind == "text")
    sample.data = pacsupport::MakeText(bytes, 3);
  else if (kind == "literal")
    sample.data = Literal(bytes);
  else
    return false;
  return EncodeSample(sample);
}

bool EncodeSample(Sample& sample) {
  pacconv::CmpEncoderState state;
  sample.stream.resize(pacconv::CmpBound(sample.data.size()));
  const size_t n = pacconv::EncodeCmp(sample.data.data(), sample.data.size(), sample.stream.data(),
                                      sample.stream.size(), pacconv::CmpLevel::Fast, state);
  if (n == pacconv::kCmpError) return false;
  sample.stream.resize(n);
  return true;
}

std::vector<Sample> MakeSamples(size_t bytesPerKind) {
  std::vector<Sample> samples;
  for (const char* kind : {"bitmap24", "pcm16", "text", "literal"}) {
    Sample s;
    if (MakeSample(kind, bytesPerKind, s)) samples.push_back(std::move(s));
  }
  return samples;
}

namespace {

uint32_t Le(const Bytes& b, size_t at, size_t width) {
  uint32_t v = 0;
  for (size_t i = width; i-- > 0;) v = v << 8 | b[at + i];
  return v;
}

// The kind a file is benchmarked as, or nothing.
std::string KindOf(const Bytes& b) {
  if (b.size() >= 30 && b[0] == 'B' && b[1] == 'M') {
    const uint32_t bits = Le(b, 28, 2);
    if (bits == 24) return "real-bmp24";
    if (bits == 8) return "real-bmp8";
    return "";
  }
  // RIFF, WAVE, then the "fmt " chunk first, as sound tools write it.
  if (b.size() >= 36 && std::equal(b.begin(), b.begin() + 4, "RIFF") &&
      std::equal(b.begin() + 8, b.begin() + 16, "WAVEfmt ") && Le(b, 20, 2) == 1) {
    const uint32_t bits = Le(b, 34, 2);
    if (bits == 16) return "real-pcm16";
    if (bits == 8) return "real-pcm8";
  }
  return "";
}

}  // namespace

std::vector<SampleSet> LoadCorpus(const std::string& dir) {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.is_regular_file()) paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  std::vector<SampleSet> sets;
  for (const char* kind : {"real-bmp24", "real-bmp8", "real-pcm16", "real-pcm8"}) sets.push_back({kind, {}, 0, 0});
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    Sample s;
    s.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    s.kind = KindOf(s.data);
    if (s.kind.empty() || !EncodeSample(s)) continue;
    for (SampleSet& set : sets)
      if (set.kind == s.kind) {
        set.bytes += s.data.size();
        set.streamBytes += s.stream.size();
        set.files.push_back(std::move(s));
      }
  }
  std::erase_if(sets, [](const SampleSet& set) { return set.files.empty(); });
  return sets;
}

std::vector<SampleSet> MakeSampleSets(size_t bytesPerKind, const std::string& dir) {
  std::vector<SampleSet> sets;
  for (Sample& s : MakeSamples(bytesPerKind)) {
    SampleSet set{s.kind, {}, s.data.size(), s.stream.size()};
    set.files.push_back(std::move(s));
    sets.push_back(std::move(set));
  }
  if (!dir.empty())
    for (SampleSet& set : LoadCorpus(dir)) sets.push_back(std::move(set));
  return sets;
}

}  // namespace pacbench
