#include "interception/Dispatch.h"

#include <atomic>
#include <memory>
#include <new>

#include "base/Exception.h"
#include "core/ExceptionObjects.h"
#include "core/FaultGuard.h"
#include "core/FaultingThread.h"
#include "core/LoaderLock.h"
#include "core/VArev.h"
#include "dialog/SendProgress.h"
#include "events/ProcessingLock.h"
#include "interception/InterceptionState.h"
#include "interception/ThreadExceptionState.h"
#include "moduleinfo/PEImage.h"
#include "options/LibraryState.h"
#include "options/VezavuModuleOptionsEx.h"
#include "processing/ProcessException.h"
#include "screenshot/Screenshot.h"
#include "stack/LibraryThreads.h"
#include "stack/ThreadContext.h"

namespace RevavaRez {

const char kSafeCallPrefix[] = "[SafeCall Exception]: ";

namespace {

constexpr DWORD kWaitStep = 10;

constexpr int kPumpedPerRound = 11;
constexpr int kClassNameLength = 256;

// What one processing on its own thread gets, copied on the faulting thread
// before it starts: the faulting thread's state must not be read from the
// processing thread. Both threads hold it; the last to let go frees it, as
// a thread that starts late may find it given up.
struct TExceptionThread {
  void* Object = nullptr;
  uintptr_t Address = 0;
  bool LanguageRaise = false;
  uint8_t HandlerKind = 0;
  HMODULE Module = nullptr;
  uint8_t RaiserType = 0;
  TExceptNotifyParams Params;
  TThreadContext Context{};
  uint8_t Result = 1;
  DWORD ThreadID = 0;
  std::atomic<bool> Executing{true};
  // Whoever moves it from kNotStarted does the work: the processing thread
  // when it starts in time, else the faulting thread.
  std::atomic<int> Claim{kNotStarted};
  std::atomic<int> Holders{1};

  static constexpr int kNotStarted = 0;
  static constexpr int kStarted = 1;
  static constexpr int kGivenUp = 2;

