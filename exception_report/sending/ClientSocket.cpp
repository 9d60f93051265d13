#include "sending/ClientSocket.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/SystemText.h"
#include "core/ProgressStep.h"
#include "core/VArev.h"

namespace RevavaRez {

namespace {

uint64_t Ticks() { return GetTickCount64(); }

sockaddr_in EmptyAddress() {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  return address;
}

void SetBlocking(SOCKET s, bool blocking) {
  u_long nonBlocking = blocking ? 0 : 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
}

}  // namespace

TVezavuClientSocket::TVezavuClientSocket(const std::string& Host, uint16_t Port, bool Stream,
                                         uint32_t Timeout)
    : FAddress(EmptyAddress()),
      FHost(Host),
      FPort(Port),
      FSocketType(Stream ? stStream : stDatagram),
      FTimeout(Timeout) {}

TVezavuClientSocket::~TVezavuClientSocket() { CloseHandleQuietly(); }

void TVezavuClientSocket::CloseHandleQuietly() {
  if (FHandle != INVALID_SOCKET) closesocket(FHandle);
  FHandle = INVALID_SOCKET;
  FConnected = false;
}

std::string TVezavuClientSocket::ErrorText(const char* Format, int Code) {
  const std::string text = SysErrorMessage(static_cast<unsigned long>(Code));
  std::vector<char> message(std::char_traits<char>::length(Format) + text.size() + 1);
  std::snprintf(message.data(), message.size(), Format, text.c_str());
  return message.data();
}

void TVezavuClientSocket::RaiseError(const std::string& Message, const std::string& Log) {
  // An empty log occurs in every message.
  if (Log.empty() || Message.find(Log) != std::string::npos) throw EVezavuSocketError(Message);
  throw EVezavuSocketError(Message + "\r\nSocket log:\r\n" + Log);
}

void TVezavuClientSocket::RaiseError(const std::string& Message) const { RaiseError(Message, FLog); }

uint32_t TVezavuClientSocket::ResolveHost(const std::string& Host) {
  const uint32_t dotted = inet_addr(Host.c_str());
  if (dotted != INADDR_NONE) return dotted;
  const hostent* entry = gethostbyname(Host.c_str());
  if (!entry || entry->h_addrtype != AF_INET || entry->h_length != 4 || !entry->h_addr_list ||
      !entry->h_addr_list[0]) {
    if (entry) WSASetLastError(WSANO_DATA);
    return 0;
  }
  uint32_t address;
  memcpy(&address, entry->h_addr_list[0], 4);
  return address;
}

void TVezavuClientSocket::Connect() {
  if (FConnected) return;
  CloseHandleQuietly();
  FHandle = socket(AF_INET, FSocketType == stStream ? SOCK_STREAM : SOCK_DGRAM, 0);
  if (FHandle == INVALID_SOCKET) RaiseError(ErrorText("Invalid socket: \"%s\".", WSAGetLastError()));
  FAddress = EmptyAddress();
  FAddress.sin_addr.s_addr = ResolveHost(FHost);
  FAddress.sin_port = htons(FPort);
  // A name that does not resolve would connect to 0.0.0.0, which Linux, and
  // so Wine, takes for the local machine: the report would go to whatever
  // listens there.
  if (FAddress.sin_addr.s_addr == 0 && FHost != "0.0.0.0") {
    const int code = WSAGetLastError();
    CloseHandleQuietly();
    RaiseError(ErrorText("Connection error: \"%s\"", code ? code : WSAHOST_NOT_FOUND));
  }
  ConnectWithin(FTimeout);
  FConnected = true;
  char line[80];
  const auto* bytes = reinterpret_cast<const uint8_t*>(&FAddress.sin_addr.s_addr);
  std::snprintf(line, sizeof line, "Connected to %d.%d.%d.%d port %d\r\n", bytes[0], bytes[1], bytes[2],
                bytes[3], FPort);
  FLog = line;
}

uint64_t TVezavuClientSocket::WaitEnd(uint32_t Ms) const {
  const uint64_t end = Ticks() + Ms;
  return FDeadline != 0 ? std::min(end, FDeadline) : end;
}

uint32_t TVezavuClientSocket::WaitLeft(uint32_t Ms) const {
  if (FDeadline == 0) return Ms;
  const uint64_t now = Ticks();
  return now >= FDeadline ? 0 : uint32_t(std::min<uint64_t>(Ms, FDeadline - now));
}

bool TVezavuClientSocket::PastDeadline() const { return FDeadline != 0 && Ticks() >= FDeadline; }

void TVezavuClientSocket::ConnectWithin(uint32_t Timeout) {
  // No window hears of this socket's events, and it ends up blocking.
  WSAAsyncSelect(FHandle, nullptr, 0, 0);
  // The connect itself must not wait longer than Timeout: a black-holed
  // address would hold the sending thread for the system's whole retry
  // schedule.
  SetBlocking(FHandle, false);
  int code = 0;
  if (connect(FHandle, reinterpret_cast<const sockaddr*>(&FAddress), sizeof(FAddress)) != 0) {
    code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK) {
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(FHandle, &writable);
      FD_SET(FHandle, &failed);
      const uint32_t bound = WaitLeft(Timeout);
      timeval wait = {long(bound / 1000), long(bound % 1000) * 1000};
      const int ready = select(0, nullptr, &writable, &failed, &wait);
      if (ready == 0) {
        code = WSAETIMEDOUT;
      } else if (ready < 0) {
        code = WSAGetLastError();
      } else if (FD_ISSET(FHandle, &failed)) {
        int error = 0;
        int size = sizeof(error);
        getsockopt(FHandle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
        code = error ? error : WSAECONNREFUSED;
      } else {
        code = 0;
      }
    }
  }
  if (code != 0) {
    CloseHandleQuietly();
    if (code == WSAETIMEDOUT && PastDeadline()) RaiseError("Socket timeout.");
    RaiseError(ErrorText("Connection error: \"%s\"", code));
  }
  SetBlocking(FHandle, true);
  const DWORD bound = Timeout;
  FSendBound = Timeout;
  setsockopt(FHandle, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&bound), sizeof(bound));
  setsockopt(FHandle, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&bound), sizeof(bound));
}

