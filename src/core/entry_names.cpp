#include "pacconv/entry_names.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <utility>

#include "pacconv/failures.h"
#include "pacconv/os.h"

namespace pacconv {

namespace {

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void LowerAsciiLetters(std::string& text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// Lead bytes of CP932's double-byte characters; what follows one is its trail.
bool IsLeadByte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Single bytes that Windows maps to U+0080 and U+F8F0-F8F3 and other
// systems refuse: no character of the code page.
bool IsNoCharacter(uint8_t b) { return b == 0x80 || b == 0xA0 || b >= 0xFD; }

bool HasNoCharacterByte(std::string_view cp932) {
  for (size_t i = 0; i < cp932.size(); ++i) {
    const auto b = static_cast<uint8_t>(cp932[i]);
    if (IsLeadByte(b))
      ++i;
    else if (IsNoCharacter(b))
      return true;
  }
  return false;
}

// The UTF-8 character starting at `at` (a valid sequence assumed).
std::string_view Utf8CharAt(std::string_view s, size_t at) {
  const auto b = static_cast<uint8_t>(s[at]);
  const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  return s.substr(at, std::min(n, s.size() - at));
}

// The first character of `utf8` whose CP932 form does not read back as
// itself, and what it reads back as.
std::string WhatDoesNotRoundTrip(std::string_view utf8) {
  for (size_t at = 0; at < utf8.size();) {
    const std::string_view c = Utf8CharAt(utf8, at);
    at += c.size();
    std::string stored, back;
    if (os::Utf8ToCp932(c, stored) != os::Conversion::Ok) continue;
    if (Cp932ToUtf8(stored, back) == Decoded::Ok && back == c) continue;
    return NoCp932Form(c, stored, back);
  }
  return NoCp932Form();
}

bool IsWindowsDeviceName(std::string_view name) {
  // The part before the first dot counts, with trailing spaces dropped.
  std::string stem = AsciiLower(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  static constexpr std::array<std::string_view, 6> kPlain = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  if (std::find(kPlain.begin(), kPlain.end(), stem) != kPlain.end()) return true;
  // COM0 and LPT0 too: newer Windows opens them as devices.
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '0' && stem[3] <= '9';
}

[[maybe_unused]] std::string WhyNotAWindowsName(std::string_view name) {
  if (IsWindowsDeviceName(name)) return WindowsRefuses(WindowsRule::Device);
  if (name.back() == '.' || name.back() == ' ') return WindowsRefuses(WindowsRule::TrailingDotOrSpace);
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return WindowsRefuses(WindowsRule::ControlCharacter);
    if (std::string_view("<>\"|?*").find(c) != std::string_view::npos) return WindowsRefuses(WindowsRule::Character, c);
  }
  return {};
}

}  // namespace

ContentKind ClassifyStream(std::span<const uint8_t> stream) {
  if (stream.size() < 2) return ContentKind::Other;
  switch (LoadLE16(stream.data())) {
    case kBitmapMarker: return ContentKind::Bitmap;
    case kRiffMarker: return ContentKind::Riff;
    default: return ContentKind::Other;
  }
}

std::string_view ExtensionFor(ContentKind kind, BitmapForm form) {
  switch (kind) {
    case ContentKind::Bitmap: return form == BitmapForm::Png ? ".png" : ".bmp";
    case ContentKind::Riff: return ".wav";
    case ContentKind::Other: break;
  }
  return {};
}

Decoded Cp932ToUtf8(std::string_view cp932, std::string& utf8) {
  // Most names are ASCII, which CP932 keeps as it is.
  if (IsAscii(cp932)) {
    utf8.assign(cp932);
    return Decoded::Ok;
  }
  if (HasNoCharacterByte(cp932)) return Decoded::Invalid;
  switch (os::Cp932ToUtf8(cp932, utf8)) {
    case os::Conversion::Ok: return Decoded::Ok;
    case os::Conversion::Invalid: return Decoded::Invalid;
    case os::Conversion::NoResources: break;
  }
  return Decoded::NoResources;
}

Encoded Utf8ToCp932(std::string_view utf8) {
  Encoded result;
  if (IsAscii(utf8)) {
    result.cp932.assign(utf8);
    return result;
  }
  switch (os::Utf8ToCp932(utf8, result.cp932)) {
    case os::Conversion::Ok: break;
    case os::Conversion::Invalid: result.problem = NotCp932(); return result;
    case os::Conversion::NoResources: result.noResources = true; return result;
  }
  std::string back;
  const Decoded decoded = Cp932ToUtf8(result.cp932, back);
  if (decoded == Decoded::NoResources) result.noResources = true;
  if (decoded != Decoded::Ok || back != utf8) result.problem = WhatDoesNotRoundTrip(utf8);
  return result;
}

namespace {

// What no system takes as a plain name inside a folder.
bool IsNoName(std::string_view name) {
  // Called for every entry list shows: find_first_of would call memchr
  // over the separators once per character of the name.
  const auto separator = [](char c) { return c == '\\' || c == '/' || c == ':'; };
  return name.empty() || name == "." || name == ".." || std::any_of(name.begin(), name.end(), separator);
}

std::string WhyWindowsRefuses(std::string_view name) {
  if constexpr (os::kWindowsNames) {
    if (std::string why = WhyNotAWindowsName(name); !why.empty()) return NotAFileName(why);
  }
  return {};
}

}  // namespace

std::string WhyNotAFileName(std::string_view name) {
  if (IsNoName(name)) return NotAFileName();
  return WhyWindowsRefuses(name);
}

std::string WhyNotAnOutputPath(std::string_view path) {
  if constexpr (os::kWindowsNames) {
    while (!path.empty() && os::IsPathSeparator(path.back())) path.remove_suffix(1);
    if (IsWindowsDeviceName(FileNameOf(path))) return WindowsRefuses(WindowsRule::Device);
  }
  return {};
}

namespace {
constexpr std::string_view kSeparators = os::kWindowsNames ? "\\/:" : "/";
}  // namespace

std::string_view FileNameOf(std::string_view path) {
  const size_t last = path.find_last_of(kSeparators);
  return last == std::string_view::npos ? path : path.substr(last + 1);
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
  const size_t nameStart = path.find_last_of(kSeparators);
  const size_t dot = path.rfind('.');
  std::string result(dot == std::string_view::npos || (nameStart != std::string_view::npos && dot < nameStart)
                         ? path
                         : path.substr(0, dot));
  result += ext;
  return result;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  LowerAsciiLetters(out);
  return out;
}

std::string PrintableName(std::string_view cp932) {
  std::string decoded;
  if (Cp932ToUtf8(cp932, decoded) == Decoded::Ok) return decoded;
  // Character by character: a byte that does not decode is escaped and
  // the next one starts afresh.
  std::string result;
  for (size_t pos = 0; pos < cp932.size();) {
    const size_t length = IsLeadByte(static_cast<uint8_t>(cp932[pos])) && pos + 1 < cp932.size() ? 2 : 1;
    if (Cp932ToUtf8(cp932.substr(pos, length), decoded) == Decoded::Ok) {
      result += decoded;
      pos += length;
      continue;
    }
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<uint8_t>(cp932[pos]));
    result += escaped;
    ++pos;
  }
  return result;
}

OutputName EntryOutputName(const PacEntry& entry, std::span<const uint8_t> entryHead, BitmapForm form) {
  const std::string_view stored = entry.NameBytes();
  OutputName out;
  switch (Cp932ToUtf8(stored, out.name)) {
    case Decoded::Ok: break;
    case Decoded::Invalid:
      out.name = PrintableName(stored);
      out.problem = NotAFileName();
      return out;
    case Decoded::NoResources: out.noResources = true; return out;
  }
  // The stored name must be a name at all: no extension makes ".." or
  // "a/b" one.
  if (IsNoName(out.name)) {
    out.problem = NotAFileName();
    return out;
  }

  if (entry.IsCompressed()) {
    // The head is cut to the entry, so the view sees the same stream that
    // extraction decodes.
    const auto head = entryHead.first(std::min<size_t>(entryHead.size(), entry.size));
    if (const auto view = ViewCmpEntry(head)) out.kind = ClassifyStream(view->stream);
  }
  if (const std::string_view ext = ExtensionFor(out.kind, form); !ext.empty()) out.name = ChangeFileExt(out.name, ext);
  // What Windows refuses or alters is the name as written: "trail." stored
  // for a bitmap is written as trail.bmp, which Windows keeps as it is.
  out.problem = WhyWindowsRefuses(out.name);
  return out;
}

namespace {

// Unicode's simple case folding of the cased letters CP932 decodes to.
// Every other character of CP932 folds to itself, or to one that CP932
// lacks (the Angstrom sign to å), which no other name can meet.
uint32_t FoldCodePoint(uint32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;                 // Ａ-Ｚ
  if (c >= 0x0391 && c <= 0x03A9 && c != 0x03A2) return c + 0x20;  // Α-Ω
  if (c >= 0x0410 && c <= 0x042F) return c + 0x20;                 // А-Я
  if (c >= 0x0400 && c <= 0x040F) return c + 0x50;                 // Ё and its row
  if (c >= 0x2160 && c <= 0x216F) return c + 0x10;                 // Ⅰ-Ⅿ
  return c;
}

void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// FoldCase into `out`, whose memory is kept for the next name.
void FoldCaseInto(std::string_view utf8, std::string& out) {
  // Most names are ASCII, folded in place.
  if (IsAscii(utf8)) {
    out.assign(utf8);
    LowerAsciiLetters(out);
    return;
  }
  out.clear();
  for (size_t at = 0; at < utf8.size();) {
    const auto b = static_cast<uint8_t>(utf8[at]);
    // Only two- and three-byte characters have partners here; anything
    // else, and bytes that are not UTF-8, go as they are.
    const size_t n = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 1;
    if (n == 1 || at + n > utf8.size()) {
      out += static_cast<char>(b < 0x80 ? FoldCodePoint(b) : b);
      ++at;
      continue;
    }
    uint32_t c = b & (n == 2 ? 0x1F : 0x0F);
    for (size_t i = 1; i < n; ++i) c = c << 6 | (static_cast<uint8_t>(utf8[at + i]) & 0x3F);
    const uint32_t folded = FoldCodePoint(c);
    if (folded == c)
      out.append(utf8.substr(at, n));
    else
      AppendUtf8(out, folded);
    at += n;
  }
}

}  // namespace

std::string FoldCase(std::string_view utf8) {
  std::string out;
  FoldCaseInto(utf8, out);
  return out;
}

std::optional<CaseMatch> CaseCollisions::Add(uint32_t index, std::string_view outputName) {
  const uint32_t hash = Fold(outputName);
  if (2 * (folds_ + 1) > slots_.size()) Grow();
  const size_t mask = slots_.size() - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    Slot& slot = slots_[at];
    if (slot.first == kNone) {
      slot = {hash, Remember(index, outputName)};
      ++folds_;
      return std::nullopt;
    }
    if (slot.hash == hash && HasFold(slot.first)) return AddSpelling(slot.first, index, outputName);
  }
}

