/*
 * Runs a loopback HTTP server for tests: AcceptLoop accepts clients until the stop flag or its
 * lifetime ends and runs Connection on a thread for each. Connection parses each request, logs it
 * and answers it according to the mode, per-path settings and the files served. Every setting is
 * read under FLock at the moment it is used, so a change affects the requests that come after it.
 * FChanged wakes held requests, bounded waits and WaitForRequests. Shutdown joins every thread;
 * each connection closes its own socket.
 */
#include "HttpPeer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "PeerSockets.h"

using PeerSockets::SendAll;

namespace {

// The cast keeps tolower defined for bytes above 127.
std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Bounds what a request may make the peer hold.
constexpr size_t kHeadLimit = 65536;
// A request whose Content-Length passes this gets no answer; its connection is closed.
constexpr size_t kBodyLimit = 64 << 20;

}  // namespace

// A linear search; the first header whose name matches in any case wins.
std::string THttpPeer::TRequest::Header(const std::string& name) const {
  const std::string wanted = Lower(name);
  for (const auto& header : Headers)
    if (Lower(header.first) == wanted) return header.second;
  return std::string();
}

THttpPeer::THttpPeer(unsigned lifetimeMs) : FLifetimeMs(lifetimeMs) {
  FListener = PeerSockets::OpenLoopback(SOCK_STREAM);
  FPort = PeerSockets::BoundPort(FListener);
  FAcceptThread = std::thread([this] { AcceptLoop(); });
}

THttpPeer::~THttpPeer() { Shutdown(); }

void THttpPeer::Serve(const std::string& path, std::vector<uint8_t> body) {
  std::lock_guard<std::mutex> guard(FLock);
  // Replaces any earlier body; a connection still sending the old one keeps its own shared_ptr to
  // it.
  FFiles[path] = std::make_shared<const std::vector<uint8_t>>(std::move(body));
}

void THttpPeer::SetMode(TMode mode, uint64_t stallAfter) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FMode = mode;
    FStallAfter = stallAfter;
  }
  // Wakes connections held in Hold mode so that they answer in the new mode.
  FChanged.notify_all();
}

void THttpPeer::StallPath(const std::string& path) {
  std::lock_guard<std::mutex> guard(FLock);
  FStalledPaths.insert(path);
}

void THttpPeer::EndlessPath(const std::string& path) {
  std::lock_guard<std::mutex> guard(FLock);
  FEndlessPaths.insert(path);
}

void THttpPeer::SetReadTrickle(size_t bytes, unsigned pauseMs) {
  std::lock_guard<std::mutex> guard(FLock);
  FTrickle.Bytes = bytes;
  FTrickle.PauseMs = pauseMs;
}

std::string THttpPeer::URL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + path;
}

std::vector<THttpPeer::TRequest> THttpPeer::Requests() {
  std::lock_guard<std::mutex> guard(FLock);
  return FRequests;
}

std::string THttpPeer::FirstBytes() {
  std::lock_guard<std::mutex> guard(FLock);
  return FFirstBytes;
}

bool THttpPeer::WaitForRequests(size_t count, unsigned timeoutMs) {
  std::unique_lock<std::mutex> lock(FLock);
  return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return FRequests.size() >= count; });
}

bool THttpPeer::Wait(unsigned ms) {
  std::unique_lock<std::mutex> lock(FLock);
  // True when the whole interval passed without the peer stopping.
  return !FChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] { return FStopping; });
}

void THttpPeer::Shutdown() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    // A repeated call returns here once the accept thread has been joined.
    if (FStopping && !FAcceptThread.joinable()) return;
    FStopping = true;
    for (SOCKET s : FClients) shutdown(s, SD_BOTH);
  }
  FChanged.notify_all();
  if (FAcceptThread.joinable()) FAcceptThread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> guard(FLock);
    threads.swap(FThreads);
  }
  // Joined outside FLock because the connection threads take it as they end.
  for (auto& t : threads) t.join();
  if (FListener != INVALID_SOCKET) closesocket(FListener);
  FListener = INVALID_SOCKET;
}

