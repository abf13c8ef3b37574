// The registry of temporary files behind os::TemporaryRegistration, shared
// by both implementations. A signal handler may walk it at any moment, so it
// is a fixed array of atomic pointers: whoever takes a path out of a slot
// (its owner, or the handler) is the one who may use and free it. A name is
// kept with the folder it is in (a descriptor, where the system has them),
// since the folder's path may lead elsewhere by then.
#pragma once

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace pacconv::os::detail {

template <typename Char>
class Registry {
 public:
  // More files in flight than any conversion or archive writer keeps.
  static constexpr int kSlots = 4096;

  // A slot that now owns a copy of `name` in `folder`, or -1.
  int Add(int folder, const Char* name, size_t length) {
    auto* copy = static_cast<Entry*>(std::malloc(sizeof(Entry) + (length + 1) * sizeof(Char)));
    if (copy == nullptr) return -1;
    copy->folder = folder;
    std::memcpy(copy->name(), name, length * sizeof(Char));
    copy->name()[length] = 0;
    for (int i = 0; i < kSlots; ++i) {
      Entry* expected = nullptr;
      if (slots_[i].compare_exchange_strong(expected, copy)) return i;
    }
    std::free(copy);
    return -1;
  }

  void Drop(int slot) {
    // Null means the handler took it, and the program is ending.
    if (Entry* entry = slots_[slot].exchange(nullptr)) std::free(entry);
  }

  // Async-signal-safe: `remove(folder, name)` must be too. Frees nothing.
  template <typename Remove>
  void RemoveAll(Remove remove) {
    for (auto& slot : slots_)
      if (Entry* entry = slot.exchange(nullptr)) remove(entry->folder, entry->name());
  }

 private:
  struct Entry {
    int folder;
    Char* name() { return reinterpret_cast<Char*>(this + 1); }
  };
  std::atomic<Entry*> slots_[kSlots] = {};
};

}  // namespace pacconv::os::detail
