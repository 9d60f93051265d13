#include "sending/MXLookup.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>

#include "core/VArevText.h"
#include "sending/ClientSocket.h"
#include "sending/MXQuery.h"

namespace RevavaRez {

const char* const FallbackDNSServer = "9.9.9.9";

namespace {

// Bounds a chain that links back on itself.
constexpr int MaxDNSServers = 64;

std::mutex LookupLock;
// Never destroyed, like the sending's other state: a background send may
// first reach it while the program ends, when registering a destructor
// would wait for the end itself.
TDNSLookup& Lookup() {
  static auto* lookup = new TDNSLookup();
  return *lookup;
}

// Unforeseeable to anyone who cannot read the query: a forger who could
// guess it would have a reply taken.
uint16_t QueryId() {
  try {
    std::random_device source;
    return uint16_t(source());
  } catch (...) {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return uint16_t(counter.QuadPart ^ (counter.QuadPart >> 16) ^ GetCurrentThreadId());
  }
}

}  // namespace

std::vector<std::string> DNSServerList(const IP_ADDR_STRING* Chain) {
  std::vector<std::string> servers;
  int count = 0;
  for (const IP_ADDR_STRING* entry = Chain; entry && count < MaxDNSServers; entry = entry->Next, ++count) {
    const char* field = entry->IpAddress.String;
    const std::string address = Trim(std::string(field, strnlen(field, sizeof(entry->IpAddress.String))));
    if (address != "0.0.0.0") servers.push_back(address);
  }
  servers.push_back(FallbackDNSServer);
  return servers;
}

std::vector<std::string> GetDNSServers() {
  using TGetNetworkParams = DWORD(WINAPI*)(PFIXED_INFO, PULONG);
  std::vector<std::string> servers;
  HMODULE library = LoadLibraryA("IPHLPAPI.DLL");
  if (!library) return DNSServerList(nullptr);
  const auto getNetworkParams = reinterpret_cast<TGetNetworkParams>(
      reinterpret_cast<void*>(GetProcAddress(library, "GetNetworkParams")));
  ULONG size = 0;
  if (getNetworkParams && getNetworkParams(nullptr, &size) == ERROR_BUFFER_OVERFLOW &&
      size >= sizeof(FIXED_INFO)) {
    // Whole FIXED_INFO alignment for the structure at its start.
    std::vector<uint64_t> buffer((size + sizeof(uint64_t) - 1) / sizeof(uint64_t));
    auto* info = reinterpret_cast<FIXED_INFO*>(buffer.data());
    if (getNetworkParams(info, &size) == ERROR_SUCCESS) servers = DNSServerList(&info->DnsServerList);
  }
  FreeLibrary(library);
  return servers.empty() ? DNSServerList(nullptr) : servers;
}

void SetDNSLookup(const TDNSLookup& Setting) {
  std::lock_guard<std::mutex> guard(LookupLock);
  Lookup() = Setting;
}

TDNSLookup DNSLookup() {
  std::lock_guard<std::mutex> guard(LookupLock);
  return Lookup();
}

std::string ResolveMX(const std::string& Address, uint32_t T, uint64_t Deadline) {
  const size_t at = Address.find('@');
  const std::string domain = at == std::string::npos ? Address : Address.substr(at + 1);
  const std::string refusal = "Cannot resolve the \"" + domain + "\" MX record.";
  // A name no question can hold is asked of nobody.
  if (BuildMXQuery(domain, 0).empty()) throw EVezavuSocketError(refusal);
  const uint64_t base = (uint64_t(T) + 150) / 3;
  TDNSLookup lookup = DNSLookup();
  if (lookup.Servers.empty()) lookup.Servers = GetDNSServers();
  std::string host;
  const auto pastDeadline = [Deadline] { return Deadline != 0 && GetTickCount64() >= Deadline; };
  for (const std::string& server : lookup.Servers) {
    for (uint32_t attempt = 0; attempt < 3 && host.empty() && !pastDeadline(); ++attempt) {
      const uint32_t timeout = uint32_t(std::min<uint64_t>(base + 100 * attempt, UINT32_MAX));
      try {
        TVezavuClientSocket socket(server, lookup.Port, false, timeout);
        // The try's whole wait: replies that do not answer the question
        // may come first, and must not prolong it.
        const uint64_t tryEnd = GetTickCount64() + timeout;
        socket.SetDeadline(Deadline != 0 ? std::min(tryEnd, Deadline) : tryEnd);
        socket.Connect();
        const std::string query = BuildMXQuery(domain, QueryId());
        if (socket.SendBuf(query.data(), int(query.size())) == int(query.size())) {
          for (;;) {
            const std::string reply = socket.ReadDatagram();
            if (reply.empty()) break;
            if (AnswersQuery(reply, query)) {
              host = ParseMXReply(reply);
              break;
            }
          }
        }
      } catch (const EVezavuSocketError&) {
        // A server that cannot be reached is one that did not answer: the
        // others are still asked.
      }
    }
    if (!host.empty() || pastDeadline()) break;
  }
  if (host.empty() && pastDeadline()) throw EVezavuSocketError("Socket timeout.");
  if (host.empty()) throw EVezavuSocketError(refusal);
  return host;
}

}  // namespace RevavaRez
