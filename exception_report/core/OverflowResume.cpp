#include "core/OverflowResume.h"

#include <atomic>
#include <cstdint>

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
  TOverflowResume* point = slot < 0 ? nullptr : Slots[slot].Point.load();
  // A thread that ended inside its scope left its slot behind, and a new
  // thread may have its ID: a point is this thread's only while it lies
  // on this thread's stack, above the code that asks.
  uintptr_t top = 0;
#if defined(_WIN64)
  __asm__ __volatile__("movq %%gs:0x8, %0" : "=r"(top));
#else
  __asm__ __volatile__("movl %%fs:0x4, %0" : "=r"(top));
#endif
  const uintptr_t at = reinterpret_cast<uintptr_t>(point);
  const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return point != nullptr && at > here && at < top ? point : nullptr;
}

}  // namespace RevavaRez
