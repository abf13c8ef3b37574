#include "report.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os.h"

namespace pacconv {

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

int ExitStatusForSignal() { return 128 + os::StopSignal(); }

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

int Report(const pac::FailureReport& report) {
  PrintError(report.where, pac::Describe(report));
  return pac::ExitStatusFor(report.failure);
}

bool StdoutWritten() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout) && stdoutError == 0) return true;
  const int error = stdoutError != 0 ? stdoutError : errno;
  PrintError("standard output", "cannot write: " + os::ErrorText(error == 0 ? EIO : error));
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

}  // namespace pacconv
