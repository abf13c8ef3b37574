#include "report.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "commands.h"

namespace pacconv {

namespace {

volatile std::sig_atomic_t interrupted = 0;

void OnInterrupt(int) { interrupted = 1; }

}  // namespace

void CatchInterrupt() {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

bool Interrupted() { return interrupted != 0; }

void PrintError(std::string_view archive, std::string_view message) {
  std::fprintf(stderr, "pacconv: %.*s: %.*s\n", static_cast<int>(archive.size()), archive.data(),
               static_cast<int>(message.size()), message.data());
}

std::string DescribeFailure(const pac::ConvertOutcome& o) {
  const std::string entry = "entry " + std::to_string(o.entryIndex) + " (" + o.entryName + ")";
  switch (o.failure) {
    case pac::Failure::None: return {};
    case pac::Failure::NotPac: return "not a PAC1 archive";
    case pac::Failure::CannotOpenArchive: return "cannot open: " + o.detail;
    case pac::Failure::DamagedArchive:
      return o.atEntry ? "damaged archive: " + entry + ": " + o.detail : "damaged archive: " + o.detail;
    case pac::Failure::OutOfMemory: return entry + ": out of memory: " + o.detail;
    case pac::Failure::CannotCreateOutput: return entry + ": cannot create " + o.outputPath + ": " + o.detail;
    case pac::Failure::CannotWriteOutput:
      return entry + ": cannot write " + o.outputPath + ": " + o.detail + " (incomplete file removed)";
  }
  return o.detail;
}

int ExitStatusFor(pac::Failure failure) {
  if (failure == pac::Failure::None) return kExitOk;
  return pac::IsFatal(failure) ? kExitFatal : kExitNotConverted;
}

ProgressLine::ProgressLine(bool enabled) : enabled_(enabled && isatty(STDERR_FILENO)) {}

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
  // A terminal redrawn thousands of times a second slows the conversion.
  const auto now = std::chrono::steady_clock::now();
  if (now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  Draw();
}

void ProgressLine::Draw() {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double mb = static_cast<double>(bytes_) / 1e6;
  std::fprintf(stderr, "\r%u/%u entries  %.1f MB  %.1f MB/s ", done_, total_, mb, seconds > 0 ? mb / seconds : 0.0);
}

// The last state is always drawn, however soon after the previous one.
void ProgressLine::Finish() {
  if (!enabled_ || !started_) return;
  Draw();
  std::fputc('\n', stderr);
  started_ = false;
}

}  // namespace pacconv
