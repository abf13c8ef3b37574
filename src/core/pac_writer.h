// Writing PAC1 archives: the entries a file becomes, and an archive file that
// appears under its name only once it is complete.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "byte_buffer.h"
#include "cmp_encoder.h"
#include "pac_format.h"

namespace pac {

// Bitmaps ("BM") and RIFF files are what the game keeps compressed.
bool IsCompressibleContent(std::span<const uint8_t> data);

// Fills `out` with a CMP1 entry holding `data`: the head (with `reserved`
// in its first field), then the stream. False when memory runs out.
bool BuildCmpEntry(std::span<const uint8_t> data, uint32_t reserved, CmpLevel level, CmpEncoderState& state,
                   ByteBuffer& out);

// Makes the entry for a file called `utf8Name` holding `data`: stored, or
// CMP1 when `compress`. Returns an empty string, or why the file cannot be
// an entry: its name has no CP932 form, takes more than 16 bytes, is not a
// usable file name, or would not be extracted under the same name again
// (such as a bitmap called pic.dat, which extract writes as pic.bmp).
std::string MakeFileEntry(std::string_view utf8Name, std::span<const uint8_t> data, bool compress, CmpLevel level,
                          CmpEncoderState& state, PacEntry& entry, ByteBuffer& bytes);

// Writes an archive of a known number of entries to a temporary file beside
// `target` and renames it into place in Commit, so a failed or abandoned
// write never leaves part of an archive under the target's name, and the
// target may be an archive being read.
class PacWriter {
 public:
  PacWriter() = default;
  PacWriter(const PacWriter&) = delete;
  PacWriter& operator=(const PacWriter&) = delete;
  ~PacWriter();  // abandons an archive not committed

  bool Create(const std::string& target, uint32_t count);
  // Appends the next entry; `entry.size` is taken from `bytes`.
  bool Add(PacEntry entry, std::span<const uint8_t> bytes);
  // Writes the directory and renames the file to the target; every entry
  // announced to Create must have been added.
  bool Commit();
  // Removes the temporary file.
  void Abandon();

  // What went wrong, in English, after a call returned false.
  const std::string& error() const { return error_; }
  const std::string& temporaryPath() const { return tempPath_; }
  uint32_t added() const { return added_; }

 private:
  bool Fail(std::string message);
  bool WriteAt(uint64_t offset, const uint8_t* data, size_t n);

  int fd_ = -1;
  std::string target_;
  std::string tempPath_;
  uint32_t count_ = 0;
  ByteBuffer directory_;
  uint32_t added_ = 0;
  uint64_t offset_ = 0;
  std::string error_;
};

}  // namespace pac
