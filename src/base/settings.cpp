#include "base/settings.h"

#include <strings.h>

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

}  // namespace corv