void CaseCollisions::Prefetch(std::string_view outputName) {
  if (slots_.empty()) return;
  __builtin_prefetch(&slots_[Fold(outputName) & (slots_.size() - 1)]);
}

uint32_t CaseCollisions::Fold(std::string_view name) {
  if (hasFolded_ && name == foldedName_) return foldedHash_;
  foldedName_.assign(name);
  FoldCaseInto(name, folded_);
  foldedHash_ = static_cast<uint32_t>(std::hash<std::string_view>{}(folded_));
  hasFolded_ = true;
  return foldedHash_;
}

std::string_view CaseCollisions::NameOf(uint32_t spelling) const {
  const size_t end = spelling + 1 < spellings_.size() ? spellings_[spelling + 1].nameAt : names_.size();
  return std::string_view(names_).substr(spellings_[spelling].nameAt, end - spellings_[spelling].nameAt);
}

bool CaseCollisions::HasFold(uint32_t spelling) {
  FoldCaseInto(NameOf(spelling), otherFold_);
  return otherFold_ == folded_;
}

uint32_t CaseCollisions::Remember(uint32_t index, std::string_view name) {
  spellings_.push_back({.nameAt = names_.size(), .index = index});
  names_.append(name);
  return static_cast<uint32_t>(spellings_.size() - 1);
}

