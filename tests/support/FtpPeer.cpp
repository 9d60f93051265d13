/*
 * Runs a loopback FTP server for tests: the constructor opens a listener and starts AcceptLoop,
 * which gives each control connection its own Serve thread. Serve reads lines through ReadLine and
 * answers each verb. A STOR takes its data through AcceptData and ReadAll on the listener the last
 * PASV opened. Test settings, the command log, stored files and the stop flag all sit under FLock.
 * FChanged wakes every timed wait when the peer stops. Shutdown must run before destruction so
 * that no thread outlives the object; the destructor calls it.
 */
#include "FtpPeer.h"

#include <algorithm>
#include <cctype>

#include "PeerSockets.h"

// State of one control connection, held by shared_ptr so that its Serve thread and Shutdown can
// both reach it; Pending keeps bytes past the last CR LF for the next ReadLine.
struct TFtpPeer::TConnection {
  SOCKET Socket = INVALID_SOCKET;
  SOCKET Passive = INVALID_SOCKET;  // the data listener of the last PASV
  std::string Pending;              // received, not yet a whole line
};

namespace {

// ReadLine gives up, and so ends the connection, once more than this many bytes arrive without a
// CR LF.
constexpr size_t kLineLimit = 4096;
// 64 MiB; the size is checked before each append, so a file may pass it by up to one read before
// ReadAll fails.
constexpr size_t kFileLimit = 64 << 20;
// How long a STOR waits for the client's data connection.
constexpr unsigned kDataWaitMs = 10000;

std::string Upper(std::string text) {
  // The cast to unsigned char keeps toupper defined for bytes above 127.
  for (char& c : text) c = char(toupper(static_cast<unsigned char>(c)));
  return text;
}

// Leaves the handle INVALID_SOCKET, so a second call on the same variable does nothing.
void CloseSocket(SOCKET& s) {
  if (s != INVALID_SOCKET) closesocket(s);
  s = INVALID_SOCKET;
}

// An abortive close: the client learns of it by a reset, not an end of data.
void ResetSocket(SOCKET& s) {
  // Linger on with a zero timeout makes closesocket drop unsent data and send a reset.
  linger abort = {1, 0};
  setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof(abort));
  CloseSocket(s);
}

}  // namespace

TFtpPeer::TFtpPeer(unsigned lifetimeMs) : FLifetimeMs(lifetimeMs) {
  FListener = PeerSockets::OpenLoopback(SOCK_STREAM);
  FPort = PeerSockets::BoundPort(FListener);
  // Started last, so FListener and FPort are set before any connection is served.
  FAcceptThread = std::thread([this] { AcceptLoop(); });
}

TFtpPeer::~TFtpPeer() { Shutdown(); }

void TFtpPeer::RefuseStore(const std::string& name) {
  std::lock_guard<std::mutex> guard(FLock);
  FRefused.insert(name);
}

void TFtpPeer::CloseDataEarly(const std::string& name) {
  std::lock_guard<std::mutex> guard(FLock);
  FClosedEarly.insert(name);
}

void TFtpPeer::AnswerAfterData(const std::string& name, const std::string& reply, unsigned pauseMs) {
  std::lock_guard<std::mutex> guard(FLock);
  FAnswers[name] = {reply, pauseMs};
}

void TFtpPeer::TrickleReply(const std::string& verb, unsigned pauseMs) {
  std::lock_guard<std::mutex> guard(FLock);
  FTrickledReplies[verb] = pauseMs;
}

void TFtpPeer::SetDataTrickle(size_t bytes, unsigned pauseMs) {
  std::lock_guard<std::mutex> guard(FLock);
  FTrickleBytes = bytes;
  FTricklePauseMs = pauseMs;
}

std::vector<std::string> TFtpPeer::Commands() {
  std::lock_guard<std::mutex> guard(FLock);
  return FCommands;
}

std::vector<TFtpPeer::TStored> TFtpPeer::Stored() {
  std::lock_guard<std::mutex> guard(FLock);
  return FStored;
}

bool TFtpPeer::WaitForEnded(size_t count, unsigned timeoutMs) {
  std::unique_lock<std::mutex> lock(FLock);
  return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return FEnded >= count; });
}

bool TFtpPeer::Stopping() {
  std::lock_guard<std::mutex> guard(FLock);
  return FStopping;
}

// shutdown wakes Serve threads blocked on their sockets, and notify_all wakes every wait_for that
// checks FStopping.
void TFtpPeer::StopConnections() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStopping = true;
    for (auto& c : FConnections) shutdown(c->Socket, SD_BOTH);
  }
  FChanged.notify_all();
}

