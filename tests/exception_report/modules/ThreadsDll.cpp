// A library that carries the exception-reporting library for the thread
// tracking tests: it starts threads through its own import table, which its
// start-up hooked, and tells of its detach.
#include <windows.h>

#include <new>
#include <string>

namespace {

// At detach the event named after the process is set.
struct TDetachSignal {
  ~TDetachSignal() {
    const std::wstring name = L"BrxThreadsDllDetach-" + std::to_wstring(GetCurrentProcessId());
    if (HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str())) {
      SetEvent(event);
      CloseHandle(event);
    }
  }
};
TDetachSignal Detach;

struct TPairedStart {
  HANDLE Release;
};

DWORD WINAPI PairedThread(void* parameter) {
  HANDLE release = static_cast<TPairedStart*>(parameter)->Release;
  delete static_cast<TPairedStart*>(parameter);
  WaitForSingleObject(release, 10000);
  ExitThread(5);
}

}  // namespace

// A thread of the caller's, started through this library's hook. The caller
// closes the handle.
extern "C" __declspec(dllexport) HANDLE __stdcall TestThreadsStartFor(LPTHREAD_START_ROUTINE routine,
                                                                      void* parameter) {
  return CreateThread(nullptr, 0, routine, parameter, 0, nullptr);
}

// A thread of this library, created suspended and resumed here, that waits
// for release and ends through "ExitThread" with code 5. The caller closes
// the handle.
extern "C" __declspec(dllexport) HANDLE __stdcall TestThreadsStart(HANDLE release, DWORD* threadID) {
  auto* start = new (std::nothrow) TPairedStart{release};
  if (start == nullptr) return nullptr;
  HANDLE thread = CreateThread(nullptr, 0, PairedThread, start, CREATE_SUSPENDED, threadID);
  if (thread == nullptr) {
    delete start;
    return nullptr;
  }
  ResumeThread(thread);
  return thread;
}
