// The driver's exported entry points and the start routine, with the
// records the host binds to.
#pragma once

#include <cstdint>

#include "base/module.h"
#include "platform/tethra_abi.h"

namespace corv {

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
