#include "config/settings.h"

#include "host/module.h"
#include "log/log.h"

namespace corv {

Settings g_settings{};

void LoadSettings(bool openLog) {
    SetBasePathExtension(".ini");
    // The [Options] and [Debug] keys and the aircraft sections are read here
    // once the INI layer exists; until then the flags keep their values.
    if (openLog) OpenLog();
}

}  // namespace corv
