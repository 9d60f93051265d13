#pragma once
// The text of a report's mail: the header lines, a plain-text part with the
// body and one Base64 part per attached file, as one MIME message. Built in
// memory; only reading the attached files touches the file system. The
// texts (subject, body, attachment names) come in UTF-8; what a strict
// receiver would not take as it is goes encoded: the subject as encoded
// words (RFC 2047), names by RFC 2231, the body quoted-printable.
#include <cstdint>
#include <string>
#include <vector>

#include "core/DateTime.h"

namespace RevavaRez {

constexpr char MailBoundary[] = "=_xcjvnxkbhvfkxzhfdbvzldjhfv";
// The domain of every Message-ID the library makes.
constexpr char MessageIDDomain[] = "reports.revavarez.brindolux";
// Base64 lines of an attachment, without their CR LF.
constexpr size_t MailBase64Line = 80;

struct TMailHeader {
  std::string From;
  std::string Subject;
  std::string Recipient;
  TDateTime Date = 0;
  uint32_t Ticks = 0;  // the Message-ID's number
};

// Appends one attachment part for the bytes: its headers with Name (quoted,
// or by RFC 2231 when it has 8-bit bytes, a quote, a backslash or a
// control character, or is long), then
// their Base64 text in lines of MailBase64Line characters, each full line
// followed by CR LF, the last partial line and its CR LF after it.
void AppendAttachmentPart(std::string& text, const std::string& Name, const void* Data, size_t Size);
// The content type of a file by its name: "image/png" for ".png" in any
// case, "application/octet-stream" otherwise.
const char* AttachmentContentType(const std::string& Name);

// An attached file's name and bytes; the bytes stay the caller's.
struct TMailAttachment {
  std::string Name;
  const void* Data = nullptr;
  size_t Size = 0;
};

// The whole message up to and with the closing boundary line, with a part
// for each attachment in order. The final "." and the transparency of the
// DATA text are the command layer's.
std::string SMTPMessageText(const TMailHeader& Header, const std::string& Body,
                            const std::vector<TMailAttachment>& Attachments);

// The same message as DATA text, ready to go as one command with its final
// "." and CR LF: SMTPDataText of SMTPMessageText plus CR LF, built in one
// pass. Only the body needs the transparency: the header lines (flattened)
// and the Base64 lines can neither begin with "." nor hold a bare CR or LF.
std::string SMTPMessageData(const TMailHeader& Header, const std::string& Body,
                            const std::vector<TMailAttachment>& Attachments);

// The recipients of a list separated by "," and ";", trimmed, without empty
// ones.
std::vector<std::string> SplitAddresses(const std::string& Addresses);

// Why an address cannot go into a mail command or a command line: a control
// character (a line break would start a command of its own) or, with
// NoQuotes, a double quote (it would end the quoted argument). Empty for an
// address that can go. An address may come from text a user typed.
std::string AddressRefusal(const std::string& Address, bool NoQuotes = false);
// The same for the path of "MAIL FROM:<...>" and "RCPT TO:<...>": also a
// "<", a ">" or a blank, which would end the path early and add the rest
// as the command's parameters.
std::string SMTPAddressRefusal(const std::string& Address);

}  // namespace RevavaRez
