#pragma once
// The SMTP command layer over the client socket and the steps of one mail
// conversation. A refused step raises EVezavuSocketError with the whole
// socket log as its message. No "QUIT" is sent: the conversation ends when
// the client is freed and closes the socket.
#include <initializer_list>
#include <string>
#include <vector>

#include "sending/ClientSocket.h"

namespace RevavaRez {

// How long an SMTP client waits for a connection, a send and each reply.
constexpr uint32_t SMTPTimeout = 30000;

// The DATA text of a message, ready to go as one command: every bare CR or
// LF becomes CR LF, a "." that begins a line is doubled, a line end is
// added when the message lacks one, and the final "." follows (the command
// layer adds its CR LF). Without this a line "." would end the mail early
// and send the rest as commands, and the server would strip the first dot
// of ".NET".
std::string SMTPDataText(const std::string& Message);
// The same for a piece of a message that begins at a line start, appended
// to Out without a final line end or "."; true when the piece ends at a
// line start.
bool AppendDataText(std::string& Out, const char* Data, size_t Size);

// The machine's host name from the sockets library, at most 250
// characters.
std::string LocalHostName();

class TVezavuClientSMTP : public TVezavuClientSocket {
 public:
  TVezavuClientSMTP(const std::string& Host, uint16_t Port, uint32_t Timeout = SMTPTimeout)
      : TVezavuClientSocket(Host, Port, true, Timeout) {}

  // The inherited connect, then the greeting: anything but 220 raises.
  void Connect() override;

  // ReadReply; true when the reply's code (its leading digits) is one of
  // Codes. A reply that the time bound cut before its last line ended
  // raises "Socket timeout.".
  bool ExpectReply(const std::vector<int>& Codes);
  // Sends Command (CR LF added when it lacks one), logs it and expects one
  // of Codes; a refusal raises with the log as message. An empty command
  // is not sent and answers false.
  bool SendCommand(const std::string& Command, const std::vector<int>& Codes);

  // The greeting: with a user or a password "EHLO", "RSET" and "AUTH LOGIN"
  // with both in Base64, which enter the log as "****"; without them "HELO"
  // and "RSET".
  void Hello(const std::string& User, const std::string& Password);
  // An address with a control character, a "<", a ">" or a blank raises
  // before anything is sent (SMTPAddressRefusal): a line break would start
  // a command of its own, the others would add parameters.
  void MailFrom(const std::string& From);
  // 250 or 251.
  void RcptTo(const std::string& Recipient);
  void Data();
  // The message text through SMTPDataText; expects 250.
  void SendMessageText(const std::string& Message);
  // A DATA text made already (SMTPMessageData); expects 250. The log
  // records it as "<message, N bytes>".
  void SendDataText(const std::string& DataText);

 private:
  // SendCommand that logs LogAs in place of the command.
  bool SendCommandAs(const std::string& Command, const std::vector<int>& Codes, const std::string& LogAs);
  void RefuseUnsafe(const std::string& Address) const;
};

// The reply's code: its leading decimal digits; -1 when it has none (or
// more than fit any code).
int ReplyCode(const std::string& Reply);
// Whether a reply is whole: it ends with a line end, and its last line is
// no continuation ("250-").
bool WholeReply(const std::string& Reply);

}  // namespace RevavaRez
