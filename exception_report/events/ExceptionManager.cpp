#include "events/ExceptionManager.h"

#include <atomic>

#include "core/ExceptionObjects.h"
#include "core/VArev.h"
#include "events/ExceptionRecord.h"
#include "hooking/HookEngine.h"
#include "interception/Dispatch.h"
#include "interception/ThreadExceptionState.h"
#include "options/ActivationGate.h"
#include "processing/ProcessException.h"

namespace RevavaRez {

CRITICAL_SECTION& ExceptionLock() {
  static CRITICAL_SECTION* lock = [] {
    auto* section = new CRITICAL_SECTION;
    InitializeCriticalSection(section);
    return section;
  }();
  return *lock;
}

namespace {

// Sends started and not yet holding the lock; while there are any, the
// event is reset.
std::atomic<int> PendingSends{0};

HANDLE NoSendPending() {
  static HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  return event;
}

}  // namespace

TProcessingLock::TProcessingLock() {
  CRITICAL_SECTION& lock = ExceptionLock();
  for (;;) {
    EnterCriticalSection(&lock);
    // Held already (the manager's own dispatch, the freeze watch's report):
    // leaving would not let the send in.
    if (lock.RecursionCount > 1 || PendingSends.load() == 0) break;
    LeaveCriticalSection(&lock);
    // The send's thread needs nothing of this one to take the lock; the
    // event is only missing when the system had no handle to give.
    if (HANDLE event = NoSendPending())
      WaitForSingleObject(event, INFINITE);
    else
      Sleep(1);
  }
}

TProcessingLock::~TProcessingLock() {
  LeaveCriticalSection(&ExceptionLock());
}

void BackgroundSendStarting() {
  if (PendingSends.fetch_add(1) == 0)
    if (HANDLE event = NoSendPending()) ResetEvent(event);
}

void BackgroundSendHoldsLock() {
  if (PendingSends.fetch_sub(1) == 1)
    if (HANDLE event = NoSendPending()) SetEvent(event);
}

uint8_t ManageException(void* object, void* address, uint8_t outputKind, HMODULE module, uintptr_t callerFrame) {
  try {
    TProcessingLock lock;
    const TLibraryState& state = LibraryState();
    if (state.MainModuleActive) {
      auto mainManager = reinterpret_cast<TExceptionManagerExport>(
          reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), kExceptionManagerExport)));
      if (mainManager != nullptr && ModuleOfAddress(reinterpret_cast<void*>(mainManager)) != ThisModule())
        return mainManager(object, address, outputKind, ThisModule());
    }
    if (!state.Active) return 1;
    TThreadExceptionState& thread = ThreadExceptionState();
    void* lastObject = thread.HasLastRaise ? thread.LastRaiseObject : nullptr;
    if (!IsReportable(object) && !IsReportable(lastObject)) return 1;
    uintptr_t at = reinterpret_cast<uintptr_t>(address);
    if (ClassOf(object) == nullptr) {
      object = lastObject;
      at = thread.LastRaiseAddress;
    }
    if (thread.Frame == 0) thread.Frame = callerFrame;
    // The raise's kind belongs to the object it named.
    const bool languageRaise = thread.HasLastRaise && thread.LastRaiseObject == object && thread.LastRaiseLanguage;
    return DispatchException(object, at, languageRaise, hkFull, module, outputKind, nullptr, 0, 0);
  } catch (...) {
    return 1;
  }
}

}  // namespace RevavaRez
