/*
 * Defines the step and beat counters, both starting at zero.
 */
#include "core/ProgressStep.h"

namespace RevavaRez {

std::atomic<int32_t> ProgressStep{0};
std::atomic<uint32_t> ProgressBeats{0};

}  // namespace RevavaRez
