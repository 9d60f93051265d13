#pragma once
// The process's loader lock, for code that must never wait for it: another
// thread may hold it while it waits for the thread that asks.
#include <windows.h>

namespace RevavaRez {

// The lock the loader holds while it maps modules and runs their entry
// points; null when the process block does not name one.
RTL_CRITICAL_SECTION* ProcessLoaderLock();

// The ID of the thread that holds the lock, 0 when none does; read without
// taking the lock, a snapshot, which is all a caller can act on.
DWORD LockOwner(const RTL_CRITICAL_SECTION& lock);

// The ID of the thread that holds the loader lock, 0 when none does: no
// thread can start until it lets go. Asks the loader nothing, so it cannot
// wait for that lock itself.
DWORD LoaderLockOwner();

// Holds the loader lock for its scope when it can be had: when it is free
// (waiting in line where nobody holds it yet a try is refused), or this
// thread holds it already, or it changes hands at least once in every span
// of the patience (for at most kBusyLoaderTurns spans in all).
class TLoaderLockAttempt {
 public:
  static constexpr DWORD kBusyLoaderTurns = 10;
  explicit TLoaderLockAttempt(DWORD patienceMilliseconds);
  ~TLoaderLockAttempt();
  TLoaderLockAttempt(const TLoaderLockAttempt&) = delete;
  TLoaderLockAttempt& operator=(const TLoaderLockAttempt&) = delete;
  bool Held() const { return FHeld; }

 private:
  RTL_CRITICAL_SECTION* FLock;
  bool FHeld;
};

}  // namespace RevavaRez
