// State the output refresh keeps for other subsystems.
#pragma once

namespace corv {

struct OutputRefreshState {
    // The simulator mirrors the auto-brake position itself (ProSim, or the
    // aircraft's own flag): the driver then writes only the primary offset.
    bool autoBrakeMirror;
    // Set once the autopilot master has been seen on; until then the
    // autopilot engage switches do nothing (cleared by the AP test button).
    bool apWasEngaged;
};

extern OutputRefreshState g_outputRefresh;

}  // namespace corv
