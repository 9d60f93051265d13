// The activation gate in copies of the test modules and of the deliverables:
// the library works only in a module that carries its data block, or in any
// module inside the development environment, and its module block exists
// exactly while it works. The shipped deliverables, which carry none,
// change nothing in the process that runs them.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "DataBlockBuilder.h"
#include "ProcessHooks.h"
#include "ProcessStart.h"
#include "TestModules.h"
#include "core/VArev.h"

namespace {

using brx_test::Bytes;

// Each char becomes one wide character, with no code-page conversion.
std::wstring Widened(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Forward slashes become backslashes, and a path from the root gets the Z: drive, so "/src/a.ocx"
// becomes "Z:\src\a.ocx".
std::wstring BuildPath(const std::string& path) {
  std::wstring wide = Widened(path);
  for (auto& c : wide)
    if (c == L'/') c = L'\\';
  return !wide.empty() && wide[0] == L'\\' ? L"Z:" + wide : wide;
}

// A resource-form data block whose options stream is made from default option values for the
// block's own version.
Bytes GoodBlock() {
  brx_test::TDataBlock block;
  block.Options = brx_test::OptionsStream(brx_test::TOptionsImage{}, block.Version);
  return brx_test::ResourceBlock(block);
}

// The same block in trailer form ending with the given word: kDataBlockMagic makes a trailer the
// gate accepts, and the other word used below makes one it rejects.
Bytes Trailer(uint32_t lastWord) {
  brx_test::TDataBlock block;
  block.Options = brx_test::OptionsStream(brx_test::TOptionsImage{}, block.Version);
  return brx_test::TrailerBlock(block, lastWord);
}

// What a module copy carries.
struct TBlockCase {
  // The case's name for the trace.
  const char* What;
  // Changes the module copy at the given path and answers false when the change could not be made.
  std::function<bool(const std::wstring&)> Apply;
  // Whether the gate should find data in the module once Apply has run.
  bool HasData;
};

// Only the good resource and the trailer with the magic word count as data; a two-byte resource, a
// changed first byte or another trailer word leave the module without any.
const TBlockCase BlockCases[] = {
    {"no block", [](const std::wstring&) { return true; }, false},
    {"a good resource", [](const std::wstring& m) { return brx_test::PutResource(m, GoodBlock()); }, true},
    {"a 2-byte resource",
     [](const std::wstring& m) {
       return brx_test::PutResource(m, Bytes{0x10, 0xAB});
     },
     false},
    {"a resource with the wrong first word",
     [](const std::wstring& m) {
       Bytes block = GoodBlock();
       // Changing just the first byte is enough for the gate to reject the block.
       block[0] = 0x11;
       return brx_test::PutResource(m, block);
     },
     false},
    {"a trailer",
     [](const std::wstring& m) { return brx_test::AppendToFile(m, Trailer(brx_test::kDataBlockMagic)); },
     true},
    {"a wrong trailer word",
     [](const std::wstring& m) { return brx_test::AppendToFile(m, Trailer(0x000FAB11)); }, false},
};

// "active=1 defer=0 hooks=1 options=1 block=5,0" for a working library:
// its own options made and its module block there, empty.
std::string ExpectedState(bool active, bool defer) {
  // hooks=1 is expected either way; an inactive library reports "options=0 block=none" in place of
  // its options and block.
  return std::string("active=") + (active ? "1" : "0") + " defer=" + (defer ? "1" : "0") + " hooks=1 " +
         (active ? "options=1 block=5,0" : "options=0 block=none");
}

// Each of the six block cases is loaded once by an ordinary host and once by a host named as the
// development environment's program, and the library must be active when it has data or when the
// host has that name.
TEST(Gate, ModuleCopiesCrossedWithTheHost) {
  const std::wstring ideHost = Widened(RevavaRez::IDEHostFileName);
  for (const TBlockCase& block : BlockCases) {
    for (const std::wstring& host : {std::wstring(L"host.exe"), ideHost}) {
      SCOPED_TRACE(std::string(block.What) + " in " + std::string(host.begin(), host.end()));
      brx_test::TTempFolder folder(L"gate");
      // A fresh folder and fresh copies each round, so a change from one case never reaches the
      // next.
      const std::wstring exe = folder.Path() + L"\\" + host;
      const std::wstring dll = folder.Path() + L"\\module.dll";
      ASSERT_TRUE(brx_test::CopyModule(brx_test::TestModulePath(L"brx_test_module_console.exe"), exe));
      ASSERT_TRUE(brx_test::CopyModule(brx_test::TestModulePath(L"brx_test_module_dll.dll"), dll));
      ASSERT_TRUE(block.Apply(dll));
      const brx_test::TModuleRun run = brx_test::RunTestModule(exe, L"load \"" + dll + L"\"");
      ASSERT_TRUE(run.Ended);
      EXPECT_EQ(run.ExitCode, 0u);
      // defer stays 0 here because the host copy never carries a block.
      EXPECT_EQ(run.Report, ExpectedState(block.HasData || host == ideHost, false));
    }
  }
}

// Both executable kinds report their own state, and only an appended trailer makes them active.
TEST(Gate, ExecutablesWithAndWithoutABlock) {
  for (const wchar_t* module : {L"brx_test_module_console.exe", L"brx_test_module_windowed.exe"}) {
    for (bool withBlock : {false, true}) {
      SCOPED_TRACE(std::wstring(module) + (withBlock ? L" with a trailer" : L" without a block"));
      brx_test::TTempFolder folder(L"gate exe");
      const std::wstring exe = folder.Path() + L"\\" + module;
      ASSERT_TRUE(brx_test::CopyModule(brx_test::TestModulePath(module), exe));
      if (withBlock) {
        ASSERT_TRUE(brx_test::AppendToFile(exe, Trailer(brx_test::kDataBlockMagic)));
      }
      const brx_test::TModuleRun run = brx_test::RunTestModule(exe, L"state");
      ASSERT_TRUE(run.Ended) << "start error " << run.StartError;
      EXPECT_EQ(run.Report, ExpectedState(withBlock, false));
    }
  }
}

TEST(Gate, AnActiveModuleListsItsMainThread) {
  for (bool withBlock : {false, true}) {
    SCOPED_TRACE(withBlock ? "with a trailer" : "without a block");
    brx_test::TTempFolder folder(L"gate threads");
    const std::wstring exe = folder.Path() + L"\\brx_test_module_console.exe";
    ASSERT_TRUE(brx_test::CopyModule(brx_test::TestModulePath(L"brx_test_module_console.exe"), exe));
    if (withBlock) {
      ASSERT_TRUE(brx_test::AppendToFile(exe, Trailer(brx_test::kDataBlockMagic)));
    }
    const brx_test::TModuleRun run = brx_test::RunTestModule(exe, L"threads");
    ASSERT_TRUE(run.Ended);
    // An active program's list holds one record with ID, handle and top all reported as 1; an
    // inactive one has no list at all.
    EXPECT_EQ(run.Report, withBlock ? "records=1 id=1 handle=1 top=1" : "no list");
  }
}

TEST(Gate, ALibraryDefersToAMainModuleWithABlock) {
  struct TCase {
    bool HostBlock, LibraryBlock;
  };
  // The library defers whenever the host has a block, and it is active only with a block of its
  // own.
  for (const TCase c : {TCase{false, false}, TCase{true, false}, TCase{true, true}, TCase{false, true}}) {
    SCOPED_TRACE(std::string("host ") + (c.HostBlock ? "with" : "without") + ", library " +
                 (c.LibraryBlock ? "with" : "without"));
    brx_test::TTempFolder folder(L"gate defer");
    const std::wstring exe = folder.Path() + L"\\host.exe";
    const std::wstring dll = folder.Path() + L"\\module.dll";
    ASSERT_TRUE(brx_test::CopyModule(brx_test::TestModulePath(L"brx_test_module_console.exe"), exe));
    ASSERT_TRUE(brx_test::CopyModule(brx_test::TestModulePath(L"brx_test_module_dll.dll"), dll));
    if (c.HostBlock) {
      ASSERT_TRUE(brx_test::AppendToFile(exe, Trailer(brx_test::kDataBlockMagic)));
    }
    if (c.LibraryBlock) {
      ASSERT_TRUE(brx_test::AppendToFile(dll, Trailer(brx_test::kDataBlockMagic)));
    }
    const brx_test::TModuleRun run = brx_test::RunTestModule(exe, L"load \"" + dll + L"\"");
    ASSERT_TRUE(run.Ended);
    EXPECT_EQ(run.Report, ExpectedState(c.LibraryBlock, c.HostBlock));
  }
}

// What a library's start-up may change in the process that loads it: the
// filter and the import entries of the hooked routines in the program and
// the C run-time.
struct TProcessHooks {
  // Every field is read when the object is made, so one made before a load can be compared with
  // one made after.
  LPTOP_LEVEL_EXCEPTION_FILTER Filter = brx_test::CurrentFilter();
  std::map<std::string, uint64_t> Program =
      brx_test::HookedKernelEntries(GetCurrentProcess(), GetModuleHandleW(nullptr));
  std::map<std::string, uint64_t> Runtime =
      brx_test::HookedKernelEntries(GetCurrentProcess(), GetModuleHandleW(L"msvcrt.dll"));
  bool operator==(const TProcessHooks& other) const {
    return Filter == other.Filter && Program == other.Program && Runtime == other.Runtime;
  }
};

// The control library as a container loads it. Inactive, it changes
// nothing and starts no thread; active, it takes away again what it placed.
void ExpectControlBlock(const std::wstring& ocx, const std::string& whileLoaded) {
  // Taken before LoadLibrary, so the checks after the load and after FreeLibrary have a baseline.
  const TProcessHooks before;
  const std::set<DWORD> threads = brx_test::ThreadsOfThisProcess();
  HMODULE control = LoadLibraryW(ocx.c_str());
  ASSERT_NE(control, nullptr) << GetLastError();
  EXPECT_EQ(brx_test::BlockState(GetCurrentProcessId(), control), whileLoaded);
  // For an inactive control nothing may change: the filter and tables are as before, every hooked
  // entry still points into a kernel module, the run-time's table was really read, and no thread
  // was added.
  if (whileLoaded == "block=none") {
    EXPECT_TRUE(TProcessHooks() == before);
    EXPECT_EQ(brx_test::EntriesNotKernels(before.Program), "");
    EXPECT_EQ(brx_test::EntriesNotKernels(before.Runtime), "");
    EXPECT_FALSE(before.Runtime.empty()) << "the C run-time's table could not be read";
    EXPECT_EQ(brx_test::ThreadsOfThisProcess(), threads);
  }
  FreeLibrary(control);
  // After FreeLibrary the module block is gone and the filter and entries are back, whether the
  // control was active or not.
  EXPECT_EQ(brx_test::BlockState(GetCurrentProcessId(), control), "block=none");
  EXPECT_TRUE(TProcessHooks() == before) << "the freed control left the filter or an import entry changed";
}

// The program as a user starts it, until it waits for input.
void ExpectProgramBlock(const std::wstring& exe, const std::string& whileRunning) {
  // Quoted so that a path with spaces stays one argument.
  std::wstring commandLine = L"\"" + exe + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(
      brx_test::StartProcessW(exe.c_str(), &commandLine[0], FALSE, 0, nullptr, nullptr, &startup, &started));
  // A windowed program comes up only on a display: without one (a test
  // program started by hand with no DISPLAY) it ends at once, and nothing
  // after this could be read.
  DWORD exitCode = 0;
  // WaitForInputIdle answers 0 once the program waits for input; a program that has already ended
  // fails the running check.
  const bool idle = WaitForInputIdle(started.hProcess, 30000) == 0;
  const bool running = GetExitCodeProcess(started.hProcess, &exitCode) && exitCode == STILL_ACTIVE;
  if (!idle || !running) {
    TerminateProcess(started.hProcess, 0);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    // Both handles are closed before FAIL returns from the function.
    FAIL() << "the program did not come up (exit code " << (running ? 0 : exitCode)
           << "): it needs a display, which scripts/test provides";
  }
  // One slot is enough because EnumProcessModules lists the main executable first and succeeds
  // even when more modules exist than slots.
  HMODULE modules[1] = {};
  DWORD needed = 0;
  EXPECT_TRUE(EnumProcessModules(started.hProcess, modules, sizeof modules, &needed));
  EXPECT_NE(modules[0], nullptr);
  EXPECT_EQ(brx_test::BlockState(started.dwProcessId, modules[0]), whileRunning);
  // Read from outside: an inactive program's import entries are kernel32's.
  if (whileRunning == "block=none") {
    const auto entries = brx_test::HookedKernelEntries(started.hProcess, modules[0]);
    EXPECT_FALSE(entries.empty()) << "the program's table could not be read";
    EXPECT_EQ(brx_test::EntriesNotKernels(entries), "");
  }
  // The wait lets the process end before its handles are closed.
  TerminateProcess(started.hProcess, 0);
  WaitForSingleObject(started.hProcess, 30000);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
}

TEST(Gate, TheShippedDeliverablesStayInactive) {
  // The built deliverables carry no block, so both must stay inactive.
  ExpectControlBlock(BuildPath(BRX_OCX_PATH), "block=none");
  ExpectProgramBlock(BuildPath(BRX_PLAYER_EXE), "block=none");
}

TEST(Gate, DeliverablesWithATrailerWordAreActive) {
  brx_test::TTempFolder folder(L"gate deliverables");
  const std::wstring ocx = folder.Path() + L"\\Brindolux.ocx";
  ASSERT_TRUE(brx_test::CopyModule(BuildPath(BRX_OCX_PATH), ocx));
  // The appended trailer is what makes this copy active.
  ASSERT_TRUE(brx_test::AppendToFile(ocx, Trailer(brx_test::kDataBlockMagic)));
  ExpectControlBlock(ocx, "block=5,0");

  const std::wstring program = BuildPath(BRX_PLAYER_EXE);
  const std::wstring exe = folder.Path() + L"\\Brindolux.exe";
  ASSERT_TRUE(brx_test::CopyModule(program, exe));
  // Tolvane.dll is copied from the built program's folder into the folder of the copy.
  ASSERT_TRUE(brx_test::CopyModule(program.substr(0, program.find_last_of(L'\\')) + L"\\Tolvane.dll",
                                   folder.Path() + L"\\Tolvane.dll"));
  ASSERT_TRUE(brx_test::AppendToFile(exe, Trailer(brx_test::kDataBlockMagic)));
  ExpectProgramBlock(exe, "block=5,0");
}

}  // namespace
