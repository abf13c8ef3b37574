#include "entry_source.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "pacconv/bitmap_png.h"
#include "pacconv/cmp_decoder.h"
#include "pacconv/threads_worth.h"

namespace pacconv {

namespace {

// The pieces a CMP1 entry is decoded and written in: small enough that a
// piece is still in the cache when it is written, and that the piece
// writer starts early on.
constexpr size_t kDecodedPiece = size_t{256} << 10;

// How often a waiting loop asks whether to stop.
constexpr auto kPollEvery = std::chrono::milliseconds(10);

void Fail(EntryJob& job, Failure failure, std::string detail) {
  job.failure = failure;
  job.detail = std::move(detail);
}

void FailWriting(EntryJob& job, int error) {
  Fail(job, Failure::CannotWriteOutput, ErrorText(error));
  job.outOfSpace = os::IsOutOfSpace(error);
}

// A CMP1 entry's content, decoded piece by piece into one reused buffer
// whatever origSize is; false when it failed or was dropped, with the job
// saying which. Where there is a core for it, a large entry's pieces are
// written on the piece writer's thread while the next ones decode.
bool WriteDecoded(EntryJob& job, const CmpView& view, EntryBuffers& buffers, const AbortPoll& abort) {
  if (!buffers.work.Resize(CmpPieceDecoder::WorkSize(kPieceSize))) {
    Fail(job, Failure::OutOfMemory, NoMemoryFor(MemoryFor::Decoding));
    return false;
  }
  const bool overlap = view.header.origSize > kDecodedPiece && buffers.writer.Start(kDecodedPiece);
  CmpPieceDecoder pieces(view.stream.data(), view.stream.size(), view.header.origSize, buffers.work.data(),
                         CmpPieceDecoder::WorkSize(kDecodedPiece));
  int error = 0;
  while (!pieces.finished() && error == 0 && !job.dropped) {
    const std::span<const uint8_t> piece = pieces.Next();
    error = overlap ? buffers.writer.Write(job.output.file(), piece)
                    : os::WriteAll(job.output.file(), piece.data(), piece.size());
    job.bytes += piece.size();
    job.dropped = abort && abort();
  }
  // The file is the writer's until the last piece is out.
  if (overlap) {
    if (const int last = buffers.writer.Finish(); error == 0) error = last;
  }
  if (error != 0) FailWriting(job, error);
  if (pieces.produced() < view.header.origSize) job.endedAt = pieces.produced();
  return error == 0 && !job.dropped;
}

// A stored entry's bytes, copied piece by piece, in the kernel where it
// can: memory stays the same whatever the entry's size, and fresh memory
// is what costs most here.
bool WriteStored(const PacReader& reader, EntryJob& job, EntryBuffers& buffers, const AbortPoll& abort) {
  if (!buffers.work.Resize(kPieceSize)) {
    Fail(job, Failure::OutOfMemory, NoMemoryFor(MemoryFor::Entry));
    return false;
  }
  const PacEntry& record = job.entry.record;
  while (job.bytes < record.size && !job.dropped) {
    const auto n = static_cast<size_t>(std::min<uint64_t>(kPieceSize, record.size - job.bytes));
    std::string error;
    int writeError = 0;
    if (reader.CopyEntryPart(record, job.entry.offset, job.bytes, n, job.output.file(), buffers.copier, buffers.work,
                             error, writeError) != ReadStatus::Ok) {
      Fail(job, Failure::DamagedArchive, error);
      return false;
    }
    if (writeError != 0) {
      FailWriting(job, writeError);
      return false;
    }
    job.bytes += n;
    job.dropped = abort && abort();
  }
  return !job.dropped;
}

// Content held in memory, written piece by piece so that a stop comes in
// between.
bool WriteHeld(EntryJob& job, std::span<const uint8_t> content, const AbortPoll& abort) {
  while (job.bytes < content.size() && !job.dropped) {
    const size_t n = std::min(kPieceSize, content.size() - static_cast<size_t>(job.bytes));
    if (const int error = os::WriteAll(job.output.file(), content.data() + job.bytes, n); error != 0) {
      FailWriting(job, error);
      return false;
    }
    job.bytes += n;
    job.dropped = abort && abort();
  }
  return !job.dropped;
}

// Writes the content of `job` into its open temporary file.
bool WriteContent(const PacReader& reader, EntryJob& job, EntryBuffers& buffers, const AbortPoll& abort) {
  if (job.held == EntryJob::Held::Png) return WriteHeld(job, buffers.png, abort);
  if (job.held == EntryJob::Held::Bitmap) return WriteHeld(job, buffers.bitmap.span(), abort);
  if (!job.entry.record.IsCompressed()) return WriteStored(reader, job, buffers, abort);
  // An entry too short for its head is an empty file.
  return !job.entry.cmp || WriteDecoded(job, *job.entry.cmp, buffers, abort);
}

// A CMP1 bitmap decoded whole, and as a PNG where that carries it.
void HoldBitmap(EntryJob& job, EntryBuffers& buffers) {
  if (!DecodeEntry(job.entry, buffers.bitmap))
    return Fail(job, Failure::OutOfMemory, NoMemoryFor(MemoryFor::DecodingBitmap));
  const BitmapProblem problem = BitmapToPng(buffers.bitmap.span(), buffers.png);
  if (problem.kind == BitmapProblem::Kind::OutOfMemory)
    return Fail(job, Failure::OutOfMemory, NoMemoryFor(MemoryFor::MakingPng));
  if (problem) {
    job.held = EntryJob::Held::Bitmap;
    job.keptAsBitmap = problem;
    return;
  }
  job.held = EntryJob::Held::Png;
  job.entry.output = EntryOutputName(job.entry.record, job.entry.bytes, BitmapForm::Png);
}

// Everything in the calling thread, in turn.
class InlineSource final : public EntrySource {
 public:
  InlineSource(const PacReader& reader, const os::Folder& folder, ConvertEvents& events, const EntryFilter* filter,
               uint32_t first, bool png)
      : reader_(reader), folder_(folder), events_(events), filter_(filter), places_(reader), png_(png) {
    while (places_.place().index < first && !places_.Done()) places_.Next();
  }

