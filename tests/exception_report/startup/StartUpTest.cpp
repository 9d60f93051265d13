// What the library's start-up puts in place in copies of the active test
// modules and takes away again when a library unloads: the run-time's two
// procedures, the import-table hooks, and nothing of it left behind.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <regex>
#include <set>
#include <string>

#include "DataBlockBuilder.h"
#include "ProcessHooks.h"
#include "TestModules.h"
#include "core/VArev.h"

namespace {

// Test module file names, used as built or as active copies.
const wchar_t kConsole[] = L"brx_test_module_console.exe";
const wchar_t kDll[] = L"brx_test_module_dll.dll";

// The state line a test module writes of itself, its hook counts named:
// "self=N/N" with N above 0 becomes "self=all", "self=0/N" "self=none".
std::string WithCountsNamed(std::string state) {
  // Each "self=" or "msvcrt=" pair is rewritten and other text passes unchanged: "a self=3/3
  // msvcrt=0/5 b" becomes "a self=all msvcrt=none b", while "self=0/0" stays as it is because
  // nothing is imported.
  static const std::regex counts("(self|msvcrt)=(\\d+)/(\\d+)");
  std::smatch match;
  std::string named;
  // Each pass moves the text before the match and the rewritten pair into named, then searches the
  // rest.
  while (std::regex_search(state, match, counts)) {
    const int hooked = std::stoi(match[2]), imported = std::stoi(match[3]);
    std::string value = match[2].str() + "/" + match[3].str();
    if (imported > 0 && hooked == imported) value = "all";
    if (imported > 0 && hooked == 0) value = "none";
    named += match.prefix().str() + match[1].str() + "=" + value;
    state = match.suffix().str();
  }
  return named + state;
}

using TTextExport = void(__stdcall*)(char*, int);

// Calls an exported stdcall routine that writes its line into a 256-byte buffer; when the export
// is missing the answer is "no export".
std::string TextExport(HMODULE module, const char* name) {
  auto text = reinterpret_cast<TTextExport>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  char line[256] = "no export";
  if (text) text(line, sizeof line);
  return line;
}

TEST(StartUp, AnActiveProgramPlacesEveryHookAtLoad) {
  brx_test::TTempFolder folder(L"startup exe");
  const std::wstring exe = brx_test::ActiveCopy(folder, kConsole);
  ASSERT_FALSE(exe.empty());
  const brx_test::TModuleRun run = brx_test::RunTestModule(exe, L"hooks");
  ASSERT_TRUE(run.Ended);
  // Every hooked count is full, watchdog and modules are 0, and the other fields are 1.
  EXPECT_EQ(WithCountsNamed(run.Report),
            "terminate=1 filter=1 saved=1 self=all msvcrt=all watchdog=0 modules=0 std-thread=1");
}

TEST(StartUp, AnActiveLibraryTakesAwayAtUnloadWhatItPlaced) {
  brx_test::TTempFolder folder(L"startup dll");
  const std::wstring dll = brx_test::ActiveCopy(folder, kDll);
  ASSERT_FALSE(dll.empty());
  const LPTOP_LEVEL_EXCEPTION_FILTER filter = brx_test::CurrentFilter();
  const HMODULE self = GetModuleHandleW(nullptr), msvcrt = GetModuleHandleW(L"msvcrt.dll");
  // Baselines of the host's and the run-time's tables, the filter and the threads, all taken
  // before the load.
  const auto ownEntries = brx_test::HookedKernelEntries(GetCurrentProcess(), self);
  const auto runtimeEntries = brx_test::HookedKernelEntries(GetCurrentProcess(), msvcrt);
  // An empty map would mean the run-time's table could not be read, and the comparisons below
  // would prove nothing.
  ASSERT_FALSE(runtimeEntries.empty());
  const std::set<DWORD> threads = brx_test::ThreadsOfThisProcess();

  HMODULE module = LoadLibraryW(dll.c_str());
  ASSERT_NE(module, nullptr) << GetLastError();
  // The program's own table is not the library's to take.
  EXPECT_EQ(WithCountsNamed(TextExport(module, "TestModuleHookState")),
            "terminate=1 filter=1 saved=1 self=all msvcrt=all watchdog=0 modules=0");
  EXPECT_EQ(brx_test::HookedKernelEntries(GetCurrentProcess(), self), ownEntries);
  // The library's module block exists while it is loaded and is gone after FreeLibrary.
  EXPECT_EQ(brx_test::BlockState(GetCurrentProcessId(), module), "block=5,0");
  FreeLibrary(module);

  EXPECT_EQ(GetModuleHandleW(dll.c_str()), nullptr) << "nothing keeps the library loaded";
  EXPECT_EQ(brx_test::CurrentFilter(), filter);
  EXPECT_EQ(brx_test::HookedKernelEntries(GetCurrentProcess(), self), ownEntries);
  EXPECT_EQ(brx_test::HookedKernelEntries(GetCurrentProcess(), msvcrt), runtimeEntries);
  EXPECT_EQ(brx_test::BlockState(GetCurrentProcessId(), module), "block=none");
  // Every thread running now was there before the load, so the library left no thread behind.
  for (DWORD thread : brx_test::ThreadsOfThisProcess())
    EXPECT_EQ(threads.count(thread), 1u) << "thread " << thread << " is new";
}

TEST(StartUp, AFilterSetAfterTheLibrarysKeepsItsPlaceAndItsChainHolds) {
  brx_test::TTempFolder folder(L"startup chain");
  const std::wstring exe = folder.Path() + L"\\host.exe";
  ASSERT_TRUE(brx_test::CopyModule(brx_test::TestModulePath(kConsole), exe));
  const std::wstring dll = brx_test::ActiveCopy(folder, kDll);
  ASSERT_FALSE(dll.empty());
  const brx_test::TModuleRun run = brx_test::RunTestModule(exe, L"filter-chain \"" + dll + L"\"");
  ASSERT_TRUE(run.Ended);
  // The fault after the unload passes through the freed library's filter,
  // which stays loaded for it, to the first one.
  EXPECT_EQ(run.ExitCode, DWORD(EXCEPTION_ACCESS_VIOLATION));
  // The report names the filters in the order they ran, the second before the first.
  EXPECT_EQ(run.Report, "chained=1 second-current=1 second first");
}

TEST(StartUp, ALibraryThatCannotPlaceAHookStaysInactiveAndPutsBackTheFilter) {
  brx_test::TTempFolder folder(L"startup short");
  // The routine's offset from the handle + 4096, read from the module as
  // built, for the symbol directory to point the first row at.
  HMODULE plain = LoadLibraryW(brx_test::TestModulePath(kDll).c_str());
  ASSERT_NE(plain, nullptr);
  // Only the routine's offset from the base is kept, so freeing the library straight after is
  // fine.
  const auto routine = reinterpret_cast<uintptr_t>(GetProcAddress(plain, "TestModuleShortRoutine"));
  const auto base = reinterpret_cast<uintptr_t>(plain);
  FreeLibrary(plain);
  ASSERT_NE(routine, 0u);
  brx_test::TDataBlock block;
  block.Options = brx_test::OptionsStream(brx_test::TOptionsImage{}, block.Version);
  // A symbol row of length 64 at the offset less 4096; a routine at base + 0x5100 gives 0x4100.
  block.Symbols.push_back({0, static_cast<uint32_t>(routine - base - 4096), 64});
  const std::wstring dll = folder.Path() + L"\\short.dll";
  ASSERT_TRUE(brx_test::CopyModule(brx_test::TestModulePath(kDll), dll));
  // With this block as a resource the library tries to start, and the test expects it to end
  // inactive.
  ASSERT_TRUE(brx_test::PutResource(dll, brx_test::ResourceBlock(block)));

  const LPTOP_LEVEL_EXCEPTION_FILTER filter = brx_test::CurrentFilter();
  HMODULE module = LoadLibraryW(dll.c_str());
  ASSERT_NE(module, nullptr) << GetLastError();
  EXPECT_EQ(TextExport(module, "TestModuleGateState").substr(0, 8), "active=0");
  FreeLibrary(module);
  // The host's filter is in place again after the unload.
  EXPECT_EQ(brx_test::CurrentFilter(), filter);
}

TEST(StartUp, InTheDevelopmentEnvironmentALibraryPlacesNothing) {
  brx_test::TTempFolder folder(L"startup ide");
  // The host copy takes the development environment's program name, while the library is a plain
  // copy; the report shows no hook placed and modules=1.
  const std::wstring exe = folder.Path() + L"\\" +
                           std::wstring(RevavaRez::IDEHostFileName,
                                        RevavaRez::IDEHostFileName + std::strlen(RevavaRez::IDEHostFileName));
  const std::wstring dll = folder.Path() + L"\\module.dll";
  ASSERT_TRUE(brx_test::CopyModule(brx_test::TestModulePath(kConsole), exe));
  ASSERT_TRUE(brx_test::CopyModule(brx_test::TestModulePath(kDll), dll));
  const brx_test::TModuleRun run = brx_test::RunTestModule(exe, L"load-hooks \"" + dll + L"\"");
  ASSERT_TRUE(run.Ended);
  EXPECT_EQ(WithCountsNamed(run.Report),
            "terminate=0 filter=0 saved=0 self=none msvcrt=none watchdog=0 modules=1");
}

TEST(StartUp, ALibraryInAnActiveProgramHooksOnlyItsOwnTable) {
  brx_test::TTempFolder folder(L"startup pair");
  const std::wstring exe = brx_test::ActiveCopy(folder, kConsole);
  const std::wstring dll = brx_test::ActiveCopy(folder, kDll);
  // Both copies are active, so the program and the library each hook at their own load.
  ASSERT_FALSE(exe.empty() || dll.empty());
  const brx_test::TModuleRun run = brx_test::RunTestModule(exe, L"pair-hooks \"" + dll + L"\"");
  ASSERT_TRUE(run.Ended);
  const std::string program = "terminate=1 filter=1 saved=1 self=all msvcrt=all watchdog=0 modules=0";
  // The run-time's table already points at the program's hooks.
  EXPECT_EQ(WithCountsNamed(run.Report),
            "exe: " + program +
                " | dll: terminate=1 filter=1 saved=1 self=all msvcrt=none watchdog=0 modules=0" +
                " | dll-thread-listed=1 | exe after: " + program);
}

// The host is a plain copy and only the library is active; the run must still end with exit code 0
// while the library's lock is held.
TEST(StartUp, AProgramExitsPromptlyWhileALibrarysProcessingLockIsHeld) {
  brx_test::TTempFolder folder(L"startup exit");
  const std::wstring exe = folder.Path() + L"\\host.exe";
  ASSERT_TRUE(brx_test::CopyModule(brx_test::TestModulePath(kConsole), exe));
  const std::wstring dll = brx_test::ActiveCopy(folder, kDll);
  ASSERT_FALSE(dll.empty());
  const brx_test::TModuleRun run = brx_test::RunTestModule(exe, L"exit-holding \"" + dll + L"\"");
  ASSERT_TRUE(run.Ended) << "the exit waited for the lock of a thread that was gone";
  EXPECT_EQ(run.ExitCode, 0u);
  EXPECT_EQ(run.Report, "held=1");
}

}  // namespace
