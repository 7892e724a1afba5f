// The small operations the input side uses to change simulator state: the
// logged gateways, the encoder step actions, the autopilot and trim switch
// handlers and the two per-frame ticks that finish what those handlers start.
// All of it runs on the frame-cycle thread; nothing takes a lock.
#pragma once

#include <cstdint>

#include "base/program_vars.h"
#include "log/logged_calls.h"

namespace corv {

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
// Whether a switch holds the electric pitch trim ramp, or the autopilot trim,
// down now; *holder: the HidDevice::holder of the panel that holds it (0: a
// message without a device).
bool PitchTrimHeld(uint32_t* holder);
bool ApTrimHeld(uint32_t* holder);

// ---- shared helpers -------------------------------------------------------------------
// Moves the elevator trim by delta, kept within -16383..16383.
void ElevatorTrimStep(int32_t delta);
// Moves the autopilot vertical speed target by delta ft/min; crossing zero
// also moves the altitude target 500 ft away from the current altitude.
void VerticalSpeedNudge(int32_t delta);

// Every variable of the actions back to its load-time value.
void ResetActions();

}  // namespace corv
