// The mail client against a loopback SMTP peer. Every reply costs a second
// of silence before the client takes it as whole, so each conversation
// checks several things at once.
// clang-format off
// Winsock before anything that includes windows.h.
#include "SmtpPeer.h"
#include "DnsPeer.h"
// clang-format on
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>

#include "core/ExceptionLog.h"
#include "core/ExceptionLogText.h"
#include "core/Streams.h"
#include "options/LibraryState.h"
#include "options/VezavuModuleOptionsEx.h"
#include "packing/Base64.h"
#include "sending/ClientSMTP.h"
#include "sending/MXLookup.h"
#include "sending/ReportSender.h"
#include "sending/SMTPMessage.h"
#include "sending/SendTimeLimit.h"

using namespace RevavaRez;

namespace {

class ClientSMTP : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ESocketsInit(); }
  static void TearDownTestSuite() { ESocketsDone(false); }

  std::string ConnectLine() const {
    return "Connected to 127.0.0.1 port " + std::to_string(Peer.Port()) + "\r\n";
  }

  TSmtpPeer Peer;
};

// The socket error's message, or "(none)".
std::string ErrorOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const EVezavuSocketError& e) {
    return e.Message();
  }
  return "(none)";
}

uint64_t MsSince(uint64_t start) { return GetTickCount64() - start; }

TEST_F(ClientSMTP, AuthenticatedDialogueKeepsTheCredentialsOutOfTheLog) {
  // The "EHLO" reply comes in two pieces, well within the silence that ends
  // a reply; the sender is refused once logged in.
  Peer.SetScript({TSmtpPeer::Reply("220 brx.test ESMTP"),
                  TSmtpPeer::Pieces({"250-brx.test\r\n", "250 AUTH LOGIN\r\n"}, 300),
                  TSmtpPeer::Reply("250 Reset"), TSmtpPeer::Reply("334 VXNlcm5hbWU6"),
                  TSmtpPeer::Reply("334 UGFzc3dvcmQ6"), TSmtpPeer::Reply("235 Authenticated"),
                  TSmtpPeer::Reply("550 5.7.1 Sender refused")});
  TVezavuClientSMTP client("127.0.0.1", Peer.Port());
  client.Connect();
  client.Hello("reporter", "s3cret!");
  const std::string error = ErrorOf([&] { client.MailFrom("bugs@brx.test"); });

  const std::string host = LocalHostName();
  ASSERT_FALSE(host.empty());
  const std::vector<std::string> expected = {"EHLO " + host,
                                             "RSET",
                                             "AUTH LOGIN",
                                             Base64Encode("reporter"),
                                             Base64Encode("s3cret!"),
                                             "MAIL FROM:<bugs@brx.test>"};
  EXPECT_EQ(Peer.Conversations().at(0).Commands, expected);
  // The whole log is the message, once; both lines of the "EHLO" reply were
  // read as one reply before "RSET" went out.
  EXPECT_EQ(
      error,
      ConnectLine() + "220 brx.test ESMTP\r\nEHLO " + host +
          "\r\n250-brx.test\r\n250 AUTH LOGIN\r\nRSET\r\n250 Reset\r\nAUTH LOGIN\r\n334 VXNlcm5hbWU6\r\n"
          "****\r\n334 UGFzc3dvcmQ6\r\n****\r\n235 Authenticated\r\nMAIL FROM:<bugs@brx.test>\r\n"
          "550 5.7.1 Sender refused\r\n");
  for (const std::string& secret :
       {std::string("reporter"), std::string("s3cret!"), Base64Encode("reporter"), Base64Encode("s3cret!")})
    EXPECT_EQ(error.find(secret), std::string::npos) << secret;
}

