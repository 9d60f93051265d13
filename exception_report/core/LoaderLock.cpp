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

TLoaderLockAttempt::TLoaderLockAttempt(DWORD patienceMilliseconds) : FLock(ProcessLoaderLock()), FHeld(false) {
  if (FLock == nullptr) return;
  // The lock has no timed wait: it is tried again and again. What must not
  // be waited for is one thread that keeps it (one that waits for this
  // thread keeps it for good); threads that take it in turns, as threads
  // that start and end one after another do, let it go soon enough, however
  // long the loader stays busy. The patience runs from the last change of
  // hands, and a loader that is never free for this thread is still given
  // up at a bound of its own.
  const DWORD start = GetTickCount();
  DWORD since = start;
  DWORD owner = 0;
  while (!(FHeld = TryEnterCriticalSection(FLock) != FALSE)) {
    const DWORD now = GetTickCount();
    const DWORD current = LockOwner(*FLock);
    if (current != owner) {
      owner = current;
      since = now;
    }
    if (now - since >= patienceMilliseconds || now - start >= kBusyLoaderTurns * patienceMilliseconds) return;
    Sleep(1);
  }
}

TLoaderLockAttempt::~TLoaderLockAttempt() {
  if (FHeld) LeaveCriticalSection(FLock);
}

}  // namespace RevavaRez
