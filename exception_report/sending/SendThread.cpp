#include "sending/SendThread.h"

#include <windows.h>

#include <atomic>
#include <new>

#include "core/ExceptionLog.h"
#include "core/ExceptionObjects.h"
#include "core/VArev.h"
#include "events/EventChain.h"
#include "events/ProcessingLock.h"
#include "moduleinfo/PEImage.h"
#include "options/LibraryState.h"
#include "options/VezavuModuleOptionsEx.h"
#include "processing/ProcessingState.h"
#include "processing/ReportLog.h"
#include "sending/ReportSender.h"
#include "stack/LibraryThreads.h"
#include "stack/StackList.h"

namespace RevavaRez {

namespace {

void Guarded(void (*step)(), const char* section) {
  try {
    step();
  } catch (...) {
    try {
      InternalErrorHandler(section);
    } catch (...) {
    }
  }
}

void SendStep() { SendReport(); }

// Sends whose thread has not ended yet; while there are any, the event is
// reset.
std::atomic<int> RunningSends{0};
HANDLE NoSendRunning() {
  static HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  return event;
}

void SendRuns() {
  if (RunningSends.fetch_add(1) == 0)
    if (HANDLE event = NoSendRunning()) ResetEvent(event);
}

void SendEnded() {
  if (RunningSends.fetch_sub(1) == 1)
    if (HANDLE event = NoSendRunning()) SetEvent(event);
}

// What the processing does after a send in the foreground.
void AfterSend() {
  CheckCrashRule();
  ProcessingState().StoredCallStack.reset();
  if (const TVezavuModuleOptionsEx* options = LibraryState().Options.get()) CloseIfRequested(*options);
}

// The send's thread: one of the library's, so the thread hooks keep no
// record of it. In a library it holds a reference on the module, so that
// an unload waits for it, which the library thread gives back on its way
// out, after the lock is left: returning into a freed module, or unloading
// while holding the lock the detach takes, would not end well.
class TSendThread {
 public:
  struct TStart {
    TObjectClone* Clone;
  };

  static bool Start(TObjectClone* clone) {
    HMODULE module = ReferenceThisLibrary();
    auto* start = new (std::nothrow) TStart{clone};
    HANDLE thread = start ? StartLibraryThread(Run, start, true, nullptr, module) : nullptr;
    if (!thread) {
      delete start;
      if (module) FreeLibrary(module);
      return false;
    }
    SendRuns();
    SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST);
    BackgroundSendStarting();
    if (ResumeThreadUntracked(thread) == static_cast<DWORD>(-1)) {
      // It never ran, so neither its start nor its reference is given back
      // by itself.
      TerminateThread(thread, 1);
      WaitForSingleObject(thread, INFINITE);
      BackgroundSendHoldsLock();
      SendEnded();
      if (module) FreeLibrary(module);
      CloseHandle(thread);
      return false;
    }
    CloseHandle(thread);
    return true;
  }

 private:
  static DWORD Run(void* parameter) {
    const TStart start = *static_cast<TStart*>(parameter);
    delete static_cast<TStart*>(parameter);
    CRITICAL_SECTION& lock = ExceptionLock();
    EnterCriticalSection(&lock);
    BackgroundSendHoldsLock();
    try {
      TProcessingState& state = ProcessingState();
      // The events of the send belong to this exception.
      SetCurrentExceptionRecord(&state.Record);
      Guarded(SendStep, "Send");
      Guarded(AfterSend, "Send");
      SetCurrentExceptionRecord(nullptr);
      state.Record.ExceptionObject = nullptr;
      state.Record.SystemRecord = nullptr;
    } catch (...) {
    }
    FreeClone(start.Clone);
    LeaveCriticalSection(&lock);
    SendEnded();
    return 0;
  }
};

}  // namespace

void AwaitSendsAtExit() {
  // A library's unload waits for the thread through its reference; at the
  // process's exit itself the thread is gone already.
  if (IsDLLModule(ThisModule()) || ProcessEnding()) return;
  if (HANDLE event = NoSendRunning()) WaitForSingleObject(event, INFINITE);
}

void SendReportAsync(const TSendRequest& request) {
  if (!request.Background) {
    SendReport();
    return;
  }
  TProcessingState& state = ProcessingState();
  TObjectClone* clone = CloneObject(request.Object, request.Address, request.SystemRecord);
  state.Record.ExceptionObject = clone;
  state.Record.SystemRecord = clone && clone->HasSystemRecord ? &clone->SystemRecord : nullptr;
  // The object ends with the faulting thread's handling: an internal error
  // during the send must not read it as the last exception.
  state.LastExceptionObject = nullptr;
  if (TSendThread::Start(clone)) return;
  // No thread: the send and what the processing leaves to it happen here.
  Guarded(SendStep, "Send");
  Guarded(AfterSend, "Send");
  state.Record.ExceptionObject = nullptr;
  state.Record.SystemRecord = nullptr;
  FreeClone(clone);
}

}  // namespace RevavaRez
