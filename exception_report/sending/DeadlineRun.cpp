#include "sending/DeadlineRun.h"

#include <windows.h>

#include <memory>

#include "stack/LibraryThreads.h"

namespace RevavaRez {

namespace {

struct TWork {
  HMODULE Module;
  std::function<void()> Work;
};

// A thread left past its deadline may outlive the caller's wish to unload
// this library: it holds a reference on it, which the library thread gives
// back on its way out, so that nothing returns into a freed module.
DWORD RunWork(void* parameter) {
  // Freed also when the work raises.
  std::unique_ptr<TWork> work(static_cast<TWork*>(parameter));
  try {
    work->Work();
  } catch (...) {
  }
  return 0;
}

}  // namespace

bool RunWithinDeadline(uint64_t Deadline, std::function<void()> Work) {
  auto work = std::make_unique<TWork>(TWork{ReferenceThisLibrary(), std::move(Work)});
  HANDLE thread = StartLibraryThread(RunWork, work.get(), false, nullptr, work->Module);
  if (!thread) {
    if (work->Module) FreeLibrary(work->Module);
    work->Work();
    return true;
  }
  // The thread owns it now.
  work.release();
  const uint64_t now = GetTickCount64();
  const uint64_t left = Deadline > now ? Deadline - now : 0;
  const DWORD wait = left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left);
  const bool ended = WaitForSingleObject(thread, wait) == WAIT_OBJECT_0;
  CloseHandle(thread);
  return ended;
}

}  // namespace RevavaRez
