// The constructor-list patch over lists of the linker's form run by a loop
// of the run-time's kind, in a test library's own load and unload, and the
// web hooks that keep what a web host's program writes.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <httpext.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HookedExtension.h"
#include "NoAccessPage.h"
#include "TestModules.h"
#include "interception/InterceptionState.h"
#include "startup/UnitTable.h"

namespace {

using RevavaRez::Interception;

// ---- Synthetic lists -------------------------------------------------------

void** CurrentList = nullptr;
// The letters of the routines in the order they ran.
std::string Ran;
// For each routine, the InInitialization value at that moment, as a digit.
std::string InitializationSeen;

void Record(char name) {
  Ran += name;
  InitializationSeen += char('0' + Interception.InInitialization);
}
void RoutineA() { Record('A'); }
void RoutineB() { Record('B'); }
void RoutineC() { Record('C'); }
// The start-up's constructor: the first to run, patching from inside.
void StartUpRoutine() {
  // Begins the start-up, patches the list that is running it, then ends, as the start-up's
  // constructor would.
  RevavaRez::UnitStartUpBegins();
  // The test sets CurrentList before the run, so this patches the very list RunList is walking.
  RevavaRez::PatchUnitInitTable(CurrentList);
  Record('S');
  RevavaRez::UnitStartUpEnds();
}

// As the run-time does: count up to the 0, then from the last to the
// first, each slot read when its turn comes.
void RunList(void** list) {
  // Slot 0 is skipped and the count stops at the first null after it: {-1, A, B, C, 0} gives 3,
  // and C, B, A run in that order.
  size_t count = 0;
  while (list[count + 1] != nullptr) ++count;
  // Each slot is read only when its turn comes, so a slot changed by an earlier routine is what
  // gets called.
  for (size_t at = count; at >= 1; --at) reinterpret_cast<void (*)()>(list[at])();
}

// The page protection at an address, used to show the patch leaves it as it was.
DWORD ProtectionOf(const void* address) {
  MEMORY_BASIC_INFORMATION info{};
  VirtualQuery(address, &info, sizeof info);
  return info.Protect;
}

TEST(UnitTable, TheRoutineThatRunsLastEndsTheInitialisation) {
  struct TCase {
    const char* Name;
    std::vector<void (*)()> Routines;  // in list order
    bool PatchFromOutside;
    std::string Ran, Seen;
  };
  // In the start-up cases the list's last routine patches during the run, and in the others the
  // test patches beforehand; every routine must see InInitialization at 1, and it must be 0
  // afterwards.
  const TCase cases[] = {
      {"several routines", {RoutineA, RoutineB, RoutineC}, true, "CBA", "111"},
      {"one routine", {RoutineA}, true, "A", "1"},
      {"the start-up's routine alone", {StartUpRoutine}, false, "S", "1"},
      {"the start-up first of several", {RoutineA, RoutineB, StartUpRoutine}, false, "SBA", "111"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    // Slot 0 holds a value with every bit set and a null ends the list, the form RunList expects.
    std::vector<void*> list{reinterpret_cast<void*>(~uintptr_t(0))};
    for (auto routine : test.Routines) list.push_back(reinterpret_cast<void*>(routine));
    list.push_back(nullptr);
    // A copy of the slots, to show the list is the same again after the run.
    const std::vector<void*> before = list;
    const DWORD protection = ProtectionOf(list.data());
    CurrentList = list.data();
    Ran.clear();
    InitializationSeen.clear();
    // Set as it is while constructors run, so the routines see 1.
    Interception.InInitialization = 1;

    if (test.PatchFromOutside) {
      RevavaRez::PatchUnitInitTable(list.data());
      // Patching from outside puts AfterLastUnitInit in slot 1, the slot that runs last.
      EXPECT_EQ(list[1], reinterpret_cast<void*>(&RevavaRez::AfterLastUnitInit));
      EXPECT_EQ(ProtectionOf(list.data()), protection);
    }
    RunList(list.data());

    EXPECT_EQ(Ran, test.Ran);
    EXPECT_EQ(InitializationSeen, test.Seen);
    EXPECT_EQ(Interception.InInitialization, 0);
    EXPECT_EQ(list, before) << "the slot is put back";
    EXPECT_EQ(ProtectionOf(list.data()), protection);
  }
}

TEST(UnitTable, AnEmptyListIsLeftAlone) {
  void* list[] = {reinterpret_cast<void*>(~uintptr_t(0)), nullptr};
  Interception.InInitialization = 1;
  // With no routine between slot 0 and the null there is nothing to patch, and InInitialization
  // keeps its value, so the test resets it afterwards.
  RevavaRez::PatchUnitInitTable(list);
  EXPECT_EQ(list[0], reinterpret_cast<void*>(~uintptr_t(0)));
  EXPECT_EQ(list[1], nullptr);
  EXPECT_EQ(Interception.InInitialization, 1);
  Interception.InInitialization = 0;
}

// ---- A library's own load and unload ---------------------------------------

using TTextExport = void(__stdcall*)(char*, int);

// Loads the library (an active copy when asked) and answers its state while
// loaded; its destructor's line is in report once it is freed.
std::string UnitsLibraryState(const brx_test::TTempFolder& folder, bool active, const std::wstring& report) {
  const std::wstring built = brx_test::TestModulePath(L"brx_test_module_units.dll");
  const std::wstring path = active ? brx_test::ActiveCopy(folder, L"brx_test_module_units.dll") : built;
  // ActiveCopy answers an empty path when it could not make the copy.
  if (path.empty()) return "no copy";
  // Set only around the load and unload, then removed so that no later test sees it.
  SetEnvironmentVariableW(L"BRX_UNIT_REPORT", report.c_str());
  HMODULE module = LoadLibraryW(path.c_str());
  std::string text = "load failed";
  if (module != nullptr) {
    // Zeroed, so a missing export leaves an empty answer.
    char line[160] = {};
    if (auto state = reinterpret_cast<TTextExport>(reinterpret_cast<void*>(GetProcAddress(module, "TestModuleUnitState"))))
      state(line, sizeof line);
    text = line;
    FreeLibrary(module);
  }
  SetEnvironmentVariableW(L"BRX_UNIT_REPORT", nullptr);
  return text;
}

TEST(UnitTable, ALibraryKnowsItsInitialisationAndDestruction) {
  brx_test::TTempFolder folder(L"unit table");
  const std::wstring report = folder.Path() + L"\\destructor.txt";
  // For a plain copy the constructor sees init=1, the exported state call sees init=0, and no
  // exception was processed.
  EXPECT_EQ(UnitsLibraryState(folder, false, report),
            "constructor init=1 fin=0, loaded init=0 fin=0, processed on none thread");
  // The destructor runs at FreeLibrary and writes its line with fin=1.
  EXPECT_EQ(brx_test::ReadFileText(report), "init=0 fin=1");
}

TEST(UnitTable, AnExceptionDuringTheStaticInitialisationIsProcessedOnItsOwnThread) {
  brx_test::TTempFolder folder(L"unit hand-in");
  SetEnvironmentVariableW(L"BRX_UNIT_HAND_IN", L"1");
  const std::string state = UnitsLibraryState(folder, true, folder.Path() + L"\\destructor.txt");
  // Removed before the check, so a failing expectation never leaves the variable set for later
  // tests.
  SetEnvironmentVariableW(L"BRX_UNIT_HAND_IN", nullptr);
  EXPECT_EQ(state, "constructor init=1 fin=0, loaded init=0 fin=0, processed on same thread");
}

// ---- A CGI program's standard output ---------------------------------------

TEST(WebHooks, ACgiProgramKeepsWhatItWritesToStandardOutput) {
  brx_test::TTempFolder folder(L"unit cgi");
  const std::wstring exe = folder.Path() + L"\\brx_test_module_console.exe";
  // One active copy serves both runs.
  ASSERT_TRUE(brx_test::MakeActiveCopy(brx_test::TestModulePath(L"brx_test_module_console.exe"), exe));
  const std::string page = "Content-Type: text/html\r\n\r\n<p>cgi page</p>";
  for (bool requestMethod : {true, false}) {
    SCOPED_TRACE(requestMethod ? "with REQUEST_METHOD" : "without");
    // Set for the first run only and removed right after, so the second run and later tests do not
    // see it.
    if (requestMethod) SetEnvironmentVariableW(L"REQUEST_METHOD", L"GET");
    const brx_test::TModuleRun run = brx_test::RunTestModule(exe, L"cgi-write");
    SetEnvironmentVariableW(L"REQUEST_METHOD", nullptr);
    ASSERT_TRUE(run.Ended);
    EXPECT_EQ(run.ExitCode, 0u);
    // The bytes for the other file are not the page.
    EXPECT_EQ(run.Report, "page=" + (requestMethod ? page : std::string()));
  }
}

// ---- An ISAPI extension's client writes ------------------------------------

using TFlagExport = BOOL(__stdcall*)();
using TPageExport = int(__stdcall*)(char*, int);

// Stands in for the web server: the block names this object as its connection, so the callbacks
// record into it.
struct TFakeServer {
  EXTENSION_CONTROL_BLOCK Block{};
  std::vector<std::string> Writes;
  std::vector<DWORD> Requests;
};

// Records each support request and always answers success.
BOOL WINAPI FakeSupport(HCONN connection, DWORD request, LPVOID, LPDWORD, LPDWORD) {
  static_cast<TFakeServer*>(connection)->Requests.push_back(request);
  return TRUE;
}

// Keeps exactly the count of bytes passed, so a zero inside the buffer is kept in the write.
BOOL WINAPI FakeWrite(HCONN connection, LPVOID buffer, LPDWORD bytes, DWORD) {
  static_cast<TFakeServer*>(connection)->Writes.emplace_back(static_cast<const char*>(buffer), *bytes);
  return TRUE;
}

class HookedIsapi : public testing::Test {
 protected:
  // Every test needs the extension's entry point; without it the fixture fails before the test
  // body runs.
  void SetUp() override { ASSERT_NE(FExtension.Entry(), nullptr); }

  // Fills the block as a server would for one request and calls the entry point; the answer is the
  // extension's status.
  DWORD Request(TFakeServer& server, void* data, DWORD bytes, const char* query) {
    server.Block.cbSize = sizeof server.Block;
    server.Block.ConnID = &server;
    server.Block.lpbData = static_cast<LPBYTE>(data);
    server.Block.cbAvailable = bytes;
    server.Block.lpszQueryString = const_cast<char*>(query);
    server.Block.ServerSupportFunction = FakeSupport;
    server.Block.WriteClient = FakeWrite;
    return FExtension.Entry()(&server.Block);
  }
  std::string LastHtmlPage() {
    auto read = reinterpret_cast<TPageExport>(
        reinterpret_cast<void*>(GetProcAddress(FExtension.Module(), "TestModuleLastHtmlPage")));
    if (read == nullptr) return "no export";
    // The first call, with no buffer, gives the page's length and the second fills a string of
    // that length; an empty page skips the second call.
    std::string page(static_cast<size_t>(read(nullptr, 0)), '\0');
    if (!page.empty()) read(&page[0], static_cast<int>(page.size()));
    return page;
  }

  // Declared before FExtension, so the folder is made before the extension that uses it and goes
  // after it.
  brx_test::TTempFolder FFolder{L"unit isapi"};
  brx_test::THookedExtension FExtension{FFolder};
};

TEST_F(HookedIsapi, AFailingRequestGetsItsPageThroughTheHooksBlock) {
  TFakeServer server;
  char body[] = "<p>before the fault</p>";
  // The query "fail" makes the request fail after its body is written, and the extension still
  // answers success.
  EXPECT_EQ(Request(server, body, sizeof body - 1, "fail"), DWORD(HSE_STATUS_SUCCESS));
  ASSERT_EQ(server.Writes.size(), 2u);
  EXPECT_EQ(server.Writes[0], body);
  EXPECT_NE(server.Writes[1].find("The request failed"), std::string::npos) << server.Writes[1];
  // The only support request is for sending a response header.
  EXPECT_EQ(server.Requests, std::vector<DWORD>{HSE_REQ_SEND_RESPONSE_HEADER});
  // The library's own page is not what the extension wrote.
  EXPECT_EQ(LastHtmlPage(), body);
}

TEST_F(HookedIsapi, AClientWriteKeepsOnlyTheBytesGiven) {
  struct TCase {
    const char* Name;
    std::string Bytes;
    DWORD Count;
    std::string Kept;
  };
  const TCase cases[] = {
      {"the whole buffer", "abcdef", 6, "abcdef"},
      {"fewer than the buffer holds", "abcdef", 3, "abc"},
      {"up to a zero inside", std::string("abc\0def", 7), 7, "abc"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TFakeServer server;
    std::string bytes = test.Bytes;
    Request(server, &bytes[0], test.Count, "");
    ASSERT_EQ(server.Writes.size(), 1u);
    EXPECT_EQ(server.Writes[0], test.Bytes.substr(0, test.Count)) << "the same arguments go on";
    EXPECT_EQ(LastHtmlPage(), test.Kept);
  }
}

TEST_F(HookedIsapi, ABufferBeforeANoAccessPageIsKeptWhole) {
  const brx_test::TNoAccessPage memory;
  ASSERT_TRUE(memory.Ready());
  const DWORD count = 100;
  // The 100 bytes end where the no-access page begins, so any read past the count would fault.
  char* buffer = memory.End() - count;
  std::fill(buffer, buffer + count, 'x');

  TFakeServer server;
  EXPECT_EQ(Request(server, buffer, count, ""), DWORD(HSE_STATUS_SUCCESS));
  EXPECT_EQ(LastHtmlPage(), std::string(count, 'x'));
}

}  // namespace
