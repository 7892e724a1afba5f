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

// Bounded copy of a state text that need not be terminated.
bool TakeText(const char* text, char* copy, size_t size) {
    if (std::strncmp(text, copy, size) == 0) return false;
    std::memcpy(copy, text, size);
    copy[size] = '\0';
    return true;
}

void RestartFirstGroup() {
    plat::LockEnter(&g_devices.listLock);
    for (HidDevice* d = g_devices.head; d; d = d->next) {
        if ((d->deviceFlags & kStartGroupMask) != 0) continue;
        ++g_start.pendingFirst;
        SendStartRequest(d);
    }
    plat::LockLeave(&g_devices.listLock);
}

}  // namespace

void RefreshWatchedState() {
    if (!RefreshWatchTable()) return;
    AircraftChangeCheck(kAircraftNameRow);
    AircraftChangeCheck(kSecondAircraftTextRow);
}

void AircraftChangeCheck(int row) {
    if (!WatchResolved(row)) return;
    const char* text = static_cast<const char*>(WatchTable[row].pointer);
    if (row == kAircraftNameRow) {
        if (!TakeText(text, g_settings.aircraftName, kAircraftNameSize)) return;
    } else if (row == kSecondAircraftTextRow) {
        if (!TakeText(text, SecondAircraftText, kSecondAircraftTextSize)) return;
    } else {
        return;
    }
    // The reload re-reads the aircraft name and may pick another section.
    LoadSettings(false);
    // A new aircraft starts from a full report of the first-group panels;
    // the later groups follow through the start sequence.
    RestartFirstGroup();
}

}  // namespace corv