  bool ClaimAs(int claimant) {
    int expected = kNotStarted;
    return Claim.compare_exchange_strong(expected, claimant);
  }
  void Release() {
    if (Holders.fetch_sub(1) == 1) delete this;
  }
};

// The faulting thread's hold on its work.
struct TWorkRelease {
  void operator()(TExceptionThread* work) const { work->Release(); }
};
using TWorkHold = std::unique_ptr<TExceptionThread, TWorkRelease>;

// A processing thread not running by then is not waited for, nor is
// another thread's hold on the loader lock: no thread starts while another
// holds it, and that thread may be waiting for the faulting one.
constexpr DWORD kStartBound = 3000;

// Set on a processing thread: the faulting thread that waits for it holds
// the exception lock, so an exception there must not be dispatched again.
thread_local bool OnProcessingThread = false;
// The same, seen from other threads.
std::atomic<DWORD> ProcessingThreadID{0};

DWORD ExceptionThreadBody(void* parameter) {
  auto* thread = static_cast<TExceptionThread*>(parameter);
  // Started too late: the faulting thread has processed it itself.
  if (!thread->ClaimAs(TExceptionThread::kStarted)) {
    thread->Release();
    return 0;
  }
  OnProcessingThread = true;
  try {
    thread->Result = ProcessException(thread->Object, thread->Address, thread->LanguageRaise, thread->HandlerKind,
                                      thread->Module, thread->RaiserType, thread->Params)
                         ? 1
                         : 0;
  } catch (...) {
  }
  thread->Executing.store(false);
  thread->Release();
  return 0;
}

// The stack overflow leaves too little stack for a window procedure.
bool PumpingAllowedFor(const void* object) {
  return !InheritsFromName(ClassOf(object), "EStackOverflow");
}

// The faulting thread's part of the parameters: what the caller did not
// give is the thread's own, taken here on the thread itself.
void CompleteParams(TExceptNotifyParams& params, TThreadContext& contextCopy) {
  TThreadExceptionState& state = ThreadExceptionState();
  if (params.Context == nullptr && state.HasContext) {
    contextCopy = state.Context;
    params.Context = &contextCopy.Context;
  }
  if (params.FramePointer == 0) params.FramePointer = state.Frame ? state.Frame : state.StackPointer;
  if (params.StackTop == 0) params.StackTop = CurrentThreadStackBase();
  if (params.ThreadID == 0 && state.ActsForThread != 0) params.ThreadID = state.ActsForThread;
  if (params.ThreadID == 0)
    params.ThreadID = state.OnWatchdogThread ? LibraryState().MainThreadID : GetCurrentThreadId();
}

BOOL CALLBACK FindVisibleWindow(HWND window, LPARAM found) {
  if (!IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<bool*>(found) = true;
  return FALSE;
}

// The processing thread shows its dialogs and boxes itself; the send
// progress has a thread of its own.
bool LibraryDialogUp(DWORD processingThread) {
  bool found = false;
  EnumThreadWindows(processingThread, FindVisibleWindow, reinterpret_cast<LPARAM>(&found));
  return found || SendProgressDialogUp();
}

void DispatchWaitingMessage(void* message) {
  TranslateMessage(static_cast<MSG*>(message));
  DispatchMessageW(static_cast<MSG*>(message));
}

bool IsDroppedInput(UINT message) {
  return (message >= 0xA1 && message <= 0xA9) || (message >= 0x201 && message <= 0x209) ||
         (message >= 0x100 && message <= 0x102) || (message >= 0x104 && message <= 0x106);
}

// Holds while this thread waits for its processing: the hand-over of
// procedures reads it.
class TWaitingScope {
 public:
  TWaitingScope() { SetFaultingThreadWaiting(true); }
  ~TWaitingScope() { SetFaultingThreadWaiting(false); }
  TWaitingScope(const TWaitingScope&) = delete;
  TWaitingScope& operator=(const TWaitingScope&) = delete;
};

// The processing never waits for the loader lock without a bound (it takes
// it only through bounded attempts and goes on without what needs it), so
// this wait ends with it.
void WaitForProcessing(TExceptionThread& work, HANDLE thread, bool pumpingAllowed) {
  const bool mainThread = GetCurrentThreadId() == LibraryState().MainThreadID;
  // Only a thread that has a queue answers sent messages; a peek on any
  // other would make it one.
  const bool hasQueue = IsGUIThread(FALSE) != FALSE;
  bool pumping = pumpingAllowed && mainThread;
  bool quitSeen = false;
  int quitCode = 0;
  {
    TWaitingScope waiting;
    // A processing thread that was ended from outside never clears its
    // flag: its end ends the wait as well.
    while (work.Executing.load() && WaitForSingleObject(thread, 0) == WAIT_TIMEOUT) {
      if (pumping && LibraryDialogUp(work.ThreadID)) pumping = PumpWaitingMessages(quitSeen, quitCode);
      RunPendingProcedure(0);
      if (hasQueue) {
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
        MsgWaitForMultipleObjects(1, &thread, FALSE, kWaitStep, QS_SENDMESSAGE);
      } else {
        WaitForSingleObject(thread, kWaitStep);
      }
    }
  }
  // Its end takes the loader lock as well, which another thread may hold
  // while it waits for this one: past its work the thread holds nothing of
  // the processing's but its own hold on the work, and is not waited for
  // behind such a holder.
  const DWORD ended = GetTickCount();
  while (WaitForSingleObject(thread, kWaitStep) == WAIT_TIMEOUT && GetTickCount() - ended < kStartBound) {
    const DWORD owner = LoaderLockOwner();
    if (owner != 0 && owner != GetCurrentThreadId()) break;
  }
  if (quitSeen) PostQuitMessage(quitCode);
}

// Until the processing thread has taken its work or the bound has passed;
// false when the work is given up, to be done by the caller.
bool WaitForStart(TExceptionThread& work, HANDLE thread) {
  const DWORD started = GetTickCount();
  while (work.Claim.load() == TExceptionThread::kNotStarted) {
    if (GetTickCount() - started >= kStartBound || WaitForSingleObject(thread, kWaitStep) != WAIT_TIMEOUT)
      return !work.ClaimAs(TExceptionThread::kGivenUp);
  }
  return true;
}

// The processing of the exception on a thread of its own; false when that
// thread did not start, and nothing was processed.
bool ProcessOnOwnThread(TExceptionThread& work, bool pumpingAllowed, uint8_t& result) {
  DWORD id = 0;
  work.Holders.fetch_add(1);
  HANDLE thread = StartLibraryThread(ExceptionThreadBody, &work, true, &id);
  if (thread == nullptr) {
    work.Holders.fetch_sub(1);
    return false;
  }
  work.ThreadID = id;
  SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST);
  if (ResumeThreadUntracked(thread) == static_cast<DWORD>(-1)) {
    // A thread that never ran would leave the work to be freed under it.
    TerminateThread(thread, 1);
    CloseHandle(thread);
    work.Holders.fetch_sub(1);
    return false;
  }
  if (!WaitForStart(work, thread)) {
    CloseHandle(thread);
    return false;
  }
  ProcessingThreadID.store(id);
  WaitForProcessing(work, thread, pumpingAllowed);
  ProcessingThreadID.store(0);
  result = work.Result;
  // A thread ended in the middle gave nothing back.
  if (work.Executing.load()) work.Holders.fetch_sub(1);
  CloseHandle(thread);
  return true;
}

class TDispatchMark {
 public:
  TDispatchMark() { ThreadExceptionState().InDispatch = 1; }
  ~TDispatchMark() { ThreadExceptionState().InDispatch = 0; }
  TDispatchMark(const TDispatchMark&) = delete;
  TDispatchMark& operator=(const TDispatchMark&) = delete;
};

// Waits while another thread holds the loader lock; false when it still
// does after the bound.
bool LoaderLockFreeWithin(DWORD bound) {
  const DWORD started = GetTickCount();
  while (LoaderLockOwner() != 0) {
    if (GetTickCount() - started >= bound) return false;
    Sleep(kWaitStep);
  }
  return true;
}

uint8_t ProcessHere(const TExceptionThread& work) {
  return ProcessException(work.Object, work.Address, work.LanguageRaise, work.HandlerKind, work.Module,
                          work.RaiserType, work.Params)
             ? 1
             : 0;
}

uint8_t DispatchLocked(void* object, uintptr_t address, bool languageRaise, uint8_t handlerKind, HMODULE module,
                       uint8_t raiserType, const void* context, uintptr_t framePointer, uintptr_t stackTop,
                       const uint8_t* stackCopy, size_t stackCopySize, bool pumpingAllowed) {
  if (ThreadExceptionState().InDispatch) return 0;
  TDispatchMark mark;
  if (IsSafeCallException(object)) return 0;

  // A library at its loading or unloading, or a thread inside the loader,
  // holds the loader lock itself: no thread starts before it lets go, and
  // the processing may take the lock again here. Another thread's hold
  // keeps a thread from starting too, and the processing cannot go on
  // without the loader (module handles and names; a thread's first window
  // call) either: should that holder be waiting for this thread, as a
  // library's detach waits for its worker, neither would ever go on. Past
  // the bound such an exception stays unreported.
  const bool atLoad = IsDLLModule(ThisModule()) && (Interception.InInitialization || Interception.InFinalization);
  const bool here = atLoad || LoaderLockOwner() == GetCurrentThreadId();
  const bool canProcess = here || (LoaderLockFreeWithin(kStartBound));

  uint8_t result = 1;
  if (canProcess) {
    TWorkHold work(new TExceptionThread);
    work->Object = object;
    work->Address = address;
    work->LanguageRaise = languageRaise;
    work->HandlerKind = handlerKind;
    work->Module = module;
    work->RaiserType = raiserType;
    const TVezavuModuleOptionsEx* options = OwnModuleOptions();
    if (options != nullptr && options->ReportingOn()) {
      work->Params.Context = context;
      work->Params.FramePointer = framePointer;
      work->Params.StackTop = stackTop;
      work->Params.StackCopy = stackCopy;
      work->Params.StackCopySize = stackCopy != nullptr ? stackCopySize : 0;
      work->Params.FocusedClass = FocusedWindowClass();
      work->Params.FocusedText = FocusedWindowText();
    }
    CompleteParams(work->Params, work->Context);
    if (here) {
      result = ProcessHere(*work);
    } else if (!ProcessOnOwnThread(*work, pumpingAllowed, result)) {
      // Not started in time: another thread may have taken the loader lock
      // meanwhile.
      if (LoaderLockFreeWithin(kStartBound)) result = ProcessHere(*work);
    }
  }
  // A handler or window procedure of the program faulted where its frames
  // could not be unwound: what they held stays held, and the program would
  // wait for it sooner or later. The report is on disk now.
  if (FramesAbandoned()) TerminateProcess(GetCurrentProcess(), 1);
  ClearThreadExceptionState();
  ThreadExceptionState().ProcessedObject = object;
  if (handlerKind == 1) TagSafeCallException(object);
  return result;
}

}  // namespace

uint8_t DispatchException(void* object, uintptr_t address, bool languageRaise, uint8_t handlerKind, HMODULE module,
                          uint8_t raiserType, const void* context, uintptr_t framePointer, uintptr_t stackTop,
                          const uint8_t* stackCopy, size_t stackCopySize) {
  if (!LibraryState().Active || OnProcessingThread) return 1;
  try {
    const bool pumpingAllowed = PumpingAllowedFor(object);
    TProcessingLock lock;
    return DispatchLocked(object, address, languageRaise, handlerKind, module, raiserType, context, framePointer,
                          stackTop, stackCopy, stackCopySize, pumpingAllowed);
  } catch (...) {
    return 1;
  }
}

bool IsProcessingThread(DWORD threadID) { return threadID != 0 && ProcessingThreadID.load() == threadID; }

bool ProcessedOnThisThread(const void* object) {
  return object != nullptr && ThreadExceptionState().ProcessedObject == object;
}

bool PumpWaitingMessages(bool& quitSeen, int& quitCode) {
  for (int i = 0; i < kPumpedPerRound; ++i) {
    MSG message;
    if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) break;
    if (message.message == WM_QUIT) {
      // The program's own loop is to end once the report is done.
      quitSeen = true;
      quitCode = static_cast<int>(message.wParam);
      continue;
    }
    if (IsDroppedInput(message.message)) {
      MessageBeep(0);
      continue;
    }
    // A window procedure that raises or faults must not end the waiting
    // thread, which holds the processing; its frames unwind first.
    if (RunUnwindingGuarded(DispatchWaitingMessage, &message) != TGuardedEnd::Returned) return false;
  }
  return true;
}

