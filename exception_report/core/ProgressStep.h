#pragma once
// The step the exception processing has reached, so that an internal error
// raised inside it names the piece that failed.
#include <atomic>
#include <cstdint>

namespace RevavaRez {

extern std::atomic<int32_t> ProgressStep;

// Counts the signs that the processing moves on besides a new step: a tick
// of a dialog it shows, waiting for a person, is one. A watch compares two
// readings.
extern std::atomic<uint32_t> ProgressBeats;
inline void NoteProgress() { ProgressBeats.fetch_add(1, std::memory_order_relaxed); }

}  // namespace RevavaRez