  EntryJob* Next([[maybe_unused]] uint32_t index, const StopPoll&) override {
    assert(places_.place().index == index);
    job_.Reset(places_.place());
    PrepareJob(reader_, job_, buffers_, filter_, png_);
    return &job_;
  }

  void Write(EntryJob& job) override {
    WriteJob(reader_, folder_, job, buffers_, [this] { return events_.ShouldAbort(); });
  }

  void Release(EntryJob&) override { places_.Next(); }

 private:
  const PacReader& reader_;
  const os::Folder& folder_;
  ConvertEvents& events_;
  const EntryFilter* filter_;
  EntryCursor places_;
  const bool png_;
  EntryJob job_;
  EntryBuffers buffers_;
};

// Worker threads claim entries in directory order, then prepare and write
// them in parallel, each into a temporary file; the loop takes them in
// order and renames the files. Finished entries hold no memory (their
// content is in their file), so the workers may run well ahead of the
// loop: a large entry keeps one worker busy while the others go on.
class ThreadedSource final : public EntrySource {
 public:
  ThreadedSource(const PacReader& reader, const os::Folder& folder, ConvertEvents& events, const EntryFilter* filter,
                 unsigned threads, size_t slots, bool png)
      : reader_(reader), folder_(folder), events_(events), filter_(filter), png_(png), slots_(slots), places_(reader) {
    workers_.reserve(threads);
    try {
      for (unsigned i = 0; i < threads && i < reader.count(); ++i)
        workers_.emplace_back([this](std::stop_token stop) { Work(stop); });
    } catch (const std::system_error&) {
      // Fewer workers than asked for still work; none at all does not.
      if (workers_.empty()) throw;
    }
  }

  ~ThreadedSource() override {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    workAvailable_.notify_all();
    for (std::jthread& worker : workers_) worker.request_stop();
    workers_.clear();  // joins; the slots then remove what was not committed
  }

  EntryJob* Next(uint32_t index, const StopPoll& stop) override {
    Slot& slot = SlotFor(index);
    std::unique_lock lock(mutex_);
    waitingFor_ = index;
    while (!slot.done) {
      if (!stop) {
        progress_.wait(lock);
        continue;
      }
      if (progress_.wait_for(lock, kPollEvery, [&] { return slot.done; })) break;
      lock.unlock();
      const bool stopNow = stop();
      lock.lock();
      if (stopNow) return nullptr;
    }
    assert(slot.job.entry.index == index);
    return &slot.job;
  }

  void Write(EntryJob&) override {}

  void Release(EntryJob& job) override {
    {
      std::lock_guard lock(mutex_);
      Slot& slot = SlotFor(job.entry.index);
      assert(slot.done && released_ == job.entry.index);
      slot.done = false;
      ++released_;
    }
    workAvailable_.notify_one();
  }

