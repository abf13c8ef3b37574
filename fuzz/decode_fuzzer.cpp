// DecodeCmp on arbitrary streams. The input is a 4-byte little-endian
// origSize followed by the stream. The output buffer is exactly origSize
// bytes between two guard zones, poisoned for ASan so that a stray write is
// caught the moment it happens and checked by pattern afterwards so that it
// is caught even without ASan. DecodeCmp runs with every inner loop the CPU
// has, and CmpPieceDecoder, with a piece size taken from the same four
// bytes, must hand out the same bytes.
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <tuple>
#include <vector>

#include "cmp_scan.h"
#include "finding.h"
#include "pacconv/cmp_decoder.h"
#include "pacconv/pac_format.h"
#include "plain_decoder.h"

namespace {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t* stream = data + 4;
  const size_t packedSize = size - 4;
  // Every origSize the converter would decode, which includes sizes the
  // stream cannot fill, so both stop rules (output full, stream ended) occur.
  const uint64_t limit = pacconv::MaxDecodedSize(packedSize);
  const size_t origSize = static_cast<size_t>(pacconv::LoadLE32(data) % (limit + 1));

  std::vector<uint8_t> block(origSize + 2 * kGuard, kGuardByte);
  uint8_t* out = block.data() + kGuard;
  ASAN_POISON_MEMORY_REGION(block.data(), kGuard);
  ASAN_POISON_MEMORY_REGION(out + origSize, kGuard);
  const size_t produced = pacconv::DecodeCmp(stream, packedSize, out, origSize);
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

  const pacconv::CmpKernel best = pacconv::ActiveCmpKernel();
  if (best != pacconv::CmpKernel::Portable) {
    std::vector<uint8_t> portable(origSize);
    pacconv::SetCmpKernel(pacconv::CmpKernel::Portable);
    const size_t n = pacconv::DecodeCmp(stream, packedSize, portable.data(), origSize);
    const pacconv::CmpScan portableScan = pacconv::ScanCmp(stream, packedSize, origSize);
    pacconv::SetCmpKernel(best);
    if (n != produced || (origSize > 0 && std::memcmp(portable.data(), out, origSize) != 0))
      Finding("the portable inner loop disagrees");
    const pacconv::CmpScan scan = pacconv::ScanCmp(stream, packedSize, origSize);
    if (std::tie(portableScan.produced, portableScan.usedBytes, portableScan.unusedBytes, portableScan.overshoot) !=
        std::tie(scan.produced, scan.usedBytes, scan.unusedBytes, scan.overshoot))
      Finding("the portable ScanCmp disagrees");
  }

  // Pieces from 1 byte to past the window, in a work buffer between guards.
  const size_t pieceSize = 1 + (pacconv::LoadLE32(data) >> 20) % 3000;
  const size_t workSize = pacconv::CmpPieceDecoder::WorkSize(pieceSize);
  std::vector<uint8_t> workBlock(workSize + 2 * kGuard, kGuardByte);
  uint8_t* work = workBlock.data() + kGuard;
  ASAN_POISON_MEMORY_REGION(workBlock.data(), kGuard);
  ASAN_POISON_MEMORY_REGION(work + workSize, kGuard);
  pacconv::CmpPieceDecoder pieces(stream, packedSize, origSize, work, workSize);
  size_t at = 0;
  while (!pieces.finished()) {
    const std::span<const uint8_t> piece = pieces.Next();
    if (piece.empty() || piece.size() > pieceSize || at + piece.size() > origSize) Finding("a piece of a wrong size");
    if (std::memcmp(piece.data(), out + at, piece.size()) != 0) Finding("pieces differ from DecodeCmp");
    at += piece.size();
  }
  if (!pieces.Next().empty()) Finding("a piece after the last one");
  ASAN_UNPOISON_MEMORY_REGION(workBlock.data(), workBlock.size());
  for (size_t i = 0; i < kGuard; ++i)
    if (workBlock[i] != kGuardByte || work[workSize + i] != kGuardByte) Finding("work buffer guards overwritten");
  if (at != origSize || pieces.produced() != produced) Finding("pieces produced a different count");

  const pacconv::CmpScan scan = pacconv::ScanCmp(stream, packedSize, origSize);
  if (scan.produced != produced) Finding("ScanCmp disagrees with DecodeCmp");
  if (scan.usedBytes + scan.unusedBytes > packedSize) Finding("ScanCmp counts more bytes than the stream has");
  return 0;
}
