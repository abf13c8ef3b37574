// Stream sizes of the fast and best levels against a plain greedy parse, per
// kind of file and in total, and the fast level's speed, over a folder of
// files (such as the one bench/real_corpus.sh makes) or, without one, over
// the generated samples of encoder_bench.
//
//   encoder_table [--runs N] [--files] [DIR]     (DIR also from PACCONV_BENCH_CORPUS)
//
// The greedy parse takes the exact longest match at every position (a
// literal where none reaches 2 bytes). It is the yardstick the fast level
// has to stay within 0.5 % of on every file. Every stream is decoded and
// compared with its input before it counts.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "pacconv/cmp_decoder.h"
#include "pacconv/cmp_encoder.h"
#include "sample_data.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

constexpr double kAllowedOverGreedy = 1.005;

struct Input {
  std::string name;
  std::string kind;
  Bytes data;
};

uint32_t Le16(const Bytes& b, size_t at) { return b.size() < at + 2 ? 0 : b[at] | b[at + 1] << 8; }

// The kind a file is counted under: bitmaps by bits per pixel, RIFF sound
// by bits per sample, anything else as other.
std::string KindOf(const Bytes& b) {
  if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') return "bmp" + std::to_string(Le16(b, 28));
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WAVE", 4) == 0)
    return "wav" + std::to_string(Le16(b, 34));
  return "other";
}

bool ReadFile(const fs::path& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::vector<Input> LoadFolder(const fs::path& dir) {
  std::vector<Input> inputs;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    Input in{e.path().filename().string(), "", {}};
    if (!ReadFile(e.path(), in.data)) {
      std::fprintf(stderr, "encoder_table: cannot read %s\n", e.path().c_str());
      std::exit(1);
    }
    in.kind = KindOf(in.data);
    inputs.push_back(std::move(in));
  }
  std::sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) { return a.name < b.name; });
  return inputs;
}

std::vector<Input> GeneratedSamples() {
  std::vector<Input> inputs = {
      {"sample-bitmap24", "", pacsupport::MakeBitmap24(640, 480, 1)},
      {"sample-pcm16", "", pacsupport::MakePcm16(10.0, 2)},
      {"sample-text", "", pacsupport::MakeText(1 << 20, 3)},
  };
  for (Input& in : inputs) in.kind = KindOf(in.data);
  return inputs;
}

// --- the greedy reference ---------------------------------------------------

class BitWriter {
 public:
  explicit BitWriter(Bytes& out) : out_(out) { out_.clear(); }
  void Put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if (bits_ % 8 == 0) out_.push_back(0);
      if (value >> i & 1) out_.back() |= static_cast<uint8_t>(0x80 >> bits_ % 8);
      ++bits_;
    }
  }

 private:
  Bytes& out_;
  size_t bits_ = 0;
};

// The longest match of every position among the 2048 before it, exactly:
// one binary search tree per two-byte key over the positions still in the
// window, ordered by the bytes that follow them (up to the longest match).
class ExactFinder {
 public:
  ExactFinder(const Bytes& text) : text_(text), nodes_(text.size()), roots_(1u << 16, kNone) {}