void THttpPeer::AcceptLoop() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FLifetimeMs);
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(FLock);
      if (FStopping) break;
      // Closed here, not in SetMode: this thread is the one selecting on it.
      if (FMode == TMode::Refuse && FListener != INVALID_SOCKET) {
        closesocket(FListener);
        FListener = INVALID_SOCKET;
      }
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // Lifetime over: end as if the test had shut the peer down.
      std::lock_guard<std::mutex> guard(FLock);
      FStopping = true;
      for (SOCKET s : FClients) shutdown(s, SD_BOTH);
      FChanged.notify_all();
      break;
    }
    if (FListener == INVALID_SOCKET) {
      // With the listener closed by Refuse, the loop only polls for the stop flag and the
      // deadline.
      Wait(50);
      continue;
    }
    if (PeerSockets::WaitReadable(FListener, 50) <= 0) continue;
    SOCKET client = PeerSockets::AcceptClient(FListener);
    if (client == INVALID_SOCKET) continue;
    std::lock_guard<std::mutex> guard(FLock);
    FClients.push_back(client);
    FThreads.emplace_back([this, client] { Connection(client); });
  }
}

// Adds what the client sends next to pending; false once the client or the
// peer ends. A client may keep an idle connection for a long time: the stop
// flag is looked at between short waits instead of blocking in recv.
bool THttpPeer::Receive(SOCKET client, std::string& pending, const TTrickle& trickle) {
  // Makes at most one read per call and returns once anything has been appended; callers loop for
  // more.
  char chunk[4096];
  for (;;) {
    int ready = PeerSockets::WaitReadable(client, 50);
    if (ready == 0) {
      std::lock_guard<std::mutex> guard(FLock);
      if (FStopping) return false;
      continue;
    }
    // A trickle waits before each read, so that the client's bytes pile up.
    if (ready > 0 && trickle.Bytes > 0 && !Wait(trickle.PauseMs)) return false;
    const int wanted = int(trickle.Bytes > 0 ? std::min(trickle.Bytes, sizeof(chunk)) : sizeof(chunk));
    int n = ready < 0 ? -1 : recv(client, chunk, wanted, 0);
    if (n <= 0) return false;
    pending.append(chunk, n);
    return true;
  }
}

