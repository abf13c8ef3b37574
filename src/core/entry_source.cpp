#include "entry_source.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "cmp_decoder.h"

namespace pac {

namespace {

// Decoding goes in stretches so that a file can be written while its later
// bytes are still being decoded, and so that a stop is seen within one.
constexpr size_t kStretch = size_t{256} << 10;
// From this decoded size on, the calling thread writes an entry while a
// helper decodes it: copying into the page cache costs about a third of
// the decoding. Below it a thread costs more than it saves.
constexpr size_t kOverlapFrom = size_t{1} << 20;
// Reading ahead keeps a second entry buffer; this bounds what it adds to
// the memory that the largest entry and its decoded data take anyway.
constexpr size_t kReadAheadUpTo = size_t{8} << 20;
// How often a waiting loop asks whether to stop.
constexpr auto kPollEvery = std::chrono::milliseconds(10);

void Fail(EntryJob& job, Failure failure, std::string detail) {
  job.failure = failure;
  job.detail = std::move(detail);
  job.toDecode.reset();
  job.ready = 0;
}

// Waits on `cv` until done(); with a `stop` poll, asks it every few
// milliseconds (without the lock) and gives up, returning false, on a yes.
template <typename Cv, typename Done>
bool WaitUnlessStopped(std::unique_lock<std::mutex>& lock, Cv& cv, Done done, const StopPoll& stop) {
  if (!stop) {
    cv.wait(lock, done);
    return true;
  }
  while (!cv.wait_for(lock, kPollEvery, done)) {
    lock.unlock();
    const bool stopNow = stop();
    lock.lock();
    if (stopNow) return false;
  }
  return true;
}

// Everything in the calling thread, in turn; only a large CMP1 entry is
// decoded by a helper, while the calling thread writes what is final and
// the next entry is read ahead.
class InlineSource final : public EntrySource {
 public:
  InlineSource(PacReader& reader, uint32_t count) : reader_(reader), count_(count) {
    for (int i = 0; i < 2; ++i) {
      jobs_[i].raw = &raws_[i];
      jobs_[i].decoded = &decoded_;
    }
  }

  EntryJob* Next(uint32_t index, const StopPoll&) override {
    // Entries read in turn go to buffer 0; buffer 1 only ever holds entries
    // read ahead, which bounds the memory it can take.
    EntryJob* job;
    if (readAhead_.valid()) {
      readAhead_.get();
      job = &jobs_[ahead_];
    } else {
      job = &jobs_[0];
      job->index = index;
      job->entry = reader_.entry(index);
      ReadJob(reader_, *job);
    }
    current_ = static_cast<int>(job - jobs_);
    if (job->readStatus == ReadStatus::Ok) CheckJob(*job);
    return job;
  }

  void Start(EntryJob& job) override {
    if (!job.toDecode) return;
    auto publish = [this, &job](size_t ready) { Publish(job, ready); };
    if (job.content.size() >= kOverlapFrom) {
      try {
        helper_ = std::jthread([&job, publish](std::stop_token stop) { DecodeJob(job, stop, publish); });
        ReadAhead(job.index + 1);
        return;
      } catch (const std::system_error&) {
        // No thread to be had: decode first, then write.
      }
    }
    DecodeJob(job, {}, publish);
  }

  size_t WaitReady(EntryJob& job, size_t have, const StopPoll& stop) override {
    std::unique_lock lock(mutex_);
    if (!WaitUnlessStopped(
            lock, readyChanged_, [&] { return job.ready > have; }, stop))
      return have;
    return job.ready;
  }

  void Release(EntryJob& job) override {
    helper_ = {};
    job.ready = 0;
  }

 private:
  void Publish(EntryJob& job, size_t ready) {
    {
      std::lock_guard lock(mutex_);
      job.ready = ready;
    }
    readyChanged_.notify_one();
  }

