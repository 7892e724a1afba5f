#include "output/refresh.h"

#include "base/settings.h"
#include "hid/device.h"
#include "base/module.h"
#include "base/tethra.h"
#include "base/variant.h"
#include "base/watch_table.h"
#include "config/aircraft_change.h"
#include "log/logged_calls.h"
#include "output/command_queue.h"
#include "base/program_vars.h"
#include "output/annunciators.h"
#include "output/autobrake.h"
#include "hid/builders.h"
#include "output/displays.h"
#include "output/flashing.h"
#include "output/service.h"

namespace corv {

OutputRefreshState g_outputRefresh{};

namespace {

// Watched rows this pass reads.
enum : int {
    kRowCom1Active = 4,
    kRowTransponderCode = 15,
    kRowApAltitudeHold = 17,
    kRowApMaster = 23,
    kRowGearNose = 24,
    kRowGearLeft = 25,
    kRowGearRight = 26,
    kRowCom2Active = 37,
    kRowCom1Standby = 38,
    kRowCom2Standby = 39,
    kRowBusPower = 42,
    kRowTrimPosition = 43,
    kRowApPitchHold = 51,
    kRowPowerFault = 54,
    kRowBattery = 55,
    kRowAltitudeTarget = 57,
    kRowVsTarget = 58,
    kRowFlaps = 65,
    kRowSpoilers = 66,
    kRowSystems1 = 67,
    kRowSystems2 = 68,
    kRowCountdown = 69,
    kRowActuatorFlags = 70,
    kRowExtSystems1 = 71,
    kRowExtSystems2 = 72,
    kRowExtSystems3 = 73,
    kRowSystems3 = 74,
    kRowProsimGear = 75,
    kRowAudioPanel = 59,
};

// Rows whose outputs the battery-only pass sends; see BatteryOnlyDone.
constexpr int kBatteryOnlyRows[] = {
    kRowGearNose, kRowGearLeft, kRowGearRight, kRowProsimGear, kRowFlaps, kRowSpoilers,
    kRowSystems1, kRowSystems2, kRowSystems3, kRowExtSystems1, kRowExtSystems2, kRowExtSystems3,
    kRowCountdown, kRowActuatorFlags,
};

// Output items.
enum : uint16_t {
    kIndicatorGear = 1,
    kIndicatorSpeedBrakeArmed = 13,
    kIndicator14 = 14,
    kIndicatorSpeedBrakeExtended = 15,
    kIndicator16 = 16,
    kIndicator17 = 17,
    kIndicatorFlaps = 68,
    kAnnunciator30 = 30,
    kAnnunciator31 = 31,
    kAnnunciator32 = 32,
    kAnnunciator33 = 33,
    kAnnunciator34 = 34,
    kActuatorTrim = 2,
    kActuator15 = 15,
};

constexpr uint32_t kSourceFlagsOffset = 0x7932;
constexpr uint8_t kSourcePanelBit = 0x80;
constexpr uint8_t kSourceSystemsBit = 0x04;
constexpr uint32_t kHostVersionOffset = 0x3308;
constexpr uint32_t kCountdownOffset = 0x556D;

constexpr uint32_t kKeepAliveIntervalMs = 10000;
constexpr uint32_t kResetHoldOffMs = 2000;
constexpr uint32_t kTrimRepeatMs = 2000;
constexpr uint32_t kDuFlashRepeatMs = 1000;
constexpr uint16_t kDuFlashOn = 60, kDuFlashOff = 61;  // display unit 1: +100

constexpr uint16_t kFullTravel = 0x3FFF;  // gear down, flaps at the last stop
constexpr uint16_t kSpoilersExtended = 5000;
constexpr uint16_t kSpoilersArmed = 4800;

enum FlapsLight : uint32_t { kFlapsUp = 0, kFlapsMoving = 1, kFlapsStopped = 2, kFlapsFull = 3 };

// The lamps the battery alone drives, but for the gear lights: what of them
// is lit is kept, so that the battery going off can put them out. Slots in
// this order: Indicators 13 to 17, Indicator 68, Annunciators 30 to 34,
// Actuator 15.
struct BatteryLamp {
    uint8_t cls;
    uint16_t item;
};
constexpr BatteryLamp kBatteryLamps[] = {
    {kClassIndicator, kIndicatorSpeedBrakeArmed}, {kClassIndicator, kIndicator14},
    {kClassIndicator, kIndicatorSpeedBrakeExtended}, {kClassIndicator, kIndicator16},
    {kClassIndicator, kIndicator17},   {kClassIndicator, kIndicatorFlaps},
    {kClassAnnunciator, kAnnunciator30}, {kClassAnnunciator, kAnnunciator31},
    {kClassAnnunciator, kAnnunciator32}, {kClassAnnunciator, kAnnunciator33},
    {kClassAnnunciator, kAnnunciator34}, {kClassActuator, kActuator15},
};
constexpr int kBatteryLampCount = static_cast<int>(sizeof kBatteryLamps / sizeof kBatteryLamps[0]);

// The slot of a battery lamp, or -1: computed, since every lamp the pass
// sends comes by here.
int BatteryLampSlot(uint8_t cls, uint16_t item) {
    switch (cls) {
        case kClassIndicator:
            if (item >= kIndicatorSpeedBrakeArmed && item <= kIndicator17) return item - kIndicatorSpeedBrakeArmed;
            return item == kIndicatorFlaps ? 5 : -1;
        case kClassAnnunciator:
            return item >= kAnnunciator30 && item <= kAnnunciator34 ? 6 + (item - kAnnunciator30) : -1;
        case kClassActuator:
            return item == kActuator15 ? 11 : -1;
        default:
            return -1;
    }
}

void Send(uint8_t cls, uint16_t item, uint8_t index, uint8_t value) {
    OutputBroadcast(cls, item, index, &value, 1);
    const int slot = BatteryLampSlot(cls, item);
    if (slot < 0 || index > 1) return;
    uint32_t& lit = g_outputRefresh.batteryLampsLit[index];
    if (value != 0)
        lit |= 1u << slot;
    else
        lit &= ~(1u << slot);
}

// System annunciators go to both of a device's banks.
void SendBothBanks(uint8_t cls, uint16_t item, uint8_t value) {
    Send(cls, item, 0, value);
    Send(cls, item, 1, value);
}

bool Changed(int row) { return WatchChanged(row) != 0; }

uint16_t Value16(int row) { return static_cast<uint16_t>(WatchValue(row)); }

void ReadSourceFlags(OutputRefreshState& s) {
    if (g_settings.usingProsim) {
        s.externalSystemsData = 1;
        s.externalPanelData = 1;
        return;
    }
    uint8_t flags = 0;
    ExGenReadStateData(kSourceFlagsOffset, 1, &flags);
    s.externalPanelData = flags & kSourcePanelBit;
    s.externalSystemsData = flags & kSourceSystemsBit;
}

void ReadHostVersion(OutputRefreshState& s) {
    if (s.hostVersionCode != 0) return;
    uint16_t version = 0;
    ExGenReadStateData(kHostVersionOffset, 2, &version);
    s.hostVersionCode = version > 6 ? 8 : 7;
}

// Every 10 s the devices hear that the driver runs. A flashing display unit
// repeats its flash command with it; pulling the keep-alive time back makes
// that happen about once a second while the unit flashes, and as often as a
// unit told to stop still owes its stop command.
void KeepAlive(OutputRefreshState& s, uint32_t now) {
    if (s.keepAliveSent && now - s.keepAliveMs <= kKeepAliveIntervalMs) return;
    OutputBroadcast(kClassMetaData, kMetaKeepAlive, 0, nullptr, 0);
    s.keepAliveMs = now;
    s.keepAliveSent = true;
    for (int unit = 0; unit < 2; ++unit) {
        int32_t& flash = DuFlash[unit];
        if (flash == 0) continue;
        const uint16_t code = static_cast<uint16_t>((flash < 0 ? kDuFlashOff : kDuFlashOn) + 100 * unit);
        CommandQueuePut(DuQueue, code);
        if (flash < 0) ++flash;
        if (flash != 0) s.keepAliveMs = now - (kKeepAliveIntervalMs - kDuFlashRepeatMs);
    }
}

bool HoldingOffAfterReset(uint32_t now) {
    return g_outputs.outputResetMade && now - g_outputs.lastOutputResetMs < kResetHoldOffMs;
}

bool Powered() {
    return WatchValue(kRowBusPower) != 0 && WatchValue(kRowBattery) != 0 && WatchValue(kRowPowerFault) == 0;
}

// A lost bus blanks the hardware once, when one of the power items moves.
void PowerLost() {
    if (!Changed(kRowBusPower) && !Changed(kRowBattery) && !Changed(kRowPowerFault)) return;
    const bool batteryOff = WatchValue(kRowBattery) == 0 || WatchValue(kRowPowerFault) != 0;
    OutputsPowerOff(batteryOff ? 1 : 0);
    SetWatchChanged(kRowBusPower, 0);
    SetWatchChanged(kRowBattery, 0);
    SetWatchChanged(kRowPowerFault, 0);
}

// Two bits a leg: 0 up, 1 down and locked, 2 in transit.
uint8_t GearLeg(int row) {
    const uint16_t v = Value16(row);
    if (v == 0) return 0;
    return v == kFullTravel ? 1 : 2;
}

// The outputs below that only marks drive have nothing to do without one.
void GearLights() {
    if (!WatchMarksSet()) return;
    if (g_settings.usingProsim) {
        if (Changed(kRowProsimGear)) Send(kClassIndicator, kIndicatorGear, 0, static_cast<uint8_t>(WatchValue(kRowProsimGear)));
        return;
    }
    if (!Changed(kRowGearNose) && !Changed(kRowGearLeft) && !Changed(kRowGearRight)) return;
    const uint8_t lights = static_cast<uint8_t>(GearLeg(kRowGearNose) + 4 * GearLeg(kRowGearLeft) + 16 * GearLeg(kRowGearRight));
    Send(kClassIndicator, kIndicatorGear, 0, lights);
}

// Moving on every change, stopped once the flaps rest between the stops.
void FlapsLight(OutputRefreshState& s) {
    const uint16_t v = Value16(kRowFlaps);
    if (Changed(kRowFlaps)) {
        const uint32_t x = v == 0 ? kFlapsUp : (v >= kFullTravel ? kFlapsFull : kFlapsMoving);
        s.flapsLightState = x;
        Send(kClassIndicator, kIndicatorFlaps, 0, static_cast<uint8_t>(x));
        return;
    }
    if (s.flapsLightState != kFlapsStopped && v >= 1 && v < kFullTravel) {
        Send(kClassIndicator, kIndicatorFlaps, 0, kFlapsStopped);
        s.flapsLightState = kFlapsStopped;
    }
}

void SpoilerLights() {
    if (!WatchMarksSet() || g_settings.usingProsim || !Changed(kRowSpoilers)) return;
    const uint16_t v = Value16(kRowSpoilers);
    Send(kClassIndicator, kIndicatorSpeedBrakeExtended, 0, v >= kSpoilersExtended ? 1 : 0);
    Send(kClassIndicator, kIndicatorSpeedBrakeArmed, 0, v == kSpoilersArmed ? 1 : 0);
}

// A system light: lit while its source row's value has any bit of mask set.
struct SystemLight {
    uint8_t cls;
    uint16_t item;
    uint32_t mask;
    bool prosimOnly = false;
};

struct SystemSource {
    int row;
    int count;
    SystemLight lights[5];
};

constexpr uint8_t kInd = kClassIndicator;
constexpr uint8_t kAnn = kClassAnnunciator;

// The simulator's own systems.
constexpr SystemSource kFirstSourceSet[] = {
    {kRowSystems1, 3, {{kInd, kIndicator14, 0x01}, {kInd, kIndicator17, 0x02}, {kInd, kIndicator16, 0x04}}},
    {kRowSystems2, 2, {{kAnn, kAnnunciator30, 0x02}, {kAnn, kAnnunciator34, 0x10}}},
    {kRowSystems3, 3, {{kAnn, kAnnunciator31, 0x01}, {kAnn, kAnnunciator32, 0x02}, {kAnn, kAnnunciator33, 0x04}}},
};

// An external systems model (ProSim and the like).
constexpr SystemSource kSecondSourceSet[] = {
    {kRowExtSystems1, 2, {{kInd, kIndicator16, 0x01}, {kInd, kIndicator17, 0x02}}},
    {kRowExtSystems3, 5, {{kInd, kIndicator14, 0x04}, {kInd, kIndicatorSpeedBrakeExtended, 0x02, true},
                          {kInd, kIndicatorSpeedBrakeArmed, 0x01, true}, {kAnn, kAnnunciator30, 0x08},
                          {kAnn, kAnnunciator34, 0x20}}},
    {kRowExtSystems2, 3, {{kAnn, kAnnunciator31, 0x09}, {kAnn, kAnnunciator32, 0x12}, {kAnn, kAnnunciator33, 0x04}}},
};

void SystemAnnunciators(const OutputRefreshState& s) {
    if (!WatchMarksSet()) return;
    for (const SystemSource& source : s.externalSystemsData == 0 ? kFirstSourceSet : kSecondSourceSet) {
        if (!Changed(source.row)) continue;
        const uint32_t v = WatchValue(source.row);
        for (int k = 0; k < source.count; ++k) {
            const SystemLight& light = source.lights[k];
            if (light.prosimOnly && !g_settings.usingProsim) continue;
            SendBothBanks(light.cls, light.item, (v & light.mask) ? 1 : 0);
        }
    }
}

// While the watched byte is set, the simulator's own copy counts down one a pass.
void Countdown() {
    if (WatchValue(kRowCountdown) == 0) return;
    uint8_t v = 0;
    ExGenReadStateData(kCountdownOffset, 1, &v);
    if (v != 0) --v;
    LoggedStateWrite(kCountdownOffset, 1, &v);
}

void Actuator15() {
    if (!WatchMarksSet()) return;
    if (!Changed(kRowCountdown) && !Changed(kRowActuatorFlags)) return;
    const bool on = WatchValue(kRowCountdown) != 0 || (WatchValue(kRowActuatorFlags) & 0x28) != 0;
    Send(kClassActuator, kActuator15, 0, on ? 1 : 0);
}

// Gear, flaps, spoilers, annunciators and actuator: live on the battery alone.
void BatteryOutputs(OutputRefreshState& s) {
    GearLights();
    FlapsLight(s);
    SpoilerLights();
    SystemAnnunciators(s);
    Countdown();
    Actuator15();
    CommandQueueService(DuQueue);
    CommandQueueService(PanelQueue);
}

// The battery-only pass has sent what these rows drive. Their marks go, so
// the next pass does not send the same values again; everything else waits
// for power, and power coming back re-sends all anyway (outputsBlanked).
void BatteryOnlyDone() {
    for (int row : kBatteryOnlyRows) SetWatchChanged(row, 0);
}

bool FullRefreshDue() { return g_outputs.outputsBlanked || g_outputs.newDeviceRefresh; }

// After blanking or a new device: every output again, backlights on.
void FullRefresh() {
    if (!FullRefreshDue()) return;
    g_outputs.outputsBlanked = false;
    g_outputs.newDeviceRefresh = false;
    SetAllWatchMarks(255);
    const uint16_t banks[] = {2, 3, 4, 1};
    for (uint16_t item : banks) {
        SendBothBanks(kClassIlluminator, item, 1);
        if (variant::kIs32) break;  // the 32-bit module drives the first bank only
    }
}

// A COM unit shows its active and standby frequencies as they change; one
// switched off blanks its displays once and shows nothing new.
void ComRadios(OutputRefreshState& s) {
    struct Unit {
        uint32_t offBit;
        uint8_t group;
        int activeRow;
        uint16_t activeDisplay;
        int standbyRow;
        uint16_t standbyDisplay;
    };
    static constexpr Unit kUnits[] = {
        {0x01, 0, kRowCom1Active, kDisplayCom1Active, kRowCom1Standby, kDisplayCom1Standby},
        {0x02, 1, kRowCom2Active, kDisplayCom2Active, kRowCom2Standby, kDisplayCom2Standby},
    };
    const uint32_t off = g_vars.radioOffBits;
    // Without marks only a unit switched off since the last pass has
    // anything to do (its blanking).
    if (!WatchMarksSet() && (off & ~s.radioOffBitsSeen & 0x03) == 0) {
        s.radioOffBitsSeen = off;
        return;
    }
    for (const Unit& u : kUnits) {
        if (off & u.offBit) {
            if (!(s.radioOffBitsSeen & u.offBit)) BlankDisplayGroup(u.group);
            continue;
        }
        if (Changed(u.activeRow)) ShowFrequency(u.activeRow, u.activeDisplay);
        if (Changed(u.standbyRow)) ShowFrequency(u.standbyRow, u.standbyDisplay);
    }
    s.radioOffBitsSeen = off;
}

// The trim wheel motor follows a trim the autopilot moves, at least every 2 s
// while it keeps moving.
void TrimFollow(OutputRefreshState& s, uint32_t now) {
    if (!WatchMarksSet() || TrimAxisValue == kNoTrimAxisValue || !Changed(kRowTrimPosition)) return;
    const auto t = static_cast<int16_t>(Value16(kRowTrimPosition));
    if (t == TrimAxisValue) return;
    if (WatchValue(kRowApMaster) == 0) return;
    if (Value16(kRowApAltitudeHold) == 0 && Value16(kRowApPitchHold) == 0) return;
    const int32_t low = g_settings.trimLimits.low;
    const int32_t high = g_settings.trimLimits.high;
    const int32_t span = static_cast<uint16_t>(high - low);
    const auto position = static_cast<int16_t>(span * t / 32768 + (high - low) / 2);
    if (position == s.lastTrimPosition && now - s.lastTrimSendMs <= kTrimRepeatMs) return;
    const uint8_t data[2] = {static_cast<uint8_t>(position), static_cast<uint8_t>(static_cast<uint16_t>(position) >> 8)};
    OutputBroadcast(kClassActuator, kActuatorTrim, 0, data, 2);
    s.lastTrimPosition = position;
    s.lastTrimSendMs = now;
}

}  // namespace

void OutputRefresh() {
    OutputRefreshState& s = g_outputRefresh;
    const uint32_t now = nowMs.load();
    // A full refresh queues dozens of reports: the locks are taken once for
    // all of them.
    OutputBatch batch;

    ReadSourceFlags(s);
    if (s.firstPassRequest) {
        SetAllWatchMarks(255);
        s.firstPassRequest = false;
        LoadAutoBrake();
    }
    RefreshWatchedState();
    TakeApTestEnd();
    ReadHostVersion(s);
    KeepAlive(s, now);
    if (HoldingOffAfterReset(now)) return;  // changes wait in the marks

    const bool powered = Powered();
    if (!powered) {
        PowerLost();
        // No battery, or a fault that counts as none (it blanked as the
        // battery off does): nothing lights, the marks accumulate.
        if (WatchValue(kRowBattery) == 0 || WatchValue(kRowPowerFault) != 0) return;
    }
    // Blanked hardware or a new device gets every output back on power,
    // the battery lights included: they are sent before the full refresh.
    // On the battery alone, what a reset put out comes back the same way.
    if (powered && FullRefreshDue()) {
        SetAllWatchMarks(255);
    } else if (g_outputs.batteryOutputsBlanked) {
        for (int row : kBatteryOnlyRows) SetWatchChanged(row, 255);
    }
    g_outputs.batteryOutputsBlanked = false;
    BatteryOutputs(s);
    if (!powered) {
        BatteryOnlyDone();
        return;
    }

    FullRefresh();
    const bool marks = WatchMarksSet();
    if (marks && (Changed(0) || Changed(1) || Changed(2))) MarkerLights();
    ComRadios(s);
    s.navFlagsChanged = NavDmeAdfDisplays();
    ChronometerDisplay();
    if (WatchMarksSet() && Changed(kRowTransponderCode)) TransponderDisplay();
    AutopilotLights(s.navFlagsChanged);
    AltitudeAlerterOutputs(0, static_cast<int32_t>(WatchValue(kRowAltitudeTarget)),
                           static_cast<int16_t>(Value16(kRowVsTarget)));
    if (WatchMarksSet() && Changed(kRowAudioPanel) && !g_annunciators.audioTestActive) AudioPanelLights();
    TrimFollow(s, now);
    SetAllWatchMarks(0);
}

void OutputsPowerOff(int32_t batteryOff) {
    StopAllFlashes(true);
    if (batteryOff == 0 && g_outputs.outputsBlanked) return;
    if (!g_devices.head) {
        g_outputs.outputsBlanked = true;
        if (batteryOff != 0) PutOutBatteryLamps();  // nobody to tell: nothing is lit
        return;
    }
    const int mode = batteryOff == 0 ? 0 : (g_outputs.outputsBlanked ? -1 : 1);
    plat::LockEnter(&g_devices.listLock);
    for (HidDevice* d = g_devices.head; d; d = d->next) ResetDeviceOutputs(d, mode);
    plat::LockLeave(&g_devices.listLock);
    // Without the battery nothing stays lit, also what it lit on its own.
    if (batteryOff != 0) PutOutBatteryLamps();
    g_outputs.outputsBlanked = true;
}

void PutOutBatteryLamps() {
    const uint32_t lit[2] = {g_outputRefresh.batteryLampsLit[0], g_outputRefresh.batteryLampsLit[1]};
    for (int k = 0; k < kBatteryLampCount; ++k)
        for (uint8_t index = 0; index < 2; ++index)
            if (lit[index] & (1u << k)) Send(kBatteryLamps[k].cls, kBatteryLamps[k].item, index, 0);
}

}  // namespace corv