std::optional<CaseMatch> CaseCollisions::AddSpelling(uint32_t first, uint32_t index, std::string_view name) {
  std::optional<CaseMatch> match;
  bool known = false;
  uint32_t last = first;
  for (uint32_t s = first; s != kNone; s = spellings_[s].next) {
    last = s;
    if (NameOf(s) == name)
      known = true;
    else if (!match)
      match = CaseMatch{spellings_[s].index, std::string(NameOf(s))};
  }
  if (!known) {
    const uint32_t added = Remember(index, name);
    spellings_[last].next = added;
  }
  return match;
}

void CaseCollisions::Reserve(size_t names) {
  spellings_.reserve(names);
  names_.reserve(names * 16);
}

void CaseCollisions::Grow() {
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(std::max<size_t>(64, 2 * slots_.size())));
  const size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.first == kNone) continue;
    size_t at = slot.hash & mask;
    while (slots_[at].first != kNone) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

std::string TemporaryFileName(uint64_t random) {
  char name[32];
  std::snprintf(name, sizeof name, ".pacconv-%016llx", static_cast<unsigned long long>(random));
  return name;
}

bool IsTemporaryFileName(std::string_view name) {
  const auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  constexpr std::string_view kExtract = ".pacconv-";
  return name.size() == kExtract.size() + 16 && name.starts_with(kExtract) &&
         std::all_of(name.begin() + kExtract.size(), name.end(), isHex);
}

