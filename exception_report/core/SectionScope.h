#pragma once
// Holds a critical section, or a slim lock exclusively, for a scope, however
// the scope is left.
#include <windows.h>

namespace RevavaRez {

class TSectionScope {
 public:
  explicit TSectionScope(CRITICAL_SECTION& section) : FSection(section) { EnterCriticalSection(&FSection); }
  ~TSectionScope() { LeaveCriticalSection(&FSection); }
  TSectionScope(const TSectionScope&) = delete;
  TSectionScope& operator=(const TSectionScope&) = delete;

 private:
  CRITICAL_SECTION& FSection;
};

class TExclusiveScope {
 public:
  explicit TExclusiveScope(SRWLOCK& lock) : FLock(lock) { AcquireSRWLockExclusive(&FLock); }
  ~TExclusiveScope() { ReleaseSRWLockExclusive(&FLock); }
  TExclusiveScope(const TExclusiveScope&) = delete;
  TExclusiveScope& operator=(const TExclusiveScope&) = delete;

 private:
  SRWLOCK& FLock;
};

}  // namespace RevavaRez
