/*
 * Defines the zeroed module state and overwrites its path's tail, replacing the previous
 * extension.
 */
#include "base/module.h"

#include <cstdio>

namespace corv {

ModuleState g_module{};

void SetBasePathExtension(const char* ext) {
    int at = g_module.extensionAt;
    if (at < 0 || at >= kPathMax) return;
    std::snprintf(g_module.BasePath + at, kPathMax - at, "%s", ext);
}

}  // namespace corv
