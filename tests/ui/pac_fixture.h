// Writes small PAC1 archives for the window's tests: stored entries, and
// CMP1 entries whose stream is nothing but literals (a 1 bit, then the
// byte's 8 bits, most significant first; the last byte padded with zeros).
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace fixture {

using Bytes = std::vector<uint8_t>;

struct Entry {
  std::string name;  // at most 16 bytes
  Bytes data;        // as stored in the archive
  uint32_t method = 0;
};

inline constexpr uint32_t kCmp1 = 0x31504D43;

inline void PutLE32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Entry Stored(const std::string& name, const Bytes& data) { return {name, data, 0}; }

// A CMP1 entry that decodes to `plain`.
inline Entry Compressed(const std::string& name, const Bytes& plain) {
  Bytes stream;
  uint32_t acc = 0;
  int bits = 0;
  auto put = [&](uint32_t bit) {
    acc = acc << 1 | bit;
    if (++bits == 8) {
      stream.push_back(static_cast<uint8_t>(acc));
      acc = 0;
      bits = 0;
    }
  };
  for (uint8_t byte : plain) {
    put(1);
    for (int i = 7; i >= 0; --i) put((byte >> i) & 1u);
  }
  while (bits != 0) put(0);
  Bytes data;
  PutLE32(data, 0);
  PutLE32(data, static_cast<uint32_t>(plain.size()));
  PutLE32(data, static_cast<uint32_t>(stream.size()));
  data.insert(data.end(), stream.begin(), stream.end());
  return {name, data, kCmp1};
}

// `count` overrides the header's entry count, for damaged archives.
inline Bytes Archive(const std::vector<Entry>& entries, int64_t count = -1) {
  Bytes out = Text("PAC1");
  PutLE32(out, count < 0 ? static_cast<uint32_t>(entries.size()) : static_cast<uint32_t>(count));
  for (const Entry& e : entries) {
    Bytes name(16, 0);
    for (size_t i = 0; i < e.name.size() && i < 16; ++i) name[i] = static_cast<uint8_t>(e.name[i]);
    out.insert(out.end(), name.begin(), name.end());
    PutLE32(out, static_cast<uint32_t>(e.data.size()));
    PutLE32(out, e.method);
    out.insert(out.end(), 8, 0);
  }
  for (const Entry& e : entries) out.insert(out.end(), e.data.begin(), e.data.end());
  return out;
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace fixture
