// Autopilot switch handlers: altitude preselect engage and arm, and control
// wheel steering.
#include <cmath>
#include <cstdlib>

#include "base/module.h"
#include "base/watch_table.h"
#include "input/action_support.h"
#include "input/actions.h"

namespace corv {


namespace actions {
namespace {

// Altitude target for 35000 ft, the ceiling a preselect climb heads for.
constexpr uint32_t kClimbCeilingTarget = 699138048;
// 500 ft in metres × 65536: closer than this, altitude hold stays in charge.
constexpr int64_t kPreselectCapture = 9987686;
constexpr int32_t kCwsVsLimit = 6000;
constexpr uint32_t kVsSyncControl = 66289;

// The autopilot modes control wheel steering puts aside, in the order they
// are read and restored.
constexpr uint16_t kCwsModes[8] = {kApAltitudeHold, kApHeadingMode, kApNavMode, kApApproach,
                                   kApApproachFC,   kApBackCourse,  kApModeD8,  kApVsMode};
constexpr int kCwsSlotD8 = 6;
constexpr int kCwsSlotVsMode = 7;

uint32_t s_cwsSaved[8] = {};

// trunc(single-precision (feet / 3.28084) × 65536.0): metres × 65536 of a
// height in feet, as the autopilot writes it; below 0 becomes 0 and a value
// past the 32-bit range (garbage only) the top.
uint32_t FeetToTargetSingle(double feet) {
    const float metres = static_cast<float>(feet / kFeetPerMetre);
    const double raw = std::trunc(static_cast<double>(metres) * 65536.0);
    if (!(raw > 0.0)) return 0;
    if (raw >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(raw);
}

// The vertical speed the aircraft is flying, in ft/min within ±6000.
int32_t CurrentVerticalSpeed() {
    const int16_t r = ReadI16(kVerticalSpeed);
    const float fpm = static_cast<float>(r) * 3.28084f + 0.5f;
    int32_t vs = -static_cast<int32_t>(fpm);
    if (vs < -kCwsVsLimit) vs = -kCwsVsLimit;
    if (vs > kCwsVsLimit) vs = kCwsVsLimit;
    return vs;
}

int32_t WatchedAltitudeFeet() { return static_cast<int32_t>(WatchValue(kRowAltitude)); }

}  // namespace

void ResetAutopilotActions() {
    AltPreselectPending = 0;
    AltPreselectTarget = 0;
    CwsState = 0;
    CwsReleaseMs = 0;
    CwsReleased = false;
    for (uint32_t& v : s_cwsSaved) v = 0;
}

}  // namespace actions

using namespace actions;

void AltPreEngageAction(int32_t /*value*/) {
    if (ReadU32(kApVsMode) == 0) {
        AltPreselectTarget = ReadU32(kApAltitudeTarget);
        if (WatchValue(kRowAltitudeHold) != 0) {
            // In 64 bits: the difference of two 32-bit quantities, and a
            // signed altitude against an unsigned target.
            const int64_t here =
                static_cast<int64_t>(std::trunc(WatchedAltitudeFeet() / kFeetPerMetre * 65536.0));
            if (std::llabs(here - static_cast<int64_t>(AltPreselectTarget)) > kPreselectCapture) {
                Write32(kApVsMode, 1);
                return;
            }
        }
        const int16_t vs = ReadI16(kApVsTarget);
        AltPreselectPending = 1;
        Write32(kApAltitudeTarget, vs < 0 ? 0u : kClimbCeilingTarget);
        Write32(kApAltitudeHold, 1);
        Write32(kApVsMode, 1);
        return;
    }

    Write32(kApVsMode, 0);
    if (AltPreselectPending == 0) return;
    const int32_t dir = ReadI16(kApVsTarget) < 0 ? -1 : 1;
    AltPreselectPending = dir;
    // The next 500 ft mark beyond the aircraft in the direction of travel.
    // A negative altitude counts as 0: read unsigned it would be a huge
    // height and its metres would overflow the target.
    const int32_t feet = WatchedAltitudeFeet();
    uint32_t a = static_cast<uint32_t>(feet < 0 ? 0 : feet) / 500 * 500;
    if (dir == 1) a += 500;
    const uint32_t cur = FeetToTargetSingle(static_cast<double>(a));
    // A climb keeps the higher, a descent the lower of the two.
    if ((cur > AltPreselectTarget) == (dir == 1)) AltPreselectTarget = cur;
    Write32(kApAltitudeTarget, AltPreselectTarget);
    AltPreselectPending = 0;
}

void AltPreArmAction(int32_t /*value*/) {
    if ((WatchValue(kRowAltitudeHold) & 0xFFFF) != 0) return;
    if (AltPreselectPending != 0) {
        Write32(kApAltitudeTarget, AltPreselectTarget);
        AltPreselectPending = 0;
    }
    Write32(kApAltitudeHold, 1);
}

void ControlWheelSteeringAction(int32_t value) {
    if (static_cast<int8_t>(value) != 0) {
        if (CwsState == 0 && WatchValue(kRowApMaster) != 0) {
            for (int k = 0; k < 8; ++k) s_cwsSaved[k] = ReadU32(kCwsModes[k]);
            // Cleared in this order, vertical-speed mode before the last flag.
            static constexpr uint16_t kClearOrder[8] = {kApAltitudeHold, kApHeadingMode, kApNavMode,
                                                        kApApproach,     kApApproachFC,  kApBackCourse,
                                                        kApVsMode,       kApModeD8};
            for (uint16_t offset : kClearOrder) Write32(offset, 0);
            CwsState = -1;
            SetWatchChanged(kRowCwsMark, 1);
        }
        if (CwsState == 0 && WatchValue(kRowApMaster) == 0) {
            s_cwsSaved[kCwsSlotD8] = ReadU32(kApModeD8);
            Write32(kApModeD8, 0);
            s_cwsSaved[kCwsSlotVsMode] = ReadU32(kApVsMode);
            Write32(kApVsMode, 1);
            CwsState = 1;
            SetWatchChanged(kRowCwsMark, 1);
        }
        if (CwsState == 1) {
            // Keep the target on what the pilot is flying by hand.
            Write16(kApVsTarget, CurrentVerticalSpeed());
            SetWatchChanged(kRowCwsMark, 1);
            LoggedSendEvent(kVsSyncControl, 0);
        }
        return;
    }

    if (CwsState == -1) {
        Write16(kApVsTarget, CurrentVerticalSpeed());
        const int32_t feet = static_cast<int32_t>(ReadU32(kAltitudeFeet));
        const uint32_t m = FeetToTargetSingle(static_cast<double>(feet));
        if (AltPreselectPending != 0)
            AltPreselectTarget = m;
        else
            Write32(kApAltitudeTarget, m);
        for (int k = 0; k < 8; ++k) Write32(kCwsModes[k], s_cwsSaved[k]);
        SetWatchChanged(kRowCwsMark, 1);
    } else if (CwsState == 1) {
        Write32(kApModeD8, s_cwsSaved[kCwsSlotD8]);
        Write32(kApVsMode, s_cwsSaved[kCwsSlotVsMode]);
        SetWatchChanged(kRowCwsMark, 1);
    }
    CwsReleaseMs = nowMs.load();
    CwsReleased = true;
    CwsState = 0;
}

}  // namespace corv
