/*
 * Runs a loopback TCP test server for a framed packet protocol: each packet is one type byte,
 * three header bytes, a four-byte length sent low byte first, then the payload. The constructor
 * opens the listener and starts the accept thread, which gives each client a Reader thread, and
 * each Reader starts its own Writer. The Reader stores the first packet of a connection as its
 * login and answers it as SetLogin chose; it stores every later packet in FReceived, and a "Start"
 * text lets the Writer send the SetScript packets and then the bytes queued by Push. All shared
 * state is guarded by FLock, and FChanged is notified after each change so that waits and pauses
 * wake up. Shutdown, or the end of the lifetime, sets FStopping and shuts the sockets down.
 */
#include "LivePeer.h"

#include <algorithm>
#include <cstring>

#include "PeerSockets.h"

namespace {

// What the peer takes from a client in one packet; more is a broken client.
constexpr uint32_t MaxClientPacket = 1 << 20;

using PeerSockets::SendAll;

}  // namespace

// FStart is taken before the accept thread exists, so Now and the lifetime both count from
// construction. Port 0 takes an ephemeral port, and FPort reads back the port actually bound. The
// thread is started last because AcceptLoop uses FListener.
TLivePeer::TLivePeer(unsigned lifetimeMs, uint16_t port)
    : FLifetimeMs(lifetimeMs), FStart(std::chrono::steady_clock::now()) {
  FListener = PeerSockets::OpenLoopback(SOCK_STREAM, port);
  FPort = PeerSockets::BoundPort(FListener);
  FAcceptThread = std::thread([this] { AcceptLoop(); });
}

TLivePeer::~TLivePeer() { Shutdown(); }

// For example, type 1 with payload "ab" and junkHeader false gives 01 00 00 00 02 00 00 00 'a'
// 'b'. junkHeader puts three fixed nonzero bytes where the zeros would go.
Bytes TLivePeer::Packet(uint8_t type, const Bytes& payload, bool junkHeader) {
  const uint32_t length = uint32_t(payload.size());
  Bytes packet;
  packet.reserve(8 + payload.size());
  packet.push_back(type);
  for (uint8_t junk : {0xA5, 0x5A, 0xFF}) packet.push_back(junkHeader ? junk : 0);
  for (int i = 0; i < 4; ++i) packet.push_back(uint8_t(length >> (8 * i)));
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

Bytes TLivePeer::TextPacket(uint8_t type, const std::string& text) {
  return Packet(type, Bytes(text.begin(), text.end()));
}

// Frames always travel as type 0 packets.
Bytes TLivePeer::FramePacket(const KrmRecord& record) { return Packet(0, record.Serialize()); }

void TLivePeer::SetLogin(TLogin mode, std::string reply, size_t pieceSize, unsigned pauseMs) {
  std::lock_guard<std::mutex> guard(FLock);
  FLoginMode = mode;
  FReply = std::move(reply);
  FReplyPiece = pieceSize;
  FReplyPause = pauseMs;
}

void TLivePeer::SetScript(TScript script) {
  std::lock_guard<std::mutex> guard(FLock);
  FScript = std::make_shared<const TScript>(std::move(script));
}

// Bytes go only to connections whose script has finished and that neither side has ended. A
// connection that is not yet started gets nothing, and these bytes are not kept for it later.
void TLivePeer::Push(const Bytes& bytes) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    for (auto& c : FConnections)
      if (c->ScriptDone && !c->Ended && !c->PeerClosed) c->Pushes.push_back(bytes);
  }
  FChanged.notify_all();
}

// SD_SEND only half-closes the connection, so the Reader still logs what the client sends.
// PeerClosed stops later Push calls from queueing bytes to it and makes its Writer return when it
// next wakes.
void TLivePeer::DropConnections() {
  std::lock_guard<std::mutex> guard(FLock);
  for (auto& c : FConnections) {
    if (c->Ended || c->PeerClosed) continue;
    c->PeerClosed = true;
    shutdown(c->Socket, SD_SEND);
  }
  FChanged.notify_all();
}

