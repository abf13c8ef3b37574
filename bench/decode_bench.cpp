// Decode speed per data kind: the plain decoder, DecodeCmp with the inner
// loop the CPU gets and with the portable one, CmpPieceDecoder, and lz4 and
// zstd -3 decompressing the same files, each file on its own as an archive
// entry is. At the end one line per kind with the median speeds, then one
// per kind against the goal: DecodeCmp at kGoalOverZstd times zstd -3 or more.
//   decode_bench [CORPUS_DIR] [benchmark flags]
// CORPUS_DIR (or PACCONV_BENCH_CORPUS) adds the bitmaps and sounds found
// there (bench/real_corpus.sh makes such a folder) to the generated kinds.
// PACCONV_BENCH_MB sets the size of each generated kind in MiB (default 4),
// PACCONV_BENCH_REPETITIONS the number of repetitions (default 5). Pin it to
// one idle core (taskset -c N): the ratios are taken within the run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_corpus.h"
#include "pacconv/cmp_decoder.h"
#include "plain_decoder.h"

#if PACBENCH_HAVE_LZ4
#include <lz4.h>
#endif
#if PACBENCH_HAVE_ZSTD
#include <zstd.h>
#endif

namespace {

using pacbench::Bytes;
using pacbench::SampleSet;

// A set's files as the other codecs store them.
struct Anchors {
  std::vector<Bytes> lz4, zstd;
  size_t lz4Bytes = 0, zstdBytes = 0;
};

Anchors Compress(const SampleSet& set) {
  Anchors a;
  for ([[maybe_unused]] const pacbench::Sample& s : set.files) {
#if PACBENCH_HAVE_LZ4
    Bytes l(static_cast<size_t>(LZ4_compressBound(static_cast<int>(s.data.size()))));
    l.resize(static_cast<size_t>(LZ4_compress_default(reinterpret_cast<const char*>(s.data.data()),
                                                      reinterpret_cast<char*>(l.data()),
                                                      static_cast<int>(s.data.size()), static_cast<int>(l.size()))));
    a.lz4Bytes += l.size();
    a.lz4.push_back(std::move(l));
#endif
#if PACBENCH_HAVE_ZSTD
    Bytes z(ZSTD_compressBound(s.data.size()));
    z.resize(ZSTD_compress(z.data(), z.size(), s.data.data(), s.data.size(), 3));
    a.zstdBytes += z.size();
    a.zstd.push_back(std::move(z));
#endif
  }
  return a;
}

// Decodes file i of the set into out (room for the largest file).
using Decode = void (*)(const SampleSet&, const Anchors&, size_t i, uint8_t* out, void* scratch);

constexpr size_t kSmallPiece = size_t{256} << 10;
constexpr size_t kLargePiece = size_t{1} << 20;

// Set while the output is checked: then the pieces are put together in out.
// While timed, each piece stays where it is, as a writer hands it to the
// file system from there.
bool collectPieces = false;

template <size_t kPiece>
void Pieces(const SampleSet& set, const Anchors&, size_t i, uint8_t* out, void* scratch) {
  const pacbench::Sample& s = set.files[i];
  pacconv::CmpPieceDecoder decoder(s.stream.data(), s.stream.size(), s.data.size(), static_cast<uint8_t*>(scratch),
                                   pacconv::CmpPieceDecoder::WorkSize(kPiece));
  for (size_t at = 0; !decoder.finished();) {
    const std::span<const uint8_t> piece = decoder.Next();
    benchmark::DoNotOptimize(piece.data());
    if (collectPieces) std::memcpy(out + at, piece.data(), piece.size());
    at += piece.size();
  }
}

struct Codec {
  const char* name;
  Decode decode;
};

const Codec kCodecs[] = {
    {"plain",
     [](const SampleSet& set, const Anchors&, size_t i, uint8_t* out, void*) {
       const auto& s = set.files[i];
       pacsupport::PlainDecodeCmp(s.stream.data(), s.stream.size(), out, s.data.size());
     }},
    {"fast",
     [](const SampleSet& set, const Anchors&, size_t i, uint8_t* out, void*) {
       const auto& s = set.files[i];
       pacconv::DecodeCmp(s.stream.data(), s.stream.size(), out, s.data.size());
     }},
    {"portable",
     [](const SampleSet& set, const Anchors&, size_t i, uint8_t* out, void*) {
       const auto& s = set.files[i];
       pacconv::DecodeCmp(s.stream.data(), s.stream.size(), out, s.data.size());
     }},
    {"piece256K", Pieces<kSmallPiece>},
    {"piece1M", Pieces<kLargePiece>},
#if PACBENCH_HAVE_LZ4
    {"lz4",
     [](const SampleSet& set, const Anchors& a, size_t i, uint8_t* out, void*) {
       LZ4_decompress_safe(reinterpret_cast<const char*>(a.lz4[i].data()), reinterpret_cast<char*>(out),
                           static_cast<int>(a.lz4[i].size()), static_cast<int>(set.files[i].data.size()));
     }},
#endif
#if PACBENCH_HAVE_ZSTD
    {"zstd",
     [](const SampleSet& set, const Anchors& a, size_t i, uint8_t* out, void* scratch) {
       ZSTD_decompressDCtx(static_cast<ZSTD_DCtx*>(scratch), out, set.files[i].data.size(), a.zstd[i].data(),
                           a.zstd[i].size());
     }},
#endif
};

// The decoder's goal: this many times zstd -3's speed on the same files.
constexpr double kGoalOverZstd = 1.25;

// Median decode speed in MB/s (10^6 bytes of output), by kind and codec.
std::map<std::string, std::map<std::string, double>> speeds;
std::map<std::string, size_t> sizes;

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // The median of the repetitions; a noisy neighbour spoils single runs.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!(median || run.run_type == Run::RT_Iteration) || run.error_occurred) continue;
      // Names are decode/<kind>/<codec>.
      const std::string name = run.run_name.function_name;
      const size_t a = name.find('/'), b = name.find('/', a + 1);
      const std::string kind = name.substr(a + 1, b - a - 1);
      const std::string codec = name.substr(b + 1, name.find('/', b + 1) - b - 1);
      const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      speeds[kind][codec] = static_cast<double>(sizes[kind]) / seconds / 1e6;
    }
  }
};

