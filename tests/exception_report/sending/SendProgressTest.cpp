// Sending to more than one recipient: directly to each one's mail
// exchanger, which the DNS peer names, and through the server with the
// progress dialog's status lines.
// clang-format off
// Winsock before anything that includes windows.h.
#include "SmtpPeer.h"
#include "DnsPeer.h"
// clang-format on
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "SendRuns.h"

using namespace brx_send_test;

namespace {

// The console program sends straight to the recipients' exchangers, which
// the DNS peer names for "brx.test"; the server and the log-in it has are
// not used.
brx_test::TModuleRun SendDirect(TSmtpPeer& peer, TDnsPeer& dns, const wchar_t* label, const std::string& recipients) {
  dns.SetDomainAnswer("brx.test", {TDnsPeer::TKind::Exchanger, "localhost."});
  brx_test::TTempFolder folder(label);
  brx_test::TOptionsImage image = MailOptions(peer.Port());
  image.MailMode = 3;
  image.MailServer = "server.invalid";
  image.MailUser = "user";
  image.MailPassword = "secret";
  image.MailRecipients = recipients;
  return RunSend(folder, kConsole, image, L"send mx " + std::to_wstring(dns.Port()));
}

TEST(SendRecipients, DirectMailGoesToTheExchangerWithoutLogin) {
  TSmtpPeer peer;
  TDnsPeer dns;
  dns.SetDomainAnswer("nomx.test", {TDnsPeer::TKind::NoAnswer, "mail"});
  const brx_test::TModuleRun run = SendDirect(peer, dns, L"send mx", "support@brx.test; help@nomx.test");
  ASSERT_TRUE(run.Ended);
  // The second recipient's domain has no exchanger: its warning, and still
  // success, as the first has the message.
  EXPECT_EQ(run.Report, "wired=1 result=0 ok=1 events=a4,a5 warning=eeEmailSMTPError:[SMTP] Cannot resolve the "
                        "\"nomx.test\" MX record.");
  const std::vector<TSmtpPeer::TConversation> conversations = peer.Conversations();
  ASSERT_EQ(conversations.size(), 1u);
  const std::vector<std::string>& commands = conversations[0].Commands;
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands[0].rfind("HELO ", 0), 0u) << commands[0];
  for (const std::string& command : commands) EXPECT_EQ(command.find("AUTH"), std::string::npos) << command;
  EXPECT_NE(std::find(commands.begin(), commands.end(), "RCPT TO:<support@brx.test>"), commands.end());
  EXPECT_FALSE(conversations[0].Unstuffed.empty());
  bool askedBoth = false;
  for (const TDnsPeer::TQuery& query : dns.Queries()) askedBoth |= query.Domain == "nomx.test";
  EXPECT_TRUE(askedBoth);
}

TEST(SendRecipients, AnAddressThatWouldBreakItsCommandIsNeitherLookedUpNorSent) {
  TSmtpPeer peer;
  TDnsPeer dns;
  const brx_test::TModuleRun run =
      SendDirect(peer, dns, L"send injected", "support@brx.test>\r\nRCPT TO:<attacker@evil.test>; help@brx.test");
  ASSERT_TRUE(run.Ended);
  // Refused with its warning; the other recipient still gets the message.
  EXPECT_EQ(run.Report, "wired=1 result=0 ok=1 events=a4,a5 warning=eeEmailSMTPError:[SMTP] Invalid e-mail "
                        "address: \"support@brx.test> RCPT TO:<attacker@evil.test>\"");
  const std::vector<TSmtpPeer::TConversation> conversations = peer.Conversations();
  ASSERT_EQ(conversations.size(), 1u);
  EXPECT_EQ(conversations[0].Received.find("attacker"), std::string::npos);
  EXPECT_NE(std::find(conversations[0].Commands.begin(), conversations[0].Commands.end(), "RCPT TO:<help@brx.test>"),
            conversations[0].Commands.end());
  for (const TDnsPeer::TQuery& query : dns.Queries()) EXPECT_EQ(query.Domain, "brx.test");
}

TEST(SendRecipients, TheProgressDialogCountsTheRecipientsAndCloses) {
  TSmtpPeer peer;
  brx_test::TTempFolder folder(L"send progress");
  brx_test::TOptionsImage image = MailOptions(peer.Port());
  image.MailRecipients = "one@brx.test;two@brx.test";
  image.SendFlags = 0x0001;
  const brx_test::TModuleRun run = RunSend(folder, kWindowed, image, L"send progress 0");
  ASSERT_TRUE(run.Ended);
  EXPECT_EQ(run.Report.rfind("wired=1 result=0 ok=1 events=a4,a5 texts=", 0), 0u) << run.Report;
  EXPECT_NE(run.Report.find("Message 1/2: Connecting with server..."), std::string::npos) << run.Report;
  EXPECT_NE(run.Report.find("|Message 2/2: Sending message..."), std::string::npos) << run.Report;
  EXPECT_EQ(run.Report.substr(run.Report.size() - 9), " closed=1") << run.Report;
  const std::vector<TSmtpPeer::TConversation> conversations = peer.Conversations();
  ASSERT_EQ(conversations.size(), 2u);
  EXPECT_NE(std::find(conversations[1].Commands.begin(), conversations[1].Commands.end(), "RCPT TO:<two@brx.test>"),
            conversations[1].Commands.end());
}

}  // namespace
