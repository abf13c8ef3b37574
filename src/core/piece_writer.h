// Writes the pieces of a file on a thread of its own, so that producing the
// next piece (decoding it) and writing the last one overlap. Two pieces can
// be in flight, in buffers of the writer's: the caller's buffer is free
// again as soon as Write returns, and the caller waits only when both are
// still being written.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>

#include "pacconv/byte_buffer.h"
#include "pacconv/os.h"

namespace pacconv {

class PieceWriter {
 public:
  PieceWriter() = default;
  ~PieceWriter();
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;

  // Starts the thread, once; false when no thread (or memory) can be had,
  // or there is no second core for it, and the caller writes by itself.
  bool Start(size_t pieceSize);
  // Hands a copy of `piece` over to be written to `file`, after the ones
  // before it; the error of an earlier piece, if any.
  int Write(const os::File& file, std::span<const uint8_t> piece);
  // Waits until every piece handed over is written: the first error, if any.
  int Finish();

 private:
  struct Piece {
    ByteBuffer bytes;
    size_t length = 0;
    const os::File* file = nullptr;
  };

  void Run();
  void WaitUntilAtMost(std::unique_lock<std::mutex>& lock, unsigned queued);

  std::mutex mutex_;
  // Waking a thread costs the waker tens of microseconds on some virtual
  // machines, so each side is woken only when it sleeps.
  std::condition_variable writerWakes_;
  std::condition_variable callerWakes_;
  bool writerSleeps_ = false;
  bool callerSleeps_ = false;
  Piece pieces_[2];
  unsigned next_ = 0;    // the piece the thread writes next
  unsigned queued_ = 0;  // pieces handed over and not yet written
  int error_ = 0;
  bool quit_ = false;
  bool started_ = false;
  bool failed_ = false;  // no thread could be started
  std::thread thread_;
};

}  // namespace pacconv
