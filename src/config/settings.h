// The settings load: reads the INI file beside the DLL into the Settings
// record.
#pragma once

#include "base/settings.h"
#include "config/settings_keys.h"

namespace corv {

// Loads the INI file beside the DLL; openLog opens the log (first load only).
void LoadSettings(bool openLog);

// One row of the key table read into out (false when the key is missing) or
// written; the aircraft rows name the chosen section.
bool ReadSetting(SettingId id, char* out, int size, const char* section = nullptr);
void WriteSetting(SettingId id, const char* value, const char* section = nullptr);
// atoi without its undefined overflow: out-of-range values saturate.
int DecimalValue(const char* text);

}  // namespace corv
