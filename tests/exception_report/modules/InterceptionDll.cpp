// The test library's side of the interception tests: its thread attach,
// which, once armed, hands one exception to the library from inside the
// loader while that holds its lock; and a worker that its detach stops and
// waits for, as libraries do, and that hands an exception to the program's
// library meanwhile.
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "base/Exception.h"
#include "core/ExceptionLog.h"
#include "core/VArev.h"
#include "hooking/HookEngine.h"
#include "interception/ExceptionManager.h"
#include "interception/InterceptionHooks.h"
#include "interception/RuntimeProcedures.h"

namespace {

std::atomic<bool> Armed{false};
HMODULE Self = nullptr;

void HandInFromAttach() {
  Exception error("Handed in from a thread attach");
  ExceptionManager(&error, reinterpret_cast<void*>(&HandInFromAttach), 0, Self);
}

using TManager = uint8_t(__stdcall*)(void*, void*, uint8_t, HMODULE);
TManager ProgramManager = nullptr;
HANDLE StopWorker = nullptr;
HANDLE WorkerRunning = nullptr;
HANDLE WorkerDone = nullptr;
HANDLE Never = nullptr;

// Nothing here may need the loader, which the thread that frees this
// library holds: no throw (its tracking forwards by name), no lookup. Once
// done it waits for good, in one call with the signal: code of this library
// run after the signal could be gone already.
DWORD WINAPI DetachWorker(void*) {
  SignalObjectAndWait(WorkerRunning, StopWorker, INFINITE, FALSE);
  Exception error("Raised while the library is freed");
  ProgramManager(&error, reinterpret_cast<void*>(&DetachWorker), 0, Self);
  SignalObjectAndWait(WorkerDone, Never, INFINITE, FALSE);
  return 0;
}

volatile bool KeepRecursing = true;
__attribute__((noinline)) int Recurse(int depth) {
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  if (KeepRecursing) pad[1] = static_cast<char>(Recurse(depth + 1));
  return pad[0] + pad[1];
}

}  // namespace

extern "C" __declspec(dllexport) void __stdcall TestModuleArmThreadAttach(const wchar_t*) { Armed = true; }

// The worker is started past this library's thread hook, which would hold
// the library loaded for as long as it runs.
extern "C" __declspec(dllexport) BOOL __stdcall TestModuleArmDetachWorker() {
  ProgramManager = reinterpret_cast<TManager>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), "ExceptionManager")));
  const auto create = reinterpret_cast<decltype(&CreateThread)>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CreateThread")));
  StopWorker = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  WorkerRunning = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  WorkerDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (ProgramManager == nullptr || create == nullptr || StopWorker == nullptr || WorkerRunning == nullptr ||
      WorkerDone == nullptr || Never == nullptr)
    return FALSE;
  HANDLE worker = create(nullptr, 0, DetachWorker, nullptr, 0, nullptr);
  if (worker == nullptr) return FALSE;
  CloseHandle(worker);
  // Past its start, which needs the loader lock that the freeing takes.
  return WaitForSingleObject(WorkerRunning, 10000) == WAIT_OBJECT_0;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) Self = instance;
  // The library's start-up ran before, as the module's first constructor.
  if (reason == DLL_PROCESS_ATTACH && GetEnvironmentVariableW(L"BRX_TEST_ATTACH_OVERFLOW", nullptr, 0) > 0)
    return Recurse(0) != 0;
  // Freed (at the process's end the worker is gone): the worker is stopped
  // and waited for.
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr && WorkerDone != nullptr) {
    SetEvent(StopWorker);
    WaitForSingleObject(WorkerDone, INFINITE);
  }
  if (reason == DLL_THREAD_ATTACH && Armed.exchange(false)) {
    try {
      HandInFromAttach();
    } catch (...) {
    }
  }
  return TRUE;
}
