#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (ephemeral port) for the tests of the
// web source and the report upload: it serves byte vectors by path, honours
// "Range: bytes=a-b" with 206 and Content-Range, takes POSTs, logs every
// request with its headers and body and can misbehave on purpose. It speaks
// no TLS. It runs on threads of its own and ends by itself after its
// lifetime even when a test forgets it.
#include <winsock2.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class THttpPeer {
 public:
  enum class TMode {
    Normal,       // 206 for a range, 200 without one
    NotFound,     // 404 for everything
    IgnoreRange,  // 200 and the whole body, whatever the range, as many small static servers do
    ShiftedRange, // 206 for the range one byte on from the one asked, labelled as such
    Stall,        // sends the headers and StallAfter bytes, then nothing
    CloseEarly,   // announces the whole answer, closes after StallAfter bytes
    ServerError,  // 500 for everything
    Hold,         // takes requests but answers none until the mode changes
    Refuse,       // stops listening for good: every connection is refused
    FirstBytes,   // keeps the first bytes of each connection, answers nothing and closes it
    Deaf,         // takes a request's headers, then reads and answers nothing more
    // A POST's answer goes wrong after its "200" status line:
    TrickleAnswer,   // the rest of the header a byte every StallAfter ms; a proxy's
                     // CONNECT gets its whole answer so
    CutAnswer,       // announces 100 bytes, closes after 3 of them
    CutAfterStatus,  // closes right after the status line
    CloseDelimited,  // a whole answer without a length, ended by the close
  };
  struct TRequest {
    std::string Method;
    std::string Path;   // as in the request line: a proxy request carries the whole address
    std::string Range;  // the value of the Range header, empty when none
    std::vector<std::pair<std::string, std::string>> Headers;  // in order, as received
    std::string Body;                                          // the Content-Length bytes after the headers
    // The first header of that name (in any case); empty when none.
    std::string Header(const std::string& name) const;
  };

  explicit THttpPeer(unsigned lifetimeMs = 60000);
  ~THttpPeer();
  THttpPeer(const THttpPeer&) = delete;
  THttpPeer& operator=(const THttpPeer&) = delete;

  void Serve(const std::string& path, std::vector<uint8_t> body);
  // A held request is answered in the new mode.
  void SetMode(TMode mode, uint64_t stallAfter = 0);
  // Requests for this path stall after the headers, whatever the mode.
  void StallPath(const std::string& path);
  // Requests for this path get 200 without a length and then bytes without
  // end, until the client goes or the peer ends (its lifetime bounds it).
  void EndlessPath(const std::string& path);
  // For the connections made from now on: each read takes at most bytes,
  // with a small receive buffer, after a pause of pauseMs; 0 bytes reads
  // as fast as the client sends.
  void SetReadTrickle(size_t bytes, unsigned pauseMs);
  uint16_t Port() const { return FPort; }
  std::string URL(const std::string& path) const;
  // A POST gets 200, or 404 "Not Found" in that mode.
  std::vector<TRequest> Requests();
  // What the last connection sent first in FirstBytes mode.
  std::string FirstBytes();
  // Bytes of answer bodies handed to the network so far; an answer the
  // client drops counts only what was sent before.
  uint64_t BodyBytesSent() const { return FBodyBytesSent; }
  // Waits (bounded) until at least count requests were logged.
  bool WaitForRequests(size_t count, unsigned timeoutMs);
  // Ends the server and every connection; called by the destructor too.
  void Shutdown();

 private:
  void AcceptLoop();
  void Connection(SOCKET client);
  struct TTrickle {
    size_t Bytes = 0;
    unsigned PauseMs = 0;
  };
  bool Receive(SOCKET client, std::string& pending, const TTrickle& trickle);
  bool Wait(unsigned ms);  // false once the server ends

  SOCKET FListener = INVALID_SOCKET;
  uint16_t FPort = 0;
  unsigned FLifetimeMs;
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FStopping = false;
  // Shared, not copied, by the connections that serve them: a long recording
  // is read in thousands of small ranges.
  std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> FFiles;
  TMode FMode = TMode::Normal;
  uint64_t FStallAfter = 0;
  std::set<std::string> FStalledPaths;
  std::set<std::string> FEndlessPaths;
  TTrickle FTrickle;
  std::vector<TRequest> FRequests;
  std::atomic<uint64_t> FBodyBytesSent{0};
  std::string FFirstBytes;
  std::vector<SOCKET> FClients;
  std::vector<std::thread> FThreads;
  std::thread FAcceptThread;
};
