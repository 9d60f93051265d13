// The mail's text built in memory: the attachment part's lines and type,
// the header lines and the parts in their order.
#include <gtest/gtest.h>

#include <string>

#include "core/DateTime.h"
#include "core/ExceptionLog.h"
#include "packing/Base64.h"
#include "sending/ClientSMTP.h"
#include "sending/SMTPMessage.h"

using namespace RevavaRez;

namespace {

std::string Bytes(size_t count) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  return bytes;
}

TEST(SMTPMessage, AttachmentPartsBreakTheirBase64IntoLinesOf80) {
  struct {
    size_t Size;
    std::string Lines;  // the line lengths of the data, "|" for each CR LF
  } cases[] = {
      {61, "80|4|"},          // 84 characters
      {60, "80||"},           // a full last line still gets its CR LF after it
      {0, "|"},               // an empty file: no data, the closing CR LF
      {121, "80|80|4|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Size);
    const std::string bytes = Bytes(c.Size);
    std::string part;
    AppendAttachmentPart(part, "data.bin", bytes.data(), bytes.size());
    const std::string head =
        "\r\n--=_xcjvnxkbhvfkxzhfdbvzldjhfv\r\nContent-Type: application/octet-stream;\r\n"
        "        name=\"data.bin\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n"
        "        filename=\"data.bin\"\r\n\r\n";
    ASSERT_EQ(part.substr(0, head.size()), head);
    std::string lines, data;
    size_t length = 0;
    for (size_t i = head.size(); i < part.size(); ++i) {
      if (part.compare(i, 2, "\r\n") == 0) {
        lines += (length ? std::to_string(length) : "") + "|";
        length = 0;
        ++i;
      } else {
        data += part[i];
        ++length;
      }
    }
    EXPECT_EQ(lines, c.Lines);
    EXPECT_EQ(Base64Decode(data), bytes);
  }
}

TEST(SMTPMessage, PngByItsExtensionInAnyCase) {
  EXPECT_STREQ(AttachmentContentType("Screenshot.png"), "image/png");
  EXPECT_STREQ(AttachmentContentType("C:\\temp\\SHOT.PNG"), "image/png");
  EXPECT_STREQ(AttachmentContentType("shot.png.txt"), "application/octet-stream");
  EXPECT_STREQ(AttachmentContentType("png"), "application/octet-stream");
}

TEST(SMTPMessage, HeadersBodyAndPartsInTheirOrder) {
  TMailHeader header;
  header.From = "from@brx.test";
  header.Subject = "A\r\nsubject\t";
  header.Recipient = "to@brx.test";
  header.Date = EncodeDateTime(2024, 3, 5, 6, 7, 8);
  header.Ticks = 4294967295u;
  const std::string bytes = Bytes(61);
  std::string parts;
  AppendAttachmentPart(parts, "a.bin", bytes.data(), bytes.size());
  AppendAttachmentPart(parts, "b.png", bytes.data(), 1);
  const std::string text =
      SMTPMessageText(header, "Body line", {{"a.bin", bytes.data(), bytes.size()}, {"b.png", bytes.data(), 1}});
  EXPECT_EQ(text, "Date: " + MailDate(header.Date) +
                      "\r\nFrom: <from@brx.test>\r\nSubject: " + FlattenControlChars("A\r\nsubject\t") +
                      "\r\nTo: <to@brx.test>\r\n"
                      "Content-Type: multipart/mixed; boundary=\"=_xcjvnxkbhvfkxzhfdbvzldjhfv\";\r\n"
                      "MIME-Version: 1.0\r\nMessage-ID: <4294967295@" + MessageIDDomain +
                      ">\r\n\r\nThis is a multi-part message in MIME format\r\n\r\n--=_xcjvnxkbhvfkxzhfdbvzldjhfv\r\n"
                      "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\nBody line\r\n" +
                      parts + "--=_xcjvnxkbhvfkxzhfdbvzldjhfv--\r\n");
  EXPECT_EQ(FlattenControlChars("A\r\nsubject\t").find_first_of("\r\n\t"), std::string::npos);
}

TEST(SMTPMessage, TheDataTextIsTheMessageMadeTransparent) {
  TMailHeader header;
  header.From = ".from@brx.test\r";
  header.Subject = "\n.Subject\rline";
  header.Recipient = "to@brx.test";
  header.Date = EncodeDateTime(2024, 3, 5, 6, 7, 8);
  const std::string bytes = Bytes(121);
  const char* const bodies[] = {"", ".", ".NET\r\n.\r\nlast", "bare\rCR and\nLF\r", "ends\r\n", "\n\n.\n"};
  const size_t sizes[] = {0, 1, 59, 60, 61, 121};
  for (const char* body : bodies) {
    for (size_t size : sizes) {
      SCOPED_TRACE(std::string(body) + " / " + std::to_string(size));
      const std::vector<TMailAttachment> attachments = {{"a.bin", bytes.data(), size}};
      EXPECT_EQ(SMTPMessageData(header, body, attachments),
                SMTPDataText(SMTPMessageText(header, body, attachments)) + "\r\n");
    }
  }
}

TEST(SMTPMessage, AddressesSplitAtCommaAndSemicolon) {
  const std::vector<std::string> expected = {"a@brx.test", "b@brx.test", "c@brx.test"};
  EXPECT_EQ(SplitAddresses(" a@brx.test ;b@brx.test,, ; c@brx.test;"), expected);
  EXPECT_TRUE(SplitAddresses(" ; , ").empty());
}

}  // namespace
