// An ISAPI extension: an active copy of the test library that exports the
// extension's entry, called with a control block whose server side records.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <httpext.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "HookedExtension.h"
#include "WebModules.h"

namespace {

using brx_web_test::Headers;

using TTextExport = void(__stdcall*)(char*, int);
using TFlagExport = BOOL(__stdcall*)(HCONN);
using TEntry = DWORD(WINAPI*)(EXTENSION_CONTROL_BLOCK*);

std::string TextFrom(HMODULE module, const char* name) {
  auto read = reinterpret_cast<TTextExport>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  char text[512] = "no export";
  if (read) read(text, sizeof text);
  return text;
}

// The server's side of one request.
struct TFakeServer {
  EXTENSION_CONTROL_BLOCK Block{};
  BOOL WriteAnswer = TRUE;
  TFlagExport ClientWriting = nullptr;
  std::vector<DWORD> Requests;
  std::string Status, ExtraHeaders, Written;
  std::vector<bool> WritingSeen;
};

TFakeServer* ServerOf(HCONN connection) { return static_cast<TFakeServer*>(connection); }

BOOL WINAPI FakeSupport(HCONN connection, DWORD request, LPVOID buffer, LPDWORD, LPDWORD dataType) {
  TFakeServer* server = ServerOf(connection);
  server->Requests.push_back(request);
  if (request == HSE_REQ_SEND_RESPONSE_HEADER) {
    server->Status = buffer ? static_cast<const char*>(buffer) : "(null)";
    server->ExtraHeaders = dataType ? reinterpret_cast<const char*>(dataType) : "(null)";
  }
  server->WritingSeen.push_back(server->ClientWriting && server->ClientWriting(connection));
  return TRUE;
}

BOOL WINAPI FakeWrite(HCONN connection, LPVOID buffer, LPDWORD bytes, DWORD) {
  TFakeServer* server = ServerOf(connection);
  server->Written.assign(static_cast<const char*>(buffer), *bytes);
  server->WritingSeen.push_back(server->ClientWriting && server->ClientWriting(connection));
  return server->WriteAnswer;
}

class Isapi : public testing::Test {
 protected:
  void SetUp() override {
    for (const wchar_t* name : {L"brx_test_module_isapi.dll", L"brx_test_module_dll.dll"}) {
      const std::wstring copy = FFolder.Path() + L"\\" + name;
      ASSERT_TRUE(brx_web_test::ActiveCopy(name, copy));
      HMODULE module = LoadLibraryW(copy.c_str());
      ASSERT_NE(module, nullptr) << GetLastError();
      FModules.push_back(module);
    }
  }
  void TearDown() override {
    for (HMODULE module : FModules) FreeLibrary(module);
  }
  HMODULE Extension() const { return FModules[0]; }
  HMODULE Plain() const { return FModules[1]; }

