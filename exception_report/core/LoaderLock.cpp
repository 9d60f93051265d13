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
  // The lock has no timed wait: it is tried until the patience runs out.
  const DWORD start = GetTickCount();
  while (!(FHeld = TryEnterCriticalSection(FLock) != FALSE) && GetTickCount() - start < patienceMilliseconds)
    Sleep(1);
}

TLoaderLockAttempt::~TLoaderLockAttempt() {
  if (FHeld) LeaveCriticalSection(FLock);
}

}  // namespace RevavaRez
