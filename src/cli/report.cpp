#include "report.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "pacconv/os.h"

namespace pacconv::cli {

Utf8Char DecodeUtf8(std::string_view s) {
  if (s.empty()) return {};
  const auto b = static_cast<uint8_t>(s[0]);
  const size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || n > s.size()) return {};
  uint32_t cp = n == 1 ? b : b & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    const auto c = static_cast<uint8_t>(s[i]);
    if ((c & 0xC0) != 0x80) return {};
    cp = cp << 6 | (c & 0x3F);
  }
  // Overlong forms and surrogates are not UTF-8.
  static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {n, cp};
}

namespace {

// The code points that East Asian Width (Unicode 14) calls wide or
// fullwidth, unassigned ones in between taken in: CJK, kana, Hangul, the
// fullwidth forms, emoji. Everything else, ambiguous width included, takes
// one column, as on terminals set up for any locale.
constexpr std::pair<uint32_t, uint32_t> kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x303E},   {0x3041, 0x3247},   {0x3250, 0x4DBF},   {0x4E00, 0xA4C6},   {0xA960, 0xA97C},
    {0xAC00, 0xD7A3},   {0xF900, 0xFAD9},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6B},   {0xFF01, 0xFF60},
    {0xFFE0, 0xFFE6},   {0x16FE0, 0x1B2FB}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E},
    {0x1F191, 0x1F19A}, {0x1F200, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393},
    {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E},
    {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567},
    {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5},
    {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6DF}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC},
    {0x1F7E0, 0x1F7F0}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAF6},
    {0x20000, 0x3FFFD},
};

bool IsWide(uint32_t cp) {
  if (cp < kWide[0].first) return false;
  const auto* after = std::upper_bound(std::begin(kWide), std::end(kWide), cp,
                                       [](uint32_t c, const std::pair<uint32_t, uint32_t>& r) { return c < r.first; });
  return after != std::begin(kWide) && cp <= std::prev(after)->second;
}

}  // namespace

size_t DisplayWidth(std::string_view text) {
  size_t width = 0;
  while (!text.empty()) {
    // ASCII, what most names are, takes a column a byte.
    const auto other = std::find_if(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; });
    width += static_cast<size_t>(other - text.begin());
    text.remove_prefix(static_cast<size_t>(other - text.begin()));
    if (text.empty()) break;
    const auto [n, cp] = DecodeUtf8(text);
    width += n != 0 && IsWide(cp) ? 2 : 1;
    text.remove_prefix(n == 0 ? 1 : n);
  }
  return width;
}

std::string Grouped(uint64_t n) {
  std::string digits = std::to_string(n);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

std::string Counted(uint64_t n, std::string_view one, std::string_view many) {
  return Grouped(n) + " " + std::string(n == 1 ? one : many);
}

void AppendShown(std::string& out, std::string_view text) {
  while (!text.empty()) {
    // Printable ASCII, by far the most common, goes as it is.
    const auto plain = std::find_if(text.begin(), text.end(), [](char c) { return c < 0x20 || c > 0x7E; });
    const size_t run = static_cast<size_t>(plain - text.begin());
    out.append(text.substr(0, run));
    text.remove_prefix(run);
    if (text.empty()) break;
    const auto [n, cp] = DecodeUtf8(text);
    // C1 controls (U+0080-U+009F) act on terminals as much as C0 ones do.
    if (n == 0 || cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
      const auto b = static_cast<uint8_t>(text[0]);
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
      out += escaped;
      text.remove_prefix(1);
      continue;
    }
    out.append(text.substr(0, n));
    text.remove_prefix(n);
  }
}

std::string Shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendShown(out, text);
  return out;
}

namespace {
// The first failed write to stdout that did not go through its buffer (a
// console's), for StdoutWritten.
int stdoutError = 0;
}  // namespace

void PrintOut(std::string_view text) {
  if (const int error = os::WriteText(stdout, text); error != 0 && stdoutError == 0) stdoutError = error;
}

// Nothing is left to tell of a failed write to stderr.
void PrintErr(std::string_view text) { os::WriteText(stderr, text); }

void PrintError(std::string_view where, std::string_view message) {
  PrintErr("pacconv: " + Shown(where) + ": " + Shown(message) + "\n");
}

int UsageError(std::string_view message, std::string_view command) {
  const std::string help = command.empty() ? "pacconv --help" : "pacconv " + std::string(command) + " --help";
  const std::string line = "pacconv: " + Shown(message) + "; try '" + help + "'\n";
  PrintErr(line);
  return pacconv::kExitUsage;
}

void PrintFailure(const pacconv::FailureReport& report) {
  if (report.failure != pacconv::Failure::None) PrintError(report.where, pacconv::Describe(report));
}

int Report(const pacconv::FailureReport& report) {
  PrintFailure(report);
  return pacconv::ExitStatusFor(report.failure);
}

int ReportUnmatched(const pacconv::EntryFilter& filter, int status) {
  for (const std::string& pattern : filter.Unmatched()) {
    const int exit = Report({.failure = pacconv::Failure::NoEntryMatches, .where = pattern});
    if (status == pacconv::kExitOk) status = exit;
  }
  return status;
}

bool StdoutWritten() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout) && stdoutError == 0) return true;
  const int error = stdoutError != 0 ? stdoutError : errno;
  Report(pacconv::StdoutFailure(error == 0 ? EIO : error));
  return false;
}

ProgressLine::ProgressLine(bool enabled) : enabled_(enabled && os::IsTerminal(stderr)) {}

void ProgressLine::Start(uint32_t total) {
  started_ = true;
  total_ = total;
  done_ = 0;
  bytes_ = 0;
  start_ = lastDraw_ = std::chrono::steady_clock::now();
}

void ProgressLine::Advance(uint64_t bytes) {
  ++done_;
  bytes_ += bytes;
  if (!enabled_) return;
  // A terminal redrawn thousands of times a second slows the work down.
  const auto now = std::chrono::steady_clock::now();
  if (shown_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  Draw();
}

void ProgressLine::Draw() {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double mb = static_cast<double>(bytes_) / 1e6;
  char line[96];
  std::snprintf(line, sizeof line, "\r%u/%u entries  %.1f MB  %.1f MB/s ", done_, total_, mb,
                seconds > 0 ? mb / seconds : 0.0);
  PrintErr(line);
  shown_ = true;
}

void ProgressLine::Clear() {
  if (!enabled_ || !shown_) return;
  PrintErr("\r\033[K");
  shown_ = false;
}

// The last state is always drawn, however soon after the previous one.
void ProgressLine::Finish() {
  if (!enabled_ || !started_) return;
  Draw();
  PrintErr("\n");
  started_ = false;
  shown_ = false;
}

}  // namespace pacconv::cli
