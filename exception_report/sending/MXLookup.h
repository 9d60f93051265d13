#pragma once
// Finding a recipient domain's mail exchanger: raw MX queries over UDP to
// the machine's DNS servers, each asked up to three times, with a public
// resolver as the last resort.
#include <iphlpapi.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace RevavaRez {

// Asked after the machine's own servers.
extern const char* const FallbackDNSServer;

// The address texts of the chain of DNS server entries (null: none), each
// read within its 16-byte field and trimmed; "0.0.0.0" is skipped, and
// FallbackDNSServer comes last.
std::vector<std::string> DNSServerList(const IP_ADDR_STRING* Chain);
// DNSServerList of the machine's DNS servers, from "IPHLPAPI.DLL" loaded
// at run time.
std::vector<std::string> GetDNSServers();

// Where ResolveMX sends its queries. By default the machine's servers and
// port 53; tests and test modules point it at a server of their own, so
// that no lookup leaves the machine.
struct TDNSLookup {
  std::vector<std::string> Servers;  // empty: GetDNSServers
  uint16_t Port = 53;
};
void SetDNSLookup(const TDNSLookup& Lookup);
TDNSLookup DNSLookup();

// The mail exchanger of the domain after the first "@" of Address (the
// whole text without one). Each server gets up to three tries of (T + 150)
// div 3 ms, 100 ms more for each later try, each a query with a random
// identifier; only a reply that answers it is taken (AnswersQuery), others
// are passed over while the try waits on. Silence, an unusable answer and
// a socket error all count as no answer. When none answers, and at once
// for a domain that is no DNS name (BuildMXQuery): "Cannot resolve the
// "<domain>" MX record.".
//
// With a Deadline (a GetTickCount64 tick; 0 for none), no wait goes past
// it, and a lookup that reaches it without an answer raises "Socket
// timeout.": the lookup is part of a send, which has one deadline.
std::string ResolveMX(const std::string& Address, uint32_t T, uint64_t Deadline = 0);

}  // namespace RevavaRez
