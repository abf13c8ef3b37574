// Decodes one generated sample once with one decoder, for instruction counts:
//   valgrind --tool=callgrind --toggle-collect='pac::DecodeCmp(*' decode_once bitmap24 fast
// Prints the output size, which the counted instructions are divided by.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_corpus.h"
#include "cmp_decoder.h"
#include "plain_decoder.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: decode_once bitmap24|pcm16|text|literal plain|fast [megabytes]\n");
    return 2;
  }
  const std::string decoder = argv[2];
  const size_t megabytes = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 4;
  pacbench::Sample s;
  if (!pacbench::MakeSample(argv[1], megabytes << 20, s) || (decoder != "plain" && decoder != "fast")) {
    std::fprintf(stderr, "unknown kind or decoder\n");
    return 2;
  }
  std::vector<uint8_t> out(s.data.size());
  const size_t produced = decoder == "plain"
                              ? pacsupport::PlainDecodeCmp(s.stream.data(), s.stream.size(), out.data(), out.size())
                              : pac::DecodeCmp(s.stream.data(), s.stream.size(), out.data(), out.size());
  if (produced != s.data.size() || out != s.data) {
    std::fprintf(stderr, "decoded bytes differ from the original\n");
    return 1;
  }
  std::printf("%zu\n", produced);
  return 0;
}
