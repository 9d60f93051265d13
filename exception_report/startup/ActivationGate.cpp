#include "startup/ActivationGate.h"

#include <windows.h>

#include "core/ExceptionLog.h"
#include "core/Hooks.h"
#include "core/RecentRaises.h"
#include "core/VArev.h"
#include "events/ProcessingLock.h"
#include "interception/FrameworkHooks.h"
#include "interception/InterceptionHooks.h"
#include "interception/InterceptionState.h"
#include "interception/RuntimeProcedures.h"
#include "interception/ThreadExceptionState.h"
#include "interception/ThreadTracking.h"
#include "moduleinfo/ModulesList.h"
#include "moduleinfo/PEImage.h"
#include "options/CurrentRevavaRezOptions.h"
#include "options/LibraryData.h"
#include "options/LibraryState.h"
#include "options/ModuleBlock.h"
#include "options/VezavuModuleOptionsEx.h"
#include "processing/ProcessingState.h"
#include "stack/StackList.h"
#include "stack/StackWalk.h"
#include "stack/ThreadContext.h"
#include "stack/ThreadsList.h"
#include "web/ClientRequests.h"
#include "web/ErrorPage.h"
#include "web/WebHooks.h"
#include "web/WebHost.h"

namespace RevavaRez {

namespace {

// The C++ run-time is linked statically into every module, so the root of
// its classes always lives in this module.
constexpr bool kRootClassInThisModule = true;
// Suspend and resume, get context, query information: what the freeze
// watchdog does with the main thread.
constexpr DWORD kMainThreadAccess = 0x4A;
// How long the shut-down waits for thread hooks inside the thread list.
constexpr DWORD kThreadHooksLeaveBound = 1000;

int ExceptionLogCounter = 0;
// What this module's set-up put in place that its shut-down takes away,
// whether the set-up ended normally or not.
bool RuntimeHooksPlaced = false;
// The set-up went past the gate: this module carries the data block (or runs
// in the development environment) and made the library's state.
bool PastGate = false;

bool OwnsInstalledHooks() { return !IsIDEHost() && LibraryState().OwnsRuntimeHooks; }

void ComputeMainModuleActive(HMODULE mainModule) {
  TLibraryState& state = LibraryState();
  state.MainModuleActive = mainModule != nullptr && mainModule != ThisModule() && HasLibraryData(mainModule);
  state.OwnsRuntimeHooks = !(state.MainModuleActive && !kRootClassInThisModule);
}

// The first module of the process that is no library and carries the data
// block.
HMODULE FindMainInstance() {
  TModulesLock lock;
  TVezavuModulesList& modules = Modules();
  modules.Refresh();
  for (int i = 0; i < modules.Count(); ++i) {
    const HMODULE module = modules.Items(i)->Handle;
    if (module != nullptr && !IsDLLModule(module) && HasLibraryData(module)) return module;
  }
  return nullptr;
}

void InstallHooks() {
  const std::vector<std::string> modules = ImportHookModules();
  InstallRuntimeProcedures();
  RuntimeHooksPlaced = true;
  InstallFrameworkHooks();
  InstallRaiseHooks(modules);
  InstallWriteFileHook(modules);
  InstallHttpExtensionProcHook();
  InstallThreadHooks(modules);
}

void InitExceptionLog() {
  TLibraryState& state = LibraryState();
  InternalErrorHook = InternalErrorHandler;
  LibraryHooks.CurrentThreadStack = CurrentThreadStackEntries;
  HMODULE mainModule = GetModuleHandleA(nullptr);
  ComputeMainModuleActive(mainModule);

  state.Active = true;
  Interception.InInitialization = 1;
  Interception.InFinalization = 0;
  RememberStart();
  ClearThreadExceptionState();
  MakeStackCopy();
  RecentRaiseClear();
  Interception.DebugHookAdjusted = false;

  // The run-time's handlers for catch-all, class-filtered and safecall
  // blocks: a C++ run-time has none.
  Interception.CatchAllHandler = 0;
  Interception.ClassFilterHandler = 0;
  Interception.SafeCallHandler = 0;

  if (IsConsoleProgram() && !IsWebHost()) Interception.DebugHookFlag = 1;

  if (!IsIDEHost()) {
    LibraryHooks.PatchUnitInitTable();
    if (!HasLibraryData(ThisModule())) {
      state.Active = false;
      FreeStackCopy();
      return;
    }
  }
  PastGate = true;

  Modules();
  state.Options = std::make_unique<TVezavuModuleOptionsEx>(false, std::string());
  // This module's record holds its own options, read from its data block;
  // the working options start as a copy of them, so that whatever reads
  // options before a first processing chose a record sees the block's.
  if (const TVezavuModuleInfo* own = AddOwnRecord())
    if (own->Options) state.Options->Assign(own->Options.get());
  state.MainThreadStackTop = CurrentThreadStackBase();
  TSharedBlock& block = ModuleBlock();
  // Without the block nothing is published; the library works all the same.
  if (OpenSharedBlock(ThisModule(), kModuleBlockLabel, 1, block) && block.DataSize >= 1) block.Data[0] = 0;

  state.StartTime = Now();
  SetExtensionControlBlock(nullptr);
  state.MainThreadID = GetCurrentThreadId();
  HANDLE mainThread = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThread,
                      kMainThreadAccess, FALSE, 0))
    state.MainThreadHandle = mainThread;

