// What pacconv tells the user: one error line per failure, and a progress
// line that only a terminal gets.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "conversion.h"

namespace pacconv {

// "pacconv: ARCHIVE: MESSAGE" on stderr.
void PrintError(std::string_view archive, std::string_view message);

// The one-line description of how a conversion failed, naming the entry and
// its output path where they apply.
std::string DescribeFailure(const pac::ConvertOutcome& outcome);

// Exit status for a failure kind.
int ExitStatusFor(pac::Failure failure);

// Ctrl-C asks the running command to stop at its next safe point, which it
// finds by testing Interrupted(); a second Ctrl-C ends the program at once.
void CatchInterrupt();
bool Interrupted();

class ProgressLine {
 public:
  // Shows nothing unless `enabled` and stderr is a terminal.
  explicit ProgressLine(bool enabled);
  void Start(uint32_t total);
  void Advance(uint64_t bytes);
  void Finish();

 private:
  void Draw();

  bool enabled_;
  bool started_ = false;
  uint32_t total_ = 0;
  uint32_t done_ = 0;
  uint64_t bytes_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace pacconv