void TVezavuClientSocket::Disconnect() {
  if (FHandle != INVALID_SOCKET && closesocket(FHandle) != 0)
    RaiseError(ErrorText("Cannot close the socket: \"%s\"", WSAGetLastError()));
  FHandle = INVALID_SOCKET;
  FAddress = EmptyAddress();
  FConnected = false;
  FLog.clear();
}

namespace {

// Of a long read, its start as it came and its end.
constexpr size_t kLoggedHead = MaxLoggedRead * 3 / 4;
constexpr size_t kLoggedTail = MaxLoggedRead - kLoggedHead;
// Of a long log.
constexpr size_t kLogHead = MaxLogSize / 4;
constexpr char kLogGap[] = "\r\n[...]\r\n";

}  // namespace

void TVezavuClientSocket::AppendLog(const char* Text, size_t Size) {
  FLog.append(Text, Size);
  if (FLog.size() <= MaxLogSize) return;
  const size_t gap = sizeof kLogGap - 1, tail = MaxLogSize - kLogHead - gap;
  FLog = FLog.substr(0, kLogHead) + kLogGap + FLog.substr(FLog.size() - tail);
}

void TVezavuClientSocket::LogReadEnd(const std::string& Read, size_t Logged) {
  if (Read.size() <= MaxLoggedRead) {
    AppendLog(Read.data() + Logged, Read.size() - Logged);
    return;
  }
  AppendLog("\r\n[... " + std::to_string(Read.size() - Logged - kLoggedTail) + " bytes ...]\r\n");
  AppendLog(Read.data() + Read.size() - kLoggedTail, kLoggedTail);
}

int TVezavuClientSocket::Failed(const char* Format, int Code) {
  if (Code == WSAEWOULDBLOCK) return -1;
  const std::string log = FLog;
  Disconnect();
  if (Code != 0) RaiseError(ErrorText(Format, Code), log);
  return -1;
}

int TVezavuClientSocket::SendBuf(const void* Buffer, int Length) {
  if (!FConnected) return 0;
  if (FDeadline != 0) {
    if (PastDeadline()) RaiseError("Socket timeout.");
    // A send waits no longer than the conversation may still take (0 would
    // be no bound at all).
    const DWORD bound = std::max<DWORD>(WaitLeft(FTimeout), 1);
    if (bound != FSendBound &&
        setsockopt(FHandle, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&bound), sizeof(bound)) == 0)
      FSendBound = bound;
  }
  const int sent = send(FHandle, static_cast<const char*>(Buffer), Length, 0);
  if (sent == SOCKET_ERROR) {
    const int code = WSAGetLastError();
    if (code != WSAEWOULDBLOCK && PastDeadline()) {
      const std::string log = FLog;
      Disconnect();
      RaiseError("Socket timeout.", log);
    }
    return Failed("Error into \"send\": \"%s\"", code);
  }
  // A report that sends is not standing still, however long the whole.
  NoteProgress();
  return sent;
}

int TVezavuClientSocket::SendText(const std::string& Text) {
  const int total = int(std::min<size_t>(Text.size(), INT32_MAX));
  int done = 0;
  while (done < total) {
    const int chunkEnd = done + int(std::min<size_t>(SendChunkSize, size_t(total - done)));
    // A send may take only part of a chunk: the rest goes before the next.
    while (done < chunkEnd) {
      const int sent = SendBuf(Text.data() + done, chunkEnd - done);
      if (sent <= 0) return done;
      done += sent;
    }
    if (OnSent) OnSent(*this, done + 1, total);
  }
  return done;
}