  void ReadAhead(uint32_t next) {
    if (next >= count_ || reader_.entry(next).size > kReadAheadUpTo) return;
    ahead_ = 1 - current_;
    EntryJob& job = jobs_[ahead_];
    job.index = next;
    job.entry = reader_.entry(next);
    try {
      readAhead_ = std::async(std::launch::async, [this, &job] { ReadJob(reader_, job); });
    } catch (const std::system_error&) {
      // Without a thread the next entry is simply read in turn.
    }
  }

  PacReader& reader_;
  const uint32_t count_;
  ByteBuffer raws_[2];
  ByteBuffer decoded_;
  EntryJob jobs_[2];
  int current_ = 0;
  int ahead_ = 1;
  std::mutex mutex_;
  std::condition_variable readyChanged_;
  // Last, so that they end before the buffers they use go away.
  std::future<void> readAhead_;
  std::jthread helper_;
};

// Worker threads claim entries in directory order, then read, check and
// decode them in parallel into a ring of slots; the loop takes them in
// order.
//
// When the file system writes more slowly than the workers decode, they
// would run the ring full and touch fresh memory for every slot, which
// costs more than the decoding it allows. So a worker starts an entry
// only while fewer than kDoneAhead finished entries wait for the loop, and
// the buffers come from pools that hand out the one last given back: the
// memory in use follows what the loop can take, whatever the thread count.
class ThreadedSource final : public EntrySource {
 public:
  ThreadedSource(PacReader& reader, uint32_t count, unsigned threads)
      : reader_(reader),
        count_(count),
        slots_(size_t{kEntriesPerThread} * threads),
        rawBuffers_(slots_.size()),
        decodedBuffers_(slots_.size()),
        nextOffset_(reader.position()) {
    for (ByteBuffer& raw : rawBuffers_) spareRaw_.push_back(&raw);
    for (ByteBuffer& decoded : decodedBuffers_) spareDecoded_.push_back(&decoded);
    workers_.reserve(threads);
    // The workers wait for the lock until all are started: starting a
    // thread maps its stack, which waits for the page faults of workers
    // already filling buffers.
    std::lock_guard lock(mutex_);
    try {
      for (unsigned i = 0; i < threads && i < count; ++i)
        workers_.emplace_back([this](std::stop_token stop) { Work(stop); });
    } catch (const std::system_error&) {
      // Fewer workers than asked for still work; none at all does not.
      if (workers_.empty()) throw;
    }
  }

  ~ThreadedSource() override {
    for (std::jthread& worker : workers_) worker.request_stop();
  }

  // The loop takes the lock only when it has to wait: with small entries,
  // it would otherwise contend with the workers for it several times for
  // each file it writes.
  EntryJob* Next(uint32_t index, const StopPoll& stop) override {
    Slot& slot = SlotFor(index);
    if (!slot.checked && !WaitOn(
                             index, [&] { return slot.checked.load(); }, stop))
      return nullptr;
    return &slot.job;
  }

  void Start(EntryJob&) override {}

  size_t WaitReady(EntryJob& job, size_t have, const StopPoll& stop) override {
    if (job.ready <= have && !WaitOn(
                                 job.index, [&] { return job.ready > have; }, stop))
      return have;
    return job.ready;
  }

  void Release(EntryJob& job) override {
    if (job.decoded != nullptr) {
      std::lock_guard lock(mutex_);
      spareDecoded_.push_back(job.decoded);
      job.decoded = nullptr;
    }
    SlotFor(job.index).checked = false;
    job.ready = 0;
    released_ = job.index + 1;
    // Workers wait only with the ring full or kDoneAhead entries finished,
    // and only a release lowers those counts, one at a time: the release
    // that takes either below its limit wakes one worker, and the others
    // are woken in a chain (see Work), as waking a thread costs the loop
    // more than writing a small file. The lock makes sure that a worker
    // that saw the limit reached is asleep by then.
    if (claimed_ - released_ == slots_.size() - 1 || done_ - released_ == kDoneAhead - 1) {
      { std::lock_guard lock(mutex_); }
      workAvailable_.notify_one();
    }
  }

 private:
  // Finished entries waiting for the loop before workers start no more:
  // enough to keep it writing while the next ones decode.
  static constexpr uint32_t kDoneAhead = 4;

