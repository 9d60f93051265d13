// Verbs that put the interception in place in this module (its kernel32
// import hooks and the run-time's two procedures, as the start-up will) and
// then raise, throw or fault, with the dialog seam recording what reached
// the processing:
//   intercept CASE REPORT
//     main-throw      an uncaught throw from an export, on the main thread
//                     of a windowed module whose window is in front
//     worker-throw    an uncaught throw on a CreateThread worker
//     violation       a worker writes to address 0x10
//     language-raise  a worker raises the language layout itself
//     caught          a throw the module catches
//     sink-thread     a notify sink and the processing, by thread
//     sent-message    the processing sends to the waiting worker's window
//     pump            a library window is up while the main thread waits:
//                     posted input, a posted message and a quit
//     overflow-pump   the same wait for a stack overflow
//     sink-twice      a sink hands a second exception in
//     safecall        one exception dispatched twice with handler kind 1
//     deep-throw      an uncaught throw 150 KB deep in a worker
//     password        a focused password edit on the main thread
//     password-unreported  the same with ReportingOn switched off through
//                     the current options
//     thread-attach   a library's thread attach hands an exception in
//     nested          the processing thread hands an exception in itself
//     processing-dies the processing thread ends in the middle
//     sink-fault      a notify sink writes to address 0 on the faulting
//                     thread: a worker's violation, then another's throw
//     pump-fault      a message the main thread pumps while it waits
//                     writes to address 0
//     sink-lock-fault a notify sink takes the program's lock and writes to
//                     address 0 while it holds it: a worker's violation,
//                     then another's throw
//     pump-lock-fault the same in a message the waiting main thread pumps
//     sink-no-unwind  a notify sink calls code without unwind data that
//                     faults: a worker's violation, then another's throw
//     sink-plain-fault a notify sink built without -fnon-call-exceptions
//                     faults in its own frame, which has cleanups: the same
//     holder-faults   a worker faults while it holds the processing lock
//     two-workers     two workers throw uncaught from one function in turn
//     overflow-worker a worker recurses without end, then another throws
//     overflow-main   the main thread recurses without end
//     overflow-caught a worker, then the main thread, catch their own
//                     overflows in a frame of their own and go on
//     overflow-caught-off  the same with the handling switched off
//     overflow-locked a worker overflows while it holds a lock of the
//                     program's that the notify sink takes too
//     sink-overflow   a notify sink recurses without end on the faulting
//                     thread: a worker's violation, then another's throw
//     detach-worker   the library's DLL stops its worker in its detach and
//                     waits for it, while the worker hands an exception in;
//                     then the main thread hands one in
//     loader-wait     a worker's report is under way when the main thread
//                     takes the loader lock and waits for the worker (up to
//                     20 s), as a library's detach waits for its worker; the
//                     report's screenshot step needs the loader, its notify
//                     sink reads the worker's exception, which is destroyed
//                     once the hand-in returns. Then the main thread hands
//                     one in
//   The answer is "dialog=N" and what the case adds; the seam writes it too,
//   for the cases whose end is the thread's or the program's.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "PlainSink.h"
#include "TestModuleDriver.h"
#include "base/Exception.h"
#include "core/ExceptionLog.h"
#include "core/LoaderLock.h"
#include "core/SectionScope.h"
#include "core/VArev.h"
#include "events/EventSinks.h"
#include "events/ProcessingLock.h"
#include "hooking/HookEngine.h"
#include "interception/Dispatch.h"
#include "interception/ExceptionManager.h"
#include "interception/InterceptionHooks.h"
#include "interception/InterceptionState.h"
#include "interception/RuntimeProcedures.h"
#include "options/CurrentRevavaRezOptions.h"
#include "processing/ProcessingSeams.h"
#include "processing/ProcessingState.h"
#include "report/CpuSection.h"
#include "report/ExternalExceptions.h"

using namespace RevavaRez;

class EInterceptedError : public Exception {
 public:
  using Exception::Exception;
};

// Exported, so that the report's call stack names it.
extern "C" __declspec(dllexport) __attribute__((noinline)) void BrxInterceptThrowingExport() {
  throw EInterceptedError("Thrown from an export");
}