 private:
  struct Slot {
    EntryJob job;
    bool done = false;  // prepared and written, or failed; under the lock
  };

  Slot& SlotFor(uint32_t index) { return slots_[index % slots_.size()]; }

  // Under the lock: the next entry, unless the ring is full or there is
  // nothing (more) to do.
  Slot* Claim() {
    if (cancelled_ || readFailed_ || places_.Done() || places_.place().index - released_ >= slots_.size())
      return nullptr;
    Slot& slot = SlotFor(places_.place().index);
    assert(!slot.done);
    slot.job.Reset(places_.place());
    places_.Next();
    return &slot;
  }

  bool NothingLeft() const { return cancelled_ || readFailed_ || places_.Done(); }

  void Work(std::stop_token stop) {
    EntryBuffers buffers;
    const AbortPoll abort = [this, &stop] { return stop.stop_requested() || events_.ShouldAbort(); };
    for (;;) {
      Slot* slot = nullptr;
      {
        std::unique_lock lock(mutex_);
        workAvailable_.wait(lock, [&] { return NothingLeft() || (slot = Claim()) != nullptr; });
        if (slot == nullptr) return;
      }
      Process(slot->job, buffers, abort);
      const uint32_t index = slot->job.entry.index;
      bool readFailed = false;
      {
        std::lock_guard lock(mutex_);
        slot->done = true;
        if (slot->job.entry.status != ReadStatus::Ok) readFailed = readFailed_ = true;
      }
      if (waitingFor_ == index) progress_.notify_one();
      // Nothing after an entry that cannot be read can be located either.
      if (readFailed) workAvailable_.notify_all();
    }
  }

  void Process(EntryJob& job, EntryBuffers& buffers, const AbortPoll& abort) {
    // Any allocation may fail on any thread; it ends the archive at this
    // entry like a failed allocation of the loop's own.
    try {
      PrepareJob(reader_, job, buffers, filter_, png_);
      if (job.entry.status == ReadStatus::Ok && job.chosen && job.failure == Failure::None)
        WriteJob(reader_, folder_, job, buffers, abort);
    } catch (const std::bad_alloc&) {
      job.output.Abandon();
      job.failure = Failure::OutOfMemory;
      job.detail = NoMemoryFor(MemoryFor::Anything);  // short enough to need none
      // The allocation may have failed while the read's own detail was
      // being worded, which left it empty.
      if (job.entry.status != ReadStatus::Ok) {
        job.entry.status = ReadStatus::OutOfMemory;
        job.entry.detail = job.detail;
      }
    }
  }

