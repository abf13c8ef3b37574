// Writing PAC1 archives: the entries a file becomes, and an archive file that
// appears under its name only once it is complete.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "output_file.h"
#include "pacconv/byte_buffer.h"
#include "pacconv/cmp_decoder.h"
#include "pacconv/cmp_encoder.h"
#include "pacconv/failures.h"
#include "pacconv/pac_format.h"

namespace pacconv {

// Bitmaps ("BM") and RIFF files are what the game keeps compressed.
bool IsCompressibleContent(std::span<const uint8_t> data);

// The largest file an entry can hold: sizes are 32-bit, and the encoder
// must take it whole.
inline constexpr uint64_t kMaxEntryData = kCmpMaxInput;

enum class BuildStatus { Ok, TooLarge, OutOfMemory };
// What a BuildStatus other than Ok means.
std::string Explain(BuildStatus status);

// Fills `out` with a CMP1 entry holding `data`: the head (with `reserved`
// in its first field), then the stream.
BuildStatus BuildCmpEntry(std::span<const uint8_t> data, uint32_t reserved, CmpLevel level, CmpEncoderState& state,
                          ByteBuffer& out);

// Why a file called `utf8Name`, `size` bytes long and beginning with `head`
// (kDecidingHeadSize bytes suffice), cannot become an entry; empty when it
// can. Its name must have a CP932 form of at most 16 bytes that extract
// writes back as the same name, which for a compressed bitmap means a
// ".bmp" name. Fills `entry` with the name and the method.
std::string CheckFileEntry(std::string_view utf8Name, std::span<const uint8_t> head, uint64_t size, bool compress,
                           CmpEncoderState& state, PacEntry& entry);

// How many leading bytes decide how a file is packed and what extract calls
// it: "BM" or "RIFF", and the first two bytes of the stream.
inline constexpr size_t kDecidingHeadSize = 16;

// Writes an archive of a known number of entries to a temporary file beside
// the target and renames it into place in Commit, so a failed or abandoned
// write never leaves part of an archive under the target's name, and the
// target may be an archive being read. A target that is a symbolic link
// stays one: the file it leads to is replaced, keeping its permissions.
class PacWriter {
 public:
  PacWriter() = default;
  PacWriter(const PacWriter&) = delete;
  PacWriter& operator=(const PacWriter&) = delete;
  ~PacWriter() { Abandon(); }

  // Opens the folder the target is in (a link is followed to the file it
  // leads to) and takes it for this process's writing alone, waiting while
  // another pacconv writes there; `waiting` is told once when it must, and
  // `stop` is asked while it waits. Refuses a target that exists and is
  // not a regular file. False and stopped() when `stop` said yes.
  bool Open(const std::string& target, const std::function<void()>& waiting = {},
            const std::function<bool()>& stop = {});
  // Starts the archive, opening its target first unless Open did.
  bool Create(const std::string& target, uint32_t count);
  // Appends the next entry; `entry.size` is taken from `bytes`.
  bool Add(PacEntry entry, std::span<const uint8_t> bytes);
  // The next entry in pieces: Begin announces its size, Append the bytes.
  bool Begin(PacEntry entry, uint64_t size);
  bool Append(std::span<const uint8_t> bytes);
  // Bytes after the last entry, which readers never look at.
  bool AppendTrailer(std::span<const uint8_t> bytes);
  // Writes the directory and renames the file to the target; every entry
  // announced to Create must have been added.
  bool Commit();
  // Removes the temporary file.
  void Abandon() { output_.Abandon(); }

  // What went wrong after a call returned false, unless it was a stop.
  const std::string& error() const { return error_; }
  bool stopped() const { return stopped_; }
  std::string temporaryPath() const { return output_.temporaryPath(); }
  uint32_t added() const { return added_; }

 private:
  bool Fail(std::string message);
  bool Fail(WriterMisuse misuse);
  bool Write(std::span<const uint8_t> bytes);

  os::Folder folder_;
  OutputFile output_;
  std::string opened_;  // the target as given to Open
  std::string target_;  // with links resolved
  std::string name_;    // its name in folder_
  uint32_t count_ = 0;
  ByteBuffer directory_;
  uint32_t added_ = 0;
  uint64_t pending_ = 0;  // bytes of the current entry still to come
  uint64_t offset_ = 0;
  std::string error_;
  bool stopped_ = false;
};

}  // namespace pacconv
