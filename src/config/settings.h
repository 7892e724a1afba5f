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

// Whether a section name makes an aircraft section: exactly six characters
// before its first '.', the first four "Conf" in any case. *suffix is then
// the text after the dot, the piece of the aircraft title it stands for.
bool AircraftSectionSuffix(const char* name, const char** suffix);
// The aircraft section the load picks for the section names of the file (a
// list of NUL-terminated names ended by an empty one, length bytes long) and
// an aircraft title: "Config" or "Config." with the longest suffix found in
// the title. into holds kSectionNameMax bytes.
void ChooseAircraftSection(const char* names, int length, const char* title, char* into);

}  // namespace corv
