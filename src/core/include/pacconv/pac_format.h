// Byte layout of a PAC1 archive and of the head of a CMP1 entry.
//
//   archive : PacHeader (8) | count x PacEntry (32) | entry data, back to back
//   CMP1    : CmpHeader (12) | bit stream (packedSize bytes)
//
// Every integer is a little-endian unsigned 32-bit value. Records are parsed
// byte by byte, so no alignment or host byte order is assumed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace pacconv {

inline constexpr uint32_t kPacMagic = 0x31434150;  // "PAC1"
inline constexpr uint32_t kCmpMagic = 0x31504D43;  // "CMP1"

inline constexpr size_t kPacHeaderSize = 8;
inline constexpr size_t kPacEntrySize = 32;
inline constexpr size_t kNameFieldSize = 16;
inline constexpr size_t kCmpHeaderSize = 12;

// The first two stream bytes, as a little-endian 16-bit value, tell what a
// CMP1 entry decodes to without decoding it.
inline constexpr uint16_t kBitmapMarker = 0x53A1;  // literals 'B', 'M'..
inline constexpr uint16_t kRiffMarker = 0x52A9;    // literals 'R', 'I'..

inline uint16_t LoadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline uint32_t LoadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

inline void StoreLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

struct PacHeader {
  uint32_t magic = 0;
  uint32_t count = 0;
};

struct PacEntry {
  std::array<uint8_t, kNameFieldSize> name{};
  uint32_t size = 0;
  uint32_t method = 0;
  std::array<uint8_t, 8> reserved{};

  bool IsCompressed() const { return method == kCmpMagic; }
  // The name field up to its first NUL; all 16 bytes when there is none.
  std::string_view NameBytes() const;
};

struct CmpHeader {
  uint32_t reserved = 0;
  uint32_t origSize = 0;
  uint32_t packedSize = 0;
};

PacHeader ParsePacHeader(std::span<const uint8_t, kPacHeaderSize> bytes);
PacEntry ParsePacEntry(std::span<const uint8_t, kPacEntrySize> bytes);
void SerializePacHeader(const PacHeader& header, std::span<uint8_t, kPacHeaderSize> out);
void SerializePacEntry(const PacEntry& entry, std::span<uint8_t, kPacEntrySize> out);

// A CMP1 entry as the decoder sees it: its head and the part of the stream
// that lies inside the entry (packedSize is cut to the entry's own bytes).
struct CmpView {
  CmpHeader header;
  std::span<const uint8_t> stream;
};

// Returns nullopt for an entry too short to hold its 12-byte head.
std::optional<CmpView> ViewCmpEntry(std::span<const uint8_t> entryBytes);

// The most bytes an intact entry's stream of `packedSize` bytes can claim:
// 8.5 x packedSize + 17, rounded down. A match costs 16 bits and yields at
// most 17 bytes, the best any item does, so a larger origSize is damage and
// must not size an allocation. Cannot overflow for any size_t argument.
inline constexpr uint64_t MaxDecodedSize(uint64_t packedSize) { return packedSize / 2 * 17 + packedSize % 2 * 8 + 17; }

}  // namespace pacconv
