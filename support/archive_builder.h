// Builds PAC1 archives and CMP1 streams byte by byte, so that each test
// shows the exact bytes it feeds the converter.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "pacconv/pac_format.h"

namespace pacsupport {

using Bytes = std::vector<uint8_t>;

inline Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Writes CMP1 items MSB first; Finish pads the last byte with zero bits.
class StreamWriter {
 public:
  StreamWriter& Literal(uint8_t c) {
    Bits(1, 1);
    Bits(c, 8);
    return *this;
  }
  StreamWriter& Literals(std::string_view s) {
    for (char c : s) Literal(static_cast<uint8_t>(c));
    return *this;
  }
  // A match at absolute window position `pos` producing `length` (2..17) bytes.
  StreamWriter& Match(uint32_t pos, uint32_t length) {
    Bits(0, 1);
    Bits(pos, 11);
    Bits(length - 2, 4);
    return *this;
  }
  StreamWriter& Bits(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if (bitCount_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bitCount_ % 8));
      ++bitCount_;
    }
    return *this;
  }
  Bytes Finish() const { return bytes_; }

 private:
  Bytes bytes_;
  size_t bitCount_ = 0;
};

// The bytes of a CMP1 entry: 12-byte head, then the stream.
inline Bytes CmpEntry(const Bytes& stream, uint32_t origSize, uint32_t packedSize, uint32_t reserved = 0) {
  Bytes out(pacconv::kCmpHeaderSize);
  pacconv::StoreLE32(&out[0], reserved);
  pacconv::StoreLE32(&out[4], origSize);
  pacconv::StoreLE32(&out[8], packedSize);
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}
inline Bytes CmpEntry(const Bytes& stream, uint32_t origSize) {
  return CmpEntry(stream, origSize, static_cast<uint32_t>(stream.size()));
}

struct FixtureEntry {
  Bytes name;  // raw name-field bytes, at most 16
  Bytes data;
  uint32_t method = 0;  // anything but kCmpMagic stores the entry
  Bytes reserved = Bytes(8, 0);
  // When set, the directory claims this size instead of data.size().
  int64_t sizeOverride = -1;
};

inline FixtureEntry Stored(std::string_view name, std::string_view data) { return {ToBytes(name), ToBytes(data)}; }
inline FixtureEntry Stored(std::string_view name, Bytes data) { return {ToBytes(name), std::move(data)}; }
inline FixtureEntry Compressed(std::string_view name, Bytes entryBytes) {
  return {ToBytes(name), std::move(entryBytes), pacconv::kCmpMagic};
}

// A stream of nothing but literals: decodes to `plain` whatever the window.
inline Bytes LiteralStream(const Bytes& plain) {
  StreamWriter w;
  for (uint8_t b : plain) w.Literal(b);
  return w.Finish();
}

// A CMP1 entry that decodes to `plain`, with a stream of literals.
inline FixtureEntry CompressedLiterals(std::string_view name, const Bytes& plain) {
  return Compressed(name, CmpEntry(LiteralStream(plain), static_cast<uint32_t>(plain.size())));
}

// A CMP1 stream that decodes to `size` bytes of repeating text, mostly
// matches: large entries for little fixture.
inline Bytes RepeatingStream(uint32_t size) {
  StreamWriter w;
  w.Literals("parallel");
  for (uint32_t n = 8; n < size; n += 17) w.Match(2031 + n % 64, 17);
  return w.Finish();
}

// header, directory, then the data of every entry back to back.
inline Bytes BuildArchive(const std::vector<FixtureEntry>& entries, int64_t countOverride = -1) {
  Bytes out(pacconv::kPacHeaderSize + pacconv::kPacEntrySize * entries.size());
  const auto count = static_cast<uint32_t>(countOverride >= 0 ? countOverride : static_cast<int64_t>(entries.size()));
  pacconv::SerializePacHeader({pacconv::kPacMagic, count}, std::span<uint8_t, pacconv::kPacHeaderSize>(out.data(), 8));
  for (size_t i = 0; i < entries.size(); ++i) {
    const FixtureEntry& e = entries[i];
    pacconv::PacEntry record;
    std::copy_n(e.name.begin(), std::min(e.name.size(), record.name.size()), record.name.begin());
    record.size = static_cast<uint32_t>(e.sizeOverride >= 0 ? e.sizeOverride : static_cast<int64_t>(e.data.size()));
    record.method = e.method;
    std::copy_n(e.reserved.begin(), std::min(e.reserved.size(), record.reserved.size()), record.reserved.begin());
    pacconv::SerializePacEntry(record, std::span<uint8_t, pacconv::kPacEntrySize>(
                                           out.data() + pacconv::kPacHeaderSize + i * pacconv::kPacEntrySize, 32));
  }
  for (const FixtureEntry& e : entries) out.insert(out.end(), e.data.begin(), e.data.end());
  return out;
}

}  // namespace pacsupport