TEST_F(ClientSMTP, PlainDialogueSendsTheMessageTransparently) {
  // Lines "." and ".NET" would end the mail early and lose a dot unstuffed;
  // the lines after them take the text over several chunks.
  std::string message = "Report follows\r\n.\r\n.NET runtime\r\n";
  for (int i = 0; i < 40; ++i) message += "line " + std::to_string(i) + std::string(90, '-') + "\r\n";
  std::vector<std::pair<int, int>> progress;
  {
    TVezavuClientSMTP client("127.0.0.1", Peer.Port());
    client.Connect();
    client.Hello("", "");
    // Sent as it is, not with a second line end; an empty command is not
    // sent at all.
    EXPECT_TRUE(client.SendCommand("NOOP\r\n", {250}));
    EXPECT_FALSE(client.SendCommand("", {250}));
    client.MailFrom("bugs@brx.test");
    client.RcptTo("dev@brx.test");
    client.Data();
    client.OnSent = [&](TVezavuClientSocket&, int position, int total) {
      progress.emplace_back(position, total);
    };
    client.SendMessageText(message);
  }
  // Freeing the client ends the conversation; no "QUIT" is sent.
  ASSERT_TRUE(Peer.WaitForEnded(1, 5000));
  const TSmtpPeer::TConversation conversation = Peer.Conversations().at(0);
  const std::vector<std::string> expected = {
      "HELO " + LocalHostName(), "RSET", "NOOP", "MAIL FROM:<bugs@brx.test>",
      "RCPT TO:<dev@brx.test>",  "DATA"};
  EXPECT_EQ(conversation.Commands, expected);
  EXPECT_NE(conversation.Received.find("NOOP\r\nMAIL FROM:"), std::string::npos);
  EXPECT_EQ(conversation.DataText, SMTPDataText(message) + "\r\n");
  EXPECT_NE(conversation.DataText.find("\r\n..\r\n..NET runtime\r\n"), std::string::npos);
  EXPECT_EQ(conversation.Unstuffed, message);

  // One call per chunk of at most 1,024 characters, the position one past
  // what was sent.
  const int total = int(SMTPDataText(message).size() + 2);
  ASSERT_EQ(progress.size(), size_t((total + 1023) / 1024));
  for (size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].second, total);
    EXPECT_EQ(progress[i].first, std::min(int(i + 1) * 1024, total) + 1);
  }
}

