// What the library's start-up put in place in a module, and verbs that load
// a test library beside a test EXE to see what it puts in place and takes
// away:
//   hooks REPORT               this module's state (below) and whether a
//                              std::thread reaches its threads list
//   load-hooks DLL REPORT      the library's state once loaded
//   pair-hooks DLL REPORT      this module's state, the library's, whether a
//                              thread the library starts reaches this
//                              module's list, and this module's state once
//                              the library is freed
//   filter-chain DLL REPORT    sets a filter, loads the library, sets a
//                              second filter that calls its predecessor,
//                              frees the library and faults: the first
//                              filter writes which filters ran and ends the
//                              program with the fault's code
//   exit-holding DLL REPORT    a thread of the library holds its processing
//                              lock while the program exits
// A module's state: "terminate=T filter=F saved=S self=HOOKED/IMPORTED
// msvcrt=HOOKED/IMPORTED watchdog=W modules=M", T and F whether the
// library's procedures are current, S whether the ones before them were
// saved, the counts over the hooked kernel32.dll routines, M whether the
// module list is filled (holds more than this module's own record, which
// the start-up makes).
#include <windows.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "ProcessHooks.h"
#include "TestModuleDriver.h"
#include "core/VArev.h"
#include "events/ProcessingLock.h"
#include "interception/RaiseInterception.h"
#include "interception/RuntimeProcedures.h"
#include "interception/ThreadTracking.h"
#include "moduleinfo/ModulesList.h"
#include "options/LibraryState.h"
#include "stack/ThreadsList.h"
#include "watchdog/FreezeWatch.h"
#include "web/WebHooks.h"

using namespace RevavaRez;

namespace {

constexpr DWORD kBound = 10000;

std::string Bit(bool value) { return value ? "1" : "0"; }

// "HOOKED/IMPORTED" over the hooked routines the module imports.
std::string HookedCount(HMODULE module) {
  const void* const hooks[] = {
      reinterpret_cast<void*>(&RaiseExceptionHook), reinterpret_cast<void*>(&RtlUnwindHook),
      reinterpret_cast<void*>(&WriteFileHook),      reinterpret_cast<void*>(&CreateThreadHook),
      reinterpret_cast<void*>(&ResumeThreadHook),   reinterpret_cast<void*>(&ExitThreadHook)};
  const std::map<std::string, uint64_t> entries = brx_test::HookedKernelEntries(GetCurrentProcess(), module);
  int hooked = 0;
  for (size_t i = 0; i < 6; ++i) {
    const auto entry = entries.find(brx_test::kHookedKernelRoutines[i]);
    if (entry != entries.end() && entry->second == reinterpret_cast<uintptr_t>(hooks[i])) ++hooked;
  }
  return std::to_string(hooked) + "/" + std::to_string(entries.size());
}

bool ModulesFilled() {
  TModulesLock lock;
  return Modules().Count() > 1;
}

std::string HookState() {
  std::string state = "terminate=" + Bit(std::get_terminate() == TerminateHandler);
  state += " filter=" + Bit(brx_test::CurrentFilter() == ExceptionObjectFilter);
  state += " saved=" + Bit(SavedTerminateHandler() != nullptr && SavedExceptionFilter() != nullptr);
  state += " self=" + HookedCount(ThisModule());
  state += " msvcrt=" + HookedCount(GetModuleHandleW(L"msvcrt.dll"));
  state += " watchdog=" + Bit(FreezeWatchRunning());
  state += " modules=" + Bit(ModulesFilled());
  return state;
}

bool Listed(DWORD threadID) {
  TVezavuThreadsList* threads = LibraryState().Threads.get();
  if (threads == nullptr) return false;
  threads->ReadLock();
  const bool listed = threads->FindByID(threadID) >= 0;
  threads->ReadUnlock();
  return listed;
}

// A std::thread starts through the C run-time, whose import table the
// start-up hooked.
std::string StdThreadListed() {
  std::atomic<DWORD> id{0};
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread worker([&id, release] {
    id = GetCurrentThreadId();
    WaitForSingleObject(release, kBound);
  });
  while (id == 0) SwitchToThread();
  const bool listed = Listed(id);
  SetEvent(release);
  worker.join();
  CloseHandle(release);
  return " std-thread=" + Bit(listed);
}

// The library beside the program, with its exports.
struct TLibrary {
  HMODULE Module = nullptr;
  explicit TLibrary(const std::wstring& path) : Module(LoadLibraryW(path.c_str())) {}
  template <typename T>
  T Export(const char* name) const {
    return Module ? reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(Module, name))) : nullptr;
  }
  std::string State() const {
    auto state = Export<void(__stdcall*)(char*, int)>("TestModuleHookState");
    char text[256] = "no export";
    if (state) state(text, sizeof text);
    return text;
  }
};

std::string PairHooks(const std::wstring& dll) {
  std::string answer = "exe: " + HookState();
  TLibrary library(dll);
  if (library.Module == nullptr) return answer + " load failed";
  answer += " | dll: " + library.State();
  auto start = library.Export<DWORD(__stdcall*)(HANDLE)>("TestModuleStartThread");
  if (start == nullptr) return answer + " no export";
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const DWORD id = start(release);
  answer += " | dll-thread-listed=" + Bit(id != 0 && Listed(id));
  // The thread holds the library until it ends.
  HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id);
  SetEvent(release);
  if (thread) {
    WaitForSingleObject(thread, kBound);
    CloseHandle(thread);
  }
  FreeLibrary(library.Module);
  CloseHandle(release);
  return answer + " | exe after: " + HookState();
}

