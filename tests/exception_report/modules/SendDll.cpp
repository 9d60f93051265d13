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
#include "sending/DeadlineRun.h"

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

// The heap blocks in use, over every heap of the process.
long BusyHeapBlocks() {
  HANDLE heaps[256];
  const DWORD count = GetProcessHeaps(256, heaps);
  long busy = 0;
  for (DWORD i = 0; i < count && i < 256; ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry = {};
    while (HeapWalk(heaps[i], &entry))
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) ++busy;
    HeapUnlock(heaps[i]);
  }
  return busy;
}

}  // namespace

// How many more heap blocks are in use after runs of work on the library's
// deadline threads, each ended in time, than before them.
extern "C" __declspec(dllexport) long __stdcall TestModuleDeadlineRunGrowth(int runs) {
  const uint64_t later = GetTickCount64() + 60000;
  for (int i = 0; i < 20; ++i) RunWithinDeadline(later, [] {});
  const long before = BusyHeapBlocks();
  for (int i = 0; i < runs; ++i) RunWithinDeadline(later, [] {});
  return BusyHeapBlocks() - before;
}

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
