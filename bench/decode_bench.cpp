// Decode speed per data kind, the fast DecodeCmp beside the plain decoder,
// and at the end one line per kind with the median speeds and their ratio.
// PACCONV_BENCH_MB sets the size of each kind's sample in MiB (default 4),
// PACCONV_BENCH_REPETITIONS the number of repetitions (default 5).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench_corpus.h"
#include "cmp_decoder.h"
#include "plain_decoder.h"

namespace {

using Decoder = size_t (*)(const uint8_t*, size_t, uint8_t*, size_t);

// Mean decode speed in MB/s (10^6 bytes of output), by kind and decoder.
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
      // Names are decode/<kind>/<decoder>.
      const std::string name = run.run_name.function_name;
      const size_t a = name.find('/'), b = name.find('/', a + 1);
      const std::string kind = name.substr(a + 1, b - a - 1);
      const std::string decoder = name.substr(b + 1, name.find('/', b + 1) - b - 1);
      const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      speeds[kind][decoder] = static_cast<double>(sizes[kind]) / seconds / 1e6;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = 4;  // as the entries of the throughput archive
  int repetitions = 5;
  if (const char* env = std::getenv("PACCONV_BENCH_MB")) megabytes = std::strtoul(env, nullptr, 10);
  if (const char* env = std::getenv("PACCONV_BENCH_REPETITIONS")) repetitions = std::atoi(env);
  const std::vector<pacbench::Sample> samples = pacbench::MakeSamples(megabytes << 20);

  const std::pair<const char*, Decoder> decoders[] = {{"plain", pacsupport::PlainDecodeCmp}, {"fast", pac::DecodeCmp}};
  for (const pacbench::Sample& s : samples) {
    sizes[s.kind] = s.data.size();
    for (const auto& [name, decode] : decoders) {
      benchmark::RegisterBenchmark(("decode/" + s.kind + "/" + name).c_str(),
                                   [&s, decode = decode](benchmark::State& state) {
                                     std::vector<uint8_t> out(s.data.size());
                                     for (auto _ : state) {
                                       const size_t produced =
                                           decode(s.stream.data(), s.stream.size(), out.data(), out.size());
                                       benchmark::DoNotOptimize(produced);
                                       benchmark::ClobberMemory();
                                     }
                                     if (out != s.data) state.SkipWithError("decoded bytes differ from the original");
                                     state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.data.size()));
                                   })
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.2)
          ->Repetitions(repetitions)
          ->ReportAggregatesOnly(true);
    }
  }

  // Repetitions of the two decoders interleaved, so that a burst of load
  // from elsewhere hits both alike.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%-10s %8s %12s %11s %10s %11s\n", "kind", "size MB", "orig:packed", "plain MB/s", "fast MB/s",
              "fast/plain");
  for (const pacbench::Sample& s : samples) {
    auto& v = speeds[s.kind];
    if (v["plain"] <= 0 || v["fast"] <= 0) continue;
    std::printf("%-10s %8.1f %10.2f:1 %11.0f %10.0f %10.1fx\n", s.kind.c_str(),
                static_cast<double>(s.data.size()) / 1e6,
                static_cast<double>(s.data.size()) / static_cast<double>(s.stream.size()), v["plain"], v["fast"],
                v["fast"] / v["plain"]);
  }
  return 0;
}
