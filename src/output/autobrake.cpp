#include "output/autobrake.h"

#include <cstdint>
#include <cstdio>

#include "base/module.h"
#include "config/settings.h"
#include "log/logged_calls.h"
#include "output/refresh.h"

namespace corv {

void LoadAutoBrake() {
    char value[kAutoBrakeValueSize];
    SetBasePathExtension(".ini");
    if (ReadSetting(kKeyAutoBrake, value, sizeof value)) StoreAutoBrake(DecimalValue(value));
}

void StoreAutoBrake(int position) {
    char number[16];
    std::snprintf(number, sizeof number, "%d", position);
    SetBasePathExtension(".ini");
    WriteSetting(kKeyAutoBrake, number);

    // Positions past the last stop select 0; the INI file can hold any
    // number, so the one-up value is taken only where it cannot overflow.
    int value = position >= 5 ? 0 : position + 1;
    if (g_settings.usingProsim) value += 1;
    uint8_t byte = static_cast<uint8_t>(value);
    LoggedStateWrite(0x6DB1, 1, &byte);
    if (!AutoBrakeMirrored()) LoggedStateWrite(0x2F80, 1, &byte);
}

}  // namespace corv
