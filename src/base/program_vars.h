// Program variables that switch rows of kinds 10 and 11 and the actions set,
// and that the output side reads.
#pragma once

#include <cstdint>


namespace corv {

struct ProgramVariables {
    uint32_t radioOffBits;      // 0x01 COM1 unit off, 0x02 COM2 unit off
    uint32_t navRadialBits;
    uint32_t dmeSource;
    uint32_t dmeMode;
    uint32_t dmeRmiSelect;
    uint32_t adfMode;
    uint32_t adfBfo;
    uint32_t transponderMode;
    uint32_t transponderIdent;

    // The chronometer and ADF window, set by the ADF panel's buttons and
    // knobs and counted by the chronometer display.
    int32_t adfStandbyInClock;  // 1: the window shows the ADF standby frequency; 0: a time
    int32_t showTimer;          // with a time shown: 0 the flight time, 1 the elapsed timer
    // 0 counting up, 1 counting down, 2 stopped, 3 set mode, 4 count-down
    // ended; negative while SET/RST is held: the complement of the mode at
    // the press.
    int32_t chronoMode;
    int32_t timerSeconds;       // elapsed or count-down timer; at most 3599 when set
    uint32_t adfSetPressTick;   // system tick of the SET/RST press
    int32_t chronoBlinkCounter;
    int32_t chronoPassCounter;
};

extern ProgramVariables g_vars;
ProgramVariables InitialProgramVariables();

// The actions' own variables, read by the displays and lights as well.
// Non-zero while an altitude-preselect climb or descent is under way.
extern int32_t AltPreselectPending;
// The preselected altitude (metres × 65536) put aside during that climb or descent.
extern uint32_t AltPreselectTarget;
// The altitude alerter shows vertical speed (1) or altitude (0).
extern uint32_t AltPreselectShowsVs;
// Control wheel steering: -1 autopilot modes put aside, 0 idle, +1
// vertical-speed mode forced on.
extern int32_t CwsState;
// nowMs of the last control wheel steering release.
extern uint32_t CwsReleaseMs;
// CwsReleaseMs holds a release (0 is a millisecond like any other).
extern bool CwsReleased;
// Set by the axis handling once an ElevatorTrim axis has been seen: the
// pitch trim switch then steps once per press and does not ramp.
extern bool TrimAxisPresent;
// The last ElevatorTrim value the trim axis handled (16-bit), or
// kNoTrimAxisValue while none has been. The trim motor follows the
// simulator's trim only when it differs from this (the autopilot moved it),
// never the pilot's own wheel.
constexpr int16_t kNoTrimAxisValue = 0x7FFF;
extern int16_t TrimAxisValue;

}  // namespace corv