  // Inserts `pos` and returns {length, distance} of its longest match.
  std::pair<uint32_t, uint32_t> InsertAndFind(uint32_t pos) {
    const uint32_t limit = std::min<uint32_t>(pacconv::kMaxMatch, static_cast<uint32_t>(text_.size()) - pos);
    if (limit < pacconv::kMinMatch) return {0, 0};
    uint32_t& root = roots_[text_[pos] << 8 | text_[pos + 1]];
    uint32_t cand = root;
    root = pos;
    uint32_t* left = &nodes_[pos].left;  // where the next smaller node goes
    uint32_t* right = &nodes_[pos].right;
    std::pair<uint32_t, uint32_t> best{0, 0};
    while (cand != kNone && pos - cand <= pacconv::kWindowSize) {
      uint32_t len = 0;
      while (len < limit && text_[cand + len] == text_[pos + len]) ++len;
      if (len > best.first) best = {len, pos - cand};
      if (len == limit) {
        *left = nodes_[cand].left;
        *right = nodes_[cand].right;
        return best;
      }
      if (text_[cand + len] < text_[pos + len]) {
        *left = cand;
        left = &nodes_[cand].right;
        cand = *left;
      } else {
        *right = cand;
        right = &nodes_[cand].left;
        cand = *right;
      }
    }
    *left = *right = kNone;
    return best;
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Node {
    uint32_t left = kNone;
    uint32_t right = kNone;
  };
  const Bytes& text_;
  std::vector<Node> nodes_;
  std::vector<uint32_t> roots_;
};

void EncodeGreedy(const Bytes& data, Bytes& out) {
  Bytes text(pacconv::kWindowSize + data.size(), pacconv::kWindowFill);
  std::copy(data.begin(), data.end(), text.begin() + pacconv::kWindowSize);
  ExactFinder finder(text);
  for (uint32_t t = 0; t < pacconv::kWindowSize; ++t) finder.InsertAndFind(t);
  BitWriter sink(out);
  const auto end = static_cast<uint32_t>(text.size());
  for (uint32_t pos = pacconv::kWindowSize; pos < end;) {
    const auto [length, distance] = finder.InsertAndFind(pos);
    if (length < pacconv::kMinMatch) {
      sink.Put(0x100u | text[pos], 9);
      ++pos;
      continue;
    }
    const size_t i = pos - pacconv::kWindowSize;
    const auto window =
        static_cast<uint32_t>((pacconv::kWindowStart + i + pacconv::kWindowSize - distance) % pacconv::kWindowSize);
    sink.Put(window << 4 | static_cast<uint32_t>(length - pacconv::kMinMatch), 16);
    for (uint32_t t = pos + 1; t < pos + length; ++t) finder.InsertAndFind(t);
    pos += length;
  }
}

// --- measuring ----------------------------------------------------------------

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Result {
  size_t fast = 0;
  size_t greedy = 0;
  size_t best = 0;
  std::vector<double> fastSeconds;  // one per run
};

size_t Encode(const Bytes& data, pacconv::CmpLevel level, pacconv::CmpEncoderState& state, Bytes& out) {
  out.resize(pacconv::CmpBound(data.size()));
  return pacconv::EncodeCmp(data.data(), data.size(), out.data(), out.size(), level, state);
}

void RequireDecodes(const Input& in, const Bytes& stream, size_t size, const char* what) {
  Bytes decoded(in.data.size());
  if (size == pacconv::kCmpError ||
      pacconv::DecodeCmp(stream.data(), size, decoded.data(), decoded.size()) != decoded.size() || decoded != in.data) {
    std::fprintf(stderr, "encoder_table: %s: the %s stream does not decode to the file\n", in.name.c_str(), what);
    std::exit(1);
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double Ratio(size_t a, size_t b) { return b == 0 ? 1.0 : static_cast<double>(a) / static_cast<double>(b); }

struct Summary {
  size_t files = 0;
  size_t input = 0;
  size_t fast = 0;
  size_t greedy = 0;
  size_t best = 0;
  size_t overAllowed = 0;  // files with fast > greedy + 0.5 %
  double worst = 0;
  std::string worstFile;
  std::vector<double> fastSeconds;  // one per run

  void Add(const Input& in, const Result& r) {
    ++files;
    input += in.data.size();
    fast += r.fast;
    greedy += r.greedy;
    best += r.best;
    const double ratio = Ratio(r.fast, r.greedy);
    if (ratio > kAllowedOverGreedy) ++overAllowed;
    if (worstFile.empty() || ratio > worst) {
      worst = ratio;
      worstFile = in.name;
    }
    fastSeconds.resize(r.fastSeconds.size());
    for (size_t k = 0; k < r.fastSeconds.size(); ++k) fastSeconds[k] += r.fastSeconds[k];
  }

  void Print(const std::string& kind) const {
    std::vector<double> mbps;
    for (double s : fastSeconds) mbps.push_back(static_cast<double>(input) / 1e6 / s);
    std::printf("%-7s %5zu %10zu %10zu %10zu %10zu %7.4f %7.4f %7.4f  %-14s %4zu %7.1f\n", kind.c_str(), files, input,
                fast, greedy, best, Ratio(fast, greedy), Ratio(best, greedy), worst, worstFile.c_str(), overAllowed,
                Median(mbps));
  }
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  bool perFile = false;
  std::string dir = std::getenv("PACCONV_BENCH_CORPUS") ? std::getenv("PACCONV_BENCH_CORPUS") : "";
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "--runs" && a + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++a]));
    } else if (arg == "--files") {
      perFile = true;
    } else if (!arg.empty() && arg[0] != '-') {
      dir = arg;
    } else {
      std::fprintf(stderr, "usage: encoder_table [--runs N] [--files] [DIR]\n");
      return 2;
    }
  }
  const std::vector<Input> inputs = dir.empty() ? GeneratedSamples() : LoadFolder(dir);

  std::vector<Result> results(inputs.size());
  pacconv::CmpEncoderState state;
  Bytes stream;
  for (size_t f = 0; f < inputs.size(); ++f) {
    const Input& in = inputs[f];
    Result& r = results[f];
    r.fast = Encode(in.data, pacconv::CmpLevel::Fast, state, stream);
    RequireDecodes(in, stream, r.fast, "fast");
    r.best = Encode(in.data, pacconv::CmpLevel::Best, state, stream);
    RequireDecodes(in, stream, r.best, "best");
    EncodeGreedy(in.data, stream);
    r.greedy = stream.size();
    RequireDecodes(in, stream, r.greedy, "greedy");
  }
  // The timed runs go over all files in turn, so that a busy moment of the
  // machine falls on one run rather than on one file.
  for (int run = 0; run < runs; ++run) {
    for (size_t f = 0; f < inputs.size(); ++f) {
      const double start = CpuSeconds();
      Encode(inputs[f].data, pacconv::CmpLevel::Fast, state, stream);
      results[f].fastSeconds.push_back(CpuSeconds() - start);
    }
  }

  if (perFile) {
    std::printf("%-16s %-6s %10s %10s %10s %10s %8s\n", "file", "kind", "bytes", "fast", "greedy", "best", "f/g");
    for (size_t f = 0; f < inputs.size(); ++f)
      std::printf("%-16s %-6s %10zu %10zu %10zu %10zu %8.4f\n", inputs[f].name.c_str(), inputs[f].kind.c_str(),
                  inputs[f].data.size(), results[f].fast, results[f].greedy, results[f].best,
                  Ratio(results[f].fast, results[f].greedy));
    std::printf("\n");
  }
  std::map<std::string, Summary> kinds;
  Summary total;
  for (size_t f = 0; f < inputs.size(); ++f) {
    kinds[inputs[f].kind].Add(inputs[f], results[f]);
    total.Add(inputs[f], results[f]);
  }
  std::printf("%s: %zu files; sizes in bytes; fast MB/s: median of %d runs, CPU time\n",
              dir.empty() ? "generated samples" : dir.c_str(), inputs.size(), runs);
  std::printf("%-7s %5s %10s %10s %10s %10s %7s %7s %7s  %-14s %4s %7s\n", "kind", "files", "input", "fast", "greedy",
              "best", "f/g", "b/g", "worst", "worst file", ">0.5%", "MB/s");
  for (const auto& [kind, summary] : kinds) summary.Print(kind);
  total.Print("total");
  return 0;
}