std::wstring TLivePeer::URL(const std::string& path) const {
  const std::string url = "krms://127.0.0.1:" + std::to_string(FPort) + "/" + path;
  return std::wstring(url.begin(), url.end());
}

std::vector<TLivePeer::TPacket> TLivePeer::Logins() {
  std::lock_guard<std::mutex> guard(FLock);
  return FLogins;
}

std::vector<TLivePeer::TPacket> TLivePeer::Received() {
  std::lock_guard<std::mutex> guard(FLock);
  return FReceived;
}

size_t TLivePeer::Connections() {
  std::lock_guard<std::mutex> guard(FLock);
  return FConnections.size();
}

size_t TLivePeer::ClientCloses() {
  std::lock_guard<std::mutex> guard(FLock);
  return FClientCloses;
}

size_t TLivePeer::Started() {
  std::lock_guard<std::mutex> guard(FLock);
  return FStarted;
}

bool TLivePeer::WaitForLogins(size_t count, unsigned timeoutMs) {
  return WaitUntil(timeoutMs, [&] { return FLogins.size() >= count; });
}

bool TLivePeer::WaitForReceived(size_t count, unsigned timeoutMs) {
  return WaitUntil(timeoutMs, [&] { return FReceived.size() >= count; });
}

// Counts only post-login packets whose payload equals text exactly.
bool TLivePeer::WaitForText(const std::string& text, size_t count, unsigned timeoutMs) {
  return WaitUntil(timeoutMs, [&] {
    return size_t(std::count_if(FReceived.begin(), FReceived.end(),
                                [&](const TPacket& p) { return p.Text == text; })) >= count;
  });
}

bool TLivePeer::WaitForConnections(size_t count, unsigned timeoutMs) {
  return WaitUntil(timeoutMs, [&] { return FConnections.size() >= count; });
}

bool TLivePeer::WaitForClientCloses(size_t count, unsigned timeoutMs) {
  return WaitUntil(timeoutMs, [&] { return FClientCloses >= count; });
}

bool TLivePeer::WaitForStarted(size_t count, unsigned timeoutMs) {
  return WaitUntil(timeoutMs, [&] { return FStarted >= count; });
}

double TLivePeer::Now() const {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - FStart).count();
}

// True when the whole pause ran out; false as soon as FStopping is seen, so senders that pause
// between pieces give up promptly on shutdown.
bool TLivePeer::Pause(unsigned ms) {
  std::unique_lock<std::mutex> lock(FLock);
  return !FChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] { return FStopping; });
}

// The sockets are shut down before any join so that blocked recv and send calls return. The accept
// thread is joined first so that no reader is added after FReaders is swapped out. The readers are
// joined without holding FLock, because each Reader takes FLock as it ends.
void TLivePeer::Shutdown() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    // This also covers an AcceptLoop that already set FStopping at the end of its lifetime: its
    // thread is still joinable, so the cleanup goes on.
    if (FStopping && !FAcceptThread.joinable()) return;
    FStopping = true;
    for (auto& c : FConnections)
      if (!c->Ended) shutdown(c->Socket, SD_BOTH);
  }
  FChanged.notify_all();
  if (FAcceptThread.joinable()) FAcceptThread.join();
  std::vector<std::thread> readers;
  {
    std::lock_guard<std::mutex> guard(FLock);
    readers.swap(FReaders);
  }
  for (auto& t : readers) t.join();
  if (FListener != INVALID_SOCKET) closesocket(FListener);
  FListener = INVALID_SOCKET;
}

