// The MX query's bytes and the reading of replies, on replies the DNS peer
// builds and on broken ones: a reply comes from the network, so nothing in
// it may lead a reading outside it or round in circles.
// clang-format off
// Winsock before anything that includes windows.h.
#include "DnsPeer.h"
// clang-format on
#include <gtest/gtest.h>

#include "sending/MXQuery.h"

using namespace RevavaRez;

namespace {

const std::string QueryBytes(
    "\x41\x41\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x03"
    "brx\x04test\x00\x00\x0F\x00\x01",
    26);

TEST(MXQuery, QuestionIsTheDomainsLabels) {
  EXPECT_EQ(BuildMXQuery("brx.test", 0x4141), QueryBytes);
  // The root's empty label may close a name.
  EXPECT_EQ(BuildMXQuery("brx.test.", 0x4141), QueryBytes);
  const std::string label63(63, 'a');
  EXPECT_EQ(BuildMXQuery(label63 + ".test", 1).substr(12, 1), "\x3F");
}

TEST(MXQuery, ANameThatNoQuestionCanHoldIsRefused) {
  // Four labels of 63 and the root: 4 x 64 + 1 = 257 bytes on the wire;
  // one character less in the last label still fits.
  const std::string label63(63, 'a');
  const std::string longest = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  EXPECT_FALSE(BuildMXQuery(longest, 1).empty());
  const char* const refused[] = {"brx..test", ".brx.test", "brx.test..", "", "."};
  for (const char* domain : refused) EXPECT_EQ(BuildMXQuery(domain, 1), "") << domain;
  // Cut to 63, the label would ask for another domain.
  EXPECT_EQ(BuildMXQuery(std::string(64, 'a') + ".test", 1), "");
  EXPECT_EQ(BuildMXQuery(longest + "b", 1), "");
}

TEST(MXQuery, FirstAnswerGivesTheExchanger) {
  using K = TDnsPeer::TKind;
  struct TCase {
    K Kind;
    std::string Exchanger;
    std::string Expected;
  };
  const std::vector<TCase> cases = {
      {K::Exchanger, "mail", "mail.brx.test"},  // a label, then a pointer to the question
      {K::Exchanger, "mx1.mail.example.", "mx1.mail.example"},
      {K::NotMX, "afs", "afs.brx.test"},  // whatever stands at the exchanger's place
      {K::PointerLoop, "mail", ""},
      {K::Truncated, "mail", ""},
      {K::NoAnswer, "", ""},
  };
  for (const TCase& c : cases) {
    const std::string reply = TDnsPeer::ReplyTo(QueryBytes, {c.Kind, c.Exchanger});
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(ParseMXReply(reply), c.Expected) << int(c.Kind);
  }
}

TEST(MXQuery, AnAnswerRepeatsTheQuestionInAnyCase) {
  std::string reply = TDnsPeer::ReplyTo(QueryBytes, {TDnsPeer::TKind::Exchanger, "mail"});
  EXPECT_TRUE(AnswersQuery(reply, QueryBytes));
  reply.replace(13, 3, "BrX");
  EXPECT_TRUE(AnswersQuery(reply, QueryBytes));
  EXPECT_FALSE(AnswersQuery(reply.substr(0, QueryBytes.size() - 1), QueryBytes));
}

TEST(MXQuery, AuthorityRecordIsNoExchanger) {
  // Read as if it were an answer, the authority record would give a host
  // the report would be sent to.
  std::string reply = TDnsPeer::ReplyTo(QueryBytes, {TDnsPeer::TKind::NoAnswer, ""});
  EXPECT_EQ(ParseMXReply(reply), "");
  reply[7] = 1;
  EXPECT_EQ(ParseMXReply(reply), "hostmaster.brx.test");
}

TEST(MXQuery, ReadingStaysWithinTheReply) {
  const std::string good = TDnsPeer::ReplyTo(QueryBytes, {TDnsPeer::TKind::Exchanger, "mail"});
  // Every cut of a good reply reads nothing or the whole exchanger.
  for (size_t size = 0; size < good.size(); ++size) EXPECT_EQ(ParseMXReply(good.substr(0, size)), "") << size;

  // A pointer past the end, and pointers 16 deep (read) and 17 deep (not).
  std::string name = "\x04mail\xC0\x7F";
  size_t position = 1;
  EXPECT_EQ(ReadName(name, position), "");
  std::string chain =
      "\x03"
      "end";
  chain += '\0';
  for (int i = 0; i < 17; ++i) {
    chain += '\xC0';
    chain += char(i == 0 ? 0 : 5 + 2 * (i - 1));
  }
  position = 6 + 2 * 15;  // the 16th pointer
  EXPECT_EQ(ReadName(chain, position), "end");
  EXPECT_EQ(position, 6u + 2 * 15 + 2);
  position = 6 + 2 * 16;
  EXPECT_EQ(ReadName(chain, position), "");
  // A name that ends with the reply, without its terminating 0.
  position = 1;
  EXPECT_EQ(ReadName(std::string("\x04mail", 5), position), "");
}

}  // namespace
