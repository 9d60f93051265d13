#include "interception/RuntimeProcedures.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "core/ExceptionObjects.h"
#include "core/LoaderLock.h"
#include "core/VArev.h"
#include "events/ProcessingLock.h"
#include "hooking/HookEngine.h"
#include "hooking/ModuleRoutines.h"
#include "interception/Dispatch.h"
#include "interception/ExceptionManager.h"
#include "interception/RaiseInterception.h"
#include "interception/StackOverflowRelay.h"
#include "interception/ThreadExceptionState.h"
#include "moduleinfo/PEImage.h"
#include "options/LibraryState.h"
#include "report/ExternalExceptions.h"
#include "stack/ThreadContext.h"

namespace RevavaRez {

namespace {

std::terminate_handler PreviousTerminate = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER PreviousFilter = nullptr;
bool TerminateInstalled = false;
bool FilterInstalled = false;
// Set once shut-down had to leave the filter in a later one's chain: from
// then on it only passes on, touching nothing of the library.
std::atomic<bool> FilterForwards{false};

// The run-time's exception pointer holds the thrown object's address and
// nothing else.
static_assert(sizeof(std::exception_ptr) == sizeof(void*), "the exception pointer is the object's address");
void* ObjectOf(const std::exception_ptr& current) {
  void* object = nullptr;
  std::memcpy(&object, &current, sizeof object);
  return object;
}

bool IsExternal(const void* object) { return IsReportable(object) && InheritsFromName(ClassOf(object), "EExternal"); }

[[noreturn]] void EndFaultingThread() {
  // A thread that faults while it holds the processing (in a report or a
  // send) cannot go on, and ended alone it would keep the lock from every
  // later report and from the program's end for good. Nor may the end of
  // the program run what would wait for that lock: it ends at once.
  if (LockOwner(ExceptionLock()) == GetCurrentThreadId()) TerminateProcess(GetCurrentProcess(), 1);
  if (GetCurrentThreadId() == LibraryState().MainThreadID) ExitProcess(1);
  ExitThread(1);
}

}  // namespace

// An uncaught throw reaches here on its own thread, nothing unwound yet.
// Another cause of terminate is not this library's to report.
void TerminateHandler() {
  if (LibraryState().Active) {
    const std::exception_ptr current = std::current_exception();
    if (current) {
      void* object = ObjectOf(current);
      UnhandledExceptionProcedure(object, LastRaiseAddressOf(object));
    }
  }
  if (PreviousTerminate != nullptr) PreviousTerminate();
  std::abort();
}

LONG WINAPI ExceptionObjectFilter(EXCEPTION_POINTERS* pointers) {
  if (FilterForwards.load()) return PreviousFilter != nullptr ? PreviousFilter(pointers) : EXCEPTION_CONTINUE_SEARCH;
  EXCEPTION_RECORD* record = pointers ? pointers->ExceptionRecord : nullptr;
  if (!LibraryState().Active || record == nullptr || !IsReadable(record, sizeof *record))
    return PreviousFilter != nullptr ? PreviousFilter(pointers) : EXCEPTION_CONTINUE_SEARCH;
  // Too little stack is left for anything of the report here: the relay
  // reports it on a stack of its own, or the system has it, as without the
  // library.
  if (record->ExceptionCode == EXCEPTION_STACK_OVERFLOW && !HandOverUncaughtOverflow(pointers))
    return PreviousFilter != nullptr ? PreviousFilter(pointers) : EXCEPTION_CONTINUE_SEARCH;
  // A throw nothing catches: continuing lets the run-time call terminate,
  // which reports it with its object.
  if (record->ExceptionCode == kCxxThrowCode && (record->ExceptionFlags & EXCEPTION_NONCONTINUABLE) == 0)
    return EXCEPTION_CONTINUE_EXECUTION;
  if (record->ExceptionCode == kLanguageRaiseCode && record->NumberParameters == kLanguageRaiseArguments)
    UnhandledExceptionProcedure(reinterpret_cast<void*>(record->ExceptionInformation[1]),
                                static_cast<uintptr_t>(record->ExceptionInformation[0]));
  void* object = CallExceptObject(record, pointers->ContextRecord, true);
  UnhandledExceptionProcedure(object, reinterpret_cast<uintptr_t>(record->ExceptionAddress));
}

void InstallRuntimeProcedures() {
  if (!TerminateInstalled) {
    PreviousTerminate = std::set_terminate(TerminateHandler);
    TerminateInstalled = true;
  }
  if (!FilterInstalled) {
    PreviousFilter = SetUnhandledExceptionFilter(ExceptionObjectFilter);
    FilterInstalled = true;
    // A stack overflow gets as far as the filter with little stack to spare.
    StartStackOverflowRelay();
  }
}

std::terminate_handler SavedTerminateHandler() { return PreviousTerminate; }
LPTOP_LEVEL_EXCEPTION_FILTER SavedExceptionFilter() { return PreviousFilter; }

void RemoveRuntimeProcedures() {
  if (TerminateInstalled) {
    // The handler is this module's run-time's own; one set after ours
    // stays.
    const std::terminate_handler current = std::set_terminate(PreviousTerminate);
    if (current != TerminateHandler) std::set_terminate(current);
    TerminateInstalled = false;
  }
  if (FilterInstalled) {
    FilterInstalled = false;
    StopStackOverflowRelay();
    const LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(PreviousFilter);
    if (current == ExceptionObjectFilter) return;
    // A filter set after ours may call ours as its predecessor: it keeps its
    // place, ours stays in its chain passing everything on, and a library
    // stays loaded so that the chain never calls into code that is gone.
    SetUnhandledExceptionFilter(current);
    FilterForwards = true;
    if (IsDLLModule(ThisModule())) PinThisModule();
  }
}

void* CallExceptObject(EXCEPTION_RECORD* record, CONTEXT* context, bool report) {
  if (record == nullptr || !IsReadable(record, sizeof *record)) return nullptr;
  void* object = ExternalExceptionFor(*record).release();
  TThreadExceptionState& state = ThreadExceptionState();
  if (context != nullptr && IsReadable(context, kContextSize)) {
    state.Frame = ContextStackPointer(*context);
    std::memcpy(&state.Context.Context, context, kContextSize);
    state.Context.Context.ContextFlags = kContextFlags;
    state.HasContext = true;
  }
  if (report) ReportRaisedException(object, reinterpret_cast<uintptr_t>(record->ExceptionAddress), false, false);
  if (LibraryState().MainModuleActive) {
    using TExceptObject = void*(__stdcall*)(EXCEPTION_RECORD*, CONTEXT*, uint8_t);
    if (auto forward = MainModuleExport<TExceptObject>(kCallExceptObjectExport)) {
      // The main module's object is its own; its virtual destructor frees
      // it with that module's allocator.
      if (const std::exception* theirs = ExceptionPartOf(forward(record, context, 0))) delete theirs;
    }
  }
  return object;
}

void UnhandledExceptionProcedure(void* object, uintptr_t address) {
  if (!ProcessedOnThisThread(object))
    ReportRaisedException(object, address, !IsExternal(object), false);
  // A library's run-time reaches only its own handlers: the main module's
  // library is told before the thread ends.
  if (LibraryState().MainModuleActive)
    ManageException(object, reinterpret_cast<void*>(address), 0, ThisModule(),
                    reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
  EndFaultingThread();
}

}  // namespace RevavaRez
