// The mail's text built in memory: the attachment part's lines and type,
// the header lines and the parts in their order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/DateTime.h"
#include "core/ExceptionLog.h"
#include "packing/Base64.h"
#include "sending/ClientSMTP.h"
#include "sending/SMTPMessage.h"

using namespace RevavaRez;

namespace {

// Byte i is i * 7 + 3, wrapped to 8 bits (3, 10, 17, ...), so the data holds varied bytes, a LF
// among them, and never plain text.
std::string Bytes(size_t count) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  return bytes;
}

// Base64 takes each 3 bytes to 4 characters: 61 bytes give 21 groups, 84 characters, which is a
// line of 80 and a line of 4. 60 bytes make exactly 80, and 121 make 164, which is 80, 80 and 4.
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
    // The part opens with a CR LF, the fixed boundary's delimiter and the headers, ending in a
    // blank line.
    ASSERT_EQ(part.substr(0, head.size()), head);
    std::string lines, data;
    size_t length = 0;
    for (size_t i = head.size(); i < part.size(); ++i) {
      if (part.compare(i, 2, "\r\n") == 0) {
        // An empty line, such as the one after a full 80, shows as "|" alone.
        lines += (length ? std::to_string(length) : "") + "|";
        length = 0;
        // Skips the LF of the CR LF just counted.
        ++i;
      } else {
        data += part[i];
        ++length;
      }
    }
    EXPECT_EQ(lines, c.Lines);
    // With line ends removed, the data must decode to exactly the bytes given.
    EXPECT_EQ(Base64Decode(data), bytes);
  }
}

TEST(SMTPMessage, PngByItsExtensionInAnyCase) {
  // Only the last extension counts, in any case, and it must follow a dot: "png" alone is no
  // extension.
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
  // The largest 32-bit value, to show Ticks goes into the Message-ID in full as a decimal number.
  header.Ticks = 4294967295u;
  const std::string bytes = Bytes(61);
  // The parts are built with the same function that SMTPMessageText uses. The expected text
  // therefore checks the header, its order and the body part, and shows the attachments follow in
  // the order given.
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
  // Flattening leaves no CR, LF or tab in the subject's header line.
  EXPECT_EQ(FlattenControlChars("A\r\nsubject\t").find_first_of("\r\n\t"), std::string::npos);
}

TEST(SMTPMessage, TheDataTextIsTheMessageMadeTransparent) {
  TMailHeader header;
  header.From = ".from@brx.test\r";
  header.Subject = "\n.Subject\rline";
  header.Recipient = "to@brx.test";
  header.Date = EncodeDateTime(2024, 3, 5, 6, 7, 8);
  const std::string bytes = Bytes(121);
  // Bodies that are empty, a lone dot, lines that begin with a dot, bare CR and bare LF. Each
  // meets attachment sizes around a full base64 line of 80 (60 bytes). The header fields also
  // begin with dots and hold bare CR and LF.
  const char* const bodies[] = {"", ".", ".NET\r\n.\r\nlast", "bare\rCR and\nLF\r", "ends\r\n", "\n\n.\n"};
  const size_t sizes[] = {0, 1, 59, 60, 61, 121};
  for (const char* body : bodies) {
    for (size_t size : sizes) {
      SCOPED_TRACE(std::string(body) + " / " + std::to_string(size));
      const std::vector<TMailAttachment> attachments = {{"a.bin", bytes.data(), size}};
      // SMTPMessageData must give the same bytes as SMTPDataText applied to the whole message
      // text, followed by one CR LF.
      EXPECT_EQ(SMTPMessageData(header, body, attachments),
                SMTPDataText(SMTPMessageText(header, body, attachments)) + "\r\n");
    }
  }
}

// What a strict reader makes of a mail: its header fields unfolded, and
// its parts by the boundary that the header names.
struct TPart {
  // The header keeps the CR LF that ends its last field.
  std::string Header, Content;  // the content without the line end that belongs to the next delimiter
};
struct TReadMail {
  std::string Header;
  std::vector<TPart> Parts;
};

// Reads a well-formed mail the way a strict reader would. The header runs to its blank line, and
// the boundary comes from the header's boundary="..." parameter. A part starts at "CR LF
// --boundary" only at a line start, and "--" right after the boundary closes the list.
TReadMail ReadMail(const std::string& text) {
  TReadMail mail;
  const size_t headerEnd = text.find("\r\n\r\n");
  mail.Header = text.substr(0, headerEnd + 2);
  const std::string key = "boundary=\"";
  const size_t at = mail.Header.find(key) + key.size();
  const std::string delimiter = "\r\n--" + mail.Header.substr(at, mail.Header.find('"', at) - at);
  // The body begins at a line start: the line end before a first delimiter
  // is the header's blank line.
  const std::string body = text.substr(headerEnd + 2);
  size_t start = body.find(delimiter);
  while (start != std::string::npos) {
    const size_t lineEnd = body.find("\r\n", start + delimiter.size());
    // The closing delimiter: any text after it is not read as a part.
    if (body.compare(start + delimiter.size(), 2, "--") == 0) break;
    const size_t next = body.find(delimiter, lineEnd);
    // The part runs from after its delimiter line to the next delimiter, whose CR LF belongs to
    // that delimiter.
    const std::string part = body.substr(lineEnd + 2, next - lineEnd - 2);
    const size_t split = part.find("\r\n\r\n");
    // The split is at the part's blank line: the header keeps its last CR LF and the content
    // starts after the blank line.
    mail.Parts.push_back({part.substr(0, split + 2), part.substr(split + 4)});
    start = next;
  }
  return mail;
}

