// Where the conversion loop gets each entry from: read, named, checked and
// decoded, in directory order. The loop itself only announces, writes and
// reports; a source decides which thread does the work before that. The
// rules for one entry (what is damage, what its file holds) are the
// functions at the bottom, which every source runs in the same order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "byte_buffer.h"
#include "conversion.h"
#include "entry_names.h"
#include "pac_format.h"
#include "pac_reader.h"

namespace pac {

// One entry on its way to its file. The buffers belong to the source.
struct EntryJob {
  uint32_t index = 0;
  PacEntry entry;
  ByteBuffer* raw = nullptr;      // the entry's bytes as stored
  ByteBuffer* decoded = nullptr;  // room for a CMP1 entry's decoded bytes

  // Reading: a status other than Ok ends the archive before the entry is
  // announced.
  ReadStatus readStatus = ReadStatus::Ok;
  std::string readError;

  // Checking: the output name, and the failure that ends the archive at
  // this entry once it has been announced.
  OutputName name;
  Failure failure = Failure::None;
  std::string detail;

  // What the file will hold; while `toDecode` is being decoded into it,
  // only the first `ready` bytes are final. The loop reads `ready` through
  // EntrySource::WaitReady.
  std::span<const uint8_t> content;
  std::optional<CmpView> toDecode;
  std::atomic<size_t> ready = 0;
};

// Asked while the loop waits on other threads; true drops the entry.
using StopPoll = std::function<bool()>;

class EntrySource {
 public:
  virtual ~EntrySource() = default;

  // Entry `index`, read and checked (decoding may still be under way);
  // indices come in order, each after the previous one was released. Null
  // when `stop` (which may be empty) said yes while waiting.
  virtual EntryJob* Next(uint32_t index, const StopPoll& stop) = 0;
  // The entry has been announced and will be written now.
  virtual void Start(EntryJob& job) = 0;
  // How many leading bytes of job.content are final: more than `have`, or
  // `have` when `stop` said yes while waiting.
  virtual size_t WaitReady(EntryJob& job, size_t have, const StopPoll& stop) = 0;
  // The loop is done with the entry; its buffers may be reused.
  virtual void Release(EntryJob& job) = 0;
};

// threads <= 1: everything in the calling thread, except that a large CMP1
// entry is decoded by a helper while the loop writes it. More: that many
// worker threads read, check and decode up to 2 x threads entries ahead of
// the loop. Falls back to the first kind when no thread can be started.
std::unique_ptr<EntrySource> MakeEntrySource(PacReader& reader, uint32_t count, unsigned threads);

// --- The rules for one entry, in the order every source applies them. ---

// Reads job.entry, the next entry of `reader`, into *job.raw.
void ReadJob(PacReader& reader, EntryJob& job);
// Names the entry and decides what its file holds; records damage, a
// decoded size beyond memory, or a name that cannot be a file.
void CheckJob(EntryJob& job);
// Decodes job.toDecode into job.content in stretches; after each, `publish`
// gets how many leading bytes are final. Returns early when `stop` is set.
void DecodeJob(EntryJob& job, std::stop_token stop, const std::function<void(size_t)>& publish);

}  // namespace pac