  struct Slot {
    EntryJob job;
    std::atomic<bool> checked = false;  // job is read and checked
  };

  Slot& SlotFor(uint32_t index) { return slots_[index % slots_.size()]; }

  // Under the lock. Stored bytes are needed until written for a stored
  // entry, but only until decoded for a CMP1 entry; a slot keeps the
  // buffer of a stored entry for its next entry.
  static ByteBuffer* Take(std::vector<ByteBuffer*>& spare) {
    ByteBuffer* buffer = spare.back();
    spare.pop_back();
    return buffer;
  }
  void GiveBackRaw(EntryJob& job) {
    spareRaw_.push_back(job.raw);
    job.raw = nullptr;
  }

  // The loop waits for entry `index` to get on. Workers wake it only for
  // news of that entry: with many workers, waking it for every stretch of
  // every entry costs it more than its writing.
  template <typename Done>
  bool WaitOn(uint32_t index, Done done, const StopPoll& stop) {
    std::unique_lock lock(mutex_);
    // Having to wait for an entry means too few are being decoded at once.
    // Once per entry: waiting for the stretches of one entry that a single
    // worker decodes says nothing about how many should run.
    if (index != lastWaitedFor_ && decoding_ < workers_.size()) {
      lastWaitedFor_ = index;
      ++decoding_;
      workAvailable_.notify_one();
    }
    loopWaitsFor_ = index;
    const bool got = WaitUnlessStopped(lock, progress_, done, stop);
    loopWaitsFor_ = kNoEntry;
    return got;
  }

  // After news of `job` (a store to its `checked` or `ready`), wakes the
  // loop if it waits on it. The stores and the load here are sequentially
  // consistent, as are WaitOn's, so either the loop sees the news before
  // it sleeps or this sees that it waits; the lock then makes sure it is
  // asleep before it is woken.
  void Announce(const EntryJob& job) {
    if (loopWaitsFor_ != job.index) return;
    { std::lock_guard lock(mutex_); }
    progress_.notify_one();
  }

  // The entry's file content is final: the loop may write and release it
  // at any time from here on, and another worker take the slot.
  void Finished(Slot& slot, EntryJob& job, bool firstNews) {
    {
      // A worker may wait for one fewer entry in progress.
      std::lock_guard lock(mutex_);
      ++done_;
    }
    workAvailable_.notify_one();
    if (firstNews) slot.checked = true;
    Announce(job);
  }

  void Work(std::stop_token stop) {
    for (;;) {
      Slot* slot;
      uint64_t offset;
      bool roomForMore;
      {
        std::unique_lock lock(mutex_);
        auto noMoreToRead = [&] { return claimed_ == count_ || readFailed_; };
        auto room = [&] {
          return claimed_ - released_ < slots_.size() && done_ - released_ < kDoneAhead && claimed_ - done_ < decoding_;
        };
        workAvailable_.wait(lock, stop, [&] { return noMoreToRead() || room(); });
        if (stop.stop_requested() || noMoreToRead()) return;
        slot = &SlotFor(claimed_);
        EntryJob& job = slot->job;
        job.index = claimed_++;
        job.entry = reader_.entry(job.index);
        if (job.raw == nullptr) job.raw = Take(spareRaw_);
        if (job.entry.IsCompressed()) job.decoded = Take(spareDecoded_);
        offset = nextOffset_;
        nextOffset_ += job.entry.size;
        roomForMore = room();
      }
      // The loop wakes one worker; each wakes the next while there is room,
      // so that the loop pays for one wake-up only.
      if (roomForMore) workAvailable_.notify_one();

      EntryJob& job = slot->job;
      job.readStatus = reader_.ReadEntryAt(job.entry, offset, *job.raw, job.readError);
      const bool read = job.readStatus == ReadStatus::Ok;
      if (read) CheckJob(job);
      const bool decode = job.toDecode.has_value();
      const bool rawUntilWritten = read && job.failure == Failure::None && !job.entry.IsCompressed();
      if (!read || (!rawUntilWritten && !decode)) {
        std::lock_guard lock(mutex_);
        if (!read) readFailed_ = true;
        GiveBackRaw(job);
      }
      if (!decode) {
        Finished(*slot, job, true);
        continue;
      }
      slot->checked = true;
      Announce(job);
      DecodeJob(job, stop, [&](size_t ready) {
        if (ready < job.content.size()) {
          job.ready = ready;
          Announce(job);
          return;
        }
        {
          std::lock_guard lock(mutex_);
          GiveBackRaw(job);
        }
        job.ready = ready;
        Finished(*slot, job, false);
      });
    }
  }