// An escape followed by two hex digits becomes that byte ("a%2Eb" gives "a.b"). An escape without
// two hex digits after it stays as it is.
std::string Unhex(const std::string& text, char escape) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == escape && i + 2 < text.size() + 0 && isxdigit(uint8_t(text[i + 1])) && isxdigit(uint8_t(text[i + 2]))) {
      plain += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      plain += text[i];
    }
  }
  return plain;
}

// Quoted-printable: soft line breaks go, "=XX" is the byte.
std::string UnQuotedPrintable(std::string text) {
  // Removing the soft breaks first joins "ab=\r\ncd=3D" into "abcd=3D", which Unhex turns into
  // "abcd=".
  for (size_t at; (at = text.find("=\r\n")) != std::string::npos;) text.erase(at, 3);
  return Unhex(text, '=');
}

// A field's value, unfolded; encoded words ("=?utf-8?B?...?=") decoded
// and the blanks between them dropped.
std::string FieldValue(const std::string& fields, const std::string& name) {
  // The leading CR LF lets the first field match the same "CR LF name: " pattern as the others;
  // "(none)" stands for a field that is absent.
  const std::string header = "\r\n" + fields;
  const size_t at = header.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "(none)";
  size_t end = at + 2;
  // Continuation lines begin with a space or tab, so the field goes on until a line start without
  // one. The search starts past the field's own CR LF.
  do end = header.find("\r\n", end + 2);
  while (header[end + 2] == ' ' || header[end + 2] == '\t');
  std::string value = header.substr(at + 4 + name.size(), end - at - 4 - name.size());
  // Unfolding removes only the CR LF and keeps the blank that followed it.
  for (size_t fold; (fold = value.find("\r\n")) != std::string::npos;) value.erase(fold, 2);
  std::string decoded;
  for (size_t i = 0; i < value.size();) {
    if (value.compare(i, 10, "=?utf-8?B?") == 0) {
      const size_t close = value.find("?=", i + 10);
      decoded += Base64Decode(value.substr(i + 10, close - i - 10));
      i = close + 2;
      // A single blank between two encoded words is dropped, so a subject split into many words
      // decodes without blanks added.
      if (value.compare(i, 11, " =?utf-8?B?") == 0) ++i;
    } else {
      decoded += value[i++];
    }
  }
  return decoded;
}

// A parameter of a part's header: quoted, or by RFC 2231 in UTF-8, whole
// or in numbered sections.
std::string Parameter(const std::string& header, const std::string& name) {
  // The leading space keeps "name" from matching inside "filename". The quoted form is tried
  // first.
  const std::string quoted = " " + name + "=\"";
  size_t at = header.find(quoted);
  if (at != std::string::npos) return header.substr(at + quoted.size(), header.find('"', at + quoted.size()) - at - quoted.size());
  std::string encoded;
  // Section -1 looks for the whole value as " name*="; if that is missing, it goes on to "
  // name*0*=", " name*1*=", and so on. The sections are joined until a number is missing.
  for (int section = -1;; ++section) {
    const std::string key = " " + name + (section < 0 ? std::string() : "*" + std::to_string(section)) + "*=";
    at = header.find(key);
    if (at == std::string::npos) {
      if (section < 0) continue;
      break;
    }
    // A section's value runs to the next ";" or to the end of its line.
    const size_t end = header.find_first_of(";\r", at);
    encoded += header.substr(at + key.size(), end - at - key.size());
    if (section < 0) break;
  }
  // Only UTF-8 with an empty language ("utf-8''") is accepted; any other form gives "(none)".
  if (encoded.compare(0, 7, "utf-8''") != 0) return "(none)";
  return Unhex(encoded.substr(7), '%');
}

// Every byte must be from 1 to 127, a CR must be followed by an LF, a LF must have a CR before it,
// and no line may exceed 998 characters. The 999th character of a line, or a CR at the very end,
// fails.
bool LinesAreLegal(const std::string& text) {
  size_t line = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t byte = uint8_t(text[i]);
    if (byte == 0 || byte >= 128) return false;
    if (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      line = 0;
      ++i;
    } else if (byte == '\r' || byte == '\n' || ++line > 998) {
      return false;
    }
  }
  return true;
}

