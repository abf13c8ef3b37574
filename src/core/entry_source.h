// Where the conversion loop gets each entry from: read, named, checked and
// written to a temporary file, in directory order. The loop itself only
// announces, commits and reports; a source decides which thread does the
// work before that. The rules for one entry (what is damage, what its file
// holds) are PrepareJob and WriteJob, which every source runs alike.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "output_file.h"
#include "pacconv/byte_buffer.h"
#include "pacconv/conversion.h"
#include "pacconv/entry_names.h"
#include "pacconv/pac_format.h"
#include "pacconv/pac_reader.h"
#include "piece_writer.h"

namespace pacconv {

// One entry on its way to its file.
struct EntryJob {
  // As read: a status other than Ok ends the archive before the entry is
  // announced. Its output is the name the file gets (a PNG's, with --png).
  CheckedEntry entry;

  // Passed over: the filter does not choose it. Its stored name, printable,
  // is kept here for the filter whenever there is one.
  bool chosen = true;
  std::string storedName;

  // After the entry is announced: what ends the archive at it (damage, a
  // name that cannot be a file, memory, creating or writing the file).
  Failure failure = Failure::None;
  std::string detail;

  // extract --png: the entry's content is held whole in the buffers, as
  // the PNG of its bitmap, or as the bitmap itself with `keptAsBitmap`
  // saying why it is no PNG.
  enum class Held { Nothing, Png, Bitmap };
  Held held = Held::Nothing;
  BitmapProblem keptAsBitmap;

  // The file's content, complete under a temporary name once `written`;
  // `dropped` when a stop came in the middle and nothing was kept;
  // `outOfSpace` when writing failed for want of space, which files of
  // other entries in flight may have taken.
  OutputFile output;
  bool written = false;
  bool dropped = false;
  bool outOfSpace = false;
  uint64_t bytes = 0;
  // A CMP1 stream that ended before origSize: the bytes it produced, the
  // rest of the file being zeros.
  std::optional<uint64_t> endedAt;

  void Reset(const EntryPlace& place);
};

// What a thread reuses from entry to entry: the stored bytes of a CMP1
// entry, and the buffer that stored entries are copied and CMP1 entries
// decoded through.
struct EntryBuffers {
  ByteBuffer raw;
  ByteBuffer work;
  ByteBuffer bitmap;         // extract --png: a bitmap decoded whole
  std::vector<uint8_t> png;  // and its PNG
  os::Copier copier;
  PieceWriter writer;
};

using AbortPoll = std::function<bool()>;

// Reads what the entry needs and names it; records damage, an unusable
// name or a lack of memory. With a filter that does not choose the entry,
// only its head is read, to name it. With `png`, a CMP1 bitmap is decoded
// whole and made into a PNG where bitmap_png carries it.
void PrepareJob(const PacReader& reader, EntryJob& job, EntryBuffers& buffers, const EntryFilter* filter,
                bool png = false);
// Writes a prepared entry's content into a new temporary file in `folder`;
// stops between pieces once `abort` says yes.
void WriteJob(const PacReader& reader, const os::Folder& folder, EntryJob& job, EntryBuffers& buffers,
              const AbortPoll& abort);

// Asked while the loop waits on other threads; true gives up the wait.
using StopPoll = std::function<bool()>;

class EntrySource {
 public:
  virtual ~EntrySource() = default;

  // Entry `index`, prepared (and, with workers, written); indices come in
  // order, each after the previous one was released. Null when `stop` said
  // yes while waiting.
  virtual EntryJob* Next(uint32_t index, const StopPoll& stop) = 0;
  // The entry has been announced; its content is written by the time this
  // returns.
  virtual void Write(EntryJob& job) = 0;
  // The loop is done with the entry.
  virtual void Release(EntryJob& job) = 0;
};

// threads <= 1: everything in the calling thread. More: that many workers
// prepare and write entries ahead of the loop. Falls back to fewer workers,
// or to none, when threads cannot be started or the files they would keep
// open exceed what the process may open. The first entry is `first`.
// Entries that `filter` (if any) does not choose are named, not written;
// `png` as for PrepareJob.
std::unique_ptr<EntrySource> MakeEntrySource(const PacReader& reader, const os::Folder& folder, ConvertEvents& events,
                                             const EntryFilter* filter, unsigned threads, uint32_t first = 0,
                                             bool png = false);

}  // namespace pacconv