void TLivePeer::AcceptLoop() {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - FStart);
  const long long lifetime = FLifetimeMs;
  // This is the lifetime left when the thread starts. For example, a 5000 ms lifetime with 120 ms
  // already gone gives 4880; once the lifetime has passed it gives 0.
  const unsigned left = elapsed.count() >= lifetime ? 0u : unsigned(lifetime - elapsed.count());
  PeerSockets::AcceptUntil(
      FListener, left,
      [this] {
        std::lock_guard<std::mutex> guard(FLock);
        return FStopping;
      },
      [this](SOCKET client) {
        auto connection = std::make_shared<TConnection>();
        connection->Socket = client;
        {
          std::lock_guard<std::mutex> guard(FLock);
          FConnections.push_back(connection);
          // Number is the connection's 1-based place in accept order, and it is set under the same
          // lock as the push.
          connection->Number = FConnections.size();
          FReaders.emplace_back([this, connection] { Reader(connection); });
        }
        FChanged.notify_all();
      });
  // Lifetime over: end as if the test had shut the peer down.
  std::lock_guard<std::mutex> guard(FLock);
  if (FStopping) return;
  FStopping = true;
  for (auto& c : FConnections)
    if (!c->Ended) shutdown(c->Socket, SD_BOTH);
  FChanged.notify_all();
}

// A pieceSize of 0 splits the bytes into about thirds: 10 bytes gives (10+2)/3 = 4, sent as 4, 4
// and 2. Empty bytes send nothing and return true. The pause comes before every piece except the
// first.
bool TLivePeer::SendPieces(SOCKET s, const Bytes& bytes, size_t pieceSize, unsigned pauseMs) {
  if (pieceSize == 0) pieceSize = std::max<size_t>(1, (bytes.size() + 2) / 3);
  for (size_t at = 0; at < bytes.size(); at += pieceSize) {
    if (at > 0 && pauseMs > 0 && !Pause(pauseMs)) return false;
    if (!SendAll(s, bytes.data() + at, std::min(pieceSize, bytes.size() - at))) return false;
  }
  return true;
}

void TLivePeer::Reader(std::shared_ptr<TConnection> connection) {
  const SOCKET s = connection->Socket;
  // The Reader joins this Writer before it closes the socket, so the Writer never outlives the
  // handle.
  connection->Writer = std::thread([this, connection] { Writer(connection); });
  std::string pending;
  std::vector<char> chunk(65536);
  bool login = true;
  bool open = true;
  while (open) {
    const int ready = PeerSockets::WaitReadable(s, 20);
    if (ready == 0) {
      std::lock_guard<std::mutex> guard(FLock);
      if (FStopping) break;
      continue;
    }
    const int n = ready < 0 ? -1 : recv(s, chunk.data(), int(chunk.size()), 0);
    if (n <= 0) {
      std::lock_guard<std::mutex> guard(FLock);
      // A clean close by the client always counts. An error counts only when the peer is not
      // stopping, so the reset caused by Shutdown's own shutdown is not counted as a client close.
      if (n == 0 || !FStopping) ++FClientCloses;
      break;
    }
    const double arrival = Now();
    pending.append(chunk.data(), size_t(n));
    while (open && pending.size() >= 8) {
      uint32_t length;
      // The length is read in host order from the bytes Packet writes at offset 4. A length of 5
      // needs 13 pending bytes before the packet is taken.
      std::memcpy(&length, pending.data() + 4, 4);
      if (length > MaxClientPacket) {
        open = false;
        break;
      }
      if (pending.size() < 8 + size_t(length)) break;
      TPacket packet;
      packet.Type = uint8_t(pending[0]);
      std::memcpy(packet.Header, pending.data() + 1, 3);
      packet.Text = pending.substr(8, length);
      packet.ArrivalMs = arrival;
      packet.Connection = connection->Number;
      pending.erase(0, 8 + size_t(length));
      // The first complete packet of a connection is its login. It goes only to FLogins and never
      // to FReceived.
      if (login) {
        login = false;
        // The settings are copied under the lock, so the reply can be sent without holding it.
        TLogin mode;
        std::string reply;
        size_t piece;
        unsigned pause;
        {
          std::lock_guard<std::mutex> guard(FLock);
          FLogins.push_back(packet);
          mode = FLoginMode;
          reply = FReply;
          piece = FReplyPiece;
          pause = FReplyPause;
        }
        FChanged.notify_all();
        // PeerClosed is set under the lock so that Push and DropConnections skip this connection.
        // The packets that follow in pending are not parsed.
        if (mode == TLogin::Close) {
          std::lock_guard<std::mutex> guard(FLock);
          connection->PeerClosed = true;
          shutdown(s, SD_BOTH);
          open = false;
        } else if (mode == TLogin::Reply) {
          // Reply sends a type 2 packet and Raw sends the bytes unframed; any other mode sends
          // nothing. A failed send goes unreported here and shows up in the next recv.
          SendPieces(s, TextPacket(2, reply), piece, pause);
        } else if (mode == TLogin::Raw) {
          SendPieces(s, Bytes(reply.begin(), reply.end()), piece, pause);
        }
        continue;
      }
      {
        std::lock_guard<std::mutex> guard(FLock);
        FReceived.push_back(packet);
        if (packet.Text == "Start") connection->Started = true;
      }
      FChanged.notify_all();
    }
  }
  {
    std::lock_guard<std::mutex> guard(FLock);
    connection->Ended = true;
  }
  FChanged.notify_all();
  // A writer blocked in a send to a client that reads no more ends here.
  shutdown(s, SD_BOTH);
  connection->Writer.join();
  closesocket(s);
}

