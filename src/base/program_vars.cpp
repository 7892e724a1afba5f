#include "base/program_vars.h"

namespace corv {

ProgramVariables g_vars = InitialProgramVariables();
int32_t AltPreselectPending = 0;
uint32_t AltPreselectTarget = 0;
uint32_t AltPreselectShowsVs = 0;
int32_t CwsState = 0;
uint32_t CwsReleaseMs = 0;
bool CwsReleased = false;
bool TrimAxisPresent = false;
int16_t TrimAxisValue = kNoTrimAxisValue;

ProgramVariables InitialProgramVariables() {
    // Value-initialisation zeroes every field, so only non-zero start values are assigned below.
    ProgramVariables v{};
    v.dmeRmiSelect = 1;
    v.adfStandbyInClock = 1;
    return v;
}

}  // namespace corv
