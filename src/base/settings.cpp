#include "base/settings.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "platform/platform.h"

namespace corv {

Settings g_settings = DefaultSettings();

Settings DefaultSettings() {
    Settings s{};
    s.soundsEnabled = true;
    s.useRmiSwitches = true;
    s.trimLimits = TrimLimits{0, kTrimRangeDefault};
    return s;
}

bool IsYes(const char* value) { return strncasecmp(value, "Yes", 3) == 0; }
bool IsNo(const char* value) { return strncasecmp(value, "No", 2) == 0; }

void SharedPath::Publish(const char* value) {
    const int current = current_.load();
    if (std::strncmp(slots_[current], value, kWavePathMax - 1) == 0) return;
    // Only the loading thread writes, and with one reading thread at most one
    // other slot is held, so a free one is found at once.
    for (;;) {
        for (int k = 1; k < kSlots; ++k) {
            const int slot = (current + k) % kSlots;
            if (pins_[slot].load() != 0) continue;
            std::snprintf(slots_[slot], kWavePathMax, "%s", value);
            current_.store(slot);
            return;
        }
        plat::SleepMs(0);
    }
}

}  // namespace corv
