#include "interception/StackOverflowRelay.h"

#include <windows.h>

#include <atomic>
#include <cstring>

#include "core/ExceptionObjects.h"
#include "core/Hooks.h"
#include "core/LoaderLock.h"
#include "core/VArev.h"
#include "events/ProcessingLock.h"
#include "interception/Dispatch.h"
#include "interception/InterceptionState.h"
#include "interception/ThreadExceptionState.h"
#include "options/LibraryState.h"
#include "report/ExternalExceptions.h"
#include "stack/LibraryThreads.h"
#include "stack/ThreadContext.h"

namespace RevavaRez {

namespace {

// What the overflowing thread hands over, one thread at a time.
struct TOverflowSlot {
  EXCEPTION_RECORD Record;
  CONTEXT Context;
  DWORD ThreadID;
  uintptr_t StackTop;
};

// The system's wait itself: kernel32's copies its handles into an array of
// 64 on the caller's stack.
using TNtWait = LONG(NTAPI*)(HANDLE, BOOLEAN, LARGE_INTEGER*);

struct TRelay {
  TNtWait Wait = nullptr;
  HANDLE Thread = nullptr;
  DWORD ThreadID = 0;
  // A semaphore of one: the slot's.
  HANDLE Gate = nullptr;
  // Both reset themselves: the slot is filled; its report is done.
  HANDLE Request = nullptr;
  HANDLE Done = nullptr;
  PVOID Handler = nullptr;
  // From the hand-over until the report is done.
  std::atomic<bool> Busy{false};
};

TOverflowSlot Slot;
TRelay Relay;

// An ended thread needs nothing more than this to be gone.
constexpr DWORD kEndBound = 5000;
constexpr DWORD kPollStep = 50;

// True when the object was signalled within the time (-1: no bound).
bool WaitLean(HANDLE object, LONGLONG milliseconds) {
  LARGE_INTEGER timeout;
  timeout.QuadPart = -milliseconds * 10000;
  if (Relay.Wait == nullptr)
    return WaitForSingleObject(object, milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0;
  return Relay.Wait(object, FALSE, milliseconds < 0 ? nullptr : &timeout) == 0;
}

// On the relay, for the overflowing thread, which stands still meanwhile.
void ReportOverflow() {
  const DWORD thread = Slot.ThreadID;
  // A lock it holds stays held once it has ended: the report could not be
  // made, nor could the program go on.
  if (LoaderLockOwner() == thread || LockOwner(ExceptionLock()) == thread) TerminateProcess(GetCurrentProcess(), 1);
  // Its faulting thread waits for it: an exception there passes on.
  if (IsProcessingThread(thread)) return;
  // Kept, as an uncaught exception's object is: the processing remembers it.
  void* object = ExternalExceptionFor(Slot.Record).release();
  if (!Interception.HandlingEnabled.load() || IsThreadExcluded(thread) || !IsReportable(object)) return;
  TThreadExceptionState& state = ThreadExceptionState();
  state.ActsForThread = thread;
  LibraryHooks.RebindWebExceptionEvent();
  DispatchException(object, reinterpret_cast<uintptr_t>(Slot.Record.ExceptionAddress), false, 0, ThisModule(), 0,
                    &Slot.Context, ContextStackPointer(Slot.Context), Slot.StackTop);
  state.ActsForThread = 0;
}

DWORD RelayBody(void*) {
  for (;;) {
    if (WaitForSingleObject(Relay.Request, INFINITE) != WAIT_OBJECT_0) return 1;
    try {
      ReportOverflow();
    } catch (...) {
    }
    // The main thread's overflow ends the program; its detach routines run
    // here, on a stack that has room for them.
    if (Slot.ThreadID == LibraryState().MainThreadID) ExitProcess(1);
    SetEvent(Relay.Done);
  }
}

// On the overflowing thread, with the little stack the overflow left: no
// allocation, no thread-local state, no lookup; only calls that go straight
// to the system. The overflow is taken at its first chance: past this
// point the system's own search for a handler needs more stack than is
// left, and C++ code catches no overflow.
LONG CALLBACK HandOverOverflow(EXCEPTION_POINTERS* pointers) {
  if (pointers->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) return EXCEPTION_CONTINUE_SEARCH;
  const TLibraryState& library = LibraryState();
  const DWORD self = GetCurrentThreadId();
  // A library that defers to the main program's leaves it to that one's
  // handler.
  if (!library.Active || library.MainModuleActive || Relay.Thread == nullptr || self == Relay.ThreadID)
    return EXCEPTION_CONTINUE_SEARCH;
  WaitLean(Relay.Gate, -1);
  Relay.Busy = true;
  std::memcpy(&Slot.Record, pointers->ExceptionRecord, sizeof Slot.Record);
  std::memcpy(&Slot.Context, pointers->ContextRecord, sizeof Slot.Context);
  Slot.ThreadID = self;
  Slot.StackTop = CurrentThreadStackBase();
  SetEvent(Relay.Request);
  // The relay ends the program itself for the main thread; should it end
  // first, the wait ends too.
  while (!WaitLean(Relay.Done, kPollStep))
    if (WaitLean(Relay.Thread, 0)) break;
  Relay.Busy = false;
  ReleaseSemaphore(Relay.Gate, 1, nullptr);
  if (self == library.MainThreadID) TerminateProcess(GetCurrentProcess(), 1);
  // Not ExitThread: that runs every library's thread detach, on this stack.
  TerminateThread(GetCurrentThread(), 1);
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
  if (Relay.Gate != nullptr && Relay.Request != nullptr && Relay.Done != nullptr)
    Relay.Thread = StartLibraryThread(RelayBody, nullptr, false, &Relay.ThreadID);
  if (Relay.Thread == nullptr) {
    CloseRelayHandles();
    return;
  }
  Relay.Handler = AddVectoredExceptionHandler(1, HandOverOverflow);
}

void StopStackOverflowRelay() {
  if (Relay.Handler != nullptr) RemoveVectoredExceptionHandler(Relay.Handler);
  Relay.Handler = nullptr;
  // The relay ending the program after a main thread's overflow detaches
  // the libraries itself.
  if (Relay.Thread == nullptr || GetCurrentThreadId() == Relay.ThreadID) return;
  // It waits for a request and holds nothing: a library's detach could not
  // wait for its ordinary end, which needs the loader.
  TerminateThread(Relay.Thread, 0);
  WaitForSingleObject(Relay.Thread, kEndBound);
  // An overflowing thread in the middle of its hand-over still uses them.
  if (Relay.Busy.load()) return;
  CloseRelayHandles();
}

}  // namespace RevavaRez