int TVezavuClientSocket::RecvBuf(void* Buffer, int Size) {
  if (!FConnected) return 0;
  if (Size == -1) {
    u_long waiting = 0;
    if (ioctlsocket(FHandle, FIONREAD, &waiting) != 0)
      return Failed("Error into \"recv\": \"%s\"", WSAGetLastError());
    return int(std::min<u_long>(waiting, INT32_MAX));
  }
  const int received = recv(FHandle, static_cast<char*>(Buffer), Size, 0);
  if (received == SOCKET_ERROR) return Failed("Error into \"recv\": \"%s\"", WSAGetLastError());
  if (received > 0) NoteProgress();
  return received;
}

std::string TVezavuClientSocket::ReadAvailableUntil(uint64_t Deadline) {
  std::string result;
  FReadCut = false;
  int waiting = RecvBuf(nullptr, -1);
  std::vector<char> buffer;
  while (waiting > 0) {
    const size_t wanted = std::min<size_t>(size_t(waiting), MaxReadAvailable - result.size());
    buffer.resize(wanted);
    const int received = RecvBuf(buffer.data(), int(wanted));
    if (received <= 0) break;
    // The start goes into the log as it comes: a read that fails still
    // shows what came before.
    const size_t logged = std::min(result.size(), kLoggedHead);
    result.append(buffer.data(), size_t(received));
    if (logged < kLoggedHead) AppendLog(buffer.data(), std::min(size_t(received), kLoggedHead - logged));
    if (result.size() >= MaxReadAvailable) break;
    // The reply goes on while more comes within the silence bound, but a
    // peer that never pauses still ends it at the deadline.
    const uint64_t silenceEnd = std::min<uint64_t>(Ticks() + ReadSilenceMs, Deadline);
    waiting = RecvBuf(nullptr, -1);
    while (waiting == 0 && Ticks() < silenceEnd) {
      // The silence that ends a reply is part of reading it, and bounded.
      NoteProgress();
      Sleep(1);
      waiting = RecvBuf(nullptr, -1);
    }
    if (Ticks() >= Deadline) {
      FReadCut = true;
      break;
    }
  }
  LogReadEnd(result, std::min(result.size(), kLoggedHead));
  return result;
}

std::string TVezavuClientSocket::ReadAvailable() { return ReadAvailableUntil(WaitEnd(FTimeout)); }

std::string TVezavuClientSocket::ReadWithTimeout() {
  const uint64_t deadline = WaitEnd(FTimeout);
  for (;;) {
    std::string text = ReadAvailableUntil(deadline);
    if (!text.empty() || Ticks() >= deadline) return text;
    Sleep(1);
  }
}

std::string TVezavuClientSocket::ReadReply() {
  std::string reply = ReadWithTimeout();
  if (reply.empty()) RaiseError("Socket timeout.");
  return reply;
}

std::string TVezavuClientSocket::ReadDatagram() {
  // The largest datagram there is: a longer one would be cut silently.
  constexpr int kLargest = 65536;
  const uint64_t deadline = WaitEnd(FTimeout);
  std::string datagram;
  while (FConnected) {
    const uint64_t now = Ticks();
    if (now >= deadline) break;
    const uint64_t left = deadline - now;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(FHandle, &readable);
    timeval wait = {long(left / 1000), long(left % 1000) * 1000};
    const int ready = select(0, &readable, nullptr, nullptr, &wait);
    if (ready < 0) Failed("Error into \"recv\": \"%s\"", WSAGetLastError());
    if (ready == 0) continue;
    datagram.resize(kLargest);
    const int received = RecvBuf(&datagram[0], kLargest);
    if (received > 0) {
      datagram.resize(size_t(received));
      const size_t logged = std::min(datagram.size(), kLoggedHead);
      AppendLog(datagram.data(), logged);
      LogReadEnd(datagram, logged);
      return datagram;
    }
    datagram.clear();
  }
  return datagram;
}

namespace {

int SocketsCounter = 0;
bool SocketsStarted = false;
bool SocketsAtProcessExit = false;

void InitSockets() {
  WSADATA data;
  SocketsStarted = WSAStartup(0x0101, &data) == 0;
}

void DoneSockets() {
  // Only a start that succeeded is balanced: another user of Winsock in the
  // process keeps its own count.
  if (SocketsStarted && !SocketsAtProcessExit) WSACleanup();
  SocketsStarted = false;
}

}  // namespace

// Set-up decrements the counter and runs only from 0; shut-down increments
// it and runs only from -1.
void ESocketsInit() {
  if (SocketsCounter-- == 0) RunGuarded(InitSockets, "ESockets.Init");
}

void ESocketsDone(bool ProcessExit) {
  SocketsAtProcessExit = ProcessExit;
  if (SocketsCounter++ == -1) RunGuarded(DoneSockets, "ESockets.Done");
}

}  // namespace RevavaRez
