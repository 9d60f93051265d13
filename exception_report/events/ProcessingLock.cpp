#include "events/ProcessingLock.h"

#include <atomic>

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

bool TryProcessingLock() {
  CRITICAL_SECTION& lock = ExceptionLock();
  if (!TryEnterCriticalSection(&lock)) return false;
  if (lock.RecursionCount > 1 || PendingSends.load() == 0) return true;
  // Free only because the send's thread has not taken it yet.
  LeaveCriticalSection(&lock);
  return false;
}

void BackgroundSendStarting() {
  if (PendingSends.fetch_add(1) == 0)
    if (HANDLE event = NoSendPending()) ResetEvent(event);
}

void BackgroundSendHoldsLock() {
  if (PendingSends.fetch_sub(1) == 1)
    if (HANDLE event = NoSendPending()) SetEvent(event);
}

}  // namespace RevavaRez
