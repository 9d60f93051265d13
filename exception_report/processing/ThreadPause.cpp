#include "processing/ThreadPause.h"

#include <atomic>
#include <new>

#include "core/LoaderLock.h"
#include "core/ProgressStep.h"
#include "hooking/ModuleRoutines.h"
#include "stack/LibraryThreads.h"

namespace RevavaRez {

namespace {

// How often the watch looks, and how long the watch may take to come up.
constexpr DWORD kWatchTick = 50;
constexpr DWORD kWatchStartBound = 2000;

}  // namespace

// What the processing and the watch share. Whichever lets go of it last
// frees it: a watch that came up late outlives the pause.
struct TThreadPause::TShared {
  std::atomic<long> References{1};
  std::atomic<bool> Armed{false};
  // Set by whoever resumes the held threads, so that only one does.
  std::atomic<bool> Released{false};
  std::atomic<int32_t> StalledStep{0};
  HANDLE Stop = nullptr;
  HANDLE Ready = nullptr;
  // Resuming is the library's own: the "ResumeThread" hook allocates and
  // takes the thread list's lock. Fetched before anything stands.
  TResumeThread Resume = nullptr;
  HANDLE* Held = nullptr;
  size_t Capacity = 0;
  size_t Count = 0;

  ~TShared() {
    for (size_t i = 0; i < Count; ++i) CloseHandle(Held[i]);
    delete[] Held;
    if (Stop) CloseHandle(Stop);
    if (Ready) CloseHandle(Ready);
  }

  void ResumeHeld() {
    for (size_t i = 0; i < Count; ++i) Resume(Held[i]);
  }

  // Frees it with the last reference; the held threads are running again
  // by then.
  void Drop() {
    if (References.fetch_sub(1) == 1) delete this;
  }

  // Nothing here touches the heap or a lock a held thread may own, until
  // the threads run again.
  static DWORD Watch(void* parameter) {
    auto* shared = static_cast<TShared*>(parameter);
    SetEvent(shared->Ready);
    uint32_t beats = ProgressBeats.load();
    int32_t step = ProgressStep.load();
    DWORD since = GetTickCount();
    while (WaitForSingleObject(shared->Stop, kWatchTick) == WAIT_TIMEOUT) {
      const uint32_t nowBeats = ProgressBeats.load();
      const int32_t nowStep = ProgressStep.load();
      if (!shared->Armed.load() || nowBeats != beats || nowStep != step) {
        beats = nowBeats;
        step = nowStep;
        since = GetTickCount();
        continue;
      }
      if (GetTickCount() - since < kPauseStallBound) continue;
      shared->StalledStep = nowStep;
      if (!shared->Released.exchange(true)) shared->ResumeHeld();
      break;
    }
    shared->Drop();
    return 0;
  }
};

bool TThreadPause::Prepare(size_t count) {
  if (FShared != nullptr || count == 0 || LoaderLockOwner() == GetCurrentThreadId()) return false;
  auto* shared = new (std::nothrow) TShared;
  if (shared == nullptr) return false;
  shared->Held = new (std::nothrow) HANDLE[count];
  shared->Capacity = shared->Held ? count : 0;
  shared->Stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  shared->Ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  shared->Resume = KernelRoutine(OriginalResumeThread, "ResumeThread");
  if (shared->Held == nullptr || shared->Stop == nullptr || shared->Ready == nullptr || shared->Resume == nullptr) {
    shared->Drop();
    return false;
  }
  // The watch's own reference, given back when it ends.
  shared->References = 2;
  HANDLE watch = StartLibraryThread(TShared::Watch, shared);
  if (watch == nullptr) {
    shared->References = 1;
    shared->Drop();
    return false;
  }
  SetThreadPriority(watch, THREAD_PRIORITY_TIME_CRITICAL);
  CloseHandle(watch);
  FShared = shared;
  // The watch must stand in its loop before anything else does: a watch
  // still starting may wait for a lock a held thread owns.
  if (WaitForSingleObject(shared->Ready, kWatchStartBound) != WAIT_OBJECT_0) {
    Release();
    return false;
  }
  return true;
}

void TThreadPause::Hold(HANDLE thread) {
  TShared* shared = FShared;
  if (shared == nullptr || shared->Count == shared->Capacity) return;
  HANDLE own = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return;
  if (SuspendThread(own) == static_cast<DWORD>(-1)) {
    CloseHandle(own);
    return;
  }
  shared->Held[shared->Count++] = own;
}

void TThreadPause::Arm() {
  if (FShared != nullptr) FShared->Armed = true;
}

bool TThreadPause::Release() {
  TShared* shared = FShared;
  if (shared == nullptr) return false;
  FShared = nullptr;
  const bool byWatch = shared->Released.exchange(true);
  if (!byWatch) shared->ResumeHeld();
  FStalledStep = shared->StalledStep.load();
  SetEvent(shared->Stop);
  shared->Drop();
  return byWatch;
}

}  // namespace RevavaRez