void THttpPeer::Connection(SOCKET client) {
  std::string pending;
  bool firstBytes;
  TTrickle trickle;
  {
    std::lock_guard<std::mutex> guard(FLock);
    // The mode and trickle are read once per connection, so SetReadTrickle affects only later
    // connections.
    firstBytes = FMode == TMode::FirstBytes;
    trickle = FTrickle;
  }
  if (trickle.Bytes > 0) PeerSockets::UseTrickleBuffer(client);
  if (firstBytes) {
    // One untrickled read, then open stays false and the connection closes without any answer.
    Receive(client, pending, TTrickle());
    {
      std::lock_guard<std::mutex> guard(FLock);
      FFirstBytes = pending;
    }
    FChanged.notify_all();
  }
  bool open = !firstBytes;
  while (open) {
    size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      // A head that passes kHeadLimit without a blank line ends the connection without an answer.
      if (!Receive(client, pending, trickle) || pending.size() > kHeadLimit) {
        open = false;
        break;
      }
    }
    if (!open) break;
    std::string head = pending.substr(0, end);
    pending.erase(0, end + 4);

    TRequest request;
    size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    // "GET /a HTTP/1.1" gives sp1 3 and sp2 6, so Method "GET" and Path "/a"; a line without a
    // space leaves Path empty.
    size_t sp1 = first.find(' ');
    size_t sp2 = first.find(' ', sp1 + 1);
    request.Method = first.substr(0, sp1);
    request.Path = sp1 == std::string::npos ? "" : first.substr(sp1 + 1, sp2 - sp1 - 1);
    // pos always points at the CR LF in front of the next header line; the loop ends when no CR LF
    // follows.
    size_t pos = lineEnd;
    while (pos != std::string::npos && pos < head.size()) {
      size_t next = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        size_t v = colon + 1;
        while (v < line.size() && line[v] == ' ') ++v;
        request.Headers.emplace_back(line.substr(0, colon), line.substr(v));
        // A repeated Range header overwrites Range, while Header() returns the first one.
        if (Lower(line.substr(0, colon)) == "range") request.Range = line.substr(v);
      }
      pos = next;
    }
    {
      std::unique_lock<std::mutex> lock(FLock);
      if (FMode == TMode::Deaf) {
        FRequests.push_back(request);
        FChanged.notify_all();
        // Logged first, so WaitForRequests sees it; the connection then does nothing until the
        // peer stops.
        FChanged.wait(lock, [&] { return FStopping; });
        break;
      }
    }
    // The body comes whole before the answer, as a client that sends one
    // waits for the answer only afterwards.
    const std::string lengthText = request.Header("Content-Length");
    // A value strtoull cannot read counts as 0, so no body is read.
    const unsigned long long bodyLength = lengthText.empty() ? 0 : strtoull(lengthText.c_str(), nullptr, 10);
    if (bodyLength > kBodyLimit) break;
    while (pending.size() < bodyLength)
      if (!Receive(client, pending, trickle)) {
        open = false;
        break;
      }
    if (!open) break;
    request.Body = pending.substr(0, size_t(bodyLength));
    pending.erase(0, size_t(bodyLength));

    std::shared_ptr<const std::vector<uint8_t>> served;
    bool found, endless;
    TMode mode;
    uint64_t stallAfter;
    {
      std::unique_lock<std::mutex> lock(FLock);
      FRequests.push_back(request);
      FChanged.notify_all();
      // Logged before the wait, so a held request can already be counted while it waits for the
      // mode to change.
      FChanged.wait(lock, [&] { return FStopping || FMode != TMode::Hold; });
      if (FStopping) break;
      auto it = FFiles.find(request.Path);
      found = it != FFiles.end();
      if (found) served = it->second;
      mode = FMode;
      stallAfter = FStallAfter;
      endless = FEndlessPaths.count(request.Path) != 0;
      // A stalled path overrides the mode with StallAfter 0: the headers go and no byte of the
      // body.
      if (FStalledPaths.count(request.Path)) {
        mode = TMode::Stall;
        stallAfter = 0;
      }
    }

    // A connection kept alive from before is dropped too: the client has to
    // connect again, and is refused.
    if (mode == TMode::Refuse) break;
    if (endless) {
      // Ended by the close: no length, so the client reads until then.
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
      if (!SendAll(client, answer.data(), answer.size())) break;
      std::vector<uint8_t> block(65536);
      // Filled once and then sent over and over; only a stop or a failed send ends the stream.
      for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7 + 1);
      for (;;) {
        {
          std::lock_guard<std::mutex> guard(FLock);
          if (FStopping) break;
        }
        if (!SendAll(client, block.data(), block.size())) break;
      }
      break;
    }
    if (mode == TMode::ServerError) {
      std::string answer = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n";
      if (!SendAll(client, answer.data(), answer.size())) break;
      // The connection stays open for the client's next request, as after the 404 and 416 below.
      continue;
    }
    const bool post = request.Method == "POST";
    if (request.Method == "CONNECT" && mode == TMode::TrickleAnswer) {
      const std::string answer = "HTTP/1.1 200 Connection established\r\n\r\n";
      bool sent = true;
      for (size_t i = 0; sent && i < answer.size(); ++i)
        sent = Wait(unsigned(stallAfter)) && SendAll(client, answer.data() + i, 1);
      break;
    }
    // A GET for an unknown path gets 404, while a POST is accepted whatever its path.
    if ((!found && !post) || mode == TMode::NotFound) {
      std::string answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      if (!SendAll(client, answer.data(), answer.size())) break;
      continue;
    }
    if (post && (mode == TMode::TrickleAnswer || mode == TMode::CutAnswer || mode == TMode::CutAfterStatus)) {
      const std::string status = "HTTP/1.1 200 OK\r\n", rest = "Content-Length: 0\r\n\r\n";
      if (!SendAll(client, status.data(), status.size()) || mode == TMode::CutAfterStatus) break;
      if (mode == TMode::CutAnswer) {
        const std::string cut = "Content-Length: 100\r\n\r\nabc";
        // Content-Length says 100 bytes, but only 3 follow before the close.
        SendAll(client, cut.data(), cut.size());
        break;
      }
      bool sent = true;
      for (size_t i = 0; sent && i < rest.size(); ++i)
        sent = Wait(unsigned(stallAfter)) && SendAll(client, rest.data() + i, 1);
      if (!sent) break;
      continue;
    }
    if (post && mode == TMode::CloseDelimited) {
      // HTTP/1.0 with no length, so the client can only take the close as the end of the body.
      const std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nstored";
      SendAll(client, answer.data(), answer.size());
      break;
    }
    if (post) {
      std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
      if (!SendAll(client, answer.data(), answer.size())) break;
      continue;
    }
    // served is set here, as a request for an unknown path has already been given a 404 or taken
    // as a POST.
    const std::vector<uint8_t>& body = *served;
    uint64_t first_byte = 0, last_byte = body.empty() ? 0 : body.size() - 1;
    bool ranged = false;
    if (!request.Range.empty() && mode != TMode::IgnoreRange) {
      unsigned long long a = 0, b = 0;
      std::string r = Lower(request.Range);
      // For a 10-byte body, "bytes=2-20" gives 2 to 9, so length 8 and "Content-Range: bytes
      // 2-9/10". "bytes=5-", a start past the end, a start above the end, or any range on an empty
      // body gives 416.
      if (sscanf(r.c_str(), "bytes=%llu-%llu", &a, &b) == 2 && a <= b && a < body.size()) {
        ranged = true;
        first_byte = a;
        last_byte = std::min<uint64_t>(b, body.size() - 1);
        // "bytes=2-5" on 10 bytes becomes 3 to 6; a range that already reaches the last byte is
        // left unshifted.
        if (mode == TMode::ShiftedRange && last_byte + 1 < body.size()) {
          ++first_byte;
          ++last_byte;
        }
      } else {
        std::string answer = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n";
        if (!SendAll(client, answer.data(), answer.size())) break;
        continue;
      }
    }
    uint64_t length = body.empty() ? 0 : last_byte - first_byte + 1;
    std::string answer = ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    answer += "Content-Type: application/octet-stream\r\nContent-Length: " + std::to_string(length) + "\r\n";
    if (ranged)
      answer += "Content-Range: bytes " + std::to_string(first_byte) + "-" + std::to_string(last_byte) + "/" +
                std::to_string(body.size()) + "\r\n";
    answer += "\r\n";
    if (!SendAll(client, answer.data(), answer.size())) break;
    const uint8_t* data = body.data() + first_byte;
    if (mode == TMode::Stall || mode == TMode::CloseEarly) {
      // min caps StallAfter at the body length; Stall then idles until the peer stops, while
      // CloseEarly closes at once.
      SendAll(client, data, std::min<uint64_t>(stallAfter, length));
      if (mode == TMode::Stall) {
        while (Wait(1000)) {
        }
      }
      break;
    }
    // In blocks, so that what a client that goes away was sent is counted.
    constexpr uint64_t kBlock = 65536;
    bool sent = true;
    for (uint64_t at = 0; sent && at < length; at += kBlock) {
      const uint64_t block = std::min(kBlock, length - at);
      sent = SendAll(client, data + at, size_t(block));
      // Counted only after SendAll succeeds, so a block cut off midway is not counted.
      if (sent) FBodyBytesSent += block;
    }
    if (!sent) break;
  }
  shutdown(client, SD_BOTH);
  std::lock_guard<std::mutex> guard(FLock);
  // Closed and removed from FClients under FLock, so Shutdown never calls shutdown on a socket
  // this thread has closed.
  closesocket(client);
  FClients.erase(std::remove(FClients.begin(), FClients.end(), client), FClients.end());
}