bool IsSafeCallException(const void* object) {
  if (!IsReportable(object) || !InheritsFromName(ClassOf(object), "Exception")) return false;
  const auto* exception = dynamic_cast<const Exception*>(ExceptionPartOf(object));
  return exception != nullptr && exception->Message().compare(0, sizeof kSafeCallPrefix - 1, kSafeCallPrefix) == 0;
}

void TagSafeCallException(void* object) {
  if (IsSafeCallException(object)) return;
  if (!IsReportable(object) || !InheritsFromName(ClassOf(object), "Exception")) return;
  auto* exception = dynamic_cast<Exception*>(const_cast<std::exception*>(ExceptionPartOf(object)));
  if (exception != nullptr) exception->SetMessage(kSafeCallPrefix + exception->Message());
}

namespace {

// The focused window: the calling thread's own, else the focus of the
// foreground window's thread when that thread is of this process.
HWND FocusedWindow() {
  HWND focus = GetFocus();
  if (focus != nullptr) return focus;
  HWND foreground = GetForegroundWindow();
  DWORD process = 0;
  const DWORD owner = foreground ? GetWindowThreadProcessId(foreground, &process) : 0;
  if (owner == 0 || process != GetCurrentProcessId()) return nullptr;
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(owner, &info) ? info.hwndFocus : nullptr;
}

std::string ClassNameOfWindow(HWND window) {
  char name[kClassNameLength] = {};
  const int length = window ? GetClassNameA(window, name, sizeof name) : 0;
  return std::string(name, length > 0 ? static_cast<size_t>(length) : 0);
}

}  // namespace

