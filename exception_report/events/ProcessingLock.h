#pragma once
// The lock that lets one exception at a time through the library's
// processing, and the hand-over of that lock to a background send.
#include <windows.h>

namespace RevavaRez {

// The exception lock: held by the exception manager for its whole run and by
// the dispatch. A critical section in every module, active or not, made on
// first use and never deleted, so that a late exception at shut-down still
// finds it.
CRITICAL_SECTION& ExceptionLock();

// The exception lock as the processing's callers and the shut-down take it.
// A background send takes the lock on its own thread once the processing
// that started it has left; until it holds it, no other thread gets it, so
// that no later exception overwrites the report it is about to send, and no
// shut-down passes before it. A thread that holds the lock already enters
// again at once.
class TProcessingLock {
 public:
  TProcessingLock();
  ~TProcessingLock();
  TProcessingLock(const TProcessingLock&) = delete;
  TProcessingLock& operator=(const TProcessingLock&) = delete;
};
// The lock for a caller that must not wait for it (the freeze watch): true
// when it was free and no background send is about to take it; the caller
// then leaves it with LeaveCriticalSection(&ExceptionLock()).
bool TryProcessingLock();
// Under the lock, before the send's thread is let go.
void BackgroundSendStarting();
// By the send's thread once it holds the lock; by the starter instead when
// the thread did not start.
void BackgroundSendHoldsLock();

}  // namespace RevavaRez
