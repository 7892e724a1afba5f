#include "output/flashing.h"

#include "base/settings.h"
#include "hid/device.h"
#include "base/watch_table.h"
#include "hid/builders.h"
#include "output/refresh.h"
#include "output/sounds.h"

namespace corv {

// indicator, on, off, option bit (noFlashMask), ticks of the four steps.
// Bit 0x08 (FlashADFindicator) freezes the autopilot-disconnect row, not the
// ADF rows: the setting has always silenced the disconnect warning.
const FlashRow FlashTable[kFlashRows] = {
    // ind on off option        steps
    {  3,  1, 0, 0x02,         {12,  6, 12,  6}},  // outer marker
    {  3,  2, 0, 0x02,         {12,  8,  4,  8}},  // middle marker
    {  3,  3, 0, 0x02,         { 6,  4,  6,  4}},  // inner marker
    { 10,  1, 0, 0,            { 8,  8,  8,  8}},  // NAV armed
    { 11,  1, 0, 0,            { 8,  8,  8,  8}},  // APR armed
    {  8,  1, 0, 0,            { 8,  8,  8,  8}},  // BC armed
    { 30,  1, 0, 0x04,         { 1, 18,  1, 22}},  // transponder reply
    { 28,  1, 0, 0,            {12,  4, 12,  4}},  // ADF annunciator
    { 27,  1, 0, 0,            {12,  4, 12,  4}},  // ANT annunciator
    {  4,  1, 0, 0x08,         { 5,  4,  5,  4}},  // autopilot disconnect, 12 toggles
    {  4,  1, 0, 0,            { 5,  4,  5,  4}},  // autopilot test, 8 toggles
    {  4,  1, 0, 0,            { 5,  4,  5,  4}},  // autopilot test warning, 24 toggles
};

// A beep starts on every third toggle and stops on the next; the last six
// toggles are silent.
const uint8_t BeepPattern[24] = {2, 1, 0, 2, 1, 0, 2, 1, 0, 2, 1, 0, 2, 1, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0};

FlashState g_flash;

namespace {

void Send(uint16_t indicator, uint8_t value) { OutputBroadcast(kClassIndicator, indicator, 0, &value, 1); }

bool Frozen(int row) { return (g_settings.noFlashMask & FlashTable[row].optionMask) != 0; }

// The end of a counted run, whose last toggle sent lastSent.
void RunEnded(int row, uint8_t lastSent) {
    if (row == kFlashApTest) {
        // The silent part hands over to the warning part, with only the
        // autopilot light left lit.
        g_flash.rows[kFlashApTestWarning].active.store(1);
        SetAutopilotModeLights(0);
        return;
    }
    StopWarningSound();
    // The light is left showing the autopilot as it stands now: engaged
    // during the test's warning, it stays lit.
    const uint8_t master = g_flash.apMasterLight.load();
    if (master != lastSent) Send(FlashTable[row].indicator, master);
    if (row == kFlashApTestWarning) g_flash.apTestEnded.store(true);
}

void Beep(int row, uint16_t remaining) {
    if (row == kFlashApTest || remaining == 0 || remaining > sizeof BeepPattern) return;
    const uint8_t code = BeepPattern[remaining - 1];
    if (code == kBeepStart) PlayWarningSound(g_settings.apBeepWave);
    if (code == kBeepStop) StopWarningSound();
}

void TickRow(int i) {
    const FlashRow& t = FlashTable[i];
    FlashRowState& r = g_flash.rows[i];
    if (r.active.load() == 0) return;
    const uint16_t left = static_cast<uint16_t>(r.countdown.load() - 1);
    r.countdown.store(left);
    if (static_cast<int16_t>(left) > 0) return;
    const uint16_t step = r.step.load();
    if (!(step == 0 && Frozen(i))) {
        // The frame thread stops rows and then sends their lamps' values
        // through the same lock: looked at again under it, a row stopped
        // meanwhile sends nothing, and a toggle that is sent comes first.
        DeviceListLock hold;
        if (r.active.load() == 0) return;
        const uint16_t phase = r.phase.load();
        const uint8_t value = phase == 1 ? t.offValue : t.onValue;
        r.phase.store(phase == 1 ? 0 : 1);
        r.step.store(static_cast<uint16_t>((step + 1) % 4));
        Send(t.indicator, value);
        const uint16_t remaining = r.remaining.load();
        if (remaining == 1) {
            r.active.store(0);
            RunEnded(i, value);
        } else {
            Beep(i, remaining);
        }
        if (remaining != 0) r.remaining.store(static_cast<uint16_t>(remaining - 1));
    }
    r.countdown.store(t.phaseTicks[r.step.load()]);
}

bool ValidRow(int row) { return row >= 0 && row < kFlashRows; }

bool IsMarkerRow(int row) { return row == kFlashOuterMarker || row == kFlashMiddleMarker || row == kFlashInnerMarker; }

}  // namespace

void FlashServiceTick() {
    for (int i = 0; i < kFlashRows; ++i) TickRow(i);
}

void StartFlash(int row, uint16_t firstStepTicks) {
    if (!ValidRow(row)) return;
    FlashRowState& r = g_flash.rows[row];
    const FlashRow& t = FlashTable[row];
    // Inactive first: the tick never sees a half-prepared row.
    r.active.store(0);
    r.step.store(0);
    r.remaining.store(0);
    r.countdown.store(firstStepTicks != 0 ? firstStepTicks : t.phaseTicks[0]);
    // Every run starts lit and its first toggle puts the lamp out, whatever
    // phase the run before left: the steps are the lamp's on, off, on and
    // off times. The armed-mode and ADF lamps are lit by their callers; the
    // marker and reply lamps here (a frozen marker row keeps its lamp so).
    r.phase.store(1);
    if (row == kFlashTransponderReply || IsMarkerRow(row)) Send(t.indicator, t.onValue);
    r.active.store(1);
}

void StopFlash(int row) {
    if (ValidRow(row)) g_flash.rows[row].active.store(0);
}

void PrepareCountedFlash(int row, uint16_t remaining) {
    if (!ValidRow(row)) return;
    FlashRowState& r = g_flash.rows[row];
    r.active.store(0);
    r.phase.store(0);
    r.step.store(0);
    r.countdown.store(FlashTable[row].phaseTicks[0]);
    r.remaining.store(remaining);
}

void StartCountedFlash(int row, uint16_t remaining) {
    if (!ValidRow(row)) return;
    PrepareCountedFlash(row, remaining);
    g_flash.rows[row].active.store(1);
}

void StopCountedFlash(int row) {
    if (!ValidRow(row)) return;
    if (g_flash.rows[row].active.exchange(0) == 0) return;
    if (row != kFlashApTest && !Frozen(row)) StopWarningSound();
}

void StopEveryFlash() {
    DeviceListLock hold;
    uint16_t dark[kFlashRows];
    int n = 0;
    for (int row = 0; row < kFlashRows; ++row) {
        if (g_flash.rows[row].active.exchange(0) == 0) continue;
        const FlashRow& t = FlashTable[row];
        bool sent = false;
        for (int k = 0; k < n; ++k) sent = sent || dark[k] == t.indicator;
        if (sent) continue;
        Send(t.indicator, t.offValue);
        dark[n++] = t.indicator;
    }
}

void SetAutopilotModeLights(uint8_t value) {
    Send(4, 1);
    for (uint16_t indicator : {8, 11, 10, 9, 7, 6, 5}) Send(indicator, value);
}

void TakeApTestEnd() {
    if (!g_flash.apTestEnded.exchange(false)) return;
    g_outputRefresh.apWasEngaged = true;
    SetWatchChanged(16, 1);  // the FD light is sent again
}

void ResetFlashing() {
    for (FlashRowState& r : g_flash.rows) {
        r.phase.store(0);
        r.active.store(0);
        r.step.store(0);
        r.countdown.store(0);
        r.remaining.store(0);
    }
    g_flash.apTestEnded.store(false);
    g_flash.apMasterLight.store(0);
}

}  // namespace corv
