// EncodeCmp then DecodeCmp on arbitrary data: the stream must fit CmpBound,
// decode back to exactly the input, and be one that `pacconv check` finds
// nothing wrong with (it ends where the data ends). The first input byte
// picks the level.
#include <cstdint>
#include <cstring>
#include <vector>

#include "cmp_scan.h"
#include "finding.h"
#include "pacconv/cmp_decoder.h"
#include "pacconv/cmp_encoder.h"
#include "pacconv/pac_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const pacconv::CmpLevel level = data[0] % 2 == 0 ? pacconv::CmpLevel::Fast : pacconv::CmpLevel::Best;
  const uint8_t* in = data + 1;
  const size_t n = size - 1;

  static pacconv::CmpEncoderState state;  // reused, as the packer reuses it
  std::vector<uint8_t> stream(pacconv::CmpBound(n));
  const size_t packed = pacconv::EncodeCmp(in, n, stream.data(), stream.size(), level, state);
  if (packed == pacconv::kCmpError) Finding("EncodeCmp failed with a buffer of CmpBound bytes");
  if (packed > stream.size()) Finding("stream longer than CmpBound");
  stream.resize(packed);  // so that ASan sees a read past the stream

  if (n > pacconv::MaxDecodedSize(packed)) Finding("the converter would reject this stream as damaged");
  std::vector<uint8_t> out(n);
  const size_t produced = pacconv::DecodeCmp(stream.data(), packed, out.data(), n);
  if (produced != n) Finding("decoded fewer bytes than were encoded");
  if (n > 0 && std::memcmp(out.data(), in, n) != 0) Finding("decoded bytes differ from the input");

  const pacconv::CmpScan scan = pacconv::ScanCmp(stream.data(), packed, n);
  if (scan.EndsEarly(n) || scan.GoesOn()) Finding("check would report this stream");
  return 0;
}
