#include "PlainSink.h"

#include <cstdint>

namespace brx_test_module {

namespace {

volatile uintptr_t PlainNull = 0;
volatile int Left = 0;

struct TCleanup {
  ~TCleanup() { Left = 1; }
};

// A call that may throw gives the frame its table; the fault stands before
// it, where the table has no entry.
__attribute__((noinline)) void MayThrow() {
  if (PlainNull == 1) throw 1;
}

}  // namespace

void SinkFaultsInPlainCode(void*, RevavaRez::TVezavuExceptionRecord*, bool&) {
  TCleanup cleanup;
  *reinterpret_cast<volatile int*>(PlainNull) = 1;
  MayThrow();
}

}  // namespace brx_test_module
