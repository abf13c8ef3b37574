// The decoder written item by item and bit by bit, exactly as the stream is
// defined, with its own 2048-byte window. It is the reference that the fast
// DecodeCmp is measured against and compared with.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pacbench {

// Same contract as pac::DecodeCmp: writes exactly origSize bytes (zero past
// what the stream produced) and returns the produced count.
size_t PlainDecodeCmp(const uint8_t* stream, size_t packedSize, uint8_t* out, size_t origSize);

}  // namespace pacbench
