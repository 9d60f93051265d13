#include "interception/StackOverflowRelay.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "core/ExceptionObjects.h"
#include "core/Hooks.h"
#include "core/LoaderLock.h"
#include "core/OverflowResume.h"
#include "core/ProgressStep.h"
#include "core/VArev.h"
#include "events/ProcessingLock.h"
#include "interception/Dispatch.h"
#include "interception/InterceptionState.h"
#include "interception/ThreadExceptionState.h"
#include "options/LibraryState.h"
#include "processing/ProcessingState.h"
#include "report/ExternalExceptions.h"
#include "stack/LibraryThreads.h"
#include "stack/ThreadContext.h"

namespace RevavaRez {

namespace {

// What the relay made of an overflow handed to it.
enum class TOutcome : int {
  // Not reported: the system takes the overflow, as without the library.
  LeaveToSystem,
  // Reported: the thread ends as after any other uncaught fault.
  Reported,
  // A processing thread's: not reported, the thread alone ends, and the
  // faulting thread that waits for it goes on.
  EndThread,
};

// What the overflowing thread hands over, one thread at a time.
struct TOverflowSlot {
  EXCEPTION_RECORD Record;
  CONTEXT Context;
  DWORD ThreadID;
  uintptr_t StackTop;
  std::atomic<TOutcome> Outcome{TOutcome::LeaveToSystem};
};

// The system's wait itself: kernel32's copies its handles into an array of
// 64 on the caller's stack.
using TNtWait = LONG(NTAPI*)(HANDLE, BOOLEAN, LARGE_INTEGER*);

enum TRelayState : int { kStopped, kStarting, kRunning, kStopping };

struct TRelay {
  TNtWait Wait = nullptr;
  HANDLE Thread = nullptr;
  std::atomic<DWORD> ThreadID{0};
  // A semaphore of one: the slot's.
  HANDLE Gate = nullptr;
  // Both reset themselves: the slot is filled; its report is done.
  HANDLE Request = nullptr;
  HANDLE Done = nullptr;
  PVOID Handler = nullptr;
  // Running only once the relay thread itself runs: a library's attach
  // holds the loader lock, which keeps a new thread from starting, and an
  // overflow meanwhile must not wait for it.
  std::atomic<int> State{kStopped};
  // Overflowing threads past their check of State: the handles stay theirs
  // until they leave.
  std::atomic<int> Users{0};
  // The thread whose overflow the relay left to the system at its first
  // chance: its search may still reach the filter, which must not have it
  // processed a second time.
  std::atomic<DWORD> LeftAtFirstChance{0};
};

TOverflowSlot Slot;
TRelay Relay;

// An ended thread needs nothing more than this to be gone.
constexpr DWORD kEndBound = 5000;
constexpr DWORD kPollStep = 50;
// How long the overflowing thread waits for a report in which nothing
// moves (ProgressStep.h: a step, a dialog's tick) before it gives the
// overflow to the system: a report that waits for a lock the thread holds
// would wait for good.
constexpr DWORD kStallBound = 10000;

// Below this much stack left at the first chance, the system's own search
// for a handler cannot run: nothing of the program can catch the overflow,
// and it reaches no filter. The x86_64 search copies the context for every
// frame it unwinds and needs far more than the page or two a system leaves
// by itself (under Wine it dies in what is left); the threads that carry
// the guarantee below have room for it. The i686 search walks a list.
#if defined(_WIN64)
constexpr uintptr_t kSearchStack = 16 * 1024;
#else
constexpr uintptr_t kSearchStack = 2048;
#endif
// What the filter needs past the system's own search on the tracked
// threads; a thread with a small stack gives at most a quarter of it.
constexpr uintptr_t kGuarantee = 32 * 1024;

// True when the object was signalled within the time (-1: no bound).
bool WaitLean(HANDLE object, LONGLONG milliseconds) {
  LARGE_INTEGER timeout;
  timeout.QuadPart = -milliseconds * 10000;
  if (Relay.Wait == nullptr)
    return WaitForSingleObject(object, milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0;
  return Relay.Wait(object, FALSE, milliseconds < 0 ? nullptr : &timeout) == 0;
}

// True once the object is signalled; false when the relay has ended or is
// being stopped, or when the report has not moved for kStallBound.
bool WaitWhileMoving(HANDLE object) {
  int32_t step = ProgressStep.load();
  uint32_t beats = ProgressBeats.load();
  DWORD since = GetTickCount();
  for (;;) {
    if (WaitLean(object, kPollStep)) return true;
    if (Relay.State.load() != kRunning || WaitLean(Relay.Thread, 0)) return false;
    const int32_t nowStep = ProgressStep.load();
    const uint32_t nowBeats = ProgressBeats.load();
    if (nowStep != step || nowBeats != beats) {
      step = nowStep;
      beats = nowBeats;
      since = GetTickCount();
    } else if (GetTickCount() - since >= kStallBound) {
      return false;
    }
  }
}

// On the relay, for the overflowing thread, which waits meanwhile.
TOutcome ReportOverflow() {
  const DWORD thread = Slot.ThreadID;
  // Its faulting thread waits for it: an exception there passes on.
  if (IsProcessingThread(thread)) return TOutcome::EndThread;
  if (!Interception.HandlingEnabled.load() || IsThreadExcluded(thread)) return TOutcome::LeaveToSystem;
  // Kept, as an uncaught exception's object is: the processing remembers it.
  void* object = ExternalExceptionFor(Slot.Record).release();
  if (!IsReportable(object)) return TOutcome::LeaveToSystem;
  TThreadExceptionState& state = ThreadExceptionState();
  state.ActsForThread = thread;
  LibraryHooks.RebindWebExceptionEvent();
  // A report counts the exception; one the filter list takes, or a handler
  // passes on, is not counted.
  const int32_t counted = ProcessingState().ErrorCount;
  const uint8_t passOn =
      DispatchException(object, reinterpret_cast<uintptr_t>(Slot.Record.ExceptionAddress), false, 0, ThisModule(), 0,
                        &Slot.Context, ContextStackPointer(Slot.Context), Slot.StackTop);
  state.ActsForThread = 0;
  return passOn == 0 && ProcessingState().ErrorCount != counted ? TOutcome::Reported : TOutcome::LeaveToSystem;
}

DWORD RelayBody(void*) {
  int starting = kStarting;
  if (!Relay.State.compare_exchange_strong(starting, kRunning)) return 0;
  for (;;) {
    if (WaitForSingleObject(Relay.Request, INFINITE) != WAIT_OBJECT_0) return 1;
    TOutcome outcome = TOutcome::LeaveToSystem;
    try {
      outcome = ReportOverflow();
    } catch (...) {
    }
    // The main thread's reported overflow ends the program; its detach
    // routines run here, on a stack that has room for them.
    if (outcome == TOutcome::Reported && Slot.ThreadID == LibraryState().MainThreadID) ExitProcess(1);
    Slot.Outcome = outcome;
    SetEvent(Relay.Done);
  }
}

// The thread block's DeallocationStack: the lowest address the calling
// thread's stack can reach.
inline uintptr_t StackBottom() {
  uintptr_t bottom = 0;
#if defined(_WIN64)
  __asm__ __volatile__("movq %%gs:0x1478, %0" : "=r"(bottom));
#else
  __asm__ __volatile__("movl %%fs:0xE0C, %0" : "=r"(bottom));
#endif
  return bottom;
}

// From here down to the stack's lowest address.
uintptr_t StackLeft() {
  const uintptr_t bottom = StackBottom();
  const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return here > bottom ? here - bottom : 0;
}

// A report under way that stands still, or a relay that ended in one,
// holds the processing for good: later reports and the program's own end
// would wait for it. The program ends as the system ends it for an overflow
// nothing catches, with whatever of the report reached the disk. A relay
// being stopped ends nothing: the overflow is the system's.
bool GiveUp() {
  const bool stopping = Relay.State.load() == kStopping;
  Relay.Users.fetch_sub(1);
  if (!stopping) TerminateProcess(GetCurrentProcess(), EXCEPTION_STACK_OVERFLOW);
  return false;
}

// On the overflowing thread, with the little stack the overflow left: no
// allocation, no thread-local state, no lookup; only calls that go straight
// to the system. False when the overflow is left to the system.
bool HandOver(EXCEPTION_POINTERS* pointers) {
  const TLibraryState& library = LibraryState();
  const DWORD self = GetCurrentThreadId();
  // A library that defers to the main program's leaves it to that one's
  // handler.
  if (!library.Active || library.MainModuleActive || self == Relay.ThreadID.load()) return false;
  // A lock this thread holds stays held while it waits: the report would
  // wait for it.
  if (LockOwner(ExceptionLock()) == self) return false;
  if (LoaderLockOwner() == self) {
    // A relay that has not begun waits for this lock to start (a library's
    // attach holds it): it never will, and must not outlive this thread
    // where the system ends the thread alone.
    int starting = kStarting;
    if (Relay.State.compare_exchange_strong(starting, kStopping)) TerminateThread(Relay.Thread, 0);
    return false;
  }
  // Stop reads Users after it has set State: either it sees this thread
  // here, and leaves the handles be, or this thread sees it stopping.
  Relay.Users.fetch_add(1);
  if (Relay.State.load() != kRunning) {
    Relay.Users.fetch_sub(1);
    return false;
  }
  if (!WaitWhileMoving(Relay.Gate)) return GiveUp();
  std::memcpy(&Slot.Record, pointers->ExceptionRecord, sizeof Slot.Record);
  std::memcpy(&Slot.Context, pointers->ContextRecord, sizeof Slot.Context);
  Slot.ThreadID = self;
  Slot.StackTop = CurrentThreadStackBase();
  Slot.Outcome = TOutcome::LeaveToSystem;
  SetEvent(Relay.Request);
  // The relay ends the program itself for the main thread.
  if (!WaitWhileMoving(Relay.Done)) return GiveUp();
  const TOutcome outcome = Slot.Outcome;
  ReleaseSemaphore(Relay.Gate, 1, nullptr);
  Relay.Users.fetch_sub(1);
  if (outcome == TOutcome::LeaveToSystem) return false;
  if (self == library.MainThreadID) TerminateProcess(GetCurrentProcess(), 1);
  // Not ExitThread: that runs every library's thread detach, on this stack.
  TerminateThread(GetCurrentThread(), 1);
  return false;
}

// The first chance: the search goes on to the program's handlers, and an
// overflow that none catches reaches the unhandled-exception filter, unless
// too little stack is left for the search to run at all.
LONG CALLBACK FirstChanceOverflow(EXCEPTION_POINTERS* pointers) {
  if (pointers->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) return EXCEPTION_CONTINUE_SEARCH;
  if (StackLeft() >= kSearchStack) return EXCEPTION_CONTINUE_SEARCH;
  // A handler the library runs, whose faults are swallowed: its thread
  // goes on where the guard would have brought it.
  if (TOverflowResume* resume = OverflowResumeOfThisThread()) {
    resume->Overflowed = true;
    std::memcpy(pointers->ContextRecord, &resume->Context, sizeof resume->Context);
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  if (!HandOver(pointers)) Relay.LeftAtFirstChance = GetCurrentThreadId();
  return EXCEPTION_CONTINUE_SEARCH;
}

void CloseRelayHandles() {
  for (HANDLE* handle : {&Relay.Gate, &Relay.Request, &Relay.Done, &Relay.Thread}) {
    if (*handle != nullptr) CloseHandle(*handle);
    *handle = nullptr;
  }
  Relay.ThreadID = 0;
}

}  // namespace

void StartStackOverflowRelay() {
  // A library that defers to the main program's has no use for one.
  if (Relay.Thread != nullptr || LibraryState().MainModuleActive) return;
  if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll"))
    Relay.Wait = reinterpret_cast<TNtWait>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtWaitForSingleObject")));
  Relay.Gate = CreateSemaphoreW(nullptr, 1, 1, nullptr);
  Relay.Request = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  Relay.Done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  Relay.State = kStarting;
  if (Relay.Gate != nullptr && Relay.Request != nullptr && Relay.Done != nullptr) {
    DWORD id = 0;
    Relay.Thread = StartLibraryThread(RelayBody, nullptr, false, &id);
    Relay.ThreadID = id;
  }
  if (Relay.Thread == nullptr) {
    Relay.State = kStopped;
    CloseRelayHandles();
    return;
  }
  GuaranteeOverflowStack();
  Relay.Handler = AddVectoredExceptionHandler(1, FirstChanceOverflow);
}

void StopStackOverflowRelay() {
  if (Relay.Handler != nullptr) RemoveVectoredExceptionHandler(Relay.Handler);
  Relay.Handler = nullptr;
  if (Relay.Thread == nullptr) return;
  Relay.State = kStopping;
  // The relay ending the program after a main thread's overflow detaches
  // the libraries itself.
  if (GetCurrentThreadId() == Relay.ThreadID.load()) return;
  // It waits for a request and holds nothing: a library's detach could not
  // wait for its ordinary end, which needs the loader.
  TerminateThread(Relay.Thread, 0);
  WaitForSingleObject(Relay.Thread, kEndBound);
  // A thread in the middle of its hand-over sees the relay gone within a
  // poll step and leaves.
  const DWORD started = GetTickCount();
  while (Relay.Users.load() != 0 && GetTickCount() - started < kEndBound) Sleep(1);
  // One still there keeps the handles; nothing new enters while stopping.
  if (Relay.Users.load() != 0) return;
  CloseRelayHandles();
  Relay.State = kStopped;
}

void GuaranteeOverflowStack() {
  const uintptr_t top = CurrentThreadStackBase();
  const uintptr_t bottom = StackBottom();
  const uintptr_t reserved = top > bottom ? top - bottom : 0;
  ULONG guarantee = static_cast<ULONG>(reserved / 4 < kGuarantee ? reserved / 4 : kGuarantee);
  if (guarantee != 0) SetThreadStackGuarantee(&guarantee);
}

bool HandOverUncaughtOverflow(EXCEPTION_POINTERS* pointers) {
  if (pointers == nullptr || pointers->ExceptionRecord == nullptr || pointers->ContextRecord == nullptr) return false;
  DWORD self = GetCurrentThreadId();
  if (Relay.LeftAtFirstChance.compare_exchange_strong(self, 0)) return false;
  return HandOver(pointers);
}

}  // namespace RevavaRez
