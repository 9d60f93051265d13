/*
 * Implements TSmtpPeer. The accept thread gives each client a Serve thread, along with the script
 * and the trickle settings as they stood when the connection came. Serve sends the greeting, then
 * splits incoming bytes into CR LF command lines, or, after a 354 answer to DATA, into a DATA text
 * ending with the line ".". It logs each under FLock and answers it through SendReply, from the
 * script or the willing-server fallback. FChanged is notified on every logged change, release and
 * stop, and this wakes the WaitFor methods, Held replies and pauses. Shutdown, or the end of the
 * lifetime, sets FStopping and shuts every socket down.
 */
#include "SmtpPeer.h"

#include <algorithm>

#include "PeerSockets.h"

// Each connection is shared between the accept thread and its Serve thread through shared_ptr.
// Once Serve closes Socket, it sets it to INVALID_SOCKET under the lock.
struct TSmtpPeer::TConnection {
  SOCKET Socket = INVALID_SOCKET;
  TConversation Log;  // under the peer's lock
  // As set when the connection came: a test that sees it counted may set
  // the next connection's.
  std::shared_ptr<const std::vector<TReply>> Script;
  size_t TrickleBytes = 0;
  unsigned TricklePauseMs = 0;
};

namespace {

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string Upper(std::string text) {
  for (char& c : text) c = char(toupper(static_cast<unsigned char>(c)));
  return text;
}

// A line that begins with "." lost its first dot in transit.
std::string Unstuff(const std::string& text) {
  // For example, "..a\r\nb\r\n" becomes ".a\r\nb\r\n". A last line without CR LF is copied as it
  // stands, less a leading dot.
  std::string plain;
  size_t line = 0;
  while (line < text.size()) {
    size_t end = text.find("\r\n", line);
    end = end == std::string::npos ? text.size() : end + 2;
    plain.append(text, text[line] == '.' ? line + 1 : line, end - line - (text[line] == '.' ? 1 : 0));
    line = end;
  }
  return plain;
}

}  // namespace

// "250 OK" becomes "250 OK\r\n", and "250 OK\r\n" stays as it is.
TSmtpPeer::TReply TSmtpPeer::Reply(const std::string& text) {
  TReply reply;
  reply.Parts.push_back(text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0 ? text
                                                                                          : text + "\r\n");
  return reply;
}

TSmtpPeer::TReply TSmtpPeer::Pieces(std::vector<std::string> parts, unsigned pauseMs) {
  TReply reply;
  reply.Parts = std::move(parts);
  reply.PauseMs = pauseMs;
  return reply;
}

TSmtpPeer::TReply TSmtpPeer::Stall() {
  TReply reply;
  reply.Kind = TReply::TKind::Stall;
  return reply;
}

TSmtpPeer::TReply TSmtpPeer::Endless(const std::string& chunk, unsigned pauseMs) {
  TReply reply;
  reply.Kind = TReply::TKind::Endless;
  reply.Parts.push_back(chunk);
  reply.PauseMs = pauseMs;
  return reply;
}

TSmtpPeer::TReply TSmtpPeer::Held(const std::string& text) {
  TReply reply = Reply(text);
  reply.Kind = TReply::TKind::Held;
  return reply;
}

// The port is always ephemeral, and the lifetime counts from the moment AcceptLoop starts.
TSmtpPeer::TSmtpPeer(unsigned lifetimeMs) : FLifetimeMs(lifetimeMs) {
  FListener = PeerSockets::OpenLoopback(SOCK_STREAM);
  FPort = PeerSockets::BoundPort(FListener);
  FAcceptThread = std::thread([this] { AcceptLoop(); });
}

TSmtpPeer::~TSmtpPeer() { Shutdown(); }

void TSmtpPeer::SetScript(std::vector<TReply> script) {
  std::lock_guard<std::mutex> guard(FLock);
  FScript = std::make_shared<const std::vector<TReply>>(std::move(script));
}

void TSmtpPeer::SetReadTrickle(size_t bytes, unsigned pauseMs) {
  std::lock_guard<std::mutex> guard(FLock);
  FTrickleBytes = bytes;
  FTricklePauseMs = pauseMs;
}

void TSmtpPeer::Release() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FReleased = true;
  }
  FChanged.notify_all();
}

// Later calls return the same port. The listener has a backlog of 1 and is never accepted on.
uint16_t TSmtpPeer::BlackHolePort() {
  std::lock_guard<std::mutex> guard(FLock);
  if (FBlackHole != INVALID_SOCKET) return FBlackHolePort;
  FBlackHole = PeerSockets::OpenLoopback(SOCK_STREAM, 0, 1);
  FBlackHolePort = PeerSockets::BoundPort(FBlackHole);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(FBlackHolePort);
  // Connects of its own until one no longer completes: the backlog is full
  // then, and the system drops further connection requests unanswered.
  for (int i = 0; i < 64; ++i) {
    SOCKET filler = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (filler == INVALID_SOCKET) break;
    FFillers.push_back(filler);
    u_long nonBlocking = 1;
    // Each filler connects without blocking and then waits up to 300 ms to become writable. The
    // first one that does not ends the loop, at 64 fillers at most. The fillers stay open until
    // Shutdown, which keeps the backlog full.
    ioctlsocket(filler, FIONBIO, &nonBlocking);
    connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(filler, &writable);
    timeval wait = {0, 300000};
    if (select(0, nullptr, &writable, nullptr, &wait) <= 0) break;
  }
  return FBlackHolePort;
}

