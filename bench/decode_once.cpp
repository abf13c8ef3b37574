// Decodes one kind's files once with one decoder, for instruction counts:
//   valgrind --tool=callgrind --toggle-collect='pacconv::DecodeCmp(*' decode_once bitmap24 fast
// Kinds are the generated ones, or with PACCONV_BENCH_CORPUS set to a folder
// the real ones found there (real-bmp24, real-bmp8, real-pcm16, real-pcm8). Decoders:
// plain, fast (the inner loop this CPU gets), portable, pieces (256 KiB).
// Prints the output size, which the counted instructions are divided by.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_corpus.h"
#include "pacconv/cmp_decoder.h"
#include "plain_decoder.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: decode_once KIND plain|fast|portable|pieces [megabytes]\n");
    return 2;
  }
  const std::string kind = argv[1], decoder = argv[2];
  const size_t megabytes = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 4;
  const char* corpus = std::getenv("PACCONV_BENCH_CORPUS");
  pacbench::SampleSet set;
  if (kind.starts_with("real-")) {
    for (pacbench::SampleSet& s : pacbench::LoadCorpus(corpus ? corpus : "."))
      if (s.kind == kind) set = std::move(s);
  } else if (pacbench::Sample s; pacbench::MakeSample(kind, megabytes << 20, s)) {
    set.files.push_back(std::move(s));
  }
  if (set.files.empty() || (decoder != "plain" && decoder != "fast" && decoder != "portable" && decoder != "pieces")) {
    std::fprintf(stderr, "unknown kind or decoder\n");
    return 2;
  }
  if (decoder == "portable") pacconv::SetCmpKernel(pacconv::CmpKernel::Portable);
  std::vector<uint8_t> work(pacconv::CmpPieceDecoder::WorkSize(size_t{256} << 10));
  size_t total = 0;
  for (const pacbench::Sample& s : set.files) {
    std::vector<uint8_t> out(s.data.size());
    size_t produced = 0;
    if (decoder == "plain") {
      produced = pacsupport::PlainDecodeCmp(s.stream.data(), s.stream.size(), out.data(), out.size());
    } else if (decoder == "pieces") {
      pacconv::CmpPieceDecoder pieces(s.stream.data(), s.stream.size(), out.size(), work.data(), work.size());
      for (size_t at = 0; !pieces.finished();) {
        const std::span<const uint8_t> piece = pieces.Next();
        std::memcpy(out.data() + at, piece.data(), piece.size());
        at += piece.size();
      }
      produced = pieces.produced();
    } else {
      produced = pacconv::DecodeCmp(s.stream.data(), s.stream.size(), out.data(), out.size());
    }
    if (produced != s.data.size() || out != s.data) {
      std::fprintf(stderr, "decoded bytes differ from the original\n");
      return 1;
    }
    total += produced;
  }
  std::printf("%zu\n", total);
  return 0;
}
