/*
 * Turns the header and directory records of an archive into structs and back, field by field in
 * little-endian, so the result depends on neither the machine's byte order nor struct padding.
 * Parsing judges nothing: a wrong magic or size passes through for the caller to check. The head
 * of a compressed entry is decoded here too, while its stream stays a view into the caller's
 * bytes.
 */
#include "pacconv/pac_format.h"

#include <algorithm>
#include <cstring>

namespace pacconv {

std::string_view PacEntry::NameBytes() const {
  const auto* first = reinterpret_cast<const char*>(name.data());
  const void* nul = std::memchr(first, 0, name.size());
  const size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - first) : name.size();
  return {first, length};
}

PacHeader ParsePacHeader(std::span<const uint8_t, kPacHeaderSize> bytes) {
  return {LoadLE32(&bytes[0]), LoadLE32(&bytes[4])};
}

PacEntry ParsePacEntry(std::span<const uint8_t, kPacEntrySize> bytes) {
  PacEntry entry;
  std::copy_n(bytes.begin(), kNameFieldSize, entry.name.begin());
  entry.size = LoadLE32(&bytes[16]);
  entry.method = LoadLE32(&bytes[20]);
  std::copy_n(bytes.begin() + 24, entry.reserved.size(), entry.reserved.begin());
  return entry;
}

void SerializePacHeader(const PacHeader& header, std::span<uint8_t, kPacHeaderSize> out) {
  StoreLE32(&out[0], header.magic);
  StoreLE32(&out[4], header.count);
}

void SerializePacEntry(const PacEntry& entry, std::span<uint8_t, kPacEntrySize> out) {
  std::copy(entry.name.begin(), entry.name.end(), out.begin());
  StoreLE32(&out[16], entry.size);
  StoreLE32(&out[20], entry.method);
  std::copy(entry.reserved.begin(), entry.reserved.end(), out.begin() + 24);
}

std::optional<CmpView> ViewCmpEntry(std::span<const uint8_t> entryBytes) {
  if (entryBytes.size() < kCmpHeaderSize) return std::nullopt;
  const uint8_t* p = entryBytes.data();
  CmpView view;
  view.header = {LoadLE32(p), LoadLE32(p + 4), LoadLE32(p + 8)};
  const size_t room = entryBytes.size() - kCmpHeaderSize;
  // packedSize is only the archive's claim, so the view stops where the bytes do: a claim of 300
  // with 100 bytes left gives 100.
  view.stream = entryBytes.subspan(kCmpHeaderSize, std::min<size_t>(view.header.packedSize, room));
  return view;
}

}  // namespace pacconv
