// The encoder step actions: autopilot targets, heading, courses, ADF card,
// altimeter and the engine references.
#include <cmath>

#include "config/settings.h"
#include "base/watch_table.h"
#include "input/action_support.h"
#include "input/actions.h"
#include "input/repeat_list.h"
#include "output/displays.h"
#include "platform/platform.h"

namespace corv {


namespace actions {
namespace {

struct StepCaches {
    ReadBackCache adfCard;
    ReadBackCache airspeed;
    ReadBackCache course[2];         // CourseStep, by slot
    ReadBackCache courseEncoder[2];  // CourseEncoderStep, by course
    ReadBackCache headingIndicator;
    ReadBackCache headingTarget;
    ReadBackCache altimeter;
    ReadBackCache n1;
    ReadBackCache speedReference;
    bool fastHeadingMade;   // a fast heading step has happened since load
    uint32_t fastHeadingMs; // its system tick
};

StepCaches s_steps{};

enum class Width { Signed16, Unsigned16, Byte };

// One cached step: start from the value this knob wrote less than 500 ms ago,
// else from the simulator; apply delta and the knob's range rule; write.
// Arithmetic is in 32 bits so the range rules see the true sum.
void CachedStep(ReadBackCache& cache, uint16_t offset, Width width, int32_t delta, int32_t (*range)(int32_t)) {
    const uint32_t now = plat::TickCount();
    int32_t v;
    if (CacheFresh(cache, now, kReadBackMs))
        v = cache.value;
    else if (width == Width::Signed16)
        v = ReadI16(offset);
    else if (width == Width::Unsigned16)
        v = ReadU16(offset);
    else
        v = ReadU8(offset);
    cache.lastMs = now;
    v = range(v + delta);
    if (width == Width::Byte)
        Write8(offset, v);
    else
        Write16(offset, v);
    cache.value = v;
    cache.written = true;
}

int32_t AdfCardRange(int32_t v) {
    if (v < 1) return v + 360;
    if (v > 360) return v - 360;
    return v;
}
int32_t AirspeedRange(int32_t v) { return v < 0 ? 0 : (v > 999 ? 999 : v); }
int32_t CourseRange(int32_t v) {
    if (v < 0) return v + 360;
    if (v > 359) return v - 360;
    return v;
}
int32_t WrapRange(int32_t v) { return v & 0xFFFF; }
// Millibar × 16: 800 to 1200 mb.
int32_t AltimeterRange(int32_t v) { return v < 12800 ? 12800 : (v > 19200 ? 19200 : v); }
// The top is held too, so that a step up from 65535 does not wrap to the bottom.
int32_t N1Range(int32_t v) { return v < 0 ? 0 : (v > 0xFFFF ? 0xFFFF : v); }
int32_t SpeedReferenceRange(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The avionics program counts clicks itself: a run of clicks in one
// direction accumulates, a change of direction starts again from one.
void ProsimClick(uint16_t counterOffset, int32_t step) {
    int8_t c = static_cast<int8_t>(ReadU8(counterOffset));
    const bool down = StepDown(step);
    if ((c < 0 && !down) || (c >= 0 && down)) c = 0;
    c = static_cast<int8_t>(c + (down ? -1 : 1));
    Write8(counterOffset, c);
}

}  // namespace

void ResetSteps() {
    s_steps = StepCaches{};
    AltPreselectShowsVs = 0;
}

}  // namespace actions

using namespace actions;

void AltitudeTargetStep(int32_t step, int32_t coarse) {
    const int8_t s = static_cast<int8_t>(step);
    double m = (s >= -1 && s <= 1) ? 1.0 : 10.0;
    if (coarse) m *= 10.0;
    const double grid = m * 100.0;  // feet: 100, 1000 or 10000
    const bool up = !StepDown(step);

    AltPreselectShowsVs = 0;
    ScanFollowAltPreselect();
    const uint32_t a = ReadU32(kApAltitudeTarget);
    // The 0.005 lets a target a hair under a grid line count as on it.
    const double q = static_cast<double>(a) * kFeetPerMetre / (grid * 65536.0) + 0.005;
    const double whole = std::floor(q);  // q is positive: floor is the integer part
    int64_t n = static_cast<int64_t>(whole);
    if (q - whole >= 0.05)
        n += up ? 1 : 0;  // off the grid: up to the next line, down to this one
    else
        n += up ? 1 : -1;
    if (n < 0) n = 0;

    // The 256 keeps the value just above the grid line, so that it reads back
    // on the line and not under it.
    double raw = std::trunc(grid * 65536.0 * static_cast<double>(n) / kFeetPerMetre + 0.5) + 256.0;
    if (raw > 4294967295.0) raw = 4294967295.0;  // only garbage near the 32-bit top gets here
    const uint32_t target = static_cast<uint32_t>(raw);
    Write32(kApAltitudeTarget, target);

    const uint32_t feet = static_cast<uint32_t>(std::trunc(static_cast<double>(target) * kFeetPerMetre / 65536.0 + 0.5));
    SetWatchValue(kRowAltitudeTarget, feet);
    SetWatchChanged(kRowAltitudeTarget, 0);
    AltitudeAlerterOutputs(1, static_cast<int32_t>(feet), static_cast<int16_t>(WatchValue(kRowVsTarget)));
}

void VerticalSpeedTargetStep(int32_t step, int32_t coarse) {
    const int8_t s = static_cast<int8_t>(step);
    int32_t increment = s < -1 ? -1000 : (s == -1 ? -100 : (s <= 1 ? 100 : 1000));
    if (coarse) increment *= 10;

    AltPreselectShowsVs = 1;
    ScanFollowAltPreselect();
    const int32_t v = ReadI16(kApVsTarget);
    // Round to the nearest 100 ft/min, halves away from zero (division truncates toward zero).
    const int32_t r = (v < 0 ? v - 50 : v + 50) / 100;
    // Clamped in 32 bits: a sum past the 16-bit range clamps on its own side.
    int32_t fresh = r * 100 + increment;
    if (fresh < -9900) fresh = -9900;
    if (fresh > 9900) fresh = 9900;

    Write16(kApVsTarget, fresh);
    SetWatchValue(kRowVsTarget, static_cast<uint16_t>(fresh));
    SetWatchChanged(kRowVsTarget, 0);
    AltitudeAlerterOutputs(1, static_cast<int32_t>(WatchValue(kRowAltitudeTarget)), fresh);
}

void AdfCardStep(int32_t step) {
    CachedStep(s_steps.adfCard, kAdfCard, Width::Signed16, StepAmount(step, 1, 10), AdfCardRange);
}

void AttitudeRefStep(int32_t step) { LoggedSendEvent(StepDown(step) ? 66319u : 66318u, 0); }

void AirspeedTargetStep(int32_t step) {
    CachedStep(s_steps.airspeed, kApAirspeed, Width::Signed16, StepAmount(step, 1, 10), AirspeedRange);
}

void CourseEncoderStep(int32_t step) {
    const int8_t s = static_cast<int8_t>(step);
    if (s >= -15 && s <= 15)
        CachedStep(s_steps.courseEncoder[0], kCourse1, Width::Signed16, StepAmount(s, 1, 10), CourseRange);
    else
        CachedStep(s_steps.courseEncoder[1], kCourse2, Width::Signed16, StepAmount(s / 16, 1, 10), CourseRange);
}

void HeadingIndicatorStep(int32_t step) {
    CachedStep(s_steps.headingIndicator, kHeadingIndicator, Width::Unsigned16, StepAmount(step, 182, 1820), WrapRange);
}

void HeadingTargetStep(int32_t step) {
    ReadBackCache& cache = s_steps.headingTarget;
    const uint32_t now = plat::TickCount();
    int32_t v = CacheFresh(cache, now, kReadBackMs) ? cache.value : ReadU16(kApHeading);
    cache.lastMs = now;
    const bool down = StepDown(step);

    if (StepSlow(step)) {
        // A slow detent right after a fast turn is the knob settling; ignore it.
        if (s_steps.fastHeadingMade && now - s_steps.fastHeadingMs <= kReadBackMs) return;
        v = (v + (down ? -182 : 182)) & 0xFFFF;
    } else {
        // The nearest whole degree, as the heading window shows it. Truncating
        // would read a simulator-set 120 (21845, a hair under) as 119 and a
        // fast turn up would stop at 120 again.
        const int32_t deg = ((v * 360 + 32768) >> 16) % 360;
        int32_t d = deg - deg % 10;
        if (deg % 10 != 0 && down) d += 10;
        s_steps.fastHeadingMade = true;
        s_steps.fastHeadingMs = now;
        const int32_t degrees = down ? d - 10 : d + 10;
        // The +1 keeps the written angle above the whole degree, so it reads back as that degree.
        v = ((degrees * 65536 + 180) / 360 + 1) & 0xFFFF;
    }
    Write16(kApHeading, v);
    cache.value = v;
    cache.written = true;
}

void AltimeterSettingStep(int32_t step) {
    CachedStep(s_steps.altimeter, kAltimeter, Width::Unsigned16, StepAmount(step, 4, 16), AltimeterRange);
}

void CourseStep(uint16_t offset, int32_t step, int32_t slot) {
    // Only two slots exist; anything else shares the second rather than running off the end.
    ReadBackCache& cache = s_steps.course[slot == 0 ? 0 : 1];
    CachedStep(cache, offset, Width::Signed16, StepAmount(step, 1, 10), CourseRange);
}

void N1ReferenceStep(int32_t step) {
    if (g_settings.usingProsim) {
        ProsimClick(kProsimN1Clicks, step);
        return;
    }
    CachedStep(s_steps.n1, kN1Reference, Width::Unsigned16, StepAmount(step, 1, 10), N1Range);
}

void SpeedReferenceStep(int32_t step) {
    if (g_settings.usingProsim) {
        ProsimClick(kProsimSpeedClicks, step);
        return;
    }
    CachedStep(s_steps.speedReference, kSpeedReference, Width::Byte, StepAmount(step, 1, 10), SpeedReferenceRange);
}

}  // namespace corv