TEST_F(ClientSMTP, RefusalsRaiseTheSocketLog) {
  struct TCase {
    const char* Name;
    std::vector<TSmtpPeer::TReply> Script;
    std::string Log;  // after the connect line
  };
  const std::string helo = "HELO " + LocalHostName() + "\r\n";
  const std::vector<TCase> cases = {
      {"greeting", {TSmtpPeer::Reply("554 No service")}, "554 No service\r\n"},
      {"after the greeting",
       {TSmtpPeer::Reply("220 brx.test"), TSmtpPeer::Reply("421 4.3.2 Service not available")},
       "220 brx.test\r\n" + helo + "421 4.3.2 Service not available\r\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Peer.SetScript(c.Script);
    TVezavuClientSMTP client("127.0.0.1", Peer.Port());
    const std::string error = ErrorOf([&] {
      client.Connect();
      client.Hello("", "");
    });
    EXPECT_EQ(error, ConnectLine() + c.Log);
  }
}

TEST_F(ClientSMTP, AnAddressThatWouldBreakItsCommandGoesNowhere) {
  // A line break in an address would make a command of its own, a ">" or
  // a blank would end the path and add parameters; the peer sees only the
  // good addresses.
  const std::vector<std::string> bad = {"support@brx.test>\r\nRCPT TO:<attacker@evil.test>",
                                        "support@brx.test>\nRCPT TO:<attacker@evil.test>",
                                        std::string("sup\0port@brx.test", 17), "sup\tport@brx.test",
                                        "sup\x7Fport@brx.test",
                                        "support@brx.test> NOTIFY=SUCCESS ORCPT=rfc822;attacker@evil.test",
                                        "support@brx.test>NOTIFY=NEVER", "<support@brx.test", "sup port@brx.test"};
  TVezavuClientSMTP client("127.0.0.1", Peer.Port());
  client.Connect();
  client.Hello("", "");
  for (const std::string& address : bad) {
    SCOPED_TRACE(testing::PrintToString(address));
    const std::string refusal = "Invalid e-mail address: \"" + FlattenControlChars(address) + "\"";
    EXPECT_EQ(ErrorOf([&] { client.MailFrom(address); }).substr(0, refusal.size()), refusal);
  }
  client.MailFrom("bugs@brx.test");
  for (const std::string& address : bad) {
    const std::string refusal = "Invalid e-mail address: \"";
    EXPECT_EQ(ErrorOf([&] { client.RcptTo(address); }).substr(0, refusal.size()), refusal);
  }
  client.RcptTo("dev@brx.test");
  client.Disconnect();
  ASSERT_TRUE(Peer.WaitForEnded(1, 5000));
  const TSmtpPeer::TConversation conversation = Peer.Conversations().at(0);
  const std::vector<std::string> expected = {"HELO " + LocalHostName(), "RSET", "MAIL FROM:<bugs@brx.test>",
                                             "RCPT TO:<dev@brx.test>"};
  EXPECT_EQ(conversation.Commands, expected);
  EXPECT_EQ(conversation.Received.find("sup"), std::string::npos);
}

TEST_F(ClientSMTP, ARefusedMessageIsLoggedByItsSizeNotItsText) {
  // The log is the error's message, which a warning shows in a box.
  Peer.SetScript({TSmtpPeer::Reply("220 brx.test"), TSmtpPeer::Reply("250 Hello"), TSmtpPeer::Reply("250 Reset"),
                  TSmtpPeer::Reply("250 Sender"), TSmtpPeer::Reply("250 Recipient"), TSmtpPeer::Reply("354 Go"),
                  TSmtpPeer::Reply("552 5.3.4 Message too big")});
  const std::string message(200000, 'M');
  TVezavuClientSMTP client("127.0.0.1", Peer.Port());
  client.Connect();
  client.Hello("", "");
  client.MailFrom("bugs@brx.test");
  client.RcptTo("dev@brx.test");
  client.Data();
  const std::string error = ErrorOf([&] { client.SendMessageText(message); });
  const size_t sent = SMTPDataText(message).size() + 2;
  EXPECT_EQ(error, ConnectLine() + "220 brx.test\r\nHELO " + LocalHostName() +
                       "\r\n250 Hello\r\nRSET\r\n250 Reset\r\nMAIL FROM:<bugs@brx.test>\r\n250 Sender\r\n"
                       "RCPT TO:<dev@brx.test>\r\n250 Recipient\r\nDATA\r\n354 Go\r\n<message, " +
                       std::to_string(sent) + " bytes>\r\n552 5.3.4 Message too big\r\n");
}

TEST_F(ClientSMTP, StalledGreetingTimesOut) {
  Peer.SetScript({TSmtpPeer::Stall()});
  TVezavuClientSMTP client("127.0.0.1", Peer.Port(), 1500);
  const uint64_t start = GetTickCount64();
  const std::string error = ErrorOf([&] { client.Connect(); });
  const uint64_t elapsed = MsSince(start);
  EXPECT_EQ(error, "Socket timeout.\r\nSocket log:\r\n" + ConnectLine());
  EXPECT_GE(elapsed, 1500u - 40);
  EXPECT_LT(elapsed, 1500u + 1000);
}

TEST_F(ClientSMTP, BlackHoledConnectEndsAtTheTimeout) {
  const uint16_t port = Peer.BlackHolePort();
  TVezavuClientSocket socket("127.0.0.1", port, true, 1000);
  const uint64_t start = GetTickCount64();
  const std::string error = ErrorOf([&] { socket.Connect(); });
  const uint64_t elapsed = MsSince(start);
  EXPECT_EQ(error.rfind("Connection error: \"", 0), 0u) << error;
  EXPECT_GE(elapsed, 1000u - 40);
  EXPECT_LT(elapsed, 1000u + 1500);
  EXPECT_FALSE(socket.Connected());
  EXPECT_EQ(socket.Handle(), INVALID_SOCKET);
}

TEST_F(ClientSMTP, DataThatNeverPausesEndsAtItsBounds) {
  struct TCase {
    const char* Name;
    TSmtpPeer::TReply Greeting;
    uint32_t Timeout;
  };
  // A trickle never leaves a second of silence: the time-out ends the read.
  // A flood ends it at 64 KiB long before.
  const std::vector<TCase> cases = {
      {"trickle", TSmtpPeer::Endless("220-still here\r\n", 50), 1500},
      {"flood", TSmtpPeer::Endless(std::string(4096, 'x'), 0), 20000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Peer.SetScript({c.Greeting});
    TVezavuClientSocket socket("127.0.0.1", Peer.Port(), true, c.Timeout);
    socket.Connect();
    const uint64_t start = GetTickCount64();
    const std::string reply = socket.ReadReply();
    const uint64_t elapsed = MsSince(start);
    // The log keeps a short reply whole, a long one's start and end.
    const std::string& log = socket.Log();
    if (reply.size() <= MaxLoggedRead) {
      EXPECT_EQ(log, ConnectLine() + reply);
    } else {
      EXPECT_LE(log.size(), ConnectLine().size() + MaxLoggedRead + 40);
      EXPECT_EQ(log.rfind(ConnectLine() + reply.substr(0, MaxLoggedRead / 2), 0), 0u);
      EXPECT_EQ(log.substr(log.size() - MaxLoggedRead / 8), reply.substr(reply.size() - MaxLoggedRead / 8));
    }
    if (c.Timeout == 1500) {
      EXPECT_GE(elapsed, 1500u - 40);
      EXPECT_LT(elapsed, 1500u + 1000);
      EXPECT_EQ(reply.rfind("220-still here\r\n220-still here\r\n", 0), 0u);
    } else {
      EXPECT_EQ(reply.size(), MaxReadAvailable);
      EXPECT_LT(elapsed, 10000u);
    }
  }
}

TEST_F(ClientSMTP, UnresolvableHostConnectsNowhere) {
  // Linux, and so Wine, would take the unresolved 0.0.0.0 for this machine,
  // where the peer listens on the same port. A label over 63 characters
  // fails the lookup without asking any resolver.
  const std::string host = std::string(64, 'n') + ".brx.invalid";
  TVezavuClientSMTP client(host, Peer.Port(), 2000);
  const std::string error = ErrorOf([&] { client.Connect(); });
  EXPECT_EQ(error.rfind("Connection error: \"", 0), 0u) << error;
  EXPECT_FALSE(client.Connected());
  EXPECT_FALSE(Peer.WaitForConnections(1, 300));
}

std::string Utf8(const std::string& ansi) {
  std::wstring wide(ansi.size(), L'\0');
  wide.resize(size_t(MultiByteToWideChar(CP_ACP, 0, ansi.data(), int(ansi.size()), &wide[0], int(wide.size()))));
  std::string utf8(wide.size() * 3, '\0');
  utf8.resize(size_t(WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), &utf8[0], int(utf8.size()),
                                         nullptr, nullptr)));
  return utf8;
}

