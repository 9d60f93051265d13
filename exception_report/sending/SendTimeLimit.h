#pragma once
// How long one whole send may take. Each wait on a peer has its own
// time-out, but a peer that takes a few bytes every few seconds never lets
// one of them run out: an SMTP conversation and a web upload each get one
// deadline from the size of what they carry, past which they fail with
// their time-out text. Sending holds the processing lock, and the program's
// end waits for it.
#include <cstdint>

namespace RevavaRez {

// A send may take the base and this much more for every 16 KiB it carries
// (a slow line still takes a large report).
constexpr uint32_t kSendTimeBase = 60000;
constexpr uint32_t kSendTimePer16KiB = 1000;

// Tests lower them.
void SetSendTimeLimit(uint32_t BaseMs, uint32_t Per16KiBMs);
// The milliseconds a send of Size bytes may take.
uint64_t SendTimeLimit(uint64_t Size);

}  // namespace RevavaRez