void Run(benchmark::State& state, const SampleSet& set, const Anchors& anchors, const Codec& codec) {
  size_t largest = 0;
  for (const auto& s : set.files) largest = std::max(largest, s.data.size());
  std::vector<uint8_t> out(largest);
  std::vector<uint8_t> work(pacconv::CmpPieceDecoder::WorkSize(kLargePiece));
  void* scratch = work.data();
#if PACBENCH_HAVE_ZSTD
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  if (std::strcmp(codec.name, "zstd") == 0) scratch = dctx;
#endif
  const pacconv::CmpKernel kernel = pacconv::ActiveCmpKernel();
  if (std::strcmp(codec.name, "portable") == 0) pacconv::SetCmpKernel(pacconv::CmpKernel::Portable);
  for (auto _ : state) {
    for (size_t i = 0; i < set.files.size(); ++i) codec.decode(set, anchors, i, out.data(), scratch);
    benchmark::ClobberMemory();
  }
  collectPieces = true;
  for (size_t i = 0; i < set.files.size() && !state.error_occurred(); ++i) {
    const Bytes& data = set.files[i].data;
    codec.decode(set, anchors, i, out.data(), scratch);
    if (std::memcmp(out.data(), data.data(), data.size()) != 0)
      state.SkipWithError("decoded bytes differ from the original");
  }
  collectPieces = false;
  pacconv::SetCmpKernel(kernel);
#if PACBENCH_HAVE_ZSTD
  ZSTD_freeDCtx(dctx);
#endif
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * set.bytes));
}

// The kinds the goal is for: the real corpus and the generated text. The
// other generated kinds are synthetic pictures, sound and random bytes,
// which real files resemble only loosely.
bool HasGoal(const std::string& kind) { return kind.starts_with("real-") || kind == "text"; }

