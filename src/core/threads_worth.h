// When worker threads are worth starting for an archive. Creating files and
// copying stored bytes is the file system's work, which more threads do not
// speed up (each file costs tens of microseconds there whatever the thread);
// only decoding CMP1 streams is shared out. So it is the CMP1 bytes that
// count: in all, against the cost of starting threads, and per entry,
// against the file system's cost of each file.
#pragma once

#include <cstdint>

namespace pac {

class PacReader;

struct ThreadsWorth {
  uint64_t cmpBytes = uint64_t{4} << 20;
  uint64_t cmpBytesPerEntry = uint64_t{16} << 10;

  // Workers whenever more than one thread is asked for.
  static constexpr ThreadsWorth Always() { return {0, 0}; }
};

// `threads`, or 1 where the archive's work is not worth them.
unsigned ThreadsFor(const PacReader& reader, unsigned threads, const ThreadsWorth& worth);

}  // namespace pac
