#include "stack/ThreadStartGate.h"

#include <gtest/gtest.h>

#include <atomic>

namespace RevavaRez {
namespace {

constexpr DWORD kBoundMs = 10000;

struct TRoutineSeen {
  std::atomic<int> Calls{0};
  std::atomic<void*> Parameter{nullptr};
};

DWORD WINAPI Routine(void* parameter) {
  auto* seen = static_cast<TRoutineSeen*>(parameter);
  seen->Parameter = parameter;
  ++seen->Calls;
  return 7;
}

// The exit code of a thread started at the gate with a parameter of its own
// (which the gate replaces), once it has ended; cancelled first when asked.
DWORD RunAtGate(TThreadStartGate& gate, bool cancelFirst, bool& cancelled) {
  HANDLE thread = CreateThread(nullptr, 0, gate.Address(), reinterpret_cast<void*>(0x5A5A), CREATE_SUSPENDED, nullptr);
  EXPECT_NE(thread, nullptr);
  if (thread == nullptr) return 0;
  cancelled = cancelFirst && gate.Cancel();
  ResumeThread(thread);
  DWORD code = 0;
  EXPECT_EQ(WaitForSingleObject(thread, kBoundMs), WAIT_OBJECT_0);
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  return code;
}

TEST(ThreadStartGate, PassesToItsRoutineOrEndsTheThreadWhenCancelledFirst) {
  for (const bool cancelFirst : {false, true}) {
    SCOPED_TRACE(cancelFirst ? "cancelled" : "passed");
    TRoutineSeen seen;
    TThreadStartGate* gate = TThreadStartGate::Create(Routine, &seen);
    ASSERT_NE(gate, nullptr);
    // Outside this module's image: a library's unload leaves it in place.
    HMODULE owner = nullptr;
    EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                    reinterpret_cast<LPCWSTR>(gate->Address()), &owner));
    bool cancelled = false;
    const DWORD code = RunAtGate(*gate, cancelFirst, cancelled);
    EXPECT_EQ(cancelled, cancelFirst);
    // The routine's stdcall return went back to the system's caller.
    EXPECT_EQ(code, cancelFirst ? 1u : 7u);
    EXPECT_EQ(seen.Calls.load(), cancelFirst ? 0 : 1);
    EXPECT_EQ(seen.Parameter.load(), cancelFirst ? nullptr : &seen);
    // Whichever came first holds: a late cancel finds the thread passed.
    EXPECT_FALSE(gate->Cancel());
    gate->Free();
  }
}

}  // namespace
}  // namespace RevavaRez
