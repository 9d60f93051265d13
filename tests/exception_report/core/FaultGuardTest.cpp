// A guarded procedure that faults ends, not its thread; the thread goes on
// with what its caller keeps as it was, and the procedure's own handlers
// still come first.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <mutex>
#include <stdexcept>

#include "MemoryGone.h"
#include "PlainHandlers.h"
#include "core/FaultGuard.h"

using namespace RevavaRez;

namespace {

constexpr uint32_t kOwnCode = 0xE0B10001;

volatile uintptr_t NullAddress = 0;
volatile int Zero = 0;
int Reached = 0;

void Returns(void*) { Reached = 1; }
void WritesToZero(void*) {
  *reinterpret_cast<volatile int*>(NullAddress) = 1;
  Reached = 1;
}
void DividesByZero(void*) { Reached = 10 / Zero; }
void RaisesNonContinuable(void*) {
  RaiseException(kOwnCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  Reached = 1;
}
void Throws(void*) { throw std::runtime_error("from the procedure"); }
// A fault the procedure's own handler takes (the system's probe has one).
void ProbesItself(void*) { Reached = IsBadReadPtr(reinterpret_cast<void*>(0x10), 4) ? 2 : 3; }

TEST(FaultGuard, WhatEndsTheProcedureAndWhatItAnswers) {
  struct {
    const char* What;
    void (*Procedure)(void*);
    bool Returned;
    uint32_t Code;
    int Reached;
  } cases[] = {
      {"returns", Returns, true, 0, 1},
      {"writes to address 0", WritesToZero, false, EXCEPTION_ACCESS_VIOLATION, 0},
      {"divides by zero", DividesByZero, false, EXCEPTION_INT_DIVIDE_BY_ZERO, 0},
      {"raises a code of its own, non-continuable", RaisesNonContinuable, false, kOwnCode, 0},
      {"lets a C++ exception out", Throws, false, 0, 0},
      {"handles its own fault", ProbesItself, true, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Reached = 0;
    uint32_t code = 0xFFFFFFFF;
    EXPECT_EQ(RunFaultGuarded(c.Procedure, nullptr, &code), c.Returned);
    EXPECT_EQ(code, c.Code);
    EXPECT_EQ(Reached, c.Reached);
  }
}

// Leaves every register its caller keeps with other values, the direction
// flag set, values on the x87 stack and another rounding mode in the MXCSR,
// then faults.
void ClobbersThenFaults(void*) {
#if defined(__x86_64__)
  __asm__ volatile(
      "movq $1, %%rbx\n movq $2, %%rsi\n movq $3, %%rdi\n movq $4, %%r12\n movq $5, %%r13\n"
      "movq $6, %%r14\n movq $7, %%r15\n movq $8, %%rbp\n"
      "pcmpeqd %%xmm6, %%xmm6\n pcmpeqd %%xmm7, %%xmm7\n pcmpeqd %%xmm8, %%xmm8\n pcmpeqd %%xmm9, %%xmm9\n"
      "pcmpeqd %%xmm10, %%xmm10\n pcmpeqd %%xmm11, %%xmm11\n pcmpeqd %%xmm12, %%xmm12\n"
      "pcmpeqd %%xmm13, %%xmm13\n pcmpeqd %%xmm14, %%xmm14\n pcmpeqd %%xmm15, %%xmm15\n"
      "fld1\n fld1\n fld1\n std\n"
      "subq $8, %%rsp\n stmxcsr (%%rsp)\n orl $0x6000, (%%rsp)\n ldmxcsr (%%rsp)\n addq $8, %%rsp\n"
      "xorl %%eax, %%eax\n movl $1, (%%rax)\n"
      :
      :
      : "rax", "memory");
#else
  __asm__ volatile(
      "movl $1, %%ebx\n movl $2, %%esi\n movl $3, %%edi\n movl $4, %%ebp\n"
      "fld1\n fld1\n fld1\n std\n"
      "subl $4, %%esp\n stmxcsr (%%esp)\n orl $0x6000, (%%esp)\n ldmxcsr (%%esp)\n addl $4, %%esp\n"
      "xorl %%eax, %%eax\n movl $1, (%%eax)\n"
      :
      :
      : "eax", "memory");
#endif
}

struct TFpuState {
  uint16_t Control, Tags;
  uint32_t Mxcsr;
};

TFpuState FpuState() {
  uint8_t environment[28];
  __asm__ volatile("fnstenv %0\n fldenv %0" : "=m"(environment));
  TFpuState state;
  std::memcpy(&state.Control, environment, 2);
  std::memcpy(&state.Tags, environment + 8, 2);
  __asm__ volatile("stmxcsr %0" : "=m"(state.Mxcsr));
  return state;
}

bool DirectionFlagSet() {
#if defined(__x86_64__)
  return (__builtin_ia32_readeflags_u64() & 0x400) != 0;
#else
  return (__builtin_ia32_readeflags_u32() & 0x400) != 0;
#endif
}

TEST(FaultGuard, TheCallerGoesOnWithWhatItKept) {
  // Values live across the calls sit in the registers a callee must keep.
  volatile int seed = 100;
  int a = seed, b = a * 3, c = a * 5, d = a * 7, e = a * 11, f = a * 13, g = a * 17;
  double x = a * 1.5, y = a * 2.5;
  const TFpuState before = FpuState();
  // Often enough that a frame left behind each time would use up the stack.
  constexpr int kRounds = 2000;
  int ended = 0;
  for (int i = 0; i < kRounds; ++i) {
    ended += RunFaultGuarded(ClobbersThenFaults, nullptr) ? 0 : 1;
    a += 1, b += 2, c += 3, d += 4, e += 5, f += 6, g += 7, x += 0.5, y += 0.25;
  }
  EXPECT_EQ(ended, kRounds);
  EXPECT_EQ(a, 100 + kRounds);
  EXPECT_EQ(b, 300 + 2 * kRounds);
  EXPECT_EQ(c, 500 + 3 * kRounds);
  EXPECT_EQ(d, 700 + 4 * kRounds);
  EXPECT_EQ(e, 1100 + 5 * kRounds);
  EXPECT_EQ(f, 1300 + 6 * kRounds);
  EXPECT_EQ(g, 1700 + 7 * kRounds);
  EXPECT_EQ(x, 150 + 0.5 * kRounds);
  EXPECT_EQ(y, 250 + 0.25 * kRounds);
  EXPECT_FALSE(DirectionFlagSet());
  const TFpuState after = FpuState();
  EXPECT_EQ(after.Control, before.Control);
  EXPECT_EQ(after.Mxcsr, before.Mxcsr) << "the rounding mode is the caller's again";
  EXPECT_EQ(after.Tags, 0xFFFF) << "the x87 stack is empty again";
}

void InnerFaultsThenOuter(void* parameter) {
  *static_cast<bool*>(parameter) = !RunFaultGuarded(WritesToZero, nullptr);
  *reinterpret_cast<volatile int*>(NullAddress) = 2;
}

TEST(FaultGuard, NestedGuardsEachTakeTheirOwnProceduresFault) {
  bool innerEnded = false;
  uint32_t code = 0;
  EXPECT_FALSE(RunFaultGuarded(InnerFaultsThenOuter, &innerEnded, &code));
  EXPECT_TRUE(innerEnded);
  EXPECT_EQ(code, static_cast<uint32_t>(EXCEPTION_ACCESS_VIOLATION));
  // Nothing of either stays linked: a fault here reaches the test's own
  // handler.
  EXPECT_TRUE(RunFaultGuarded(Returns, nullptr));
}

// The program's code, run by the unwinding guard: a lock and an object with
// a destructor of its own, held across a fault in the same frame or in a
// callee (the two fault at different stack alignments), across a throw, or
// across a fault in code without unwind data.
std::mutex Held;
int Destroyed = 0;
struct TCounted {
  ~TCounted() { ++Destroyed; }
};

__attribute__((noinline)) void WriteThrough(volatile int* address) { *address = 1; }

void FaultsHoldingLock(void*) {
  TCounted counted;
  std::lock_guard<std::mutex> hold(Held);
  *reinterpret_cast<volatile int*>(NullAddress) = 1;
  Reached = 1;
}
void CalleeFaultsHoldingLock(void*) {
  TCounted counted;
  std::lock_guard<std::mutex> hold(Held);
  WriteThrough(reinterpret_cast<volatile int*>(NullAddress));
  Reached = 1;
}
void ThrowsHoldingLock(void*) {
  TCounted counted;
  std::lock_guard<std::mutex> hold(Held);
  throw std::runtime_error("from the procedure");
}
void ReturnsHoldingLock(void*) {
  TCounted counted;
  std::lock_guard<std::mutex> hold(Held);
  Reached = 1;
}

void CalleeFaultsCounting(void*) {
  TCounted counted;
  WriteThrough(reinterpret_cast<volatile int*>(NullAddress));
}

extern "C" void FaultWithoutUnwindData() __asm__("BrxFaultWithoutUnwindData");
#if defined(__x86_64__)
__asm__(".text\nBrxFaultWithoutUnwindData:\n  xorl %eax, %eax\n  movl $1, (%rax)\n  ret\n");
#else
__asm__(".text\nBrxFaultWithoutUnwindData:\n  xorl %eax, %eax\n  movl $1, (%eax)\n  ret\n");
#endif
// Calls procedure() from a frame without unwind data, as the system calls a
// window procedure from its dispatch.
extern "C" void CallWithoutUnwindData(void (*procedure)()) __asm__("BrxCallWithoutUnwindData");
#if defined(__x86_64__)
__asm__(".text\nBrxCallWithoutUnwindData:\n  pushq %rbp\n  movq %rsp, %rbp\n  andq $-16, %rsp\n  subq $32, %rsp\n"
        "  callq *%rcx\n  leave\n  ret\n");
#else
__asm__(".text\nBrxCallWithoutUnwindData:\n  pushl %ebp\n  movl %esp, %ebp\n  andl $-16, %esp\n  subl $16, %esp\n"
        "  call *8(%ebp)\n  leave\n  ret\n");
#endif
void FaultsCountingBelow() {
  TCounted counted;
  WriteThrough(reinterpret_cast<volatile int*>(NullAddress));
}
void CallsThroughCodeWithoutUnwindData(void*) {
  CallWithoutUnwindData(FaultsCountingBelow);
  Reached = 1;
}

// The program keeps what it holds: nothing it could run would let go.
std::mutex KeptHeld;
void CallsCodeWithoutUnwindData(void*) {
  KeptHeld.lock();
  FaultWithoutUnwindData();
  Reached = 1;
}

TEST(FaultGuard, TheProgramsFramesUnwindBeforeItsFaultIsSwallowed) {
  struct {
    const char* What;
    void (*Procedure)(void*);
    TGuardedEnd End;
    uint32_t Code;
    int Reached;
  } cases[] = {
      {"returns", ReturnsHoldingLock, TGuardedEnd::Returned, 0, 1},
      {"writes to address 0 while it holds the lock", FaultsHoldingLock, TGuardedEnd::Failed,
       EXCEPTION_ACCESS_VIOLATION, 0},
      {"calls code that writes to address 0 while it holds the lock", CalleeFaultsHoldingLock, TGuardedEnd::Failed,
       EXCEPTION_ACCESS_VIOLATION, 0},
      {"throws while it holds the lock", ThrowsHoldingLock, TGuardedEnd::Failed, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // Often enough that a frame or a lock left behind would show.
    for (int round = 0; round < 100; ++round) {
      Reached = 0;
      Destroyed = 0;
      uint32_t code = 0xFFFFFFFF;
      ASSERT_EQ(RunUnwindingGuarded(c.Procedure, nullptr, &code), c.End);
      EXPECT_EQ(code, c.Code);
      EXPECT_EQ(Reached, c.Reached);
      EXPECT_EQ(Destroyed, 1);
      ASSERT_TRUE(Held.try_lock()) << "the lock is free again";
      Held.unlock();
    }
  }
}

void RaisesCounting(void*) {
  TCounted counted;
  RaiseException(kOwnCode, 0, 0, nullptr);
  Reached = 1;
}

TEST(FaultGuard, AProgramsOwnRaiseUnwindsWhereTheSystemsFramesCanBeUnwound) {
  Reached = 0;
  Destroyed = 0;
  uint32_t code = 0;
  // The raise stands in the system's frames, which the C++ unwinder passes
  // on x86_64 only.
  const bool unwinds = sizeof(void*) == 8;
  EXPECT_EQ(RunUnwindingGuarded(RaisesCounting, nullptr, &code),
            unwinds ? TGuardedEnd::Failed : TGuardedEnd::Abandoned);
  EXPECT_EQ(code, kOwnCode);
  EXPECT_EQ(Reached, 0);
  EXPECT_EQ(Destroyed, unwinds ? 1 : 0);
}

TEST(FaultGuard, FramesThatCannotBeUnwoundAreAbandonedAndSaidSo) {
  Reached = 0;
  uint32_t code = 0;
  EXPECT_EQ(RunUnwindingGuarded(CallsCodeWithoutUnwindData, nullptr, &code), TGuardedEnd::Abandoned);
  EXPECT_EQ(code, static_cast<uint32_t>(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_EQ(Reached, 0);
  EXPECT_TRUE(FramesAbandoned());
  // On i686 the frames below the first without unwind data still unwind;
  // on x86_64 the system's unwinder could not even tell where such a frame
  // begins.
  Destroyed = 0;
  EXPECT_EQ(RunUnwindingGuarded(CallsThroughCodeWithoutUnwindData, nullptr, &code), TGuardedEnd::Abandoned);
  EXPECT_EQ(code, static_cast<uint32_t>(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_EQ(Reached, 0);
  EXPECT_EQ(Destroyed, sizeof(void*) == 4 ? 1 : 0);
  // The thread goes on, and the guard still unwinds.
  Destroyed = 0;
  EXPECT_EQ(RunUnwindingGuarded(CalleeFaultsCounting, nullptr), TGuardedEnd::Failed);
  EXPECT_EQ(Destroyed, 1);
}

// Where a frame's table has no entry for the place it stands at, the C++
// unwinder would end the program there (std::terminate): such frames are
// abandoned instead, and the thread goes on.
TEST(FaultGuard, FramesWhoseTablesDoNotCoverTheFaultAreAbandoned) {
  struct {
    const char* What;
    void (*Procedure)(void*);
  } cases[] = {
      {"faults in its own frame", PlainFaultsInItsOwnFrame},
      {"calls a callee that cannot throw, which faults", PlainCallsANoThrowCalleeThatFaults},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    PlainDestroyed = 0;
    uint32_t code = 0;
    EXPECT_EQ(RunUnwindingGuarded(c.Procedure, nullptr, &code), TGuardedEnd::Abandoned);
    EXPECT_EQ(code, static_cast<uint32_t>(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_EQ(PlainDestroyed, 0);
  }
  // The guard still unwinds what it can.
  Destroyed = 0;
  EXPECT_EQ(RunUnwindingGuarded(CalleeFaultsCounting, nullptr), TGuardedEnd::Failed);
  EXPECT_EQ(Destroyed, 1);
}

TEST(FaultGuard, CopyReadableRefusesOrSurvivesMemoryThatIsGone) {
  auto* page = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(page, nullptr);
  std::memcpy(page, "readable", 8);
  char out[8] = {};
  EXPECT_TRUE(CopyReadable(out, page, 8));
  EXPECT_EQ(std::string(out, 8), "readable");
  ASSERT_TRUE(VirtualFree(page, 4096, MEM_DECOMMIT));
  EXPECT_FALSE(CopyReadable(out, page, 8));
  {
    brx_test::TMemoryGoneAfterCheck gone;
    EXPECT_FALSE(CopyReadable(out, page, 8));
  }
  VirtualFree(page, 0, MEM_RELEASE);
}

}  // namespace
