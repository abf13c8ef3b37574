// When worker threads are worth starting for an archive. Decoding and
// scanning CMP1 streams is what they share out; an archive with little of
// that is done at once on one thread, without paying to start them.
#pragma once

#include <cstdint>

namespace pacconv {

class PacReader;

inline constexpr uint64_t kThreadsFromCmpBytes = uint64_t{4} << 20;

// `threads`, or 1 where the archive holds fewer than `fromCmpBytes` bytes
// of CMP1 entries.
unsigned ThreadsFor(const PacReader& reader, unsigned threads, uint64_t fromCmpBytes);

}  // namespace pacconv
