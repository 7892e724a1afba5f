// The lights that decide when to flash: marker beacons, the autopilot mode
// and master lights with the disconnect warning, the audio panel, and the
// two test buttons. All of it runs on the frame thread; the flashing itself
// is the flash table's.
#pragma once

#include <cstdint>

namespace corv {

struct AnnunciatorState {
    bool firstDisconnect = true;  // the first disconnect after load gives no warning
    bool apMasterOn = false;      // the autopilot master as the lights last saw it
    bool audioTestActive = false; // the audio panel test holds its lights
    // What the autopilot lights owe while control wheel steering holds them:
    // the items that changed (bits by kApLightItems order) and the navFlags
    // bits that moved meanwhile.
    uint32_t heldItems = 0;
    uint32_t heldNavFlags = 0;
};
extern AnnunciatorState g_annunciators;

// Indicator 3 from items 0 (inner), 1 (middle) and 2 (outer marker).
void MarkerLights();
// The autopilot lights from items 16 to 23, given the navFlags bits that
// changed in this pass. While control wheel steering is on they wait, and
// what changed meanwhile is shown once it ends.
void AutopilotLights(uint32_t navFlagsChanged);
// The audio panel lights from item 59.
void AudioPanelLights();

// The handlers of the ApTestBtn and AudTest switch rows.
void ApTestButtonAction(int32_t value);
void AudioPanelTestAction(int32_t value);

void ResetAnnunciators();

}  // namespace corv