// The system's code page in, UTF-8 encoded 7-bit out.
TEST_F(ClientSMTP, EightBitTextAndNamesArriveEncoded) {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  const std::string name = "Bericht \xE4 " + std::to_string(GetCurrentProcessId()) + ".bin";
  const std::string file = std::string(temp) + name;
  {
    TFileStream stream(file, fmCreate);
    stream.WriteBuffer("data", 4);
  }
  TStringList files;
  files.Add(file);
  LibraryState().Options = std::make_unique<TVezavuModuleOptionsEx>(false, "");
  const bool sent = SendSMTPMessage("bugs@brx.test", "127.0.0.1", files, TStringList(), "Fehler \xF6\xFC",
                                    "St\xF6rung", "dev@brx.test", "", "", Peer.Port());
  LibraryState().Options.reset();
  DeleteFileA(file.c_str());
  EXPECT_TRUE(sent);
  ASSERT_TRUE(Peer.WaitForEnded(1, 5000));
  const std::string mail = Peer.Conversations().at(0).Unstuffed;
  for (char c : mail) ASSERT_LT(uint8_t(c), 128u) << mail.substr(0, 1000);
  EXPECT_NE(mail.find("\r\nSubject: =?utf-8?B?" + Base64Encode(Utf8("St\xF6rung")) + "?=\r\n"), std::string::npos);
  const auto escaped = [](char escape, const std::string& bytes) {
    std::string text;
    for (char c : bytes) {
      char pair[4];
      std::snprintf(pair, sizeof pair, "%c%02X", escape, uint8_t(c));
      text += pair;
    }
    return text;
  };
  EXPECT_NE(mail.find("charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nFehler " +
                      escaped('=', Utf8("\xF6\xFC")) + "\r\n"),
            std::string::npos)
      << mail.substr(0, 1000);
  EXPECT_NE(mail.find("        filename*=utf-8''Bericht%20" + escaped('%', Utf8("\xE4")) + "%20"), std::string::npos)
      << mail.substr(0, 1000);
}

