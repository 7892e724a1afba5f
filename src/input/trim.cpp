// Autopilot trim (ApTrim) with its per-frame state machine, the electric
// pitch trim switch with its ramp, and the two stepping helpers they share.
#include "base/module.h"
#include "base/watch_table.h"
#include "hid/device.h"
#include "input/action_support.h"
#include "input/actions.h"
#include "input/repeat_list.h"
#include "platform/platform.h"

namespace corv {


namespace actions {
namespace {

// ApTrim state S: 0 undecided, +V nudging vertical speed, -V nudging the
// altitude, 3 vertical speed held, -3 altitude held.
constexpr int32_t kApTrimVsHeld = 3;
constexpr int32_t kApTrimAltHeld = -3;
constexpr uint32_t kApTrimRepeatMs = 990;
constexpr int32_t kApTrimDown = 1;  // switch value 1 is nose down, 2 nose up

struct ApTrim {
    bool active;
    int32_t value;       // V: the last switch value
    int32_t pressValue;  // the last non-zero V since the last clear: the direction of a short press
    uint32_t markMs;     // system tick of the last change or repetition
    int32_t state;       // S
};

constexpr int32_t kTrimStep = 128;
constexpr int32_t kTrimRampFrames = 54;  // frames 0..54 of the ramp: plain steps
constexpr int32_t kTrimLimit = 16383;
constexpr uint32_t kElevatorTrimReadBackMs = 100;
constexpr int32_t kAltitudeCeilingFeet = 35000;

// The panel whose switch holds a trim down (its HidDevice::holder; 0: a
// message without a device). Its release can come only from that panel: once
// the panel is gone - pulled out, closed by MyEnder, or found plugged in anew -
// the trim takes the release itself.
struct TrimHolder {
    uint32_t holder;
    uint32_t removalsSeen;  // the device list's removal count when last looked at
};

ApTrim s_apTrim{};
int32_t s_rampCounter = 0;
ReadBackCache s_elevatorTrim{};
TrimHolder s_apTrimHolder{};
TrimHolder s_rampHolder{};

// The panel of the message being carried out now holds the switch.
void TakeHold(TrimHolder& h) {
    h.holder = g_repeatLists.source;
    h.removalsSeen = g_devices.removals;
}

// True once the holding panel has left the device list. Looked up only after
// a removal.
bool HolderGone(TrimHolder& h) {
    if (h.holder == 0 || h.removalsSeen == g_devices.removals) return false;
    h.removalsSeen = g_devices.removals;
    return !HolderAttached(h.holder);
}

uint32_t AltitudeNotBelowZero() {
    const int32_t feet = static_cast<int32_t>(WatchValue(kRowAltitude));
    return feet < 0 ? 0u : static_cast<uint32_t>(feet);
}

void ClearApTrim() {
    s_apTrim.active = false;
    s_apTrim.state = 0;
    s_apTrim.pressValue = 0;
}

// A short press that found no vertical-speed mode to nudge moves the altitude
// target 100 ft the way the switch was pushed, onto the 100 ft grid.
void ApTrimAltitudeClick() {
    if (s_apTrim.pressValue == 0) return;  // a release without a press is no click
    const bool down = s_apTrim.pressValue == kApTrimDown;
    const uint32_t a = ReadU32(kApAltitudeTarget);
    // To the nearest foot first: a target we wrote sits a fraction of a foot
    // off its grid line and must count as on it.
    const int64_t feet = static_cast<int64_t>(static_cast<double>(a) * kFeetPerMetre / 65536.0 + 0.5);
    int64_t next = down ? (feet + 99) / 100 * 100 - 100 : feet / 100 * 100 + 100;
    if (next < 0) next = 0;
    if (next > kAltitudeCeilingFeet) next = kAltitudeCeilingFeet;
    // Just above the grid line, as the altitude knob writes it.
    Write32(kApAltitudeTarget, FeetToTarget(static_cast<double>(next), kFeetPerMetre) + 256);
}

}  // namespace

void ResetTrimActions() {
    s_apTrim = ApTrim{};
    s_rampCounter = 0;
    s_elevatorTrim = ReadBackCache{};
    s_apTrimHolder = TrimHolder{};
    s_rampHolder = TrimHolder{};
    TrimAxisPresent = false;
    TrimAxisValue = kNoTrimAxisValue;
}

}  // namespace actions

using namespace actions;

void ApTrimSwitchAction(int32_t value) {
    s_apTrim.active = true;
    s_apTrim.value = static_cast<int8_t>(value);
    if (s_apTrim.value != 0) {
        s_apTrim.pressValue = s_apTrim.value;
        TakeHold(s_apTrimHolder);
    }
    s_apTrim.markMs = plat::TickCount();
}

bool ApTrimActive() { return s_apTrim.active; }

bool ApTrimHeld(uint32_t* holder) {
    *holder = s_apTrimHolder.holder;
    return s_apTrim.active && s_apTrim.value != 0;
}

bool PitchTrimHeld(uint32_t* holder) {
    *holder = s_rampHolder.holder;
    return s_rampCounter != 0;
}

void ApTrimTick() {
    if (!s_apTrim.active) return;
    // The switch can no longer come up: it is released now, as by its panel.
    if (s_apTrim.value != 0 && HolderGone(s_apTrimHolder)) ApTrimSwitchAction(0);
    const uint32_t now = plat::TickCount();
    const int32_t v = s_apTrim.value;
    int32_t& s = s_apTrim.state;

    if (v != 0) {
        if (now - s_apTrim.markMs < kApTrimRepeatMs) {
            if (s != 0) return;
            // Decide what the switch trims: vertical speed when that mode is
            // on, or when altitude hold runs with a vertical speed set;
            // altitude when altitude hold runs level.
            const uint32_t vsMode = ReadU32(kApVsMode);
            const int16_t vs = ReadI16(kApVsTarget);
            const bool altitudeHold = WatchValue(kRowAltitudeHold) != 0;
            if (vsMode != 0)
                s = v;
            else if (vs != 0 && altitudeHold)
                s = v;
            else if (vs == 0 && altitudeHold)
                s = -v;
            return;
        }
        if (s > 0) {
            VerticalSpeedNudge(v == kApTrimDown ? -300 : 300);
            s = kApTrimVsHeld;
        } else if (s < 0) {
            int64_t t = static_cast<int64_t>(AltitudeNotBelowZero()) / 500 * 500 + (v == kApTrimDown ? -500 : 500);
            if (t < 0) t = 0;  // below the ground there is no target to set
            Write32(kApAltitudeTarget, FeetToTarget(static_cast<double>(t), kFeetPerMetreF));
            Write16(kApVsTarget, v == kApTrimDown ? -500 : 500);
            s = kApTrimAltHeld;
        }
        s_apTrim.markMs = now;
        return;
    }

    if (s == 1 || s == 2) {
        VerticalSpeedNudge(s == kApTrimDown ? -100 : 100);
    } else if (s == kApTrimAltHeld) {
        // Level off at the current altitude, to the nearest 100 ft.
        const uint32_t t = (AltitudeNotBelowZero() + 50) / 100 * 100;
        Write32(kApAltitudeTarget, FeetToTarget(static_cast<double>(t), kFeetPerMetreF));
        Write16(kApVsTarget, 0);
    } else if (s != kApTrimVsHeld) {
        ApTrimAltitudeClick();  // S is 0, -1 or -2
    }
    ClearApTrim();
}

void VerticalSpeedNudge(int32_t delta) {
    const int16_t old = ReadI16(kApVsTarget);
    // Summed in 32 bits so that garbage near the 16-bit ends clamps on its own side.
    int32_t fresh = old + delta;
    if (fresh < -9999) fresh = -9900;
    if (fresh > 9999) fresh = 9900;
    if ((old < 0) != (fresh < 0)) {
        // Crossing zero turns a climb into a descent or back: aim 500 ft
        // away from here in the new direction.
        int64_t t = static_cast<int32_t>(WatchValue(kRowAltitude)) + (fresh < 0 ? -500 : 500);
        if (t < 0) t = 0;
        t = (t + 50) / 100 * 100;
        Write32(kApAltitudeTarget, FeetToTarget(static_cast<double>(t), kFeetPerMetreF));
    }
    Write16(kApVsTarget, fresh);
}

void PitchTrimSwitchAction(int32_t value) {
    const int32_t v = static_cast<int8_t>(value);
    // The last panel to push the switch holds the ramp.
    if (v != 0) TakeHold(s_rampHolder);
    if (v != 0 && s_rampCounter == 0) {
        s_rampCounter = v;
        // Trimming by hand takes the autopilot's pitch modes away.
        Write32(kApAltitudeHold, 0);
        Write32(kApVsMode, 0);
        Write32(kApApproachFC, 0);
        Write32(kApModeD8, 0);
        ElevatorTrimStep((v & 1) ? -kTrimStep : kTrimStep);
    }
    if (v == 0 || TrimAxisPresent) s_rampCounter = 0;
}

void PitchTrimRampTick() {
    int32_t& r = s_rampCounter;
    if (r == 0) return;
    // Released with its panel gone.
    if (HolderGone(s_rampHolder)) {
        r = 0;
        return;
    }
    int32_t step = (r & 1) ? -kTrimStep : kTrimStep;
    // (r - 1) / 2 counts the frames from either start, 1 (down) or 2 (up),
    // so both directions get the same 55 plain frames.
    if ((r - 1) / 2 <= kTrimRampFrames)
        r += 2;  // the counter keeps its odd/even direction
    else
        step *= 4;
    ElevatorTrimStep(step);
}

void ElevatorTrimStep(int32_t delta) {
    const uint32_t now = nowMs.load();
    int32_t v = CacheFresh(s_elevatorTrim, now, kElevatorTrimReadBackMs) ? s_elevatorTrim.value
                                                                          : ReadI16(kElevatorTrim);
    // Summed in 32 bits so a garbage reading near the 16-bit ends clamps rather than wraps.
    v += delta;
    if (v < -kTrimLimit) v = -kTrimLimit;
    if (v > kTrimLimit) v = kTrimLimit;
    Write16(kElevatorTrim, v);
    s_elevatorTrim.value = v;
    s_elevatorTrim.lastMs = now;
    s_elevatorTrim.written = true;
}

}  // namespace corv
