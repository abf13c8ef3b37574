// Independent jobs 0, 1, 2, ... run on worker threads a bounded number
// ahead of the one thread that takes their results in order: what that
// thread does with them, and so everything it reports or writes, is the
// same whatever the number of workers. Memory stays bounded by the results
// held ahead and what each worker keeps for itself (its Scratch).
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace pacconv {

template <typename Result, typename Scratch>
class OrderedWork {
 public:
  // Runs on a worker; sets every field of `result` (a slot's, reused) and
  // tells there whatever failed.
  using Job = std::function<void(size_t index, Result& result, Scratch& scratch)>;

  // Throws std::system_error when no worker at all can be started.
  OrderedWork(size_t count, unsigned threads, size_t ahead, Job job)
      : count_(count), job_(std::move(job)), slots_(std::max<size_t>(ahead, 1)) {
    try {
      for (unsigned i = 0; i < threads && i < count; ++i) workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      if (workers_.empty()) throw;
    }
  }

  OrderedWork(const OrderedWork&) = delete;
  OrderedWork& operator=(const OrderedWork&) = delete;

  ~OrderedWork() {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    claimable_.notify_all();
    workers_.clear();  // joins
  }

  // The next job's result in order, once done; the caller's until Release.
  Result& Take() {
    std::unique_lock lock(mutex_);
    Slot& slot = slots_[taken_ % slots_.size()];
    done_.wait(lock, [&] { return slot.done; });
    return slot.result;
  }

  void Release() {
    {
      std::lock_guard lock(mutex_);
      slots_[taken_ % slots_.size()].done = false;
      ++taken_;
    }
    claimable_.notify_one();
  }

 private:
  struct Slot {
    Result result;
    bool done = false;  // under the lock
  };

  void Work() {
    Scratch scratch;  // the thread's: only results wait in the slots
    for (;;) {
      size_t at = 0;
      {
        std::unique_lock lock(mutex_);
        claimable_.wait(lock, [&] { return cancelled_ || next_ >= count_ || next_ - taken_ < slots_.size(); });
        if (cancelled_ || next_ >= count_) return;
        at = next_++;
      }
      Slot& slot = slots_[at % slots_.size()];
      job_(at, slot.result, scratch);
      {
        std::lock_guard lock(mutex_);
        slot.done = true;
      }
      done_.notify_all();
    }
  }

  const size_t count_;
  const Job job_;
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable claimable_;
  std::condition_variable done_;
  size_t next_ = 0;   // the next job to claim
  size_t taken_ = 0;  // jobs whose results the caller is done with
  bool cancelled_ = false;
  std::vector<std::jthread> workers_;  // last: they end before what they use
};

}  // namespace pacconv
