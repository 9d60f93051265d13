#include "stack/ThreadStartGate.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>

namespace RevavaRez {

namespace {

constexpr LONG kPending = 0;
constexpr LONG kCancelled = 2;

struct TCode {
  uint8_t Bytes[64];
  size_t Size = 0;

  void Put(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) Bytes[Size++] = b;
  }
  void Put32(uint32_t value) {
    std::memcpy(Bytes + Size, &value, 4);
    Size += 4;
  }
#if defined(__x86_64__) || defined(_M_X64)
  // A RIP-relative operand that ends the instruction.
  void PutRelative(uintptr_t code, uintptr_t target) {
    Put32(static_cast<uint32_t>(static_cast<int32_t>(target - (code + Size + 4))));
  }
#endif
};

// The gate's code at code, reading the gate's fields at cell: the cell is
// set 0 -> 1 by the thread that passes, 0 -> 2 by a cancel, whichever comes
// first.
TCode GateCode(uintptr_t code, uintptr_t cell, size_t routine, size_t parameter, size_t exitThread) {
  TCode c;
#if defined(__x86_64__) || defined(_M_X64)
  c.Put({0xBA, 0x01, 0x00, 0x00, 0x00});  // mov edx, 1
  c.Put({0x31, 0xC0});                    // xor eax, eax
  c.Put({0xF0, 0x0F, 0xB1, 0x15});        // lock cmpxchg [rip+cell], edx
  c.PutRelative(code, cell);
  c.Put({0x75, 0x0D});  // jne cancelled
  c.Put({0x48, 0x8B, 0x0D});  // mov rcx, [rip+parameter]
  c.PutRelative(code, cell + parameter);
  c.Put({0xFF, 0x25});  // jmp [rip+routine]
  c.PutRelative(code, cell + routine);
  // cancelled: ExitThread(1) on an aligned stack with its shadow space.
  c.Put({0x48, 0x83, 0xE4, 0xF0});        // and rsp, -16
  c.Put({0x48, 0x83, 0xEC, 0x20});        // sub rsp, 32
  c.Put({0xB9, 0x01, 0x00, 0x00, 0x00});  // mov ecx, 1
  c.Put({0xFF, 0x15});                    // call [rip+exitThread]
  c.PutRelative(code, cell + exitThread);
#else
  (void)code;
  c.Put({0xB9, 0x01, 0x00, 0x00, 0x00});  // mov ecx, 1
  c.Put({0x31, 0xC0});                    // xor eax, eax
  c.Put({0xF0, 0x0F, 0xB1, 0x0D});        // lock cmpxchg [cell], ecx
  c.Put32(static_cast<uint32_t>(cell));
  c.Put({0x75, 0x0F});  // jne cancelled
  // The routine is stdcall: its parameter replaced in place, it returns to
  // the system's caller of the gate.
  c.Put({0xA1});  // mov eax, [parameter]
  c.Put32(static_cast<uint32_t>(cell + parameter));
  c.Put({0x89, 0x44, 0x24, 0x04});  // mov [esp+4], eax
  c.Put({0xFF, 0x25});              // jmp [routine]
  c.Put32(static_cast<uint32_t>(cell + routine));
  // cancelled: ExitThread(1).
  c.Put({0x6A, 0x01});  // push 1
  c.Put({0xFF, 0x15});  // call [exitThread]
  c.Put32(static_cast<uint32_t>(cell + exitThread));
#endif
  c.Put({0xCC});  // int3: ExitThread does not return
  return c;
}

}  // namespace

TThreadStartGate* TThreadStartGate::Create(LPTHREAD_START_ROUTINE routine, void* parameter) {
  void* exitThread =
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "ExitThread"));
  if (routine == nullptr || exitThread == nullptr) return nullptr;
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const SIZE_T page = system.dwPageSize;
  // The code's page is made executable and read-only; the fields stay on a
  // writable page of their own after it.
  auto* code = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (code == nullptr) return nullptr;
  auto* gate = new (code + page) TThreadStartGate();
  gate->FState = kPending;
  gate->FRoutine = reinterpret_cast<void*>(routine);
  gate->FParameter = parameter;
  gate->FExitThread = exitThread;
  gate->FCode = code;
  gate->FPage = page;
  const TCode bytes =
      GateCode(reinterpret_cast<uintptr_t>(code), reinterpret_cast<uintptr_t>(gate), offsetof(TThreadStartGate, FRoutine),
               offsetof(TThreadStartGate, FParameter), offsetof(TThreadStartGate, FExitThread));
  std::memcpy(code, bytes.Bytes, bytes.Size);
  DWORD old = 0;
  if (!VirtualProtect(code, page, PAGE_EXECUTE_READ, &old)) {
    VirtualFree(code, 0, MEM_RELEASE);
    return nullptr;
  }
  FlushInstructionCache(GetCurrentProcess(), code, bytes.Size);
  return gate;
}

bool TThreadStartGate::Cancel() { return InterlockedCompareExchange(&FState, kCancelled, kPending) == kPending; }

void TThreadStartGate::Free() { VirtualFree(FCode, 0, MEM_RELEASE); }

}  // namespace RevavaRez
