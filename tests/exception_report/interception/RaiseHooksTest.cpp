// The raise and unwind hooks' bodies in the test process, with test
// originals in place of kernel32's: what they leave in the thread's state
// and that the original runs once.
#include <gtest/gtest.h>
#include <windows.h>

#include "interception/Dispatch.h"
#include "interception/RaiseInterception.h"
#include "interception/ThreadExceptionState.h"
#include "options/LibraryState.h"
#include "stack/ThreadContext.h"

namespace {

using namespace RevavaRez;

int RaiseCalls = 0;
void WINAPI TestRaise(DWORD, DWORD, DWORD, const ULONG_PTR*) { ++RaiseCalls; }

int UnwindCalls = 0;
EXCEPTION_RECORD* UnwoundRecord = nullptr;
void WINAPI TestUnwind(void*, void*, EXCEPTION_RECORD* record, void*) {
  ++UnwindCalls;
  UnwoundRecord = record;
}

// The library works in this process for the test's time; the test's
// originals stand in for kernel32's.
class RaiseHooks : public ::testing::Test {
 protected:
  // Forces LibraryState().Active on so the hooks act in this process, and installs TestUnwind and
  // TestRaise as the originals. It also resets the counters and this thread's exception state, so
  // no raise from an earlier test on the same thread is still present.
  void SetUp() override {
    // Keeps the earlier Active value so TearDown can put it back.
    FActive = LibraryState().Active;
    LibraryState().Active = true;
    FSavedUnwind = OriginalRtlUnwind;
    OriginalRtlUnwind = TestUnwind;
    FSavedRaise = OriginalRaiseException;
    OriginalRaiseException = TestRaise;
    UnwindCalls = 0;
    RaiseCalls = 0;
    UnwoundRecord = nullptr;
    ClearThreadExceptionState();
  }
  // Restores the saved originals and Active so later tests see the process as it was, then clears
  // the thread's state again.
  void TearDown() override {
    OriginalRtlUnwind = FSavedUnwind;
    OriginalRaiseException = FSavedRaise;
    LibraryState().Active = FActive;
    ClearThreadExceptionState();
  }

