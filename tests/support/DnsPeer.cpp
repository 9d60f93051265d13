/*
 * A scripted DNS server for tests: a background thread receives UDP queries on a loopback socket,
 * logs each one, and chooses an answer from the script, the per-domain map, or the default, all
 * guarded by FLock. The static ReplyTo and ForgedReplyTo build reply bytes from the query's own
 * header and question, so they can also be called without a running peer. A forged reply goes out
 * at once, while the real one waits in a pending list that SendDue flushes between receives.
 * Shutdown, also run by the destructor, stops the loop, joins the thread and closes the socket.
 */
#include "DnsPeer.h"

#include <algorithm>

#include "PeerSockets.h"

namespace {

void Put16(std::string& out, unsigned value) {
  out += char((value >> 8) & 0xFF);
  out += char(value & 0xFF);
}

// Labels; then the terminating 0 for a name ending with ".", else a
// pointer to the question's name (offset 12).
std::string EncodeName(const std::string& name) {
  std::string out;
  // A name such as "mail" yields 04 'm' 'a' 'i' 'l' C0 0C; "mx.x." yields 02 'm' 'x' 01 'x' 00.
  const bool absolute = !name.empty() && name.back() == '.';
  const std::string labels = absolute ? name.substr(0, name.size() - 1) : name;
  size_t start = 0;
  while (start < labels.size()) {
    size_t end = labels.find('.', start);
    if (end == std::string::npos) end = labels.size();
    out += char(end - start);
    out.append(labels, start, end - start);
    start = end + 1;
  }
  if (absolute) {
    out += '\0';
  } else {
    out += char(0xC0);
    out += char(0x0C);
  }
  return out;
}

// A record owned by the question's name.
std::string Record(unsigned type, const std::string& data) {
  // The owner is the compression pointer C0 0C, offset 12, where the question's name begins.
  std::string out("\xC0\x0C", 2);
  Put16(out, type);
  Put16(out, 1);                      // IN
  out.append("\x00\x00\x0E\x10", 4);  // one hour
  Put16(out, unsigned(data.size()));
  return out + data;
}

// The question's end (just after its type and class), or 0 when the query
// holds no whole question.
size_t QuestionEnd(const std::string& query, std::string* domain) {
  size_t at = 12;
  while (at < query.size() && query[at] != 0) {
    const size_t length = uint8_t(query[at]);
    // A length of 64 or more, such as a 0xC0 pointer byte, or a label running past the end counts
    // as a malformed question.
    if (length >= 64 || at + 1 + length > query.size()) return 0;
    if (domain) {
      if (!domain->empty()) *domain += '.';
      domain->append(query, at + 1, length);
    }
    at += 1 + length;
  }
  // Past the terminating zero come the 2-byte type and 2-byte class: for the name "a.b" the zero
  // sits at 16 and the end is 21.
  return at + 5 <= query.size() ? at + 5 : 0;
}

}  // namespace

