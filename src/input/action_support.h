// Pieces shared by the action files: typed state reads and logged writes,
// step decoding, the read-back cache, the watched rows the actions use, and
// the per-file resets that ResetActions calls.
#pragma once

#include <cstdint>

#include "base/tethra.h"
#include "input/actions.h"

namespace corv::actions {

// State offsets the actions touch.
constexpr uint16_t kAltimeter = 0x0330;
constexpr uint16_t kApHeadingMode = 0x07C8;
constexpr uint16_t kApNavMode = 0x07C4;
constexpr uint16_t kApHeading = 0x07CC;
constexpr uint16_t kApAltitudeHold = 0x07D0;
constexpr uint16_t kApAltitudeTarget = 0x07D4;
constexpr uint16_t kApModeD8 = 0x07D8;
constexpr uint16_t kApAirspeed = 0x07E2;
constexpr uint16_t kApVsMode = 0x07EC;
constexpr uint16_t kApVsTarget = 0x07F2;
constexpr uint16_t kApApproachFC = 0x07FC;
constexpr uint16_t kApApproach = 0x0800;
constexpr uint16_t kApBackCourse = 0x0804;
constexpr uint16_t kVerticalSpeed = 0x0842;
constexpr uint16_t kElevatorTrim = 0x0BC0;
constexpr uint16_t kHeadingIndicator = 0x0C3E;
constexpr uint16_t kCourse1 = 0x0C4E;
constexpr uint16_t kCourse2 = 0x0C5E;
constexpr uint16_t kAdfCard = 0x0C6C;
constexpr uint16_t kAltitudeFeet = 0x3324;
constexpr uint16_t kProsimN1Clicks = 0x43FB;
constexpr uint16_t kProsimSpeedClicks = 0x43FC;
constexpr uint16_t kSpeedReference = 0x5508;
constexpr uint16_t kN1Reference = 0x550C;

// WatchTable rows the actions read or mark (their offsets in the comment;
// a test checks them against the table).
constexpr int kRowCwsMark = 16;          // 0x2EE0: marked to refresh the autopilot lights
constexpr int kRowAltitudeHold = 17;     // 0x07D0
constexpr int kRowApMaster = 23;         // 0x07BC
constexpr int kRowAltitudeTarget = 57;   // 0x07D4, held in feet
constexpr int kRowVsTarget = 58;         // 0x07F2
constexpr int kRowAltitude = 61;         // 0x3324, feet

constexpr double kFeetPerMetre = 3.28084;
// The same factor as the single-precision constant some writes use; kept so
// that those targets land on the same metres × 65536 value as before.
constexpr double kFeetPerMetreF = 3.2808399200439453;
constexpr uint32_t kReadBackMs = 500;

inline uint32_t ReadU32(uint16_t offset) {
    uint32_t v = 0;
    ExGenReadStateData(offset, 4, &v);
    return v;
}
inline uint16_t ReadU16(uint16_t offset) {
    uint16_t v = 0;
    ExGenReadStateData(offset, 2, &v);
    return v;
}
inline int16_t ReadI16(uint16_t offset) { return static_cast<int16_t>(ReadU16(offset)); }
// A 1-byte value lands in a zeroed 16-bit number, so its high byte is 0.
inline uint16_t ReadU8(uint16_t offset) {
    uint16_t v = 0;
    ExGenReadStateData(offset, 1, &v);
    return v;
}
inline void Write32(uint16_t offset, uint32_t v) { LoggedStateWrite(offset, 4, &v); }
inline void Write16(uint16_t offset, int32_t v) {
    uint16_t w = static_cast<uint16_t>(v);
    LoggedStateWrite(offset, 2, &w);
}
inline void Write8(uint16_t offset, int32_t v) {
    uint8_t w = static_cast<uint8_t>(v);
    LoggedStateWrite(offset, 1, &w);
}

// The step as a signed byte: negative is down, bit 0 set is a slow detent.
inline bool StepDown(int32_t step) { return static_cast<int8_t>(step) < 0; }
inline bool StepSlow(int32_t step) { return (static_cast<int8_t>(step) & 1) != 0; }
// unit for a slow detent, decade for a fast one, negative when down.
inline int32_t StepAmount(int32_t step, int32_t unit, int32_t decade) {
    int32_t amount = StepSlow(step) ? unit : decade;
    return StepDown(step) ? -amount : amount;
}

// What an encoder action remembers so that quick turns build on its own last
// write instead of a value the simulator may not have reflected yet.
struct ReadBackCache {
    bool written;     // no write yet: always read (a tick of 0 is a real time here)
    uint32_t lastMs;  // time of the last call
    int32_t value;    // value last written
};

// True when the remembered value is to be used instead of a read.
inline bool CacheFresh(const ReadBackCache& c, uint32_t now, uint32_t windowMs) {
    return c.written && now - c.lastMs < windowMs;
}

// trunc(feet × 65536 / feetPerMetre): metres × 65536 for a height in feet.
// Below 0 gives 0 and past the 32-bit range (only garbage gets there) the
// top, rather than an undefined conversion.
uint32_t FeetToTarget(double feet, double feetPerMetre);

void ResetSteps();
void ResetAutopilotActions();
void ResetTrimActions();

}  // namespace corv::actions
