// Walks a CMP1 stream's items without producing any bytes, to learn how the
// stream and the origSize it is decoded to fit together. DecodeCmp says how
// many bytes it produced but not how much of the stream it used; this answers
// both with the same stop rules, needs no output buffer and allocates nothing,
// so an archive can be checked without trusting its sizes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pacconv {

struct CmpScan {
  // Bytes DecodeCmp produces from the stream: origSize, or fewer when the
  // stream ends first.
  uint64_t produced = 0;
  // Stream bytes that hold the items up to origSize (the last one may end in
  // padding bits); all of them when the stream ends first.
  uint64_t usedBytes = 0;
  // Whole stream bytes left after origSize is reached.
  uint64_t unusedBytes = 0;
  // Bytes the item that reached origSize would have produced beyond it.
  uint32_t overshoot = 0;

  bool EndsEarly(uint64_t origSize) const { return produced < origSize; }
  bool GoesOn() const { return unusedBytes > 0 || overshoot > 0; }
};

CmpScan ScanCmp(const uint8_t* stream, size_t packedSize, uint64_t origSize);

}  // namespace pacconv
