#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>

#include "commands.h"
#include "inspect.h"
#include "report.h"

namespace pacconv {

namespace {

// A JSON string; bytes that are not UTF-8 (a file name may hold any) become
// U+FFFD, so the output is always valid JSON.
void AppendJson(std::string& out, std::string_view s) {
  out += '"';
  while (!s.empty()) {
    const auto plain =
        std::find_if(s.begin(), s.end(), [](char c) { return c < 0x20 || c > 0x7E || c == '"' || c == '\\'; });
    out.append(s.data(), static_cast<size_t>(plain - s.begin()));
    s.remove_prefix(static_cast<size_t>(plain - s.begin()));
    if (s.empty()) break;
    const auto [n, cp] = DecodeUtf8(s);
    if (n == 0) {
      out += "\\ufffd";
      s.remove_prefix(1);
      continue;
    }
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(cp));
      out += escaped;
    } else {
      out.append(s.substr(0, n));
    }
    s.remove_prefix(n);
  }
  out += '"';
}

void AppendHex(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const char b : bytes) {
    out += kDigits[static_cast<uint8_t>(b) >> 4];
    out += kDigits[static_cast<uint8_t>(b) & 0xF];
  }
}

// Rows are formatted into one buffer and written in large blocks: with a
// hundred thousand entries, formatting is most of what list does.
class Output {
 public:
  ~Output() { Flush(); }
  std::string& text() { return text_; }
  void Flush() {
    PrintOut(text_);
    text_.clear();
  }
  void MaybeFlush() {
    if (text_.size() >= kBlock) Flush();
  }

 private:
  static constexpr size_t kBlock = size_t{64} << 10;
  std::string text_;
};

// `text` right-aligned in `width` columns, or left-aligned with `left`.
void Pad(std::string& out, std::string_view text, size_t width, bool left = false) {
  if (!left && text.size() < width) out.append(width - text.size(), ' ');
  out.append(text);
  if (left && text.size() < width) out.append(width - text.size(), ' ');
}

void PadNumber(std::string& out, uint64_t n, size_t width) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  Pad(out, std::string_view(digits, static_cast<size_t>(end - digits)), width);
}

class TextList : public pac::ListEvents {
 public:
  void OnListed(uint32_t count) override {
    std::string& out = output_.text();
    out += std::to_string(count) + " entries\n";
    out += " index  method        size     decoded  name                output\n";
  }
  void OnEntry(const pac::ListedEntry& e) override {
    std::string& out = output_.text();
    PadNumber(out, e.index, 6);
    out += "  ";
    Pad(out, e.entry.IsCompressed() ? "CMP1" : "stored", 6, true);
    out += "  ";
    PadNumber(out, e.entry.size, 10);
    out += "  ";
    if (e.decodedSize)
      PadNumber(out, *e.decodedSize, 10);
    else
      Pad(out, "-", 10);
    out += "  ";
    const size_t nameStart = out.size();
    AppendShown(out, e.name);
    // Columns count bytes, as they always have.
    if (out.size() - nameStart < 18) out.append(18 - (out.size() - nameStart), ' ');
    out += "  ";
    if (e.output.usable())
      AppendShown(out, e.output.name);
    else
      out += "(unusable name)";
    if (e.sameIgnoringCase)
      out += "  (differs only in case from entry " + std::to_string(e.sameIgnoringCase->index) + ")";
    out += '\n';
    output_.MaybeFlush();
  }

 private:
  Output output_;
};

class JsonList : public pac::ListEvents {
 public:
  explicit JsonList(const std::string& archive) : archive_(archive) {}
  void OnListed(uint32_t count) override {
    listed_ = true;
    std::string& out = output_.text();
    out += "{\"archive\": ";
    AppendJson(out, archive_);
    out += ", \"count\": " + std::to_string(count) + ", \"entries\": [";
  }
  void OnEntry(const pac::ListedEntry& e) override {
    std::string& out = output_.text();
    out += rows_ == 0 ? "\n  {\"index\": " : ",\n  {\"index\": ";
    out += std::to_string(e.index);
    out += ", \"name\": ";
    if (e.nameDecodes)
      AppendJson(out, e.name);
    else
      out += "null";
    out += ", \"name_bytes\": \"";
    AppendHex(out, e.entry.NameBytes());
    out += e.entry.IsCompressed() ? "\", \"method\": \"CMP1\", \"size\": " : "\", \"method\": \"stored\", \"size\": ";
    out += std::to_string(e.entry.size);
    out += ", \"decoded_size\": ";
    out += e.decodedSize ? std::to_string(*e.decodedSize) : "null";
    out += ", \"output\": ";
    if (e.output.usable())
      AppendJson(out, e.output.name);
    else
      out += "null";
    out += ", \"same_ignoring_case_as\": ";
    out += e.sameIgnoringCase ? std::to_string(e.sameIgnoringCase->index) : "null";
    out += '}';
    ++rows_;
    output_.MaybeFlush();
  }
  // Nothing when the archive could not be listed at all: the error line
  // on stderr says why.
  void Finish(const pac::FailureReport& report) {
    if (!listed_) return;
    std::string& out = output_.text();
    out += rows_ == 0 ? "]" : "\n]";
    if (report.failure != pac::Failure::None) {
      out += ", \"error\": ";
      AppendJson(out, pac::Describe(report));
    }
    out += "}\n";
    output_.Flush();
  }

 private:
  const std::string& archive_;
  Output output_;
  unsigned rows_ = 0;
  bool listed_ = false;
};

}  // namespace

int RunList(const std::string& archive, bool json) {
  pac::FailureReport report;
  if (json) {
    JsonList list(archive);
    report = pac::ListArchive(archive, list);
    list.Finish(report);
  } else {
    TextList list;
    report = pac::ListArchive(archive, list);
  }
  if (!StdoutWritten()) return kExitFatal;
  return report.failure == pac::Failure::None ? kExitOk : Report(report);
}

}  // namespace pacconv
