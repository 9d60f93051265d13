#include "stack/LibraryThreads.h"

#include <memory>
#include <new>

#include "core/VArev.h"
#include "hooking/ModuleRoutines.h"
#include "moduleinfo/PEImage.h"
#include "stack/ThreadStartGate.h"

namespace RevavaRez {

namespace {

struct TLibraryThreadStart {
  DWORD (*Body)(void*);
  void* Parameter;
  HMODULE GiveBack;
};

// The start is freed after the body; a thread cancelled at its gate never
// gets here, and its start is freed by the cancel. A body that left the
// thread itself would leak it: the module's reference is given back here
// instead.
DWORD WINAPI LibraryThread(void* start) {
  DWORD result = 1;
  HMODULE giveBack = nullptr;
  {
    const std::unique_ptr<TLibraryThreadStart> owned(static_cast<TLibraryThreadStart*>(start));
    giveBack = owned->GiveBack;
    try {
      result = owned->Body(owned->Parameter);
    } catch (...) {
      result = 1;
    }
  }
  // Leaves from kernel32's code, not from a module that may go with it.
  if (giveBack) FreeLibraryAndExitThread(giveBack, result);
  return result;
}

}  // namespace

TResumeThread OriginalResumeThread = nullptr;

HANDLE StartLibraryThread(DWORD (*body)(void*), void* parameter, bool suspended, DWORD* threadID,
                          HMODULE giveBack) {
  auto* start = new (std::nothrow) TLibraryThreadStart{body, parameter, giveBack};
  if (start == nullptr) return nullptr;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, LibraryThread, start, suspended ? CREATE_SUSPENDED : 0, &id);
  if (thread == nullptr) {
    delete start;
    return nullptr;
  }
  if (threadID) *threadID = id;
  return thread;
}

HANDLE StartCancellableLibraryThread(DWORD (*body)(void*), void* parameter, DWORD* threadID, TThreadStartGate*& gate) {
  using TCreateThread = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, void*, DWORD, DWORD*);
  static TCreateThread create = nullptr;
  auto* start = new (std::nothrow) TLibraryThreadStart{body, parameter, nullptr};
  if (start == nullptr) return nullptr;
  TThreadStartGate* made = TThreadStartGate::Create(LibraryThread, start);
  if (made == nullptr) {
    delete start;
    return nullptr;
  }
  DWORD id = 0;
  HANDLE thread = KernelRoutine(create, "CreateThread")(nullptr, 0, made->Address(), nullptr, CREATE_SUSPENDED, &id);
  if (thread == nullptr) {
    made->Free();
    delete start;
    return nullptr;
  }
  gate = made;
  if (threadID) *threadID = id;
  return thread;
}

bool CancelUnbegunLibraryThread(TThreadStartGate* gate) {
  if (!gate->Cancel()) return false;
  delete static_cast<TLibraryThreadStart*>(gate->Parameter());
  return true;
}

LPTHREAD_START_ROUTINE LibraryThreadProcedure() { return LibraryThread; }

HMODULE ReferenceThisLibrary() {
  if (!IsDLLModule(ThisModule())) return nullptr;
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&LibraryThread), &module))
    return nullptr;
  return module;
}

DWORD ResumeThreadUntracked(HANDLE thread) { return KernelRoutine(OriginalResumeThread, "ResumeThread")(thread); }

}  // namespace RevavaRez
