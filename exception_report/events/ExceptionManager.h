#pragma once
// The entry through which a program (or another module's copy of the
// library) hands one exception to the library.
#include <windows.h>

#include <cstdint>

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
// Under the lock, before the send's thread is let go.
void BackgroundSendStarting();
// By the send's thread once it holds the lock; by the starter instead when
// the thread did not start.
void BackgroundSendHoldsLock();

// The body of the export: callerFrame is the caller's stack pointer before
// the call, the report's frame when nothing better was saved. Never raises.
uint8_t ManageException(void* object, void* address, uint8_t outputKind, HMODULE module, uintptr_t callerFrame);

}  // namespace RevavaRez

// Non-zero: pass the exception on to the default handling.
extern "C" uint8_t __stdcall ExceptionManager(void* object, void* address, uint8_t outputKind, HMODULE module);