std::wstring ChainReport;
LPTOP_LEVEL_EXCEPTION_FILTER BeforeSecond = nullptr;
std::string ChainSeen;

LONG WINAPI FirstFilter(EXCEPTION_POINTERS* pointers) {
  ChainSeen += " first";
  const DWORD code = pointers && pointers->ExceptionRecord ? pointers->ExceptionRecord->ExceptionCode : 0;
  brx_test_module::WriteReport(ChainReport, ChainSeen);
  ExitProcess(code);
}

LONG WINAPI SecondFilter(EXCEPTION_POINTERS* pointers) {
  ChainSeen += " second";
  return BeforeSecond ? BeforeSecond(pointers) : EXCEPTION_CONTINUE_SEARCH;
}

// Read at run time, so that the compiler cannot see the write's target.
volatile uintptr_t FaultAddress = 0x10;

int FilterChain(const std::wstring& dll, const std::wstring& report) {
  ChainReport = report;
  SetUnhandledExceptionFilter(FirstFilter);
  HMODULE library = LoadLibraryW(dll.c_str());
  if (library == nullptr) return 5;
  BeforeSecond = SetUnhandledExceptionFilter(SecondFilter);
  ChainSeen = "chained=" + Bit(BeforeSecond != nullptr && BeforeSecond != FirstFilter);
  FreeLibrary(library);
  ChainSeen += " second-current=" + Bit(brx_test::CurrentFilter() == SecondFilter);
  brx_test_module::WriteReport(report, ChainSeen + " no fault");
  *reinterpret_cast<volatile int*>(FaultAddress) = 1;
  return 6;
}

int ExitHolding(const std::wstring& dll, const std::wstring& report) {
  TLibrary library(dll);
  auto hold = library.Export<BOOL(__stdcall*)()>("TestModuleHoldProcessingLock");
  if (hold == nullptr) return 5;
  // The program's exit begins with the lock held by a thread it ends.
  return brx_test_module::WriteReport(report, "held=" + Bit(hold() != FALSE)) ? 0 : 3;
}

DWORD WINAPI WaitForRelease(void* release) {
  return WaitForSingleObject(static_cast<HANDLE>(release), kBound);
}

DWORD WINAPI HoldProcessingLock(void* held) {
  EnterCriticalSection(&ExceptionLock());
  SetEvent(static_cast<HANDLE>(held));
  Sleep(INFINITE);
  return 0;
}

}  // namespace

extern "C" __declspec(dllexport) void __stdcall TestModuleHookState(char* buffer, int size) {
  lstrcpynA(buffer, HookState().c_str(), size);
}

// A thread of this library that waits for release; its ID.
extern "C" __declspec(dllexport) DWORD __stdcall TestModuleStartThread(HANDLE release) {
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, WaitForRelease, release, 0, &id);
  if (thread == nullptr) return 0;
  CloseHandle(thread);
  return id;
}

// A thread that takes this library's processing lock and keeps it; true
// once it holds it.
extern "C" __declspec(dllexport) BOOL __stdcall TestModuleHoldProcessingLock() {
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, HoldProcessingLock, held, 0, nullptr);
  const bool holds = thread != nullptr && WaitForSingleObject(held, kBound) == WAIT_OBJECT_0;
  if (thread) CloseHandle(thread);
  return holds;
}

// count one-byte writes to the file: through this module's import of
// "WriteFile", which an active start-up hooked, or through kernel32's own
// routine, fetched by name. For the start-up's benchmark.
extern "C" __declspec(dllexport) BOOL
    __stdcall TestModuleWriteBytes(HANDLE file, int count, BOOL throughImport) {
  using TWriteFile = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
  const auto direct = reinterpret_cast<TWriteFile>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "WriteFile")));
  const TWriteFile write = throughImport ? &WriteFile : direct;
  const char byte = 'x';
  for (int i = 0; i < count; ++i) {
    DWORD written = 0;
    if (!write(file, &byte, 1, &written, nullptr)) return FALSE;
  }
  return TRUE;
}

namespace brx_test_module {

int RunStartUpVerbs(const std::vector<std::wstring>& arguments) {
  if (arguments.size() == 2 && arguments[0] == L"hooks")
    return WriteReport(arguments[1], HookState() + StdThreadListed()) ? 0 : 3;
  if (arguments.size() == 3 && arguments[0] == L"load-hooks") {
    TLibrary library(arguments[1]);
    return WriteReport(arguments[2], library.Module ? library.State() : "load failed") ? 0 : 3;
  }
  if (arguments.size() == 3 && arguments[0] == L"pair-hooks")
    return WriteReport(arguments[2], PairHooks(arguments[1])) ? 0 : 3;
  if (arguments.size() == 3 && arguments[0] == L"filter-chain")
    return FilterChain(arguments[1], arguments[2]);
  if (arguments.size() == 3 && arguments[0] == L"exit-holding")
    return ExitHolding(arguments[1], arguments[2]);
  return kNotMyVerb;
}

}  // namespace brx_test_module
