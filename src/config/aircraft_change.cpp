#include "config/aircraft_change.h"

#include <cstring>

#include "base/watch_table.h"
#include "config/settings.h"
#include "hid/builders.h"
#include "hid/device.h"
#include "hid/device_table.h"
#include "platform/platform.h"

namespace corv {

namespace {

// Compares and copies a state text that need not be terminated, reading no
// byte past the granted ones; the copy (size bytes and a terminator) is
// cleared beyond what was taken.
[[gnu::always_inline]] inline bool TakeText(const char* text, size_t granted, char* copy, size_t size) {
    if (granted > size) granted = size;
    if (std::strncmp(text, copy, granted) == 0) return false;
    std::memcpy(copy, text, granted);
    std::memset(copy + granted, 0, size + 1 - granted);
    return true;
}

void RestartFirstGroup() {
    plat::LockEnter(&g_devices.listLock);
    for (HidDevice* d = g_devices.head; d; d = d->next) {
        if ((d->deviceFlags & kStartGroupMask) != 0) continue;
        CountFirst(d);
        SendStartRequest(d);
    }
    plat::LockLeave(&g_devices.listLock);
}

// A text that moved: the reload re-reads the aircraft name and may pick
// another section, and a new aircraft starts from a full report of the
// first-group panels; the later groups follow through the start sequence.
[[gnu::noinline]] void AircraftChanged() {
    LoadSettings(false);
    RestartFirstGroup();
}

// One text row against our copy of it; every frame looks at both.
[[gnu::always_inline]] inline void CheckText(int row, char* copy, size_t size) {
    const char* text = static_cast<const char*>(WatchTable[row].pointer);
    if (!text || !TakeText(text, WatchTextGranted(row), copy, size)) return;
    AircraftChanged();
}

}  // namespace

void RefreshWatchedState() {
    if (!RefreshWatchTable()) return;
    CheckText(kAircraftNameRow, g_settings.aircraftName, kAircraftNameSize);
    CheckText(kSecondAircraftTextRow, SecondAircraftText, kSecondAircraftTextSize);
}

void AircraftChangeCheck(int row) {
    if (!WatchResolved(row)) return;
    if (row == kAircraftNameRow)
        CheckText(row, g_settings.aircraftName, kAircraftNameSize);
    else if (row == kSecondAircraftTextRow)
        CheckText(row, SecondAircraftText, kSecondAircraftTextSize);
}

}  // namespace corv
