// Verbs of the cross-module tests: this program and the test library, both
// carrying the library, act as one reporter.
//   events chain DLL REPORT   the notify event of a record at an address in
//                             the library, then of one in kernel32
//   events fault DLL REPORT   an access violation inside the library,
//                             reported through this program's manager
//   events defer DLL REPORT   the library's manager called with an object
//   events free DLL REPORT    the notify event of a record in the library,
//                             whose sink has another thread free the library
//   events loader DLL REPORT  the same event while another thread holds the
//                             loader lock
//   (DLL may be any module that carries the library: the control too.)
#include <windows.h>

#include <memory>
#include <string>

#include "TestModuleDriver.h"
#include "base/Exception.h"
#include "core/LoaderLock.h"
#include "events/EventChain.h"
#include "events/EventSinks.h"
#include "events/RecordEntry.h"
#include "interception/ExceptionManager.h"
#include "processing/ProcessingSeams.h"
#include "processing/ProcessingState.h"
#include "report/ExternalExceptions.h"

namespace brx_test_module {

namespace {

using namespace RevavaRez;

class EProgramOnly : public Exception {
 public:
  using Exception::Exception;
};

HMODULE Library = nullptr;
std::string ExeJournal;

std::string LibraryJournal() {
  using TJournal = void(__stdcall*)(char*, int);
  auto journal = reinterpret_cast<TJournal>(reinterpret_cast<void*>(GetProcAddress(Library, "TestEventsJournal")));
  char text[1024] = "no journal";
  if (journal) journal(text, sizeof text);
  return text;
}

void RegisterLibrarySinks() {
  using TRegister = void(__stdcall*)();
  if (auto reg = reinterpret_cast<TRegister>(reinterpret_cast<void*>(GetProcAddress(Library, "TestEventsRegister"))))
    reg();
}

// Raises the notify event for a record whose exception happened at address.
void RaiseNotifyAt(void* address) {
  EProgramOnly object("A program-only error");
  TVezavuExceptionRecord record{};
  record.ExceptionObject = static_cast<std::exception*>(&object);
  record.ExceptionAddress = address;
  record.ThreadID = GetCurrentThreadId();
  SetCurrentExceptionRecord(&record);
  bool handled = true;
  RaiseExceptionNotify(handled);
  SetCurrentExceptionRecord(nullptr);
}

// What both sides' sinks saw of that event.
std::string NotifyAt(void* address) {
  ExeJournal.clear();
  using TClear = void(__stdcall*)();
  if (auto clear = reinterpret_cast<TClear>(reinterpret_cast<void*>(GetProcAddress(Library, "TestEventsClear"))))
    clear();
  RaiseNotifyAt(address);
  return "library=[" + LibraryJournal() + "] program=[" + ExeJournal + "]";
}

LONG CALLBACK ReportViolation(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  // Every other code (a C++ throw on x86_64 comes through here too) goes on.
  if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) return EXCEPTION_CONTINUE_SEARCH;
  std::unique_ptr<EExternal> object = ExternalExceptionFor(*record);
  ExceptionManager(static_cast<std::exception*>(object.get()), record->ExceptionAddress, 0, GetModuleHandleW(nullptr));
  object.reset();
  // The faulting thread cannot go on from the fault; it ends here.
  ExitThread(7);
}

using TFault = void(__stdcall*)();
TFault Fault = nullptr;

DWORD WINAPI FaultingThread(void*) {
  if (Fault) Fault();
  return 0;
}

struct TFreeing {
  HANDLE FreeNow;
  HANDLE Freed;
};

DWORD WINAPI FreeTheLibrary(void* parameter) {
  const auto* freeing = static_cast<const TFreeing*>(parameter);
  if (WaitForSingleObject(freeing->FreeNow, 10000) == WAIT_OBJECT_0) FreeLibrary(Library);
  SetEvent(freeing->Freed);
  return 0;
}

// The library's sink has this program's only reference freed while the
// event is in the library: what the sink noted, and whether the library is
// gone once the event is over.
std::string FreeDuringNotify() {
  using TArm = void(__stdcall*)(HANDLE, HANDLE, char*);
  auto arm = reinterpret_cast<TArm>(reinterpret_cast<void*>(GetProcAddress(Library, "TestEventsFreeDuringNotify")));
  void* inLibrary = reinterpret_cast<void*>(GetProcAddress(Library, "TestEventsFault"));
  if (arm == nullptr || inLibrary == nullptr) return "no exports";
  static char note[64] = "sink-not-run";
  TFreeing freeing{CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  arm(freeing.FreeNow, freeing.Freed, note);
  HANDLE thread = CreateThread(nullptr, 0, FreeTheLibrary, &freeing, 0, nullptr);
  RaiseNotifyAt(inLibrary);
  if (thread) {
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
  }
  HMODULE still = nullptr;
  const bool loaded = GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                         static_cast<LPCWSTR>(inLibrary), &still) != FALSE;
  return std::string(note) + (loaded ? " still-loaded" : " unloaded");
}

struct THolding {
  HANDLE Held;
  HANDLE Release;
};

DWORD WINAPI HoldTheLoaderLock(void* parameter) {
  const auto* holding = static_cast<const THolding*>(parameter);
  RTL_CRITICAL_SECTION* lock = ProcessLoaderLock();
  EnterCriticalSection(lock);
  SetEvent(holding->Held);
  WaitForSingleObject(holding->Release, 10000);
  LeaveCriticalSection(lock);
  return 0;
}

// The event while another thread holds the loader lock until the event is
// over (or its own bound has passed): whether the event came back well
// before that bound, and what the library's sink saw.
std::string NotifyWhileTheLoaderLockIsHeld() {
  RegisterLibrarySinks();
  void* inLibrary = reinterpret_cast<void*>(GetProcAddress(Library, "TestEventsFault"));
  THolding holding{CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  HANDLE thread = CreateThread(nullptr, 0, HoldTheLoaderLock, &holding, 0, nullptr);
  if (thread == nullptr || WaitForSingleObject(holding.Held, 10000) != WAIT_OBJECT_0) return "not held";
  const DWORD start = GetTickCount();
  RaiseNotifyAt(inLibrary);
  const DWORD spent = GetTickCount() - start;
  SetEvent(holding.Release);
  WaitForSingleObject(thread, 10000);
  CloseHandle(thread);
  return std::string("prompt=") + (spent < 5000 ? "1" : "0") + " library=[" + LibraryJournal() + "]";
}

int Events(const std::wstring& which, const std::wstring& dll, const std::wstring& report) {
  Library = LoadLibraryW(dll.c_str());
  if (Library == nullptr) return WriteReport(report, "load failed") ? 0 : 3;
  if (which == L"free") return WriteReport(report, FreeDuringNotify()) ? 0 : 3;
  if (which == L"loader") return WriteReport(report, NotifyWhileTheLoaderLockIsHeld()) ? 0 : 3;
  ProcessingSeams.ShowExceptionDialog = [] { return true; };
  TRevavaRezEvents sink;
  sink.ExceptionNotify = [](void*, TVezavuExceptionRecord* record, bool&) {
    ExeJournal = std::string("exe-notify:") + (record && record->ExceptionObject ? "object" : "none") +
                 " after=[" + LibraryJournal() + "]";
  };
  RevavaRezList().Register(&sink);
  std::string answer;
  if (which == L"chain") {
    RegisterLibrarySinks();
    answer = "in-library: " + NotifyAt(reinterpret_cast<void*>(GetProcAddress(Library, "TestEventsFault")));
    answer += " in-kernel32: " + NotifyAt(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"),
                                                                                  "Sleep")));
  } else if (which == L"fault") {
    RegisterLibrarySinks();
    Fault = reinterpret_cast<TFault>(reinterpret_cast<void*>(GetProcAddress(Library, "TestEventsFault")));
    PVOID handler = AddVectoredExceptionHandler(1, ReportViolation);
    HANDLE thread = CreateThread(nullptr, 0, FaultingThread, nullptr, 0, nullptr);
    DWORD code = 0;
    if (thread && WaitForSingleObject(thread, 20000) == WAIT_OBJECT_0) GetExitCodeThread(thread, &code);
    if (thread) CloseHandle(thread);
    RemoveVectoredExceptionHandler(handler);
    answer = "thread=" + std::to_string(code) + " library=[" + LibraryJournal() +
             "] reports=" + std::to_string(ProcessingState().ErrorCount);
  } else if (which == L"defer") {
    auto manager = reinterpret_cast<TExceptionManagerExport>(
        reinterpret_cast<void*>(GetProcAddress(Library, kExceptionManagerExport)));
    if (manager == nullptr) return WriteReport(report, "no manager") ? 0 : 3;
    EProgramOnly object("Handed to the library's manager");
    const uint8_t result = manager(static_cast<std::exception*>(&object),
                                   reinterpret_cast<void*>(GetProcAddress(Library, "TestEventsFault")), 0, Library);
    answer = "result=" + std::to_string(result) + " reports=" + std::to_string(ProcessingState().ErrorCount);
  } else {
    return 2;
  }
  RevavaRezList().Unregister(&sink);
  return WriteReport(report, answer) ? 0 : 3;
}

}  // namespace

int RunEventVerbs(const std::vector<std::wstring>& arguments) {
  if (arguments.size() == 4 && arguments[0] == L"events") return Events(arguments[1], arguments[2], arguments[3]);
  return kNotMyVerb;
}

}  // namespace brx_test_module
