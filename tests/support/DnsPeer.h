#pragma once
// A DNS server on 127.0.0.1 (UDP, ephemeral port) for the tests of the
// mail-exchanger lookup. It answers each query from a script the test sets,
// then by the query's domain, then with a default answer; an answer may be
// a good MX reply, a non-MX first answer, a pointer loop, a cut-off reply,
// an answer count of 0 with an authority record, or silence. A forger's
// reply that does not answer the question may come first, and the answer
// may come late. It logs every query with its arrival time. It runs on a
// thread of its own and ends by itself after its lifetime even when a test
// forgets it.
#include <winsock2.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TDnsPeer {
 public:
  enum class TKind {
    Exchanger,    // MX, preference 10, the exchanger's name
    NotMX,        // a first answer of another type (AFSDB) whose host stands where an MX has its exchanger
    PointerLoop,  // the exchanger's name: a label, then a pointer back to that label
    Truncated,    // the Exchanger reply, cut within the exchanger's name
    NoAnswer,     // no answer record; an SOA authority record in its place
    Silence,      // no reply at all
  };
  // A reply naming the exchanger ForgedExchanger, sent before the answer,
  // that differs from a true answer in one respect.
  enum class TForgery {
    None,
    OtherId,      // another identifier
    NotResponse,  // the response bit clear
    NameError,    // the code 3 (no such name), with its answer all the same
    OtherName,    // the question names another domain
    OtherType,    // the question asks for an address (type A)
    OtherClass,   // the question's class is CHAOS
  };
  struct TAnswer {
    TKind Kind = TKind::Silence;
    // A name ending with "." stands as it is; otherwise the query's domain
    // follows, by a compression pointer to the question.
    std::string Exchanger = "mail";
    TForgery Forgery = TForgery::None;
    unsigned DelayMs = 0;  // before the answer (after the forger's reply)
  };
  static const char ForgedExchanger[];
  struct TQuery {
    std::string Bytes;
    std::string Domain;    // read from the question
    double ArrivalMs = 0;  // since the peer started
  };

  // The reply to query (a whole DNS query) that answer describes; empty for
  // Silence.
  static std::string ReplyTo(const std::string& query, const TAnswer& answer);
  // The forger's reply to query; empty for TForgery::None.
  static std::string ForgedReplyTo(const std::string& query, TForgery forgery);

  explicit TDnsPeer(unsigned lifetimeMs = 60000);
  ~TDnsPeer();
  TDnsPeer(const TDnsPeer&) = delete;
  TDnsPeer& operator=(const TDnsPeer&) = delete;

  // Answers for the next queries, one each, whatever their domain.
  void SetScript(std::vector<TAnswer> script);
  // After the script: the answer for a domain's queries.
  void SetDomainAnswer(const std::string& domain, TAnswer answer);
  // For everything else (Silence until set).
  void SetDefaultAnswer(TAnswer answer);

  uint16_t Port() const { return FPort; }
  std::vector<TQuery> Queries();
  bool WaitForQueries(size_t count, unsigned timeoutMs);
  void Shutdown();
  // The clock of the queries' arrival times.
  double Now() const;

 private:
  void Loop();
  struct TPending {
    std::chrono::steady_clock::time_point Due;
    sockaddr_in To;
    std::string Reply;
  };
  // Sends the pending replies that are due; the wait until the next one.
  unsigned SendDue(std::vector<TPending>& pending);

  SOCKET FSocket = INVALID_SOCKET;
  uint16_t FPort = 0;
  unsigned FLifetimeMs;
  std::chrono::steady_clock::time_point FStart;
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FStopping = false;
  std::deque<TAnswer> FScript;
  std::map<std::string, TAnswer> FDomainAnswers;
  TAnswer FDefault;
  std::vector<TQuery> FQueries;
  std::thread FThread;
};