namespace {
constexpr std::string_view kArchiveTemporaryMark = ".tmp-";
constexpr std::string_view kArchiveTemporaryAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kArchiveTemporaryLetters = 6;
static_assert(kArchiveTemporaryAlphabet.size() == 62);
}  // namespace

std::string ArchiveTemporarySuffix(uint64_t random) {
  std::string suffix(kArchiveTemporaryMark);
  for (int i = 0; i < kArchiveTemporaryLetters; ++i, random /= kArchiveTemporaryAlphabet.size())
    suffix += kArchiveTemporaryAlphabet[static_cast<size_t>(random % kArchiveTemporaryAlphabet.size())];
  return suffix;
}

bool IsArchiveTemporaryName(std::string_view name, std::string_view archiveFileName) {
  if (archiveFileName.empty() ||
      name.size() != archiveFileName.size() + kArchiveTemporaryMark.size() + kArchiveTemporaryLetters)
    return false;
  if (!name.starts_with(archiveFileName) ||
      name.substr(archiveFileName.size(), kArchiveTemporaryMark.size()) != kArchiveTemporaryMark)
    return false;
  return std::all_of(name.end() - kArchiveTemporaryLetters, name.end(),
                     [](char c) { return kArchiveTemporaryAlphabet.find(c) != std::string_view::npos; });
}

