// Lights that flash: the marker, armed autopilot modes, the transponder
// reply light, the lit ADF annunciator and the autopilot-disconnect warning,
// each a row of the flash table that the service thread steps every 40 ms.
//
// Interim: the flash table and its service tick are not built yet. Until
// they are, StartFlash lights the row's indicator steadily at once, StopFlash
// leaves the light as it is, and SetFlashCountdown does nothing.
#pragma once

#include <cstdint>

namespace corv {

// Flash table rows the displays start and stop.
enum : int {
    kFlashTransponderReply = 6,  // Indicator 30
    kFlashAdfAnnunciator = 7,    // Indicator 28, the ADF light (adfMode 0)
    kFlashAntAnnunciator = 8,    // Indicator 27, the ANT light (adfMode non-zero)
};

// Starts a row from the first step of its cycle. The transponder reply row
// lights its indicator at once, so the reply light comes on without delay.
void StartFlash(int row);
// Stops a row; its light keeps the value last sent.
void StopFlash(int row);
// Sets how many service ticks the row's current step still lasts: an ident
// reply holds the reply light on for 54 ticks (about 2.2 s) before it
// blinks. Interim: no effect until the flash table exists.
void SetFlashCountdown(int row, uint16_t ticks);

}  // namespace corv
