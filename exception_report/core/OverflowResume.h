#pragma once
// Where a thread that runs a procedure whose faults are swallowed goes on
// when that procedure overflows its stack with too little left for the
// system's search to reach the fault guard's frame: the first-chance
// handler resumes it here instead, as the guard would have.
#include <windows.h>

namespace RevavaRez {

struct TOverflowResume {
  // Taken where the thread goes on; Overflowed is set before it does.
  CONTEXT Context;
  volatile bool Overflowed = false;
#if defined(__i386__)
  // The handler chain as it stood: the records below lie on the stack
  // given up.
  void* Chain = nullptr;
#endif
};

// Makes the point the calling thread's innermost one for its scope. A
// thread beyond the table's room has none: its overflow goes the search's
// way alone.
class TOverflowResumeScope {
 public:
  explicit TOverflowResumeScope(TOverflowResume& point);
  ~TOverflowResumeScope();
  TOverflowResumeScope(const TOverflowResumeScope&) = delete;
  TOverflowResumeScope& operator=(const TOverflowResumeScope&) = delete;

 private:
  int FSlot = -1;
  TOverflowResume* FOuter = nullptr;
};

// The calling thread's innermost point, null for none. Allocates nothing
// and uses no thread-local state: for a handler with the little stack an
// overflow leaves.
TOverflowResume* OverflowResumeOfThisThread();

}  // namespace RevavaRez