// One row per kind: DecodeCmp against zstd -3, both medians of this run.
void PrintGoal(const std::vector<SampleSet>& sets) {
  std::printf("\n%-11s %9s %9s %6s %7s\n", "kind", "fast", "zstd -3", "ratio", "goal");
  std::printf("%-11s %9s %9s %6s %7s\n", "", "MB/s", "MB/s", "", "");
  for (const SampleSet& set : sets) {
    if (!HasGoal(set.kind)) continue;
    auto& v = speeds[set.kind];
    const double ratio = v["zstd"] > 0 ? v["fast"] / v["zstd"] : 0.0;
    std::printf("%-11s %9.0f %9.0f %6.2f  >= %.2f %s\n", set.kind.c_str(), v["fast"], v["zstd"], ratio, kGoalOverZstd,
                ratio >= kGoalOverZstd ? "met" : "missed");
  }
}

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = 4;  // as the entries of the throughput archive
  int repetitions = 5;
  std::string corpus;
  if (const char* env = std::getenv("PACCONV_BENCH_MB")) megabytes = std::strtoul(env, nullptr, 10);
  if (const char* env = std::getenv("PACCONV_BENCH_REPETITIONS")) repetitions = std::atoi(env);
  if (const char* env = std::getenv("PACCONV_BENCH_CORPUS")) corpus = env;
  std::vector<char*> args(argv, argv + argc);
  if (args.size() > 1 && args[1][0] != '-') {
    corpus = args[1];
    args.erase(args.begin() + 1);
  }
  const std::vector<SampleSet> sets = pacbench::MakeSampleSets(megabytes << 20, corpus);
  std::vector<Anchors> anchors;
  for (const SampleSet& set : sets) anchors.push_back(Compress(set));

  for (size_t k = 0; k < sets.size(); ++k) {
    sizes[sets[k].kind] = sets[k].bytes;
    for (const Codec& codec : kCodecs) {
      if (std::strcmp(codec.name, "portable") == 0 && pacconv::ActiveCmpKernel() == pacconv::CmpKernel::Portable)
        continue;
      benchmark::RegisterBenchmark(
          ("decode/" + sets[k].kind + "/" + codec.name).c_str(),
          [&set = sets[k], &a = anchors[k], &codec](benchmark::State& state) { Run(state, set, a, codec); })
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.2)
          ->Repetitions(repetitions)
          ->ReportAggregatesOnly(true);
    }
  }

  // Repetitions of all codecs interleaved, so that a burst of load from
  // elsewhere hits them alike.
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%-11s %5s %7s %8s %6s %6s %6s %8s %8s %8s %6s %6s %6s %6s %6s\n", "kind", "files", "MB", "ratio",
              "plain", "fast", "port.", "piece256K", "piece1M", "lz4", "ratio", "zstd", "ratio", "fast/", "fast/");
  std::printf("%-11s %5s %7s %8s %6s %6s %6s %8s %8s %8s %6s %6s %6s %6s %6s\n", "", "", "", "", "MB/s", "MB/s", "MB/s",
              "MB/s", "MB/s", "MB/s", "", "MB/s", "", "plain", "lz4");
  for (size_t k = 0; k < sets.size(); ++k) {
    const SampleSet& set = sets[k];
    auto& v = speeds[set.kind];
    auto ratio = [&set](size_t packed) {
      return packed ? static_cast<double>(set.bytes) / static_cast<double>(packed) : 0.0;
    };
    std::printf("%-11s %5zu %7.1f %6.2f:1 %6.0f %6.0f %6.0f %8.0f %8.0f %8.0f %6.2f %6.0f %6.2f %5.1fx %5.2fx\n",
                set.kind.c_str(), set.files.size(), static_cast<double>(set.bytes) / 1e6, ratio(set.streamBytes),
                v["plain"], v["fast"], v["portable"], v["piece256K"], v["piece1M"], v["lz4"],
                ratio(anchors[k].lz4Bytes), v["zstd"], ratio(anchors[k].zstdBytes),
                v["plain"] > 0 ? v["fast"] / v["plain"] : 0.0, v["lz4"] > 0 ? v["fast"] / v["lz4"] : 0.0);
  }
#if PACBENCH_HAVE_ZSTD
  PrintGoal(sets);
#endif
  return 0;
}
