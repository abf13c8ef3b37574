// How an entry's stored name becomes the name of its output file. Every rule
// about names lives here, so that list, extract, the packer and the window
// always agree.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pac_format.h"

namespace pac {

enum class ContentKind { Other, Bitmap, Riff };

// Classifies a CMP1 stream by its first two bytes; a stream shorter than two
// bytes is Other.
ContentKind ClassifyStream(std::span<const uint8_t> stream);

// ".bmp", ".wav", or empty for Other.
std::string_view ExtensionFor(ContentKind kind);

// Stored names are code page 932 (Shift-JIS) bytes; nullopt when the bytes
// are not valid CP932.
std::optional<std::string> Cp932ToUtf8(std::string_view cp932);
// nullopt when the text has a character that CP932 cannot represent.
std::optional<std::string> Utf8ToCp932(std::string_view utf8);

// A decoded name that can only be a plain file inside the output folder:
// not empty, ".", "..", and without "\", "/" or ":".
bool IsUsableName(std::string_view utf8Name);

// Replaces the part of `name` from its last "." on with `ext`, or appends
// `ext` when there is no ".".
std::string ChangeFileExt(std::string_view name, std::string_view ext);

// The stored name for messages and listings: decoded, or with each byte that
// does not decode written as \xNN.
std::string PrintableName(std::string_view cp932);

struct OutputName {
  std::string name;     // UTF-8; for an unusable name, its printable form
  bool usable = false;  // judged on the stored name, before the extension
};

// The file that extraction writes for `entry`. `entryHead` is the start of
// the entry's bytes; the first 14 (head and the two marker bytes) suffice.
OutputName EntryOutputName(const PacEntry& entry, std::span<const uint8_t> entryHead);

// How many leading entry bytes EntryOutputName looks at.
inline constexpr size_t kEntryHeadSize = kCmpHeaderSize + 2;

}  // namespace pac
