// Verbs that report one exception and send it with the library's own
// sending, as the start-up wired it, against the peers the test runs:
//   send CASE PARAM REPORT
//     plain      the options alone
//     message    the attached-files sink gives "fixture.bin" and "shot.PNG"
//                of the program's folder, the custom data holds a line "."
//                and a line ".NET", the clock stands at 2024-03-05
//                06:07:08; the text to send goes to "sent-log.txt"
//     noexecute  the action sink clears Execute before e-mail
//     retry      the error sink asks for one retry of the e-mail
//     mx         the mail-exchanger lookup asks the DNS peer on port PARAM
//     progress   a watcher notes the progress dialog's status texts
//     shot       the screenshot step writes "PNG" to the screenshot's file
//     blocked    a folder stands where the archive would be written
//     held       a worker counts while the options hold it still; the
//                answer adds whether it stood still for the whole mail
//                step, and that step's milliseconds
//     xmlblocked a folder stands where the XML copy would be written
//     archivegone the packed archive is deleted once the mail step ends
//   The answer is "wired=N ok=N events=..." with the warning, the boxes
//   closed, whether the clipboard holds the report, and what the case adds.
//   send-order PARAM REPORT   a background send, then a second exception
//   send-exit PARAM REPORT    a background send, then the program ends; with
//                             PARAM "late" the send waits at its first action
//                             until the program's end has begun; with
//                             "worker" the program ends at once and a worker
//                             reports an exception (sent in the background)
//                             while it ends
//   deadline-dll DLL REPORT   the library DLL runs 200 works on its deadline
//                             threads: "growth=N", its heap blocks in use
//                             after them less those before
//   send-dll DLL REPORT       the library DLL sends in the background and is
//                             freed at once
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ListedWorker.h"
#include "MessageBoxWatchdog.h"
#include "TestModuleDriver.h"
#include "base/Exception.h"
#include "core/ExceptionLog.h"
#include "core/VArevText.h"
#include "dialog/SendProgress.h"
#include "events/EventSinks.h"
#include "events/ProcessingLock.h"
#include "options/LibraryState.h"
#include "options/VezavuModuleOptionsEx.h"
#include "processing/ProcessException.h"
#include "processing/ProcessingSeams.h"
#include "processing/ProcessingState.h"
#include "processing/ReportLog.h"
#include "report/ReportFiles.h"
#include "sending/MXLookup.h"
#include "sending/ReportSender.h"
#include "sending/SendThread.h"

namespace brx_test_module {

namespace {

using namespace RevavaRez;

class ESendTest : public Exception {
 public:
  using Exception::Exception;
};

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::string OwnFolder() { return ExtractFilePath(ModuleFileNameOf(nullptr)); }

void Nothing() {}

std::mutex EventsLock;
std::string Events;
void Note(const std::string& event) {
  std::lock_guard<std::mutex> lock(EventsLock);
  Events += (Events.empty() ? "" : ",") + event;
}

bool SentOk = false;
// The "xmlblocked" case: made when the send begins, with the options the
// processing settled on.
bool BlockXmlCopy = false;
void SendAndRecord(const TSendRequest& request) {
  if (BlockXmlCopy) CreateDirectoryA(XmlCopyName(*LibraryState().Options).c_str(), nullptr);
  if (request.Background) {
    SendReportAsync(request);
    return;
  }
  SentOk = SendReport();
}

// The pieces of the processing that have nothing to do with sending stay
// quiet; the send is the start-up's.
bool QuietSeams() {
  const bool wired = ProcessingSeams.SendReport == SendReportAsync;
  ProcessingSeams.ShowExceptionDialog = [] { return true; };
  ProcessingSeams.CaptureScreenshot = Nothing;
  ProcessingSeams.SaveScreenshotFile = Nothing;
  ProcessingSeams.FreeScreenshot = Nothing;
  ProcessingSeams.AskReproduceSteps = Nothing;
  return wired;
}

bool ProcessOne(const char* message = "A sent error") {
  try {
    throw ESendTest(message);
  } catch (const std::exception& e) {
    TProcessingLock lock;
    return ProcessException(const_cast<std::exception*>(&e), reinterpret_cast<uintptr_t>(&QuietSeams) + 16, false,
                            hkFull, GetModuleHandleW(nullptr), rtDecide, TExceptNotifyParams());
  }
}

// The sending's actions; the log's come before them.
void NoteAction(void*, TVezavuExceptionRecord*, uint8_t action, bool& flag) {
  if (action >= acBeforeMail) Note("a" + std::to_string(action) + (flag ? "" : "-"));
}
void NoteError(void*, TVezavuExceptionRecord*, uint8_t action, bool&) { Note("e" + std::to_string(action)); }

// The progress dialog's status texts, each once, in the order seen.
class TProgressWatcher {
 public:
  TProgressWatcher() : FStop(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    FThread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
  }
  ~TProgressWatcher() { Stop(); }
  void Stop() {
    if (!FThread) return;
    SetEvent(FStop);
    WaitForSingleObject(FThread, 10000);
    CloseHandle(FThread);
    CloseHandle(FStop);
    FThread = nullptr;
  }
  std::string Texts() {
    std::lock_guard<std::mutex> lock(FLock);
    return FTexts;
  }

