#include "sending/ClientSMTP.h"

#include <algorithm>

#include "packing/Base64.h"

namespace RevavaRez {

std::string SMTPDataText(const std::string& Message) {
  std::string text;
  // Room for the final line and a few doubled dots; more grows as needed.
  text.reserve(Message.size() + Message.size() / 64 + 8);
  bool lineStart = true;
  const size_t size = Message.size();
  for (size_t i = 0; i < size; ++i) {
    const char c = Message[i];
    if (c == '\r' || c == '\n') {
      text += "\r\n";
      if (c == '\r' && i + 1 < size && Message[i + 1] == '\n') ++i;
      lineStart = true;
      continue;
    }
    if (lineStart && c == '.') text += '.';
    text += c;
    lineStart = false;
  }
  if (!lineStart) text += "\r\n";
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

bool TVezavuClientSMTP::ExpectReply(const std::vector<int>& Codes) {
  const int code = ReplyCode(ReadReply());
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

void TVezavuClientSMTP::MailFrom(const std::string& From) { SendCommand("MAIL FROM:<" + From + ">", {250}); }

void TVezavuClientSMTP::RcptTo(const std::string& Recipient) {
  SendCommand("RCPT TO:<" + Recipient + ">", {250, 251});
}

void TVezavuClientSMTP::Data() { SendCommand("DATA", {354}); }

void TVezavuClientSMTP::SendMessageText(const std::string& Message) {
  SendCommand(SMTPDataText(Message), {250});
}

}  // namespace RevavaRez