std::string TDnsPeer::ReplyTo(const std::string& query, const TAnswer& answer) {
  const size_t questionEnd = QuestionEnd(query, nullptr);
  if (answer.Kind == TKind::Silence || questionEnd == 0) return std::string();
  const bool noAnswer = answer.Kind == TKind::NoAnswer;
  std::string reply = query.substr(0, 2);                        // the identifier
  // 0x81 sets the response bit and RD; 0x83 also sets TC; the next byte carries RA with response
  // code 0.
  reply += char(answer.Kind == TKind::Truncated ? 0x83 : 0x81);  // a reply, recursion desired (truncated)
  reply += char(0x80);                                           // recursion available
  // Counts: one question, one answer or none, one authority record only for NoAnswer, no
  // additional records.
  Put16(reply, 1);
  Put16(reply, noAnswer ? 0 : 1);
  Put16(reply, noAnswer ? 1 : 0);
  Put16(reply, 0);
  reply.append(query, 12, questionEnd - 12);
  switch (answer.Kind) {
    case TKind::Exchanger:
    case TKind::Truncated: {
      reply += Record(15, std::string("\x00\x0A", 2) + EncodeName(answer.Exchanger));
      // Cut within the exchanger's first label.
      if (answer.Kind == TKind::Truncated) reply.resize(reply.size() - 3);
      break;
    }
    case TKind::NotMX:
      // Type 18 with a 2-byte field of 1 in front, so its host name sits where an MX keeps its
      // exchanger.
      reply += Record(18, std::string("\x00\x01", 2) + EncodeName(answer.Exchanger));
      break;
    case TKind::PointerLoop: {
      // The label starts after the record's 12 bytes up to its data and the
      // 2-byte preference.
      const size_t label = reply.size() + 12 + 2;
      std::string data("\x00\x0A", 2);
      data += char(answer.Exchanger.size());
      data += answer.Exchanger;
      Put16(data, unsigned(0xC000 | label));
      reply += Record(15, data);
      break;
    }
    case TKind::NoAnswer: {
      // Where an MX reader expects the exchanger this holds the
      // administrator's mailbox, "hostmaster" under the domain.
      std::string data("\xC0\x0C", 2);
      data += EncodeName("hostmaster");
      // Five 32-bit fields, each 0x01010101.
      data.append(20, '\x01');  // serial, refresh, retry, expiry, minimum
      reply += Record(6, data);
      break;
    }
    case TKind::Silence:
      break;
  }
  return reply;
}

const char TDnsPeer::ForgedExchanger[] = "mx.forger.test.";

std::string TDnsPeer::ForgedReplyTo(const std::string& query, TForgery forgery) {
  const size_t questionEnd = QuestionEnd(query, nullptr);
  if (forgery == TForgery::None || questionEnd == 0) return std::string();
  if (forgery == TForgery::OtherName) {
    // The header is kept, identifier and counts included; the question names forger.test but keeps
    // the original type and class from the last 4 bytes.
    std::string other = query.substr(0, 12);
    other += "\x06" "forger" "\x04" "test";
    other += '\0';
    other.append(query, questionEnd - 4, 4);
    return ReplyTo(other, {TKind::Exchanger, ForgedExchanger});
  }
  std::string reply = ReplyTo(query, {TKind::Exchanger, ForgedExchanger});
  switch (forgery) {
    case TForgery::OtherId:
      reply[0] = char(reply[0] ^ 0x5A);
      break;
    case TForgery::NotResponse:
      // Clears QR, the top bit of the flags byte.
      reply[2] = char(reply[2] & 0x7F);
      break;
    case TForgery::NameError:
      // Sets response code 3 while the answer count and record stay in place.
      reply[3] = char((reply[3] & 0xF0) | 3);
      break;
    case TForgery::OtherType:
      // The low byte of the question's type; with an MX query's high byte 0 this turns it into
      // type 1.
      reply[questionEnd - 3] = 1;
      break;
    case TForgery::OtherClass:
      // The low byte of the class; 3 is CHAOS.
      reply[questionEnd - 1] = 3;
      break;
    default:
      break;
  }
  return reply;
}

TDnsPeer::TDnsPeer(unsigned lifetimeMs) : FLifetimeMs(lifetimeMs), FStart(std::chrono::steady_clock::now()) {
  // The socket and port exist before the thread starts, so Port() is valid as soon as construction
  // ends.
  FSocket = PeerSockets::OpenLoopback(SOCK_DGRAM);
  FPort = PeerSockets::BoundPort(FSocket);
  FThread = std::thread([this] { Loop(); });
}

TDnsPeer::~TDnsPeer() { Shutdown(); }

void TDnsPeer::SetScript(std::vector<TAnswer> script) {
  std::lock_guard<std::mutex> guard(FLock);
  // The script replaces any answers still waiting in the earlier one.
  FScript.assign(script.begin(), script.end());
}

void TDnsPeer::SetDomainAnswer(const std::string& domain, TAnswer answer) {
  std::lock_guard<std::mutex> guard(FLock);
  FDomainAnswers[domain] = std::move(answer);
}

