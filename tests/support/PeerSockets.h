#pragma once
// What every loopback test peer shares: Winsock started once for the whole
// test program, sockets bound to 127.0.0.1 (an ephemeral port unless one is
// asked for), bounded waits for a readable socket, clients taken without
// Nagle's delay, and sends that go out whole.
#include <winsock2.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace PeerSockets {

// Winsock stays up until the program ends, however many peers come and go.
inline void StartWinsock() {
  struct TWinsock {
    TWinsock() {
      WSADATA data;
      WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~TWinsock() { WSACleanup(); }
  };
  static TWinsock winsock;
}

inline uint16_t BoundPort(SOCKET s) {
  sockaddr_in address = {};
  int length = sizeof(address);
  if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

// A socket of type SOCK_STREAM or SOCK_DGRAM bound to 127.0.0.1 at port (0
// takes an ephemeral one); a stream socket listens with backlog. Throws
// std::runtime_error, naming the port, when it cannot be had.
inline SOCKET OpenLoopback(int type, uint16_t port = 0, int backlog = 16) {
  StartWinsock();
  SOCKET s = socket(AF_INET, type, type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP);
  if (s == INVALID_SOCKET) throw std::runtime_error("peer: socket failed");
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      (type == SOCK_STREAM && listen(s, backlog) != 0)) {
    closesocket(s);
    throw std::runtime_error("peer: cannot listen on 127.0.0.1:" + std::to_string(port) +
                             " (is the port taken?)");
  }
  return s;
}

// Waits at most ms for s to have data, an end, or (a listener) a client:
// above 0 when it has, 0 when the time passed, below 0 on an error. Peers
// wait in short steps so that they see their stop flag between waits.
inline int WaitReadable(SOCKET s, unsigned ms) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval tv = {long(ms / 1000), long(ms % 1000) * 1000};
  return select(0, &readable, nullptr, nullptr, &tv);
}

// A waiting client, or INVALID_SOCKET. Peers answer in several writes;
// without TCP_NODELAY the client's delayed acknowledgement would hold each
// answer back by tens of ms.
inline SOCKET AcceptClient(SOCKET listener) {
  SOCKET client = accept(listener, nullptr, nullptr);
  if (client == INVALID_SOCKET) return client;
  BOOL noDelay = TRUE;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  return client;
}

// A peer's accept loop: hands each client of the listener to accepted
// until stopping() answers true or the lifetime has passed, looking at
// both between short waits. The peer ends its connections afterwards.
template <class TStopping, class TAccepted>
void AcceptUntil(SOCKET listener, unsigned lifetimeMs, TStopping stopping, TAccepted accepted) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lifetimeMs);
  while (!stopping() && std::chrono::steady_clock::now() <= deadline) {
    if (WaitReadable(listener, 20) <= 0) continue;
    const SOCKET client = AcceptClient(listener);
    if (client != INVALID_SOCKET) accepted(client);
  }
}

// A peer that reads a trickle keeps a small receive buffer, so that what a
// client sends piles up on the client's side. Not much smaller: a window
// that closes entirely waits for the system's probes, seconds apart.
inline void UseTrickleBuffer(SOCKET s) {
  const int size = 16 * 1024;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
}

// False when the connection failed before everything went out.
inline bool SendAll(SOCKET s, const void* data, size_t size) {
  auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const int n = send(s, p, int(std::min<size_t>(size, 65536)), 0);
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

inline bool SendAll(SOCKET s, const std::string& bytes) { return SendAll(s, bytes.data(), bytes.size()); }

}  // namespace PeerSockets
