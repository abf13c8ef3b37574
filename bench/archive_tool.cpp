// The archives the throughput benchmarks measure, and the references they
// are measured against.
//   archive_tool spread PATH MB [CORPUS]      stored entries of 4 KiB to 8 MiB (log-uniform), MB in all
//   archive_tool cmp PATH ENTRIES MB [CORPUS] CMP1 entries decoding to about MB: the corpus's bitmaps and
//                                             sounds (bench/real_corpus.sh) or generated ones, and text
//   archive_tool many PATH ENTRIES            small stored entries, for list, check and the window
//   archive_tool mixed PATH ENTRIES           entries of 1 KiB, every second one CMP1 text: list and
//                                             check when most of the work is per entry
//   archive_tool decode PATH                  decodes every CMP1 entry in memory: seconds, bytes, largest entry
//   archive_tool write-limit PATH DIR         decodes the archive in memory, then times only writing its
//                                             files into DIR in 256 KiB pieces: the fastest extraction could be
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_corpus.h"
#include "pac_writer.h"
#include "pacconv/entry_names.h"
#include "pacconv/pac_format.h"
#include "pacconv/pac_reader.h"
#include "sample_data.h"

namespace {

namespace fs = std::filesystem;
using pacbench::Bytes;

struct File {
  std::string name;
  Bytes data;
  bool compress = false;
};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int Write(const std::string& path, const std::vector<File>& files) {
  pacconv::PacWriter writer;
  pacconv::CmpEncoderState state;
  pacconv::ByteBuffer bytes;
  if (!writer.Create(path, static_cast<uint32_t>(files.size()))) {
    std::fprintf(stderr, "%s\n", writer.error().c_str());
    return 1;
  }
  for (const File& f : files) {
    pacconv::PacEntry entry;
    std::memcpy(entry.name.data(), f.name.data(), std::min(f.name.size(), entry.name.size()));
    std::span<const uint8_t> body = f.data;
    if (f.compress) {
      entry.method = pacconv::kCmpMagic;
      if (pacconv::BuildCmpEntry(f.data, 0, pacconv::CmpLevel::Fast, state, bytes) != pacconv::BuildStatus::Ok)
        return 1;
      body = bytes.span();
    }
    if (!writer.Add(entry, body)) {
      std::fprintf(stderr, "%s\n", writer.error().c_str());
      return 1;
    }
  }
  return writer.Commit() ? 0 : 1;
}

// Bitmaps and sounds: the corpus's, or generated ones of the same kinds.
std::vector<Bytes> Pictures(const std::string& corpus) {
  std::vector<Bytes> out;
  if (!corpus.empty()) {
    std::vector<fs::path> paths;
    for (const auto& e : fs::directory_iterator(corpus))
      if (e.path().extension() == ".bmp" || e.path().extension() == ".wav") paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    for (const fs::path& p : paths) out.push_back(ReadAll(p));
  }
  if (out.empty())
    for (uint64_t i = 0; i < 16; ++i)
      out.push_back(i % 2
                        ? pacsupport::MakePcm16(1.0 + static_cast<double>(i % 5), i)
                        : pacsupport::MakeBitmap24(320 + 64 * static_cast<int>(i), 240 + 32 * static_cast<int>(i), i));
  return out;
}

int Spread(const std::string& path, size_t megabytes, const std::string& corpus) {
  const std::vector<Bytes> sources = Pictures(corpus);
  pacsupport::SampleRng rng(11);
  std::vector<File> files;
  for (size_t total = 0; total < megabytes * 1000000;) {
    const auto size = static_cast<size_t>(std::exp(std::log(4096.0) + rng.Unit() * std::log(2048.0)));
    File f{"s" + std::to_string(files.size()) + ".bin", {}, false};
    while (f.data.size() < size) {
      const Bytes& s = sources[rng.Below(static_cast<uint32_t>(sources.size()))];
      f.data.insert(f.data.end(), s.begin(),
                    s.begin() + static_cast<ptrdiff_t>(std::min(s.size(), size - f.data.size())));
    }
    total += f.data.size();
    files.push_back(std::move(f));
  }
  return Write(path, files);
}

int Cmp(const std::string& path, size_t entries, size_t megabytes, const std::string& corpus) {
  std::vector<Bytes> sources = Pictures(corpus);
  // The corpus's files come sorted by kind; mixed, the budget takes some of each.
  pacsupport::SampleRng rng(5);
  for (size_t i = sources.size(); i > 1; --i) std::swap(sources[i - 1], sources[rng.Below(static_cast<uint32_t>(i))]);
  std::vector<File> files;
  size_t total = 0;
  // The pictures and sounds first, as many as fit; text fills up the rest.
  for (size_t i = 0; i < sources.size() && files.size() + 1 < entries; ++i) {
    if (total + sources[i].size() > megabytes * 1000000) continue;
    total += sources[i].size();
    const bool bitmap = sources[i][0] == 'B';
    files.push_back({(bitmap ? "p" : "w") + std::to_string(files.size()) + (bitmap ? ".bmp" : ".wav"),
                     std::move(sources[i]), true});
  }
  const size_t textEach = total < megabytes * 1000000 ? (megabytes * 1000000 - total) / (entries - files.size()) : 4096;
  for (uint64_t i = 0; files.size() < entries; ++i)
    files.push_back(
        {"t" + std::to_string(files.size()) + ".txt", pacsupport::MakeText(std::max<size_t>(textEach, 1), i), true});
  return Write(path, files);
}

int Many(const std::string& path, size_t entries) {
  std::vector<File> files;
  for (size_t i = 0; i < entries; ++i) files.push_back({"e" + std::to_string(i) + ".dat", Bytes(16 + i % 2000, 'x')});
  return Write(path, files);
}

int Mixed(const std::string& path, size_t entries) {
  constexpr size_t kSize = 1024;
  std::vector<File> files;
  for (size_t i = 0; i < entries; ++i) {
    const bool compress = i % 2 == 1;
    files.push_back({"m" + std::to_string(i) + (compress ? ".txt" : ".dat"),
                     compress ? pacsupport::MakeText(kSize, i) : Bytes(kSize, 'x'), compress});
  }
  return Write(path, files);
}

// Every entry's content as extract writes it, and its output name.
bool Contents(const std::string& path, std::vector<File>& files) {
  pacconv::PacReader reader;
  if (reader.Open(path) != pacconv::ReadStatus::Ok || reader.ReadDirectory() != pacconv::ReadStatus::Ok) return false;
  pacconv::ByteBuffer decoded;
  for (pacconv::EntryWalk walk(reader, pacconv::EntryNeed::Everything()); !walk.Done(); walk.Next()) {
    const pacconv::CheckedEntry& entry = walk.entry();
    if (entry.status != pacconv::ReadStatus::Ok || !entry.impossibleSize.empty() ||
        !pacconv::DecodeEntry(entry, decoded))
      return false;
    files.push_back({entry.output.name, Bytes(decoded.data(), decoded.data() + decoded.size())});
  }
  return true;
}

// Extraction writes every file from one reused buffer, 256 KiB at a time, and
// so does the limit. Written whole from each file's own memory, the same files
// took three to six times as long, and by how much changed from run to run.
// The copy into the buffer stands in for decoding and is not timed.
constexpr size_t kPieceSize = 256 * 1024;
using Duration = std::chrono::steady_clock::duration;

// call(), with its time added to spent.
template <typename Call>
auto Timed(Duration& spent, Call call) {
  const auto start = std::chrono::steady_clock::now();
  const auto result = call();
  spent += std::chrono::steady_clock::now() - start;
  return result;
}

bool WriteInPieces(int fd, const Bytes& data, Bytes& piece, Duration& spent) {
  for (size_t at = 0; at < data.size(); at += kPieceSize) {
    const size_t n = std::min(kPieceSize, data.size() - at);
    std::memcpy(piece.data(), data.data() + at, n);
    if (Timed(spent, [&] { return write(fd, piece.data(), n); }) != static_cast<ssize_t>(n)) return false;
  }
  return true;
}

int WriteLimit(const std::string& path, const std::string& dir) {
  std::vector<File> files;
  if (!Contents(path, files)) return 1;
  fs::remove_all(dir);
  fs::create_directories(dir);
  Bytes piece(kPieceSize);
  Duration spent{};
  for (const File& f : files) {
    const std::string name = fs::path(dir) / f.name;
    const int fd = Timed(spent, [&] { return open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); });
    if (fd < 0 || !WriteInPieces(fd, f.data, piece, spent) || Timed(spent, [&] { return close(fd); }) != 0) return 1;
  }
  std::printf("%.4f\n", Seconds(spent));
  return 0;
}

