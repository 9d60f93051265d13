#include "core/LoaderLock.h"

#include <cstdint>
#include <cstring>

namespace RevavaRez {

RTL_CRITICAL_SECTION* ProcessLoaderLock() {
  const uint8_t* peb = nullptr;
#if defined(__x86_64__)
  constexpr size_t kLoaderLockOffset = 0x110;
  __asm__("movq %%gs:0x60, %0" : "=r"(peb));
#else
  constexpr size_t kLoaderLockOffset = 0xA0;
  __asm__("movl %%fs:0x30, %0" : "=r"(peb));
#endif
  if (peb == nullptr) return nullptr;
  RTL_CRITICAL_SECTION* loaderLock = nullptr;
  std::memcpy(&loaderLock, peb + kLoaderLockOffset, sizeof loaderLock);
  return loaderLock;
}

DWORD LockOwner(const RTL_CRITICAL_SECTION& lock) {
  const HANDLE owner = *static_cast<const volatile HANDLE*>(&lock.OwningThread);
  return static_cast<DWORD>(reinterpret_cast<uintptr_t>(owner));
}

DWORD LoaderLockOwner() {
  const RTL_CRITICAL_SECTION* loaderLock = ProcessLoaderLock();
  return loaderLock != nullptr ? LockOwner(*loaderLock) : 0;
}

namespace {

// No thread has this ID: the first look always counts as a change of hands.
constexpr DWORD kNobody = 0xFFFFFFFF;
// Far longer than a woken waiter takes to take the lock it was given.
constexpr DWORD kFreeButRefused = 100;

}  // namespace

TLoaderLockAttempt::TLoaderLockAttempt(DWORD patienceMilliseconds) : FLock(ProcessLoaderLock()), FHeld(false) {
  if (FLock == nullptr) return;
  // The lock has no timed wait: it is tried again and again. What must not
  // be waited for is one thread that keeps it (one that waits for this
  // thread keeps it for good); threads that take it in turns, as threads
  // that start and end one after another do, let it go soon enough, however
  // long the loader stays busy. The patience runs from the last change of
  // hands, and a loader that is never free for this thread is still given
  // up at a bound of its own.
  //
  // A lock that nobody holds can still refuse a try: a thread counted as
  // waiting for it stands in line first, and a thread ended while it waited
  // (one that began in a library being unloaded) stays counted for good.
  // Nobody holding it for a while, it is waited for in line: no holder can
  // be waiting for this thread then, and the line moves.
  const DWORD start = GetTickCount();
  DWORD since = start;
  DWORD owner = kNobody;
  while (!(FHeld = TryEnterCriticalSection(FLock) != FALSE)) {
    const DWORD now = GetTickCount();
    const DWORD current = LockOwner(*FLock);
    if (current != owner) {
      owner = current;
      since = now;
    }
    if (owner == 0 && now - since >= kFreeButRefused) {
      EnterCriticalSection(FLock);
      FHeld = true;
      return;
    }
    if (now - since >= patienceMilliseconds || now - start >= kBusyLoaderTurns * patienceMilliseconds) return;
    Sleep(1);
  }
}

TLoaderLockAttempt::~TLoaderLockAttempt() {
  if (FHeld) LeaveCriticalSection(FLock);
}

}  // namespace RevavaRez
