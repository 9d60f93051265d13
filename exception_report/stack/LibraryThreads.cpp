#include "stack/LibraryThreads.h"

#include <memory>
#include <new>

#include "core/VArev.h"
#include "hooking/ModuleRoutines.h"
#include "moduleinfo/PEImage.h"

namespace RevavaRez {

namespace {

struct TLibraryThreadStart {
  DWORD (*Body)(void*);
  void* Parameter;
};

// The start is freed after the body: up to the body's first step the thread
// takes no lock, so that a library that unloads may end one of its threads
// that has not begun (the freeze watchdog's).
DWORD WINAPI LibraryThread(void* start) {
  const std::unique_ptr<TLibraryThreadStart> owned(static_cast<TLibraryThreadStart*>(start));
  try {
    return owned->Body(owned->Parameter);
  } catch (...) {
    return 1;
  }
}

}  // namespace

TResumeThread OriginalResumeThread = nullptr;

HANDLE StartLibraryThread(DWORD (*body)(void*), void* parameter, bool suspended, DWORD* threadID) {
  auto* start = new (std::nothrow) TLibraryThreadStart{body, parameter};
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