TEST_F(ClientSMTP, FloodedRepliesLeaveABoundedLogAndWarning) {
  // Each reply some 60 KiB of continuation lines, the last one its own.
  const auto flood = [](const std::string& code, const std::string& last) {
    std::string reply;
    for (int i = 0; i < 60; ++i) reply += code + "-" + std::string(1020, char('a' + i % 26)) + "\r\n";
    return TSmtpPeer::Reply(reply + code + " " + last);
  };
  Peer.SetScript({flood("220", "brx.test"), flood("250", "Hello"), flood("250", "Reset"), flood("250", "Sender"),
                  flood("550", "5.1.1 No such user")});
  LibraryState().Options = std::make_unique<TVezavuModuleOptionsEx>(false, "");
  ClearWarning();
  const bool sent = SendSMTPMessage("bugs@brx.test", "127.0.0.1", TStringList(), TStringList(), "Body", "Report",
                                    "dev@brx.test", "", "", Peer.Port());
  LibraryState().Options.reset();
  EXPECT_FALSE(sent);
  const std::string warning = LastWarning().Message;
  EXPECT_LE(warning.size(), MaxWarningText);
  // The start of the conversation and each reply's end are what tell.
  EXPECT_EQ(warning.rfind("[SMTP] " + ConnectLine() + "220-aaaa", 0), 0u) << warning.substr(0, 200);
  size_t at = 0;
  for (const char* end : {"220 brx.test\r\nHELO ", "250 Hello\r\nRSET\r\n", "250 Reset\r\nMAIL FROM:",
                          "250 Sender\r\nRCPT TO:", "550 5.1.1 No such user\r\n"}) {
    at = warning.find(end, at);
    EXPECT_NE(at, std::string::npos) << end;
  }
  EXPECT_EQ(warning.substr(warning.size() - 24), "550 5.1.1 No such user\r\n");
}

// The peer takes 1 KiB every 20 ms: no single wait runs out, yet the mail's
// megabytes would take minutes. The conversation's deadline ends it.
TEST_F(ClientSMTP, AConversationEndsAtTheDeadlineOfItsSize) {
  Peer.SetReadTrickle(1024, 20);
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  const std::string file = std::string(temp) + "brx smtp deadline " + std::to_string(GetCurrentProcessId()) + ".bin";
  const std::string bytes(6 << 20, 'x');
  {
    TFileStream stream(file, fmCreate);
    stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  }
  LibraryState().Options = std::make_unique<TVezavuModuleOptionsEx>(false, "");
  SetSendTimeLimit(8000, 10);
  ClearWarning();
  TStringList files;
  files.Add(file);
  // The limit of this mail: 8 s and 10 ms for each 16 KiB, about 13 s.
  const uint64_t limit =
      SendTimeLimit(SMTPMessageData(TMailHeader(), "Body", {{"x.bin", bytes.data(), bytes.size()}}).size());
  const uint64_t start = GetTickCount64();
  const bool sent = SendSMTPMessage("bugs@brx.test", "127.0.0.1", files, TStringList(), "Body", "Report",
                                    "dev@brx.test", "", "", Peer.Port());
  const uint64_t elapsed = MsSince(start);
  const TWarning warning = LastWarning();
  SetSendTimeLimit(kSendTimeBase, kSendTimePer16KiB);
  LibraryState().Options.reset();
  DeleteFileA(file.c_str());
  EXPECT_FALSE(sent);
  EXPECT_EQ(warning.Message.rfind("[SMTP] Socket timeout.\r\nSocket log:\r\n", 0), 0u) << warning.Message.substr(0, 300);
  EXPECT_GE(elapsed, limit - 100);
  EXPECT_LT(elapsed, limit + 10000);
}

