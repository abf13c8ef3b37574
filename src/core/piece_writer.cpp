/*
 * Two buffers form a ring between one calling thread and one writing thread. Write copies a piece
 * into the slot behind the queued ones and raises queued_; Run writes the slot at next_ without
 * holding the lock, then moves next_ on and lowers queued_ in one locked step. The first error
 * stays in error_ until Finish has drained the queue and hands it over. Start must succeed before
 * the first Write, as it sizes the buffers.
 */
#include "piece_writer.h"

#include <cstring>
#include <system_error>

namespace pacconv {

PieceWriter::~PieceWriter() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    // Run leaves its loop only with an empty queue, so pieces already handed over are still
    // written before join returns.
    quit_ = true;
  }
  writerWakes_.notify_one();
  thread_.join();
}

bool PieceWriter::Start(size_t pieceSize) {
  if (started_ || failed_) return started_ && pieces_[0].bytes.size() >= pieceSize;
  // On a single core the thread could only take turns with the caller, and
  // every piece would cost a copy and a wake-up for nothing.
  if (os::AvailableCores() <= 1) {
    failed_ = true;
    return false;
  }
  for (Piece& piece : pieces_) {
    if (!piece.bytes.Resize(pieceSize)) {
      failed_ = true;
      return false;
    }
  }
  try {
    thread_ = std::thread([this] { Run(); });
    started_ = true;
  } catch (const std::system_error&) {
    failed_ = true;
  }
  return started_;
}

void PieceWriter::WaitUntilAtMost(std::unique_lock<std::mutex>& lock, unsigned queued) {
  while (queued_ > queued) {
    callerSleeps_ = true;
    callerWakes_.wait(lock);
    callerSleeps_ = false;
  }
}

int PieceWriter::Write(const os::File& file, std::span<const uint8_t> piece) {
  std::unique_lock lock(mutex_);
  WaitUntilAtMost(lock, 1);
  if (error_ != 0) return error_;
  // The thread never touches a piece that is not queued.
  Piece& free = pieces_[(next_ + queued_) % 2];
  // The slot stays right while unlocked: with next_ = 1 and queued_ = 1 it is (1 + 1) % 2 = 0, and
  // if the thread finishes meanwhile, (0 + 0) % 2 is 0 too.
  lock.unlock();
  std::memcpy(free.bytes.data(), piece.data(), piece.size());
  free.length = piece.size();
  free.file = &file;
  lock.lock();
  ++queued_;
  const bool wake = writerSleeps_;
  lock.unlock();
  if (wake) writerWakes_.notify_one();
  return 0;
}

int PieceWriter::Finish() {
  std::unique_lock lock(mutex_);
  WaitUntilAtMost(lock, 0);
  const int error = error_;
  error_ = 0;
  return error;
}

void PieceWriter::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (queued_ == 0 && !quit_) {
      writerSleeps_ = true;
      writerWakes_.wait(lock);
      writerSleeps_ = false;
    }
    if (queued_ == 0) return;
    const Piece& piece = pieces_[next_];
    lock.unlock();
    const int error = os::WriteAll(*piece.file, piece.bytes.data(), piece.length);
    lock.lock();
    if (error_ == 0) error_ = error;
    next_ = (next_ + 1) % 2;
    --queued_;
    if (callerSleeps_) callerWakes_.notify_one();
  }
}

}  // namespace pacconv
