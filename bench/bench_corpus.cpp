#include "bench_corpus.h"

#include "cmp_encoder.h"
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
  pac::CmpEncoderState state;
  sample.stream.resize(pac::CmpBound(sample.data.size()));
  const size_t n = pac::EncodeCmp(sample.data.data(), sample.data.size(), sample.stream.data(), sample.stream.size(),
                                  pac::CmpLevel::Fast, state);
  if (n == pac::kCmpError) return false;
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

}  // namespace pacbench