int Decode(const std::string& path) {
  pacconv::PacReader reader;
  if (reader.Open(path) != pacconv::ReadStatus::Ok || reader.ReadDirectory() != pacconv::ReadStatus::Ok) return 1;
  pacconv::ByteBuffer out;
  double seconds = 0;
  uint64_t produced = 0;
  size_t largest = 0, largestDecoded = 0;
  for (pacconv::EntryWalk walk(reader, pacconv::EntryNeed::Stream()); !walk.Done(); walk.Next()) {
    const pacconv::CheckedEntry& entry = walk.entry();
    if (entry.status != pacconv::ReadStatus::Ok || !entry.impossibleSize.empty()) return 1;
    const uint64_t origSize = entry.cmp ? entry.cmp->header.origSize : 0;
    if (entry.record.size >= largest) {
      largest = entry.record.size;
      largestDecoded = origSize;
    }
    // Memory is taken before the clock starts: what is timed is decoding.
    if (!out.Resize(origSize)) return 1;
    const auto start = std::chrono::steady_clock::now();
    if (!pacconv::DecodeEntry(entry, out)) return 1;
    seconds += Seconds(std::chrono::steady_clock::now() - start);
    produced += out.size();
  }
  std::printf("%.4f %llu %zu %zu\n", seconds, static_cast<unsigned long long>(produced), largest, largestDecoded);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto number = [&](size_t i) { return std::strtoul(args[i].c_str(), nullptr, 10); };
  auto corpus = [&](size_t i) { return args.size() > i ? args[i] : std::string(); };
  if (args.size() >= 3 && args[0] == "spread") return Spread(args[1], number(2), corpus(3));
  if (args.size() >= 4 && args[0] == "cmp") return Cmp(args[1], number(2), number(3), corpus(4));
  if (args.size() == 3 && args[0] == "many") return Many(args[1], number(2));
  if (args.size() == 3 && args[0] == "mixed") return Mixed(args[1], number(2));
  if (args.size() == 2 && args[0] == "decode") return Decode(args[1]);
  if (args.size() == 3 && args[0] == "write-limit") return WriteLimit(args[1], args[2]);
  std::fprintf(stderr,
               "usage: archive_tool spread PATH MB [CORPUS] | cmp PATH ENTRIES MB [CORPUS] | many PATH ENTRIES\n"
               "       archive_tool mixed PATH ENTRIES\n"
               "       archive_tool decode PATH | write-limit PATH DIR\n");
  return 2;
}