// The accept thread is joined first, so nothing can add to FThreads once they are swapped out; the
// joins run outside FLock because the threads take it themselves. Sockets are closed only after
// every thread that uses them has ended.
void TFtpPeer::Shutdown() {
  StopConnections();
  if (FAcceptThread.joinable()) FAcceptThread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> guard(FLock);
    threads.swap(FThreads);
  }
  for (auto& t : threads) t.join();
  for (auto& c : FConnections) CloseSocket(c->Socket);
  CloseSocket(FListener);
}

void TFtpPeer::AcceptLoop() {
  PeerSockets::AcceptUntil(
      FListener, FLifetimeMs, [this] { return Stopping(); },
      [this](SOCKET client) {
        // FConnections and FThreads change only under FLock, since Shutdown reads them from
        // another thread.
        auto connection = std::make_shared<TConnection>();
        connection->Socket = client;
        std::lock_guard<std::mutex> guard(FLock);
        FConnections.push_back(connection);
        FThreads.emplace_back([this, connection] { Serve(connection); });
      });
  // Also when the lifetime is over: end as if the test had shut the peer
  // down.
  StopConnections();
}

// Waits in 50 ms steps so the stop flag is seen; a wait error counts as a failed read. With
// Pending "USER a\r\nPASS", line becomes "USER a" and Pending keeps "PASS".
bool TFtpPeer::ReadLine(TConnection& connection, std::string& line) {
  char chunk[1024];
  size_t end;
  while ((end = connection.Pending.find("\r\n")) == std::string::npos) {
    if (connection.Pending.size() > kLineLimit) return false;
    const int ready = PeerSockets::WaitReadable(connection.Socket, 50);
    if (ready == 0) {
      if (Stopping()) return false;
      continue;
    }
    const int n = ready < 0 ? -1 : recv(connection.Socket, chunk, sizeof(chunk), 0);
    if (n <= 0) return false;
    connection.Pending.append(chunk, n);
  }
  line = connection.Pending.substr(0, end);
  connection.Pending.erase(0, end + 2);
  return true;
}

// With no PASV before the STOR the listener is INVALID_SOCKET and this returns at once, which
// gives the 425.
SOCKET TFtpPeer::AcceptData(SOCKET listener, unsigned timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (listener != INVALID_SOCKET && std::chrono::steady_clock::now() < deadline && !Stopping())
    if (PeerSockets::WaitReadable(listener, 50) > 0) return PeerSockets::AcceptClient(listener);
  return INVALID_SOCKET;
}

// The trickle settings are read once per transfer, so changing them mid-file has no effect on it.
bool TFtpPeer::ReadAll(SOCKET data, std::string& bytes) {
  size_t trickleBytes;
  unsigned tricklePauseMs;
  {
    std::lock_guard<std::mutex> guard(FLock);
    trickleBytes = FTrickleBytes;
    tricklePauseMs = FTricklePauseMs;
  }
  if (trickleBytes > 0) PeerSockets::UseTrickleBuffer(data);
  char chunk[8192];
  for (;;) {
    const int ready = PeerSockets::WaitReadable(data, 50);
    if (ready == 0) {
      if (Stopping()) return false;
      continue;
    }
    // The pause comes before each read, so the client's bytes pile up meanwhile; wait_for returns
    // true only when the peer stops.
    if (ready > 0 && trickleBytes > 0) {
      std::unique_lock<std::mutex> lock(FLock);
      if (FChanged.wait_for(lock, std::chrono::milliseconds(tricklePauseMs), [&] { return FStopping; }))
        return false;
    }
    // With trickleBytes 100 each recv takes at most 100 bytes; with 0 it takes up to the whole
    // 8192-byte chunk.
    const int wanted = int(trickleBytes > 0 ? std::min(trickleBytes, sizeof(chunk)) : sizeof(chunk));
    const int n = ready < 0 ? -1 : recv(data, chunk, wanted, 0);
    // A zero-byte recv means the client closed its end: the file is whole.
    if (n == 0) return true;
    if (n < 0 || bytes.size() > kFileLimit) return false;
    bytes.append(chunk, n);
  }
}

bool TFtpPeer::Trickle(SOCKET s, const std::string& text, unsigned pauseMs) {
  for (char c : text) {
    {
      std::unique_lock<std::mutex> lock(FLock);
      // wait_for returns true only once FStopping is set, so a stop cuts the trickle short between
      // bytes.
      if (FChanged.wait_for(lock, std::chrono::milliseconds(pauseMs), [&] { return FStopping; })) return false;
    }
    if (!PeerSockets::SendAll(s, std::string(1, c))) return false;
  }
  return true;
}

