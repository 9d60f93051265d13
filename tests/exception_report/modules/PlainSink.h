#pragma once
// A notify sink as a program built without -fnon-call-exceptions has it:
// its frame has cleanups, but its table has no entry for the instruction
// that faults.
#include "events/EventSinks.h"

namespace brx_test_module {

void SinkFaultsInPlainCode(void* data, RevavaRez::TVezavuExceptionRecord* record, bool& handled);

}  // namespace brx_test_module
