#pragma once
// The bytes of a DNS query for a domain's mail exchanger and the reading of
// the reply. Byte-level only: the reply comes from the network, so every
// position is checked against its length and compression pointers are
// followed a bounded number of times.
#include <cstddef>
#include <cstdint>
#include <string>

namespace RevavaRez {

// A reading follows at most this many compression pointers; a reply whose
// pointers loop ends the name there.
constexpr int MaxNamePointers = 16;

// The identifier, recursion desired, one question: the domain's labels,
// type MX, class IN. Empty for a domain that is no DNS name: an empty label
// (only the last may be, after a closing "."), a label over 63 bytes or a
// name over 255 bytes as written.
std::string BuildMXQuery(const std::string& Domain, uint16_t Id);

// Whether Reply answers Query: the same identifier, the response bit set,
// no error code, and the one question of the query (its name in any ASCII
// case, type and class). A reply that does not answer the question is
// someone else's, or a forger's.
bool AnswersQuery(const std::string& Reply, const std::string& Query);

// The name at Position (1-based) of Reply, its labels joined by "."; empty
// when a label, a pointer or the terminating 0 lies outside the reply or
// the pointers loop. Afterwards Position is just after the first pointer
// followed, else after the terminating 0.
std::string ReadName(const std::string& Reply, size_t& Position);

// The mail exchanger of the first answer record; empty when the reply has
// no answer (a domain without one answers with an authority record only)
// or the record does not lie within the reply.
std::string ParseMXReply(const std::string& Reply);

}  // namespace RevavaRez
