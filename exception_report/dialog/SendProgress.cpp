#include "dialog/SendProgress.h"

#include <commctrl.h>

#include <new>
#include <stdexcept>

#include "core/SectionScope.h"
#include "dialog/DialogFonts.h"
#include "dialog/DialogResources.h"
#include "dialog/DialogState.h"
#include "dialog/DialogTimers.h"
#include "dialog/OwnFrame.h"
#include "dialog/RequestDialog.h"
#include "options/LibraryState.h"
#include "options/VezavuModuleOptionsEx.h"
#include "stack/LibraryThreads.h"
#include "web/WebHost.h"

namespace RevavaRez {

namespace {

constexpr int kTextCaption = 75;
constexpr DWORD kReadyBound = 5000;
constexpr DWORD kReadyStep = 50;
// A dialog thread that stopped answering must not hold up the sender.
constexpr UINT kSendBound = 5000;

// One dialog and all it uses. A retry may start the next dialog while the
// last one is still closing on its own thread, so no two dialogs share
// anything: the starter makes this, the dialog's thread and the starter
// each hold it until they are done with it, and the senders reach only the
// newest one, under the lock.
struct TProgressDialog {
  LONG References = 2;
  // This library's reference that the dialog's thread gives back.
  HMODULE Module = nullptr;
  // Written under the lock.
  HWND Window = nullptr;
  bool CloseAsked = false;
  volatile LONG Ready = 0;
  TDialogLook Look;
  TOwnFrame Frame;
  TDialogFonts Fonts;
};

void Release(TProgressDialog* dialog) {
  if (InterlockedDecrement(&dialog->References) == 0) delete dialog;
}

// Aligned so that the handle at its start is read and written whole.
alignas(8) TSendProgressState Progress = {};

// Guards Newest and the handle and close request of every dialog; held only
// for a few plain reads and writes, never across a call that waits.
SRWLOCK Lock = SRWLOCK_INIT;
// The dialog the senders update and close; cleared when it ends.
TProgressDialog* Newest = nullptr;

const TVezavuModuleOptionsEx& Options() {
  const TLibraryState& library = LibraryState();
  if (!library.Options) throw std::logic_error("The send-progress dialog has no options.");
  return *library.Options;
}

void Publish(HWND window) { *static_cast<volatile HWND*>(&Progress.Dialog) = window; }

HWND NewestWindow() {
  TExclusiveScope locked(Lock);
  return Newest ? Newest->Window : nullptr;
}

void SendToDialog(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  SendMessageTimeoutA(window, message, wParam, lParam, SMTO_ABORTIFHUNG | SMTO_BLOCK, kSendBound, &result);
}

TProgressDialog* DialogOf(HWND window) {
  return reinterpret_cast<TProgressDialog*>(GetWindowLongPtrA(window, DWLP_USER));
}

void InitProgress(HWND window, TProgressDialog& dialog) {
  SetWindowLongPtrA(window, DWLP_USER, reinterpret_cast<LONG_PTR>(&dialog));
  dialog.Look = ApplyDialogLook(window, Options());
  dialog.Frame.CaptionMetric = dialog.Look.CaptionMetric;
  // Its frame is drawn as the exception dialog's mode last was, read once.
  dialog.Frame.DetailMode = DialogState().DetailMode;
  GrowForCaption(window, dialog.Look.CaptionMetric);
  dialog.Fonts = MakeDialogFonts(window);
  dialog.Frame.CaptionFont = dialog.Fonts.Caption;
  const std::string& caption = Options().TextAt(kTextCaption);
  SetWindowTextA(window, caption.c_str());
  if (HFONT font = dialog.Fonts.Normal)
    SendDlgItemMessageA(window, kIdProgressStatus, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  StartKeepInFrontTimer(window);
  bool closeAsked = false;
  {
    // Known before the focus arrives: the focus makes it ready, and the
    // starter may read the handle from then on.
    TExclusiveScope locked(Lock);
    dialog.Window = window;
    closeAsked = dialog.CloseAsked;
    if (Newest == &dialog) Publish(window);
  }
  // Its sender was done before it came up.
  if (closeAsked) PostMessageA(window, kCloseSendProgress, 0, 0);
  // Nothing in it takes the focus, and a window of a new thread is not
  // activated by itself: the starter waits for this focus.
  SetForegroundWindow(window);
  SetFocus(window);
}

INT_PTR DispatchProgress(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    InitProgress(window, *reinterpret_cast<TProgressDialog*>(lParam));
    return TRUE;
  }
  TProgressDialog* dialog = DialogOf(window);
  if (!dialog) return FALSE;
  if (dialog->Look.OwnLook &&
      HandleOwnFrameMessage(window, message, wParam, Options().TextAt(kTextCaption), dialog->Frame))
    return TRUE;
  switch (message) {
    case WM_SETFOCUS: {
      {
        TExclusiveScope locked(Lock);
        if (Newest == dialog) *static_cast<volatile bool*>(&Progress.Ready) = true;
      }
      InterlockedExchange(&dialog->Ready, 1);
      return FALSE;
    }
    case kCloseSendProgress:
      EndDialog(window, IDOK);
      return TRUE;
    case WM_TIMER:
      if (wParam != kKeepInFrontTimer) return FALSE;
      if (!dialog->Look.TopMost) KeepInFront(window);
      return TRUE;
    case WM_DESTROY:
      StopKeepInFrontTimer(window);
      FreeDialogFonts(dialog->Fonts);
      dialog->Frame.CaptionFont = nullptr;
      return TRUE;
    default:
      return FALSE;
  }
}

// The dialog's own thread, one of the library's; it frees itself when the
// dialog ends.
class TSendDialogThread {
 public:
  static HANDLE Start(TProgressDialog* dialog) {
    // This library stays loaded while the dialog runs: it may be unloaded
    // while a send is under way.
    dialog->Module = ReferenceThisLibrary();
    HANDLE thread = StartLibraryThread(Run, dialog, true);
    if (!thread) {
      if (dialog->Module) FreeLibrary(dialog->Module);
      return nullptr;
    }
    SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST);
    if (ResumeThreadUntracked(thread) == static_cast<DWORD>(-1)) {
      // It never ran, so it cannot give its reference back itself.
      TerminateThread(thread, 1);
      WaitForSingleObject(thread, INFINITE);
      if (dialog->Module) FreeLibrary(dialog->Module);
      CloseHandle(thread);
      return nullptr;
    }
    return thread;
  }

