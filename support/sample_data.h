// Generated stand-ins for the archive's content, for the tests and
// benchmarks of the encoder and the decoder: a 24-bit Windows bitmap, a
// 16-bit PCM RIFF/WAVE sound, plain text and random bytes. The same seed
// gives the same bytes on every machine.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <string_view>
#include <vector>

namespace pacsupport {

class SampleRng {
 public:
  explicit SampleRng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
  double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }

 private:
  uint64_t state_;
};

// `n` random bytes below `alphabet`: fewer letters give more repeats.
inline std::vector<uint8_t> Random(size_t n, uint64_t seed, uint32_t alphabet = 256) {
  SampleRng rng(seed);
  std::vector<uint8_t> out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng.Below(alphabet));
  return out;
}

namespace detail {

inline void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
inline uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace detail

// A "BM" file, bottom-up rows padded to four bytes: a dithered vertical
// gradient, flat-coloured rectangles and discs, and a band of fine noise,
// roughly the mix of a game's backgrounds and sprites.
inline std::vector<uint8_t> MakeBitmap24(int width, int height, uint64_t seed) {
  using detail::Put16;
  using detail::Put32;
  SampleRng rng(seed);
  const uint32_t row = static_cast<uint32_t>((width * 3 + 3) & ~3);
  const uint32_t pixelBytes = row * static_cast<uint32_t>(height);
  std::vector<uint8_t> b{'B', 'M'};
  Put32(b, 54 + pixelBytes);
  Put32(b, 0);
  Put32(b, 54);
  Put32(b, 40);
  Put32(b, static_cast<uint32_t>(width));
  Put32(b, static_cast<uint32_t>(height));
  Put16(b, 1);
  Put16(b, 24);
  Put32(b, 0);
  Put32(b, pixelBytes);
  Put32(b, 2835);
  Put32(b, 2835);
  Put32(b, 0);
  Put32(b, 0);

  struct Shape {
    int x0, y0, x1, y1;
    bool disc;
    uint8_t rgb[3];
  };
  std::vector<Shape> shapes;
  for (int i = 0; i < 12; ++i) {
    Shape s{};
    s.x0 = static_cast<int>(rng.Below(static_cast<uint32_t>(width)));
    s.y0 = static_cast<int>(rng.Below(static_cast<uint32_t>(height)));
    s.x1 = s.x0 + 20 + static_cast<int>(rng.Below(static_cast<uint32_t>(width / 3 + 1)));
    s.y1 = s.y0 + 20 + static_cast<int>(rng.Below(static_cast<uint32_t>(height / 3 + 1)));
    s.disc = rng.Below(2) == 0;
    for (uint8_t& c : s.rgb) c = static_cast<uint8_t>(rng.Below(256));
    shapes.push_back(s);
  }
  const int noiseTop = height / 5, noiseBottom = noiseTop + height / 10;
  for (int y = 0; y < height; ++y) {
    const size_t rowStart = b.size();
    for (int x = 0; x < width; ++x) {
      int rgb[3] = {40 + 150 * y / height, 80 + 100 * y / height, 200 - 60 * y / height};
      const int dither = static_cast<int>(rng.Below(3)) - 1;
      for (int& c : rgb) c += dither;
      for (const Shape& s : shapes) {
        const bool inside = s.disc ? std::hypot(x - (s.x0 + s.x1) / 2.0, y - (s.y0 + s.y1) / 2.0) < (s.x1 - s.x0) / 2.0
                                   : x >= s.x0 && x < s.x1 && y >= s.y0 && y < s.y1;
        if (inside)
          for (int c = 0; c < 3; ++c) rgb[c] = s.rgb[c];
      }
      if (y >= noiseTop && y < noiseBottom)
        for (int& c : rgb) c += static_cast<int>(rng.Below(41)) - 20;
      for (int c = 2; c >= 0; --c) b.push_back(detail::Clamp(rgb[c]));  // stored blue, green, red
    }
    b.resize(rowStart + row, 0);
  }
  return b;
}

// A RIFF/WAVE file of 44.1 kHz 16-bit mono PCM: short tones with decaying
// envelopes and a little noise, separated by silence, like sound effects
// and voice lines.
inline std::vector<uint8_t> MakePcm16(double seconds, uint64_t seed) {
  using detail::Put16;
  using detail::Put32;
  constexpr uint32_t kRate = 44100;
  SampleRng rng(seed);
  const auto samples = static_cast<uint32_t>(seconds * kRate);
  std::vector<uint8_t> b{'R', 'I', 'F', 'F'};
  Put32(b, 36 + samples * 2);
  for (char c : std::string_view("WAVEfmt ")) b.push_back(static_cast<uint8_t>(c));
  Put32(b, 16);
  Put16(b, 1);
  Put16(b, 1);
  Put32(b, kRate);
  Put32(b, kRate * 2);
  Put16(b, 2);
  Put16(b, 16);
  for (char c : std::string_view("data")) b.push_back(static_cast<uint8_t>(c));
  Put32(b, samples * 2);

  uint32_t i = 0;
  while (i < samples) {
    const uint32_t silence = rng.Below(kRate / 4);
    for (uint32_t k = 0; k < silence && i < samples; ++k, ++i) Put16(b, 0);
    const uint32_t length = kRate / 8 + rng.Below(kRate / 2);
    const double f1 = 110 + 800 * rng.Unit(), f2 = f1 * (1.5 + rng.Unit());
    const double amplitude = 4000 + 20000 * rng.Unit();
    for (uint32_t k = 0; k < length && i < samples; ++k, ++i) {
      const double t = static_cast<double>(k) / kRate;
      const double envelope = std::exp(-4.0 * t) * std::min(1.0, t * 200);
      const double v = amplitude * envelope *
                           (std::sin(2 * std::numbers::pi * f1 * t) + 0.4 * std::sin(2 * std::numbers::pi * f2 * t)) +
                       (rng.Unit() - 0.5) * 60;
      Put16(b, static_cast<uint16_t>(static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)))));
    }
  }
  return b;
}