  brx_test::TTempFolder FFolder{L"web isapi"};
  std::vector<HMODULE> FModules;
};

TEST_F(Isapi, OnlyTheLibraryWithTheEntryIsAHost) {
  EXPECT_EQ(TextFrom(Extension(), "TestModuleWebHosts"),
            "console=1 cgi=0 wincgi=0 isapi=1 intraweb=0 web=1 gui=0");
  EXPECT_EQ(TextFrom(Plain(), "TestModuleWebHosts"), "console=1 cgi=0 wincgi=0 isapi=0 intraweb=0 web=0 gui=0");
  EXPECT_EQ(GetProcAddress(Plain(), "HttpExtensionProc"), nullptr);
}

TEST_F(Isapi, ThePageGoesThroughTheControlBlock) {
  auto entry = reinterpret_cast<TEntry>(reinterpret_cast<void*>(GetProcAddress(Extension(), "HttpExtensionProc")));
  ASSERT_NE(entry, nullptr);
  for (BOOL writeAnswer : {TRUE, FALSE}) {
    SCOPED_TRACE(writeAnswer ? "the client takes the page" : "the client write fails");
    TFakeServer server;
    server.WriteAnswer = writeAnswer;
    server.ClientWriting =
        reinterpret_cast<TFlagExport>(reinterpret_cast<void*>(GetProcAddress(Extension(), "TestModuleClientWriting")));
    ASSERT_NE(server.ClientWriting, nullptr);
    server.Block.cbSize = sizeof server.Block;
    server.Block.ConnID = &server;
    server.Block.dwHttpStatusCode = 500;
    char query[] = "first  line <b>\r\nsecond";
    server.Block.lpszQueryString = query;
    server.Block.ServerSupportFunction = FakeSupport;
    server.Block.WriteClient = FakeWrite;

    const DWORD status = entry(&server.Block);
    EXPECT_EQ(status, writeAnswer ? DWORD(HSE_STATUS_SUCCESS) : DWORD(HSE_STATUS_ERROR));
    EXPECT_EQ(server.Block.dwHttpStatusCode, 200u);
    EXPECT_EQ(server.Requests, std::vector<DWORD>{HSE_REQ_SEND_RESPONSE_HEADER});
    EXPECT_EQ(server.Status, "200 Error");
    EXPECT_NE(server.Written.find("first&nbsp;&nbsp;line &lt;b&gt;<br>\r\nsecond"), std::string::npos)
        << server.Written;
    EXPECT_NE(server.Written.find("<!-- RevavaRez ID: "), std::string::npos);
    EXPECT_EQ(server.ExtraHeaders, Headers(server.Written.size(), false));
    // The library's own client-write hook must let both calls through, and
    // only them.
    EXPECT_EQ(server.WritingSeen, (std::vector<bool>{true, true}));
    EXPECT_FALSE(server.ClientWriting(server.Block.ConnID));
  }
}

TEST_F(Isapi, NoControlBlockIsAWarning) {
  auto entry = reinterpret_cast<TEntry>(reinterpret_cast<void*>(GetProcAddress(Extension(), "HttpExtensionProc")));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry(nullptr), DWORD(HSE_STATUS_ERROR));
  EXPECT_EQ(TextFrom(Extension(), "TestModuleLastWarning"), "ISAPI: ServerECB = nil");
}

// ---- Requests whose entry the library's hook takes ---------------------------

using TManager = uint8_t(__stdcall*)(void*, void*, uint8_t, HMODULE);

// The server's side of one request: every client write and support call.
// With Hold, its first client write (the echo) tells that the request is
// inside the extension and waits until the test lets it go on.
struct TRequestServer {
  EXTENSION_CONTROL_BLOCK Block{};
  std::vector<std::string> Writes;
  std::vector<DWORD> Requests;
  HANDLE Inside = nullptr, Proceed = nullptr;
};

TRequestServer* RequestOf(HCONN connection) { return static_cast<TRequestServer*>(connection); }

BOOL WINAPI RequestSupport(HCONN connection, DWORD request, LPVOID, LPDWORD, LPDWORD) {
  RequestOf(connection)->Requests.push_back(request);
  return TRUE;
}

BOOL WINAPI RequestWrite(HCONN connection, LPVOID buffer, LPDWORD bytes, DWORD) {
  TRequestServer* server = RequestOf(connection);
  server->Writes.emplace_back(static_cast<const char*>(buffer), *bytes);
  if (server->Writes.size() == 1 && server->Inside) {
    SetEvent(server->Inside);
    WaitForSingleObject(server->Proceed, 30000);
  }
  return TRUE;
}

class HookedRequests : public testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(FExtension.Entry(), nullptr); }

  DWORD Request(TRequestServer& server, std::string& body, const char* query) {
    server.Block.cbSize = sizeof server.Block;
    server.Block.ConnID = &server;
    server.Block.lpbData = reinterpret_cast<LPBYTE>(&body[0]);
    server.Block.cbAvailable = static_cast<DWORD>(body.size());
    server.Block.lpszQueryString = const_cast<char*>(query);
    server.Block.ServerSupportFunction = RequestSupport;
    server.Block.WriteClient = RequestWrite;
    return FExtension.Entry()(&server.Block);
  }

  brx_test::TTempFolder FFolder{L"web isapi requests"};
  brx_test::THookedExtension FExtension{FFolder};
};

TEST_F(HookedRequests, AReportAfterTheRequestReturnedSendsNoPage) {
  TRequestServer server;
  std::string body;
  ASSERT_EQ(Request(server, body, ""), DWORD(HSE_STATUS_SUCCESS));
  // A block the server keeps past the entry (an answer still pending)
  // reaches the server's own routine again.
  EXPECT_EQ(server.Block.WriteClient, &RequestWrite);
  auto manager = reinterpret_cast<TManager>(reinterpret_cast<void*>(GetProcAddress(FExtension.Module(), "ExceptionManager")));
  ASSERT_NE(manager, nullptr);
  std::runtime_error error("A report of no request");
  manager(&error, nullptr, 2, nullptr);
  // The server may have freed the block of a request that returned.
  EXPECT_TRUE(server.Requests.empty());
  EXPECT_TRUE(server.Writes.empty());
}