 private:
  static DWORD Run(void* parameter) {
    TProgressDialog* dialog = static_cast<TProgressDialog*>(parameter);
    const HMODULE module = dialog->Module;
    try {
      INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_PROGRESS_CLASS};
      InitCommonControlsEx(&controls);
      DialogBoxParamA(DialogResourceModule(), "RR_SERVER", nullptr, SendProgressDialogProc,
                      reinterpret_cast<LPARAM>(dialog));
    } catch (...) {
      // Nothing to tell: the sender only sees that the dialog is gone.
    }
    {
      // Only this dialog's own traces: a later one may be up already.
      TExclusiveScope locked(Lock);
      if (Newest == dialog) {
        Newest = nullptr;
        Publish(nullptr);
      }
      dialog->Window = nullptr;
    }
    Release(dialog);
    // Leaves from kernel32's code, not from this library's.
    if (module) FreeLibraryAndExitThread(module, 0);
    return 0;
  }
};

}  // namespace

TSendProgressState& SendProgress() { return Progress; }

bool SendProgressWanted(bool guiAllowed) {
  const TVezavuModuleOptionsEx& options = Options();
  return (options.SendFlags() & 0x01) != 0 && (options.MailMode() != 0 || options.WebMode() != 0) && guiAllowed;
}

bool StartSendProgress() { return StartSendProgressFor(IsGUIAllowed()); }

bool StartSendProgressFor(bool guiAllowed) {
  {
    // An earlier dialog still closing keeps its own state and ends by itself.
    TExclusiveScope locked(Lock);
    Newest = nullptr;
    Progress = TSendProgressState{};
  }
  if (!LibraryState().Options || !SendProgressWanted(guiAllowed)) return false;
  TProgressDialog* dialog = new (std::nothrow) TProgressDialog;
  if (!dialog) return false;
  {
    TExclusiveScope locked(Lock);
    Newest = dialog;
  }
  HANDLE thread = TSendDialogThread::Start(dialog);
  if (!thread) {
    {
      TExclusiveScope locked(Lock);
      if (Newest == dialog) Newest = nullptr;
    }
    delete dialog;
    return false;
  }
  // Waiting on the thread in steps also ends the wait as soon as it has
  // ended without a dialog.
  for (DWORD waited = 0; dialog->Ready == 0 && waited < kReadyBound; waited += kReadyStep)
    if (WaitForSingleObject(thread, kReadyStep) != WAIT_TIMEOUT) break;
  CloseHandle(thread);
  Release(dialog);
  return true;
}

void SetSendProgressText(const std::string& text) {
  HWND dialog = NewestWindow();
  if (dialog && IsWindow(dialog))
    SendToDialog(GetDlgItem(dialog, kIdProgressStatus), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void SetSendProgressPosition(int position) {
  HWND dialog = NewestWindow();
  if (dialog && IsWindow(dialog)) SendToDialog(GetDlgItem(dialog, kIdProgressBar), PBM_SETPOS, position, 0);
}

void CloseSendProgress() {
  HWND dialog = nullptr;
  {
    // A dialog not up yet finds the request when it comes up.
    TExclusiveScope locked(Lock);
    if (!Newest) return;
    Newest->CloseAsked = true;
    dialog = Newest->Window;
  }
  if (dialog) PostMessageA(dialog, kCloseSendProgress, 0, 0);
}

bool SendProgressDialogUp() {
  // Read without the lock: the warnings ask this from anywhere.
  HWND dialog = *static_cast<volatile HWND*>(&Progress.Dialog);
  return dialog && IsWindow(dialog);
}

INT_PTR CALLBACK SendProgressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  try {
    return DispatchProgress(dialog, message, wParam, lParam);
  } catch (...) {
    EndDialog(dialog, IDOK);
    return TRUE;
  }
}

}  // namespace RevavaRez
