#include "host/frame_cycle.h"

#include "hid/device.h"
#include "hid/protocol.h"
#include "host/input_pump.h"
#include "base/module.h"
#include "input/actions.h"
#include "input/repeat_list.h"
#include "input/row_executor.h"
#include "input/special.h"
#include "output/refresh.h"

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
    HoldDeviceRemovals();
    RefreshNowMs();
    DelayedActionProcessing();
    InputPump();
    // Before the refresh, which then sends what a device missed; also while
    // no device has answered yet (one whose start request was lost).
    BringDevicesBackInStep();
    MainDuSelectTick();
    AnnunciatorTestRelease();
    RepeatProcessing();
    if (g_start.devicesReady) OutputRefresh();
    if (ApTrimActive()) ApTrimTick();
    PitchTrimRampTick();
    ReleaseDeviceRemovals();
    s_frameGuard = false;
}

}  // namespace corv
