// Exceptions raised, thrown and faulted in copies of the active test
// programs with the interception in place: what reaches the processing, on
// which thread, and how the faulting thread and the program end.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "DataBlockBuilder.h"
#include "TestModules.h"
#include "core/Texts.h"

namespace {

const wchar_t kWindowed[] = L"brx_test_module_windowed.exe";
const wchar_t kConsole[] = L"brx_test_module_console.exe";
const wchar_t kDll[] = L"brx_test_module_dll.dll";

// The block carries the built-in texts, as a built program's does.
brx_test::TOptionsImage WithTexts() {
  brx_test::TOptionsImage image;
  for (int i = 0; i < RevavaRez::kTextCount; ++i) image.Texts[static_cast<size_t>(i)] = RevavaRez::TextAt(i);
  return image;
}

bool ActiveCopy(const brx_test::TTempFolder& folder, const wchar_t* module) {
  return !brx_test::ActiveCopy(folder, module, WithTexts()).empty();
}

// The system's frames between a window procedure and the dispatch that
// called it have unwind data that the C++ unwinder follows on x86_64 only:
// on i686 a fault in a window procedure pumped during the wait ends the
// program once the report is on disk.
constexpr bool kPumpedFramesUnwind = sizeof(void*) == 8;

struct TCase {
  const char* What;
  const wchar_t* Module;
  const wchar_t* Which;
  DWORD ExitCode;
  const char* Expected;
};

TEST(Interception, WhatReachesTheProcessingAndHowTheThreadEnds) {
  const TCase cases[] = {
      {"an uncaught throw on the main thread, from a library: reported with its export and the window's title, the "
       "program ends",
       kWindowed, L"main-throw", 1, "dialog=1 export=1 form=1"},
      {"an uncaught throw on a worker ends the worker only", kWindowed, L"worker-throw", 0, "dialog=1 worker=1"},
      {"a write to 0x10 is reported with the access violation's message", kWindowed, L"violation", 0,
       "dialog=1 message=1 worker=1"},
      {"a language raise is reported once, the call that raised as its instruction", kWindowed, L"language-raise", 0,
       "dialog=1 ip=1 worker=1"},
      {"a caught throw is not reported", kWindowed, L"caught", 0, "dialog=0 caught=1"},
      {"the notify sink runs on the faulting thread, the processing on another", kWindowed, L"sink-thread", 0,
       "dialog=1 sink-here=1 processing-elsewhere=1"},
      {"the waiting thread answers what is sent to its window", kWindowed, L"sent-message", 0,
       "dialog=1 answered=1"},
      {"while a library window is up the main thread pumps: input dropped, the quit kept for its loop", kWindowed,
       L"pump", 7, "dialog=1 pumped=1 input=0"},
      {"a stack overflow's wait does not pump, but still answers", kWindowed, L"overflow-pump", 0,
       "dialog=1 answered=1 pumped=0"},
      {"an exception handed in from a sink is not processed again", kWindowed, L"sink-twice", 0, "dialog=1 inner=0"},
      {"a safecall exception is tagged once and not processed again", kWindowed, L"safecall", 0,
       "dialog=1 first=0 second=0 message=[SafeCall Exception]: Left a safecall method"},
      {"a throw 150 KB deep copies 102,400 bytes from the throw", kWindowed, L"deep-throw", 0,
       "dialog=1 copied=102400 own-thread=1 from-throw=1 worker=1"},
      {"a focused password edit's text is stars", kWindowed, L"password", 0, "dialog=1 stars=1 secret=0"},
      {"with ReportingOn switched off through the current options the focused window is not taken", kWindowed,
       L"password-unreported", 0, "dialog=1 stars=0 secret=0"},
      {"an exception on the processing thread passes on at once", kWindowed, L"nested", 0,
       "dialog=1 nested=1 result=0"},
      {"a processing thread that ends in the middle ends the wait", kWindowed, L"processing-dies", 0,
       "dialog=1 result=1"},
      {"two workers throwing uncaught from one function are two reports", kWindowed, L"two-workers", 0,
       "dialog=2 workers=1,1"},
      {"a worker's stack overflow is reported, the worker ends with code 1 and the next exception is reported",
       kWindowed, L"overflow-worker", 0, "dialog=2 overflow=1 workers=1,1"},
      {"a stack overflow on the main thread is reported and ends the program", kWindowed, L"overflow-main", 1,
       "dialog=1 overflow=1"},
      {"an exception handed in while a library's detach waits for the thread is given up, not waited for",
       kWindowed, L"detach-worker", 0, "dialog=1 quick=1 while-freed=0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    brx_test::TTempFolder folder(L"intercept");
    ASSERT_TRUE(ActiveCopy(folder, c.Module));
    ASSERT_TRUE(ActiveCopy(folder, kDll));
    const brx_test::TModuleRun run =
        brx_test::RunTestModule(folder.Path() + L"\\" + c.Module, std::wstring(L"intercept ") + c.Which);
    ASSERT_TRUE(run.Ended) << run.StartError << " " << run.Report;
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Report;
    EXPECT_EQ(run.Report, c.Expected) << brx_test::ReadFileText(folder.Path() + L"\\report.txt.report");
  }
}

TEST(Interception, AFaultInsideTheReportEndsNoThreadThatHoldsTheProcessing) {
  const TCase cases[] = {
      {"a sink that writes to address 0 on the faulting worker: both workers are reported and end", kWindowed,
       L"sink-fault", 0, "dialog=2 reports=2 first=1 second=1"},
      {"the same in a console program", kConsole, L"sink-fault", 0, "dialog=0 reports=2 first=1 second=1"},
      {"a message that faults while the waiting main thread pumps ends the pumping, not the thread", kWindowed,
       L"pump-fault", kPumpedFramesUnwind ? 0u : 1u,
       kPumpedFramesUnwind ? "dialog=1 fault-reached=1 ran-on=1" : "dialog=1 fault-reached=1"},
      {"a worker that faults while it holds the processing lock ends the program at once", kWindowed,
       L"holder-faults", 1, "dialog=1"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    brx_test::TTempFolder folder(L"intercept fault");
    ASSERT_TRUE(ActiveCopy(folder, c.Module));
    const DWORD started = GetTickCount();
    const brx_test::TModuleRun run =
        brx_test::RunTestModule(folder.Path() + L"\\" + c.Module, std::wstring(L"intercept ") + c.Which);
    EXPECT_TRUE(run.Ended) << run.StartError << " " << run.Report;
    if (!run.Ended) continue;
    // Far below the 30 s a thread waiting for the lock for good would take.
    EXPECT_LT(GetTickCount() - started, 15000u);
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Report;
    EXPECT_EQ(run.Report, c.Expected) << brx_test::ReadFileText(folder.Path() + L"\\report.txt.report");
  }
}

// A thread that holds the loader lock and waits for the faulting one (a
// library's detach that waits for its worker): the report's steps that need
// the loader hold it themselves or are left out (here the dialog), the
// report ends, and only then does the faulting thread return; nothing of
// the report reads its exception after that (its sink saw it whole).
TEST(Interception, AReportStandingBehindTheLoaderLockLetsTheFaultingThreadReturn) {
  const TCase cases[] = {
      {"windowed", kWindowed, L"loader-wait", 0, "dialog=1 returned=1 quick=1 sink=worker reports=2"},
      {"console", kConsole, L"loader-wait", 0, "dialog=0 returned=1 quick=1 sink=worker reports=2"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    brx_test::TTempFolder folder(L"intercept loader");
    ASSERT_TRUE(ActiveCopy(folder, c.Module));
    const brx_test::TModuleRun run =
        brx_test::RunTestModule(folder.Path() + L"\\" + c.Module, std::wstring(L"intercept ") + c.Which);
    ASSERT_TRUE(run.Ended) << run.StartError << " " << run.Report;
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Report;
    EXPECT_EQ(run.Report, c.Expected) << brx_test::ReadFileText(folder.Path() + L"\\report.txt.report");
  }
}

// A copy without the data block: the library in it stays inactive, as
// though the program had none.
bool PlainCopy(const brx_test::TTempFolder& folder, const wchar_t* module) {
  const std::wstring to = folder.Path() + L"\\" + module;
  return CopyFileW(brx_test::TestModulePath(module).c_str(), to.c_str(), FALSE) != FALSE;
}

struct TCopies {
  const wchar_t* Exe;
  bool ExeActive;
  bool DllActive;
};

// The same case in copies as given, and once more in plain copies of both.
struct TRuns {
  brx_test::TModuleRun Active;
  brx_test::TModuleRun Plain;
  DWORD ActiveMilliseconds = 0;
};

TRuns RunBoth(const TCopies& copies, const std::wstring& arguments,
              const std::vector<std::wstring>& environment = {}) {
  TRuns runs;
  for (const bool active : {true, false}) {
    brx_test::TTempFolder folder(active ? L"overflow active" : L"overflow plain");
    const auto copy = [&](const wchar_t* module, bool makeActive) {
      return makeActive && active ? ActiveCopy(folder, module) : PlainCopy(folder, module);
    };
    EXPECT_TRUE(copy(copies.Exe, copies.ExeActive));
    EXPECT_TRUE(copy(kDll, copies.DllActive));
    const DWORD started = GetTickCount();
    brx_test::TModuleRun run = brx_test::RunTestModule(folder.Path() + L"\\" + copies.Exe, arguments, environment);
    if (active) runs.ActiveMilliseconds = GetTickCount() - started;
    // Whatever the report file says past the answer is the dialog's.
    (active ? runs.Active : runs.Plain) = run;
  }
  return runs;
}

TEST(Interception, AStackOverflowThatTheProgramCatchesIsTheProgramsOwn) {
  const struct {
    const char* What;
    const wchar_t* Module;
    const wchar_t* Which;
    const char* Expected;
  } cases[] = {
      {"a worker and the main thread catch their overflows in a frame of their own and go on", kWindowed,
       L"overflow-caught", "dialog=0 worker=7 main=7"},
      {"the same in a console program", kConsole, L"overflow-caught", "dialog=0 worker=7 main=7"},
      {"the same with the handling switched off", kWindowed, L"overflow-caught-off", "dialog=0 worker=7 main=7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const TRuns runs = RunBoth({c.Module, true, false}, std::wstring(L"intercept ") + c.Which);
    // Some systems cannot search the frames for a handler in what an
    // overflow leaves of the stack (Wine's x86_64 one): nothing of a program
    // can catch an overflow there, with the library or without it.
    if (runs.Plain.Report != c.Expected) GTEST_SKIP() << "the system gives no frame a stack overflow";
    ASSERT_TRUE(runs.Active.Ended) << runs.Active.Report;
    EXPECT_EQ(runs.Active.ExitCode, 0u);
    EXPECT_EQ(runs.Active.Report, c.Expected);
    EXPECT_EQ(runs.Plain.ExitCode, 0u);
  }
}

TEST(Interception, AnOverflowWhoseReportCannotFinishEndsTheProgram) {
  // As the system ends a program for an overflow that nothing catches.
  const DWORD kOverflowEnd = EXCEPTION_STACK_OVERFLOW;
  const struct {
    const char* What;
    TCopies Copies;
    const wchar_t* Arguments;
    std::vector<std::wstring> Environment;
    // 0: as in plain copies.
    DWORD ExitCode;
  } cases[] = {
      {"a worker overflows holding a lock that the notify sink waits for", {kWindowed, true, false},
       L"intercept overflow-locked", {}, kOverflowEnd},
      {"the same in a console program", {kConsole, true, false}, L"intercept overflow-locked", {}, kOverflowEnd},
      {"a library overflows in its attach, past its library's start, which holds the loader lock: left to the "
       "system",
       {kConsole, false, true}, L"load brx_test_module_dll.dll", {L"BRX_TEST_ATTACH_OVERFLOW=1"}, 0},
      {"the same loaded by a windowed program", {kWindowed, false, true}, L"load brx_test_module_dll.dll",
       {L"BRX_TEST_ATTACH_OVERFLOW=1"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const TRuns runs = RunBoth(c.Copies, c.Arguments, c.Environment);
    EXPECT_TRUE(runs.Plain.Ended);
    EXPECT_TRUE(runs.Active.Ended) << "the overflowing thread waited for a report that could not finish";
    if (!runs.Active.Ended || !runs.Plain.Ended) continue;
    if (c.ExitCode != 0) {
      EXPECT_EQ(runs.Active.ExitCode, c.ExitCode) << runs.Active.Report;
    } else {
      EXPECT_EQ(runs.Active.ExitCode, runs.Plain.ExitCode);
      EXPECT_EQ(runs.Active.Report, runs.Plain.Report);
    }
  }
}

TEST(Interception, AFaultInTheProgramsCodeDuringTheReportLetsGoOfWhatItsFramesHeld) {
  struct {
    const char* What;
    const wchar_t* Module;
    const wchar_t* Which;
    DWORD ExitCode;
    const char* Expected;
    // In the log: the first report reached the disk.
    const char* Logged;
  } cases[] = {
      {"a sink that faults holding the program's lock lets go of it, and the next report runs", kWindowed,
       L"sink-lock-fault", 0, "dialog=2 reports=2 first=1 second=1 lock-free=1", "Access violation"},
      {"the same in a console program", kConsole, L"sink-lock-fault", 0,
       "dialog=0 reports=2 first=1 second=1 lock-free=1", "Access violation"},
      {"a message pumped during the wait that faults holding the lock lets go of it", kWindowed, L"pump-lock-fault",
       kPumpedFramesUnwind ? 0u : 1u,
       kPumpedFramesUnwind ? "dialog=1 fault-reached=1 let-go=1 lock-free=1" : "dialog=1 fault-reached=1 let-go=1",
       "Waiting on the main thread"},
      // Nothing it held can be let go: the program ends once the report is
      // in the log, before the second exception.
      {"a sink that faults in code without unwind data ends the program after its report", kWindowed,
       L"sink-no-unwind", 1, "dialog=1", "Access violation"},
      {"the same in a console program", kConsole, L"sink-no-unwind", 1, "", "Access violation"},
      // Nor where a frame's table leaves out the place it faulted at: the
      // C++ unwinder would end the program there, before its report.
      {"a sink built without -fnon-call-exceptions that faults in its own frame ends the program after its report",
       kWindowed, L"sink-plain-fault", 1, "dialog=1", "Access violation"},
      {"the same in a console program", kConsole, L"sink-plain-fault", 1, "", "Access violation"},
      // An overflow leaves no stack to unwind on: the same end.
      {"a sink that recurses without end on the faulting worker ends the program after its report", kWindowed,
       L"sink-overflow", 1, "dialog=1", "Access violation"},
      {"the same in a console program", kConsole, L"sink-overflow", 1, "", "Access violation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    brx_test::TTempFolder folder(L"intercept unwind");
    ASSERT_TRUE(ActiveCopy(folder, c.Module));
    const brx_test::TModuleRun run =
        brx_test::RunTestModule(folder.Path() + L"\\" + c.Module, std::wstring(L"intercept ") + c.Which);
    EXPECT_TRUE(run.Ended) << run.StartError << " " << run.Report;
    if (!run.Ended) continue;
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Report;
    EXPECT_EQ(run.Report, c.Expected) << brx_test::ReadFileText(folder.Path() + L"\\report.txt.report");
    std::wstring log = folder.Path() + L"\\" + c.Module;
    log.replace(log.size() - 4, 4, L".rrl");
    EXPECT_NE(brx_test::ReadFileText(log).find(c.Logged), std::string::npos);
  }
}

TEST(Interception, ALibraryHoldingTheLoaderLockProcessesOnTheFaultingThread) {
  brx_test::TTempFolder folder(L"intercept attach");
  ASSERT_TRUE(ActiveCopy(folder, kWindowed));
  ASSERT_TRUE(ActiveCopy(folder, kDll));
  const brx_test::TModuleRun run =
      brx_test::RunTestModule(folder.Path() + L"\\" + kWindowed, L"intercept thread-attach");
  ASSERT_TRUE(run.Ended) << "the processing waited for a thread that cannot start";
  EXPECT_EQ(run.ExitCode, 0u);
  EXPECT_EQ(run.Report, "dialog=1 on-attaching-thread=1 worker=5");
}

}  // namespace
