#include "host/frame_cycle.h"

#include "hid/protocol.h"
#include "host/module.h"

namespace corv {

namespace {
bool s_frameGuard = false;
}

bool FrameRunning() { return s_frameGuard; }

void ResetFrameCycle() { s_frameGuard = false; }

void FrameCycle() {
    // A message loop pumped inside a frame must not start a second one.
    if (s_frameGuard) return;
    s_frameGuard = true;
    RefreshNowMs();
    // The delayed ENG/SYS action comes first here once it exists.
    InputPump();
    // Then the annunciator-test release, the repeats, the output refresh
    // (while devicesReady) and the trim ticks, in this order, as they arrive.
    s_frameGuard = false;
}

}  // namespace corv
