// The CMP1 decoder written item by item and bit by bit, exactly as the
// stream is defined, with its own 2048-byte window. It is the yardstick the
// fast DecodeCmp is compared with in tests and fuzzers and measured against
// in benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pacsupport {

struct BitReader {
  uint32_t mask;  // bit of *cur due next
  const uint8_t* cur;
  const uint8_t* end;
};

// The next `count` bits (1..31) MSB first, or -1 once the stream is
// exhausted; bits taken before running out stay consumed.
int32_t ReadBits(BitReader& reader, int count);

// Same contract as pacconv::DecodeCmp: writes exactly origSize bytes (zero past
// what the stream produced) and returns the produced count.
size_t PlainDecodeCmp(const uint8_t* stream, size_t packedSize, uint8_t* out, size_t origSize);

}  // namespace pacsupport
