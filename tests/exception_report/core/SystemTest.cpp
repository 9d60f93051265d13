// Handles, threads, the debugger test, time zones, event rebinding, the
// internal-error report that stays silent for a user without a debugger, and
// the bounded attempts at the loader lock.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <map>

#include "core/Errors.h"
#include "core/ExceptionLog.h"
#include "core/Hooks.h"
#include "core/LoaderLock.h"
#include "core/NamedEvents.h"
#include "core/VArev.h"
#include "core/VArevText.h"

using namespace RevavaRez;

namespace {

// The churn threads and the stopper share this. Holding counts the churn threads inside the lock,
// and Stop ends their loops.
struct TLoaderChurn {
  std::atomic<bool> Stop{false};
  std::atomic<int> Holding{0};
};

// Takes the loader lock for 20 ms at a time, again and again, in turns with
// another, as threads that start and end one after another do.
DWORD WINAPI ChurnLoader(void* parameter) {
  auto* churn = static_cast<TLoaderChurn*>(parameter);
  // The loader's critical section is entered directly, so the attempt under test sees real
  // contention.
  RTL_CRITICAL_SECTION* loader = ProcessLoaderLock();
  while (!churn->Stop.load()) {
    EnterCriticalSection(loader);
    churn->Holding.fetch_add(1);
    Sleep(20);
    churn->Holding.fetch_sub(1);
    LeaveCriticalSection(loader);
    // The other churning thread, already waiting, takes it next.
    Sleep(1);
  }
  return 0;
}

// Threads that take the loader lock in turns keep it busy without standing
// still: an attempt waits for them, however long it is busy. One thread that
// keeps the lock all along is waited for only through the patience.
TEST(LoaderLock, AnAttemptWaitsOutABusyLoaderButNotOneThreadsHold) {
  ASSERT_NE(ProcessLoaderLock(), nullptr);
  constexpr DWORD kPatience = 300;
  {
    TLoaderChurn churn;
    HANDLE threads[2];
    for (HANDLE& thread : threads) thread = CreateThread(nullptr, 0, ChurnLoader, &churn, 0, nullptr);
    while (churn.Holding.load() == 0) Sleep(1);
    // Longer than the patience, so that only a waiting attempt gets it.
    HANDLE stopper = CreateThread(
        nullptr, 0,
        [](void* parameter) WINAPI -> DWORD {
          // At 4 × 300 = 1200 ms the churn outlasts the patience. An attempt that reports Held
          // must therefore have waited past 300 ms while the lock changed hands.
          Sleep(4 * kPatience);
          static_cast<TLoaderChurn*>(parameter)->Stop = true;
          return 0;
        },
        &churn, 0, nullptr);
    {
      const TLoaderLockAttempt attempt(kPatience);
      EXPECT_TRUE(attempt.Held());
    }
    // Stop is set here too, in case the attempt returned before the stopper did.
    churn.Stop = true;
    WaitForMultipleObjects(2, threads, TRUE, INFINITE);
    WaitForSingleObject(stopper, INFINITE);
    for (HANDLE thread : threads) CloseHandle(thread);
    CloseHandle(stopper);
  }
  {
    // Here one thread keeps the lock until the release event, up to 30 s, instead of passing it
    // on.
    RTL_CRITICAL_SECTION* loader = ProcessLoaderLock();
    HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    struct THold {
      RTL_CRITICAL_SECTION* Loader;
      HANDLE Taken, Release;
    } hold{loader, taken, release};
    HANDLE holder = CreateThread(
        nullptr, 0,
        [](void* parameter) WINAPI -> DWORD {
          auto* hold = static_cast<THold*>(parameter);
          EnterCriticalSection(hold->Loader);
          SetEvent(hold->Taken);
          WaitForSingleObject(hold->Release, 30000);
          LeaveCriticalSection(hold->Loader);
          return 0;
        },
        &hold, 0, nullptr);
    // The timing starts only once the holder has the lock, so the attempt is sure to meet it.
    ASSERT_EQ(WaitForSingleObject(taken, 30000), WAIT_OBJECT_0);
    const DWORD started = GetTickCount();
    {
      const TLoaderLockAttempt attempt(kPatience);
      EXPECT_FALSE(attempt.Held());
    }
    // The 3000 ms bound (10 × 300) shows the attempt gave up near its patience and did not wait
    // out the holder.
    EXPECT_LT(GetTickCount() - started, 10 * kPatience);
    SetEvent(release);
    WaitForSingleObject(holder, INFINITE);
    CloseHandle(holder);
    CloseHandle(taken);
    CloseHandle(release);
  }
}

TEST(SystemHelpers, HandlesAndThreadsOnBothPlatformBranches) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Each platform id is passed in, so both branches of HandleIsValid run on the test machine.
  for (DWORD platform : {DWORD(VER_PLATFORM_WIN32_NT), DWORD(VER_PLATFORM_WIN32_WINDOWS)}) {
    EXPECT_TRUE(HandleIsValid(event, platform)) << platform;
    EXPECT_FALSE(HandleIsValid(reinterpret_cast<HANDLE>(0x7FF0), platform)) << platform;
  }
  CloseHandle(event);
  // Once closed, the same handle is refused under the default platform.
  EXPECT_FALSE(HandleIsValid(event));

  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(
      nullptr, 0, [](void* go) WINAPI -> DWORD { return WaitForSingleObject(go, 30000); }, go, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(ThreadIsRunning(thread));
  SetEvent(go);
  ASSERT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
  EXPECT_FALSE(ThreadIsRunning(thread));
  CloseHandle(thread);
  CloseHandle(go);
  // These tests expect to run without a debugger attached.
  EXPECT_FALSE(IsDebuggerAttached());
}

TEST(SystemHelpers, ZoneHoursAreRounded) {
  TDateTime utc = EncodeDateTime(2007, 1, 31, 12);
  // The first argument is local time and the second UTC; 20:00 against 12:00 gives +8.
  EXPECT_EQ(RoundedZoneHours(EncodeDateTime(2007, 1, 31, 20), utc), 8);
  EXPECT_EQ(RoundedZoneHours(EncodeDateTime(2007, 1, 31, 7), utc), -5);
  EXPECT_EQ(RoundedZoneHours(EncodeDateTime(2007, 1, 31, 17, 30), utc), 6);  // +5:30 rounds to 6
  // 02:15 against 12:00 is −9.75 hours, which rounds to −10.
  EXPECT_EQ(RoundedZoneHours(EncodeDateTime(2007, 1, 31, 2, 15), utc), -10);
  int zone = TimeZoneHours();
  EXPECT_GE(zone, -12);
  EXPECT_LE(zone, 14);
  // The first 26 characters stop just before the zone offset, which depends on the machine.
  EXPECT_EQ(MailDate(utc).substr(0, 26), "Wed, 31 Jan 2007 12:00:00 ");
  EXPECT_EQ(WindowsVersionName().substr(0, 18), "Microsoft Windows ");
}

class TEventfulObject : public INamedEvents {
 public:
  std::map<std::string, void*> Events = {{"OnException", nullptr}};
  bool GetEventCode(const std::string& name, void*& code) const override {
    auto it = Events.find(name);
    if (it == Events.end()) return false;
    code = it->second;
    return true;
  }
  void SetEventCode(const std::string& name, void* code) override { Events[name] = code; }
};

TEST(SystemHelpers, ReplaceEventHandlerSwapsOnlyAnExistingDifferentCode) {
  TEventfulObject object;
  int first, second;
  // The previous code was null, so null comes back even though the swap took place.
  EXPECT_EQ(ReplaceEventHandler(&object, "OnException", &first), nullptr);
  EXPECT_EQ(object.Events["OnException"], &first);
  EXPECT_EQ(ReplaceEventHandler(&object, "OnException", &second), &first);
  // Replacing a code with itself returns null, as if nothing were swapped.
  EXPECT_EQ(ReplaceEventHandler(&object, "OnException", &second), nullptr);  // the same code
  EXPECT_EQ(ReplaceEventHandler(&object, "OnIdle", &first), nullptr);
  // An unknown event name is not added to the object.
  EXPECT_EQ(object.Events.count("OnIdle"), 0u);
  EXPECT_EQ(ReplaceEventHandler(nullptr, "OnException", &first), nullptr);
}

TEST(InternalErrors, WithoutADebuggerOrTheIDENothingIsReported) {
  // A report would go to the executable's path with a .log extension, so its absence shows nothing
  // was written.
  std::string log = ChangeFileExt(ModuleFileNameOf(nullptr), ".log");
  DeleteFileA(log.c_str());
  try {
    throw EConvertError("inside");
  } catch (...) {
    InternalErrorHandler("ExceptionLog.Init");
  }
  InternalErrorHandler("outside a catch");  // no current exception: no fault either
  EXPECT_EQ(GetFileAttributesA(log.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(InternalStackText(), "");
}

std::vector<TStackEntryText> TwoEntries() {
  TStackEntryText first;
  first.Address = 0xAB12;
  first.ModuleHandle = 0x400000;
  first.ModuleName = "Prog.exe";
  TStackEntryText second = first;
  second.Address = 0xCD34;
  second.Line = 12;
  second.Unit = "UnitMain";
  second.ClassName = "TForm1";
  second.Procedure = "Button1Click";
  second.LineText = "12[3]";
  return {first, second};
}

TEST(InternalErrors, StackTextHasOneLineAnEntryIndentedAfterTheFirst) {
  // The hook is swapped for a fixed two-entry stack and restored right after, before any
  // expectation runs.
  auto saved = LibraryHooks.CurrentThreadStack;
  LibraryHooks.CurrentThreadStack = TwoEntries;
  std::string text = InternalStackText();
  LibraryHooks.CurrentThreadStack = saved;
  // pad widens the eight hex digits to pointer width: no zeros on 32-bit, eight on 64-bit.
  std::string pad(sizeof(void*) * 2 - 8, '0');
  // Lines after the first are indented 12 spaces, and fields are joined by " - ". The first entry
  // has no unit, class, procedure or line, so its line ends after the module name and a space.
  EXPECT_EQ(text, "00 $" + pad + "0000ab12 - [" + pad + "00400000] Prog.exe \r\n" + std::string(12, ' ') +
                      "01 $" + pad + "0000cd34 - [" + pad +
                      "00400000] Prog.exe  - UnitMain - TForm1 - Button1Click - 12[3]\r\n");
}

}  // namespace
