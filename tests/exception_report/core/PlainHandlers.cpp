#include "PlainHandlers.h"

#include <cstdint>

int PlainDestroyed = 0;

namespace {

volatile uintptr_t PlainNull = 0;

struct TPlainCounted {
  ~TPlainCounted() { ++PlainDestroyed; }
};

__attribute__((noinline)) void WriteToZero() noexcept { *reinterpret_cast<volatile int*>(PlainNull) = 1; }
// A call that may throw gives the frame its table; the place that faults
// stands before it, where the table has no entry.
__attribute__((noinline)) void MayThrow() {
  if (PlainNull == 1) throw 1;
}

}  // namespace

void PlainFaultsInItsOwnFrame(void*) {
  TPlainCounted counted;
  *reinterpret_cast<volatile int*>(PlainNull) = 1;
  MayThrow();
}

void PlainCallsANoThrowCalleeThatFaults(void*) {
  TPlainCounted counted;
  WriteToZero();
  MayThrow();
}