// Copies each connection's log under the lock, in accept order.
std::vector<TSmtpPeer::TConversation> TSmtpPeer::Conversations() {
  std::lock_guard<std::mutex> guard(FLock);
  std::vector<TConversation> conversations;
  for (const auto& c : FConnections) conversations.push_back(c->Log);
  return conversations;
}

size_t TSmtpPeer::Connections() {
  std::lock_guard<std::mutex> guard(FLock);
  return FConnections.size();
}

bool TSmtpPeer::WaitForConnections(size_t count, unsigned timeoutMs) {
  return WaitUntil(timeoutMs, [&] { return FConnections.size() >= count; });
}

// Log.Ended is set only at the end of Serve, after the socket is closed.
bool TSmtpPeer::WaitForEnded(size_t count, unsigned timeoutMs) {
  return WaitUntil(timeoutMs, [&] {
    return size_t(std::count_if(FConnections.begin(), FConnections.end(),
                                [](const std::shared_ptr<TConnection>& c) { return c->Log.Ended; })) >= count;
  });
}

bool TSmtpPeer::Pause(unsigned ms) {
  std::unique_lock<std::mutex> lock(FLock);
  return !FChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] { return FStopping; });
}

// Shutting down the sockets ends the Serve threads blocked in select or recv, and the notify wakes
// Held waits and pauses. The threads are swapped out and joined without holding FLock, because
// Serve takes it as it ends.
void TSmtpPeer::Shutdown() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (FStopping && !FAcceptThread.joinable()) return;
    FStopping = true;
    for (auto& c : FConnections) shutdown(c->Socket, SD_BOTH);
  }
  FChanged.notify_all();
  if (FAcceptThread.joinable()) FAcceptThread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> guard(FLock);
    threads.swap(FThreads);
  }
  for (auto& t : threads) t.join();
  for (SOCKET s : FFillers) closesocket(s);
  FFillers.clear();
  // Both handles are reset, so a second Shutdown closes nothing twice.
  for (SOCKET* s : {&FListener, &FBlackHole}) {
    if (*s != INVALID_SOCKET) closesocket(*s);
    *s = INVALID_SOCKET;
  }
}

void TSmtpPeer::AcceptLoop() {
  PeerSockets::AcceptUntil(
      FListener, FLifetimeMs,
      [this] {
        std::lock_guard<std::mutex> guard(FLock);
        return FStopping;
      },
      [this](SOCKET client) {
        auto connection = std::make_shared<TConnection>();
        connection->Socket = client;
        {
          std::lock_guard<std::mutex> guard(FLock);
          // These copies mean that SetScript and SetReadTrickle affect only connections accepted
          // later.
          connection->Script = FScript;
          connection->TrickleBytes = FTrickleBytes;
          connection->TricklePauseMs = FTricklePauseMs;
          FConnections.push_back(connection);
          FThreads.emplace_back([this, connection] { Serve(connection); });
        }
        FChanged.notify_all();
      });
  // Lifetime over: end as if the test had shut the peer down.
  std::lock_guard<std::mutex> guard(FLock);
  if (FStopping) return;
  FStopping = true;
  for (auto& c : FConnections) shutdown(c->Socket, SD_BOTH);
  FChanged.notify_all();
}

// A Stall returns true so that Serve keeps reading and logging. An Endless reply sends its first
// part over and over, with a pause between sends, until a send fails, a pause is cut short or
// FStopping is set.
bool TSmtpPeer::SendReply(TConnection& connection, const TReply& reply) {
  const SOCKET s = connection.Socket;
  switch (reply.Kind) {
    case TReply::TKind::Text:
      for (size_t i = 0; i < reply.Parts.size(); ++i) {
        if (i > 0 && reply.PauseMs > 0 && !Pause(reply.PauseMs)) return false;
        if (!PeerSockets::SendAll(s, reply.Parts[i])) return false;
      }
      return true;
    case TReply::TKind::Held: {
      std::unique_lock<std::mutex> lock(FLock);
      FChanged.wait(lock, [&] { return FReleased || FStopping; });
      // A stop takes precedence over a release that arrives at the same time.
      if (FStopping) return false;
      lock.unlock();
      // Only the first part is sent; Held builds a reply with exactly one part.
      return PeerSockets::SendAll(s, reply.Parts.front());
    }
    case TReply::TKind::Stall:
      // Reads on (the serving loop logs it) but never answers.
      return true;
    case TReply::TKind::Endless:
      // Ended by the client's close (a failed send) or by the peer's end.
      for (;;) {
        if (!PeerSockets::SendAll(s, reply.Parts.front())) return false;
        if (reply.PauseMs > 0 && !Pause(reply.PauseMs)) return false;
        std::lock_guard<std::mutex> guard(FLock);
        if (FStopping) return false;
      }
  }
  return false;
}