TEST_F(HookedRequests, ANestedRequestGivesTheOuterOneBack) {
  TRequestServer server;
  std::string body;
  ASSERT_EQ(Request(server, body, "nested"), DWORD(HSE_STATUS_SUCCESS));
  ASSERT_EQ(server.Writes.size(), 1u);
  EXPECT_NE(server.Writes[0].find("The request was reported"), std::string::npos) << server.Writes[0];
  EXPECT_EQ(server.Requests, std::vector<DWORD>{HSE_REQ_SEND_RESPONSE_HEADER});
}

TEST_F(HookedRequests, ConcurrentRequestsEachGetTheirOwnPage) {
  TRequestServer first, second;
  first.Inside = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  first.Proceed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::string firstBody = "<p>first</p>", secondBody = "<p>second</p>";
  DWORD firstStatus = 0, secondStatus = 0;
  // The first request waits inside the extension while the second comes and
  // goes; then both pages are made, on the library's processing thread.
  std::thread firstThread([&] { firstStatus = Request(first, firstBody, "report"); });
  const bool inside = WaitForSingleObject(first.Inside, 30000) == WAIT_OBJECT_0;
  std::thread secondThread([&] { secondStatus = Request(second, secondBody, "report"); });
  secondThread.join();
  SetEvent(first.Proceed);
  firstThread.join();
  CloseHandle(first.Inside);
  CloseHandle(first.Proceed);
  ASSERT_TRUE(inside) << "the first request did not reach the extension";

  for (const auto* request : {&first, &second}) {
    const TRequestServer& server = *request;
    SCOPED_TRACE(request == &first ? "the first request" : "the second request");
    ASSERT_EQ(server.Writes.size(), 2u);
    EXPECT_EQ(server.Writes[0], request == &first ? firstBody : secondBody);
    EXPECT_NE(server.Writes[1].find("The request was reported"), std::string::npos) << server.Writes[1];
    EXPECT_EQ(server.Requests, std::vector<DWORD>{HSE_REQ_SEND_RESPONSE_HEADER});
  }
  EXPECT_EQ(firstStatus, DWORD(HSE_STATUS_SUCCESS));
  EXPECT_EQ(secondStatus, DWORD(HSE_STATUS_SUCCESS));
  // The last report, the first request's, took that request's page, not
  // the one written last.
  auto reported = reinterpret_cast<int(__stdcall*)(char*, int)>(
      reinterpret_cast<void*>(GetProcAddress(FExtension.Module(), "TestModuleReportedPage")));
  ASSERT_NE(reported, nullptr);
  std::string page(static_cast<size_t>(reported(nullptr, 0)), '\0');
  if (!page.empty()) reported(&page[0], static_cast<int>(page.size()));
  EXPECT_EQ(page, firstBody);
}

// More requests inside the extension at once than the library keeps: those
// beyond still reach their servers, only without a page kept for them.
TEST_F(HookedRequests, RequestsBeyondTheKeptOnesStillReachTheirServers) {
  constexpr size_t kRequests = 300;
  std::vector<std::unique_ptr<TRequestServer>> servers;
  std::vector<std::string> bodies;
  HANDLE proceed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < kRequests; ++i) {
    servers.push_back(std::make_unique<TRequestServer>());
    bodies.push_back("<p>" + std::to_string(i) + "</p>");
    servers[i]->Inside = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    servers[i]->Proceed = proceed;
  }
  std::vector<DWORD> statuses(kRequests, 0);
  for (size_t i = 0; i < kRequests; ++i)
    threads.emplace_back([&, i] { statuses[i] = Request(*servers[i], bodies[i], ""); });
  // Every request's first write reaches its server while all are inside.
  size_t inside = 0;
  const ULONGLONG deadline = GetTickCount64() + 30000;
  for (size_t i = 0; i < kRequests; ++i) {
    const ULONGLONG now = GetTickCount64();
    const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
    if (WaitForSingleObject(servers[i]->Inside, left) == WAIT_OBJECT_0) ++inside;
  }
  SetEvent(proceed);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(inside, kRequests);
  for (size_t i = 0; i < kRequests; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(statuses[i], DWORD(HSE_STATUS_SUCCESS));
    EXPECT_EQ(servers[i]->Writes, std::vector<std::string>{bodies[i]});
    EXPECT_EQ(servers[i]->Block.WriteClient, &RequestWrite);
    CloseHandle(servers[i]->Inside);
  }
  CloseHandle(proceed);
}

