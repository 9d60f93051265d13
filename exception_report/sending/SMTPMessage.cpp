#include "sending/SMTPMessage.h"

#include <cstring>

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
  const size_t start = text.size(), tail = encoded.size() - lines * MailBase64Line;
  text.resize(start + lines * (MailBase64Line + 2) + tail + 2);
  char* out = &text[start];
  const char* at = encoded.data();
  for (size_t line = 0; line < lines; ++line, at += MailBase64Line, out += MailBase64Line + 2) {
    std::memcpy(out, at, MailBase64Line);
    out[MailBase64Line] = '\r';
    out[MailBase64Line + 1] = '\n';
  }
  std::memcpy(out, at, tail);
  out[tail] = '\r';
  out[tail + 1] = '\n';
}

std::string SMTPMessageText(const TMailHeader& Header, const std::string& Body,
                            const std::vector<TMailAttachment>& Attachments) {
  // One buffer for the whole mail: the attachments are most of it.
  size_t size = 1024 + Header.From.size() + Header.Subject.size() + Header.Recipient.size() + Body.size();
  for (const TMailAttachment& attachment : Attachments)
    size += 300 + 2 * attachment.Name.size() + EncodedSize(attachment.Size) * 41 / 40;
  std::string text;
  text.reserve(size);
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
  for (const TMailAttachment& attachment : Attachments)
    AppendAttachmentPart(text, attachment.Name, attachment.Data, attachment.Size);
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