 private:
  bool FActive = false;
  TRtlUnwind FSavedUnwind = nullptr;
  TRaiseException FSavedRaise = nullptr;
};

// ExceptionAddress points into TestUnwind, so the record's address lies in this test module's
// code. Tests vary only the code, the flags and the parameter count.
EXCEPTION_RECORD Record(DWORD code, DWORD flags, DWORD count) {
  EXCEPTION_RECORD record{};
  record.ExceptionCode = code;
  record.ExceptionFlags = flags;
  record.NumberParameters = count;
  record.ExceptionAddress = reinterpret_cast<void*>(&TestUnwind);
  return record;
}

// A violation record with flags 2 and two parameters must reach the original once, as the very
// record passed in.
TEST_F(RaiseHooks, AnUnwoundViolationIsSeenAsCaughtAndLeavesNoFreedObjectBehind) {
  EXCEPTION_RECORD record = Record(EXCEPTION_ACCESS_VIOLATION, 2, 2);
  RtlUnwindHook(nullptr, nullptr, &record, nullptr);
  EXPECT_EQ(UnwindCalls, 1);
  EXPECT_EQ(UnwoundRecord, &record);
  // Caught: nothing processed. The object made for it is gone, and no raise
  // names it.
  EXPECT_EQ(ThreadExceptionState().ProcessedObject, nullptr);
  EXPECT_FALSE(ThreadExceptionState().HasLastRaise);
  EXPECT_EQ(ThreadExceptionState().LastRaiseObject, nullptr);
}

// Each record changes one field of the first (code, flags or count). Whatever the record, the hook
// must leave a raise set before it in place and still forward exactly once.
TEST_F(RaiseHooks, AnUnwindKeepsAnEarlierRaiseAndCallsTheOriginalWhateverTheRecord) {
  int earlier = 0;
  const struct {
    DWORD Code, Flags, Count;
  } records[] = {{EXCEPTION_ACCESS_VIOLATION, 2, 2}, {0xC0000004, 2, 2}, {0xC000013B, 2, 2},
                 {EXCEPTION_ACCESS_VIOLATION, 0, 2}, {EXCEPTION_ACCESS_VIOLATION, 2, 3}};
  for (const auto& r : records) {
    SCOPED_TRACE(r.Code);
    // Set again on every pass, so each record starts from the same earlier raise.
    ThreadExceptionState().HasLastRaise = true;
    ThreadExceptionState().LastRaiseObject = &earlier;
    EXCEPTION_RECORD record = Record(r.Code, r.Flags, r.Count);
    UnwindCalls = 0;
    RtlUnwindHook(nullptr, nullptr, &record, nullptr);
    EXPECT_EQ(UnwindCalls, 1);
    EXPECT_TRUE(ThreadExceptionState().HasLastRaise);
    EXPECT_EQ(ThreadExceptionState().LastRaiseObject, &earlier);
  }
  UnwindCalls = 0;
  // A null record is forwarded to the original as well.
  RtlUnwindHook(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(UnwindCalls, 1);
}

// With the language code, flags 1 and seven arguments: arguments[0] is the raise address and
// arguments[1] the object. The other five feed the saved registers.
TEST_F(RaiseHooks, ALanguageRaiseBecomesTheThreadsLastRaiseWithItsRegisters) {
  int object = 0;
  const uintptr_t address = reinterpret_cast<uintptr_t>(&TestUnwind) + 0x30;
  const ULONG_PTR arguments[7] = {address, reinterpret_cast<ULONG_PTR>(&object), 0x11, 0x22, 0x33, 0x44, 0x55};
  // Taken by the body as both the frame and the context's stack pointer.
  ThreadExceptionState().StackPointer = 0x1000;
  RaiseHookBody(kLanguageRaiseCode, 1, 7, arguments, 0, false);
  const TThreadExceptionState& state = ThreadExceptionState();
  // The object now maps to its raise address; any other pointer maps to 0.
  EXPECT_EQ(LastRaiseAddressOf(&object), address);
  EXPECT_EQ(LastRaiseAddressOf(&state), 0u);
  EXPECT_TRUE(state.LastRaiseLanguage);
  EXPECT_EQ(state.Frame, 0x1000u);
  ASSERT_TRUE(state.HasContext);
  const CONTEXT& context = state.Context.Context;
  EXPECT_EQ(context.ContextFlags, kContextFlags);
  // The instruction pointer lies 5 below the raise address, so TestUnwind+0x30 gives
  // TestUnwind+0x2B.
  EXPECT_EQ(ContextInstructionPointer(context), address - 5);
  EXPECT_EQ(ContextStackPointer(context), 0x1000u);
#if defined(__x86_64__)
  // arguments[1] lands in the accumulator and arguments[0] in the data register. arguments[2]
  // (0x11) lands in the base register and arguments[5] (0x44) in the frame pointer.
  EXPECT_EQ(context.Rax, reinterpret_cast<uintptr_t>(&object));
  EXPECT_EQ(context.Rdx, address);
  EXPECT_EQ(context.Rbx, 0x11u);
  EXPECT_EQ(context.Rbp, 0x44u);
#else
  EXPECT_EQ(context.Eax, reinterpret_cast<uintptr_t>(&object));
  EXPECT_EQ(context.Edx, address);
  EXPECT_EQ(context.Ebx, 0x11u);
  EXPECT_EQ(context.Ebp, 0x44u);
#endif
}

// Calls the RaiseException hook as kernel32's callers do, with the given
// value in ECX (RCX, whose low half is then the code) at the call.
#if defined(__x86_64__)
void CallRaiseHookWith(uintptr_t cx, const ULONG_PTR* arguments) {
  using TWholeRegister = void(WINAPI*)(uintptr_t, DWORD, DWORD, const ULONG_PTR*);
  // The x64 calling convention passes the first parameter in RCX. Declaring it a full uintptr_t
  // puts all 64 bits there, while the hook reads only the low DWORD as its code.
  reinterpret_cast<TWholeRegister>(reinterpret_cast<void*>(&RaiseExceptionHook))(cx, 1, 7, arguments);
}
// Only the low half has to be kLanguageRaiseCode; the high half must survive into the saved
// context.
const uintptr_t kEntryCx = 0x5A5A0000ull << 32 | kLanguageRaiseCode;
#else
void CallRaiseHookWith(uintptr_t cx, const ULONG_PTR* arguments) {
  uintptr_t eax = 0, edx = 0;
  // The four arguments are pushed right to left with ECX loaded at the call. ESP is saved in EBX
  // and aligned to 16 before the pushes, then restored. EAX, EDX and ECX are listed as outputs
  // because the hook may change them.
  __asm__ volatile(
      "movl %%esp, %%ebx\n\t"
      "andl $-16, %%esp\n\t"
      "pushl %[arguments]\n\t"
      "pushl $7\n\t"
      "pushl $1\n\t"
      "pushl %[code]\n\t"
      "call *%[hook]\n\t"
      "movl %%ebx, %%esp\n\t"
      : "+c"(cx), "=a"(eax), "=d"(edx)
      : [hook] "S"(reinterpret_cast<void*>(&RaiseExceptionHook)), [arguments] "D"(arguments),
        [code] "i"(kLanguageRaiseCode)
      : "ebx", "memory", "cc");
}
// On x86 the code travels on the stack, so ECX may hold any value.
const uintptr_t kEntryCx = 0x5A5A1234;
#endif

// The hook must save ECX/RCX as it stood on entry and still call the original once.
TEST_F(RaiseHooks, TheRaiseHookKeepsTheEntryCxInTheLanguageContext) {
  int object = 0;
  const ULONG_PTR arguments[7] = {0x1234, reinterpret_cast<ULONG_PTR>(&object), 0x11, 0x22, 0x33, 0x44, 0x55};
  CallRaiseHookWith(kEntryCx, arguments);
  EXPECT_EQ(RaiseCalls, 1);
  ASSERT_TRUE(ThreadExceptionState().HasContext);
#if defined(__x86_64__)
  EXPECT_EQ(ThreadExceptionState().Context.Context.Rcx, kEntryCx);
#else
  EXPECT_EQ(ThreadExceptionState().Context.Context.Ecx, kEntryCx);
#endif
}

// Each raise differs from the accepted form in one field: flags 0, six arguments, or another code.
// None may set a last raise or a context.
TEST_F(RaiseHooks, OtherRaisesLeaveTheLanguageStateAlone) {
  int object = 0;
  const ULONG_PTR arguments[7] = {0x1234, reinterpret_cast<ULONG_PTR>(&object), 0, 0, 0, 0, 0};
  const struct {
    DWORD Code, Flags, Count;
  } raises[] = {{kLanguageRaiseCode, 0, 7}, {kLanguageRaiseCode, 1, 6}, {0xE06D7363, 1, 7}};
  for (const auto& r : raises) {
    RaiseHookBody(r.Code, r.Flags, r.Count, arguments, 0, false);
    EXPECT_FALSE(ThreadExceptionState().HasLastRaise);
    EXPECT_FALSE(ThreadExceptionState().HasContext);
  }
  // A null argument array is ignored even with the right code, flags and count.
  RaiseHookBody(kLanguageRaiseCode, 1, 7, nullptr, 0, false);
  EXPECT_FALSE(ThreadExceptionState().HasLastRaise);
}

}  // namespace
