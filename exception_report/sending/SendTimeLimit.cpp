#include "sending/SendTimeLimit.h"

#include <atomic>

namespace RevavaRez {

namespace {

std::atomic<uint32_t> Base{kSendTimeBase};
std::atomic<uint32_t> Per16KiB{kSendTimePer16KiB};

}  // namespace

void SetSendTimeLimit(uint32_t BaseMs, uint32_t Per16KiBMs) {
  Base = BaseMs;
  Per16KiB = Per16KiBMs;
}

uint64_t SendTimeLimit(uint64_t Size) { return Base.load() + (Size + 16383) / 16384 * Per16KiB.load(); }

}  // namespace RevavaRez
