// A heap buffer that reports allocation failure instead of throwing, and
// keeps its storage across Resize calls so that converting many entries
// reuses one block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "os.h"

namespace pacconv {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer() { os::FreeLarge(data_); }

  // Makes size() == n; false (and the buffer unchanged) when memory runs out
  // or n is more than this system can address. Contents are not kept when
  // the buffer has to grow.
  bool Resize(uint64_t wanted) {
    if (wanted > SIZE_MAX) return false;
    const auto n = static_cast<size_t>(wanted);
    if (n > capacity_) {
      // Large buffers go on huge pages: touching fresh memory then costs one
      // page fault per 2 MiB instead of one per 4 KiB.
      void* grown = os::AllocateLarge(n);
      if (grown == nullptr) return false;
      os::FreeLarge(data_);
      data_ = static_cast<uint8_t*>(grown);
      capacity_ = n;
    }
    size_ = n;
    return true;
  }

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  std::span<uint8_t> span() { return {data_, size_}; }
  std::span<const uint8_t> span() const { return {data_, size_}; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace pacconv
