// The mail-exchanger lookup against a loopback DNS peer, which the lookup
// setting points it at: no query leaves the machine.
// clang-format off
// Winsock before anything that includes windows.h.
#include "DnsPeer.h"
// clang-format on
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "sending/ClientSocket.h"
#include "sending/MXLookup.h"

using namespace RevavaRez;

namespace {

class MXLookup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ESocketsInit(); }
  static void TearDownTestSuite() { ESocketsDone(false); }
  void TearDown() override { SetDNSLookup(TDNSLookup()); }

  void AskPeer(std::vector<std::string> servers) { SetDNSLookup({std::move(servers), Peer.Port()}); }

  // The message of the lookup's error, or "(none)".
  static std::string ErrorOf(const std::string& address, uint32_t t) {
    try {
      ResolveMX(address, t);
    } catch (const EVezavuSocketError& e) {
      return e.Message();
    }
    return "(none)";
  }

  TDnsPeer Peer;
};

TEST_F(MXLookup, AsksTheDomainAfterTheAt) {
  Peer.SetDefaultAnswer({TDnsPeer::TKind::Exchanger, "mail"});
  AskPeer({"127.0.0.1"});
  EXPECT_EQ(ResolveMX("user@brx.test", 3000), "mail.brx.test");
  const std::vector<TDnsPeer::TQuery> queries = Peer.Queries();
  ASSERT_EQ(queries.size(), 1u);
  // After the identifier.
  EXPECT_EQ(queries[0].Bytes.substr(2), std::string("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x03"
                                                    "brx\x04test\x00\x00\x0F\x00\x01",
                                                    24));
}

TEST_F(MXLookup, OnlyAnAnswerToTheQuestionIsTaken) {
  // A forger's reply comes first, naming an exchanger of its choice; the
  // server's answer follows at once. The forger guesses right all but one
  // thing each time.
  using F = TDnsPeer::TForgery;
  const F forgeries[] = {F::OtherId, F::NotResponse, F::NameError, F::OtherName, F::OtherType, F::OtherClass};
  for (F forgery : forgeries) {
    SCOPED_TRACE(int(forgery));
    Peer.SetScript({{TDnsPeer::TKind::Exchanger, "mail", forgery}});
    AskPeer({"127.0.0.1"});
    EXPECT_EQ(ResolveMX("dev@Brx.Test", 3000), "mail.Brx.Test");
  }
  // Nothing but a forgery: the try waits it out, and the next one asks
  // again.
  Peer.SetScript({{TDnsPeer::TKind::Silence, "", F::OtherId}, {TDnsPeer::TKind::Exchanger, "mail"}});
  EXPECT_EQ(ResolveMX("dev@brx.test", 300), "mail.brx.test");
  const std::vector<TDnsPeer::TQuery> queries = Peer.Queries();
  ASSERT_EQ(queries.size(), std::size(forgeries) + 2);
  // Each query has an identifier of its own, which a forger cannot know.
  size_t same = 0;
  for (const TDnsPeer::TQuery& query : queries) same += query.Bytes.substr(0, 2) == queries[0].Bytes.substr(0, 2);
  EXPECT_LT(same, queries.size());
}

TEST_F(MXLookup, UnusableAnswersMoveOnToTheNextTryAndServer) {
  // The broadcast address is refused by the socket: a socket error in each
  // of the first server's tries. The peer is the second and third server.
  using K = TDnsPeer::TKind;
  Peer.SetScript({{K::PointerLoop, "mail"},
                  {K::Truncated, "mail"},
                  {K::NoAnswer, ""},
                  {K::Silence, ""},
                  {K::Exchanger, "mx.relay."}});
  AskPeer({"255.255.255.255", "127.0.0.1", "127.0.0.1"});
  EXPECT_EQ(ResolveMX("dev@brx.test", 300), "mx.relay");
  EXPECT_EQ(Peer.Queries().size(), 5u);
}

TEST_F(MXLookup, ADomainThatNoQuestionCanHoldIsNeverAsked) {
  Peer.SetDefaultAnswer({TDnsPeer::TKind::Exchanger, "mail"});
  AskPeer({"127.0.0.1"});
  const std::string tooLong = std::string(64, 'x') + ".brx.test";
  for (const std::string& domain : {std::string("brx..test"), tooLong}) {
    EXPECT_EQ(ErrorOf("dev@" + domain, 300), "Cannot resolve the \"" + domain + "\" MX record.");
  }
  EXPECT_TRUE(Peer.Queries().empty());
}

TEST_F(MXLookup, SilenceWaitsEachTryThenFails) {
  // T = 300: tries of 150, 250 and 350 ms.
  AskPeer({"127.0.0.1"});
  const uint64_t start = GetTickCount64();
  // Each try is sent once the one before has waited its time, so its
  // arrival lies at least the waits so far after the ask. Measured from one
  // arrival to the next instead, a late arrival of the first would shorten
  // the gap on a busy machine.
  const double asked = Peer.Now();
  EXPECT_EQ(ErrorOf("brx.test", 300), "Cannot resolve the \"brx.test\" MX record.");
  const uint64_t elapsed = GetTickCount64() - start;
  const std::vector<TDnsPeer::TQuery> queries = Peer.Queries();
  ASSERT_EQ(queries.size(), 3u);
  EXPECT_EQ(queries[0].Domain, "brx.test");
  EXPECT_GE(queries[1].ArrivalMs - asked, 150 - 40);
  EXPECT_GE(queries[2].ArrivalMs - asked, 150 + 250 - 40);
  EXPECT_GE(elapsed, 750u - 40);
  EXPECT_LT(elapsed, 750u + 1000);
}

// An entry of the chain as the system lays it out: address and mask in
// 16-byte fields.
IP_ADDR_STRING Entry(const char* address, IP_ADDR_STRING* next) {
  IP_ADDR_STRING entry = {};
  entry.Next = next;
  std::memcpy(entry.IpAddress.String, address, std::min<size_t>(std::strlen(address), 16));
  std::strcpy(entry.IpMask.String, "255.255.255.0");
  return entry;
}

TEST(DNSServers, ChainThenTheFallback) {
  IP_ADDR_STRING last = Entry("192.168.1.1", nullptr);
  IP_ADDR_STRING zero = Entry(" 0.0.0.0", &last);
  IP_ADDR_STRING full = Entry("1234567890123456", &zero);  // no terminating zero in its field
  IP_ADDR_STRING first = Entry("10.0.0.1", &full);
  const std::vector<std::string> expected = {"10.0.0.1", "1234567890123456", "192.168.1.1",
                                             FallbackDNSServer};
  EXPECT_EQ(DNSServerList(&first), expected);
  EXPECT_EQ(DNSServerList(nullptr), std::vector<std::string>{FallbackDNSServer});
  // The machine's own list ends the same way.
  EXPECT_EQ(GetDNSServers().back(), FallbackDNSServer);
}

}  // namespace