namespace brx_test_module {

namespace {

constexpr UINT kProbe = WM_APP + 1;
constexpr UINT kAnswerMe = WM_APP + 2;
constexpr UINT kFaultMe = WM_APP + 3;
constexpr UINT kFaultHoldingLock = WM_APP + 4;
constexpr LRESULT kAnswer = 42;
constexpr DWORD kBound = 10000;
const wchar_t kTitle[] = L"Intercepting main window";

struct TSeen {
  std::wstring ReportFile;
  std::atomic<int> Dialogs{0};
  DWORD ProcessingThread = 0;
  DWORD SinkThread = 0;
  std::string Report;
  std::string Message;
  std::string Extra;
  // The case's own look at the processing, on the processing thread.
  void (*AtDialog)() = nullptr;
};
TSeen Seen;

HWND MainWindow = nullptr;
HANDLE ProbeHandled = nullptr;
HANDLE FaultReached = nullptr;
volatile uintptr_t NullAddress = 0;
std::atomic<bool> ProbeSeen{false};
// A lock of the program's own, which its handlers take.
std::mutex ProgramLock;

bool ProgramLockFree() {
  if (!ProgramLock.try_lock()) return false;
  ProgramLock.unlock();
  return true;
}
std::atomic<bool> InputSeen{false};

std::string Answer() { return "dialog=" + std::to_string(Seen.Dialogs.load()) + Seen.Extra; }

void WriteAnswer() { WriteReport(Seen.ReportFile, Answer()); }

bool RecordDialog() {
  ++Seen.Dialogs;
  Seen.ProcessingThread = GetCurrentThreadId();
  Seen.Report = ProcessingState().ReportText;
  Seen.Message = ProcessingState().LastExceptionMessage;
  if (Seen.AtDialog) Seen.AtDialog();
  // Beside the answer, for a test that fails to show.
  WriteReport(Seen.ReportFile + L".report", Seen.Message + "\r\n" + Seen.Report);
  WriteAnswer();
  return true;
}


void Intercept(const std::wstring& reportFile) {
  Seen.ReportFile = reportFile;
  RecordProcessingDialogs(RecordDialog);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void Add(const std::string& key, bool value) { Seen.Extra += " " + key + "=" + (value ? "1" : "0"); }

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kProbe) {
    ProbeSeen = true;
    SetEvent(ProbeHandled);
    return 0;
  }
  if (message == kAnswerMe) return kAnswer;
  if (message == kFaultMe) {
    SetEvent(FaultReached);
    *reinterpret_cast<volatile int*>(NullAddress) = 1;
    return 0;
  }
  if (message == kFaultHoldingLock) {
    std::lock_guard<std::mutex> hold(ProgramLock);
    SetEvent(FaultReached);
    *reinterpret_cast<volatile int*>(NullAddress) = 1;
    return 0;
  }
  if (message == WM_KEYDOWN || message == WM_LBUTTONDOWN) InputSeen = true;
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND MakeWindow(const wchar_t* title, bool inFront) {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = MainWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"BrxInterceptMain";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(WS_EX_APPWINDOW, L"BrxInterceptMain", title, WS_OVERLAPPEDWINDOW, 30, 30, 420, 300,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return nullptr;
  if (inFront) {
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
  }
  MSG message;
  for (int i = 0; i < 200 && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessageW(&message);
  return window;
}

// A worker started through the hooked CreateThread; answers its exit code.
DWORD RunWorker(LPTHREAD_START_ROUTINE body, void* parameter = nullptr) {
  HANDLE thread = CreateThread(nullptr, 0, body, parameter, 0, nullptr);
  if (thread == nullptr) return 1000;
  DWORD code = 1001;
  if (WaitForSingleObject(thread, 30000) == WAIT_OBJECT_0) GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  return code;
}

DWORD WINAPI ThrowingWorker(void*) {
  throw EInterceptedError("Thrown on a worker");
}

// Recursion that only the stack's end stops.
volatile bool KeepRecursing = true;
__attribute__((noinline)) int Recurse(int depth) {
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  if (KeepRecursing) pad[1] = static_cast<char>(Recurse(depth + 1));
  return pad[0] + pad[1];
}

DWORD WINAPI OverflowingWorker(void*) { return static_cast<DWORD>(Recurse(0)); }

// A frame of the program's own whose handler catches an overflow below it
// and resumes at the frame's end with 7, as code built with __try/__except
// does: FramedCall(procedure) calls procedure(0) inside it.
extern "C" int FramedCall(int (*procedure)(int)) __asm__("BrxTestFramedCall");
extern "C" void FramedResume() __asm__("BrxTestFramedResume");
extern "C" uintptr_t ResumeStack __asm__("BrxTestResumeStack");
uintptr_t ResumeStack = 0;

extern "C" EXCEPTION_DISPOSITION OverflowFrameHandler(EXCEPTION_RECORD* record, void*, CONTEXT* context, void*)
    __asm__("BrxTestOverflowFrameHandler") __attribute__((used));
extern "C" EXCEPTION_DISPOSITION OverflowFrameHandler(EXCEPTION_RECORD* record, void*, CONTEXT* context, void*) {
  if (record->ExceptionCode != EXCEPTION_STACK_OVERFLOW || (record->ExceptionFlags & 6) != 0)
    return ExceptionContinueSearch;
#if defined(__x86_64__)
  context->Rsp = ResumeStack;
  context->Rip = reinterpret_cast<uintptr_t>(&FramedResume);
#else
  context->Esp = ResumeStack;
  context->Eip = reinterpret_cast<uintptr_t>(&FramedResume);
#endif
  return ExceptionContinueExecution;
}

// The frame keeps the caller's registers itself: the resume comes with the
// overflow's.
#if defined(__x86_64__)
__asm__(
    ".text\n"
    ".globl BrxTestFramedCall\n"
    ".def BrxTestFramedCall; .scl 2; .type 32; .endef\n"
    ".seh_proc BrxTestFramedCall\n"
    "BrxTestFramedCall:\n"
    "  pushq %rbp\n  .seh_pushreg %rbp\n"
    "  pushq %rbx\n  .seh_pushreg %rbx\n"
    "  pushq %rsi\n  .seh_pushreg %rsi\n"
    "  pushq %rdi\n  .seh_pushreg %rdi\n"
    "  pushq %r12\n  .seh_pushreg %r12\n"
    "  pushq %r13\n  .seh_pushreg %r13\n"
    "  pushq %r14\n  .seh_pushreg %r14\n"
    "  pushq %r15\n  .seh_pushreg %r15\n"
    "  subq $40, %rsp\n  .seh_stackalloc 40\n"
    "  .seh_endprologue\n"
    "  .seh_handler BrxTestOverflowFrameHandler, @except\n"
    "  movq %rsp, BrxTestResumeStack(%rip)\n"
    "  movq %rcx, %rax\n"
    "  xorl %ecx, %ecx\n"
    "  callq *%rax\n"
    "  jmp 1f\n"
    "BrxTestFramedResume:\n"
    "  movl $7, %eax\n"
    "1:\n"
    "  addq $40, %rsp\n"
    "  popq %r15\n  popq %r14\n  popq %r13\n  popq %r12\n"
    "  popq %rdi\n  popq %rsi\n  popq %rbx\n  popq %rbp\n"
    "  ret\n"
    ".seh_endproc\n");
#else
__asm__(
    ".text\n"
    ".globl BrxTestFramedCall\n"
    "BrxTestFramedCall:\n"
    "  pushl %ebp\n  pushl %ebx\n  pushl %esi\n  pushl %edi\n"
    "  movl 20(%esp), %eax\n"
    "  pushl $BrxTestOverflowFrameHandler\n"
    "  pushl %fs:0\n"
    "  movl %esp, %fs:0\n"
    "  movl %esp, BrxTestResumeStack\n"
    "  pushl $0\n"
    "  calll *%eax\n"
    "  addl $4, %esp\n"
    "  jmp 1f\n"
    "BrxTestFramedResume:\n"
    "  movl $7, %eax\n"
    "1:\n"
    "  movl (%esp), %ecx\n"
    "  movl %ecx, %fs:0\n"
    "  addl $8, %esp\n"
    "  popl %edi\n  popl %esi\n  popl %ebx\n  popl %ebp\n"
    "  ret\n");
#endif

// 7 when the frame caught the overflow and the thread went on.
int CatchOwnOverflow() { return FramedCall(Recurse); }

DWORD WINAPI CatchingWorker(void*) { return static_cast<DWORD>(CatchOwnOverflow()); }

// Held by the overflowing worker; the sink takes it too.
CRITICAL_SECTION OverflowLock;
void SinkTakesLock(void*, TVezavuExceptionRecord*, bool&) {
  EnterCriticalSection(&OverflowLock);
  LeaveCriticalSection(&OverflowLock);
}
DWORD WINAPI LockedOverflowingWorker(void*) {
  EnterCriticalSection(&OverflowLock);
  return static_cast<DWORD>(Recurse(0));
}

void SinkRecurses(void*, TVezavuExceptionRecord*, bool&) { Recurse(0); }

// The first report's: it names the stack overflow.
void NoteOverflow() {
  if (Seen.Dialogs.load() == 1) Add("overflow", Has(Seen.Report, "EStackOverflow"));
}

volatile uintptr_t ViolatedAddress = 0x10;
DWORD WINAPI ViolatingWorker(void*) {
  *reinterpret_cast<volatile int*>(ViolatedAddress) = 1;
  return 0;
}

uintptr_t LanguageRaiseAddress = 0;

__attribute__((noinline)) void LanguageRaiseSite() {
  auto* object = new EInterceptedError("Raised in the language layout");
  LanguageRaiseAddress = reinterpret_cast<uintptr_t>(&LanguageRaiseSite) + 0x20;
  volatile uintptr_t here = 0;
  const ULONG_PTR arguments[7] = {LanguageRaiseAddress, reinterpret_cast<ULONG_PTR>(object), 0x11, 0x22, 0x33,
                                  0x44, reinterpret_cast<ULONG_PTR>(&here)};
  RaiseException(0x0EEDFADE, EXCEPTION_NONCONTINUABLE, 7, arguments);
}

DWORD WINAPI LanguageRaiseWorker(void*) {
  LanguageRaiseSite();
  return 0;
}

std::string HexRegister(uintptr_t value) {
  const uint64_t wide = value;
  return RegisterText(&wide, static_cast<int>(2 * sizeof(void*)));
}

// The processing is handed one exception from here, as a program's own
// handler hands it in.
uint8_t HandIn(std::exception& object) {
  return ExceptionManager(&object, reinterpret_cast<void*>(&HandIn), 0, GetModuleHandleW(nullptr));
}

// Runs the main thread's message loop until its quit (the code) or the
// bound (99).
int MessageLoopCode() {
  SetTimer(nullptr, 0, 20000, nullptr);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER && message.hwnd == nullptr) return 99;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

HWND LibraryWindow() {
  return CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"Library window stand-in", WS_POPUP | WS_VISIBLE, 50, 50, 200,
                         100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

bool SendRoundTrip() {
  DWORD_PTR result = 0;
  return SendMessageTimeoutW(MainWindow, kAnswerMe, 0, 0, SMTO_NORMAL, kBound, &result) != 0 && result == kAnswer;
}

DWORD MainThreadID = 0;

// The library's window is up; input, a quit and a probe are posted to the
// waiting main thread, the probe last: once it is handled, all three went
// through the main thread's pumping.
void PostWhileUp() {
  HWND library = LibraryWindow();
  PostMessageW(MainWindow, WM_KEYDOWN, 'A', 0);
  PostThreadMessageW(MainThreadID, WM_QUIT, 7, 0);
  PostMessageW(MainWindow, kProbe, 0, 0);
  Add("pumped", WaitForSingleObject(ProbeHandled, kBound) == WAIT_OBJECT_0);
  if (library) DestroyWindow(library);
}

// The same wait without pumping: each sent message takes the main thread
// through a round of its wait, where pumping would have handled the probe.
void ProbeWithoutPump() {
  HWND library = LibraryWindow();
  PostMessageW(MainWindow, kProbe, 0, 0);
  bool answered = true;
  for (int i = 0; i < 3; ++i) answered = SendRoundTrip() && answered;
  Add("answered", answered);
  Add("pumped", ProbeSeen.load());
  if (library) DestroyWindow(library);
}

// The library's window is up; the waiting main thread is posted a message
// whose handler faults.
void PostFaultWhileUp() {
  HWND library = LibraryWindow();
  PostMessageW(MainWindow, kFaultMe, 0, 0);
  Add("fault-reached", WaitForSingleObject(FaultReached, kBound) == WAIT_OBJECT_0);
  if (library) DestroyWindow(library);
}

void SinkWritesToZero(void*, TVezavuExceptionRecord*, bool&) { *reinterpret_cast<volatile int*>(NullAddress) = 1; }

void SinkFaultsHoldingLock(void*, TVezavuExceptionRecord*, bool&) {
  std::lock_guard<std::mutex> hold(ProgramLock);
  *reinterpret_cast<volatile int*>(NullAddress) = 1;
}

// The lock is let go while the report still runs, whatever becomes of the
// program afterwards.
bool ProgramLockLetGo() {
  const DWORD started = GetTickCount();
  while (!ProgramLockFree()) {
    if (GetTickCount() - started > kBound) return false;
    Sleep(1);
  }
  return true;
}

void PostFaultHoldingLockWhileUp() {
  HWND library = LibraryWindow();
  PostMessageW(MainWindow, kFaultHoldingLock, 0, 0);
  Add("fault-reached", WaitForSingleObject(FaultReached, kBound) == WAIT_OBJECT_0);
  Add("let-go", ProgramLockLetGo());
  if (library) DestroyWindow(library);
}

// Code of another kind, which no unwinder can pass.
extern "C" void FaultWithoutUnwindData() __asm__("BrxModuleFaultWithoutUnwindData");
#if defined(__x86_64__)
__asm__(".text\nBrxModuleFaultWithoutUnwindData:\n  xorl %eax, %eax\n  movl $1, (%rax)\n  ret\n");
#else
__asm__(".text\nBrxModuleFaultWithoutUnwindData:\n  xorl %eax, %eax\n  movl $1, (%eax)\n  ret\n");
#endif

void SinkFaultsWithoutUnwindData(void*, TVezavuExceptionRecord*, bool&) { FaultWithoutUnwindData(); }

DWORD WINAPI LockHoldingViolator(void*) {
  TProcessingLock lock;
  *reinterpret_cast<volatile int*>(NullAddress) = 1;
  return 0;
}

std::string Reports() { return " reports=" + std::to_string(ProcessingState().ErrorCount); }

std::atomic<uint8_t> InnerResult{255};

void SinkNotesThread(void*, TVezavuExceptionRecord*, bool&) { Seen.SinkThread = GetCurrentThreadId(); }

void SinkHandsInAnother(void*, TVezavuExceptionRecord*, bool&) {
  EInterceptedError inner("Raised inside a sink");
  InnerResult = HandIn(inner);
}

DWORD DeepThreadID = 0;

volatile bool ThrowDeepDown = true;
__attribute__((noinline)) void ThrowWithMarker() {
  volatile uint32_t marker[4] = {0xB1A5ED01u, 0xB1A5ED02u, 0xB1A5ED03u, 0xB1A5ED04u};
  (void)marker[0];
  if (ThrowDeepDown) throw EInterceptedError("Thrown deep down");
}

__attribute__((noinline)) void GoDeep(int depth) {
  volatile char pad[1024];
  pad[0] = static_cast<char>(depth);
  if (depth == 0)
    ThrowWithMarker();
  else
    GoDeep(depth - 1);
  pad[1] = pad[0];
}

DWORD WINAPI DeepWorker(void*) {
  DeepThreadID = GetCurrentThreadId();
  GoDeep(150);
  return 0;
}

void LookAtStackCopy() {
  TExclusiveScope lock(StackCopyLock());
  if (StackCopy() == nullptr) {
    Seen.Extra += " copied=none";
    return;
  }
  const TStackCopy& copy = *StackCopy();
  const uint32_t marker[2] = {0xB1A5ED01u, 0xB1A5ED02u};
  bool found = false;
  for (size_t at = 0; at + sizeof marker <= 2048 && at + sizeof marker <= copy.Size; at += 4)
    if (std::memcmp(copy.Bytes + at, marker, sizeof marker) == 0) found = true;
  Seen.Extra += " copied=" + std::to_string(copy.Size);
  Add("own-thread", copy.ThreadID == DeepThreadID);
  Add("from-throw", found);
}

HWND AnsweringWindow = nullptr;
DWORD WINAPI SentMessageWorker(void*) {
  AnsweringWindow = CreateWindowExW(0, L"BrxInterceptMain", L"Answering", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                    nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  EInterceptedError error("Waiting for its processing");
  HandIn(error);
  if (AnsweringWindow) DestroyWindow(AnsweringWindow);
  return 0;
}

void DispatchFromProcessing() {
  EInterceptedError nested("Raised while processing");
  const uint8_t result = DispatchException(&nested, 0, false, 0, GetModuleHandleW(nullptr), 0, nullptr, 0, 0);
  Seen.Extra += " nested=" + std::to_string(result);
}

void EndProcessingThread() {
  WriteAnswer();
  ExitThread(0);
}

// The loader runs the library's thread attach while this thread starts.
DWORD AttachingThreadID = 0;
DWORD WINAPI PlainWorker(void*) {
  AttachingThreadID = GetCurrentThreadId();
  return 5;
}

// The report is under way when the main thread takes the loader lock; its
// screenshot step loads a library then, as window and image code does. Where
// the step holds the loader lock itself, the main thread's hold begins only
// once the step is over, and the steps after it meet that hold.
HANDLE ReportUnderWay = nullptr;
HANDLE LoaderTaken = nullptr;
HANDLE WorkerReturned = nullptr;

void ScreenshotNeedsTheLoader() {
  SetEvent(ReportUnderWay);
  if (LoaderLockOwner() != GetCurrentThreadId()) WaitForSingleObject(LoaderTaken, kBound);
  if (HMODULE library = LoadLibraryW(L"version.dll")) FreeLibrary(library);
}

// The worker's exception lives no longer than its hand-in: once that
// returns, its place says so, as freed memory would say anything.
alignas(EInterceptedError) unsigned char WorkerErrorPlace[sizeof(EInterceptedError)];
const void* WorkerError = nullptr;
const char kWorkerMessage[] = "Handed in by a worker";
std::string SinkSaw = "none";

// What the report's notify sink read of the worker's exception; it goes on
// once the main thread holds the loader lock.
void SinkReadsTheWorkersError(void*, TVezavuExceptionRecord* record, bool&) {
  if (WorkerError != nullptr && record->ExceptionObject == WorkerError) {
    const char* message = static_cast<std::exception*>(record->ExceptionObject)->what();
    SinkSaw = std::strcmp(message, kWorkerMessage) == 0 ? "worker" : message;
  }
  WaitForSingleObject(LoaderTaken, kBound);
}

DWORD WINAPI HandingInWorker(void*) {
  auto* error = new (WorkerErrorPlace) EInterceptedError(kWorkerMessage);
  WorkerError = static_cast<std::exception*>(error);
  HandIn(*error);
  error->~EInterceptedError();
  new (WorkerErrorPlace) EInterceptedError("destroyed");
  SetEvent(WorkerReturned);
  return 0;
}

// What the main thread saw while it held the loader lock.
std::string WaitForWorkerUnderTheLoaderLock() {
  ReportUnderWay = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  LoaderTaken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  WorkerReturned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  RTL_CRITICAL_SECTION* loader = ProcessLoaderLock();
  if (loader == nullptr) return " no-loader-lock";
  ProcessingSeams.CaptureScreenshot = ScreenshotNeedsTheLoader;
  static TRevavaRezEvents sink;
  sink.ExceptionNotify = SinkReadsTheWorkersError;
  RevavaRezList().Register(&sink);
  HANDLE worker = CreateThread(nullptr, 0, HandingInWorker, nullptr, 0, nullptr);
  if (worker == nullptr || WaitForSingleObject(ReportUnderWay, kBound) != WAIT_OBJECT_0) return " not-under-way";
  EnterCriticalSection(loader);
  SetEvent(LoaderTaken);
  const DWORD started = GetTickCount();
  const bool returned = WaitForSingleObject(WorkerReturned, 20000) == WAIT_OBJECT_0;
  const DWORD waited = GetTickCount() - started;
  LeaveCriticalSection(loader);
  WaitForSingleObject(worker, kBound);
  CloseHandle(worker);
  RevavaRezList().Unregister(&sink);
  ProcessingSeams.CaptureScreenshot = [] {};
  return std::string(" returned=") + (returned ? "1" : "0") + " quick=" + (waited < 10000 ? "1" : "0") +
         " sink=" + SinkSaw;
}

int RunCase(const std::wstring& which, const std::wstring& reportFile) {
  Intercept(reportFile);
  MainThreadID = GetCurrentThreadId();
  ProbeHandled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  FaultReached = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (which == L"main-throw") {
    // The throw comes from the library beside this program, whose exports
    // the report names; its run-time reaches only its own procedures.
    MainWindow = MakeWindow(kTitle, true);
    HMODULE dll = LoadLibraryW(L"brx_test_module_dll.dll");
    using TProcedure = void(__stdcall*)();
    const auto find = [dll](const char* name) {
      return dll ? reinterpret_cast<TProcedure>(reinterpret_cast<void*>(GetProcAddress(dll, name))) : nullptr;
    };
    const TProcedure thrower = find("BrxInterceptThrowingExport");
    if (thrower == nullptr) return 5;
    Seen.AtDialog = [] {
      Add("export", Has(Seen.Report, "BrxInterceptThrowingExport"));
      Add("form", Has(Seen.Report, "Intercepting main window"));
    };
    thrower();
    return 3;  // not reached: the program ends with the report
  }
  if (which == L"worker-throw") {
    const DWORD code = RunWorker(ThrowingWorker);
    Seen.Extra += " worker=" + std::to_string(code);
  } else if (which == L"violation") {
    const DWORD code = RunWorker(ViolatingWorker);
    Add("message", Has(Seen.Message, "Write of address " + HexRegister(0x10)));
    Seen.Extra += " worker=" + std::to_string(code);
  } else if (which == L"language-raise") {
    const DWORD code = RunWorker(LanguageRaiseWorker);
    Add("ip", Has(Seen.Report, HexRegister(LanguageRaiseAddress - 5)));
    Seen.Extra += " worker=" + std::to_string(code);
  } else if (which == L"caught") {
    try {
      throw EInterceptedError("Caught at once");
    } catch (const EInterceptedError&) {
      Seen.Extra += " caught=1";
    }
  } else if (which == L"sink-thread" || which == L"sink-twice") {
    static TRevavaRezEvents sink;
    sink.ExceptionNotify = which == L"sink-thread" ? SinkNotesThread : SinkHandsInAnother;
    RevavaRezList().Register(&sink);
    EInterceptedError error("Handed in");
    HandIn(error);
    RevavaRezList().Unregister(&sink);
    if (which == L"sink-thread") {
      Add("sink-here", Seen.SinkThread == GetCurrentThreadId());
      Add("processing-elsewhere", Seen.ProcessingThread != 0 && Seen.ProcessingThread != GetCurrentThreadId());
    } else {
      Seen.Extra += " inner=" + std::to_string(InnerResult.load());
    }
  } else if (which == L"sent-message") {
    Seen.AtDialog = [] {
      DWORD_PTR result = 0;
      Add("answered", SendMessageTimeoutW(AnsweringWindow, kAnswerMe, 0, 0, SMTO_NORMAL, kBound, &result) != 0 &&
                          result == kAnswer);
    };
    MainWindow = MakeWindow(kTitle, false);
    RunWorker(SentMessageWorker);
  } else if (which == L"pump") {
    MainWindow = MakeWindow(kTitle, false);
    Seen.AtDialog = PostWhileUp;
    EInterceptedError error("Waiting on the main thread");
    HandIn(error);
    Add("input", InputSeen.load());
    WriteAnswer();
    return MessageLoopCode();
  } else if (which == L"overflow-pump") {
    MainWindow = MakeWindow(kTitle, false);
    Seen.AtDialog = ProbeWithoutPump;
    EXCEPTION_RECORD record{};
    record.ExceptionCode = EXCEPTION_STACK_OVERFLOW;
    EStackOverflow overflow("Stack overflow.", record);
    HandIn(overflow);
  } else if (which == L"safecall") {
    EInterceptedError error("Left a safecall method");
    const uint8_t first = DispatchException(&error, reinterpret_cast<uintptr_t>(&HandIn), false, 1,
                                            GetModuleHandleW(nullptr), 0, nullptr, 0, 0);
    const uint8_t second = DispatchException(&error, reinterpret_cast<uintptr_t>(&HandIn), false, 1,
                                             GetModuleHandleW(nullptr), 0, nullptr, 0, 0);
    Seen.Extra += " first=" + std::to_string(first) + " second=" + std::to_string(second) + " message=" +
                  error.Message();
  } else if (which == L"deep-throw") {
    Seen.AtDialog = LookAtStackCopy;
    const DWORD code = RunWorker(DeepWorker);
    Seen.Extra += " worker=" + std::to_string(code);
  } else if (which == L"password" || which == L"password-unreported") {
    // Reporting switched off through this module's options: the dispatch
    // takes nothing of the faulting thread's windows.
    if (which == L"password-unreported") {
      try {
        CurrentRevavaRezOptions()->SetReportingOn(false);
      } catch (...) {
        Add("no-options", true);
      }
    }
    MainWindow = MakeWindow(kTitle, true);
    HWND edit = CreateWindowExW(0, L"EDIT", L"secret", WS_CHILD | WS_VISIBLE | ES_PASSWORD, 10, 10, 200, 24,
                                MainWindow, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetFocus(edit);
    EInterceptedError error("With a password typed");
    HandIn(error);
    Add("stars", Has(Seen.Report, "******"));
    Add("secret", Has(Seen.Report, "secret"));
  } else if (which == L"nested" || which == L"processing-dies") {
    Seen.AtDialog = which == L"nested" ? DispatchFromProcessing : EndProcessingThread;
    EInterceptedError error("Handed in");
    Seen.Extra += " result=" + std::to_string(HandIn(error));
  } else if (which == L"sink-fault") {
    static TRevavaRezEvents sink;
    sink.ExceptionNotify = SinkWritesToZero;
    RevavaRezList().Register(&sink);
    const DWORD first = RunWorker(ViolatingWorker);
    const DWORD second = RunWorker(ThrowingWorker);
    RevavaRezList().Unregister(&sink);
    Seen.Extra += Reports() + " first=" + std::to_string(first) + " second=" + std::to_string(second);
  } else if (which == L"sink-lock-fault" || which == L"sink-no-unwind" || which == L"sink-plain-fault") {
    static TRevavaRezEvents sink;
    sink.ExceptionNotify = which == L"sink-lock-fault"  ? SinkFaultsHoldingLock
                           : which == L"sink-no-unwind" ? SinkFaultsWithoutUnwindData
                                                        : SinkFaultsInPlainCode;
    RevavaRezList().Register(&sink);
    const DWORD first = RunWorker(ViolatingWorker);
    const DWORD second = RunWorker(ThrowingWorker);
    RevavaRezList().Unregister(&sink);
    Seen.Extra += Reports() + " first=" + std::to_string(first) + " second=" + std::to_string(second);
    Add("lock-free", ProgramLockFree());
  } else if (which == L"pump-lock-fault") {
    MainWindow = MakeWindow(kTitle, false);
    Seen.AtDialog = PostFaultHoldingLockWhileUp;
    EInterceptedError error("Waiting on the main thread");
    HandIn(error);
    Add("lock-free", ProgramLockFree());
  } else if (which == L"pump-fault") {
    MainWindow = MakeWindow(kTitle, false);
    Seen.AtDialog = PostFaultWhileUp;
    EInterceptedError error("Waiting on the main thread");
    HandIn(error);
    Add("ran-on", true);
  } else if (which == L"holder-faults") {
    // The program ends with the worker's fault; a thread ended alone would
    // keep the lock from this next exception for good.
    RunWorker(LockHoldingViolator);
    EInterceptedError error("After the holder");
    HandIn(error);
    Add("ran-on", true);
  } else if (which == L"two-workers") {
    const DWORD first = RunWorker(ThrowingWorker);
    const DWORD second = RunWorker(ThrowingWorker);
    Seen.Extra += " workers=" + std::to_string(first) + "," + std::to_string(second);
  } else if (which == L"overflow-worker") {
    Seen.AtDialog = NoteOverflow;
    const DWORD first = RunWorker(OverflowingWorker);
    const DWORD second = RunWorker(ThrowingWorker);
    Seen.Extra += " workers=" + std::to_string(first) + "," + std::to_string(second);
  } else if (which == L"overflow-main") {
    MainWindow = MakeWindow(kTitle, true);
    Seen.AtDialog = NoteOverflow;
    Recurse(0);
    return 3;  // not reached: the program ends with the report
  } else if (which == L"overflow-caught" || which == L"overflow-caught-off") {
    if (which == L"overflow-caught-off") Interception.HandlingEnabled = 0;
    const DWORD worker = RunWorker(CatchingWorker);
    const int main = CatchOwnOverflow();
    Seen.Extra += " worker=" + std::to_string(worker) + " main=" + std::to_string(main);
  } else if (which == L"overflow-locked") {
    InitializeCriticalSection(&OverflowLock);
    static TRevavaRezEvents sink;
    sink.ExceptionNotify = SinkTakesLock;
    RevavaRezList().Register(&sink);
    const DWORD code = RunWorker(LockedOverflowingWorker);
    Seen.Extra += " worker=" + std::to_string(code);
  } else if (which == L"sink-overflow") {
    static TRevavaRezEvents sink;
    sink.ExceptionNotify = SinkRecurses;
    RevavaRezList().Register(&sink);
    const DWORD first = RunWorker(ViolatingWorker);
    const DWORD second = RunWorker(ThrowingWorker);
    RevavaRezList().Unregister(&sink);
    Seen.Extra += Reports() + " first=" + std::to_string(first) + " second=" + std::to_string(second);
  } else if (which == L"detach-worker") {
    HMODULE dll = LoadLibraryW(L"brx_test_module_dll.dll");
    using TArm = BOOL(__stdcall*)();
    auto arm = dll ? reinterpret_cast<TArm>(reinterpret_cast<void*>(GetProcAddress(dll, "TestModuleArmDetachWorker")))
                   : nullptr;
    if (arm == nullptr || !arm()) return 5;
    const DWORD started = GetTickCount();
    FreeLibrary(dll);
    Add("quick", GetTickCount() - started < 5000);
    Seen.Extra += " while-freed=" + std::to_string(Seen.Dialogs.load());
    // The library goes on working.
    EInterceptedError after("After the library was freed");
    HandIn(after);
  } else if (which == L"loader-wait") {
    const std::string seen = WaitForWorkerUnderTheLoaderLock();
    // The report given up runs on and ends before the next one.
    EInterceptedError after("After the loader lock was given back");
    HandIn(after);
    Seen.Extra += seen + Reports();
  } else if (which == L"thread-attach") {
    // The library in the copy beside this program hands an exception in
    // from its thread attach, once armed.
    HMODULE dll = LoadLibraryW(L"brx_test_module_dll.dll");
    using TArm = void(__stdcall*)(const wchar_t*);
    auto arm = dll ? reinterpret_cast<TArm>(reinterpret_cast<void*>(GetProcAddress(dll, "TestModuleArmThreadAttach")))
                   : nullptr;
    if (arm == nullptr) return 5;
    arm((reportFile + L".dll").c_str());
    const DWORD code = RunWorker(PlainWorker);
    Add("on-attaching-thread", Seen.ProcessingThread != 0 && Seen.ProcessingThread == AttachingThreadID);
    Seen.Extra += " worker=" + std::to_string(code);
  } else {
    return kNotMyVerb;
  }
  WriteAnswer();
  return 0;
}

}  // namespace

int RunInterceptionVerbs(const std::vector<std::wstring>& arguments) {
  if (arguments.size() == 3 && arguments[0] == L"intercept") return RunCase(arguments[1], arguments[2]);
  return kNotMyVerb;
}

}  // namespace brx_test_module
