#pragma once
// One send's deadline over a call that waits on a peer without a bound of
// its own: a server that trickles its answer a byte at a time satisfies
// every per-read time-out, and not every library lets a wait be cut short
// from outside.
#include <cstdint>
#include <functional>

namespace RevavaRez {

// Runs Work on a library thread of its own and waits for it until Deadline
// (GetTickCount64's milliseconds). True when it ended in time. Past the
// deadline the thread is left to end by itself, when its peer lets it, and
// the caller fails with its time-out: Work must therefore own everything
// it touches (by value or shared) and hold its own reference on any library
// it calls. Where no thread can be made, Work runs on the caller.
bool RunWithinDeadline(uint64_t Deadline, std::function<void()> Work);

}  // namespace RevavaRez
