#include "sending/ClientSMTP.h"

#include <algorithm>
#include <cstring>

#include "packing/Base64.h"
#include "sending/SMTPMessage.h"

namespace RevavaRez {

namespace {

// Whether any of the eight bytes is a CR or an LF.
inline bool HoldsLineEnd(uint64_t word) {
  const auto zeroByte = [](uint64_t v) { return (v - 0x0101010101010101ULL) & ~v & 0x8080808080808080ULL; };
  return (zeroByte(word ^ 0x0D0D0D0D0D0D0D0DULL) | zeroByte(word ^ 0x0A0A0A0A0A0A0A0AULL)) != 0;
}

// The first CR or LF at or after at; size when there is none. Eight bytes
// at a time up to the word that holds one.
size_t LineEnd(const char* data, size_t at, size_t size) {
  for (uint64_t word; size - at >= sizeof word; at += sizeof word) {
    std::memcpy(&word, data + at, sizeof word);
    if (HoldsLineEnd(word)) break;
  }
  while (at < size && data[at] != '\r' && data[at] != '\n') ++at;
  return at;
}

}  // namespace

bool AppendDataText(std::string& Out, const char* Data, size_t Size) {
  size_t at = 0;
  // Whole lines at a time: a mail is mostly attachment lines of 80
  // characters.
  while (at < Size) {
    if (Data[at] == '.') Out += '.';
    size_t end = LineEnd(Data, at, Size);
    Out.append(Data + at, end - at);
    if (end == Size) return false;
    Out += "\r\n";
    if (Data[end] == '\r' && end + 1 < Size && Data[end + 1] == '\n') ++end;
    at = end + 1;
  }
  return true;
}

std::string SMTPDataText(const std::string& Message) {
  std::string text;
  // Room for the final line and a few doubled dots; more grows as needed.
  text.reserve(Message.size() + Message.size() / 64 + 8);
  if (!AppendDataText(text, Message.data(), Message.size())) text += "\r\n";
  text += '.';
  return text;
}

std::string LocalHostName() {
  char name[251] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return std::string();
  return name;
}

int ReplyCode(const std::string& Reply) {
  int code = 0;
  size_t digits = 0;
  while (digits < Reply.size() && Reply[digits] >= '0' && Reply[digits] <= '9') {
    if (digits == 9) return -1;
    code = code * 10 + (Reply[digits] - '0');
    ++digits;
  }
  return digits == 0 ? -1 : code;
}

void TVezavuClientSMTP::Connect() {
  // The greeting came with the connection already made.
  if (Connected()) return;
  TVezavuClientSocket::Connect();
  if (!ExpectReply({220})) RaiseError(Log());
}

bool WholeReply(const std::string& Reply) {
  if (Reply.empty() || Reply.back() != '\n') return false;
  const size_t previous = Reply.size() >= 2 ? Reply.rfind('\n', Reply.size() - 2) : std::string::npos;
  const size_t last = previous == std::string::npos ? 0 : previous + 1;
  return Reply.size() - last <= 3 || Reply[last + 3] != '-';
}

bool TVezavuClientSMTP::ExpectReply(const std::vector<int>& Codes) {
  const std::string reply = ReadReply();
  // A reply still coming when the wait ran out is no answer: its first line
  // may say "250" while the server has not decided yet.
  if (ReadCut() && !WholeReply(reply)) RaiseError("Socket timeout.");
  const int code = ReplyCode(reply);
  return code >= 0 && std::find(Codes.begin(), Codes.end(), code) != Codes.end();
}

bool TVezavuClientSMTP::SendCommandAs(const std::string& Command, const std::vector<int>& Codes,
                                      const std::string& LogAs) {
  if (Command.empty()) return false;
  const bool ended = Command.size() >= 2 && Command.compare(Command.size() - 2, 2, "\r\n") == 0;
  const std::string line = ended ? Command : Command + "\r\n";
  bool accepted = false;
  if (size_t(SendText(line)) == line.size()) {
    AppendLog(LogAs.empty() ? line : LogAs);
    accepted = ExpectReply(Codes);
  }
  // The log holds the dialogue already: it is the whole message.
  if (!accepted) RaiseError(Log());
  return true;
}

bool TVezavuClientSMTP::SendCommand(const std::string& Command, const std::vector<int>& Codes) {
  return SendCommandAs(Command, Codes, std::string());
}

void TVezavuClientSMTP::Hello(const std::string& User, const std::string& Password) {
  if (User.empty() && Password.empty()) {
    SendCommand("HELO " + LocalHostName(), {250});
    SendCommand("RSET", {250});
    return;
  }
  SendCommand("EHLO " + LocalHostName(), {250});
  SendCommand("RSET", {250});
  SendCommand("AUTH LOGIN", {334});
  // The log is every later error's message, which the warning writes to the
  // debugger output and shows in a box; Base64 hides nothing. An empty name
  // still goes as its (empty) line, where the server waits for one.
  SendCommandAs(Base64Encode(User) + "\r\n", {334}, "****\r\n");
  SendCommandAs(Base64Encode(Password) + "\r\n", {235}, "****\r\n");
}

void TVezavuClientSMTP::RefuseUnsafe(const std::string& Address) const {
  const std::string refusal = SMTPAddressRefusal(Address);
  if (!refusal.empty()) RaiseError(refusal);
}

void TVezavuClientSMTP::MailFrom(const std::string& From) {
  RefuseUnsafe(From);
  SendCommand("MAIL FROM:<" + From + ">", {250});
}

void TVezavuClientSMTP::RcptTo(const std::string& Recipient) {
  RefuseUnsafe(Recipient);
  SendCommand("RCPT TO:<" + Recipient + ">", {250, 251});
}

void TVezavuClientSMTP::Data() { SendCommand("DATA", {354}); }

void TVezavuClientSMTP::SendMessageText(const std::string& Message) { SendDataText(SMTPDataText(Message)); }

void TVezavuClientSMTP::SendDataText(const std::string& DataText) {
  // The log is every later error's message, which a warning shows in a box:
  // the message itself, attachments and all, would fill it.
  const bool ended = DataText.size() >= 2 && DataText.compare(DataText.size() - 2, 2, "\r\n") == 0;
  const size_t size = DataText.size() + (ended ? 0 : 2);
  SendCommandAs(DataText, {250}, "<message, " + std::to_string(size) + " bytes>\r\n");
}

}  // namespace RevavaRez
