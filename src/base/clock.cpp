#include "base/module.h"
#include "platform/platform.h"

namespace corv {

std::atomic<uint32_t> nowMs{0};

uint32_t RefreshNowMs() {
    // Unsigned difference: correct across the 49.7-day tick wrap.
    uint32_t now = plat::TickCount() - g_module.startTick;
    nowMs.store(now, std::memory_order_relaxed);
    return now;
}

}  // namespace corv
