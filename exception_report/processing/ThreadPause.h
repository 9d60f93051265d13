#pragma once
// The threads a report holds still while it is made, and the watch that
// lets them go as soon as the report stops moving. A thread stopped while
// it owns a lock the report needs (the heap's, the loader's, the run-time's
// stream lock) would otherwise stop the report, and the program with it,
// for good.
#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace RevavaRez {

// How long the report may go without progress while threads stand.
constexpr DWORD kPauseStallBound = 1000;

class TThreadPause {
 public:
  TThreadPause() = default;
  ~TThreadPause() { Release(); }
  TThreadPause(const TThreadPause&) = delete;
  TThreadPause& operator=(const TThreadPause&) = delete;

  // Everything the pause needs, made while no thread stands: room for up to
  // count threads and a running watch. False when the watch cannot run
  // (this thread holds the loader's lock, or it did not start in time):
  // then no thread is to be held.
  bool Prepare(size_t count);
  // Suspends the thread, through a handle of the pause's own; allocates
  // nothing. Only after Prepare, at most count times.
  void Hold(HANDLE thread);
  // All are held: from now on the watch lets them go after
  // kPauseStallBound without progress (ProgressStep.h).
  void Arm();
  // Resumes the held threads in the order held, unless the watch did, and
  // ends the watch; once. True when the watch had let them go.
  bool Release();
  // The step the report stood at when the watch let the threads go.
  int32_t StalledStep() const { return FStalledStep; }

 private:
  struct TShared;
  TShared* FShared = nullptr;
  int32_t FStalledStep = 0;
};

}  // namespace RevavaRez
