// Analog axes: the axis table, the routing keys of the settings file and the
// handling of one Analog message. Writes and controls go straight to the
// interface module (controls with flag 1) and are never logged as IPC writes:
// a lever moving sends a stream of them.
#include "axes/axes.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/settings.h"
#include "hid/device.h"
#include "base/module.h"
#include "base/tethra.h"
#include "base/watch_table.h"
#include "base/program_vars.h"
#include "log/log.h"
#include "platform/platform.h"

namespace corv {

namespace {

constexpr uint8_t D = kRouteDirect, T = kRouteTethra, C = kRouteControl, Off = kRouteOff;

}  // namespace

// no. name             allowed    default  Tethra offsets by unit
constexpr AxisRow AxisTable[kAxisFunctions] = {
    { 1, "ElevatorTrim",  D | T | C, D,   {0x3BBE}},
    { 2, "AileronTrim",   D | T,     D,   {0x3BC0}},
    { 3, "RudderTrim",    D | T,     D,   {0x3BC2}},
    { 4, "ApPitchTrim",   0,         Off, {}},
    { 5, "ApRollTrim",    0,         Off, {}},
    { 6, "CowlFlaps",     D,         D,   {}},
    // Flaps starts on Tethra, which it may not choose: every routing but
    // Control acts as Direct for it.
    { 7, "Flaps",         D | C,     T,   {}},
    { 8, "CabinAlt",      0,         Off, {}},
    { 9, "ThrottleQuad",  T,         T,   {0x3BB2, 0x3BBA, 0x3BB0, 0x3BB8, 0x3BAE, 0x3BB6}},
    {10, "ApTurn",        0,         Off, {}},
    {11, "Rudder",        D | T | C, T,   {0x3BAC}},
    {12, "ToeBrakes",     D | T | C, T,   {0x3BB4, 0x3BBC, 0x3BB4, 0x3BBC}},
    {13, "Throttles",     D | T | C, T,   {0x3BB2, 0x3BBA}},
    {14, "TurbThrottles", D | T | C, T,   {0x3BB2, 0x3BBA}},
    {15, "PropPitch",     D | T | C, T,   {0x3BB0, 0x3BB8}},
    {16, "Mixture",       D | T | C, T,   {0x3BAE, 0x3BB6}},
    {17, "Ailerons",      D | T | C, C,   {0x3BA8}},
    {18, "Elevator",      D | T | C, C,   {0x3BAA}},
    {19, "Tiller",        T,         T,   {0x3BC4}},
    {20, "Backlight",     0,         Off, {}},
};

namespace {

constexpr AxisState InitialAxisState() {
    AxisState s{};
    for (int i = 0; i < kAxisFunctions; ++i) s.routing[i] = AxisTable[i].defaultRouting;
    s.cowlAllEngines = true;
    s.brakeOwner[0] = s.brakeOwner[1] = -1;
    return s;
}

}  // namespace

AxisState g_axes = InitialAxisState();

namespace {

enum Function : uint32_t {
    kElevatorTrim = 1, kAileronTrim = 2, kRudderTrim = 3, kCowlFlaps = 6, kFlaps = 7, kThrottleQuad = 9,
    kRudder = 11, kToeBrakes = 12, kThrottles = 13, kTurbThrottles = 14, kPropPitch = 15, kMixture = 16,
    kAilerons = 17, kElevator = 18, kTiller = 19,
};

// Format byte.
constexpr uint8_t kFormatSigned = 0x80;      // raw and calibration values are signed; raw is already centred
constexpr uint8_t kFormatCalibrated = 0x40;  // c1..c4 are valid; the low bits are the calibration mode
constexpr uint8_t kFormatMode = 0x1F;        // width in bits (0 meaning 32), or the calibration mode

constexpr int32_t kFull = 16384;
constexpr int kMessageBytes = 41;

// Controls.
constexpr uint32_t kControlElevatorTrim = 65766;
constexpr uint32_t kControlFlaps = 65698;
constexpr uint32_t kControlRudder = 65764;
constexpr uint32_t kControlBrakes = 66388;
constexpr uint32_t kControlAilerons = 65763;
constexpr uint32_t kControlElevator = 65762;

// The simulator's own control offsets.
constexpr uint16_t kDirectElevatorTrim = 0x0BC0;
constexpr uint16_t kDirectAileronTrim = 0x2EB0;
constexpr uint16_t kDirectRudderTrim = 0x2EC0;
constexpr uint16_t kDirectFlaps = 0x0BDC;
constexpr uint16_t kDirectRudder = 0x0BBA;
constexpr uint16_t kDirectBrakeLeft = 0x0BC4;
constexpr uint16_t kDirectAilerons = 0x0BB6;
constexpr uint16_t kDirectElevator = 0x0BB2;
constexpr uint16_t kCowlFlapOffsets[4] = {0x37F0, 0x3730, 0x3670, 0x35B0};  // engines 1..4

// Watch rows of the autopilot guard on the trim wheel.
constexpr int kRowApMaster = 23;        // 0x07BC
constexpr int kRowAltitudeHold = 17;    // 0x07D0
constexpr int kRowApApproachFc = 51;    // 0x07FC

// The device type whose flaps lever has detents.
constexpr uint32_t kFlapDetentDevice = 5;

int16_t I16(const uint8_t* m, int at) { return static_cast<int16_t>(m[at] | (m[at + 1] << 8)); }
uint16_t U16(const uint8_t* m, int at) { return static_cast<uint16_t>(m[at] | (m[at + 1] << 8)); }

// A value that became 16384 by a negation or halving is sent as 16383.
int32_t Cap(int32_t v) { return v == kFull ? kFull - 1 : v; }

void Write16(uint16_t offset, int32_t v) {
    const uint16_t w = static_cast<uint16_t>(v);
    ExGenWriteStateData(offset, 2, &w);
}
void Write32(uint16_t offset, int32_t v) { ExGenWriteStateData(offset, 4, &v); }
void WriteDouble(uint16_t offset, double v) { ExGenWriteStateData(offset, 8, &v); }
void Control(uint32_t control, int32_t v) { ExGenSendEvent(control, v, 1); }

// The Tethra offset of a function's unit, or 0: a unit the table gives no
// offset of its own (co-pilot pedals on unit 1 of a one-offset axis) has
// nothing to drive, rather than taking over unit 0's.
uint16_t TethraOffset(uint32_t function, uint8_t unit) {
    if (unit >= kAxisTethraUnits) return 0;
    return AxisTable[function - 1].tethra[unit];
}
void WriteTethra(uint32_t function, uint8_t unit, int32_t t) {
    if (const uint16_t offset = TethraOffset(function, unit)) Write16(offset, t);
}

struct Normalised {
    int32_t v;
    bool calibrated;  // false also for an unknown calibration mode
};

// Without calibration: the raw value scaled to 15 bits by its width (not for
// the trim wheel, which the trim limits scale), then centred unless it is.
int32_t Uncalibrated(uint32_t function, int32_t raw, uint8_t format) {
    int32_t v = raw;
    if (function != kElevatorTrim) {
        const int width = (format & kFormatMode) == 0 ? 32 : (format & kFormatMode);
        if (width < 15)
            v *= 1 << (15 - width);
        else
            for (int i = 15; i < width; ++i) v /= 2;
    }
    return (format & kFormatSigned) ? v : v - kFull;
}

// Raised to at least low, then lowered to at most high.
int32_t RaiseLower(int32_t v, int32_t low, int32_t high) {
    if (v < low) v = low;
    if (v > high) v = high;
    return v;
}

// Two segments around the centre band c3..c4 (the dead zone), each scaled to
// half the range. The caller has checked c1 <= c3 <= c4 <= c2.
int32_t Centred(int32_t raw, int32_t c1, int32_t c2, int32_t c3, int32_t c4) {
    const int32_t v = RaiseLower(raw, c1, c2);
    if (v < c3) return (v - c1) * kFull / (c3 - c1) - kFull;
    if (v > c4) return (v - c4) * kFull / (c2 - c4);
    return 0;
}

Normalised Normalise(uint32_t function, const uint8_t* m, int32_t raw) {
    const uint8_t format = m[10];
    if (!(format & kFormatCalibrated)) return {RaiseLower(Uncalibrated(function, raw, format), -kFull, kFull), false};
    const bool isSigned = (format & kFormatSigned) != 0;
    auto cal = [&](int at) { return isSigned ? int32_t{I16(m, at)} : int32_t{U16(m, at)}; };
    const int32_t c1 = cal(11), c2 = cal(13), c3 = cal(15), c4 = cal(17);

    int mode = format & kFormatMode;
    if (mode == 6) mode = (c1 < c3 && c3 < c2) ? 3 : 2;
    const int32_t centreHigh = mode == 3 ? c3 : c4;
    // Calibration values out of order would divide by zero: such a message
    // is taken like one of an unknown mode.
    if ((mode == 3 || mode == 4 || mode == 5) && !(c1 <= c3 && c3 <= centreHigh && centreHigh <= c2)) mode = 0;

    int32_t v;
    switch (mode) {
        case 1:
            v = raw + c1;
            if (!isSigned) v -= kFull;
            break;
        case 2:
            v = RaiseLower(raw, c1, c2);
            if (c2 > c1) v = (v - c1) * (2 * kFull) / (c2 - c1);
            v -= kFull;
            break;
        case 3:
        case 4:
        case 5:
            v = Centred(raw, c1, c2, c3, centreHigh);
            break;
        default:
            v = isSigned ? raw : raw - kFull;
            return {RaiseLower(v, -kFull, kFull), false};
    }
    return {RaiseLower(v, -kFull, kFull), true};
}

int32_t TethraValue(int32_t v) { return (v + kFull) / 256; }

// The trim wheel reports within the trim limits; spread them over the full
// range. Never divides by zero, and the result always fits the trim.
int32_t TrimRescale(int32_t v) {
    const int64_t low = g_settings.trimLimits.low, high = g_settings.trimLimits.high;
    const int64_t range = high - low;
    if (range == 0) return RaiseLower(v, -kFull, kFull - 1);
    const int64_t factor = 32768 / range;
    // The factor first, in whole numbers; a range wider than 32768 leaves no
    // whole factor, so it is scaled exactly instead of collapsing to 0.
    const int64_t scaled = factor != 0 ? (v - low) * factor : (v - low) * 32768 / range;
    const int64_t r = scaled - kFull;
    return static_cast<int32_t>(r < -kFull ? -kFull : (r > kFull - 1 ? kFull - 1 : r));
}

bool AutopilotHoldsPitch() {
    return WatchValue(kRowApMaster) != 0 && (WatchValue(kRowAltitudeHold) != 0 || WatchValue(kRowApApproachFc) != 0);
}

void ElevatorTrim(uint8_t routing, uint8_t unit, int32_t v) {
    TrimAxisPresent = true;
    TrimAxisValue = static_cast<int16_t>(v);
    if (AutopilotHoldsPitch()) return;
    if (routing == kRouteControl)
        Control(kControlElevatorTrim, v);
    else if (routing == kRouteTethra)
        WriteTethra(kElevatorTrim, unit, TethraValue(v));
    else
        Write16(kDirectElevatorTrim, v);
}

void CowlFlaps(uint8_t unit, int32_t v) {
    AxisState& s = g_axes;
    if (unit != 0) s.cowlAllEngines = false;
    if (unit > 3) return;
    const double ratio = (v + kFull) * (1.0 / 32768.0);
    const int last = (unit == 0 && s.cowlAllEngines) ? 3 : unit;
    for (int engine = unit; engine <= last; ++engine) WriteDouble(kCowlFlapOffsets[engine], ratio);
}

int32_t FlapsValue(int32_t v, const HidDevice* device) {
    if (device && device->typeNumber == kFlapDetentDevice) {
        if (v <= 169) return 0;
        if (v < 512) return 5461;
        if (v < 852) return 10922;
        return 16383;
    }
    return Cap((v + kFull) / 2);
}

// A brake side follows the pedal pair that holds it; the other pair takes it
// over only by pressing harder. When the owner lets go below what the other
// pair holds, the side follows the other pair: its pedal, held steady, sends
// nothing new, and the brake must not drop under it. Pedals on a panel that
// has been pulled out hold nothing. Returns whether the side's brake is to be
// sent, with the value (and Tethra value) to send.
bool TakeBrake(uint8_t unit, int32_t* value, int32_t* t, const HidDevice* device) {
    AxisState& s = g_axes;
    const int side = unit % 2;
    const int pair = unit / 2;
    const int other = 1 - pair;
    s.brakePairValue[side][pair] = *value;
    s.brakePairTethra[side][pair] = *t;
    s.brakePairDevice[side][pair] = device ? device->holder : 0;
    int8_t& owner = s.brakeOwner[side];
    if (owner >= 0 && owner != pair && s.brakeValue[side] >= *value) return false;
    const uint32_t otherDevice = s.brakePairDevice[side][other];
    const bool otherHolds = otherDevice == 0 || HolderAttached(otherDevice);
    if (owner == pair && *value < s.brakePairValue[side][other] && otherHolds) {
        owner = static_cast<int8_t>(other);
        *value = s.brakePairValue[side][other];
        *t = s.brakePairTethra[side][other];
    } else {
        owner = static_cast<int8_t>(pair);
    }
    s.brakeValue[side] = *value;
    return true;
}

// Routes one handled axis value. t is the Tethra value of the un-negated v.
void AxisAction(uint32_t function, uint8_t routing, uint8_t unit, int32_t v, int32_t t, const HidDevice* device) {
    switch (function) {
        case kElevatorTrim: ElevatorTrim(routing, unit, v); break;
        case kAileronTrim:
        case kRudderTrim:
            if (routing == kRouteTethra)
                WriteTethra(function, unit, t);
            else
                WriteDouble(function == kAileronTrim ? kDirectAileronTrim : kDirectRudderTrim, v * 0.2 * (1.0 / 16384.0));
            break;
        case kCowlFlaps: CowlFlaps(unit, v); break;
        case kFlaps: {
            const int32_t value = FlapsValue(v, device);
            if (routing == kRouteControl)
                Control(kControlFlaps, value);
            else
                Write32(kDirectFlaps, value);
            break;
        }
        case kThrottleQuad:
        case kTiller: WriteTethra(function, unit, t); break;
        case kToeBrakes: {
            if (unit > 3) break;
            int32_t value = Cap((v + kFull) / 2), brakeT = t;
            if (!TakeBrake(unit, &value, &brakeT, device)) break;
            if (routing == kRouteControl)
                Control(kControlBrakes, value);
            else if (routing == kRouteTethra)
                WriteTethra(function, unit, brakeT);  // both pairs of a side share its offset
            else
                Write16(static_cast<uint16_t>(kDirectBrakeLeft + 2 * (unit % 2)), value);
            break;
        }
        case kThrottles:
        case kTurbThrottles:
        case kPropPitch:
        case kMixture:
            if (routing == kRouteTethra && unit < 2) WriteTethra(function, unit, t);
            break;
        case kRudder:
        case kAilerons:
        case kElevator: {
            const int32_t value = Cap(-v);
            if (routing == kRouteControl) {
                Control(function == kRudder ? kControlRudder : function == kAilerons ? kControlAilerons : kControlElevator,
                        value);
            } else if (routing == kRouteTethra) {
                WriteTethra(function, unit, t);
            } else {
                Write16(function == kRudder ? kDirectRudder : function == kAilerons ? kDirectAilerons : kDirectElevator,
                        value);
            }
            break;
        }
        default: break;
    }
}

void LogAnalog(const uint8_t* m, const HidDevice* device, uint32_t function, bool handled, uint8_t unit,
               uint16_t raw, int32_t v) {
    const int number = device ? static_cast<int>(device->deviceNumber) : -1;
    const AxisRow* row = FindAxisRow(function);
    // A handled axis is named straight from the table: a lever moving logs a
    // line every frame, and copying the name first costs a formatting pass.
    const char* name = handled ? row->name : nullptr;
    char unhandled[64];
    if (!handled) {
        if (!(g_settings.LogFlags & (kLogComms | kLogData))) LogHexDump(number, "Raw", m, kMessageBytes);
        std::snprintf(unhandled, sizeof unhandled, "%s analog %d (%s)", "Unhandled", static_cast<int>(function),
                      row ? row->name : "?");
        name = unhandled;
    }
    // "Device #%d received: %s[%d] = %d (%d normalised)"
    LogLineParts({"Device #", number, " received: ", name, "[", unit, "] = ", raw, " (", static_cast<int>(v),
                  " normalised)"});
}

}  // namespace

const AxisRow* FindAxisRow(uint32_t function) {
    if (function < 1 || function > kAxisFunctions) return nullptr;
    return &AxisTable[function - 1];
}

const char* AxisRoutingName(uint8_t routing) {
    if (routing & kRouteDirect) return "Direct";
    if (routing & kRouteTethra) return "Tethra";
    if (routing & kRouteControl) return "Control";
    return "Off";
}

void ResetAxes() { g_axes = InitialAxisState(); }

void HandleAnalogMessage(const uint8_t* m, HidDevice* device) {
    AxisState& s = g_axes;
    const uint8_t unit = m[2];
    const uint32_t function = U16(m, 3);
    const uint16_t raw = U16(m, 5);

    if (function < kAxisFilterFunctions) {
        uint16_t& last = s.lastRaw[function][unit];
        const int diff = raw > last ? raw - last : last - raw;
        if (diff < 2) return;
        last = raw;
    }

    // A signed axis reports around 0: read it as such, so that -1 is just
    // left of centre and not full deflection.
    const int32_t value = (m[10] & kFormatSigned) ? int32_t{static_cast<int16_t>(raw)} : int32_t{raw};
    Normalised n = Normalise(function, m, value);
    int32_t v = n.v;
    if (function == kThrottleQuad) v = Cap(-v);
    if (function == kElevatorTrim && !n.calibrated) v = TrimRescale(v);
    const int32_t t = TethraValue(v);

    const AxisRow* row = FindAxisRow(function);
    const uint8_t routing = row ? s.routing[function - 1] : kRouteOff;
    const bool handled = routing != kRouteOff;
    if (handled) {
        AxisAction(function, routing, unit, v, t, device);
        if (unit < kAxisShownUnits) {
            s.lastValue[function][unit] = v;
            s.lastValueSeen[function][unit] = true;
        }
    }
    if (g_settings.LogFlags != 0) LogAnalog(m, device, function, handled, unit, raw, v);
}

uint8_t AxisRoutingFromText(const AxisRow& row, const char* value, bool* recognised) {
    if (recognised) *recognised = false;
    if (value[0] == '\0') return row.defaultRouting;
    struct Choice {
        uint8_t routing;
        const char* name;
    };
    static constexpr Choice kChoices[] = {
        {kRouteDirect, "Direct"}, {kRouteTethra, "Tethra"}, {kRouteControl, "Control"}, {kRouteOff, "Off"}};
    for (const Choice& c : kChoices) {
        if (c.routing != kRouteOff && !(row.allowed & c.routing)) continue;
        if (strncasecmp(value, c.name, 3) != 0) continue;
        if (recognised) *recognised = true;
        return c.routing;
    }
    return row.defaultRouting;
}

void LoadAxisRouting(const char* section) {
    const char* path = g_module.BasePath;
    for (const AxisRow& row : AxisTable) {
        uint8_t& routing = g_axes.routing[row.function - 1];
        routing = row.defaultRouting;
        if (row.allowed == 0) {
            plat::ProfileWriteString(section, row.name, nullptr, path);
            continue;
        }
        char value[kAxisRoutingValueSize];
        plat::ProfileGetString(section, row.name, "", value, sizeof value, path);
        routing = AxisRoutingFromText(row, value, nullptr);
        plat::ProfileWriteString(section, row.name, routing != row.defaultRouting ? AxisRoutingName(routing) : nullptr,
                                 path);
    }
}

}  // namespace corv
