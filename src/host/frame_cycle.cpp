#include "host/frame_cycle.h"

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
    // Delayed actions, the input pump, the annunciator-test reset, repeats,
    // the output refresh and the trim ticks join here in this order as their
    // subsystems arrive.
    s_frameGuard = false;
}

}  // namespace corv