void TSmtpPeer::Serve(std::shared_ptr<TConnection> connection) {
  const SOCKET s = connection->Socket;
  // These are local copies, so the serving loop reads its settings without the lock.
  const std::shared_ptr<const std::vector<TReply>> script = connection->Script;
  const size_t trickleBytes = connection->TrickleBytes;
  const unsigned tricklePauseMs = connection->TricklePauseMs;
  if (trickleBytes > 0) PeerSockets::UseTrickleBuffer(s);
  size_t next = 0;
  bool stalled = false;
  // What a willing server answers, past the script's end.
  enum class TAuth { None, User, Password } auth = TAuth::None;
  // Script entries are used in order, one for the greeting and one for each command line or DATA
  // text. next keeps counting past the script's end, so a script that runs out stays out. After
  // "AUTH LOGIN", the next two lines get the 334 and 235 replies whatever they say.
  auto answer = [&](const std::string& line, bool greeting) -> TReply {
    if (next < script->size()) return (*script)[next++];
    ++next;
    if (greeting) return Reply("220 brx.test ESMTP");
    const std::string verb = Upper(line);
    if (auth == TAuth::User) {
      auth = TAuth::Password;
      return Reply("334 UGFzc3dvcmQ6");
    }
    if (auth == TAuth::Password) {
      auth = TAuth::None;
      return Reply("235 Authenticated");
    }
    if (verb == "AUTH LOGIN") {
      auth = TAuth::User;
      return Reply("334 VXNlcm5hbWU6");
    }
    // Upper makes the match case-blind, so "data" also gets 354.
    if (verb == "DATA") return Reply("354 End data with <CR><LF>.<CR><LF>");
    return Reply("250 OK");
  };
  auto respond = [&](const TReply& reply) {
    // Once a Stall has been sent, stalled stays true: later lines are still logged, but they are
    // never answered and the script does not advance.
    if (reply.Kind == TReply::TKind::Stall) stalled = true;
    return SendReply(*connection, reply);
  };

  // The greeting is sent before any read. If that send fails, the loop never runs.
  bool open = respond(answer(std::string(), true));
  bool inData = false;
  std::string pending;
  std::vector<char> chunk(65536);
  while (open) {
    const int ready = PeerSockets::WaitReadable(s, 20);
    if (ready == 0) {
      std::lock_guard<std::mutex> guard(FLock);
      if (FStopping) break;
      continue;
    }
    // A trickle waits before each read, so that the client's bytes pile up.
    if (ready > 0 && trickleBytes > 0 && !Pause(tricklePauseMs)) break;
    // With a trickle of 100 bytes, each recv takes at most 100 bytes; with no trickle, it takes up
    // to the full 65536-byte chunk.
    const int wanted = int(trickleBytes > 0 ? std::min(trickleBytes, chunk.size()) : chunk.size());
    const int n = ready < 0 ? -1 : recv(s, chunk.data(), wanted, 0);
    if (n <= 0) break;
    {
      std::lock_guard<std::mutex> guard(FLock);
      connection->Log.Received.append(chunk.data(), size_t(n));
    }
    pending.append(chunk.data(), size_t(n));
    while (open) {
      std::string line;
      if (inData) {
        // The text ends with a line ".": at once, or after a line end.
        size_t end = 3;
        if (!StartsWith(pending, ".\r\n")) {
          end = pending.find("\r\n.\r\n");
          if (end == std::string::npos) break;
          end += 5;
        }
        const std::string text = pending.substr(0, end);
        pending.erase(0, end);
        inData = false;
        std::lock_guard<std::mutex> guard(FLock);
        connection->Log.DataText = text;
        connection->Log.Unstuffed = Unstuff(text.substr(0, text.size() - 3));
      } else {
        const size_t end = pending.find("\r\n");
        if (end == std::string::npos) break;
        line = pending.substr(0, end);
        pending.erase(0, end + 2);
        std::lock_guard<std::mutex> guard(FLock);
        connection->Log.Commands.push_back(line);
      }
      FChanged.notify_all();
      if (stalled) continue;
      // A DATA text is answered with line left empty, which the fallback answers with 250.
      const TReply reply = answer(line, false);
      // Data mode starts only on a Text reply to DATA whose first part begins with "354"; a
      // scripted refusal keeps the peer reading commands. inData is set after the reply, so bytes
      // already pending are parsed as text in the next pass.
      const bool opensData = Upper(line) == "DATA" && reply.Kind == TReply::TKind::Text &&
                             !reply.Parts.empty() && StartsWith(reply.Parts.front(), "354");
      open = respond(reply);
      if (opensData) inData = true;
    }
  }
  shutdown(s, SD_BOTH);
  {
    std::lock_guard<std::mutex> guard(FLock);
    connection->Log.Ended = true;
    // Closing and resetting the handle under the lock means Shutdown's loop never passes the
    // closed handle to shutdown.
    closesocket(s);
    connection->Socket = INVALID_SOCKET;
  }
  FChanged.notify_all();
}