void TFtpPeer::Serve(std::shared_ptr<TConnection> connection) {
  const SOCKET s = connection->Socket;
  // The first reply to the command being served, trickled when the test
  // asked so.
  std::string verb;
  bool firstReply = true;
  // Only the first reply to a command looks up FTrickledReplies, so a STOR's 150 can trickle while
  // its final 226 goes at once.
  auto reply = [&](const std::string& text) {
    unsigned pauseMs = 0;
    if (firstReply) {
      std::lock_guard<std::mutex> guard(FLock);
      const auto found = FTrickledReplies.find(verb);
      if (found != FTrickledReplies.end()) pauseMs = found->second;
    }
    firstReply = false;
    return pauseMs > 0 ? Trickle(s, text + "\r\n", pauseMs) : PeerSockets::SendAll(s, text + "\r\n");
  };
  // verb is still empty here, so TrickleReply("") governs the greeting.
  bool open = reply("220 BRX test FTP");
  std::string line;
  while (open && ReadLine(*connection, line)) {
    {
      std::lock_guard<std::mutex> guard(FLock);
      FCommands.push_back(line);
    }
    // "stor a b.txt" gives verb "STOR" and argument "a b.txt"; a line without a space gets an
    // empty argument. The argument keeps its case.
    const size_t space = line.find(' ');
    verb = Upper(line.substr(0, space));
    firstReply = true;
    const std::string argument = space == std::string::npos ? std::string() : line.substr(space + 1);
    if (verb == "USER") {
      open = reply("331 Password required");
    } else if (verb == "PASS") {
      open = reply("230 Logged in");
    } else if (verb == "TYPE") {
      open = reply("200 Type set");
    } else if (verb == "PASV") {
      // Each PASV replaces the previous data listener. Port 50000 is announced as 195,80, since
      // 195 * 256 + 80 = 50000.
      CloseSocket(connection->Passive);
      connection->Passive = PeerSockets::OpenLoopback(SOCK_STREAM, 0, 1);
      const uint16_t port = PeerSockets::BoundPort(connection->Passive);
      open = reply("227 Entering Passive Mode (127,0,0,1," + std::to_string(port >> 8) + "," +
                   std::to_string(port & 0xFF) + ")");
    } else if (verb == "STOR") {
      bool refused, closeEarly;
      TAnswer answer{"226 Transfer complete", 0};
      {
        std::lock_guard<std::mutex> guard(FLock);
        refused = FRefused.count(argument) != 0;
        closeEarly = FClosedEarly.count(argument) != 0;
        const auto found = FAnswers.find(argument);
        if (found != FAnswers.end()) answer = found->second;
      }
      SOCKET data = refused ? INVALID_SOCKET : AcceptData(connection->Passive, kDataWaitMs);
      // The listener is closed whatever the outcome, so each STOR needs a PASV of its own.
      CloseSocket(connection->Passive);
      if (refused) {
        open = reply("550 Permission denied");
      } else if (data == INVALID_SOCKET) {
        open = reply("425 No data connection");
      } else if (closeEarly) {
        // Reset before the client may write: its first write fails.
        ResetSocket(data);
        open = reply("150 Opening data connection") && reply("426 Connection closed; transfer aborted");
      } else {
        std::string bytes;
        open = reply("150 Opening data connection");
        // ReadAll runs only if the 150 went out.
        const bool whole = open && ReadAll(data, bytes);
        CloseSocket(data);
        if (whole) {
          {
            std::lock_guard<std::mutex> guard(FLock);
            FStored.push_back({argument, std::move(bytes)});
          }
          // Wakes any wait on FChanged once the stored file has been logged.
          FChanged.notify_all();
          open = answer.PauseMs == 0 ? reply(answer.Reply) : Trickle(s, answer.Reply + "\r\n", answer.PauseMs);
        } else {
          // When the 150 could not be sent, no 426 is tried either.
          open = open && reply("426 Transfer aborted");
        }
      }
    } else if (verb == "QUIT") {
      // The send result does not matter, as the loop ends anyway.
      reply("221 Bye");
      open = false;
    } else {
      open = reply("502 Command not implemented");
    }
  }
  CloseSocket(connection->Passive);
  shutdown(s, SD_BOTH);
  {
    // The socket itself is closed by Shutdown, which may still be
    // shutting it down.
    std::lock_guard<std::mutex> guard(FLock);
    // Counted only after the socket is shut down, so WaitForEnded returning true means the client
    // has seen the end.
    ++FEnded;
  }
  FChanged.notify_all();
}
