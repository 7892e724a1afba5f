/*
 * Passes warning-sound requests to the platform's asynchronous player, checking the user's sound
 * setting afresh on each call.
 */
#include "output/sounds.h"

#include "base/settings.h"

namespace corv {

void PlayWarningSound(const char* path) {
    if (!g_settings.soundsEnabled) return;
    plat::SoundPlay(path, kWarningSoundFlags);
}

void PlayWarningSound(const SharedPath& path) {
    if (!g_settings.soundsEnabled) return;
    path.Use([](const char* p) { plat::SoundPlay(p, kWarningSoundFlags); });
}

void StopWarningSound() {
    if (!g_settings.soundsEnabled) return;
    // A null name starts nothing; it ends the sound now playing.
    plat::SoundPlay(nullptr, kWarningSoundFlags);
}

}  // namespace corv
