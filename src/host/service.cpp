#include "host/service.h"

#include "platform/platform.h"

namespace corv {

std::atomic<int> serviceState{0};

void StopAllFlashes(bool resume) {
    serviceState = resume ? -1 : 0;
    plat::SleepMs(50);  // the service thread finishes the tick it may be in
    // The flash table's rows are marked inactive here once flashing exists.
    plat::SleepMs(50);
    if (resume) serviceState = 1;
}

}  // namespace corv