// Sentences of common English words with punctuation and line breaks.
inline std::vector<uint8_t> MakeText(size_t bytes, uint64_t seed) {
  static constexpr std::string_view kWords[] = {
      "the",     "of",      "and",    "a",      "to",      "in",       "is",       "you",   "that",   "it",     "he",
      "was",     "for",     "on",     "are",    "as",      "with",     "his",      "they",  "at",     "be",     "this",
      "have",    "from",    "or",     "one",    "had",     "by",       "word",     "but",   "not",    "what",   "all",
      "were",    "we",      "when",   "your",   "can",     "said",     "there",    "use",   "an",     "each",   "which",
      "she",     "do",      "how",    "their",  "if",      "will",     "up",       "other", "about",  "out",    "many",
      "then",    "them",    "these",  "so",     "some",    "her",      "would",    "make",  "like",   "him",    "into",
      "time",    "has",     "look",   "two",    "more",    "write",    "go",       "see",   "number", "no",     "way",
      "could",   "people",  "my",     "than",   "first",   "water",    "been",     "call",  "who",    "castle", "sword",
      "village", "morning", "letter", "window", "promise", "festival", "remember", "quiet"};
  constexpr uint32_t kCount = sizeof kWords / sizeof kWords[0];
  SampleRng rng(seed);
  std::vector<uint8_t> b;
  b.reserve(bytes + 16);
  bool capital = true;
  size_t lineLength = 0;
  while (b.size() < bytes) {
    // Frequent words far more often than rare ones, as in real text.
    const uint32_t r = rng.Below(kCount);
    const std::string_view w = kWords[rng.Below(2) == 0 ? r * r / kCount : r];
    for (size_t k = 0; k < w.size(); ++k)
      b.push_back(static_cast<uint8_t>(k == 0 && capital ? w[k] - 'a' + 'A' : w[k]));
    lineLength += w.size() + 1;
    capital = false;
    const uint32_t p = rng.Below(100);
    if (p < 8) {
      b.push_back('.');
      capital = true;
    } else if (p < 14) {
      b.push_back(',');
    }
    if (lineLength > 70) {
      b.push_back('\n');
      lineLength = 0;
    } else {
      b.push_back(' ');
    }
  }
  b.resize(bytes);
  return b;
}

}  // namespace pacsupport
