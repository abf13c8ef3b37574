// DecodeCmp on arbitrary streams. The input is a 4-byte little-endian
// origSize followed by the stream. The output buffer is exactly origSize
// bytes between two guard zones, poisoned for ASan so that a stray write is
// caught the moment it happens and checked by pattern afterwards so that it
// is caught even without ASan.
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cmp_decoder.h"
#include "cmp_scan.h"
#include "pac_format.h"
#include "plain_decoder.h"

namespace {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

[[noreturn]] void Finding(const char* what) {
  __builtin_printf("decode_fuzzer: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t* stream = data + 4;
  const size_t packedSize = size - 4;
  // Every origSize the converter would decode, which includes sizes the
  // stream cannot fill, so both stop rules (output full, stream ended) occur.
  const uint64_t limit = pac::MaxDecodedSize(packedSize);
  const size_t origSize = static_cast<size_t>(pac::LoadLE32(data) % (limit + 1));

  std::vector<uint8_t> block(origSize + 2 * kGuard, kGuardByte);
  uint8_t* out = block.data() + kGuard;
  ASAN_POISON_MEMORY_REGION(block.data(), kGuard);
  ASAN_POISON_MEMORY_REGION(out + origSize, kGuard);
  const size_t produced = pac::DecodeCmp(stream, packedSize, out, origSize);
  ASAN_UNPOISON_MEMORY_REGION(block.data(), block.size());

  for (size_t i = 0; i < kGuard; ++i)
    if (block[i] != kGuardByte || out[origSize + i] != kGuardByte) Finding("guard bytes overwritten");
  if (produced > origSize) Finding("produced more than origSize");
  for (size_t i = produced; i < origSize; ++i)
    if (out[i] != 0) Finding("bytes the stream never reached are not zero");

  std::vector<uint8_t> expected(origSize);
  if (pacsupport::PlainDecodeCmp(stream, packedSize, expected.data(), origSize) != produced)
    Finding("produced count differs from the plain decoder");
  if (origSize > 0 && std::memcmp(expected.data(), out, origSize) != 0) Finding("bytes differ from the plain decoder");

  const pac::CmpScan scan = pac::ScanCmp(stream, packedSize, origSize);
  if (scan.produced != produced) Finding("ScanCmp disagrees with DecodeCmp");
  if (scan.usedBytes + scan.unusedBytes > packedSize) Finding("ScanCmp counts more bytes than the stream has");
  return 0;
}
