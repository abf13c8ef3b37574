// The archives the throughput script measures, and the decode-only timing
// it compares extraction with.
//   archive_tool make stored|cmp <path> <entries> <MiB per entry>
//   archive_tool decode <path>    decodes every CMP1 entry in memory and
//                                 prints the seconds spent decoding, the
//                                 bytes produced, and the size of the
//                                 largest entry and of its decoded data
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_corpus.h"
#include "cmp_decoder.h"
#include "pac_format.h"

namespace {

using pacbench::Bytes;

int Make(const std::string& mode, const std::string& path, size_t entries, size_t mib) {
  const bool compress = mode == "cmp";
  if (!compress && mode != "stored") return 2;
  // Each kind is generated and encoded once and then used for every entry
  // of that kind, which keeps building the archive quick.
  const std::vector<pacbench::Sample> samples = pacbench::MakeSamples(mib << 20);
  std::vector<Bytes> bodies;
  for (const pacbench::Sample& s : samples) {
    if (!compress) {
      bodies.push_back(s.data);
      continue;
    }
    Bytes body(pac::kCmpHeaderSize);
    pac::StoreLE32(&body[4], static_cast<uint32_t>(s.data.size()));
    pac::StoreLE32(&body[8], static_cast<uint32_t>(s.stream.size()));
    body.insert(body.end(), s.stream.begin(), s.stream.end());
    bodies.push_back(std::move(body));
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror(path.c_str());
    return 1;
  }
  Bytes head(pac::kPacHeaderSize + pac::kPacEntrySize * entries);
  pac::SerializePacHeader({pac::kPacMagic, static_cast<uint32_t>(entries)},
                          std::span<uint8_t, pac::kPacHeaderSize>(head.data(), pac::kPacHeaderSize));
  for (size_t i = 0; i < entries; ++i) {
    pac::PacEntry e;
    const std::string name = "e" + std::to_string(10000 + i).substr(1) + ".dat";
    std::memcpy(e.name.data(), name.data(), name.size());
    e.size = static_cast<uint32_t>(bodies[i % bodies.size()].size());
    e.method = compress ? pac::kCmpMagic : 0;
    pac::SerializePacEntry(e, std::span<uint8_t, pac::kPacEntrySize>(
                                  head.data() + pac::kPacHeaderSize + i * pac::kPacEntrySize, pac::kPacEntrySize));
  }
  bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
  for (size_t i = 0; i < entries; ++i) {
    const Bytes& b = bodies[i % bodies.size()];
    ok = ok && std::fwrite(b.data(), 1, b.size(), f) == b.size();
  }
  ok = std::fclose(f) == 0 && ok;
  return ok ? 0 : 1;
}

int Decode(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    std::perror(path.c_str());
    return 1;
  }
  Bytes file;
  uint8_t chunk[1 << 16];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) file.insert(file.end(), chunk, chunk + n);
  std::fclose(f);
  if (file.size() < pac::kPacHeaderSize) return 1;
  const pac::PacHeader header = pac::ParsePacHeader(std::span<const uint8_t, pac::kPacHeaderSize>(file.data(), 8));
  size_t at = pac::kPacHeaderSize + pac::kPacEntrySize * size_t{header.count};
  Bytes out;
  double seconds = 0;
  uint64_t produced = 0;
  size_t largest = 0, largestDecoded = 0;
  for (uint32_t i = 0; i < header.count; ++i) {
    const pac::PacEntry e = pac::ParsePacEntry(std::span<const uint8_t, pac::kPacEntrySize>(
        file.data() + pac::kPacHeaderSize + size_t{i} * pac::kPacEntrySize, pac::kPacEntrySize));
    if (at + e.size > file.size()) return 1;
    if (e.size >= largest) {
      largest = e.size;
      largestDecoded = e.IsCompressed() && e.size >= pac::kCmpHeaderSize ? pac::LoadLE32(file.data() + at + 4) : 0;
    }
    if (e.IsCompressed() && e.size >= pac::kCmpHeaderSize) {
      const uint8_t* body = file.data() + at;
      const size_t origSize = pac::LoadLE32(body + 4);
      const size_t packed = std::min<size_t>(pac::LoadLE32(body + 8), e.size - pac::kCmpHeaderSize);
      if (out.size() < origSize) out.resize(origSize);
      const auto start = std::chrono::steady_clock::now();
      produced += pac::DecodeCmp(body + pac::kCmpHeaderSize, packed, out.data(), origSize);
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    at += e.size;
  }
  std::printf("%.4f %llu %zu %zu\n", seconds, static_cast<unsigned long long>(produced), largest, largestDecoded);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 5 && args[0] == "make")
    return Make(args[1], args[2], std::strtoul(args[3].c_str(), nullptr, 10),
                std::strtoul(args[4].c_str(), nullptr, 10));
  if (args.size() == 2 && args[0] == "decode") return Decode(args[1]);
  std::fprintf(stderr,
               "usage: archive_tool make stored|cmp <path> <entries> <MiB per entry>\n"
               "       archive_tool decode <path>\n");
  return 2;
}
