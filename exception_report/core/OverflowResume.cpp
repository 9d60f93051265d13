#include "core/OverflowResume.h"

#include <atomic>

namespace RevavaRez {

namespace {

// Threads that run such procedures at once are few: the faulting threads
// that wait for their reports and the relay.
constexpr int kSlots = 64;

struct TSlot {
  std::atomic<DWORD> Thread{0};
  std::atomic<TOverflowResume*> Point{nullptr};
};

TSlot Slots[kSlots];

int SlotOf(DWORD thread) {
  for (int i = 0; i < kSlots; ++i)
    if (Slots[i].Thread.load() == thread) return i;
  return -1;
}

}  // namespace

TOverflowResumeScope::TOverflowResumeScope(TOverflowResume& point) {
  const DWORD self = GetCurrentThreadId();
  FSlot = SlotOf(self);
  for (int i = 0; FSlot < 0 && i < kSlots; ++i) {
    DWORD empty = 0;
    if (Slots[i].Thread.compare_exchange_strong(empty, self)) FSlot = i;
  }
  if (FSlot < 0) return;
  FOuter = Slots[FSlot].Point.exchange(&point);
}

TOverflowResumeScope::~TOverflowResumeScope() {
  if (FSlot < 0) return;
  Slots[FSlot].Point.store(FOuter);
  if (FOuter == nullptr) Slots[FSlot].Thread.store(0);
}

TOverflowResume* OverflowResumeOfThisThread() {
  const int slot = SlotOf(GetCurrentThreadId());
  return slot < 0 ? nullptr : Slots[slot].Point.load();
}

}  // namespace RevavaRez
