// Held functions repeated while their switch stays put, and written switch
// positions re-asserted while the simulator disagrees with them. Both lists
// are fixed arrays driven from the frame cycle, on the frame thread only.
#pragma once

#include <cstdint>

#include "tables/function_row.h"

namespace corv {

constexpr int kRepeatSlots = 32;
constexpr int kScanEntries = 64;
constexpr uint32_t kRepeatFirstDelayMs = 650;     // due after registration
constexpr uint32_t kRepeatMagnetoDelayMs = 1300;  // a magneto held in START
constexpr uint32_t kRepeatQuickMs = 325;          // QuickRepeat rows are due this much earlier
constexpr uint32_t kRepeatIntervalMs = 100;       // a slot acts once due + 100 has passed
constexpr uint32_t kScanWaitMs = 1000;
constexpr uint32_t kScanSlowWaitMs = 5000;        // Scan with SlowScan

// Times are kept as a nowMs base in the past and a wait after it, so that
// "has the wait passed" is one unsigned difference whatever the clock's wrap;
// once it has, the slot or entry is marked due and stays so until it is
// registered or recorded again, however long that takes.
struct RepeatSlot {
    FunctionRow* row;  // null: free
    uint8_t unit;      // as received
    uint8_t value;     // raw, as received
    bool due;          // its wait has passed: it acts on every frame until registered again
    uint32_t device;   // HidDevice::holder of the device whose message took or last moved it; 0: none
    uint32_t since;    // nowMs of the registration
    uint32_t wait;     // ms after since at which the next repetition is due
};

struct ScanEntry {
    FunctionRow* row;  // null: free
    uint8_t unit;
    uint8_t value;
    bool due;          // its wait has passed: compared on every frame until recorded again
    uint32_t device;   // HidDevice::holder of the device whose message recorded it last; 0: none
    uint32_t stamp;    // nowMs of the last recording
    uint32_t hold;     // ms added to the wait: a new entry waits a second more
    uint64_t bits;     // the bits compared for a SetBits row: its own, not another row's
    // How the entry is compared, worked out from its row and unit when it is
    // taken (a due entry is compared on every frame): what is read and
    // which bits of it count.
    uint8_t compare;   // a ScanCompare
    uint8_t first;     // the offsets first .. last - 1 are read, bytes each
    uint8_t last;
    uint8_t lastOne;   // last while the row is without AllUnits: first + 1 at most
    uint8_t bytes;
    uint64_t mask;
    bool reasserted;   // written again by the scan, and not yet seen to agree since
    bool refusedLogged;  // the log said the simulator does not keep it; until it agrees
    uint8_t data[8];   // the value written, in machine byte order
    // Direct pointers to the offsets compared (at[i] for offsets[i]), taken
    // once under the binding counted in grantsOf; null where the module
    // grants none, and that offset is read through the module instead.
    uint32_t grantsOf;  // g_tethraBindings when taken; 0: not yet
    const uint8_t* at[4];
};

// A held button (kind 24) that went up, or whose panel went, while its
// release could not act: the release is carried out once it can.
struct OwedRelease {
    FunctionRow* row;  // null: none
    uint8_t unit;      // as received
};
constexpr int kOwedReleases = 4;

struct RepeatListState {
    RepeatSlot slots[kRepeatSlots];
    OwedRelease owed[kOwedReleases];
    bool anyOwed;      // a release may be owed: the frame looks at owed[]
    ScanEntry scans[kScanEntries];
    // One past the last slot and entry taken since the lists were emptied:
    // the ones beyond have never been used, and a frame need not look at them.
    int slotsEnd;
    int scansEnd;
    // The holder (HidDevice::holder) of the device whose message the row
    // executor is carrying out (0 for the repeats themselves and for
    // messages without a device): a new slot or entry belongs to it, one
    // taken again moves to it.
    uint32_t source;
    // The slot whose repetition the row executor is carrying out, if any.
    RepeatSlot* running;
    // The device list's removal count when the lists last let go of what
    // removed devices held.
    uint32_t removalsSeen;
};

extern RepeatListState g_repeatLists;

// Adds or refreshes (remove false) or frees (remove true) the slot of
// (row, unit). Returns true while the pair holds a slot afterwards; false
// after a removal, or when all slots are taken by other pairs.
bool RepeatRegister(FunctionRow* row, uint8_t unit, uint8_t value, bool remove);

// The button of (row, unit) went up while the aircraft has no power for
// its row: its slot goes, and the release of a held kind 24 row (control
// wheel steering) is kept, to act once power is back.
void RepeatReleaseRefused(FunctionRow* row, uint8_t unit);

// Records the position just written for (row, unit); data holds the written
// value (size bytes of the row, 4 when its size is 0). A full list records
// nothing more.
void ScanRecord(FunctionRow* row, uint8_t unit, uint8_t value, const void* data);

// The ALT and VS knobs switched the altitude alerter themselves: the
// selector's entries take the flag as now set, so that the scan does not
// switch the alerter back behind the knob. The selector moved still records
// its own position.
void ScanFollowAltPreselect();

// Once a frame, after the input: lets go of what devices pulled out since
// the last frame held, runs the repeats that are due, then writes again
// every recorded position the simulator no longer shows.
void RepeatProcessing();

// Both lists empty (module load, tests).
void ResetRepeatLists();

}  // namespace corv
