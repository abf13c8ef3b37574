#include "entry_names.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "pac_format.h"

namespace pac {

namespace {

// One conversion descriptor per direction and thread, opened on first use:
// opening one takes a lock inside the C library that worker threads naming
// entries at once would contend for, and costs more than converting a name.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() {
    if (usable()) iconv_close(cd_);
  }

  // Converts all of `in`, or returns nullopt at the first byte sequence
  // that has no counterpart. Names are at most a few dozen bytes, so one
  // fixed output block is enough for any input this program converts;
  // longer input is converted in several passes.
  std::optional<std::string> operator()(std::string_view in) {
    if (!usable()) return std::nullopt;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    std::string result;
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    while (srcLeft > 0) {
      char block[256];
      char* dst = block;
      size_t dstLeft = sizeof block;
      const size_t rc = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
      result.append(block, static_cast<size_t>(dst - block));
      // EILSEQ, or an incomplete sequence at the end
      if (rc == static_cast<size_t>(-1) && errno != E2BIG) return std::nullopt;
    }
    return result;
  }

 private:
  bool usable() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t cd_;
};

}  // namespace

ContentKind ClassifyStream(std::span<const uint8_t> stream) {
  if (stream.size() < 2) return ContentKind::Other;
  switch (LoadLE16(stream.data())) {
    case kBitmapMarker: return ContentKind::Bitmap;
    case kRiffMarker: return ContentKind::Riff;
    default: return ContentKind::Other;
  }
}

std::string_view ExtensionFor(ContentKind kind) {
  switch (kind) {
    case ContentKind::Bitmap: return ".bmp";
    case ContentKind::Riff: return ".wav";
    case ContentKind::Other: break;
  }
  return {};
}

std::optional<std::string> Cp932ToUtf8(std::string_view cp932) {
  thread_local Converter fromCp932("UTF-8", "CP932");
  return fromCp932(cp932);
}

std::optional<std::string> Utf8ToCp932(std::string_view utf8) {
  thread_local Converter toCp932("CP932", "UTF-8");
  return toCp932(utf8);
}

bool IsUsableName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("\\/:") == std::string_view::npos;
}

std::string ChangeFileExt(std::string_view name, std::string_view ext) {
  const size_t dot = name.rfind('.');
  std::string result(name.substr(0, dot));
  result += ext;
  return result;
}

std::string PrintableName(std::string_view cp932) {
  if (auto decoded = Cp932ToUtf8(cp932)) return *decoded;
  // Decode the longest valid prefix, escape one byte, and go on.
  std::string result;
  size_t pos = 0;
  while (pos < cp932.size()) {
    size_t good = cp932.size() - pos;
    std::optional<std::string> part;
    while (good > 0 && !(part = Cp932ToUtf8(cp932.substr(pos, good)))) --good;
    if (good > 0) {
      result += *part;
      pos += good;
      continue;
    }
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<uint8_t>(cp932[pos]));
    result += escaped;
    ++pos;
  }
  return result;
}

OutputName EntryOutputName(const PacEntry& entry, std::span<const uint8_t> entryHead) {
  const std::string_view stored = entry.NameBytes();
  const std::optional<std::string> decoded = Cp932ToUtf8(stored);
  if (!decoded || !IsUsableName(*decoded)) return {PrintableName(stored), false};

  ContentKind kind = ContentKind::Other;
  if (entry.IsCompressed()) {
    // The head is cut to the entry, so the view sees the same stream that
    // extraction decodes.
    const auto head = entryHead.first(std::min<size_t>(entryHead.size(), entry.size));
    if (const auto view = ViewCmpEntry(head)) kind = ClassifyStream(view->stream);
  }
  const std::string_view ext = ExtensionFor(kind);
  return {ext.empty() ? *decoded : ChangeFileExt(*decoded, ext), true};
}

}  // namespace pac
