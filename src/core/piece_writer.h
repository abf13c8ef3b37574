// Writes the pieces of a file on a thread of its own, so that producing the
// next piece (decoding it) and writing the last one overlap. One piece is in
// flight at a time, in a buffer of the writer's: the caller's buffer is free
// again as soon as Write returns.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>

#include "byte_buffer.h"
#include "os.h"

namespace pac {

class PieceWriter {
 public:
  PieceWriter() = default;
  ~PieceWriter();
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;

  // Starts the thread, once; false when no thread (or memory) can be had,
  // and the caller writes by itself.
  bool Start(size_t pieceSize);
  // Hands a copy of `piece` over to be written to `file`, after the one
  // before it; the error of an earlier piece, if any.
  int Write(const os::File& file, std::span<const uint8_t> piece);
  // Waits until every piece handed over is written: the first error, if any.
  int Finish();

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable changed_;
  ByteBuffer buffer_;
  const os::File* file_ = nullptr;
  size_t pending_ = 0;  // bytes of buffer_ still to be written
  int error_ = 0;
  bool quit_ = false;
  bool started_ = false;
  bool failed_ = false;  // no thread could be started
  std::thread thread_;
};

}  // namespace pac
