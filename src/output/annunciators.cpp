#include "output/annunciators.h"

#include "hid/device.h"
#include "base/tethra.h"
#include "base/watch_table.h"
#include "base/program_vars.h"
#include "log/logged_calls.h"
#include "hid/builders.h"
#include "output/displays.h"
#include "output/flashing.h"
#include "output/refresh.h"

namespace corv {

AnnunciatorState g_annunciators{};

namespace {

// Watched items.
enum : int {
    kItemInnerMarker = 0,
    kItemMiddleMarker = 1,
    kItemOuterMarker = 2,
    kItemFlightDirector = 16,
    kItemAltitudeHold = 17,
    kItemHeadingHold = 18,
    kItemNavArmed = 20,
    kItemAprArmed = 21,
    kItemBcArmed = 22,
    kItemApMaster = 23,
    kItemAudioPanel = 59,
};

// Lights.
enum : uint16_t {
    kIndicatorMarker = 3,
    kIndicatorApMaster = 4,
    kIndicatorFd = 5,
    kIndicatorAltitude = 6,
    kIndicatorHeading = 7,
    kIndicatorBc = 8,
    kIndicator9 = 9,
    kIndicatorNav = 10,
    kIndicatorApr = 11,
    kIndicatorMarkerMute = 38,
};

// navFlags bits: the NAV and APR modes captured, and the one that lights
// Indicator 9.
constexpr uint32_t kNavCaptured = 0x80, kAprCaptured = 0x100, kNavFlagIndicator9 = 0x200;
constexpr uint32_t kNavFlagsForApLights = 0x380;
// Indicator 9 has no value of its own from the navFlags bit; it is lit
// steadily while the bit is seen and put out when the bit goes.
constexpr uint8_t kIndicator9Value = 1;

constexpr uint16_t kApMasterOffset = 0x07BC, kApMasterSecondOffset = 0x0808;

void Send(uint16_t indicator, uint8_t value) { OutputBroadcast(kClassIndicator, indicator, 0, &value, 1); }

bool Changed(int item) { return WatchChanged(item) != 0; }
bool On(int item) { return static_cast<uint16_t>(WatchValue(item)) != 0; }

// The items the autopilot lights follow.
constexpr int kApLightItems[] = {kItemFlightDirector, kItemAltitudeHold, kItemHeadingHold, kItemNavArmed,
                                 kItemAprArmed,       kItemBcArmed,      kItemApMaster};

// An armed mode flashes until its capture bit shows; then its lamp shows the
// captured mode, lit. The light follows the item either way, and an armed
// mode is looked at again when its capture bit moves.
void ArmedMode(int item, uint16_t indicator, int row, uint32_t captureBit, uint32_t navFlagsChanged) {
    const bool v = On(item);
    if (!Changed(item) && !(v && (navFlagsChanged & captureBit))) return;
    Send(indicator, v ? 1 : 0);
    if (v && !(g_displays.navFlags & captureBit))
        StartFlash(row);
    else
        StopFlash(row);
}

// The master light, and the disconnect warning when the master goes from
// on to off. A forced re-send that finds the master off is no disconnect.
// Engaging again ends a running warning, with its beep, before the light is
// lit: a later toggle of the warning would put it out.
void ApMaster() {
    AnnunciatorState& a = g_annunciators;
    if (!Changed(kItemApMaster)) return;
    const bool v = On(kItemApMaster);
    g_flash.apMasterLight.store(v ? 1 : 0);
    if (v) StopCountedFlash(kFlashApDisconnect);
    Send(kIndicatorApMaster, v ? 1 : 0);
    if (v) {
        g_outputRefresh.apWasEngaged = true;
    } else if (a.apMasterOn) {
        if (!a.firstDisconnect) StartCountedFlash(kFlashApDisconnect, 12);
        a.firstDisconnect = false;
    }
    a.apMasterOn = v;
}

constexpr int kApLightItemCount = static_cast<int>(sizeof kApLightItems / sizeof kApLightItems[0]);

// Under control wheel steering: the pass clears its marks, so what the
// lights owe is kept for later.
void HoldAutopilotLights(AnnunciatorState& a, uint32_t navFlagsChanged) {
    for (int i = 0; i < kApLightItemCount; ++i)
        if (Changed(kApLightItems[i])) a.heldItems |= 1u << i;
    a.heldNavFlags |= navFlagsChanged;
}

// The steering over: the kept changes are marked again; returns the kept
// navFlags bits.
uint32_t ReleaseAutopilotLights(AnnunciatorState& a) {
    for (int i = 0; i < kApLightItemCount; ++i)
        if ((a.heldItems & (1u << i)) && !Changed(kApLightItems[i])) SetWatchChanged(kApLightItems[i], 1);
    const uint32_t navFlags = a.heldNavFlags;
    a.heldItems = 0;
    a.heldNavFlags = 0;
    return navFlags;
}

}  // namespace

void MarkerLights() {
    for (int row : {kFlashOuterMarker, kFlashMiddleMarker, kFlashInnerMarker}) StopFlash(row);
    if (WatchValue(kItemInnerMarker) != 0)
        StartFlash(kFlashInnerMarker);
    else if (WatchValue(kItemMiddleMarker) != 0)
        StartFlash(kFlashMiddleMarker);
    else if (WatchValue(kItemOuterMarker) != 0)
        StartFlash(kFlashOuterMarker);
    else
        Send(kIndicatorMarker, 0);
}

void AutopilotLights(uint32_t navFlagsChanged) {
    AnnunciatorState& a = g_annunciators;
    if (CwsState != 0) {
        HoldAutopilotLights(a, navFlagsChanged);
        return;
    }
    if (a.heldItems != 0 || a.heldNavFlags != 0) navFlagsChanged |= ReleaseAutopilotLights(a);

    const bool any = WatchMarksSet() && (Changed(kItemFlightDirector) || Changed(kItemAltitudeHold) || Changed(kItemHeadingHold) ||
                     Changed(kItemNavArmed) || Changed(kItemAprArmed) || Changed(kItemBcArmed) ||
                     Changed(kItemApMaster));
    if (!any && !(navFlagsChanged & kNavFlagsForApLights)) return;
    if (Changed(kItemFlightDirector)) Send(kIndicatorFd, On(kItemFlightDirector) ? 1 : 0);
    if (Changed(kItemAltitudeHold)) Send(kIndicatorAltitude, On(kItemAltitudeHold) && AltPreselectPending == 0 ? 1 : 0);
    if (Changed(kItemHeadingHold)) Send(kIndicatorHeading, On(kItemHeadingHold) ? 1 : 0);
    ArmedMode(kItemNavArmed, kIndicatorNav, kFlashApNavArmed, kNavCaptured, navFlagsChanged);
    ArmedMode(kItemAprArmed, kIndicatorApr, kFlashApAprArmed, kAprCaptured, navFlagsChanged);
    ArmedMode(kItemBcArmed, kIndicatorBc, kFlashApBcArmed, kAprCaptured, navFlagsChanged);
    ApMaster();
    if (g_displays.navFlags & kNavFlagIndicator9)
        Send(kIndicator9, kIndicator9Value);
    else if (navFlagsChanged & kNavFlagIndicator9)
        Send(kIndicator9, 0);  // the flag is gone
}

void AudioPanelLights() {
    const uint8_t v = static_cast<uint8_t>(WatchValue(kItemAudioPanel));
    const uint8_t d = WatchChanged(kItemAudioPanel) != 1 ? 0xFF : static_cast<uint8_t>(WatchPrevious(kItemAudioPanel) ^ v);
    auto bit = [&](uint8_t mask) -> uint8_t { return (v & mask) ? 1 : 0; };
    if (d & 0x80) {
        Send(47, bit(0x80));
        if (bit(0x80) || !(v & 0x20)) Send(39, bit(0x80));
    }
    if (d & 0x40) {
        Send(48, bit(0x40));
        if (bit(0x40) || !(v & 0x20)) Send(40, bit(0x40));
    }
    if (d & 0x20) {
        if (bit(0x20) || (v & 0x40)) Send(39, bit(0x20));
        if (bit(0x20) || (v & 0x80)) Send(40, bit(0x20));
    }
    if (d & 0x10) Send(41, bit(0x10));
    if (d & 0x08) Send(42, bit(0x08));
    if (d & 0x04) Send(kIndicatorMarkerMute, static_cast<uint8_t>(1 - bit(0x04)));
    if (d & 0x02) Send(43, bit(0x02));
    if (d & 0x01) Send(44, bit(0x01));
}

void ApTestButtonAction(int32_t /*value*/) {
    AltPreselectPending = 0;
    g_outputRefresh.apWasEngaged = false;
    SetAutopilotModeLights(1);
    // The warning part is prepared idle; the silent part hands over to it.
    // Both begin from their first phase, whatever a run cut short by this
    // press or release left behind.
    PrepareCountedFlash(kFlashApTestWarning, 24);
    StartCountedFlash(kFlashApTest, 8);
    const uint32_t zero = 0;
    LoggedStateWrite(kApMasterOffset, 4, &zero);
    LoggedStateWrite(kApMasterSecondOffset, 4, &zero);
    // The master is off now, by the test's own hand: no warning for it.
    SetWatchValue(kItemApMaster, 0);
    SetWatchChanged(kItemApMaster, 1);
    g_annunciators.apMasterOn = false;
    g_flash.apMasterLight.store(0);
}

void AudioPanelTestAction(int32_t value) {
    const uint8_t b = static_cast<uint8_t>(value);
    for (uint16_t indicator : {47, 39, 48, 40, 41, 42, 38, 43, 44, 45}) Send(indicator, b);
    if (value == 0) SetWatchChanged(kItemAudioPanel, 255);  // the next pass restores them
    g_annunciators.audioTestActive = value != 0;
}

void ResetAnnunciators() { g_annunciators = AnnunciatorState{}; }

}  // namespace corv