// Every reply waits out a second of silence: the conversation up to the
// message takes about six, so the limits leave it room.
TEST_F(ClientSMTP, OneDeadlineCoversTheLookupTheConversationAndTheLastAnswer) {
  using K = TDnsPeer::TKind;
  const TSmtpPeer::TReply ok = TSmtpPeer::Reply("250 OK");
  struct TCase {
    const char* Name;
    bool Direct;
    TDnsPeer::TAnswer Exchanger;
    std::vector<TSmtpPeer::TReply> Script;
    uint32_t LimitMs;
  };
  TDnsPeer::TAnswer silent, late;
  silent.Kind = K::Silence;
  late.Kind = K::Exchanger;
  late.Exchanger = "127.0.0.1.";
  late.DelayMs = 2500;
  const std::vector<TCase> cases = {
      // The machine's resolvers would take three tries of ten seconds.
      {"silent lookup", true, silent, {}, 2500},
      // The exchanger comes late, and its greeting never: the conversation
      // has only what the lookup left.
      {"late lookup, stalled greeting", true, late, {TSmtpPeer::Stall()}, 4500},
      // The answer to the message begins "250" and goes on for ever: no
      // answer is no success.
      {"endless last answer", false, silent, {TSmtpPeer::Reply("220 brx.test"), ok, ok, ok, ok, TSmtpPeer::Reply("354 Go"),
        TSmtpPeer::Endless("250-still queuing\r\n", 100)}, 9000},
  };
  TDnsPeer dns;
  SetDNSLookup({{"127.0.0.1"}, dns.Port()});
  LibraryState().Options = std::make_unique<TVezavuModuleOptionsEx>(false, "");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    dns.SetScript({c.Exchanger, c.Exchanger, c.Exchanger});
    Peer.SetScript(c.Script);
    SetSendTimeLimit(c.LimitMs, 0);
    ClearWarning();
    const uint64_t start = GetTickCount64();
    const bool sent = SendSMTP(c.Direct, "bugs@brx.test", "127.0.0.1", TStringList(), TStringList(), "Body", "Report",
                               "dev@brx.test", "", "", Peer.Port());
    const uint64_t elapsed = MsSince(start);
    EXPECT_FALSE(sent);
    const std::string warning = LastWarning().Message;
    EXPECT_EQ(warning.rfind("[SMTP] Socket timeout.", 0), 0u) << warning.substr(0, 300);
    EXPECT_GE(elapsed, c.LimitMs - 100);
    EXPECT_LT(elapsed, c.LimitMs + 1500);
  }
  SetSendTimeLimit(kSendTimeBase, kSendTimePer16KiB);
  SetDNSLookup(TDNSLookup());
  LibraryState().Options.reset();
}

TEST(SMTPDataText, LineEndsAndLeadingDots) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."},
      {"text", "text\r\n."},
      {"text\r\n", "text\r\n."},
      {".", "..\r\n."},
      {"a\n.b\rc\r\n", "a\r\n..b\r\nc\r\n."},
      {"a\r\r\n..x\r\n", "a\r\n\r\n...x\r\n."},
      {"mid.dot\r\n", "mid.dot\r\n."},
  };
  for (const auto& c : cases) EXPECT_EQ(SMTPDataText(c.first), c.second) << c.first;
}

}  // namespace