  // The main thread's record holds a handle of the list's own, which the
  // list closes when it deletes the record.
  state.Threads = std::make_unique<TVezavuThreadsList>();
  ThreadRecord* mainRecord = state.Threads->NewRecord(true);
  mainRecord->ThreadID = state.MainThreadID;
  mainRecord->Handle = DuplicateThreadHandle(GetCurrentThread());
  mainRecord->StackTop = state.MainThreadStackTop;

  MakeExcludedThreads();
  Interception.HandlingEnabled = 1;

  if (!IsIDEHost() && state.OwnsRuntimeHooks) InstallHooks();

  if (!IsIDEHost()) {
    LibraryHooks.StartFreezeWatch();
  } else {
    TModulesLock lock;
    Modules().Refresh();
  }

  if (IsDLLModule(ThisModule()) && mainModule == nullptr) {
    mainModule = FindMainInstance();
    ComputeMainModuleActive(mainModule);
  }
}

// Frees what the set-up made, as far as it got. A library detached at the
// process's exit takes no lock and waits for no thread: the others are gone,
// and a lock one of them held stays held. What it would free then goes with
// the process.
void DoneExceptionLog() {
  if (!PastGate) return;
  PastGate = false;
  TLibraryState& state = LibraryState();
  const bool ending = ProcessEnding();
  if (!ending) {
    // An exception being processed ends first.
    {
      TProcessingLock processing;
    }
    ProcessingState().StoredCallStack.reset();
  }
  CloseSharedBlock(ModuleBlock());
  if (!ending) {
    FreeStackCopy();
    LibraryHooks.StopFreezeWatch();
  }
  if (state.MainThreadHandle != nullptr) {
    CloseHandle(static_cast<HANDLE>(state.MainThreadHandle));
    state.MainThreadHandle = nullptr;
  }

  // Put back whenever they were placed: a set-up that failed after placing
  // them left the library inactive, and a freed library's filter must not
  // stay current.
  if (RuntimeHooksPlaced && OwnsInstalledHooks()) RemoveRuntimeProcedures();
  RuntimeHooksPlaced = false;

  if (!ending) {
    FreeExcludedThreads();
    FreeModules();
  }
  // The thread hooks stay in place until the hooking engine's shut-down.
  // At the process's exit the other threads are gone: none is to be
  // waited for.
  RetireThreadList(state.Threads, ending ? 0 : kThreadHooksLeaveBound);
  state.Options.reset();
  state.Active = false;
}

}  // namespace

TLibraryState& LibraryState() {
  static TLibraryState state;
  return state;
}

TVezavuModuleOptionsEx* OwnModuleOptions() noexcept {
  if (TVezavuModuleOptionsEx* own = ModuleRecordOptions()) return own;
  return LibraryState().Options.get();
}

std::vector<std::string> ImportHookModules() {
  return {"", ModuleFileNameOf(ThisModule()), "", "msvcrt.dll"};
}

// Set-up decrements the counter and runs only from 0; shut-down increments
// it and runs only from -1.
void ExceptionLogInit() noexcept {
  if (ExceptionLogCounter-- != 0) return;
  // Nothing may reach the loader from here: in a browser that hosts the
  // control, an exception out of the module's initialisation ends the
  // browser. A failure is told to a debugger and the library stays
  // inactive; what the set-up placed is taken away at shut-down.
  if (!RunGuardedAtEntry(InitExceptionLog, "ExceptionLog.Init")) LibraryState().Active = false;
}

void ExceptionLogDone() noexcept {
  if (ExceptionLogCounter++ != -1) return;
  RunGuardedAtEntry(DoneExceptionLog, "ExceptionLog.Done");
}

}  // namespace RevavaRez
