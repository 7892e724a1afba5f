// The small operations the input side uses to change simulator state: the
// logged gateways, the encoder step actions, the autopilot and trim switch
// handlers and the two per-frame ticks that finish what those handlers start.
// All of it runs on the frame-cycle thread; nothing takes a lock.
#pragma once

#include <cstdint>

namespace corv {

// ---- logged gateways -------------------------------------------------------------
// Writes size bytes at a state offset; with LogIPCwrites set, logs the write.
void LoggedStateWrite(uint16_t offset, uint32_t size, const void* data);
// Sends a control with its parameter (flag 0); with LogIPCwrites set, logs it.
void LoggedSendEvent(uint32_t control, int32_t parameter);

// ---- encoder step actions ----------------------------------------------------------
// A step is read as a signed byte: the sign gives the direction (negative is
// down), bit 0 the speed (set is a slow detent, one unit; clear is a fast one,
// a decade). CourseEncoderStep also takes the course-2 steps multiplied by 16.

// Autopilot altitude target on a 100 ft grid (1000 ft fast); coarse 1 makes
// both ten times larger.
void AltitudeTargetStep(int32_t step, int32_t coarse);
// Autopilot vertical speed target in 100 ft/min (1000 fast), ×10 when coarse.
void VerticalSpeedTargetStep(int32_t step, int32_t coarse);
void AdfCardStep(int32_t step);
// Sends attitude reference up or down; the speed is ignored.
void AttitudeRefStep(int32_t step);
void AirspeedTargetStep(int32_t step);
// Steps between -15 and 15 turn course 1, the ×16 ones course 2.
void CourseEncoderStep(int32_t step);
void HeadingIndicatorStep(int32_t step);
// Slow steps move one degree, fast ones go to the next ten-degree mark.
void HeadingTargetStep(int32_t step);
void AltimeterSettingStep(int32_t step);
// One course at a state offset (0x0C4E or 0x0C5E), slot 0 or 1 for its cache.
void CourseStep(uint16_t offset, int32_t step, int32_t slot);
void N1ReferenceStep(int32_t step);
void SpeedReferenceStep(int32_t step);

// ---- switch handlers ----------------------------------------------------------------
// The value is the switch position read as a signed byte (0 released).
void AltPreEngageAction(int32_t value);
void AltPreArmAction(int32_t value);
void ApTrimSwitchAction(int32_t value);
void ControlWheelSteeringAction(int32_t value);
void PitchTrimSwitchAction(int32_t value);

// ---- per-frame ticks ------------------------------------------------------------------
// True from an ApTrim switch change until ApTrimTick has finished with it.
bool ApTrimActive();
// Runs the ApTrim state machine; does nothing while ApTrim is not active.
void ApTrimTick();
// Advances the electric pitch trim ramp; call every frame after ApTrimTick.
void PitchTrimRampTick();

// ---- shared helpers -------------------------------------------------------------------
// Moves the elevator trim by delta, kept within -16383..16383.
void ElevatorTrimStep(int32_t delta);
// Moves the autopilot vertical speed target by delta ft/min; crossing zero
// also moves the altitude target 500 ft away from the current altitude.
void VerticalSpeedNudge(int32_t delta);

// ---- program variables owned here ----------------------------------------------------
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
// Set by the axis handling once an ElevatorTrim axis has been seen: the
// pitch trim switch then steps once per press and does not ramp.
extern bool TrimAxisPresent;
// The last ElevatorTrim value the trim axis handled (16-bit), or
// kNoTrimAxisValue while none has been. The trim motor follows the
// simulator's trim only when it differs from this (the autopilot moved it),
// never the pilot's own wheel.
constexpr int16_t kNoTrimAxisValue = 0x7FFF;
extern int16_t TrimAxisValue;

// Every variable of the actions back to its load-time value.
void ResetActions();

}  // namespace corv
