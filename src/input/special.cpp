#include "input/special.h"

#include <cstring>

#include "config/settings.h"
#include "base/module.h"
#include "base/tethra.h"
#include "base/variant.h"
#include "base/watch_table.h"
#include "input/actions.h"
#include "output/command_queue.h"
#include "base/program_vars.h"
#include "input/repeat_list.h"
#include "log/log.h"
#include "output/displays.h"
#include "output/refresh.h"
#include "platform/platform.h"

namespace corv {

EngSysState g_engSys{};

namespace {

namespace F = FunctionFlags;

// ---- shared pieces --------------------------------------------------------------------

constexpr int kRowAdfActive = 9;        // 0x034C: hundreds digit, then tens and units in BCD
constexpr int kRowTransponder = 15;     // 0x0354
constexpr int kRowComSpacing = 27;      // 0x0358: non-zero, COM tunes in 25 kHz steps
constexpr int kRowEngineType = 32;      // 0x0609
constexpr int kRowAltitudeTarget = 57;  // 0x07D4, feet
constexpr int kRowVsTarget = 58;        // 0x07F2
constexpr int kRowAdfStandby = 77;      // storage rows: the ADF standby frequency and its extension

constexpr uint16_t kEicasSelect = 0x7104;    // ENG (1) or SYS (2) page, and the DU buttons' value + 2
constexpr uint16_t kProsimDuValue = 0x4380;
constexpr uint16_t kMainDuSelect[2] = {0x7120, 0x7122};
constexpr uint16_t kProsimMainDu[2] = {0x4381, 0x4382};
constexpr uint16_t kControlMailbox = 0x3110;
constexpr int32_t kControlDisplayUnit = 1006;

constexpr uint8_t kChecklistShown = 0x80;
constexpr uint16_t kDuFlashOn = 60, kDuFlashOff = 61;  // +100 for the second unit
constexpr uint32_t kSetHoldMs = 2000;                  // SET/RST held this long enters set mode
constexpr int32_t kChronoSetMode = 3;
constexpr int32_t kChronoStopped = 2;
constexpr int32_t kChronoCountDown = 1;
constexpr int32_t kChronoCountDownEnded = 4;

bool Down(uint8_t value) { return static_cast<int8_t>(value) < 0; }
uint32_t LowData(const FunctionRow* row) { return row->flags & F::LowDataBits; }
bool Logging(uint32_t bit) { return (g_settings.LogFlags & bit) != 0; }

uint8_t Read8(uint16_t offset) {
    uint8_t b = 0;
    ExGenReadStateData(offset, 1, &b);
    return b;
}
void Write8(uint16_t offset, uint32_t v) {
    const uint8_t b = static_cast<uint8_t>(v);
    LoggedStateWrite(offset, 1, &b);
}
uint16_t Item16(int row) { return static_cast<uint16_t>(WatchValue(row)); }
// Stores a 2-byte item and writes it to the simulator at the item's offset.
void WriteItem(int row, uint16_t v) {
    SetWatchValue(row, v);
    const uint32_t offset = WatchTable[row].offset;
    if (offset != 0 && offset != kWatchEndOffset) LoggedStateWrite(static_cast<uint16_t>(offset), 2, &v);
}

// ---- frequencies ------------------------------------------------------------------------

// Whole MHz (less 100) in BCD, one MHz a step, wrapping within the band.
int32_t CoarseStep(int32_t mhz, bool down, int32_t lowest, int32_t highest) {
    if (down) {
        mhz -= (mhz & 0x0F) == 0 ? 7 : 1;
        return mhz < lowest ? highest : mhz;
    }
    mhz += (mhz & 0x0F) == 9 ? 7 : 1;
    return mhz > highest ? lowest : mhz;
}

// The decimals in BCD through the 25 kHz channel endings .x0 .x2 .x5 .x7;
// the MHz part is never carried.
int32_t FineStep(int32_t khz, bool down) {
    int32_t tens = khz >> 4, units = khz & 0x0F;
    if (!down) {
        static constexpr int8_t kUp[7] = {2, 2, 5, 5, 5, 7, 7};
        if (units >= 7) {
            ++tens;
            units = 0;
        } else {
            units = kUp[units];
        }
        return tens > 9 ? units : tens * 16 + units;
    }
    static constexpr int8_t kDown[8] = {-1, 0, 0, 2, 2, 2, 5, 5};
    if (units >= 8) {
        units = 7;
    } else if (units == 0) {
        --tens;
        units = 7;
    } else {
        units = kDown[units];
    }
    return tens < 0 ? 0x90 + units : tens * 16 + units;
}

void StepFrequencyItem(int item, bool coarse, bool down, int fineSteps, int32_t lowest, int32_t highest) {
    const uint16_t v = Item16(item);
    int32_t mhz = v >> 8, khz = v & 0xFF;
    if (coarse)
        mhz = CoarseStep(mhz, down, lowest, highest);
    else
        for (int i = 0; i < fineSteps; ++i) khz = FineStep(khz, down);
    MarkWatchItem(item);
    WriteItem(item, static_cast<uint16_t>((mhz & 0xFF) << 8 | (khz & 0xFF)));
}

bool ValidItem(uint32_t item) { return item != 0 && item < static_cast<uint32_t>(kWatchSlots); }

// ---- ADF ----------------------------------------------------------------------------------

int32_t BcdUp(int32_t v) { return (v & 0x0F) == 9 ? ((v & 0xF0) == 0x90 ? 0 : (v & 0xF0) + 0x10) : v + 1; }
int32_t BcdDown(int32_t v) { return (v & 0x0F) == 0 ? ((v & 0xF0) == 0 ? 0x99 : (v & 0xF0) - 0x10 + 9) : v - 1; }

// 7 or 8: the highest ADF hundreds digit above 1000 is one below it. Until
// the output refresh has read it the newer hosts' range applies.
int32_t HostVersionCode() {
    const uint32_t code = g_outputRefresh.hostVersionCode;
    return code == 7 ? 7 : 8;
}

void AdjustSetTimer(bool coarse, bool down) {
    int32_t& t = g_vars.timerSeconds;
    if (coarse) {
        if (!down) {
            t += 60;
            if (t > 3599) t %= 60;
        } else if (t >= 60) {
            t -= 60;
        }
        return;
    }
    const int32_t seconds = t % 60;
    t += down ? (seconds == 0 ? 59 : -1) : (seconds == 59 ? -59 : 1);
}

// ---- chronometer buttons --------------------------------------------------------------------

// A stopped or set timer returns to its stopped state (or to counting up when
// it holds nothing) when the window changes.
void LeaveSetMode() {
    int32_t& mode = g_vars.chronoMode;
    if (mode > 0 && (mode & kChronoStopped)) {
        mode = g_vars.timerSeconds != 0 ? kChronoStopped : 0;
        MarkWatchItem(kRowAdfStandby);
    }
}

// ---- display-unit selector: timed writes -----------------------------------------------------

// A selector position goes out as two control writes, 150 ms after the move
// and 150 ms apart, and the next position's writes wait 150 ms more. Each step
// is timed from the one before it as it was made, so frames never bring two
// writes closer than that. A selector turned faster than this has its
// waiting positions merged: behind the position being sent, only the newest
// position of each display unit waits, the latest move last, so the last
// position moved to is always the last one written.
constexpr uint32_t kSelectorStepMs = 150;

struct SelectorPosition {
    int unit;           // display unit: 0, or 1 for any other
    int32_t value;      // the position, for the log
    int32_t parameter;  // of the first write; the second's is 5 more
};

struct MainDuSchedule {
    bool sending;                    // a position's writes are under way
    int step;                        // its writes made: 0, 1, or 2 (resting)
    uint32_t stepMs;                 // nowMs of the move or of its last step
    int32_t parameter;
    SelectorPosition waiting[2];     // oldest first, at most one per display unit
    int waitingCount;
    bool mergeLogged;                // until the writes are all made
};
MainDuSchedule s_mainDu{};

void ScheduleMainDu(int unit, int32_t value, int32_t parameter) {
    MainDuSchedule& s = s_mainDu;
    const uint32_t now = nowMs.load();
    const bool rested = s.step == 2 && now - s.stepMs >= kSelectorStepMs && s.waitingCount == 0;
    if (!s.sending || rested) {
        s.sending = true;
        s.step = 0;
        s.stepMs = now;
        s.parameter = parameter;
        return;
    }
    for (int i = 0; i < s.waitingCount; ++i) {
        if (s.waiting[i].unit != unit) continue;
        if (!s.mergeLogged)
            LogLineF("MainDU selector: position %d replaced by %d before it was sent", static_cast<int>(s.waiting[i].value),
                     static_cast<int>(value));
        s.mergeLogged = true;
        for (int k = i; k + 1 < s.waitingCount; ++k) s.waiting[k] = s.waiting[k + 1];
        --s.waitingCount;
        break;
    }
    s.waiting[s.waitingCount++] = SelectorPosition{unit, value, parameter};
}

}  // namespace

// ---- levers and positions ---------------------------------------------------------------

void StepRatio(FunctionRow* row, uint8_t unit, uint8_t receivedUnit, uint32_t ev) {
    if (receivedUnit != 0) row->flags &= ~F::AllUnits;
    const uint16_t first = row->offsets[unit];
    if (first == 0) return;
    double old = 0;
    ExGenReadStateData(first, 8, &old);
    double next;
    if (ev != 0) {
        next = old + 0.05;
        if (next > 1.0) next = 1.0;
    } else {
        next = old - 0.05;
        if (next < 0.0) next = 0.0;
    }
    if (next == old) return;
    for (int pos = unit; pos < 4 && row->offsets[pos] != 0; ++pos) {
        LoggedStateWrite(row->offsets[pos], 8, &next);
        if (!(row->flags & F::AllUnits)) break;
    }
}

bool MagnetoStart(FunctionRow* row, uint8_t unit, uint8_t receivedUnit, uint8_t value, uint32_t& ev, bool repeat) {
    constexpr uint8_t kStart = 4;
    uint8_t started = 1;
    // Engines with only a starter care about START alone.
    const uint32_t engineType = WatchValue(kRowEngineType);
    if (ev != 0 && (engineType == 1 || engineType == 5)) ev = ev == kStart ? 1 : 0;
    if (value == kStart) {
        started = Read8(static_cast<uint16_t>(row->offsets[unit] + 2));
        if (started == 0 && !variant::kIs32 && Logging(kLogLoopActions))
            LogLineF("Adding %s to Repeat List because %s", row->name, "MAGS");
    }
    // A magneto held in START is looked at again by the repeat list until
    // its engine runs; any other position, or a running engine, frees it.
    RepeatRegister(row, receivedUnit, value, started != 0);
    return value == kStart && started == 0 && repeat;
}

// ---- EICAS buttons ------------------------------------------------------------------------

void EngSysPress(FunctionRow* row) {
    const bool eng = (row->flags & 0x1) != 0;
    const bool sys = !eng && (row->flags & 0x2) != 0;
    const uint32_t t = static_cast<uint32_t>(g_settings.psuChecklistTimer);
    const bool log = Logging(kLogSysEng);
    if (log) LogLineF("%s pressed with TSR_Eicas_active: SysEngCheck=%d", eng ? "ENG" : "SYS", static_cast<int>(t));
    if (t == 0) {
        Write8(row->offsets[1], row->flags & 0xFF);
        if (log) LogLineF("Setting normal ENG or SYS flags");
        return;
    }
    const uint16_t offset = static_cast<uint16_t>(variant::kEicasFlagsOffset);
    const uint32_t now = plat::TickCount() != 0 ? plat::TickCount() : 1;  // 0 means no click
    uint8_t b = Read8(offset);
    EngSysState& s = g_engSys;
    auto recent = [&](uint32_t tick) { return tick != 0 && now - tick < t; };
    // A second press within T completes a pair: one bit of the flags byte
    // toggles, the clicks it used are spent and no single press is pending.
    auto pair = [&](uint8_t bit, bool both, const char* what) {
        b ^= bit;
        Write8(offset, b);
        (eng ? s.engClickTick : s.sysClickTick) = 0;
        if (both) s.engClickTick = s.sysClickTick = 0;
        s.pending = nullptr;
        if (log) LogLineF("%s now %02X", what, b);
    };
    if (eng) {
        if (recent(s.engClickTick)) return pair(kChecklistShown, false, "SysEngCheck active: double-click, 736C");
        if (recent(s.sysClickTick)) return pair(0x10, true, "SYS then ENG: 736C");
        s.engClickTick = now;
    } else if (sys) {
        if (log) LogLineF("Checklist is shown ...");
        if (recent(s.sysClickTick) && (b & kChecklistShown)) return pair(0x04, false, "Double-click, 736C");
        if (recent(s.engClickTick)) return pair(0x08, true, "ENG then SYS: 736C");
        s.sysClickTick = now;
    }
    if ((b & kChecklistShown) || s.engClickTick != 0 || s.sysClickTick != 0) {
        s.pending = row;
        s.pendingTick = now;
        if (log) LogLineF("Waiting to see if doubled ...");
    }
}

void DelayedActionProcessing() {
    EngSysState& s = g_engSys;
    if (!s.pending) return;
    const uint32_t t = static_cast<uint32_t>(g_settings.psuChecklistTimer);
    if (plat::TickCount() - s.pendingTick <= t) return;
    const FunctionRow* row = s.pending;
    const bool eng = (row->flags & 0x1) != 0;
    const bool log = Logging(kLogSysEng);
    const uint16_t offset = static_cast<uint16_t>(variant::kEicasFlagsOffset);
    uint8_t b = Read8(offset);
    if (b & kChecklistShown) {
        b ^= eng ? 0x01 : 0x02;
        Write8(offset, b);
        if (log) LogLineF("Delayed %s now actioned: 763C is now %02X", eng ? "ENG" : "SYS", b);
    } else {
        Write8(row->offsets[1], row->flags & 0xFF);
        if (log) LogLineF("Delayed %s now actioned!", eng ? "ENG" : "SYS");
    }
    s.pending = nullptr;
}

// ---- knobs ----------------------------------------------------------------------------------

void FrequencyStep(FunctionRow* row, uint8_t value) {
    const bool com = (row->flags & F::ComRadio) != 0;
    if (com && (g_vars.radioOffBits & row->mask)) return;
    const uint32_t item = (!com && (g_vars.navRadialBits & row->mask)) ? row->params[0] : row->params[1];
    if (!ValidItem(item)) return;
    const int fineSteps = (com && (WatchValue(kRowComSpacing) & 0xFF) != 0) ? 1 : 2;
    StepFrequencyItem(static_cast<int>(item), (row->flags & F::Coarse) != 0, Down(value), fineSteps,
                      static_cast<int32_t>(row->params[2]), static_cast<int32_t>(row->params[3]));
}

void DmeFrequencyStep(FunctionRow* row, uint8_t value) {
    if (g_vars.dmeSource == 0 || g_vars.dmeMode == 2) return;
    const uint32_t n = (g_settings.noFlashMask & kDMEuseRMIselect) ? g_vars.dmeSource : g_vars.dmeRmiSelect;
    // Only two NAV radios can feed the DME; any other number from a panel
    // selects nothing rather than some other watched value.
    if (n != 1 && n != 2) return;
    const uint32_t item = row->params[n - 1];
    if (!ValidItem(item)) return;
    StepFrequencyItem(static_cast<int>(item), (row->flags & F::Coarse) != 0, Down(value), 2, 0x08, 0x17);
}

void AdfStep(FunctionRow* row, uint8_t value) {
    const bool coarse = row->mask == 1;
    const bool down = Down(value);
    ProgramVariables& v = g_vars;
    if (v.adfStandbyInClock == 0 && v.chronoMode == kChronoSetMode) {
        AdjustSetTimer(coarse, down);
    } else {
        const bool standby = v.adfStandbyInClock == 1;
        const int item = standby ? kRowAdfStandby : kRowAdfActive;
        const int ext = item + 1;
        const uint16_t f = Item16(item), x = Item16(ext);
        int32_t hundreds = (f >> 8) & 0x0F, tensUnits = f & 0xFF;
        int32_t tenths = x & 0xFF, thousands = (x >> 8) & 0xFF;
        const int32_t code = HostVersionCode();
        if (!coarse) {
            if (v.adfBfo == 0)
                tensUnits = down ? BcdDown(tensUnits) : BcdUp(tensUnits);
            else
                tenths = down ? (tenths == 0 ? 9 : tenths - 1) : (tenths >= 9 ? 0 : tenths + 1);
        } else if (!down) {
            ++hundreds;
            if (hundreds > 9 || (hundreds == code && thousands == 1)) {
                hundreds = 0;
                ++thousands;
            }
            if (thousands > 1) {
                thousands = 0;
                hundreds = 2;
            }
        } else if (hundreds == 0 || (hundreds < 3 && thousands == 0)) {
            hundreds = 9;
            if (--thousands < 0) {
                thousands = 1;
                hundreds = code - 1;
            }
        } else {
            --hundreds;
        }
        const uint16_t nf = static_cast<uint16_t>(hundreds << 8 | tensUnits);
        const uint16_t nx = static_cast<uint16_t>(thousands << 8 | tenths);
        MarkWatchItem(item);
        if (nx != x) MarkWatchItem(ext);
        if (standby) {
            SetWatchValue(item, nf);
            SetWatchValue(ext, nx);
        } else {
            // The extension goes with the frequency both ways: stepping up
            // past 999 or through the tenths changes only the extension.
            WriteItem(item, nf);
            WriteItem(ext, nx);
        }
    }
    if (v.chronoMode == kChronoSetMode) v.chronoBlinkCounter = 0;
}

void TransponderDigit(FunctionRow* row, uint8_t value) {
    const uint32_t mode = g_vars.transponderMode;
    if (mode < 1 || mode > 3 || row->mask > 3) return;
    const int shift = 4 * (3 - row->mask);
    const int32_t step = (Down(value) ? -1 : 1) * (1 << shift);
    const int32_t field = 0x7 << shift;
    const int32_t code = Item16(kRowTransponder);
    const uint16_t next = static_cast<uint16_t>(((code + step) & field) | (code & ~field));
    // Kept in the item too, so that turns within one frame build on each other.
    WriteItem(kRowTransponder, next);
    MarkWatchItem(kRowTransponder);
}

// ---- ADF panel buttons and the altitude preselector -------------------------------------

void AdfExchange(FunctionRow* row) {
    ProgramVariables& v = g_vars;
    const int active = static_cast<int>(row->params[0]), standby = static_cast<int>(row->params[1]);
    const int activeExt = static_cast<int>(row->params[2]), standbyExt = static_cast<int>(row->params[3]);
    if (!ValidItem(active) || !ValidItem(standby) || !ValidItem(activeExt) || !ValidItem(standbyExt)) return;
    if (v.adfStandbyInClock == 1) {
        const uint16_t a = Item16(active), s = Item16(standby), ax = Item16(activeExt), sx = Item16(standbyExt);
        SetWatchValue(standby, a);
        SetWatchValue(standbyExt, ax);
        WriteItem(active, s);
        WriteItem(activeExt, sx);
        for (int item : {active, standby, activeExt, standbyExt}) MarkWatchItem(item);
    } else {
        v.adfStandbyInClock = 1;
        MarkWatchItem(standbyExt);
        MarkWatchItem(standby);
    }
    LeaveSetMode();
}

void AdfFltEt() {
    ProgramVariables& v = g_vars;
    if (v.adfStandbyInClock == 1)
        v.adfStandbyInClock = 0;
    else
        v.showTimer = v.showTimer != 0 ? 0 : 1;
    LeaveSetMode();
    MarkWatchItem(kRowAdfStandby);
}

void AdfSetRst(uint8_t value) {
    ProgramVariables& v = g_vars;
    if (value != 0) {
        if (v.chronoMode == kChronoCountDownEnded) {
            v.chronoMode = 0;
        } else if (v.chronoMode == kChronoStopped || (v.adfStandbyInClock == 0 && v.showTimer != 0)) {
            if (v.chronoMode >= 0) {
                if ((v.chronoMode & 3) == 0) v.timerSeconds = 0;
                v.chronoMode = ~v.chronoMode;
            }
            v.adfSetPressTick = plat::TickCount();
        }
        return;
    }
    if (v.chronoMode >= 0) return;
    if (plat::TickCount() - v.adfSetPressTick < kSetHoldMs) {
        const int32_t s = ~v.chronoMode;
        if (s == kChronoCountDown) {
            v.chronoMode = kChronoCountDown;
        } else if (s == 2 || s == 3) {
            v.chronoMode = v.timerSeconds != 0 ? kChronoCountDown : 0;
        } else {
            v.chronoMode = 0;
            v.timerSeconds = 0;
        }
    } else {
        v.chronoMode = kChronoSetMode;
        v.adfStandbyInClock = 0;
        v.timerSeconds = 0;
        v.chronoBlinkCounter = 0;
        v.chronoPassCounter = 5;
    }
    MarkWatchItem(kRowAdfStandby);
}

void AltPreselect(FunctionRow* row, uint8_t receivedUnit, uint8_t value) {
    AltPreselectShowsVs = value != 0 ? 1 : 0;
    AltitudeAlerterOutputs(1, static_cast<int32_t>(WatchValue(kRowAltitudeTarget)),
                           static_cast<int16_t>(WatchValue(kRowVsTarget)));
    if (row->flags & F::Scan) ScanRecord(row, receivedUnit, value, &AltPreselectShowsVs);
}

// ---- display units and panel buttons -------------------------------------------------------

uint16_t CommandCode(const FunctionRow* row, uint8_t receivedUnit, uint8_t value) {
    const uint32_t base = LowData(row);
    if (row->flags & F::CodeFixed) return static_cast<uint16_t>(base);
    if (row->flags & F::CodeFromMask) return row->mask;
    if (row->flags & F::CodeMinusValue) return static_cast<uint16_t>(base - value);
    if (row->flags & F::CodePlusValue) return static_cast<uint16_t>(base + value + (receivedUnit != 0 ? 20 : 0));
    return static_cast<uint16_t>(base + value);
}

namespace {

// Sends code and keeps the unit flashing: the keep-alive is pulled back so
// that the output refresh repeats the flash command a second from now.
void StartDuFlash(int u, uint16_t code) {
    CommandQueuePut(DuQueue, code);
    DuFlash[u] = 1;
    g_outputRefresh.keepAliveMs = nowMs.load() - 9000;
    g_outputRefresh.keepAliveSent = true;
}

void DuCommandCodes(FunctionRow* row, uint8_t unit, uint8_t receivedUnit, uint8_t value) {
    const int u = unit != 0 ? 1 : 0;
    if ((row->flags & F::CodePlusValue) && value == 4) {
        StartDuFlash(u, static_cast<uint16_t>(LowData(row) + 4 + (receivedUnit != 0 ? 20 : 0)));
        return;
    }
    if (DuFlash[u] != 0) {
        CommandQueuePut(DuQueue, static_cast<uint16_t>(kDuFlashOff + 100 * u));
        DuFlash[u] = -1;
    }
    CommandQueuePut(DuQueue, CommandCode(row, receivedUnit, value));
}

}  // namespace

void DuCommand(FunctionRow* row, uint8_t unit, uint8_t receivedUnit, uint8_t value) {
    const uint32_t flags = row->flags;
    if ((flags & F::CodePlusValue) && (flags & F::CodeMinusValue) && !g_settings.useRmiSwitches) return;
    if ((flags & F::External) && g_outputRefresh.externalPanelData) {
        if (g_settings.usingProsim && row->offsets[1] != 0) Write8(kProsimDuValue, value + 1u);
        uint8_t b = Read8(row->offsets[0]);
        const uint8_t mask = static_cast<uint8_t>(row->mask);
        b &= static_cast<uint8_t>(~mask);
        if (flags & F::CodeMinusValue) {
            b = value != 0 ? value : 3;
            value = 0;
        } else if (value == 0) {
            b |= mask;
        }
        Write8(row->offsets[0], b);
        if (value != 0) Write8(kEicasSelect, value + 2u);
        return;
    }
    DuCommandCodes(row, unit, receivedUnit, value);
}

void PanelCommand(FunctionRow* row, uint8_t receivedUnit, uint8_t value) {
    if ((row->flags & F::External) && g_outputRefresh.externalSystemsData) {
        const uint8_t size = row->size == 0 ? 1 : row->size;
        uint64_t cur = 0;
        ExGenReadStateData(row->offsets[1], size, &cur);
        const uint64_t mask = LowData(row);
        uint64_t next = (cur & ~mask) | (value != 0 ? mask : 0);
        if (size < 8) next &= (uint64_t{1} << (8 * size)) - 1;
        if (next != cur) LoggedStateWrite(row->offsets[1], size, &next);
        return;
    }
    CommandQueuePut(PanelQueue, CommandCode(row, receivedUnit, value));
}

void MainDuSelect(FunctionRow* row, uint8_t unit, uint8_t receivedUnit, uint8_t value) {
    const int u = unit != 0 ? 1 : 0;
    uint32_t v = value;
    if (g_settings.mainDuTempTsr) v = v == 1 ? 0 : (v == 3 ? 0xFF : v);
    Write8(kMainDuSelect[u], v);
    if (g_settings.usingProsim) {
        Write8(kProsimMainDu[u], value + 1u);
        return;
    }
    if (g_settings.mainDu == 0) {
        DuCommandCodes(row, unit, receivedUnit, value);
        return;
    }
    if (value == 0 || value == 3) {
        StartDuFlash(u, static_cast<uint16_t>(kDuFlashOn + 100 * u));
    } else if (DuFlash[u] != 0) {
        CommandQueuePut(DuQueue, static_cast<uint16_t>(kDuFlashOff + 100 * u));
        DuFlash[u] = -5;
        g_outputRefresh.keepAliveMs = nowMs.load() - 9000;
        g_outputRefresh.keepAliveSent = true;
    }
    ScheduleMainDu(u, value, g_settings.mainDu + value + (u != 0 ? 10 : 0));
}

void MainDuSelectTick() {
    MainDuSchedule& s = s_mainDu;
    const uint32_t now = nowMs.load();
    // One step a frame at most: each step restarts the 150 ms.
    if (s.sending && now - s.stepMs >= kSelectorStepMs) {
        if (s.step < 2) {
            const int32_t pair[2] = {kControlDisplayUnit, s.parameter + (s.step == 1 ? 5 : 0)};
            LoggedStateWrite(kControlMailbox, 8, pair);
            ++s.step;
        } else if (s.waitingCount > 0) {
            s.parameter = s.waiting[0].parameter;
            for (int k = 0; k + 1 < s.waitingCount; ++k) s.waiting[k] = s.waiting[k + 1];
            --s.waitingCount;
            s.step = 0;
        } else {
            s.sending = false;
        }
        s.stepMs = now;
    }
    if (!s.sending) s.mergeLogged = false;
}

void ResetSpecialBehaviours() {
    g_engSys = EngSysState{};
    s_mainDu = MainDuSchedule{};
}

}  // namespace corv
