#include "sending/SMTPMessage.h"

#include <algorithm>
#include <cstring>

#include "core/ExceptionLog.h"
#include "core/VArevText.h"
#include "packing/Base64.h"
#include "sending/ClientSMTP.h"

namespace RevavaRez {

namespace {

const std::string Boundary = MailBoundary;
const char kHex[] = "0123456789ABCDEF";
// Longer lines a strict receiver refuses.
constexpr size_t kMaxLine = 998;
// Quoted-printable lines, with their soft line break's "=".
constexpr size_t kEncodedLine = 76;
// Bytes of text in one encoded word: its Base64 and the word's frame stay
// within a short header line.
constexpr size_t kWordBytes = 39;
// Parameter values up to this length go quoted, as they are.
constexpr size_t kPlainParameter = 200;
constexpr size_t kParameterSection = 60;

bool EightBit(char c) { return static_cast<unsigned char>(c) >= 128; }

bool HasEightBit(const std::string& text) { return std::any_of(text.begin(), text.end(), EightBit); }

// Whether the body can go as it is under "7bit": ASCII without NUL, no line
// over the limit, and the boundary nowhere in it, where it would end the
// part early.
bool Plain7Bit(const std::string& Body) {
  if (Body.find(Boundary) != std::string::npos) return false;
  size_t line = 0;
  for (char c : Body) {
    if (c == '\0' || EightBit(c)) return false;
    if (c == '\r' || c == '\n')
      line = 0;
    else if (++line > kMaxLine)
      return false;
  }
  return true;
}

// Every line end as CR LF, as the DATA text has them. The boundary begins
// with "=_", which this encoding never writes: "=" only starts a
// hexadecimal pair or a soft line break.
void AppendQuotedPrintable(std::string& out, const std::string& text) {
  size_t column = 0;
  const auto put = [&](const char* token, size_t size) {
    if (column + size > kEncodedLine - 1) {
      out += "=\r\n";
      column = 0;
    }
    out.append(token, size);
    column += size;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte == '\r' || byte == '\n') {
      if (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
      column = 0;
      continue;
    }
    // Blanks at a line's end would be lost on the way.
    const bool lineEnds = i + 1 == text.size() || text[i + 1] == '\r' || text[i + 1] == '\n';
    if ((byte >= 33 && byte <= 126 && byte != '=') || ((byte == ' ' || byte == '\t') && !lineEnds)) {
      put(&text[i], 1);
    } else {
      const char escape[3] = {'=', kHex[byte >> 4], kHex[byte & 15]};
      put(escape, 3);
    }
  }
}

// The subject as it goes: as it is when it can, else as encoded words
// ("=?utf-8?B?...?="), each of whole characters, on folded lines.
std::string SubjectText(const std::string& Subject) {
  if (!HasEightBit(Subject) && Subject.find("=?") == std::string::npos && Subject.size() <= kMaxLine - 9)
    return Subject;
  std::string text;
  for (size_t at = 0; at < Subject.size();) {
    size_t end = std::min(Subject.size(), at + kWordBytes);
    // Not within a UTF-8 sequence.
    while (end > at + 1 && end < Subject.size() && (static_cast<unsigned char>(Subject[end]) & 0xC0) == 0x80)
      --end;
    if (!text.empty()) text += "\r\n ";
    text += "=?utf-8?B?" + Base64Encode(Subject.data() + at, end - at) + "?=";
    at = end;
  }
  return text;
}

// One parameter line of a part's header, indented by eight blanks: quoted
// when the value can be, else by RFC 2231 in UTF-8, in numbered sections
// when long.
void AppendParameter(std::string& text, const std::string& Name, const std::string& Value) {
  const bool plain = Value.size() <= kPlainParameter && std::none_of(Value.begin(), Value.end(), [](char c) {
                       const unsigned char byte = static_cast<unsigned char>(c);
                       return byte < 32 || byte >= 127 || c == '"' || c == '\\';
                     });
  if (plain) {
    text += "        " + Name + "=\"" + Value + "\"\r\n";
    return;
  }
  std::string encoded = "utf-8''";
  for (char c : Value) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte != 0 && std::strchr("!#$&+-.^_`|~", c) != nullptr)) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 15];
    }
  }
  std::vector<std::string> sections;
  for (size_t at = 0; at < encoded.size();) {
    size_t end = std::min(encoded.size(), at + kParameterSection);
    // Not within a "%XX".
    if (end < encoded.size()) {
      if (encoded[end - 1] == '%')
        end -= 1;
      else if (encoded[end - 2] == '%')
        end -= 2;
    }
    sections.push_back(encoded.substr(at, end - at));
    at = end;
  }
  if (sections.size() == 1) {
    text += "        " + Name + "*=" + sections[0] + "\r\n";
    return;
  }
  for (size_t i = 0; i < sections.size(); ++i)
    text += "        " + Name + "*" + std::to_string(i) + "*=" + sections[i] + (i + 1 < sections.size() ? ";" : "") +
            "\r\n";
}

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
  text += ";\r\n";
  AppendParameter(text, "name", Name);
  text += "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n";
  AppendParameter(text, "filename", Name);
  text += "\r\n";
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
  text += "Subject: " + SubjectText(FlattenControlChars(Header.Subject)) + "\r\n";
  text += "To: <" + FlattenControlChars(Header.Recipient) + ">\r\n";
  text += "Content-Type: multipart/mixed; boundary=\"" + Boundary + "\";\r\nMIME-Version: 1.0\r\n";
  text += "Message-ID: <" + std::to_string(Header.Ticks) + "@" + MessageIDDomain + ">\r\n";
  text += "\r\n";
  // A body that cannot go as it is goes quoted-printable, with its lines
  // short, its bytes 7-bit and the boundary impossible in it.
  const bool plain = Plain7Bit(Body);
  std::string encoded;
  if (!plain) AppendQuotedPrintable(encoded, Body);
  const std::string& content = plain ? Body : encoded;
  text += "This is a multi-part message in MIME format\r\n\r\n--" + Boundary + "\r\nContent-Type: text/plain" +
          (plain ? "\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
                 : "; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n");
  if (DataText)
    AppendDataText(text, content.data(), content.size());
  else
    text += content;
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
