// The seven-segment displays of the radio, DME, ADF, chronometer,
// transponder and altitude-alerter panels, and the lights that belong to
// them. Everything runs on the frame thread: from the output refresh in its
// powered passes, and the altitude alerter also from the knob and switch
// actions that change its values.
#pragma once

#include <cstdint>

namespace corv {

// The six data bytes of a DigitalDisplay message: byte 0 picks the decimal
// points the device lights (0x00, 0x08, 0x10 or 0x18), bytes 1..5 hold ten
// digit positions, two a byte, high nibble first; a nibble 0..9 is that
// digit, 0xF a blank, 0xE the device's one non-digit symbol (a dash).
constexpr int kDisplayBytes = 6;
struct DisplayMessage {
    uint8_t bytes[kDisplayBytes];
};

// Display numbers: the DigitalDisplay cmd, always with index 0.
enum : uint16_t {
    kDisplayCom1Active = 1,
    kDisplayCom1Standby = 2,
    kDisplayCom2Active = 3,
    kDisplayCom2Standby = 4,
    kDisplayNav1Active = 5,
    kDisplayNav1Standby = 6,   // or the NAV1 radial
    kDisplayNav2Active = 7,
    kDisplayNav2Standby = 8,   // or the NAV2 radial
    kDisplayDmeDistance = 9,
    kDisplayDmeInfo = 10,      // the NAV frequency, or groundspeed and time to station
    kDisplayAdf = 11,
    kDisplayChronometer = 12,  // flight time, elapsed timer or ADF standby frequency
    kDisplayTransponder = 13,
    kDisplayAlerter = 14,      // target altitude or vertical speed
    kDisplayAdfSecond = 15,    // the ADF frequency again, for the second ADF head
};

// Module-wide state of the displays: only what must be remembered between
// passes; everything else is recomputed from the watched state each time.
struct DisplayState {
    // Receiver and autopilot-capture flags: bit 0 NAV1 and bit 1 NAV2
    // receiving, bits 3..9 as the simulator's flag word has them (bit 3
    // flashes the lit ADF light; 7, 8, 9 are read by the autopilot lights).
    uint32_t navFlags = 0;

    // DME selector positions as last seen; 0xFFFFFFFF (-1): none yet.
    uint32_t lastDmeSelect = 0xFFFFFFFF;
    int32_t lastDmeOff = -1;
    uint32_t lastDmeMode = 0xFFFFFFFF;

    // Chronometer. The flight time runs from a base time plus the seconds
    // carried over from before it; holding it moves the base along.
    uint32_t flightSeconds = 0;
    bool flightBaseSet = false;
    uint32_t flightBaseMs = 0;
    uint32_t flightCarrySeconds = 0;
    uint32_t secondTickMs = 0;      // last time the elapsed timer was counted
    uint32_t shownFlightSeconds = 0;
    int32_t shownTimerSeconds = 0;
    bool chronoBlanked = false;     // the blink's dark half is on the display

    // Altitude alerter: what the display and its lights last showed.
    int32_t alerterShownMode = -1;  // AltPreselectShowsVs as last shown; -1 none yet
    int32_t alerterLastVs = 0;
    uint8_t alerterLight32 = 0;     // within 1000 ft of the target, climbing or descending
    uint8_t alerterLight33 = 0;     // climbing or descending in altitude hold
    uint8_t alerterLight34 = 0;     // level within 300 ft of the target
    // The 1000 ft band as the alert last announced it; a full refresh sends
    // the lights again but is no crossing, so it keeps this.
    uint8_t alerterBandSounded = 0;
    int32_t alerterLastPending = 0; // AltPreselectPending as last seen
    bool cwsOverride = false;       // control wheel steering forced vertical speed on
    uint32_t cwsSavedMode = 0;      // AltPreselectShowsVs from before that
};

extern DisplayState g_displays;
// Back to load-time values (the test rig, with the rest of the module).
void ResetDisplays();

// Queues one display to every device.
void SendDisplay(uint16_t display, const DisplayMessage& message);

// A COM or NAV frequency from its watched row: four BCD digits without the
// leading 1, shown as 1 and the four digits with the frequency's points.
void ShowFrequency(int row, uint16_t display);
// A radial in whole degrees from its watched row, three digits; dashes
// unless (navFlags AND mask) equals expected.
void ShowBearing(int row, uint32_t mask, uint32_t expected, uint16_t display);

// The NAV, DME and ADF displays and lights; returns the navFlags bits that
// changed in this call (the autopilot lights use them).
uint32_t NavDmeAdfDisplays();
// The chronometer window (display 12), and the flight time and elapsed
// timer it counts.
void ChronometerDisplay();
// The transponder display and its reply light; the refresh calls it when
// the code (row 15) changed.
void TransponderDisplay();
// The altitude alerter: display 14, Indicators 31..37 and the alert sound.
// force 1 redraws the display whatever changed (the knob and switch actions
// call it so after changing the target or the vertical speed).
void AltitudeAlerterOutputs(int32_t force, int32_t targetFeet, int32_t verticalSpeed);

// The leading decimal number of a DME text, read as atoi reads it (leading
// blanks, a sign, digits) but never past the text's 5 bytes: the simulator
// does not terminate a full text, and the next text follows at once.
int32_t DmeTextNumber(const uint8_t* text);

}  // namespace corv
