// The registry of temporary files behind os::TemporaryRegistration, shared
// by both implementations. A signal handler may walk it at any moment, so it
// is a fixed array of atomic pointers: whoever takes a path out of a slot
// (its owner, or the handler) is the one who may use and free it.
#pragma once

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace os::detail {

template <typename Char>
class Registry {
 public:
  // More files in flight than any conversion or archive writer keeps.
  static constexpr int kSlots = 4096;

  // A slot that now owns a copy of `path`, or -1.
  int Add(const Char* path, size_t length) {
    auto* copy = static_cast<Char*>(std::malloc((length + 1) * sizeof(Char)));
    if (copy == nullptr) return -1;
    std::memcpy(copy, path, length * sizeof(Char));
    copy[length] = 0;
    for (int i = 0; i < kSlots; ++i) {
      Char* expected = nullptr;
      if (slots_[i].compare_exchange_strong(expected, copy)) return i;
    }
    std::free(copy);
    return -1;
  }

  void Drop(int slot) {
    // Null means the handler took it, and the program is ending.
    if (Char* path = slots_[slot].exchange(nullptr)) std::free(path);
  }

  // Async-signal-safe: `remove` must be too. Frees nothing.
  template <typename Remove>
  void RemoveAll(Remove remove) {
    for (auto& slot : slots_)
      if (Char* path = slot.exchange(nullptr)) remove(path);
  }

 private:
  std::atomic<Char*> slots_[kSlots] = {};
};

}  // namespace os::detail
