#include "output/service.h"

#include "base/module.h"
#include "output/flashing.h"
#include "platform/platform.h"

namespace corv {

std::atomic<int> serviceState{0};
plat::ThreadHandle serviceThread = nullptr;

namespace {
constexpr uint32_t kTickMs = kFlashTickMs;
constexpr uint32_t kStopWaitMs = 1000;
constexpr uint32_t kEndWaitMs = 100;  // two ticks and a little more
}  // namespace

void ServiceThread(void*) {
    for (;;) {
        if (serviceState.load() > 0) FlashServiceTick();
        plat::SleepMs(kTickMs);
        if (serviceState.load() == 0) break;
    }
}

void StartServiceThread() {
    // Set before the thread runs, so that a stop coming first is never undone.
    serviceState = 1;
    if (serviceThread) return;  // a second start keeps the one thread
    serviceThread = plat::ThreadStart(ServiceThread, nullptr);
}

void StopServiceThread() {
    serviceState = 0;
    if (!serviceThread) return;
    // Never killed: it may hold the log lock. It leaves its loop within a tick.
    if (!plat::ThreadJoin(serviceThread, kStopWaitMs)) return;
    plat::ThreadClose(serviceThread);
    serviceThread = nullptr;
}

void StopAllFlashes(bool resume) {
    // The frame thread calls this on a loss of power and must not wait: the
    // rows stop at once and the thread ticks on with nothing to do.
    if (!resume) serviceState = 0;
    StopEveryFlash();
    // The shut-down lets the thread see the stop and leave its loop before
    // the devices close and the thread is joined.
    if (!resume) plat::SleepMs(kEndWaitMs);
}

}  // namespace corv