namespace {

// One character of a pattern or a name. A byte that does not start a valid
// UTF-8 sequence stands for itself, above every code point, so that no
// range of characters holds it by chance.
struct Char {
  uint32_t code = 0;
  size_t length = 1;
};

Char CharAt(std::string_view s, size_t at) {
  const auto b = static_cast<uint8_t>(s[at]);
  const size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  const Char raw{0x110000u + b, 1};
  if (n == 0 || at + n > s.size()) return raw;
  uint32_t code = n == 1 ? b : b & (0x7Fu >> n);
  for (size_t i = 1; i < n; ++i) {
    const auto c = static_cast<uint8_t>(s[at + i]);
    if ((c & 0xC0) != 0x80) return raw;
    code = code << 6 | (c & 0x3Fu);
  }
  return {code, n};
}

uint32_t OtherCase(uint32_t c) {
  if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
  return c;
}

bool InRange(uint32_t c, uint32_t low, uint32_t high) {
  return (c >= low && c <= high) || (OtherCase(c) >= low && OtherCase(c) <= high);
}

// A character of a pattern, a backslash taking the next one as it is.
Char LiteralAt(std::string_view pattern, size_t at) {
  if (pattern[at] != '\\' || at + 1 == pattern.size()) return CharAt(pattern, at);
  const Char escaped = CharAt(pattern, at + 1);
  return {escaped.code, escaped.length + 1};
}

// The set that starts after the "[" at `at - 1`: whether `c` is one of it,
// and where the pattern goes on after its "]". Nullopt when nothing closes
// it, and "[" is then a character like any other.
std::optional<size_t> MatchSet(std::string_view pattern, size_t at, uint32_t c, bool& in) {
  const bool negated = at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^');
  if (negated) ++at;
  bool found = false;
  for (bool first = true; at < pattern.size(); first = false) {
    if (pattern[at] == ']' && !first) {
      in = found != negated;
      return at + 1;
    }
    const Char low = LiteralAt(pattern, at);
    at += low.length;
    Char high = low;
    if (at + 1 < pattern.size() && pattern[at] == '-' && pattern[at + 1] != ']') {
      high = LiteralAt(pattern, at + 1);
      at += 1 + high.length;
    }
    found = found || InRange(c, low.code, high.code);
  }
  return std::nullopt;
}

// Whether the pattern item at `at` (anything but "*") matches `c`; `next`
// is where the pattern goes on after it.
bool ItemMatches(std::string_view pattern, size_t at, uint32_t c, size_t& next) {
  if (pattern[at] == '?') {
    next = at + 1;
    return true;
  }
  if (pattern[at] == '[') {
    bool in = false;
    if (const std::optional<size_t> end = MatchSet(pattern, at + 1, c, in)) {
      next = *end;
      return in;
    }
  }
  const Char literal = LiteralAt(pattern, at);
  next = at + literal.length;
  return literal.code == c || (literal.code < 0x80 && OtherCase(literal.code) == c);
}

}  // namespace

// Each "*" first takes nothing and then one more character whenever what
// follows it fails; only the last "*" needs to be taken back to, so the
// work grows with the product of the lengths at worst.
bool MatchesPattern(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0;
  size_t starNext = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starNext = ++p;
      starName = n;
      continue;
    }
    const Char c = CharAt(name, n);
    size_t next = 0;
    if (p < pattern.size() && ItemMatches(pattern, p, c.code, next)) {
      p = next;
      n += c.length;
      continue;
    }
    if (starNext == std::string_view::npos) return false;
    starName += CharAt(name, starName).length;
    n = starName;
    p = starNext;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

EntryFilter::EntryFilter(std::vector<std::string> include, std::vector<std::string> exclude)
    : include_(std::move(include)), exclude_(std::move(exclude)), matched_(include_.size(), false) {}

namespace {
bool AnyMatches(const std::vector<std::string>& patterns, std::string_view stored, std::string_view output) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
    return MatchesPattern(pattern, stored) || MatchesPattern(pattern, output);
  });
}
}  // namespace

bool EntryFilter::Chooses(std::string_view storedName, std::string_view outputName) const {
  if (!include_.empty() && !AnyMatches(include_, storedName, outputName)) return false;
  return !AnyMatches(exclude_, storedName, outputName);
}

void EntryFilter::Note(std::string_view storedName, std::string_view outputName) {
  for (size_t i = 0; i < include_.size(); ++i)
    if (!matched_[i]) matched_[i] = MatchesPattern(include_[i], storedName) || MatchesPattern(include_[i], outputName);
}

std::vector<std::string> EntryFilter::Unmatched() const {
  std::vector<std::string> unmatched;
  for (size_t i = 0; i < include_.size(); ++i)
    if (!matched_[i]) unmatched.push_back(include_[i]);
  return unmatched;
}

std::optional<std::string> DefaultFolderName(std::string_view archiveFileName) {
  std::string folder = ChangeFileExt(AsciiLower(archiveFileName), "");
  if (folder.empty() || folder == "." || folder == "..") return std::nullopt;
  return folder;
}

}  // namespace pacconv
