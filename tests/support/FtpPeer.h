#pragma once
// A small FTP server on 127.0.0.1 (ephemeral port) for the tests of the
// report upload: USER, PASS, TYPE, PASV, STOR and QUIT, and 502 to anything
// else. A STOR takes the file over the passive data connection; the test
// can have the peer refuse the STOR of a name, close the data connection
// of one at once, before any byte, answer it after the data with a
// failure or slowly, or trickle its reply to a command. It logs every command line and
// stored file, runs on threads of its own and ends by itself after its
// lifetime even when a test forgets it.
#include <winsock2.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class TFtpPeer {
 public:
  struct TStored {
    std::string Name;   // the STOR argument
    std::string Bytes;  // what came over the data connection
  };

  explicit TFtpPeer(unsigned lifetimeMs = 60000);
  ~TFtpPeer();
  TFtpPeer(const TFtpPeer&) = delete;
  TFtpPeer& operator=(const TFtpPeer&) = delete;

  uint16_t Port() const { return FPort; }
  // A STOR of this name gets 550.
  void RefuseStore(const std::string& name);
  // A STOR of this name gets its data connection reset before the 150, and
  // 426 after it.
  void CloseDataEarly(const std::string& name);
  // A STOR of this name takes the whole file, then answers this line
  // instead of 226 (as a full disk's 451), one byte every pauseMs (0: at
  // once). The file counts as stored either way.
  void AnswerAfterData(const std::string& name, const std::string& reply, unsigned pauseMs = 0);
  // The reply to this command ("" for the greeting, "STOR" for its 150)
  // goes a byte every pauseMs.
  void TrickleReply(const std::string& verb, unsigned pauseMs);
  // From now on each read of a file's data takes at most bytes, with a
  // small receive buffer, after a pause of pauseMs; 0 bytes reads as fast
  // as the client sends.
  void SetDataTrickle(size_t bytes, unsigned pauseMs);

  // Every command line of every connection, in order, without CR LF.
  std::vector<std::string> Commands();
  // The files stored whole (the client closed the data connection).
  std::vector<TStored> Stored();
  // Bounded wait until as many connections have ended; false when the bound
  // passed first.
  bool WaitForEnded(size_t count, unsigned timeoutMs);

  // Ends the server and every connection; called by the destructor too.
  void Shutdown();

 private:
  struct TConnection;
  void AcceptLoop();
  void Serve(std::shared_ptr<TConnection> connection);
  // The next line from the control connection, without CR LF; false once the
  // client or the peer ends.
  bool ReadLine(TConnection& connection, std::string& line);
  // Waits for a connection on the listener; INVALID_SOCKET after the bound
  // or once the peer ends.
  SOCKET AcceptData(SOCKET listener, unsigned timeoutMs);
  // Everything until the client closes (at the trickle's pace); false when
  // the peer ended first.
  bool ReadAll(SOCKET data, std::string& bytes);
  // Sends the text a byte at a time after a pause each; false when the
  // client or the peer ended first.
  bool Trickle(SOCKET s, const std::string& text, unsigned pauseMs);
  bool Stopping();
  // Marks the peer stopping and shuts every connection down.
  void StopConnections();

  SOCKET FListener = INVALID_SOCKET;
  uint16_t FPort = 0;
  unsigned FLifetimeMs;
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FStopping = false;
  std::set<std::string> FRefused;
  std::set<std::string> FClosedEarly;
  struct TAnswer {
    std::string Reply;
    unsigned PauseMs = 0;
  };
  std::map<std::string, TAnswer> FAnswers;
  std::map<std::string, unsigned> FTrickledReplies;
  size_t FTrickleBytes = 0;
  unsigned FTricklePauseMs = 0;
  std::vector<std::string> FCommands;
  std::vector<TStored> FStored;
  size_t FEnded = 0;
  std::vector<std::shared_ptr<TConnection>> FConnections;
  std::vector<std::thread> FThreads;
  std::thread FAcceptThread;
};