std::string FocusedWindowClass() {
  HWND focus = FocusedWindow();
  CURSORINFO cursor{};
  cursor.cbSize = sizeof cursor;
  const bool showing = GetCursorInfo(&cursor) && (cursor.flags & CURSOR_SHOWING) != 0;
  RememberFocus(focus, showing ? cursor.hCursor : nullptr, cursor.ptScreenPos);
  return ClassNameOfWindow(focus);
}

std::string FocusedWindowText() {
  HWND focus = FocusedWindow();
  if (focus == nullptr) return std::string();
  // Another thread's window may be stuck or waiting for this one: its text
  // is read without a message. This thread's own is asked, as controls
  // such as edits keep their text themselves.
  wchar_t wide[1024] = {};
  const bool own = GetWindowThreadProcessId(focus, nullptr) == GetCurrentThreadId();
  const int length = own ? GetWindowTextW(focus, wide, 1024) : InternalGetWindowText(focus, wide, 1024);
  if (length <= 0) return std::string();
  std::string upper = ClassNameOfWindow(focus);
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  if (upper.find("EDIT") != std::string::npos && (GetWindowLongW(focus, GWL_STYLE) & ES_PASSWORD) != 0)
    return std::string(static_cast<size_t>(length), '*');
  const int bytes = WideCharToMultiByte(CP_ACP, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string text(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide, length, &text[0], bytes, nullptr, nullptr);
  return text;
}

}  // namespace RevavaRez
