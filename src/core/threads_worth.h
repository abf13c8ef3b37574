// When worker threads are worth starting for an archive. Decoding CMP1
// streams is the work they share out, so it is the CMP1 bytes that count:
// in all, against the cost of starting threads, and per entry, against
// what handing each entry to a worker and back costs (a few microseconds,
// more than scanning a small entry takes).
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
