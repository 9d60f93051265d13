/*
 * Holds the interception's global state and two shared objects made at start-up and freed at
 * shut-down: the list of threads left out of reporting and the buffer for the faulting thread's
 * stack, each behind its own slim lock. Between those calls, hooks read and change them under the
 * locks; while either is null, the calls that use it do nothing.
 */
#include "interception/InterceptionState.h"

#include <algorithm>
#include <vector>

#include "core/SectionScope.h"

namespace RevavaRez {

TInterceptionState Interception;

namespace {

// Slim locks need no set-up and no deletion, so a hook that runs while the
// module starts or ends finds them whole.
SRWLOCK ExcludedLock = SRWLOCK_INIT;
std::vector<DWORD>* ExcludedThreads = nullptr;

SRWLOCK CopyLock = SRWLOCK_INIT;
TStackCopy* StackBuffer = nullptr;

}  // namespace

void MakeExcludedThreads() {
  TExclusiveScope lock(ExcludedLock);
  if (ExcludedThreads == nullptr) ExcludedThreads = new std::vector<DWORD>();
}

void FreeExcludedThreads() {
  std::vector<DWORD>* threads = nullptr;
  {
    TExclusiveScope lock(ExcludedLock);
    threads = ExcludedThreads;
    ExcludedThreads = nullptr;
  }
  // The pointer is detached under the lock, so a concurrent ExcludeThread or IsThreadExcluded sees
  // null rather than the vector being deleted.
  delete threads;
}

void ExcludeThread(DWORD threadID) {
  TExclusiveScope lock(ExcludedLock);
  if (ExcludedThreads == nullptr) return;
  // A thread is added once only, so a single IncludeThread removes it.
  if (std::find(ExcludedThreads->begin(), ExcludedThreads->end(), threadID) == ExcludedThreads->end())
    ExcludedThreads->push_back(threadID);
}

void IncludeThread(DWORD threadID) {
  TExclusiveScope lock(ExcludedLock);
  if (ExcludedThreads == nullptr) return;
  ExcludedThreads->erase(std::remove(ExcludedThreads->begin(), ExcludedThreads->end(), threadID),
                         ExcludedThreads->end());
}

bool IsThreadExcluded(DWORD threadID) {
  // Shared mode lets several hooks check at once; nothing is changed here.
  AcquireSRWLockShared(&ExcludedLock);
  const bool excluded =
      ExcludedThreads != nullptr &&
      std::find(ExcludedThreads->begin(), ExcludedThreads->end(), threadID) != ExcludedThreads->end();
  ReleaseSRWLockShared(&ExcludedLock);
  return excluded;
}

void MakeStackCopy() {
  TExclusiveScope lock(CopyLock);
  if (StackBuffer == nullptr) StackBuffer = new TStackCopy();
}

void FreeStackCopy() {
  TExclusiveScope lock(CopyLock);
  delete StackBuffer;
  StackBuffer = nullptr;
}

// Read without the lock; callers take StackCopyLock first, as CopyFaultingStack does, so
// FreeStackCopy cannot free the buffer under them.
TStackCopy* StackCopy() { return StackBuffer; }

SRWLOCK& StackCopyLock() { return CopyLock; }

}  // namespace RevavaRez
