// Encode speed (bytes_per_second) and compression ratio (packed size over
// input size) of both CMP1 levels on generated bitmaps, sound and text.
#include <benchmark/benchmark.h>

#include <vector>

#include "pacconv/cmp_decoder.h"
#include "pacconv/cmp_encoder.h"
#include "sample_data.h"

namespace {

enum Kind { kBitmap, kSound, kText };

const std::vector<uint8_t>& Sample(Kind kind) {
  static const std::vector<uint8_t> bitmap = pacsupport::MakeBitmap24(640, 480, 1);
  static const std::vector<uint8_t> sound = pacsupport::MakePcm16(10.0, 2);
  static const std::vector<uint8_t> text = pacsupport::MakeText(1 << 20, 3);
  switch (kind) {
    case kBitmap: return bitmap;
    case kSound: return sound;
    case kText: break;
  }
  return text;
}

void BM_Encode(benchmark::State& state, Kind kind, pacconv::CmpLevel level) {
  const std::vector<uint8_t>& data = Sample(kind);
  std::vector<uint8_t> out(pacconv::CmpBound(data.size()));
  pacconv::CmpEncoderState scratch;
  size_t packed = 0;
  for (auto _ : state) {
    packed = pacconv::EncodeCmp(data.data(), data.size(), out.data(), out.size(), level, scratch);
    benchmark::DoNotOptimize(out.data());
  }
  if (packed == pacconv::kCmpError) {
    state.SkipWithError("encoding failed");
    return;
  }
  // Checked once, outside the timing: a fast wrong encoder is no result.
  std::vector<uint8_t> decoded(data.size());
  pacconv::DecodeCmp(out.data(), packed, decoded.data(), decoded.size());
  if (decoded != data) state.SkipWithError("the stream does not decode to the input");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(data.size());
  state.counters["input_bytes"] = static_cast<double>(data.size());
}

void BM_Decode(benchmark::State& state, Kind kind) {
  const std::vector<uint8_t>& data = Sample(kind);
  std::vector<uint8_t> stream(pacconv::CmpBound(data.size()));
  pacconv::CmpEncoderState scratch;
  const size_t packed =
      pacconv::EncodeCmp(data.data(), data.size(), stream.data(), stream.size(), pacconv::CmpLevel::Fast, scratch);
  std::vector<uint8_t> out(data.size());
  for (auto _ : state) {
    pacconv::DecodeCmp(stream.data(), packed, out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

BENCHMARK_CAPTURE(BM_Encode, bitmap_fast, kBitmap, pacconv::CmpLevel::Fast)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, bitmap_best, kBitmap, pacconv::CmpLevel::Best)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, sound_fast, kSound, pacconv::CmpLevel::Fast)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, sound_best, kSound, pacconv::CmpLevel::Best)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, text_fast, kText, pacconv::CmpLevel::Fast)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, text_best, kText, pacconv::CmpLevel::Best)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, bitmap, kBitmap)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, sound, kSound)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, text, kText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
