// The warning sounds: the altitude alert now, the autopilot-disconnect beep
// with the flash table. Every call goes out with the same flags, and none at
// all while the user has sounds switched off.
#pragma once

#include <cstdint>

#include "config/settings.h"
#include "platform/platform.h"

namespace corv {

// Asynchronous, from a file, never the default beep in place of a missing
// file, never waiting for a busy sound device.
constexpr uint32_t kWarningSoundFlags = plat::kSndAsync | plat::kSndNoDefault | plat::kSndNoWait | plat::kSndFilename;
static_assert(kWarningSoundFlags == 0x22003);

// Plays the sound file at path (as the settings hold it) if sounds are on.
void PlayWarningSound(const char* path);
// The same for a path of the settings, held while it is handed over.
void PlayWarningSound(const SharedPath& path);
// Stops whatever warning sound is playing, if sounds are on.
void StopWarningSound();

}  // namespace corv
