#pragma once
// The library's own small network client: a blocking TCP or UDP socket with
// time-outs and a running text log of the conversation. Every failure raises
// EVezavuSocketError, whose message carries that log. No wait on a peer is
// unbounded: sending holds the processing lock, so a peer that stalls must
// not hang the program.
//
// Windows sockets 1.1, as <windows.h> declares them: so this header mixes
// with any other, whichever comes first.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "base/Exception.h"

namespace RevavaRez {

// The internal-error handler passes over this class by name: a socket
// failure is the peer's, reported as a warning, not a bug of the library.
class EVezavuSocketError : public Exception {
 public:
  using Exception::Exception;
};

// One read ends at this many bytes, however long the peer keeps sending.
constexpr size_t MaxReadAvailable = 64 * 1024;
// What the log keeps of one read: all of it up to this size, of a longer
// one its start and its end. The log is every error's message.
constexpr size_t MaxLoggedRead = 1024;
// And of the whole conversation: its start and the latest rest.
constexpr size_t MaxLogSize = 8192;
// A read ends after this much silence.
constexpr unsigned ReadSilenceMs = 1000;
// Sends go out in chunks of this many characters, one progress call each.
constexpr size_t SendChunkSize = 1024;

class TVezavuClientSocket {
 public:
  enum TSocketType : int32_t { stStream = 1, stDatagram = 2 };
  // After each chunk of SendText: characters sent so far plus one, and the
  // text's length.
  using TSentEvent = std::function<void(TVezavuClientSocket& Sender, int Position, int Total)>;

  TVezavuClientSocket(const std::string& Host, uint16_t Port, bool Stream, uint32_t Timeout);
  // Closes the socket; never raises.
  virtual ~TVezavuClientSocket();
  TVezavuClientSocket(const TVezavuClientSocket&) = delete;
  TVezavuClientSocket& operator=(const TVezavuClientSocket&) = delete;

  // A tick (GetTickCount64) past which every wait of the conversation ends
  // and its next step raises "Socket timeout.", however the peer keeps each
  // single wait short; 0 for none.
  void SetDeadline(uint64_t Tick) { FDeadline = Tick; }
  uint64_t Deadline() const { return FDeadline; }

  // Nothing when connected. Otherwise creates the socket, resolves Host and
  // connects within Timeout (a datagram socket only fixes its peer); sends
  // then wait at most Timeout too. The log starts with the connect line.
  virtual void Connect();
  // Closes the socket and clears the address and the log. A failed close
  // raises and leaves everything as it was.
  virtual void Disconnect();

  // The host's first IPv4 address in network order; 0 (0.0.0.0) when the
  // lookup fails, with the lookup's error as the last socket error.
  static uint32_t ResolveHost(const std::string& Host);

  // The count sent; 0 when not connected, -1 when the call would block. A
  // failure disconnects and raises.
  int SendBuf(const void* Buffer, int Length);
  // Sends in chunks of at most SendChunkSize, each until it is all sent,
  // calling OnSent after each; answers the total sent, short of the
  // text's length when the connection went.
  int SendText(const std::string& Text);
  // Size -1 answers the number of bytes waiting; otherwise one receive.
  // 0 when not connected, -1 when the call would block. A failure
  // disconnects and raises.
  int RecvBuf(void* Buffer, int Size);

  // All data that arrives without a pause of more than ReadSilenceMs, at
  // most MaxReadAvailable bytes and only until Timeout has passed.
  std::string ReadAvailable();
  // ReadAvailable until some text arrived or Timeout has passed; empty on
  // time-out.
  std::string ReadWithTimeout();
  // ReadWithTimeout; nothing raises "Socket timeout.".
  std::string ReadReply();
  // Whether the last read ended at its time bound while the peer was still
  // sending, before a pause could end the text: it may be unfinished.
  bool ReadCut() const { return FReadCut; }
  // One datagram, waited for until Timeout has passed; empty on time-out.
  std::string ReadDatagram();

  // Family, port and address as the socket takes them.
  const sockaddr_in& Address() const { return FAddress; }
  const std::string& Host() const { return FHost; }
  uint16_t Port() const { return FPort; }
  TSocketType SocketType() const { return FSocketType; }
  uint32_t Timeout() const { return FTimeout; }
  bool Connected() const { return FConnected; }
  SOCKET Handle() const { return FHandle; }
  // The connect line, every command sent and every byte received.
  const std::string& Log() const { return FLog; }
  TSentEvent OnSent;

 protected:
  // Raises message, followed by the socket log when the message does not
  // hold it already.
  [[noreturn]] void RaiseError(const std::string& Message) const;
  [[noreturn]] static void RaiseError(const std::string& Message, const std::string& Log);
  // The format's "%s" filled with the system's text for a socket error.
  static std::string ErrorText(const char* Format, int Code);
  // Within MaxLogSize.
  void AppendLog(const std::string& Text) { AppendLog(Text.data(), Text.size()); }
  void AppendLog(const char* Text, size_t Size);

 private:
  // Steps that raise close the socket they opened: a failed connect leaves
  // no handle behind.
  void ConnectWithin(uint32_t Timeout);
  void CloseHandleQuietly();
  // A send or receive that failed with code: disconnects, then raises with
  // the log as it was before the disconnect.
  int Failed(const char* Format, int Code);
  std::string ReadAvailableUntil(uint64_t Deadline);
  // Ends the log of a read whose first Logged bytes went in as they came.
  void LogReadEnd(const std::string& Read, size_t Logged);
  // The tick a wait of ms from now ends at: at the deadline at the latest.
  uint64_t WaitEnd(uint32_t Ms) const;
  // The milliseconds of such a wait.
  uint32_t WaitLeft(uint32_t Ms) const;
  bool PastDeadline() const;

  sockaddr_in FAddress = {};
  std::string FHost;
  uint16_t FPort;
  TSocketType FSocketType;
  uint32_t FTimeout;
  bool FConnected = false;
  SOCKET FHandle = INVALID_SOCKET;
  std::string FLog;
  uint64_t FDeadline = 0;
  bool FReadCut = false;
  // The send time-out the socket has now.
  uint32_t FSendBound = 0;
};

// The library's start-up and shut-down of Windows sockets 1.1, counted:
// only the first set-up and the matching last shut-down act. At process
// exit the shut-down leaves Winsock alone: the sockets library may be gone
// already, and the process ends anyway.
void ESocketsInit();
void ESocketsDone(bool ProcessExit);

}  // namespace RevavaRez