TEST(SMTPMessage, TheBoundaryOccursNowhereInTheContent) {
  const std::string boundary = MailBoundary;
  // The body holds lines that look like a part's delimiter and the closing delimiter, and the
  // boundary inside a line.
  const std::string body = "Steps:\r\n--" + boundary + "\r\nContent-Type: text/html\r\n\r\n<b>injected</b>\r\n--" +
                           boundary + "--\r\nend, with " + boundary + " inside a line";
  const std::string bytes = Bytes(61);
  const std::string text = SMTPMessageText(TMailHeader(), body, {{"Report.rrl", bytes.data(), bytes.size()}});
  const TReadMail mail = ReadMail(text);
  // The reader still finds exactly the body part and the attachment, so none of the body's copies
  // of the boundary reached the text as a delimiter.
  ASSERT_EQ(mail.Parts.size(), 2u) << text;
  EXPECT_EQ(FieldValue(mail.Parts[0].Header, "Content-Type").rfind("text/plain", 0), 0u);
  EXPECT_EQ(FieldValue(mail.Parts[0].Header, "Content-Transfer-Encoding"), "quoted-printable");
  EXPECT_EQ(UnQuotedPrintable(mail.Parts[0].Content), body + "\r\n");
  EXPECT_EQ(Parameter(mail.Parts[1].Header, "filename"), "Report.rrl");
  // Only the header and the delimiters hold it.
  size_t count = 0;
  // Each find starts one character after the last match, so overlapping matches would also count.
  // The four are the header's parameter, two part delimiters and the closing delimiter.
  for (size_t at = text.find(boundary); at != std::string::npos; at = text.find(boundary, at + 1)) ++count;
  EXPECT_EQ(count, 4u);
}

TEST(SMTPMessage, LongLinesAndEightBitTextGoOutLegal) {
  // Texts arrive in UTF-8.
  const std::string umlauts = "St\xC3\xB6rung \xE2\x82\xAC";
  struct TCase {
    const char* Name;
    std::string Subject, Body, Attachment;
  };
  // The cases are UTF-8 text in the subject, the body and the file name; lines of 1200, 3000 and
  // 997 characters; and control bytes. The file name has a backslash and quotes, which cannot
  // stand raw inside a quoted parameter. In quoted-printable each "=" becomes "=3D", so the 997
  // "=" grow well past 998 characters.
  const std::vector<TCase> cases = {
      {"8-bit", "Absturz: " + umlauts, "Fehler: " + umlauts + "\r\nZeile 2 ", "Bericht " + umlauts + ".rrl"},
      {"long lines", std::string(1200, 's'), std::string(3000, 'b') + "\r\n" + std::string(997, '=') + "\t",
       std::string(240, 'n') + ".rrl"},
      {"long 8-bit", [&] {
         std::string many;
         for (int i = 0; i < 40; ++i) many += umlauts;
         return many;
       }(), "\x01\x7F" + umlauts, [&] {
         std::string many;
         for (int i = 0; i < 30; ++i) many += "\xC3\xA4\\\"";
         return many;
       }()},
  };
  const std::string bytes = Bytes(61);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TMailHeader header;
    header.Subject = c.Subject;
    const std::string text = SMTPMessageText(header, c.Body, {{c.Attachment, bytes.data(), bytes.size()}});
    EXPECT_TRUE(LinesAreLegal(text)) << text.substr(0, 2000);
    const TReadMail mail = ReadMail(text);
    EXPECT_EQ(FieldValue(mail.Header, "Subject"), c.Subject);
    ASSERT_EQ(mail.Parts.size(), 2u);
    EXPECT_EQ(FieldValue(mail.Parts[0].Header, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(FieldValue(mail.Parts[0].Header, "Content-Transfer-Encoding"), "quoted-printable");
    EXPECT_EQ(UnQuotedPrintable(mail.Parts[0].Content), c.Body + "\r\n");
    EXPECT_EQ(Parameter(mail.Parts[1].Header, "name"), c.Attachment);
    EXPECT_EQ(Parameter(mail.Parts[1].Header, "filename"), c.Attachment);
    std::string data = mail.Parts[1].Content;
    // Line ends are removed before decoding, so the data's split into lines does not affect the
    // decoded bytes.
    data.erase(std::remove(data.begin(), data.end(), '\r'), data.end());
    data.erase(std::remove(data.begin(), data.end(), '\n'), data.end());
    EXPECT_EQ(Base64Decode(data), bytes);
    // Dot-stuffed as DATA, the same mail.
    EXPECT_EQ(SMTPMessageData(header, c.Body, {{c.Attachment, bytes.data(), bytes.size()}}),
              SMTPDataText(text) + "\r\n");
  }
}

TEST(SMTPMessage, AddressesSplitAtCommaAndSemicolon) {
  const std::vector<std::string> expected = {"a@brx.test", "b@brx.test", "c@brx.test"};
  // Blanks are trimmed and empty entries, including the one after the last ";", are dropped.
  EXPECT_EQ(SplitAddresses(" a@brx.test ;b@brx.test,, ; c@brx.test;"), expected);
  // A text of only blanks and separators gives no address at all.
  EXPECT_TRUE(SplitAddresses(" ; , ").empty());
}

}  // namespace
