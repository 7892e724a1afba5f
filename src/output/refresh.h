// The pass that makes the hardware follow the simulator: once per frame it
// turns the watched state that changed into lamp, backlight and actuator
// messages for every device, keeps the devices alive, and blanks them when
// the simulated aircraft loses electrical power.
#pragma once

#include <cstdint>

namespace corv {

struct OutputRefreshState {
    bool firstPassRequest = true;     // the first pass after load re-sends everything
    // Where the aircraft's systems live: set from the simulator's flag byte
    // each pass (or always with UsingProsim). Systems: the second set of
    // annunciator sources and the switches' alternate offsets; panel: the
    // EICAS double-click protocol.
    uint32_t externalSystemsData = 0;
    uint32_t externalPanelData = 0;
    uint32_t hostVersionCode = 0;     // 7 or 8 once read; limits the ADF range
    uint32_t keepAliveMs = 0;         // last MetaData 16 broadcast
    uint32_t radioOffBitsSeen = 0;    // radioOffBits at the end of the last powered pass
    uint32_t navFlagsChanged = 0;     // navFlags bits the NAV displays saw change this pass (autopilot lights)
    uint32_t flapsLightState = 0;     // last value sent to the flaps light
    int16_t lastTrimPosition = -1;    // last position sent to the trim motor
    uint32_t lastTrimSendMs = 0;
    // Set once the autopilot master has been seen on; until then the
    // autopilot engage switches do nothing (cleared by the AP test button).
    bool apWasEngaged = false;
    // The lamps the battery alone drives that are lit, one bit a lamp of
    // the battery lamp table, for bank (index) 0 and 1.
    uint32_t batteryLampsLit[2] = {0, 0};
};

extern OutputRefreshState g_outputRefresh;

// One pass; the frame calls it while the devices are ready.
void OutputRefresh();

// Stops the flashing and blanks every device once per loss of power.
void OutputsPowerOff(int32_t batteryOff);

// Puts out, on every device, each lamp the battery alone drives that is lit
// (the flaps, spoiler and system lamps and Actuator 15; the gear lights go
// with the reset): for the battery off and the driver's end.
void PutOutBatteryLamps();

// The simulator mirrors the auto-brake position itself: the driver then
// writes only the primary offset.
inline bool AutoBrakeMirrored() { return g_outputRefresh.externalSystemsData != 0; }

}  // namespace corv
