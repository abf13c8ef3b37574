#include "bench_corpus.h"

#include <cmath>
#include <numbers>
#include <random>

#include "greedy_encoder.h"

namespace pacbench {

namespace {

void PutLE(Bytes& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A 24-bit bottom-up bitmap that looks like game art: flat panels, soft
// gradients and a noisy band, 480 pixels wide so rows repeat within reach.
Bytes Bitmap24(size_t bytes) {
  const uint32_t width = 480;
  const uint32_t rowBytes = width * 3;
  const uint32_t height = static_cast<uint32_t>(bytes / rowBytes) + 1;
  Bytes out;
  out.reserve(54 + size_t{rowBytes} * height);
  out.push_back('B');
  out.push_back('M');
  PutLE(out, 54 + rowBytes * height, 4);
  PutLE(out, 0, 4);
  PutLE(out, 54, 4);
  PutLE(out, 40, 4);
  PutLE(out, width, 4);
  PutLE(out, height, 4);
  PutLE(out, 1, 2);
  PutLE(out, 24, 2);
  for (int i = 0; i < 6; ++i) PutLE(out, 0, 4);
  std::mt19937 rng(24);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t panel = (x / 96 + y / 64) % 4;
      uint8_t b, g, r;
      if (panel == 0) {
        b = 0x30, g = 0x60, r = 0x90;
      } else if (panel == 1) {
        b = static_cast<uint8_t>(x / 2), g = static_cast<uint8_t>(y / 3), r = 0x80;
      } else if (panel == 2) {
        b = static_cast<uint8_t>((x * 7 + y) / 16), g = static_cast<uint8_t>(0x40 + (rng() & 3)), r = 0x20;
      } else {
        const uint32_t n = rng();
        b = static_cast<uint8_t>(0x70 + (n & 15)), g = static_cast<uint8_t>(0x70 + (n >> 4 & 15)),
        r = static_cast<uint8_t>(0x70 + (n >> 8 & 15));
      }
      out.push_back(b);
      out.push_back(g);
      out.push_back(r);
    }
  }
  return out;
}

// 16-bit stereo sound at 22050 Hz: tones with a little noise, and pauses of
// silence between notes.
Bytes Pcm16(size_t bytes) {
  const uint32_t frames = static_cast<uint32_t>(bytes / 4) + 1;
  Bytes out;
  out.reserve(44 + size_t{frames} * 4);
  for (char c : std::string("RIFF")) out.push_back(static_cast<uint8_t>(c));
  PutLE(out, 36 + frames * 4, 4);
  for (char c : std::string("WAVEfmt ")) out.push_back(static_cast<uint8_t>(c));
  PutLE(out, 16, 4);
  PutLE(out, 1, 2);
  PutLE(out, 2, 2);
  PutLE(out, 22050, 4);
  PutLE(out, 22050 * 4, 4);
  PutLE(out, 4, 2);
  PutLE(out, 16, 2);
  for (char c : std::string("data")) out.push_back(static_cast<uint8_t>(c));
  PutLE(out, frames * 4, 4);
  std::mt19937 rng(16);
  for (uint32_t i = 0; i < frames; ++i) {
    const uint32_t note = i / 11025;
    const bool silent = note % 5 == 4;
    const double t = i / 22050.0;
    const double f = 220.0 * (1 + note % 7 * 0.125);
    const double fade = 1.0 - static_cast<double>(i % 11025) / 11025.0;
    for (int ch = 0; ch < 2; ++ch) {
      int32_t s = 0;
      if (!silent)
        s = static_cast<int32_t>(9000 * fade * std::sin(2 * std::numbers::pi * f * t + ch) +
                                 3000 * fade * std::sin(2 * std::numbers::pi * 2 * f * t)) +
            static_cast<int32_t>(rng() % 9) - 4;
      PutLE(out, static_cast<uint16_t>(static_cast<int16_t>(s)), 2);
    }
  }
  return out;
}

// Random bytes: no match is ever found, so the stream is all literals.
Bytes Literal(size_t bytes) {
  std::mt19937 rng(8);
  Bytes out(bytes);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

}  // namespace

bool MakeSample(const std::string& kind, size_t bytes, Sample& sample) {
  sample.kind = kind;
  if (kind == "bitmap24")
    sample.data = Bitmap24(bytes);
  else if (kind == "pcm16")
    sample.data = Pcm16(bytes);
  else if (kind == "literal")
    sample.data = Literal(bytes);
  else
    return false;
  sample.stream = GreedyEncode(sample.data);
  return true;
}

std::vector<Sample> MakeSamples(size_t bytesPerKind) {
  std::vector<Sample> samples;
  for (const char* kind : {"bitmap24", "pcm16", "literal"}) {
    Sample s;
    MakeSample(kind, bytesPerKind, s);
    samples.push_back(std::move(s));
  }
  return samples;
}

}  // namespace pacbench
