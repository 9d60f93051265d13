#include "sending/SMTPMessage.h"

#include <algorithm>

#include "core/ExceptionLog.h"
#include "core/VArevText.h"
#include "packing/Base64.h"
#include "sending/ClientSMTP.h"

namespace RevavaRez {

namespace {

const std::string Boundary = MailBoundary;

}  // namespace

const char* AttachmentContentType(const std::string& Name) {
  return UpperCase(ExtractFileExt(Name)) == ".PNG" ? "image/png" : "application/octet-stream";
}

void AppendAttachmentPart(std::string& text, const std::string& Name, const void* Data, size_t Size) {
  // A full line of 80 characters is 60 bytes: each line is encoded straight
  // into its place, without a Base64 copy of the whole file first.
  constexpr size_t kLineBytes = MailBase64Line / 4 * 3;
  const size_t encodedSize = EncodedSize(Size);
  const size_t lines = encodedSize / MailBase64Line, tail = encodedSize - lines * MailBase64Line;
  text.reserve(text.size() + 256 + 2 * Name.size() + encodedSize + 2 * lines + 2);
  text += "\r\n--" + Boundary + "\r\nContent-Type: ";
  text += AttachmentContentType(Name);
  text += ";\r\n        name=\"" + Name + "\"\r\nContent-Transfer-Encoding: base64\r\n";
  text += "Content-Disposition: attachment;\r\n        filename=\"" + Name + "\"\r\n\r\n";
  const size_t start = text.size();
  text.resize(start + lines * (MailBase64Line + 2) + tail + 2);
  char* out = &text[start];
  const uint8_t* at = static_cast<const uint8_t*>(Data);
  size_t left = Size;
  for (size_t line = 0; line < lines; ++line, out += MailBase64Line + 2) {
    const size_t bytes = std::min(kLineBytes, left);
    Base64EncodeTo(at, bytes, out);
    at += bytes;
    left -= bytes;
    out[MailBase64Line] = '\r';
    out[MailBase64Line + 1] = '\n';
  }
  if (left != 0) Base64EncodeTo(at, left, out);
  out[tail] = '\r';
  out[tail + 1] = '\n';
}

namespace {

std::string BuildMessage(const TMailHeader& Header, const std::string& Body,
                         const std::vector<TMailAttachment>& Attachments, bool DataText) {
  // One buffer for the whole mail: the attachments are most of it.
  size_t size = 1024 + Header.From.size() + Header.Subject.size() + Header.Recipient.size() + Body.size() +
                (DataText ? Body.size() / 32 : 0);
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
  if (DataText)
    AppendDataText(text, Body.data(), Body.size());
  else
    text += Body;
  text += "\r\n";
  for (const TMailAttachment& attachment : Attachments)
    AppendAttachmentPart(text, attachment.Name, attachment.Data, attachment.Size);
  text += "--" + Boundary + "--\r\n";
  if (DataText) text += ".\r\n";
  return text;
}

}  // namespace

std::string SMTPMessageText(const TMailHeader& Header, const std::string& Body,
                            const std::vector<TMailAttachment>& Attachments) {
  return BuildMessage(Header, Body, Attachments, false);
}

std::string SMTPMessageData(const TMailHeader& Header, const std::string& Body,
                            const std::vector<TMailAttachment>& Attachments) {
  return BuildMessage(Header, Body, Attachments, true);
}

std::vector<std::string> SplitAddresses(const std::string& Addresses) {
  std::vector<std::string> parts, addresses;
  SplitBySet(",;", Addresses, parts);
  for (std::string& part : parts)
    if (!part.empty()) addresses.push_back(std::move(part));
  return addresses;
}

std::string AddressRefusal(const std::string& Address, bool NoQuotes) {
  for (char c : Address) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127 || (NoQuotes && c == '"'))
      return "Invalid e-mail address: \"" + FlattenControlChars(Address) + "\"";
  }
  return std::string();
}

std::string SMTPAddressRefusal(const std::string& Address) {
  if (Address.find_first_of("<> ") != std::string::npos)
    return "Invalid e-mail address: \"" + FlattenControlChars(Address) + "\"";
  return AddressRefusal(Address);
}

}  // namespace RevavaRez