void TLivePeer::Writer(std::shared_ptr<TConnection> connection) {
  const SOCKET s = connection->Socket;
  std::shared_ptr<const TScript> script;
  {
    std::unique_lock<std::mutex> lock(FLock);
    // Only a connection that saw "Start" goes on. The script is copied under the lock, so a later
    // SetScript does not change this connection.
    FChanged.wait(lock, [&] { return connection->Started || connection->Ended || FStopping; });
    if (!connection->Started || connection->Ended || FStopping) return;
    script = FScript;
  }
  bool ok = true;
  // Repeat rounds of the script are sent; the first failed send stops all remaining rounds.
  for (size_t round = 0; ok && round < script->Repeat; ++round) {
    switch (script->Delivery) {
      case TDelivery::Whole:
        for (const Bytes& p : script->Packets)
          if (ok) ok = SendAll(s, p.data(), p.size());
        break;
      case TDelivery::BytePerSend:
        for (const Bytes& p : script->Packets)
          if (ok) ok = SendPieces(s, p, 1, script->PauseMs);
        break;
      case TDelivery::Pieces:
        for (const Bytes& p : script->Packets)
          if (ok) ok = SendPieces(s, p, script->PieceSize, script->PauseMs);
        break;
      // All packets go out in a single SendAll, so the client may read several frames in one recv.
      case TDelivery::OneSend: {
        Bytes all;
        for (const Bytes& p : script->Packets) all.insert(all.end(), p.begin(), p.end());
        ok = SendAll(s, all.data(), all.size());
        break;
      }
    }
  }
  {
    std::lock_guard<std::mutex> guard(FLock);
    connection->ScriptDone = true;
    // FStarted counts Writers that finished the script, whether or not their sends succeeded.
    // CloseAfter half-closes the connection only when every send went out.
    ++FStarted;
    if (ok && script->CloseAfter) {
      connection->PeerClosed = true;
      shutdown(s, SD_SEND);
    }
  }
  FChanged.notify_all();
  for (;;) {
    Bytes next;
    {
      std::unique_lock<std::mutex> lock(FLock);
      FChanged.wait(lock, [&] { return !connection->Pushes.empty() || connection->Ended || FStopping; });
      // This returns on an end, a stop or a half-close even when pushes are still queued; those
      // pushes are never sent.
      if (connection->Ended || FStopping || connection->PeerClosed) return;
      next = std::move(connection->Pushes.front());
      connection->Pushes.pop_front();
    }
    if (!SendAll(s, next.data(), next.size())) return;
  }
}