 private:
  static DWORD WINAPI Run(void* self) {
    auto* watcher = static_cast<TProgressWatcher*>(self);
    std::string last;
    do {
      const HWND dialog = SendProgress().Dialog;
      if (dialog && IsWindow(dialog)) {
        char text[256] = {};
        GetDlgItemTextA(dialog, kIdProgressStatus, text, sizeof text);
        if (text[0] && last != text) {
          last = text;
          std::lock_guard<std::mutex> lock(watcher->FLock);
          watcher->FTexts += (watcher->FTexts.empty() ? "" : "|") + last;
        }
      }
    } while (WaitForSingleObject(watcher->FStop, 5) == WAIT_TIMEOUT);
    return 0;
  }
  HANDLE FStop;
  HANDLE FThread = nullptr;
  std::mutex FLock;
  std::string FTexts;
};

std::atomic<long> Counted{0};
void Counting(std::atomic<bool>& stop) {
  while (!stop) ++Counted;
}

long CountedAtMail = 0;
uint64_t MailStarted = 0;
std::string HeldFacts;
void NoteHeldAction(void* data, TVezavuExceptionRecord* record, uint8_t action, bool& flag) {
  NoteAction(data, record, action, flag);
  if (action == acBeforeMail) {
    CountedAtMail = Counted.load();
    MailStarted = GetTickCount64();
  } else if (action == acAfterMail) {
    HeldFacts = std::string(" still=") + (Counted.load() == CountedAtMail ? "1" : "0") +
                " send-ms=" + std::to_string(GetTickCount64() - MailStarted);
  }
}

bool WriteFileText(const std::string& path, const std::string& text) {
  return WriteReport(std::wstring(path.begin(), path.end()), text);
}

int Send(const std::wstring& which, const std::wstring& param, const std::wstring& report) {
  if (!LibraryState().Active) return WriteReport(report, "inactive") ? 0 : 3;
  const bool wired = QuietSeams();
  ProcessingSeams.SendReport = SendAndRecord;
  TRevavaRezEvents sink;
  sink.ActionNotify = NoteAction;
  sink.ErrorNotify = NoteError;
  if (which == L"message") {
    ProcessingSeams.Now = [] { return EncodeDateTime(2024, 3, 5, 6, 7, 8); };
    sink.AttachedFilesRequest = [](void*, TVezavuExceptionRecord*, TStringList& files) {
      files.Clear();
      files.Add(OwnFolder() + "fixture.bin");
      files.Add(OwnFolder() + "shot.PNG");
    };
    sink.CustomDataRequest = [](void*, TVezavuExceptionRecord*, std::string& text) {
      text = "Steps:\r\n.\r\n.NET first\r\nlast";
    };
  } else if (which == L"noexecute") {
    sink.ActionNotify = [](void* data, TVezavuExceptionRecord* record, uint8_t action, bool& flag) {
      NoteAction(data, record, action, flag);
      if (action == acBeforeMail) flag = false;
    };
  } else if (which == L"retry") {
    sink.ErrorNotify = [](void* data, TVezavuExceptionRecord* record, uint8_t action, bool& retry) {
      NoteError(data, record, action, retry);
      static int asked = 0;
      if (action == 5 && asked++ == 0) retry = true;
    };
  } else if (which == L"mx") {
    TDNSLookup lookup;
    lookup.Servers = {"127.0.0.1"};
    lookup.Port = static_cast<uint16_t>(std::stoi(param));
    SetDNSLookup(lookup);
  } else if (which == L"shot") {
    ProcessingSeams.SaveScreenshotFile = [] {
      WriteFileText(ScreenshotName(*LibraryState().Options), "PNG");
    };
  } else if (which == L"blocked") {
    CreateDirectoryA(ArchiveName().c_str(), nullptr);
  } else if (which == L"held") {
    sink.ActionNotify = NoteHeldAction;
  } else if (which == L"xmlblocked") {
    BlockXmlCopy = true;
  } else if (which == L"archivegone") {
    sink.ActionNotify = [](void* data, TVezavuExceptionRecord* record, uint8_t action, bool& flag) {
      NoteAction(data, record, action, flag);
      if (action == acAfterMail) DeleteFileA(ArchiveName().c_str());
    };
  } else if (which != L"plain" && which != L"progress") {
    return kNotMyVerb;
  }
  std::unique_ptr<TListedWorker> worker;
  if (which == L"held") {
    worker = std::make_unique<TListedWorker>(Counting);
    while (Counted.load() == 0) SwitchToThread();
  }
  RevavaRezList().Register(&sink);
  TMessageBoxWatchdog boxes;
  // The progress dialog is the library's, not a box to close.
  const std::string& progressCaption = LibraryState().Options->TextAt(75);
  boxes.Spare(std::wstring(progressCaption.begin(), progressCaption.end()), kIdProgressBar);
  TProgressWatcher watcher;
  const bool result = ProcessOne();
  watcher.Stop();
  RevavaRezList().Unregister(&sink);
  std::string answer = "wired=" + std::to_string(wired ? 1 : 0) + " result=" + std::to_string(result ? 1 : 0) +
                       " ok=" + std::to_string(SentOk ? 1 : 0) + " events=" + Events;
  const TWarning warning = LastWarning();
  if (warning.Code != eeNoError) answer += " warning=" + std::string(ErrorCodeName(warning.Code)) + ":" + warning.Message;
  for (const std::wstring& box : boxes.TakeDismissed()) answer += " box=" + Narrow(box);
  if (ClipboardText() == ProcessingState().ReportText) answer += " clipboard=report";
  if (which == L"progress") {
    // The close is posted: the dialog's thread ends it soon after.
    for (int waited = 0; SendProgressDialogUp() && waited < 10000; waited += 20)
      WaitForSingleObject(GetCurrentProcess(), 20);
    answer += " texts=" + watcher.Texts() + " closed=" + (SendProgressDialogUp() ? "0" : "1");
  }
  if (which == L"message") WriteFileText(OwnFolder() + "sent-log.txt", ProcessingState().TextToSend);
  answer += HeldFacts;
  return WriteReport(report, answer) ? 0 : 3;
}

// The first exception is sent in the background; a sink lets the second
// pass without a send. Each step takes a number, so the order shows.
std::atomic<int> Sequence{0};
int FirstReturned = 0, MailDone = 0, SecondNotified = 0, Notified = 0;

int SendOrder(const std::wstring& report) {
  if (!LibraryState().Active) return WriteReport(report, "inactive") ? 0 : 3;
  const bool wired = QuietSeams();
  TRevavaRezEvents sink;
  sink.ExceptionNotify = [](void*, TVezavuExceptionRecord*, bool& handled) {
    if (++Notified == 2) {
      SecondNotified = ++Sequence;
      handled = false;
    }
  };
  sink.ActionNotify = [](void*, TVezavuExceptionRecord* record, uint8_t action, bool&) {
    // The record's object is a snapshot by now, and no sink may get it.
    if (action == acAfterMail) MailDone = record && record->ExceptionObject == nullptr ? ++Sequence : -1;
  };
  RevavaRezList().Register(&sink);
  ProcessOne("The first error");
  FirstReturned = ++Sequence;
  ProcessOne("The second error");
  RevavaRezList().Unregister(&sink);
  return WriteReport(report, "wired=" + std::to_string(wired ? 1 : 0) + " returned=" + std::to_string(FirstReturned) +
                                 " mailed=" + std::to_string(MailDone) +
                                 " second=" + std::to_string(SecondNotified))
             ? 0
             : 3;
}

// Ends while the send goes on: the shut-down waits for it.
HANDLE ExitBegun = nullptr;
std::wstring ExitReport;
// Outlives main: the send still reads it while the program ends.
TRevavaRezEvents LateSink;

void NoteExitBegun() { SetEvent(ExitBegun); }

DWORD WINAPI ReportOneError(void*) {
  ProcessOne("A worker's error");
  return 0;
}

// Runs while the program ends, holding the run-time's exit lock.
void ReportOnWorker() {
  HANDLE worker = CreateThread(nullptr, 0, ReportOneError, nullptr, 0, nullptr);
  const bool ended = worker && WaitForSingleObject(worker, 20000) == WAIT_OBJECT_0;
  if (worker) CloseHandle(worker);
  WriteReport(ExitReport, ended ? "worker=ended" : "worker=stuck");
}

int SendExit(const std::wstring& param, const std::wstring& report) {
  if (!LibraryState().Active) return WriteReport(report, "inactive") ? 0 : 3;
  const bool wired = QuietSeams();
  if (param == L"worker") {
    ExitReport = report;
    std::atexit(ReportOnWorker);
    return 0;
  }
  if (param == L"late") {
    ExitBegun = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    LateSink.ActionNotify = [](void*, TVezavuExceptionRecord*, uint8_t action, bool&) {
      if (action == acBeforeMail || action == acBeforeWeb) WaitForSingleObject(ExitBegun, 20000);
    };
    RevavaRezList().Register(&LateSink);
  }
  ProcessOne();
  // Registered after the send began: the first handler of the end.
  if (param == L"late") std::atexit(NoteExitBegun);
  return WriteReport(report, "wired=" + std::to_string(wired ? 1 : 0) + " returned") ? 0 : 3;
}

std::string ReadMarker(const std::wstring& marker) {
  HANDLE file = CreateFileW(marker.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "none";
  char text[64] = {};
  DWORD read = 0;
  ReadFile(file, text, sizeof text - 1, &read, nullptr);
  CloseHandle(file);
  return std::string(text, read);
}

int SendFromLibrary(const std::wstring& dll, const std::wstring& report) {
  const std::wstring marker = report + L".detach";
  HMODULE module = LoadLibraryW(dll.c_str());
  if (module == nullptr) return WriteReport(report, "load failed " + std::to_string(GetLastError())) ? 0 : 3;
  using TSend = int(__stdcall*)(const wchar_t*);
  auto send = reinterpret_cast<TSend>(reinterpret_cast<void*>(GetProcAddress(module, "TestModuleBackgroundSend")));
  const int started = send ? send(marker.c_str()) : -1;
  const std::wstring name = dll.substr(dll.find_last_of(L"\\/") + 1);
  FreeLibrary(module);
  const bool held = GetModuleHandleW(name.c_str()) != nullptr;
  // The send's thread gives the last reference back when it is done.
  bool unloaded = false;
  for (DWORD start = GetTickCount(); GetTickCount() - start < 60000;) {
    if (GetModuleHandleW(name.c_str()) == nullptr) {
      unloaded = true;
      break;
    }
    WaitForSingleObject(GetCurrentProcess(), 20);
  }
  return WriteReport(report, "started=" + std::to_string(started) + " held=" + std::to_string(held ? 1 : 0) +
                                 " unloaded=" + std::to_string(unloaded ? 1 : 0) + " detach=" + ReadMarker(marker))
             ? 0
             : 3;
}

int DeadlineRunsInLibrary(const std::wstring& dll, const std::wstring& report) {
  HMODULE module = LoadLibraryW(dll.c_str());
  if (module == nullptr) return WriteReport(report, "load failed " + std::to_string(GetLastError())) ? 0 : 3;
  using TGrowth = long(__stdcall*)(int);
  auto growth =
      reinterpret_cast<TGrowth>(reinterpret_cast<void*>(GetProcAddress(module, "TestModuleDeadlineRunGrowth")));
  const std::string answer = growth ? "growth=" + std::to_string(growth(200)) : std::string("no export");
  FreeLibrary(module);
  return WriteReport(report, answer) ? 0 : 3;
}

}  // namespace

int RunSendVerbs(const std::vector<std::wstring>& arguments) {
  if (arguments.size() == 4 && arguments[0] == L"send") return Send(arguments[1], arguments[2], arguments[3]);
  if (arguments.size() == 3 && arguments[0] == L"send-order") return SendOrder(arguments[2]);
  if (arguments.size() == 3 && arguments[0] == L"send-exit") return SendExit(arguments[1], arguments[2]);
  if (arguments.size() == 3 && arguments[0] == L"send-dll") return SendFromLibrary(arguments[1], arguments[2]);
  if (arguments.size() == 3 && arguments[0] == L"deadline-dll")
    return DeadlineRunsInLibrary(arguments[1], arguments[2]);
  return kNotMyVerb;
}

}  // namespace brx_test_module
