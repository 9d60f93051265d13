#pragma once
// A small SMTP server on 127.0.0.1 (ephemeral port) for the tests of the
// library's mail client. Each connection gets the greeting and then one
// reply per command line, from a script the test sets; past its end (or
// without one) it answers as a willing server would: 334 to "AUTH LOGIN"
// and the user line, 235 to the password line, 354 to "DATA", 250 to the
// rest. After a 354 it takes the DATA text up to the line "." and answers
// that as one more command. A reply may come in pieces with pauses, not at
// all (stall), or as data that never pauses. It logs every connection's
// command lines, bytes and DATA text (as received and un-stuffed), and can
// offer a port where connects stall. It runs on threads of its own and ends
// by itself after its lifetime even when a test forgets it.
#include <winsock2.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TSmtpPeer {
 public:
  struct TReply {
    enum class TKind {
      Text,     // the parts, PauseMs apart
      Stall,    // nothing, ever: the connection stays open
      Endless,  // the first part again and again, PauseMs apart, until the client goes
      Held,     // the parts once the test calls Release
    };
    TKind Kind = TKind::Text;
    std::vector<std::string> Parts;
    unsigned PauseMs = 0;
  };
  // One reply; CR LF is added when the text lacks it.
  static TReply Reply(const std::string& text);
  // The parts go in separate sends, pauseMs apart; sent as they are.
  static TReply Pieces(std::vector<std::string> parts, unsigned pauseMs);
  static TReply Stall();
  static TReply Endless(const std::string& chunk, unsigned pauseMs);
  static TReply Held(const std::string& text);

  struct TConversation {
    std::vector<std::string> Commands;  // the lines outside DATA text, without CR LF
    std::string Received;               // every byte, as it came
    std::string DataText;               // after a 354, up to and with the line "."
    std::string Unstuffed;              // DataText without that line, leading dots undone
    bool Ended = false;                 // the client has closed
  };

  explicit TSmtpPeer(unsigned lifetimeMs = 60000);
  ~TSmtpPeer();
  TSmtpPeer(const TSmtpPeer&) = delete;
  TSmtpPeer& operator=(const TSmtpPeer&) = delete;

  // For the connections made from now on: the greeting, then one reply per
  // command (the DATA text counts as one).
  void SetScript(std::vector<TReply> script);
  // For the connections made from now on: each read takes at most bytes,
  // with a small receive buffer, after a pause of pauseMs. 0 bytes reads as
  // fast as the client sends.
  void SetReadTrickle(size_t bytes, unsigned pauseMs);
  // Held replies go out, now and from now on.
  void Release();
  uint16_t Port() const { return FPort; }
  // A port on 127.0.0.1 whose listener never accepts and whose backlog the
  // peer has filled itself: a connect there stalls until the client gives
  // up. Opened on the first call.
  uint16_t BlackHolePort();

  std::vector<TConversation> Conversations();
  size_t Connections();
  // Bounded waits; false when the bound passed first.
  bool WaitForConnections(size_t count, unsigned timeoutMs);
  bool WaitForEnded(size_t count, unsigned timeoutMs);

  // Ends the server and every connection; called by the destructor too.
  void Shutdown();

 private:
  struct TConnection;
  void AcceptLoop();
  void Serve(std::shared_ptr<TConnection> connection);
  // False once the connection or the peer ended.
  bool SendReply(TConnection& connection, const TReply& reply);
  bool Pause(unsigned ms);  // false once the peer stops
  template <class Pred>
  bool WaitUntil(unsigned timeoutMs, Pred pred) {
    std::unique_lock<std::mutex> lock(FLock);
    return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
  }

  SOCKET FListener = INVALID_SOCKET;
  uint16_t FPort = 0;
  SOCKET FBlackHole = INVALID_SOCKET;
  uint16_t FBlackHolePort = 0;
  std::vector<SOCKET> FFillers;
  unsigned FLifetimeMs;
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FStopping = false;
  bool FReleased = false;
  size_t FTrickleBytes = 0;
  unsigned FTricklePauseMs = 0;
  std::shared_ptr<const std::vector<TReply>> FScript = std::make_shared<const std::vector<TReply>>();
  std::vector<std::shared_ptr<TConnection>> FConnections;
  std::vector<std::thread> FThreads;
  std::thread FAcceptThread;
};
