#include "piece_writer.h"

#include <cstring>
#include <system_error>

namespace pac {

PieceWriter::~PieceWriter() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool PieceWriter::Start(size_t pieceSize) {
  if (started_ || failed_) return started_ && buffer_.size() >= pieceSize;
  if (!buffer_.Resize(pieceSize)) {
    failed_ = true;
    return false;
  }
  try {
    thread_ = std::thread([this] { Run(); });
    started_ = true;
  } catch (const std::system_error&) {
    failed_ = true;
  }
  return started_;
}

int PieceWriter::Write(const os::File& file, std::span<const uint8_t> piece) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return pending_ == 0; });
  if (error_ != 0) return error_;
  std::memcpy(buffer_.data(), piece.data(), piece.size());
  file_ = &file;
  pending_ = piece.size();
  lock.unlock();
  changed_.notify_all();
  return 0;
}

int PieceWriter::Finish() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return pending_ == 0; });
  const int error = error_;
  error_ = 0;
  return error;
}

void PieceWriter::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return pending_ > 0 || quit_; });
    if (pending_ == 0) return;
    lock.unlock();
    const int error = os::WriteAll(*file_, buffer_.data(), pending_);
    lock.lock();
    if (error_ == 0) error_ = error;
    pending_ = 0;
    changed_.notify_all();
  }
}

}  // namespace pac
