// Lights that flash: the marker, armed autopilot modes, the transponder
// reply light, the lit ADF annunciator and the autopilot-disconnect warning
// with its beeps. Each is a row of the flash table; the service thread steps
// every active row once per 40 ms tick, and the frame thread starts and
// stops rows. Every field both threads touch is a single atomic word.
#pragma once

#include <atomic>
#include <cstdint>

namespace corv {

// Flash table rows.
enum : int {
    kFlashOuterMarker = 0,       // Indicator 3 := 1
    kFlashMiddleMarker = 1,      // Indicator 3 := 2
    kFlashInnerMarker = 2,       // Indicator 3 := 3
    kFlashApNavArmed = 3,        // Indicator 10
    kFlashApAprArmed = 4,        // Indicator 11
    kFlashApBcArmed = 5,         // Indicator 8
    kFlashTransponderReply = 6,  // Indicator 30
    kFlashAdfAnnunciator = 7,    // Indicator 28, the ADF light (adfMode 0)
    kFlashAntAnnunciator = 8,    // Indicator 27, the ANT light (adfMode non-zero)
    kFlashApDisconnect = 9,      // Indicator 4, with beeps
    kFlashApTest = 10,           // Indicator 4, the test's silent part
    kFlashApTestWarning = 11,    // Indicator 4, the test's warning part
    kFlashRows = 12,
};

// The built-in part of a row.
struct FlashRow {
    uint16_t indicator;
    uint8_t onValue;        // sent by a toggle in phase 0
    uint8_t offValue;       // sent by a toggle in phase 1
    uint16_t optionMask;    // noFlashMask bit that freezes the row
    uint8_t phaseTicks[4];  // ticks of each of the four steps of a cycle
};
extern const FlashRow FlashTable[kFlashRows];

// The run-time part of a row.
struct FlashRowState {
    std::atomic<uint16_t> phase{0};      // 0: the next toggle sends onValue
    std::atomic<uint16_t> active{0};
    std::atomic<uint16_t> step{0};       // 0..3
    std::atomic<uint16_t> countdown{0};  // ticks left in the step (signed when read)
    std::atomic<uint16_t> remaining{0};  // toggles left; 0 = until stopped
};

struct FlashState {
    FlashRowState rows[kFlashRows];
    // Set by the tick when the autopilot test's warning ends; the frame
    // thread takes it (TakeApTestEnd), so the watch marks stay its own.
    std::atomic<bool> apTestEnded{false};
    // What the autopilot light stands for: the master as the frame thread's
    // lights last saw it. A counted run on that light leaves it so.
    std::atomic<uint8_t> apMasterLight{0};
};
extern FlashState g_flash;

// The beep codes of a run with a remaining count, by remaining - 1.
enum : uint8_t { kBeepNone = 0, kBeepStart = 1, kBeepStop = 2 };
extern const uint8_t BeepPattern[24];

constexpr uint32_t kFlashTickMs = 40;

// One 40 ms step of every active row; the service thread's loop body.
void FlashServiceTick();

// Starts a row from the first step of its cycle, lit: the first toggle puts
// the lamp out, whatever the run before left. The marker and transponder
// reply rows light their indicator at once (the other rows' callers light
// theirs); a marker row the user asked not to flash stays so. firstStepTicks,
// when not 0, replaces the length of the first step (set before the row
// runs, so the tick never sees the ordinary length).
void StartFlash(int row, uint16_t firstStepTicks = 0);
// Stops a row; its light keeps the value last sent.
void StopFlash(int row);
// Prepares a counted run (rows 9 to 11) without starting it: remaining
// toggles, from step 0 and phase 0, so that the first toggle lights the
// light and an even count ends where it began.
void PrepareCountedFlash(int row, uint16_t remaining);
// Prepares a counted run and starts it.
void StartCountedFlash(int row, uint16_t remaining);
// Stops a counted run before its end; a beep it may have started stops with
// it, as at the run's own end. A run the user asked not to flash never beeps,
// and is stopped without a sound call.
void StopCountedFlash(int row);
// Every row inactive, and the lamp of each row that ran put out. No wait:
// the tick looks at a row again under the device-list lock before it
// toggles, and this holds that lock, so no late toggle follows.
void StopEveryFlash();

// Indicator 4 on, then the seven autopilot mode lights to value.
void SetAutopilotModeLights(uint8_t value);

// On the frame thread: when the autopilot test's warning has ended, the
// engage latch is set again and the FD light re-sent.
void TakeApTestEnd();

void ResetFlashing();

}  // namespace corv
