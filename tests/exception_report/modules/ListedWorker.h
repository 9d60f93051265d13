#pragma once
// A worker in the test module's threads list, as the library's own thread
// hooks would add it, running a body until it is destroyed.
#include <windows.h>

#include <atomic>

#include "options/LibraryState.h"
#include "stack/ThreadsList.h"

namespace brx_test_module {

class TListedWorker {
 public:
  explicit TListedWorker(void (*body)(std::atomic<bool>&)) : FBody(body) {
    FThread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
    RevavaRez::TVezavuThreadsList& threads = *RevavaRez::LibraryState().Threads;
    threads.WriteLock();
    RevavaRez::ThreadRecord* record = threads.NewRecord(true);
    record->ThreadID = GetThreadId(FThread);
    record->Handle = RevavaRez::DuplicateThreadHandle(FThread);
    record->Priority = GetThreadPriority(FThread);
    threads.WriteUnlock();
  }
  ~TListedWorker() {
    FStop = true;
    WaitForSingleObject(FThread, 30000);
    CloseHandle(FThread);
  }
  // The suspend count the thread had: 0 when nothing left it suspended.
  DWORD SuspendCount() {
    const DWORD count = SuspendThread(FThread);
    ResumeThread(FThread);
    return count;
  }

 private:
  static DWORD WINAPI Run(void* self) {
    auto* worker = static_cast<TListedWorker*>(self);
    worker->FBody(worker->FStop);
    return 0;
  }
  void (*FBody)(std::atomic<bool>&);
  std::atomic<bool> FStop{false};
  HANDLE FThread = nullptr;
};

}  // namespace brx_test_module
