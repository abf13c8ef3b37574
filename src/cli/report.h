// What pacconv tells the user: one error line per failure, text that is safe
// on a terminal, and a progress line that only a terminal gets.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "pacconv/entry_names.h"
#include "pacconv/failures.h"

namespace pacconv::cli {

// The UTF-8 character at the start of `s`: its length and code point, or a
// length of 0 where the bytes are not UTF-8.
struct Utf8Char {
  size_t length = 0;
  uint32_t codePoint = 0;
};
Utf8Char DecodeUtf8(std::string_view s);

// `text` as it may go to a terminal: control characters and bytes that are
// not UTF-8 as \xNN, as ls and git quote names, so that a name cannot move
// the cursor, erase a line or set the terminal's title.
std::string Shown(std::string_view text);
void AppendShown(std::string& out, std::string_view text);

// The columns `text` takes on a terminal: two for each East Asian wide or
// fullwidth character (kanji, kana, fullwidth forms), one for any other.
size_t DisplayWidth(std::string_view text);

// 3456789 as "3,456,789".
std::string Grouped(uint64_t n);
// "1 entry", "2 entries": the count grouped, then `one` or `many`.
std::string Counted(uint64_t n, std::string_view one, std::string_view many);

// Everything pacconv prints goes out through these: UTF-8 text to stdout
// or stderr, which a Windows console shows as it is (os::WriteText).
void PrintOut(std::string_view text);
void PrintErr(std::string_view text);

// "pacconv: WHERE: MESSAGE" on stderr.
void PrintError(std::string_view where, std::string_view message);
// "pacconv: MESSAGE; try 'pacconv COMMAND --help'" on stderr, or 'pacconv
// --help' without a command; the usage status.
int UsageError(std::string_view message, std::string_view command);
// The failure's line, nothing for none.
void PrintFailure(const pacconv::FailureReport& report);
// The failure's line; its exit status.
int Report(const pacconv::FailureReport& report);
// The line of the stop or the failure that ended an operation, if one did;
// its exit status.
template <typename Done>
int Report(const pacconv::Outcome<Done>& outcome) {
  if (outcome.stopped)
    PrintError(outcome.where, pacconv::DescribeStop(outcome));
  else
    PrintFailure(outcome);
  return pacconv::ExitStatusFor(outcome);
}
// A line for each include pattern that matched no entry in the whole run,
// as tar judges the members named; `status`, or that of those lines when
// it was kExitOk.
int ReportUnmatched(const pacconv::EntryFilter& filter, int status);

// Flushes standard output; false, with the error line printed, when it
// could not take everything (a closed pipe, a full disk).
bool StdoutWritten();

class ProgressLine {
 public:
  // Shows nothing unless `enabled` and stderr is a terminal.
  explicit ProgressLine(bool enabled);
  ~ProgressLine() { Finish(); }
  void Start(uint32_t total);
  void Advance(uint64_t bytes);
  // Takes the line off the screen before other output; the next Advance
  // draws it again.
  void Clear();
  void Finish();

 private:
  void Draw();

  bool enabled_;
  bool started_ = false;
  bool shown_ = false;
  uint32_t total_ = 0;
  uint32_t done_ = 0;
  uint64_t bytes_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace pacconv::cli