  PacReader& reader_;
  const uint32_t count_;
  std::vector<Slot> slots_;
  std::vector<ByteBuffer> rawBuffers_;
  std::vector<ByteBuffer> decodedBuffers_;
  std::mutex mutex_;  // guards the claiming of entries and the spare buffers
  std::vector<ByteBuffer*> spareRaw_;
  std::vector<ByteBuffer*> spareDecoded_;
  std::condition_variable_any workAvailable_;
  std::condition_variable progress_;
  static constexpr uint32_t kNoEntry = UINT32_MAX;
  std::atomic<uint32_t> claimed_ = 0;   // changed under the lock
  std::atomic<uint32_t> released_ = 0;  // changed by the loop only
  std::atomic<uint32_t> done_ = 0;      // entries whose content is final
  std::atomic<uint32_t> loopWaitsFor_ = kNoEntry;
  // Entries that may be in progress at once: from two up to one per
  // worker, one more each time the loop has to wait. Under the lock.
  size_t decoding_ = 2;
  uint32_t lastWaitedFor_ = kNoEntry;
  uint64_t nextOffset_;  // where entry claimed_ starts
  bool readFailed_ = false;
  // Last, so that the workers end before what they use goes away.
  std::vector<std::jthread> workers_;
};

}  // namespace

std::unique_ptr<EntrySource> MakeEntrySource(PacReader& reader, uint32_t count, unsigned threads) {
  if (threads > 1 && count > 1) {
    try {
      return std::make_unique<ThreadedSource>(reader, count, threads);
    } catch (const std::system_error&) {
      // No thread to be had: run in the calling thread.
    }
  }
  return std::make_unique<InlineSource>(reader, count);
}

void ReadJob(PacReader& reader, EntryJob& job) {
  job.readStatus = reader.ReadEntry(job.entry, *job.raw);
  if (job.readStatus != ReadStatus::Ok) job.readError = reader.error();
}

void CheckJob(EntryJob& job) {
  const std::span<const uint8_t> bytes = job.raw->span();
  job.name = EntryOutputName(job.entry, bytes);
  job.failure = Failure::None;
  job.detail.clear();
  job.toDecode.reset();
  job.content = bytes;
  if (job.entry.IsCompressed()) {
    // An entry too short for its head decodes to nothing.
    const std::optional<CmpView> view = ViewCmpEntry(bytes);
    const size_t origSize = view ? view->header.origSize : 0;
    if (view && origSize > MaxDecodedSize(view->stream.size()))
      return Fail(job, Failure::DamagedArchive,
                  "the entry claims " + std::to_string(origSize) + " decoded bytes, more than its " +
                      std::to_string(view->stream.size()) + "-byte stream can hold");
    if (!job.decoded->Resize(origSize)) return Fail(job, Failure::OutOfMemory, "no memory to decode the entry");
    job.content = job.decoded->span();
    if (origSize > 0) job.toDecode = view;
  }
  if (!job.name.usable) return Fail(job, Failure::CannotCreateOutput, "the entry's name cannot be a file name");
  job.ready = job.toDecode ? 0 : job.content.size();
}

void DecodeJob(EntryJob& job, std::stop_token stop, const std::function<void(size_t)>& publish) {
  const CmpView& view = *job.toDecode;
  CmpDecoder decoder(view.stream.data(), view.stream.size(), job.decoded->data(), job.content.size());
  for (size_t want = kStretch; !decoder.finished(); want += kStretch) {
    if (stop.stop_requested()) return;
    publish(decoder.DecodeSome(want));
  }
}

}  // namespace pac