// ---- Many requests at once, from two servers ---------------------------------

// One request of a load: the server (of two) whose write routine it was
// given and what reached that routine.
struct TLoadRequest {
  EXTENSION_CONTROL_BLOCK Block{};
  int Server = 0;
  std::string Written;
};

std::atomic<long> ForeignWrites[2];

template <int Server>
BOOL WINAPI LoadWrite(HCONN connection, LPVOID buffer, LPDWORD bytes, DWORD) {
  auto* request = static_cast<TLoadRequest*>(connection);
  if (request->Server != Server) ++ForeignWrites[Server];
  request->Written.append(static_cast<const char*>(buffer), *bytes);
  return TRUE;
}

BOOL WINAPI LoadSupport(HCONN, DWORD, LPVOID, LPDWORD, LPDWORD) { return TRUE; }

constexpr int kLoadRequests = 3000;

struct TLoad {
  int Thread;
  size_t BodySize;
  TEntry Entry;
  std::atomic<long>* Wrong;
  std::atomic<long>* Failed;
};

DWORD WINAPI RunLoad(void* parameter) {
  const TLoad& load = *static_cast<TLoad*>(parameter);
  for (int i = 0; i < kLoadRequests; ++i) {
    TLoadRequest request;
    request.Server = (load.Thread + i) % 2;
    std::string body(load.BodySize, static_cast<char>('a' + load.Thread));
    body += std::to_string(i);
    // Of every seven requests one answers with the library's page and one
    // with the page the library keeps for it.
    const bool fail = i % 7 == 3, page = i % 7 == 5;
    request.Block.cbSize = sizeof request.Block;
    request.Block.ConnID = &request;
    request.Block.lpbData = reinterpret_cast<LPBYTE>(&body[0]);
    request.Block.cbAvailable = static_cast<DWORD>(body.size());
    request.Block.lpszQueryString = const_cast<char*>(fail ? "fail" : page ? "page" : "");
    request.Block.ServerSupportFunction = LoadSupport;
    request.Block.WriteClient = request.Server == 0 ? LoadWrite<0> : LoadWrite<1>;
    if (load.Entry(&request.Block) != HSE_STATUS_SUCCESS) ++*load.Failed;
    const bool whole = fail ? request.Written.compare(0, body.size(), body) == 0 &&
                                  request.Written.find("The request failed") != std::string::npos
                            : request.Written == (page ? body + "page=" + body : body);
    if (!whole) ++*load.Wrong;
  }
  return 0;
}

// A web server calls the entry from many threads at once: what each request
// writes, the routine it writes through and whether the library is writing
// its page belong to that request alone. Short bodies stay inside a
// string's own room and show the mix-ups alone; bodies of 200 bytes leave
// it, so that a page shared between requests shows on the heap.
TEST_F(HookedRequests, ManyConcurrentRequestsOfTwoServersKeepToTheirOwn) {
  constexpr int kThreads = 8;
  const struct {
    const char* Name;
    size_t BodySize;
  } cases[] = {{"short bodies", 4}, {"bodies on the heap", 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ForeignWrites[0] = 0;
    ForeignWrites[1] = 0;
    std::atomic<long> wrong{0}, failed{0};
    TLoad loads[kThreads];
    HANDLE threads[kThreads];
    for (int t = 0; t < kThreads; ++t) {
      loads[t] = {t, c.BodySize, FExtension.Entry(), &wrong, &failed};
      threads[t] = CreateThread(nullptr, 0, RunLoad, &loads[t], 0, nullptr);
      ASSERT_NE(threads[t], nullptr);
    }
    // Far above what the requests take; a server whose requests hang never
    // gets there.
    ASSERT_EQ(WaitForMultipleObjects(kThreads, threads, TRUE, 120000), WAIT_OBJECT_0) << "the requests hang";
    for (HANDLE thread : threads) CloseHandle(thread);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(ForeignWrites[0].load(), 0);
    EXPECT_EQ(ForeignWrites[1].load(), 0);
  }
}

}  // namespace
