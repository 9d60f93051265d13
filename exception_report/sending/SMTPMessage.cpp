#include "sending/SMTPMessage.h"

#include "core/ExceptionLog.h"
#include "core/VArevText.h"
#include "packing/Base64.h"

namespace RevavaRez {

namespace {

const std::string Boundary = MailBoundary;

}  // namespace

const char* AttachmentContentType(const std::string& Name) {
  return UpperCase(ExtractFileExt(Name)) == ".PNG" ? "image/png" : "application/octet-stream";
}

void AppendAttachmentPart(std::string& text, const std::string& Name, const void* Data, size_t Size) {
  const std::string encoded = Base64Encode(Data, Size);
  const size_t lines = encoded.size() / MailBase64Line;
  text.reserve(text.size() + 256 + 2 * Name.size() + encoded.size() + 2 * lines + 2);
  text += "\r\n--" + Boundary + "\r\nContent-Type: ";
  text += AttachmentContentType(Name);
  text += ";\r\n        name=\"" + Name + "\"\r\nContent-Transfer-Encoding: base64\r\n";
  text += "Content-Disposition: attachment;\r\n        filename=\"" + Name + "\"\r\n\r\n";
  const char* at = encoded.data();
  for (size_t line = 0; line < lines; ++line, at += MailBase64Line) {
    text.append(at, MailBase64Line);
    text += "\r\n";
  }
  text.append(at, encoded.data() + encoded.size() - at);
  text += "\r\n";
}

std::string SMTPMessageText(const TMailHeader& Header, const std::string& Body, const std::string& Parts) {
  std::string text;
  text.reserve(512 + Header.From.size() + Header.Subject.size() + Header.Recipient.size() + Body.size() +
               Parts.size());
  text += "Date: " + MailDate(Header.Date) + "\r\n";
  text += "From: <" + FlattenControlChars(Header.From) + ">\r\n";
  text += "Subject: " + FlattenControlChars(Header.Subject) + "\r\n";
  text += "To: <" + FlattenControlChars(Header.Recipient) + ">\r\n";
  text += "Content-Type: multipart/mixed; boundary=\"" + Boundary + "\";\r\nMIME-Version: 1.0\r\n";
  text += "Message-ID: <" + std::to_string(Header.Ticks) + "@" + MessageIDDomain + ">\r\n";
  text += "\r\n";
  text += "This is a multi-part message in MIME format\r\n\r\n--" + Boundary +
          "\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\n";
  text += Body;
  text += "\r\n";
  text += Parts;
  text += "--" + Boundary + "--\r\n";
  return text;
}

std::vector<std::string> SplitAddresses(const std::string& Addresses) {
  std::vector<std::string> parts, addresses;
  SplitBySet(",;", Addresses, parts);
  for (std::string& part : parts)
    if (!part.empty()) addresses.push_back(std::move(part));
  return addresses;
}

}  // namespace RevavaRez
