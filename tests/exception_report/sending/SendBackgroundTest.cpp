// A send on the library's background thread: it holds the processing lock
// for the whole send, so a later exception and the program's end wait for
// it, and it keeps a library loaded that is freed meanwhile.
// clang-format off
// Winsock before anything that includes windows.h.
#include "SmtpPeer.h"
#include "HttpPeer.h"
// clang-format on
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "SendRuns.h"

using namespace brx_send_test;

namespace {

brx_test::TOptionsImage BackgroundOptions(uint16_t port) {
  brx_test::TOptionsImage image = MailOptions(port);
  image.SendFlags = 0x0080;
  return image;
}

// The whole message arrived and the client closed.
void ExpectWholeMail(TSmtpPeer& peer) {
  ASSERT_TRUE(peer.WaitForEnded(1, 5000));
  const std::vector<TSmtpPeer::TConversation> conversations = peer.Conversations();
  ASSERT_EQ(conversations.size(), 1u);
  const std::string& data = conversations[0].DataText;
  ASSERT_GE(data.size(), 40u);
  EXPECT_EQ(data.substr(data.size() - 37), "--=_xcjvnxkbhvfkxzhfdbvzldjhfv--\r\n.\r\n");
}

TEST(SendBackground, ALaterExceptionWaitsForTheSend) {
  TSmtpPeer peer;
  brx_test::TTempFolder folder(L"send order");
  const brx_test::TModuleRun run = RunSend(folder, kConsole, BackgroundOptions(peer.Port()), L"send-order 0");
  ASSERT_TRUE(run.Ended);
  // The processing returned before the send ended, and the second
  // exception's events came after it. No sink got the snapshot.
  EXPECT_EQ(run.Report, "wired=1 returned=1 mailed=2 second=3");
  ExpectWholeMail(peer);
}

TEST(SendBackground, TheProgramEndsAfterTheSend) {
  TSmtpPeer peer;
  brx_test::TTempFolder folder(L"send exit");
  const brx_test::TModuleRun run = RunSend(folder, kConsole, BackgroundOptions(peer.Port()), L"send-exit 0");
  ASSERT_TRUE(run.Ended) << peer.Connections() << " "
                         << (peer.Conversations().empty() ? std::string("-") : peer.Conversations()[0].Received);
  EXPECT_EQ(run.ExitCode, 0u);
  EXPECT_EQ(run.Report, "wired=1 returned");
  ExpectWholeMail(peer);
}

// The run-time holds its exit lock while the program's end runs its exit
// handlers: a send or an exception's processing that registered one then
// would wait for the end that waits for it.
TEST(SendBackground, WhatASendFirstMeetsWhileTheProgramEndsLetsItEnd) {
  struct TCase {
    const wchar_t* Param;
    const char* Report;
  } cases[] = {
      // The send first reaches its mail and web steps once the end began.
      {L"late", "wired=1 returned"},
      // The exception itself comes while the program ends.
      {L"worker", "worker=ended"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Narrow(c.Param));
    TSmtpPeer peer;
    THttpPeer web;
    brx_test::TTempFolder folder(L"send exit late");
    brx_test::TOptionsImage image = BackgroundOptions(peer.Port());
    image.WebMode = 1;
    image.WebAddress = "http://127.0.0.1/upload";
    image.WebPortNumber = web.Port();
    const brx_test::TModuleRun run = RunSend(folder, kConsole, image, std::wstring(L"send-exit ") + c.Param);
    EXPECT_TRUE(run.Ended);
    if (!run.Ended) continue;
    EXPECT_EQ(run.ExitCode, 0u);
    EXPECT_EQ(run.Report, c.Report);
    ExpectWholeMail(peer);
    EXPECT_TRUE(web.WaitForRequests(1, 5000));
  }
}

TEST(SendBackground, AFreedLibraryStaysUntilItsSendEnds) {
  TSmtpPeer peer;
  brx_test::TTempFolder folder(L"send library");
  const std::wstring dll = brx_test::ActiveCopy(folder, L"brx_test_module_dll.dll", BackgroundOptions(peer.Port()));
  ASSERT_FALSE(dll.empty());
  const brx_test::TModuleRun run =
      RunSend(folder, kConsole, brx_test::TOptionsImage(), L"send-dll \"" + dll + L"\"");
  ASSERT_TRUE(run.Ended);
  EXPECT_EQ(run.Report, "started=1 held=1 unloaded=1 detach=after-send");
  ExpectWholeMail(peer);
}

// Every wait bounded by a send's deadline runs on a thread of the library's
// own, which in a library gives the module's reference back on its way
// out: nothing of it may stay behind, or every send leaks a little more.
TEST(SendBackground, ThreadsOfADeadlineInALibraryLeaveNothingBehind) {
  brx_test::TTempFolder folder(L"deadline library");
  const std::wstring dll = brx_test::ActiveCopy(folder, L"brx_test_module_dll.dll", brx_test::TOptionsImage());
  ASSERT_FALSE(dll.empty());
  const brx_test::TModuleRun run =
      RunSend(folder, kConsole, brx_test::TOptionsImage(), L"deadline-dll \"" + dll + L"\"");
  ASSERT_TRUE(run.Ended);
  ASSERT_EQ(run.Report.rfind("growth=", 0), 0u) << run.Report;
  // 200 runs: one block each when they leak.
  EXPECT_LT(std::stol(run.Report.substr(7)), 50) << run.Report;
}

}  // namespace
