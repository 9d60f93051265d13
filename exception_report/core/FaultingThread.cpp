#include "core/FaultingThread.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/FaultGuard.h"
#include "core/Hooks.h"
#include "core/OverflowResume.h"

namespace RevavaRez {

namespace {

enum class TSlot { Empty, Pending, Running };

// The slot and the waiting mark. Made on first use and never freed, so that
// a thread ending at process exit still finds them.
struct TFaultingThread {
  std::mutex Lock;
  // Told about every change of the slot and of the mark.
  std::condition_variable Changed;
  bool Waiting = false;
  DWORD WaitingThreadID = 0;
  TSlot Slot = TSlot::Empty;
  const std::function<void()>* Procedure = nullptr;
};

TFaultingThread& Faulting() {
  static TFaultingThread* faulting = new TFaultingThread;
  return *faulting;
}

void RunProcedure(void* procedure) { (*static_cast<const std::function<void()>*>(procedure))(); }

// A handler that raises or faults answers nothing; the report goes on. The
// thread that runs it holds the processing (or waits in it), and must not
// end with it; the handler's frames unwind, so that what they held is let
// go (where they cannot, the processing ends the program after the report).
void RunGuarded(const std::function<void()>& procedure) {
  RunUnwindingGuarded(RunProcedure, const_cast<std::function<void()>*>(&procedure));
}

// A handler that overflows its stack is swallowed the same way. Where too
// little stack is left for the system's search to reach the guard's frame,
// the first-chance handler brings the thread back to the point taken here.
void RunSwallowing(const std::function<void()>& procedure) {
  TOverflowResume resume;
#if defined(__i386__)
  __asm__ __volatile__("movl %%fs:0, %0" : "=r"(resume.Chain));
#endif
  TOverflowResumeScope scope(resume);
  RtlCaptureContext(&resume.Context);
  if (resume.Overflowed) {
#if defined(__i386__)
    __asm__ __volatile__("movl %0, %%fs:0" : : "r"(resume.Chain) : "memory");
#endif
    // The handler's frames were left as they stood, with whatever they held.
    NoteFramesAbandoned();
    return;
  }
  RunGuarded(procedure);
}

// True when the faulting thread ran the procedure; false when it stopped
// waiting first (the slot is then given up, and the caller runs it).
bool HandOver(const std::function<void()>& procedure) {
  TFaultingThread& faulting = Faulting();
  std::unique_lock<std::mutex> lock(faulting.Lock);
  const auto canHand = [&] {
    return faulting.Waiting && faulting.WaitingThreadID != GetCurrentThreadId();
  };
  // Another thread's procedure may hold the slot.
  faulting.Changed.wait(lock, [&] { return !canHand() || faulting.Slot == TSlot::Empty; });
  if (!canHand()) return false;
  faulting.Slot = TSlot::Pending;
  faulting.Procedure = &procedure;
  faulting.Changed.notify_all();
  // A procedure already running is waited for, even should the mark go.
  faulting.Changed.wait(lock, [&] {
    return faulting.Slot == TSlot::Empty || (!faulting.Waiting && faulting.Slot == TSlot::Pending);
  });
  if (faulting.Slot == TSlot::Empty) return true;
  // The faulting thread left without taking it.
  faulting.Slot = TSlot::Empty;
  faulting.Procedure = nullptr;
  faulting.Changed.notify_all();
  return false;
}

}  // namespace

void RunInFaultingThread(const std::function<void()>& procedure) {
  if (!procedure) return;
  if (!HandOver(procedure)) RunSwallowing(procedure);
  LibraryHooks.RecomputeDuplicateFound();
}

void SetFaultingThreadWaiting(bool waiting) {
  TFaultingThread& faulting = Faulting();
  std::lock_guard<std::mutex> lock(faulting.Lock);
  faulting.Waiting = waiting;
  faulting.WaitingThreadID = waiting ? GetCurrentThreadId() : 0;
  faulting.Changed.notify_all();
}

bool FaultingThreadWaits() {
  TFaultingThread& faulting = Faulting();
  std::lock_guard<std::mutex> lock(faulting.Lock);
  return faulting.Waiting;
}

bool ProcedurePending() {
  TFaultingThread& faulting = Faulting();
  std::lock_guard<std::mutex> lock(faulting.Lock);
  return faulting.Slot == TSlot::Pending;
}

bool RunPendingProcedure(uint32_t waitMilliseconds) {
  TFaultingThread& faulting = Faulting();
  const std::function<void()>* procedure = nullptr;
  {
    std::unique_lock<std::mutex> lock(faulting.Lock);
    faulting.Changed.wait_for(lock, std::chrono::milliseconds(waitMilliseconds),
                              [&] { return faulting.Slot == TSlot::Pending; });
    if (faulting.Slot != TSlot::Pending) return false;
    faulting.Slot = TSlot::Running;
    procedure = faulting.Procedure;
  }
  RunSwallowing(*procedure);
  {
    std::lock_guard<std::mutex> lock(faulting.Lock);
    faulting.Slot = TSlot::Empty;
    faulting.Procedure = nullptr;
    faulting.Changed.notify_all();
  }
  return true;
}

}  // namespace RevavaRez
