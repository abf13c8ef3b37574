#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "commands.h"
#include "pacconv/inspect.h"
#include "report.h"

namespace pacconv::cli {

namespace {

using namespace std::literals;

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

void AppendJsonOrNull(std::string& out, bool present, std::string_view s) {
  if (present)
    AppendJson(out, s);
  else
    out += "null"sv;
}

void AppendNumber(std::string& out, uint64_t n) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

void AppendNumberOrNull(std::string& out, std::optional<uint32_t> n) {
  if (n)
    AppendNumber(out, *n);
  else
    out += "null"sv;
}

void AppendHex(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const size_t at = out.size();
  out.resize(at + 2 * bytes.size());
  char* hex = out.data() + at;
  for (const char b : bytes) {
    *hex++ = kDigits[static_cast<uint8_t>(b) >> 4];
    *hex++ = kDigits[static_cast<uint8_t>(b) & 0xF];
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

// Spaces after what was appended to `out` since `start`, up to `width`
// columns. Columns are counted as a terminal shows them, so that a name of
// kanji (two columns each) keeps the columns after it in line.
void PadFrom(std::string& out, size_t start, size_t width) {
  const size_t shown = DisplayWidth(std::string_view(out).substr(start));
  if (shown < width) out.append(width - shown, ' ');
}

// `text` as a terminal may show it, left-aligned in `width` columns.
void AppendShownLeft(std::string& out, std::string_view text, size_t width) {
  const size_t start = out.size();
  AppendShown(out, text);
  PadFrom(out, start, width);
}

// A row's columns before the name, formatted on the stack and appended to
// the output at once: appended piece by piece, they cost more than all the
// rest of the row.
class Columns {
 public:
  // ASCII `text`, a column a byte, right-aligned in `width` columns.
  void Right(std::string_view ascii, size_t width) {
    if (ascii.size() < width) at_ = std::fill_n(at_, width - ascii.size(), ' ');
    Put(ascii);
  }
  void Number(uint64_t n, size_t width) {
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    Right(std::string_view(digits, static_cast<size_t>(end - digits)), width);
  }
  void Put(std::string_view ascii) { at_ = std::copy(ascii.begin(), ascii.end(), at_); }
  std::string_view text() const { return std::string_view(row_, static_cast<size_t>(at_ - row_)); }

 private:
  char row_[128];  // four numbers of at most 20 digits and what is between them
  char* at_ = row_;
};

// What extract writes for the entry, counted in the totals.
uint64_t DecodedSize(const pacconv::ListedEntry& e) { return e.decodedSize ? *e.decodedSize : e.entry.size; }

std::string ContentText(const pacconv::FileContent& content) {
  if (const auto& b = content.bitmap)
    return "BMP " + std::to_string(b->width) + " x " + std::to_string(b->height) + ", " +
           Counted(b->bitsPerPixel, "bit", "bits") + " per pixel" + (b->topDown ? ", top-down" : "");
  if (const auto& w = content.wave)
    return "WAVE format tag " + std::to_string(w->formatTag) + ", " + Counted(w->channels, "channel", "channels") +
           ", " + std::to_string(w->sampleRate) + " Hz, " + Counted(w->bitsPerSample, "bit", "bits") + " per sample";
  return {};
}

// The entries listed, and what they add up to.
struct Totals {
  uint64_t entries = 0;
  uint64_t size = 0;
  uint64_t decoded = 0;
  void Add(const pacconv::ListedEntry& e) {
    ++entries;
    size += e.entry.size;
    decoded += DecodedSize(e);
  }
};

class TextList : public pacconv::ListEvents {
 public:
  TextList(bool content, bool filtered) : content_(content), filtered_(filtered) {}
  void OnListed(uint32_t count) override {
    count_ = count;
    std::string& out = output_.text();
    out += Counted(count, "entry", "entries") + "\n";
    out += content_ ? " index  method        size     decoded  name                output              content\n"
                    : " index  method        size     decoded  name                output\n";
  }
  void OnEntry(const pacconv::ListedEntry& e) override {
    totals_.Add(e);
    Columns columns;
    columns.Number(e.index, 6);
    columns.Put(e.entry.IsCompressed() ? "  CMP1    " : "  stored  ");
    columns.Number(e.entry.size, 10);
    columns.Put("  ");
    if (e.decodedSize)
      columns.Number(*e.decodedSize, 10);
    else
      columns.Right("-", 10);
    columns.Put("  ");
    std::string& out = output_.text();
    out += columns.text();
    AppendShownLeft(out, e.name, 18);
    out += "  "sv;
    AppendOutput(out, e);
    if (e.sameIgnoringCase)
      out += "  (differs only in case from entry " + std::to_string(e.sameIgnoringCase->index) + ")";
    out += '\n';
    output_.MaybeFlush();
  }
  // The output column, and the content column after it where there is one.
  void AppendOutput(std::string& out, const pacconv::ListedEntry& e) const {
    const std::string content = content_ ? ContentText(e.content) : std::string();
    const size_t start = out.size();
    if (e.output.usable())
      AppendShown(out, e.output.name);
    else
      out += "(unusable name)";
    if (content.empty()) return;
    PadFrom(out, start, 18);
    out += "  " + content;
  }
  // "3 entries, 39 bytes stored, 15 bytes decoded", as unzip -l closes its
  // list; "2 of 3 entries" when patterns chose some. Only a complete list
  // has totals.
  void Finish(const pacconv::FailureReport& report) {
    if (report.failure != pacconv::Failure::None) return;
    std::string& out = output_.text();
    out += filtered_ ? Grouped(totals_.entries) + " of " + Counted(count_, "entry", "entries")
                     : Counted(totals_.entries, "entry", "entries");
    out += ", " + Counted(totals_.size, "byte", "bytes") + " stored, " + Counted(totals_.decoded, "byte", "bytes") +
           " decoded\n";
    output_.Flush();
  }

 private:
  bool content_;
  bool filtered_;
  uint32_t count_ = 0;
  Totals totals_;
  Output output_;
};

void AppendBitmapJson(std::string& out, const pacconv::BitmapHeader& b) {
  out += "{\"type\": \"bmp\", \"header_size\": " + std::to_string(b.headerSize) +
         ", \"width\": " + std::to_string(b.width) + ", \"height\": " + std::to_string(b.height) +
         ", \"top_down\": " + (b.topDown ? "true" : "false") +
         ", \"bits_per_pixel\": " + std::to_string(b.bitsPerPixel) + "}";
}

void AppendWaveJson(std::string& out, const pacconv::WaveFormat& w) {
  out += "{\"type\": \"wave\", \"format_tag\": " + std::to_string(w.formatTag) +
         ", \"channels\": " + std::to_string(w.channels) + ", \"sample_rate\": " + std::to_string(w.sampleRate) +
         ", \"bits_per_sample\": " + std::to_string(w.bitsPerSample) + "}";
}

void AppendContentJson(std::string& out, const pacconv::FileContent& content) {
  out += ", \"content\": ";
  if (content.bitmap)
    AppendBitmapJson(out, *content.bitmap);
  else if (content.wave)
    AppendWaveJson(out, *content.wave);
  else
    out += "null";
}

class JsonList : public pacconv::ListEvents {
 public:
  JsonList(const std::string& archive, bool content) : archive_(archive), content_(content) {}
  void OnListed(uint32_t count) override {
    listed_ = true;
    std::string& out = output_.text();
    out += "{\"archive\": ";
    AppendJson(out, archive_);
    out += ", \"count\": " + std::to_string(count) + ", \"entries\": [";
  }
  void OnEntry(const pacconv::ListedEntry& e) override {
    std::string& out = output_.text();
    out += totals_.entries == 0 ? "\n  {\"index\": "sv : ",\n  {\"index\": "sv;
    totals_.Add(e);
    AppendNumber(out, e.index);
    out += ", \"name\": "sv;
    AppendJsonOrNull(out, e.nameDecodes, e.name);
    out += ", \"name_bytes\": \""sv;
    AppendHex(out, e.entry.NameBytes());
    out +=
        e.entry.IsCompressed() ? "\", \"method\": \"CMP1\", \"size\": "sv : "\", \"method\": \"stored\", \"size\": "sv;
    AppendNumber(out, e.entry.size);
    out += ", \"decoded_size\": "sv;
    AppendNumberOrNull(out, e.decodedSize);
    out += ", \"output\": "sv;
    AppendJsonOrNull(out, e.output.usable(), e.output.name);
    if (content_) AppendContentJson(out, e.content);
    out += ", \"same_ignoring_case_as\": "sv;
    const auto earlier = e.sameIgnoringCase ? std::optional(e.sameIgnoringCase->index) : std::nullopt;
    AppendNumberOrNull(out, earlier);
    out += '}';
    output_.MaybeFlush();
  }
  // Nothing when the archive could not be listed at all: the error line
  // on stderr says why. The totals are those of a complete list.
  void Finish(const pacconv::FailureReport& report) {
    if (!listed_) return;
    std::string& out = output_.text();
    out += totals_.entries == 0 ? "]" : "\n]";
    if (report.failure != pacconv::Failure::None) {
      out += ", \"error\": ";
      AppendJson(out, pacconv::Describe(report));
    } else {
      out += ", \"totals\": {\"entries\": " + std::to_string(totals_.entries) +
             ", \"size\": " + std::to_string(totals_.size) + ", \"decoded_size\": " + std::to_string(totals_.decoded) +
             "}";
    }
    out += "}\n";
    output_.Flush();
  }

 private:
  const std::string& archive_;
  bool content_;
  Output output_;
  Totals totals_;
  bool listed_ = false;
};

}  // namespace

int RunList(const ListOptions& options) {
  pacconv::EntryFilter filter(options.patterns.include, options.patterns.exclude);
  const pacconv::ListOptions list{.filter = &filter, .content = options.content, .png = options.png};
  pacconv::ListOutcome outcome;
  if (options.json) {
    JsonList printer(options.archive, options.content);
    outcome = pacconv::ListArchive(options.archive, printer, list);
    printer.Finish(outcome);
  } else {
    TextList printer(options.content, !filter.empty());
    outcome = pacconv::ListArchive(options.archive, printer, list);
    printer.Finish(outcome);
  }
  if (!StdoutWritten()) return pacconv::kExitFatal;
  if (!outcome.Completed()) return Report(outcome);
  return ReportUnmatched(filter, pacconv::kExitOk);
}

}  // namespace pacconv::cli
