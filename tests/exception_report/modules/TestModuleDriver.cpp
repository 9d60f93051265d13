/*
 * Dispatches the test EXE's verbs and provides helpers for the verb groups. RunVerbs tries the
 * interception verbs first, then its own verbs, then each verb group in turn, and stops at the
 * first answer that is not kNotMyVerb. Its exit codes are 0 when the report file was written, 3
 * when writing failed, 4 when a verb threw, and 2 for an unknown verb. The report verbs build the
 * module's own report with the calling thread standing in for the faulting one. They can also
 * build it while another thread holds a foreground window that reads no messages.
 */
#include "TestModuleDriver.h"

#include <windows.h>

#include <cstdio>

#include "GateReport.h"
#include "moduleinfo/ModulesList.h"
#include "options/LibraryState.h"
#include "options/VezavuModuleOptionsEx.h"
#include "processing/ProcessingSeams.h"
#include "report/ReportText.h"
#include "stack/StackList.h"
#include "stack/StackWalk.h"
#include "stack/ThreadContext.h"

namespace brx_test_module {

// CREATE_ALWAYS truncates any earlier report and share mode 0 keeps it exclusive. Success needs
// every byte written, so empty text succeeds on a good handle.
bool WriteReport(const std::wstring& file, const std::string& text) {
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(handle);
  return ok && written == text.size();
}

std::string ClipboardText() {
  std::string text;
  if (!OpenClipboard(nullptr)) return text;
  // The text is copied while the global block is locked, because the pointer is only valid until
  // GlobalUnlock.
  if (HANDLE data = GetClipboardData(CF_TEXT)) {
    if (const char* locked = static_cast<const char*>(GlobalLock(data))) {
      text = locked;
      GlobalUnlock(data);
    }
  }
  // Reached on every path after OpenClipboard succeeded, so the clipboard is always released.
  CloseClipboard();
  return text;
}

namespace {

void Nothing() {}
void NoSend(const RevavaRez::TSendRequest&) {}

}  // namespace

// Only the dialog seam does real work. The screenshot, step prompt and send seams do nothing, so
// processing can run to the end without user interaction.
void RecordProcessingDialogs(bool (*showDialog)()) {
  using RevavaRez::ProcessingSeams;
  ProcessingSeams.ShowExceptionDialog = showDialog;
  ProcessingSeams.CaptureScreenshot = Nothing;
  ProcessingSeams.SaveScreenshotFile = Nothing;
  ProcessingSeams.FreeScreenshot = Nothing;
  ProcessingSeams.DeleteScreenshotFile = Nothing;
  ProcessingSeams.AskReproduceSteps = Nothing;
  ProcessingSeams.SendReport = NoSend;
}

namespace {

std::string LoadedLibraryState(const std::wstring& dll) {
  HMODULE module = LoadLibraryW(dll.c_str());
  // The failure text carries the loader's error number, for example "load failed 126".
  if (module == nullptr) return "load failed " + std::to_string(GetLastError());
  using TGateState = void(__stdcall*)(char*, int);
  auto gateState = reinterpret_cast<TGateState>(reinterpret_cast<void*>(GetProcAddress(module, "TestModuleGateState")));
  char line[256] = "no export";
  if (gateState) gateState(line, sizeof line);
  return line;
}

// The report of this module's own options, as the processing would write
// it without an exception.
std::string ReportText() {
  RevavaRez::TLibraryState& state = RevavaRez::LibraryState();
  // Either a false Active flag or absent Options gives "inactive".
  if (!state.Active || !state.Options) return "inactive";
  RevavaRez::TReportInputs inputs;
  inputs.Options = state.Options.get();
  // The calling thread stands for the exception's: its own context and
  // live walk, so every section has content.
  RevavaRez::TThreadContext context{};
  // Captures the context at this point; its instruction pointer becomes the report's exception
  // address.
  RtlCaptureContext(&context.Context);
  inputs.Params.Context = &context.Context;
  inputs.Address = RevavaRez::ContextInstructionPointer(context.Context);
  RevavaRez::TVezavuStackList stack;
  RevavaRez::WalkCurrentThread(stack, RevavaRez::TWalkOptions());
  return RevavaRez::BuildReportText(inputs, stack, RevavaRez::Modules(), state.Threads.get(), state.MainThreadID)
      .Text;
}

const wchar_t* const kBlockedTitle = L"Blocked foreground window";

struct TBlockedWindow {
  HANDLE Ready = nullptr;
  HANDLE Release = nullptr;
};

// Makes the foreground window, then stops reading its messages until
// released: a message sent to it would wait for that.
DWORD WINAPI BlockedWindowThread(void* parameter) {
  auto* blocked = static_cast<TBlockedWindow*>(parameter);
  HWND window = CreateWindowExW(0, L"STATIC", kBlockedTitle, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window) {
    SetForegroundWindow(window);
    MSG message;
    // Dispatches at most 50 pending messages from creation and activation before signalling Ready.
    // After that the thread only waits, so any message sent to the window blocks the sender.
    for (int i = 0; i < 50 && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessageW(&message);
  }
  SetEvent(blocked->Ready);
  // The 60 s bound lets the thread end even if it is never released.
  WaitForSingleObject(blocked->Release, 60000);
  if (window) DestroyWindow(window);
  return 0;
}

// A window another program shows while the report is made takes the
// foreground; then the report did not read the blocked window, and it is
// made again with a new one until a bound well past any such window's
// showing.
std::string ReportWithBlockedForeground() {
  std::string text = "no window thread";
  // Each attempt can spend up to 10 s waiting for Ready, so the 20 s deadline allows a few
  // retries.
  const ULONGLONG deadline = GetTickCount64() + 20000;
  while (GetTickCount64() < deadline) {
    TBlockedWindow blocked;
    blocked.Ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    blocked.Release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, BlockedWindowThread, &blocked, 0, nullptr);
    bool held = false;
    if (thread && WaitForSingleObject(blocked.Ready, 10000) == WAIT_OBJECT_0) {
      // GetForegroundWindow and GetWindowThreadProcessId send nothing.
      const auto ours = [thread] {
        HWND foreground = GetForegroundWindow();
        return foreground && GetWindowThreadProcessId(foreground, nullptr) == GetThreadId(thread);
      };
      const bool before = ours();
      text = ReportText();
      // Counts only if the blocked window was foreground both before and after the report. If it
      // was before but not after, held is false and the loop tries again with a new window.
      held = before && ours();
    }
    // Release comes before the wait, otherwise the wait would run its full 10 s.
    SetEvent(blocked.Release);
    if (thread) {
      WaitForSingleObject(thread, 10000);
      CloseHandle(thread);
    }
    CloseHandle(blocked.Ready);
    CloseHandle(blocked.Release);
    if (held) break;
  }
  // The last attempt's report, or "no window thread" if no attempt ever got Ready.
  return text;
}

}  // namespace

int RunVerbs(const std::vector<std::wstring>& arguments) {
  // What these verbs throw must stay uncaught.
  const int intercepted = RunInterceptionVerbs(arguments);
  if (intercepted != kNotMyVerb) return intercepted;
  try {
    if (arguments.size() == 2 && arguments[0] == L"state") return WriteReport(arguments[1], GateStateLine()) ? 0 : 3;
    if (arguments.size() == 2 && arguments[0] == L"report") return WriteReport(arguments[1], ReportText()) ? 0 : 3;
    if (arguments.size() == 2 && arguments[0] == L"report-blocked")
      return WriteReport(arguments[1], ReportWithBlockedForeground()) ? 0 : 3;
    if (arguments.size() == 2 && arguments[0] == L"threads")
      return WriteReport(arguments[1], ThreadsStateLine()) ? 0 : 3;
    if (arguments.size() == 3 && arguments[0] == L"load")
      return WriteReport(arguments[2], LoadedLibraryState(arguments[1])) ? 0 : 3;
    // Groups are tried in this order, so a verb name known to two groups goes to the earlier one.
    for (auto group : {RunProcessingVerbs, RunLogVerbs, RunEventVerbs, RunWebVerbs, RunThreadVerbs, RunUnitVerbs,
                       RunFrameworkVerbs, RunFreezeVerbs, RunStartUpVerbs, RunSendVerbs,
                       RunMailVerbs}) {
      const int answer = group(arguments);
      if (answer != kNotMyVerb) return answer;
    }
  } catch (...) {
    // Any exception thrown by this function's own verbs or the later groups ends here with 4.
    return 4;
  }
  return 2;
}

}  // namespace brx_test_module
