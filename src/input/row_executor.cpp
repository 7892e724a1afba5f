#include "input/row_executor.h"

#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "hid/device.h"
#include "base/module.h"
#include "base/tethra.h"
#include "base/variant.h"
#include "base/watch_table.h"
#include "input/actions.h"
#include "base/program_vars.h"
#include "input/repeat_list.h"
#include "input/special.h"
#include "tables/switch_table.h"
#include "log/log.h"
#include "macros/macros.h"
#include "output/annunciators.h"
#include "output/autobrake.h"
#include "hid/builders.h"
#include "output/refresh.h"

namespace corv {

uint32_t AnnTestTime = 0;
bool AnnTestRunning = false;

static_assert(kLogNameSize == kFunctionNameSize, "a row's name is logged from its whole array");

namespace {

namespace F = FunctionFlags;
using K = FunctionKind;

constexpr uint16_t kAnnTestOffset = 0x560D;
constexpr uint32_t kAnnTestHoldMs = 5000;
constexpr int kRowPowerBus = 42, kRowBattery = 55, kRowPowerFail = 54;  // 0x3103, 0x281C, 0x0B6A
constexpr int kRowAltitudeHold = 17, kRowAltitudeFeet = 61;            // 0x07D0, 0x3324
constexpr int kMessageBytes = 41;

uint8_t s_unitOrBits = 0;  // battery switches of a UnitOr row that are on

bool Flag(uint32_t bits) { return (g_settings.LogFlags & bits) != 0; }

bool AircraftPowered() {
    return WatchValue(kRowPowerBus) != 0 && WatchValue(kRowBattery) != 0 && WatchValue(kRowPowerFail) == 0;
}

bool ValidSize(uint8_t size) { return size == 1 || size == 2 || size == 4 || size == 8; }

// Values of `size` bytes, in the machine's byte order as the interface
// module expects them.
uint64_t ReadState(uint16_t offset, uint8_t size) {
    uint64_t v = 0;
    ExGenReadStateData(offset, size, &v);
    return v;
}

void WriteState(uint16_t offset, uint8_t size, uint64_t v) { LoggedStateWrite(offset, size, &v); }

uint64_t Truncate(uint64_t v, uint8_t size) { return size >= 8 ? v : v & ((uint64_t{1} << (8 * size)) - 1); }

// Table entries of 0 name no item.
void MarkItem(uint32_t item) {
    if (item != 0 && item < static_cast<uint32_t>(kWatchSlots)) MarkWatchItem(static_cast<int>(item));
}

// Step 5's effective value from the raw one; false when a mapped row gets a
// value beyond its map, which ends processing.
// Inline: it sits on the path of every switch message.
[[gnu::always_inline]] inline bool EffectiveValue(const FunctionRow* row, uint32_t flags, uint8_t value, uint32_t* ev) {
    *ev = value;
    if (const uint32_t map = flags & F::ValueMap) {
        if (value >= kValueMapInputs) return false;
        *ev = MapValue(map, value);
    } else if ((flags & F::SwapOneTwo) && (value == 1 || value == 2)) {
        *ev = 3u - value;
    } else if ((flags & F::TankMap) && value >= 2 && row->macroMask == 0) {
        *ev = 15u - (value & 1u);
    }
    return true;
}

// Whether the message takes a held lever or button out of the position that
// keeps its repeat slot (the neutral position 2, or a released button).
bool EndsHold(const FunctionRow* row, uint8_t value) {
    if (row->kind == K::HandlerRepeat) return value == 0;
    if (row->kind != K::RepeatControl && row->kind != K::StepRatio) return false;
    uint32_t ev = 0;
    return EffectiveValue(row, row->flags, value, &ev) && ev == 2;
}

// Held levers and buttons join the repeat list: kinds 12 and 2 leave it in
// their neutral position (ev 2), kind 24 when released. A lever that finds
// no slot, or that went neutral, does nothing more; a kind 24 button acts
// in any case.
bool RepeatStep(FunctionRow* row, FunctionKind kind, uint8_t unit, uint8_t value, uint32_t ev) {
    bool remove = false;
    if (kind == K::RepeatControl || kind == K::StepRatio) {
        remove = ev == 2;
    } else if (kind == K::HandlerRepeat) {
        remove = ev == 0;
    } else {
        return true;
    }
    if (!remove && !variant::kIs32 && Flag(kLogLoopActions)) {
        const char* reason = kind == K::HandlerRepeat ? "PROCREPT" : kind == K::RepeatControl ? "REPT" : "COWL";
        LogLineF("Adding %s to Repeat List because %s", row->name, reason);
    }
    const bool held = RepeatRegister(row, unit, value, remove);
    return held || kind == K::HandlerRepeat;
}

void CallRowHandler(HandlerId handler, int32_t arg) {
    switch (handler) {
        case HandlerId::StoreAutoBrake: StoreAutoBrake(arg); break;
        case HandlerId::ControlWheelSteeringAction: ControlWheelSteeringAction(arg); break;
        case HandlerId::PitchTrimSwitchAction: PitchTrimSwitchAction(arg); break;
        case HandlerId::ApTrimSwitchAction: ApTrimSwitchAction(arg); break;
        case HandlerId::AltPreArmAction: AltPreArmAction(arg); break;
        case HandlerId::AltPreEngageAction: AltPreEngageAction(arg); break;
        case HandlerId::OutputsPowerOff: OutputsPowerOff(arg); break;
        case HandlerId::AltitudeTargetStep: AltitudeTargetStep(arg, 0); break;
        case HandlerId::AltitudeTargetStepCoarse: AltitudeTargetStep(arg, 1); break;
        case HandlerId::VerticalSpeedTargetStep: VerticalSpeedTargetStep(arg, 0); break;
        case HandlerId::VerticalSpeedTargetStepCoarse: VerticalSpeedTargetStep(arg, 1); break;
        case HandlerId::AdfCardStep: AdfCardStep(arg); break;
        case HandlerId::HeadingIndicatorStep: HeadingIndicatorStep(arg); break;
        case HandlerId::CourseEncoderStep: CourseEncoderStep(arg); break;
        case HandlerId::HeadingTargetStep: HeadingTargetStep(arg); break;
        case HandlerId::AltimeterSettingStep: AltimeterSettingStep(arg); break;
        case HandlerId::Course1Step: CourseStep(0x0C4E, arg, 0); break;
        case HandlerId::Course2Step: CourseStep(0x0C5E, arg, 1); break;
        case HandlerId::AirspeedTargetStep: AirspeedTargetStep(arg); break;
        case HandlerId::AttitudeRefStep: AttitudeRefStep(arg); break;
        case HandlerId::N1ReferenceStep: N1ReferenceStep(arg); break;
        case HandlerId::SpeedReferenceStep: SpeedReferenceStep(arg); break;
        case HandlerId::ApTestButtonAction: ApTestButtonAction(arg); break;
        case HandlerId::AudioPanelTestAction: AudioPanelTestAction(arg); break;
        case HandlerId::None:
        case HandlerId::Count: break;
    }
}

// With the autopilot altitude not held (or a preselect pending), the target
// altitude follows the aircraft's altitude before the switch acts.
void AltitudeSync(const FunctionRow* row) {
    if (!(row->flags & F::AltitudeSync)) return;
    if (WatchValue(kRowAltitudeHold) != 0 && !AltPreselectPending) return;
    int32_t feet = static_cast<int32_t>(WatchValue(kRowAltitudeFeet));
    if (feet < 0) feet = 0;
    const float metres = static_cast<float>(feet) / 3.28084f;
    const int32_t target = static_cast<int32_t>(static_cast<double>(metres) * 65536.0);
    LoggedStateWrite(0x07D4, 4, &target);
    const int32_t zero = 0;
    LoggedStateWrite(0x07EC, 4, &zero);
    AltPreselectPending = 0;
}

// Writes value at the unit's offset and, with AllUnits, at every later one.
// Returns what the first offset held before (0 when the unit was not 0);
// wrote says whether any offset was written (a unit beyond the row's offsets
// writes none). With toggle, the value is the inverse of that first offset.
uint64_t CommonWrite(FunctionRow* row, uint8_t unit, uint8_t receivedUnit, uint8_t raw, uint64_t value, uint8_t size,
                     bool toggle, bool* wrote = nullptr) {
    AltitudeSync(row);
    uint64_t readBack = 0;
    for (int pos = unit; pos < kRowOffsets && row->offsets[pos] != 0; ++pos) {
        if (pos == 0) {
            readBack = ReadState(row->offsets[0], size);
            if (toggle) row->target = static_cast<uint32_t>(readBack) == 0 ? 1 : 0;
        }
        WriteState(row->offsets[pos], size, toggle ? row->target : value);
        if (wrote) *wrote = true;
        if (!(row->flags & F::AllUnits)) break;
    }
    if (row->flags & F::Scan) {
        const uint64_t written = toggle ? row->target : value;
        ScanRecord(row, receivedUnit, raw, &written);
    }
    return readBack;
}

// Returns true when the handler is due. The rows with a handler (Avionics,
// Battery) blank the panels with it, so it is due only when the pilot's
// switch turned the simulator's switch off: the write changed the value read
// back and the position written is off. A message that wrote nothing, a
// switch turned on (the output refresh brings the panels back on its own)
// and the scan list's re-assertion of a position the aircraft keeps undoing
// blank nothing.
bool SetValue(FunctionRow* row, uint8_t unit, uint8_t receivedUnit, uint8_t value, uint32_t ev, bool repeat) {
    if (receivedUnit != 0) row->flags &= ~F::AllUnits;
    if ((row->flags & F::Magneto) && MagnetoStart(row, unit, receivedUnit, value, ev, repeat)) return false;
    if (row->flags & F::UnitOr) {
        const uint8_t bit = static_cast<uint8_t>(1u << (receivedUnit & 7));
        s_unitOrBits = ev != 0 ? (s_unitOrBits | bit) : (s_unitOrBits & ~bit);
        ev = s_unitOrBits != 0 ? 1 : 0;
        // Every unit drives the one master switch: the OR of all of them
        // goes to the first offset.
        unit = 0;
    }
    const uint8_t size = row->size;
    uint64_t out;
    if (g_settings.usingProsim) {
        // ProSim counts positions from 1, in one byte, zero-extended to the row's size.
        out = static_cast<uint8_t>(ev + 1);
    } else {
        const uint32_t v = (row->flags & F::Boolean) ? (ev != 0 ? 1u : 0u) : ev;
        if (size == 8) {
            const double d = v;
            std::memcpy(&out, &d, sizeof out);
        } else {
            out = Truncate(v, size);
        }
    }
    bool wrote = false;
    const uint64_t readBack = CommonWrite(row, unit, receivedUnit, value, out, size, false, &wrote);
    return wrote && !repeat && ev == 0 && out != readBack;
}

void Bits(FunctionRow* row, uint8_t unit, uint8_t receivedUnit, uint8_t value, uint32_t ev) {
    const bool external = (row->flags & F::External) != 0;
    // An external systems model keeps these switches at their alternate
    // offset, with the row's low flag bits as the mask.
    if (external && g_outputRefresh.externalSystemsData && row->kind != K::PressBits) {
        const uint64_t mask = row->flags & F::LowDataBits;
        const uint64_t cur = ReadState(row->offsets[1], row->size);
        uint64_t next = row->kind == K::ToggleBits ? cur ^ mask : (cur & ~mask) | (value != 0 ? mask : 0);
        next = Truncate(next, row->size);
        if (next != cur) WriteState(row->offsets[1], row->size, next);
        return;
    }
    if (row->offsets[0] == kAnnTestOffset) {
        AnnTestTime = nowMs.load();
        AnnTestRunning = true;
    }
    // The EICAS handling counts presses: a button's release is not a second
    // click (it would pair with its own press into a double-click).
    if (external && g_outputRefresh.externalPanelData) {
        if (value != 0) EngSysPress(row);
        return;
    }
    const uint16_t mask = row->kind == K::UnitBit ? static_cast<uint16_t>(1u << unit) : row->mask;
    const uint64_t cur = ReadState(row->offsets[0], row->size);
    uint64_t next;
    if (row->kind == K::ToggleBits) {
        if (row->flags & F::MicSelect)
            next = (cur & mask) ? cur : cur ^ 0xC0;
        else if (row->flags & F::ReceiveSelect)
            next = (cur & mask) ? cur : cur ^ 0x20;
        else
            next = cur ^ mask;
    } else {
        next = (cur & ~static_cast<uint64_t>(mask)) | (ev != 0 ? mask : 0);
    }
    next = Truncate(next, row->size);
    if (next != cur) WriteState(row->offsets[0], row->size, next);
    if (row->flags & F::Scan) ScanRecord(row, receivedUnit, value, &next);
}

void SetVariable(FunctionRow* row, uint8_t receivedUnit, uint8_t value) {
    uint32_t* cell = VariableCell(row->variable);
    if (!cell) return;
    *cell = value + ((row->flags & F::DmeGroup) ? (row->mask & 0xFF) : 0u);
    if (row->flags & F::Scan) ScanRecord(row, receivedUnit, value, cell);
    int first = 0, last = kRowParams - 1;
    if ((row->flags & F::DmeGroup) && g_vars.dmeSource != 0) {
        const bool useRmi = !(g_settings.noFlashMask & kDMEuseRMIselect);
        const uint32_t group = useRmi ? g_vars.dmeRmiSelect : g_vars.dmeSource;
        if (group != 1 && group != 2) return;
        first = 4 * static_cast<int>(group - 1);
        last = first + 3;
    }
    for (int i = first; i <= last; ++i) MarkItem(row->params[i]);
}

void VariableBits(FunctionRow* row, uint8_t value) {
    uint32_t* cell = VariableCell(row->variable);
    if (!cell) return;
    if (row->flags & F::PressToggle)
        *cell ^= row->mask;
    else if (value != 0)
        *cell |= row->mask;
    else
        *cell &= ~static_cast<uint32_t>(row->mask);
    for (uint32_t item : row->params) MarkItem(item);
}

void Controls(FunctionRow* row, uint8_t unit, uint8_t receivedUnit, uint8_t value, uint32_t ev) {
    const bool second = ev != 0 && !(row->flags & F::PressToggle);
    const uint32_t* list = row->params + (second ? kRowParamsPerPosition : 0);
    for (int e = unit; e < kRowParamsPerPosition; ++e) {
        if (list[e] != 0) LoggedSendEvent(list[e], static_cast<int32_t>(static_cast<uint32_t>(row->target)));
        if (!(row->flags & F::AllUnits)) break;
    }
    if (row->flags & F::Scan) {
        const uint64_t written = ev;
        ScanRecord(row, receivedUnit, value, &written);
    }
}

void SwapFrequencies(FunctionRow* row) {
    if ((row->flags & F::ComRadio) && (g_vars.radioOffBits & row->mask)) return;
    const uint32_t a = row->params[0], b = row->params[1];
    const uint32_t items = static_cast<uint32_t>(kWatchTableRows - 1);
    if (a >= items || b >= items) return;
    const uint16_t va = static_cast<uint16_t>(WatchValue(static_cast<int>(a)));
    const uint16_t vb = static_cast<uint16_t>(WatchValue(static_cast<int>(b)));
    SetWatchValue(static_cast<int>(a), vb);
    SetWatchValue(static_cast<int>(b), va);
    for (uint32_t item : {a, b}) {
        const uint16_t v = static_cast<uint16_t>(WatchValue(static_cast<int>(item)));
        if (WatchTable[item].offset != 0) LoggedStateWrite(static_cast<uint16_t>(WatchTable[item].offset), 2, &v);
        MarkItem(item);
    }
}

// The annunciator test only works on or near the ground (30 ft).
bool AnnunciatorTestAllowed() {
    uint32_t onGround = 0;
    ExGenReadStateData(0x0BF4, 4, &onGround);
    if (onGround == 0) return false;
    int32_t ground = 0;
    double altitude = 0;
    ExGenReadStateData(0x0020, 4, &ground);
    ExGenReadStateData(0x6020, 8, &altitude);
    return (altitude - ground / 256.0) * 3.28084 <= 30.0;
}

}  // namespace

bool RowMayAct(const FunctionRow* row) { return !(row->flags & F::NeedsPower) || AircraftPowered(); }

void ResetRowExecutor() {
    AnnTestTime = 0;
    AnnTestRunning = false;
    s_unitOrBits = 0;
    ResetRepeatLists();
    g_vars = InitialProgramVariables();
}

void AnnunciatorTestRelease() {
    if (!AnnTestRunning || nowMs.load() - AnnTestTime <= kAnnTestHoldMs) return;
    AnnTestRunning = false;
    uint8_t b = 0;
    ExGenReadStateData(kAnnTestOffset, 1, &b);
    b &= static_cast<uint8_t>(~0x01);
    LoggedStateWrite(kAnnTestOffset, 1, &b);
}

void DigitalDispatch(const uint8_t* m, HidDevice* device) {
    const uint16_t function = static_cast<uint16_t>(m[3] | (m[4] << 8));
    const uint8_t unit = m[2], value = m[5];
    const int index = FindSwitchRowIndex(function);
    FunctionRow* row = index >= 0 ? &SwitchTable[index] : nullptr;
    if (g_settings.LogFlags != 0) {
        const int number = device ? static_cast<int>(device->deviceNumber) : -1;
        // A row is named straight from the table: every message logs a line.
        const char* name = row ? row->name : nullptr;
        char unhandled[32];
        if (!row) {
            if (!Flag(kLogComms | kLogData)) LogHexDump(number, "Raw", m, kMessageBytes);
            std::snprintf(unhandled, sizeof unhandled, "Unhandled digital %d", function);
            name = unhandled;
        } else if (unit < kLastValueUnits) {
            row->lastValue[unit] = value;
        }
        // "Device #%d received: %s[%d] = %d"
        LogLineParts({"Device #", number, " received: ", name, "[", unit, "] = ", value});
    }
    if (!row) return;
    // What the message holds down or records belongs to its device.
    g_repeatLists.source = device ? device->holder : 0;
    RowExecutor(row, unit, value, -1, 0);
    g_repeatLists.source = 0;
}

void RowExecutor(FunctionRow* row, uint8_t unit, uint8_t value, int32_t fast, int32_t repeat) {
    // Every flag applies as the table has it, also in rows whose low bits are
    // besides a command code base or an alternate mask (External, Code*).
    const uint32_t flags = row->flags;
    if (!RowMayAct(row)) {
        // A dark aircraft ignores the release too, but the button is up: its
        // slot goes, or it would act as held again once power is back; a
        // held handler's release is kept for then.
        if (EndsHold(row, value)) RepeatReleaseRefused(row, unit);
        return;
    }

    K kind = row->kind;
    // Only autopilot rows are held back; most rows are not.
    if ((flags & (F::AutopilotMode | F::AutopilotEngage)) &&
        (CwsState != 0 || (!g_outputRefresh.apWasEngaged && (flags & F::AutopilotEngage))))
        kind = K::MacroOnly;

    // Only a release can be ignored as press-only: the kind is looked at then.
    if (value == 0) {
        // A panel command kept as a bit by an external systems program follows
        // the button: its release clears the bit, so it is not a press-only code.
        const bool commandBit =
            kind == K::PanelCommand && (flags & F::External) && g_outputRefresh.externalSystemsData != 0;
        const bool pressOnly = kind == K::WriteStored || kind == K::ToggleValue || kind == K::ToggleBits ||
                               kind == K::PressBits || ((flags & (F::CodeFixed | F::CodeFromMask)) && !commandBit);
        if (pressOnly) return;
    }
    if (kind == K::PressBits && row->offsets[0] == kAnnTestOffset && !AnnunciatorTestAllowed()) return;

    uint32_t ev = value;
    if (!EffectiveValue(row, flags, value, &ev)) return;
    if ((flags & F::ValueMap) && !variant::kIs32 && g_settings.LogFlags != 0)
        LogValueChanged(row->name, value, static_cast<int>(ev));

    if (!RepeatStep(row, kind, unit, value, ev)) return;

    if ((flags & F::PressToggle) && value == 0) return;

    // The unit is checked before the macro diversion: a unit from the device
    // beyond the four a row knows names no macro either.
    const uint8_t receivedUnit = unit;
    if (unit != 0 && (flags & F::UnitsFromOne)) --unit;
    if (unit > 3) return;

    // A function with any macro is the macros' alone: its built-in action
    // never runs, even when no request could be named for this input.
    if (row->macroMask != 0 || (g_settings.LogFlags & kLogMacroNames)) {
        MacroRequest(row->macroMask, row->name, receivedUnit, ev, fast);
        if (row->macroMask != 0) return;
    }

    bool handlerDue = false;
    switch (kind) {
        case K::SetValue:
            if (ValidSize(row->size)) handlerDue = SetValue(row, unit, receivedUnit, value, ev, repeat != 0);
            break;
        case K::WriteStored:
            if (ValidSize(row->size)) CommonWrite(row, unit, receivedUnit, value, row->target, row->size, false);
            break;
        case K::ToggleValue:
            if (ValidSize(row->size)) CommonWrite(row, unit, receivedUnit, value, 0, row->size, true);
            break;
        case K::UnitBit:
        case K::SetBits:
        case K::ToggleBits:
        case K::PressBits:
            if (ValidSize(row->size)) Bits(row, unit, receivedUnit, value, ev);
            break;
        case K::ChooseValue:
            if (ValidSize(row->size)) {
                const uint64_t cur = ReadState(row->offsets[0], row->size);
                const uint64_t next = Truncate(ev != 0 ? row->params[4] : row->params[0], row->size);
                if (next != cur) WriteState(row->offsets[0], row->size, next);
                if (row->flags & F::Scan) ScanRecord(row, receivedUnit, value, &next);
            }
            break;
        case K::SetVariable: SetVariable(row, receivedUnit, value); break;
        case K::VariableBits: VariableBits(row, value); break;
        case K::RepeatControl:
        case K::SendControl: Controls(row, unit, receivedUnit, value, ev); break;
        case K::SwapFrequencies: SwapFrequencies(row); break;
        case K::HandlerStep: {
            int32_t step = static_cast<int8_t>(value) >= 0 ? 1 : -1;
            if (fast != 0) step *= 2;
            if (unit != 0 && std::strcmp(row->name, "CRSencode") == 0) step *= 16;
            row->handlerArg = step;
            handlerDue = true;
            break;
        }
        case K::HandlerRepeat:
        case K::CallHandler:
            row->handlerArg = static_cast<int8_t>(value);
            handlerDue = true;
            break;
        case K::StepRatio: StepRatio(row, unit, receivedUnit, ev); break;
        case K::AdfExchange: AdfExchange(row); break;
        case K::FrequencyStep: FrequencyStep(row, value); break;
        case K::DmeFrequencyStep: DmeFrequencyStep(row, value); break;
        case K::AdfStep: AdfStep(row, value); break;
        case K::TransponderDigit: TransponderDigit(row, value); break;
        case K::AdfFltEt: AdfFltEt(); break;
        case K::AdfSetRst: AdfSetRst(value); break;
        case K::AltPreselect: AltPreselect(row, receivedUnit, value); break;
        case K::DuCommand: DuCommand(row, unit, receivedUnit, value); break;
        case K::PanelCommand: PanelCommand(row, receivedUnit, value); break;
        case K::MainDuSelect: MainDuSelect(row, unit, receivedUnit, value); break;
        case K::MacroOnly: break;
    }
    if (handlerDue) CallRowHandler(row->handler, row->handlerArg);
}

uint32_t* VariableCell(VariableId id) {
    switch (id) {
        case VariableId::radioOffBits: return &g_vars.radioOffBits;
        case VariableId::navRadialBits: return &g_vars.navRadialBits;
        case VariableId::dmeSource: return &g_vars.dmeSource;
        case VariableId::dmeMode: return &g_vars.dmeMode;
        case VariableId::dmeRmiSelect: return &g_vars.dmeRmiSelect;
        case VariableId::adfMode: return &g_vars.adfMode;
        case VariableId::adfBfo: return &g_vars.adfBfo;
        case VariableId::transponderMode: return &g_vars.transponderMode;
        case VariableId::transponderIdent: return &g_vars.transponderIdent;
        case VariableId::None:
        case VariableId::Count: break;
    }
    return nullptr;
}

}  // namespace corv
