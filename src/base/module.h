// Module-wide state of the loaded driver.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/tethra_abi.h"

namespace corv {

constexpr int kPathMax = 260;

struct ModuleState {
    void* instance;             // stored on every call of the DLL entry point
    char BasePath[kPathMax];    // DLL path without its extension
    int extensionAt;            // where ".ini" / ".log" are appended
    uint32_t startTick;         // origin of nowMs; set once
    void* parentWindow;         // first non-null window given to MyStarter
    bool started;               // gates MyChainer
    uintptr_t timerId;          // armed registration timer, 0 when none
    int timerGuard;             // re-entrancy count of RegistrationTimer
};

extern ModuleState g_module;

// The program clock: milliseconds since startTick, refreshed by every frame
// and every stamped log line (from any thread).
extern std::atomic<uint32_t> nowMs;
uint32_t RefreshNowMs();

// Appends ext (".ini", ".log") to BasePath at the extension position,
// cutting it rather than overrunning the buffer.
void SetBasePathExtension(const char* ext);

}  // namespace corv
