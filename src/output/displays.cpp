#include "output/displays.h"

#include "base/settings.h"
#include "hid/device.h"
#include "base/module.h"
#include "base/watch_table.h"
#include "log/logged_calls.h"
#include "base/program_vars.h"
#include "hid/builders.h"
#include "output/flashing.h"
#include "output/sounds.h"

namespace corv {

DisplayState g_displays{};

void ResetDisplays() { g_displays = DisplayState{}; }

namespace {

// Watched rows the displays read.
enum : int {
    kRowNavFlags = 3,          // 0x3300
    kRowNav1Active = 5,
    kRowNav1Radial = 6,
    kRowNav2Active = 7,
    kRowNav2Radial = 8,
    kRowAdfFrequency = 9,
    kRowAdfExtension = 10,     // low byte tenths, high byte thousands
    kRowDme1Distance = 11,     // 5-byte texts
    kRowDme1Speed = 12,
    kRowDme2Distance = 13,
    kRowDme2Speed = 14,
    kRowTransponderCode = 15,
    kRowAltitudeHold = 17,
    kRowNav1Receiver = 28,     // bit 7: without 0x3300, the NAV1 flag
    kRowNav2Receiver = 29,
    kRowFlightHold1 = 31,      // either non-zero: the flight time stands still
    kRowNav1Standby = 40,
    kRowNav2Standby = 41,
    kRowFlightHold2 = 56,
    kRowAltitudeTarget = 57,   // feet
    kRowVsTarget = 58,
    kRowVsHold = 60,
    kRowAltitude = 61,         // feet
    kRowAdfStandby = 77,       // storage rows: the ADF standby frequency
    kRowAdfStandbyExtension = 78,
};

// Output items besides the displays.
enum : uint16_t {
    kIndicatorDmeDistance = 23,  // the distance is a reading
    kIndicatorDmeSpeed = 24,     // groundspeed shown
    kIndicatorDmeNav = 25,       // display 10 shows something
    kIndicatorDmeTime = 26,      // time to station shown
    kIndicatorAnt = 27,
    kIndicatorAdf = 28,
    kIndicatorBfo = 29,
    kIndicatorReply = 30,
    kIndicatorVsArmed = 31,
    kIndicatorAltitudeBand = 32,
    kIndicatorAltitudeHoldMoving = 33,
    kIndicatorAltitudeCaptured = 34,
    kIndicatorShowsVs = 35,
    kIndicatorVsUp = 36,
    kIndicatorVsDown = 37,
};

// Display groups a device can blank at once.
constexpr uint8_t kGroupDme = 4;
constexpr uint8_t kGroupTransponder = 7;

constexpr uint8_t kBlank = 0xFF;     // two blank digits
constexpr uint8_t kDashes = 0xEE;    // two dashes
constexpr uint8_t kBlankDash = 0xFE; // a blank and a dash

// The points of each layout.
constexpr uint8_t kPointsNone = 0x00;
constexpr uint8_t kPointsAfterThird = 0x08;   // DME distance 123.4, ADF standby 1234.5
constexpr uint8_t kPointsAfterSecond = 0x10;  // DME distance 45.6, ADF 1234.5
constexpr uint8_t kPointsFrequency = 0x18;    // 123.45

constexpr int kDmeTextBytes = 5;
constexpr uint32_t kTransponderUpdatedOffset = 0x7B91;
constexpr uint16_t kIdentReplyTicks = 54;     // about 2.2 s of steady reply light
constexpr uint32_t kChronoSecondMs = 973;     // the timer counts when more than this has passed
constexpr int32_t kChronoBlankPass = 9;
constexpr int32_t kChronoRedrawPass = 18;
constexpr int32_t kChronoBlinkCycles = 15;
constexpr int32_t kChronoEndedSeconds = 15;
constexpr uint32_t kCwsSettleMs = 1500;       // vertical speed stays shown after a CWS release

// Chronometer modes (chronoMode).
constexpr int32_t kChronoCountDown = 1;
constexpr int32_t kChronoStopped = 2;
constexpr int32_t kChronoCountDownEnded = 4;

void Send(uint16_t item, uint8_t value) { OutputBroadcast(kClassIndicator, item, 0, &value, 1); }

bool Changed(int row) { return WatchChanged(row) != 0; }
uint16_t Value16(int row) { return static_cast<uint16_t>(WatchValue(row)); }
uint8_t Low(uint32_t v) { return static_cast<uint8_t>(v); }
uint8_t High(uint32_t v) { return static_cast<uint8_t>(v >> 8); }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool IsSpace(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Two decimal digits, 0..99, as one BCD byte.
uint8_t Bcd2(uint32_t n) { return static_cast<uint8_t>(16 * (n / 10 % 10) + n % 10); }

uint32_t ComputeNavFlags() {
    if (WatchResolved(kRowNavFlags)) {
        const uint32_t v = Value16(kRowNavFlags);
        return ((v >> 1) & 1) | (((v >> 2) & 1) << 1) | (v & 0x3F8);
    }
    return ((WatchValue(kRowNav1Receiver) >> 7) & 1) | (((WatchValue(kRowNav2Receiver) >> 7) & 1) << 1);
}

// The DME source in use: the RMI selector, or the DME's own selector when
// the user set DMEuseRMIselect to No. 1 is the NAV1 DME, 2 the NAV2 DME.
uint32_t DmeSelect() {
    return (g_settings.noFlashMask & kDMEuseRMIselect) ? g_vars.dmeSource : g_vars.dmeRmiSelect;
}

// The two texts of the selected DME and the navFlags bits that touch it.
struct DmeSource {
    int distanceRow;
    int speedRow;
    uint32_t flagBits;
};

DmeSource DmeSourceOf(uint32_t select) {
    if (select & 2) return {kRowDme2Distance, kRowDme2Speed, 0x22};
    return {kRowDme1Distance, kRowDme1Speed, 0x11};
}

// Outside groundspeed mode display 10 shows the frequency of the NAV radio
// the DME takes its distance from.
void DmeShowsNavFrequency(DisplayState& d, int frequencyRow, int distanceRow) {
    if (d.lastDmeMode != g_vars.dmeMode) BlankDisplayGroup(kGroupDme);
    ShowFrequency(frequencyRow, kDisplayDmeInfo);
    Send(kIndicatorDmeNav, 1);
    SetWatchChanged(distanceRow, 1);  // and the distance is drawn again below
}

// Groundspeed and minutes to the station, in display 10.
void DmeGroundspeedAndTime(const DmeSource& src, bool reading) {
    const uint8_t* distance = WatchBytes(src.distanceRow);
    const uint8_t* speed = WatchBytes(src.speedRow);
    DisplayMessage m{{kPointsFrequency, kBlank, kBlank, kBlankDash, kDashes, kDashes}};
    uint8_t valid = 0, timeValid = 0;
    if (reading) {
        const int32_t knots = DmeTextNumber(speed);
        const int32_t minutes = knots == 0 ? 100 : DmeTextNumber(distance) * 60 / knots;
        // A negative distance would give no digits to show; dashes, like a
        // time past 99 minutes.
        timeValid = minutes >= 0 && minutes <= 99;
        m.bytes[3] = static_cast<uint8_t>(0xF0 | speed[0]);
        m.bytes[4] = static_cast<uint8_t>(16 * (speed[1] & 0x0F) + (speed[2] & 0x0F));
        m.bytes[5] = timeValid ? Bcd2(static_cast<uint32_t>(minutes)) : kDashes;
        valid = 1;
    }
    SendDisplay(kDisplayDmeInfo, m);
    Send(kIndicatorDmeSpeed, valid);
    Send(kIndicatorDmeTime, timeValid);
    Send(kIndicatorDmeNav, valid);
}

// The distance in display 9: three digits, the point after the third
// (123.4 shows 123) or, for a text like 45.6, after the second (45.6).
void DmeDistance(const DmeSource& src, bool reading) {
    const uint8_t* distance = WatchBytes(src.distanceRow);
    DisplayMessage m{{kPointsNone, kBlank, kBlank, kBlank, kBlankDash, kDashes}};
    uint8_t valid = 0;
    if (reading) {
        const int k = IsDigit(distance[2]) ? 2 : 3;
        m.bytes[0] = k == 2 ? kPointsAfterThird : kPointsAfterSecond;
        m.bytes[4] = static_cast<uint8_t>(0xF0 | distance[0]);
        m.bytes[5] = static_cast<uint8_t>(16 * (distance[1] & 0x0F) + (distance[k] & 0x0F));
        valid = 1;
    }
    SendDisplay(kDisplayDmeDistance, m);
    Send(kIndicatorDmeDistance, valid);
}

// Steps 6 to 10 of the NAV/DME/ADF pass: the DME unit.
void DmeDisplays(DisplayState& d, uint32_t select, uint32_t changed) {
    const bool off = g_vars.dmeSource == 0;
    const bool moved = select != d.lastDmeSelect || static_cast<int32_t>(off) != d.lastDmeOff;
    if (moved && off) BlankDisplayGroup(kGroupDme);
    if (off) return;

    // The DME reads only with its receiver flag and the station's DME flag.
    uint32_t avail = d.navFlags;
    if (WatchResolved(kRowNavFlags)) {
        const uint32_t v = Value16(kRowNavFlags);
        if (!(v & 0x10)) avail &= ~1u;
        if (!(v & 0x20)) avail &= ~2u;
    }
    const DmeSource src = DmeSourceOf(select);
    const bool reading = (avail & select) != 0 && IsDigit(WatchBytes(src.speedRow)[0]);
    const bool flagsMoved = (changed & src.flagBits) != 0;

    if (g_vars.dmeMode == 2 && (Changed(src.distanceRow) || Changed(src.speedRow) || flagsMoved))
        DmeGroundspeedAndTime(src, reading);
    if (Changed(src.distanceRow) || flagsMoved) DmeDistance(src, reading);
}

// Hundreds, tens and units in f's low 12 bits; the extension x holds the
// tenths in its low byte and the thousands in its high byte. A zero
// thousands digit stays blank.
uint8_t ThousandsByte(uint32_t x) {
    return (High(x) & 0x0F) ? static_cast<uint8_t>(0xF0 | High(x)) : kBlank;
}

// 1234.5 (or 234.5): the ADF frequency with its tenths, and the standby
// frequency in the chronometer window, differing only in their points.
DisplayMessage AdfWithTenths(uint8_t points, uint32_t f, uint32_t x) {
    return DisplayMessage{{points, kBlank, kBlank, ThousandsByte(x), static_cast<uint8_t>(f >> 4),
                           static_cast<uint8_t>(16 * (Low(f) & 0x0F) + (Low(x) & 0x0F))}};
}

// Step 11: the ADF frequency, its mode lights, and the lit one flashing while
// the ADF has a signal.
void AdfDisplays(const DisplayState& d) {
    const uint32_t f = Value16(kRowAdfFrequency);
    const uint32_t x = Value16(kRowAdfExtension);
    const bool ant = g_vars.adfMode != 0;
    // ADF mode: 1234.5; ANT mode: four digits, no tenths.
    const DisplayMessage m = ant ? DisplayMessage{{kPointsNone, kBlank, kBlank, kBlank,
                                                   static_cast<uint8_t>(16 * (High(x) & 0x0F) + (High(f) & 0x0F)),
                                                   Low(f)}}
                                 : AdfWithTenths(kPointsAfterSecond, f, x);
    SendDisplay(kDisplayAdf, m);
    SendDisplay(kDisplayAdfSecond, m);
    Send(kIndicatorAnt, ant ? 1 : 0);
    Send(kIndicatorAdf, ant ? 0 : 1);
    Send(kIndicatorBfo, g_vars.adfBfo != 0 ? 1 : 0);
    StopFlash(kFlashAdfAnnunciator);
    StopFlash(kFlashAntAnnunciator);
    if (d.navFlags & 0x08) StartFlash(ant ? kFlashAntAnnunciator : kFlashAdfAnnunciator);
}

void ShowCode(uint8_t hi, uint8_t lo) {
    SendDisplay(kDisplayTransponder, DisplayMessage{{kPointsNone, kBlank, kBlank, kBlank, hi, lo}});
}

void MarkTransponderUpdated() {
    const uint8_t one = 1;
    LoggedStateWrite(kTransponderUpdatedOffset, 1, &one);
}

// ---- chronometer ----------------------------------------------------------

// Flight time and elapsed timer, counted whenever the window is drawn.
void CountChronometer(DisplayState& d, uint32_t now) {
    ProgramVariables& v = g_vars;
    if (!d.flightBaseSet) {
        d.flightBaseMs = now;
        d.flightBaseSet = true;
    }
    if (WatchValue(kRowFlightHold1) != 0 || WatchValue(kRowFlightHold2) != 0) {
        d.flightCarrySeconds = d.flightSeconds;
        d.flightBaseMs = now;
    } else if (now - d.secondTickMs > kChronoSecondMs) {
        d.secondTickMs = now;
        if (v.chronoMode >= 0 && (v.chronoMode & 3) == 0)
            ++v.timerSeconds;
        else if (v.chronoMode == kChronoCountDown)
            --v.timerSeconds;
    }
    d.flightSeconds = (now - d.flightBaseMs) / 1000 + d.flightCarrySeconds;
}

// What the window shows: the ADF standby frequency, or a time as minutes and
// seconds below one hour and as hours and minutes from one hour on.
DisplayMessage ChronometerBytes(const DisplayState& d) {
    const ProgramVariables& v = g_vars;
    if (v.adfStandbyInClock) {
        // Nothing tuned yet: 100.0 kHz until the ADF knob sets a frequency.
        if (WatchValue(kRowAdfStandby) == 0) SetWatchValue(kRowAdfStandby, 0x0100);
        return AdfWithTenths(kPointsAfterThird, WatchValue(kRowAdfStandby), WatchValue(kRowAdfStandbyExtension));
    }
    // The timer never counts below zero on its own; should it get there,
    // it shows zero rather than digits made of a negative number.
    int64_t s = v.showTimer ? v.timerSeconds : static_cast<int64_t>(d.flightSeconds);
    if (s < 0) s = 0;
    if (s >= 3600) s /= 60;
    s %= 3600;
    return DisplayMessage{{kPointsNone, kBlank, kBlank, v.showTimer ? kBlankDash : kBlank,
                           static_cast<uint8_t>(16 * (s / 600) + (s % 600) / 60),
                           static_cast<uint8_t>(16 * ((s % 60) / 10) + s % 10)}};
}

// A blinking window ends after 15 blink cycles, or a count-down's end after
// 15 s of counting up again.
void ChronometerBlinkEnd() {
    ProgramVariables& v = g_vars;
    if (v.chronoMode <= kChronoStopped) return;
    if (v.chronoMode == kChronoCountDownEnded && v.timerSeconds >= kChronoEndedSeconds) {
        v.chronoBlinkCounter = kChronoBlinkCycles;
        v.chronoMode = 0;
        return;
    }
    if (v.chronoPassCounter < kChronoRedrawPass) return;
    ++v.chronoBlinkCounter;
    v.chronoPassCounter = 0;
    if (v.chronoBlinkCounter < kChronoBlinkCycles) return;
    if (v.chronoMode == kChronoCountDownEnded)
        v.chronoMode = 0;
    else
        v.chronoMode = v.timerSeconds != 0 ? kChronoStopped : 0;
}

// ---- altitude alerter -----------------------------------------------------

int Sign(int32_t v) { return (v > 0) - (v < 0); }

// While control wheel steering is held, and for 1.5 s after its release,
// the alerter shows vertical speed. A release time of 0 is no release yet:
// without that, the first 1.5 s after load would count as just after one.
bool CwsHoldsVerticalSpeed(uint32_t now) {
    return CwsState != 0 || (CwsReleaseMs != 0 && now - CwsReleaseMs < kCwsSettleMs);
}

void CwsOverride(DisplayState& d, uint32_t now) {
    if (CwsHoldsVerticalSpeed(now)) {
        if (!d.cwsOverride) {
            d.cwsSavedMode = AltPreselectShowsVs;
            d.cwsOverride = true;
        }
        AltPreselectShowsVs = 1;
    } else if (d.cwsOverride) {
        d.cwsOverride = false;
        AltPreselectShowsVs = d.cwsSavedMode;
    }
}

DisplayMessage AlerterBytes(bool showsVs, int32_t targetFeet, int32_t verticalSpeed) {
    int64_t n;
    if (showsVs) {
        n = verticalSpeed < 0 ? -static_cast<int64_t>(verticalSpeed) : verticalSpeed;
        if (n > 9999) n = 9999;
    } else {
        n = targetFeet > 0 ? targetFeet : 0;
    }
    const uint8_t top = showsVs ? kBlank : static_cast<uint8_t>(0xF0 + (n % 100000) / 10000);
    return DisplayMessage{{kPointsNone, kBlank, kBlank, top,
                           static_cast<uint8_t>(16 * ((n % 10000) / 1000) + (n % 1000) / 100),
                           static_cast<uint8_t>(16 * ((n % 100) / 10) + n % 10)}};
}

}  // namespace

void SendDisplay(uint16_t display, const DisplayMessage& message) {
    OutputBroadcast(kClassDigitalDisplay, display, 0, message.bytes, kDisplayBytes);
}

void ShowFrequency(int row, uint16_t display) {
    const uint32_t v = Value16(row);
    SendDisplay(display, DisplayMessage{{kPointsFrequency, kBlank, kBlank, 0xF1, High(v), Low(v)}});
}

void ShowBearing(int row, uint32_t mask, uint32_t expected, uint16_t display) {
    if ((g_displays.navFlags & mask) != expected) {
        SendDisplay(display, DisplayMessage{{kPointsNone, kBlank, kBlank, kBlank, kBlankDash, kDashes}});
        return;
    }
    const uint32_t v = Value16(row);
    const uint8_t hundreds = static_cast<uint8_t>(0xF0 + (v % 1000) / 100);
    const uint8_t tensUnits = static_cast<uint8_t>(16 * ((v % 100) / 10) + v % 10);
    SendDisplay(display, DisplayMessage{{kPointsNone, kBlank, kBlank, kBlank, hundreds, tensUnits}});
}

int32_t DmeTextNumber(const uint8_t* text) {
    int i = 0;
    while (i < kDmeTextBytes && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < kDmeTextBytes && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int32_t n = 0;
    for (; i < kDmeTextBytes && IsDigit(text[i]); ++i) n = n * 10 + (text[i] - '0');
    return negative ? -n : n;
}

uint32_t NavDmeAdfDisplays() {
    DisplayState& d = g_displays;
    const ProgramVariables& v = g_vars;
    const uint32_t old = d.navFlags;
    d.navFlags = ComputeNavFlags();
    const uint32_t changed = old ^ d.navFlags;
    const uint32_t select = DmeSelect();
    // A DME switched off keeps display 10 dark; switching it on marks the
    // NAV rows, and this step draws it again.
    const bool dmeShowsFrequency = v.dmeMode != 2 && v.dmeSource != 0;

    if ((changed & 1) || Changed(kRowNav1Active)) {
        ShowFrequency(kRowNav1Active, kDisplayNav1Active);
        if (dmeShowsFrequency && select == 1) DmeShowsNavFrequency(d, kRowNav1Active, kRowDme1Distance);
    }
    if (v.navRadialBits & 0x01) {
        // The radial shows with the receiver flag and without bit 6.
        if ((changed & 0x41) || Changed(kRowNav1Radial)) ShowBearing(kRowNav1Radial, 0x41, 1, kDisplayNav1Standby);
    } else if (Changed(kRowNav1Standby)) {
        ShowFrequency(kRowNav1Standby, kDisplayNav1Standby);
    }
    if ((changed & 2) || Changed(kRowNav2Active)) {
        ShowFrequency(kRowNav2Active, kDisplayNav2Active);
        if (dmeShowsFrequency && select == 2) DmeShowsNavFrequency(d, kRowNav2Active, kRowDme2Distance);
    }
    if (v.navRadialBits & 0x02) {
        if ((changed & 2) || Changed(kRowNav2Radial)) ShowBearing(kRowNav2Radial, 2, 2, kDisplayNav2Standby);
    } else if (Changed(kRowNav2Standby)) {
        ShowFrequency(kRowNav2Standby, kDisplayNav2Standby);
    }

    DmeDisplays(d, select, changed);
    d.lastDmeSelect = select;
    d.lastDmeOff = v.dmeSource == 0 ? 1 : 0;
    d.lastDmeMode = v.dmeMode;
    if (v.adfMode != 0) g_vars.adfBfo = 0;  // no BFO in ANT mode

    if ((changed & 0x08) || Changed(kRowAdfFrequency) || Changed(kRowAdfExtension)) AdfDisplays(d);
    return changed;
}

void ChronometerDisplay() {
    DisplayState& d = g_displays;
    ProgramVariables& v = g_vars;
    CountChronometer(d, nowMs.load());

    ++v.chronoPassCounter;
    bool update = false;
    if (d.flightSeconds != d.shownFlightSeconds) {
        d.shownFlightSeconds = d.flightSeconds;
        if (!v.adfStandbyInClock && !v.showTimer) update = true;
    }
    if (v.timerSeconds != d.shownTimerSeconds) {
        d.shownTimerSeconds = v.timerSeconds;
        if (!v.adfStandbyInClock && v.showTimer) update = true;
        if (v.timerSeconds == 0 && v.chronoMode == kChronoCountDown) {
            v.chronoMode = kChronoCountDownEnded;
            v.chronoPassCounter = 5;
            // A set mode that timed out left the counter at its end; the
            // count-down's end blinks its own full count.
            v.chronoBlinkCounter = 0;
        }
    }
    // The standby rows are marked by the ADF buttons when they change what
    // the window shows, and with every row by a full refresh: either way the
    // window is drawn, whatever it shows, also when no second has passed.
    if (Changed(kRowAdfStandby) || Changed(kRowAdfStandbyExtension)) update = true;

    if (v.chronoMode > kChronoStopped && v.chronoPassCounter == kChronoBlankPass) {
        SendDisplay(kDisplayChronometer, DisplayMessage{{kPointsNone, kBlank, kBlank, kBlank, kBlank, kBlank}});
        d.chronoBlanked = true;
    } else {
        // Redrawn after a blink's dark half, and now and then while stopped
        // or being set.
        const bool redraw = v.chronoPassCounter >= kChronoRedrawPass &&
                            (d.chronoBlanked || (v.chronoMode > 0 && (v.chronoMode & 2)));
        if (update || redraw) {
            SendDisplay(kDisplayChronometer, ChronometerBytes(d));
            d.chronoBlanked = false;
            // Blinking modes count their cycles on this counter below; in
            // the others nothing else resets it, and a stopped timer would
            // be redrawn on every pass from here on, filling the device's
            // queue. Start the next 18 passes instead.
            if (redraw && v.chronoMode <= kChronoStopped) v.chronoPassCounter = 0;
        }
    }
    ChronometerBlinkEnd();
}

void TransponderDisplay() {
    ProgramVariables& v = g_vars;
    const uint32_t code = Value16(kRowTransponderCode);
    StopFlash(kFlashTransponderReply);
    switch (v.transponderMode) {
        case 0:  // off
            // The reply light goes out by itself: test mode or the reply
            // flash may have left it lit, and a panel that cannot blank its
            // transponder group would keep it so.
            Send(kIndicatorReply, 0);
            BlankDisplayGroup(kGroupTransponder);
            v.transponderIdent = 0;
            MarkTransponderUpdated();
            return;
        case 1:  // standby: no replies
            Send(kIndicatorReply, 0);
            v.transponderIdent = 0;
            MarkTransponderUpdated();
            ShowCode(High(code), Low(code));
            return;
        case 2:  // on
        case 3:  // altitude
            MarkTransponderUpdated();
            // An ident holds the reply light on longer before it blinks.
            StartFlash(kFlashTransponderReply, v.transponderIdent ? kIdentReplyTicks : 0);
            v.transponderIdent = 0;
            ShowCode(High(code), Low(code));
            return;
        case 4:  // test: every segment and the reply light
            MarkTransponderUpdated();
            ShowCode(0x88, 0x88);
            Send(kIndicatorReply, 1);
            return;
        default:
            return;
    }
}

void AltitudeAlerterOutputs(int32_t force, int32_t targetFeet, int32_t verticalSpeed) {
    DisplayState& d = g_displays;
    // The altitude is a signed number of feet (below sea level too).
    const int64_t diff = static_cast<int64_t>(targetFeet) - static_cast<int32_t>(WatchValue(kRowAltitude));
    const int64_t distance = diff < 0 ? -diff : diff;
    const bool hold = WatchValue(kRowAltitudeHold) != 0;
    const uint8_t a = hold && verticalSpeed != 0;
    const uint8_t b = hold && verticalSpeed == 0 && distance < 300;
    const uint8_t c = a && distance < 1000;

    CwsOverride(d, nowMs.load());
    if (WatchChanged(kRowAltitudeHold) == 255) {
        // A full refresh: the lights are sent again where they are not off.
        d.alerterShownMode = 0;
        d.alerterLight32 = d.alerterLight33 = d.alerterLight34 = 0;
        d.alerterLastPending = 0;
        d.alerterLastVs = 0;
    }

    const bool showsVs = AltPreselectShowsVs != 0;
    const bool modeMoved = static_cast<int64_t>(AltPreselectShowsVs) != d.alerterShownMode;
    if (modeMoved) Send(kIndicatorShowsVs, static_cast<uint8_t>(AltPreselectShowsVs));
    if (modeMoved || (showsVs && Sign(verticalSpeed) != Sign(d.alerterLastVs))) {
        Send(kIndicatorVsUp, showsVs && verticalSpeed > 0);
        Send(kIndicatorVsDown, showsVs && verticalSpeed < 0);
    }
    if (AltPreselectPending != d.alerterLastPending || Changed(kRowVsHold))
        Send(kIndicatorVsArmed, verticalSpeed != 0 && (AltPreselectPending != 0 || WatchValue(kRowVsHold) != 0));
    if (c != d.alerterLight32) Send(kIndicatorAltitudeBand, c);
    if (a != d.alerterLight33) Send(kIndicatorAltitudeHoldMoving, a);
    if (b != d.alerterLight34) Send(kIndicatorAltitudeCaptured, b);
    d.alerterLastVs = verticalSpeed;

    if (force || Changed(kRowAltitudeTarget) || Changed(kRowVsTarget) || modeMoved)
        SendDisplay(kDisplayAlerter, AlerterBytes(showsVs, targetFeet, verticalSpeed));
    // On entering the 1000 ft band and on leaving it.
    if (c != d.alerterBandSounded) {
        PlayWarningSound(g_settings.alertWave);
        d.alerterBandSounded = c;
    }

    d.alerterLastPending = AltPreselectPending;
    d.alerterShownMode = static_cast<int32_t>(AltPreselectShowsVs);
    d.alerterLight32 = c;
    d.alerterLight33 = a;
    d.alerterLight34 = b;
}

}  // namespace corv