  const PacReader& reader_;
  const os::Folder& folder_;
  ConvertEvents& events_;
  const EntryFilter* filter_;
  const bool png_;
  std::vector<Slot> slots_;
  std::mutex mutex_;  // guards the slots' `done`, the walk and the counters
  std::condition_variable workAvailable_;
  std::condition_variable progress_;
  EntryCursor places_;  // the next entry to claim
  uint32_t released_ = 0;
  std::atomic<uint32_t> waitingFor_ = UINT32_MAX;
  bool readFailed_ = false;
  bool cancelled_ = false;
  // Last, so that the workers end before what they use goes away.
  std::vector<std::jthread> workers_;
};

// Entries claimed ahead of the loop: enough that a large entry does not
// leave workers idle, few enough that a failure early on wastes little.
constexpr size_t kAheadPerThread = 8;
constexpr size_t kAheadBase = 16;
// Every claimed entry may hold its file open until the loop names it, and
// every worker a pipe besides; what else the program opens meanwhile (its
// window, a second archive, a message) stays within this.
constexpr size_t kFilesPerWorker = 2;
constexpr size_t kFilesSpare = 32;

// How many workers and slots fit in the files the process may still open;
// no workers when even a few do not.
std::pair<unsigned, size_t> FitToOpenFiles(unsigned threads) {
  const size_t left = os::FilesLeftToOpen();
  const size_t budget = left > kFilesSpare ? left - kFilesSpare : 0;
  for (; threads > 1; threads = threads * 3 / 4) {
    const size_t workers = size_t{threads} * kFilesPerWorker;
    if (budget <= workers + threads) continue;
    return {threads, std::min(kAheadPerThread * threads + kAheadBase, budget - workers)};
  }
  return {1, 0};
}

}  // namespace

void EntryJob::Reset(const EntryPlace& place) {
  entry = CheckedEntry{place};
  chosen = true;
  storedName.clear();
  failure = Failure::None;
  detail.clear();
  output.Abandon();
  held = Held::Nothing;
  keptAsBitmap = {};
  written = false;
  dropped = false;
  outOfSpace = false;
  bytes = 0;
  endedAt.reset();
}

namespace {

// Names the entry from its head alone and asks the filter; false when the
// entry is not chosen or cannot be read, with the job saying which.
bool Chosen(const PacReader& reader, EntryJob& job, EntryBuffers& buffers, const EntryFilter& filter) {
  reader.Check(job.entry, EntryNeed::Head(), buffers.raw);
  if (job.entry.status != ReadStatus::Ok) return false;
  job.storedName = PrintableName(job.entry.record.NameBytes());
  job.chosen = filter.Chooses(job.storedName, job.entry.output.name);
  return job.chosen;
}

}  // namespace

namespace {

// Everything PrepareJob does for an entry that is to be written.
void PrepareWhole(const PacReader& reader, EntryJob& job, EntryBuffers& buffers, bool png) {
  // Stored entries are copied piece by piece later; only a CMP1 entry is
  // read whole, for its stream.
  reader.Check(job.entry, EntryNeed::Stream(), buffers.raw);
  const CheckedEntry& entry = job.entry;
  if (entry.status != ReadStatus::Ok) return;
  if (!entry.impossibleSize.empty()) return Fail(job, Failure::DamagedArchive, entry.impossibleSize);
  if (entry.output.noResources) return Fail(job, Failure::OutOfMemory, NoMemoryFor(MemoryFor::EntryName));
  if (!entry.output.usable()) return Fail(job, Failure::CannotCreateOutput, entry.output.problem);
  if (png && entry.output.kind == ContentKind::Bitmap) HoldBitmap(job, buffers);
}

}  // namespace

void PrepareJob(const PacReader& reader, EntryJob& job, EntryBuffers& buffers, const EntryFilter* filter, bool png) {
  if (filter == nullptr || filter->empty()) return PrepareWhole(reader, job, buffers, png);
  // Whether a bitmap is written as a PNG, and so under which name, only
  // the whole bitmap tells: the filter judges that name, and what failed
  // on the way counts only for an entry it chooses.
  const bool chosen = Chosen(reader, job, buffers, *filter);
  const bool mayBePng = png && job.entry.status == ReadStatus::Ok && job.entry.output.kind == ContentKind::Bitmap;
  if (!chosen && !mayBePng) return;
  PrepareWhole(reader, job, buffers, png);
  if (mayBePng && job.entry.status == ReadStatus::Ok)
    job.chosen = filter->Chooses(job.storedName, job.entry.output.name);
}

void WriteJob(const PacReader& reader, const os::Folder& folder, EntryJob& job, EntryBuffers& buffers,
              const AbortPoll& abort) {
  if (const int error = job.output.CreateIn(folder); error != 0) {
    Fail(job, Failure::CannotCreateOutput, ErrorText(error));
    job.outOfSpace = os::IsOutOfSpace(error);
    return;
  }
  if (!WriteContent(reader, job, buffers, abort)) {
    job.output.Abandon();
    return;
  }
  if (const int error = job.output.Finish(); error != 0) {
    job.output.Abandon();
    return FailWriting(job, error);
  }
  job.written = true;
}

unsigned ThreadsFor(const PacReader& reader, unsigned threads, uint64_t fromCmpBytes) {
  uint64_t cmpBytes = 0;
  for (uint32_t i = 0; i < reader.count() && threads > 1; ++i)
    if (const PacEntry entry = reader.entry(i); entry.IsCompressed()) cmpBytes += entry.size;
  return threads > 1 && cmpBytes >= fromCmpBytes ? threads : 1;
}

std::unique_ptr<EntrySource> MakeEntrySource(const PacReader& reader, const os::Folder& folder, ConvertEvents& events,
                                             const EntryFilter* filter, unsigned threads, uint32_t first, bool png) {
  const auto [workers, slots] = threads > 1 && first == 0 ? FitToOpenFiles(threads) : std::pair<unsigned, size_t>{1, 0};
  if (workers > 1 && reader.count() > 1) {
    try {
      return std::make_unique<ThreadedSource>(reader, folder, events, filter, workers, slots, png);
    } catch (const std::system_error&) {
      // No thread to be had: run in the calling thread.
    }
  }
  return std::make_unique<InlineSource>(reader, folder, events, filter, first, png);
}

}  // namespace pacconv
