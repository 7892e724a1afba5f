// Module-wide state of the loaded driver and its exported entry points.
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

// Portable bodies of the exports (the export glue calls these).
int DllEntry(void* instance, int reason, void* reserved);
void StarterEntry(void* window);
void EnderEntry();
void ChainerEntry(int flag);
void ModuleInit();
void ModuleDeinit();
void StartRoutine();
void CORV_CALL RegistrationTimer(void* window, unsigned message, uintptr_t id, uint32_t time);
void CORV_CALL MenuCallback(int item);

// The exported records; the host fills ImportTable's pointers.
LinkageRecord& LinkageData();
ImportEntry* ImportTableData();

// Puts every module-wide variable of the host binding back to its load-time
// value (used by the test rig between runs of the driver).
void ResetModuleState();

}  // namespace corv
