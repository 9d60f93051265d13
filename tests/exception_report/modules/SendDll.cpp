// The library DLL's background send: an exception reported inside it with
// its own options, then the caller frees it at once. Its detach writes
// whether the send had ended by then.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>

#include "base/Exception.h"
#include "events/EventSinks.h"
#include "events/ProcessingLock.h"
#include "options/LibraryState.h"
#include "processing/ProcessException.h"
#include "processing/ProcessingSeams.h"

namespace {

using namespace RevavaRez;

class EDllSendTest : public Exception {
 public:
  using Exception::Exception;
};

std::atomic<bool> MailDone{false};
std::wstring Marker;

void Nothing() {}

// Destroyed at the detach, after the library's own shut-down object was
// built and before it is destroyed.
struct TDetachMarker {
  ~TDetachMarker() {
    if (Marker.empty()) return;
    HANDLE file = CreateFileW(Marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const char* text = MailDone ? "after-send" : "during-send";
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
    CloseHandle(file);
  }
} DetachMarker;

TRevavaRezEvents Sink;

}  // namespace

// 1 when the exception was handed to the processing.
extern "C" __declspec(dllexport) int __stdcall TestModuleBackgroundSend(const wchar_t* marker) {
  if (!LibraryState().Active) return 0;
  Marker = marker ? marker : L"";
  ProcessingSeams.ShowExceptionDialog = [] { return true; };
  ProcessingSeams.CaptureScreenshot = Nothing;
  ProcessingSeams.SaveScreenshotFile = Nothing;
  ProcessingSeams.FreeScreenshot = Nothing;
  ProcessingSeams.AskReproduceSteps = Nothing;
  Sink.ActionNotify = [](void*, TVezavuExceptionRecord*, uint8_t action, bool&) {
    if (action == 5) MailDone = true;
  };
  RevavaRezList().Register(&Sink);
  try {
    throw EDllSendTest("A library's sent error");
  } catch (const std::exception& e) {
    TProcessingLock lock;
    ProcessException(const_cast<std::exception*>(&e), reinterpret_cast<uintptr_t>(&Nothing) + 4, false, hkFull,
                     nullptr, rtDecide, TExceptNotifyParams());
  }
  return 1;
}
