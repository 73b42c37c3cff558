// A fixed set of per-thread states (compressors, inflaters) shared by the
// threads of one parallel round: each call takes a free one, as those
// libraries' states may serve one thread at a time only.
#pragma once

#include <atomic>

namespace morla::pack {

// `Slot` has a `std::atomic<bool> busy`. At most `count` callers may run at
// once, so a free slot always turns up; `use(slot)` runs while it is held.
template <typename Slot, typename Use>
auto withFreeSlot(Slot* slots, int count, Use use) {
  for (int i = 0;; i = (i + 1) % count) {
    bool expected = false;
    Slot& slot = slots[i];
    if (slot.busy.load(std::memory_order_relaxed) ||
        !slot.busy.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
      continue;
    }
    auto result = use(slot);
    slot.busy.store(false, std::memory_order_release);
    return result;
  }
}

}  // namespace morla::pack