void TDnsPeer::SetDefaultAnswer(TAnswer answer) {
  std::lock_guard<std::mutex> guard(FLock);
  FDefault = std::move(answer);
}

std::vector<TDnsPeer::TQuery> TDnsPeer::Queries() {
  std::lock_guard<std::mutex> guard(FLock);
  return FQueries;
}

bool TDnsPeer::WaitForQueries(size_t count, unsigned timeoutMs) {
  std::unique_lock<std::mutex> lock(FLock);
  // Returns false when fewer than count queries arrive within timeoutMs.
  return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return FQueries.size() >= count; });
}

double TDnsPeer::Now() const {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - FStart).count();
}

void TDnsPeer::Shutdown() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStopping = true;
  }
  FChanged.notify_all();
  // Joining before closing keeps the loop from using a closed socket; a second call finds nothing
  // to join or close.
  if (FThread.joinable()) FThread.join();
  if (FSocket != INVALID_SOCKET) closesocket(FSocket);
  FSocket = INVALID_SOCKET;
}

unsigned TDnsPeer::SendDue(std::vector<TPending>& pending) {
  const auto now = std::chrono::steady_clock::now();
  // The loop never sleeps longer than 20 ms, so stop requests and the lifetime are noticed
  // quickly.
  unsigned wait = 20;
  for (auto it = pending.begin(); it != pending.end();) {
    if (it->Due <= now) {
      sendto(FSocket, it->Reply.data(), int(it->Reply.size()), 0, reinterpret_cast<const sockaddr*>(&it->To),
             sizeof(it->To));
      it = pending.erase(it);
    } else {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(it->Due - now).count();
      // The added 1 makes up for truncation: a reply due in 7.4 ms gives 7, then a wait of 8, so
      // it is already due on the next pass.
      wait = std::min<unsigned>(wait, unsigned(left) + 1);
      ++it;
    }
  }
  return wait;
}

void TDnsPeer::Loop() {
  const auto deadline = FStart + std::chrono::milliseconds(FLifetimeMs);
  std::vector<char> datagram(65536);
  std::vector<TPending> pending;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(FLock);
      if (FStopping) break;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    const unsigned wait = SendDue(pending);
    if (PeerSockets::WaitReadable(FSocket, wait) <= 0) continue;
    sockaddr_in from = {};
    int fromLength = sizeof(from);
    const int n = recvfrom(FSocket, datagram.data(), int(datagram.size()), 0,
                           reinterpret_cast<sockaddr*>(&from), &fromLength);
    // A client that went away leaves an error behind on some systems.
    if (n <= 0) continue;
    TQuery query;
    query.Bytes.assign(datagram.data(), size_t(n));
    query.ArrivalMs = Now();
    // The domain joins the labels with dots and no trailing dot, so SetDomainAnswer keys use that
    // form; a malformed query is still logged and still takes a script entry, but ReplyTo and
    // ForgedReplyTo return nothing for it.
    QuestionEnd(query.Bytes, &query.Domain);
    TAnswer answer;
    {
      std::lock_guard<std::mutex> guard(FLock);
      FQueries.push_back(query);
      // Script entries come first, one per query; only when the script is empty is the domain map
      // consulted, then the default.
      if (!FScript.empty()) {
        answer = FScript.front();
        FScript.pop_front();
      } else {
        auto it = FDomainAnswers.find(query.Domain);
        answer = it != FDomainAnswers.end() ? it->second : FDefault;
      }
    }
    FChanged.notify_all();
    const std::string forged = ForgedReplyTo(query.Bytes, answer.Forgery);
    if (!forged.empty())
      sendto(FSocket, forged.data(), int(forged.size()), 0, reinterpret_cast<const sockaddr*>(&from), fromLength);
    const std::string reply = ReplyTo(query.Bytes, answer);
    if (!reply.empty())
      pending.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(answer.DelayMs), from, reply});
  }
  // Replies still pending when the loop ends are never sent; the flag is also set after the
  // lifetime runs out.
  std::lock_guard<std::mutex> guard(FLock);
  FStopping = true;
}
