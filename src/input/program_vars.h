// Program variables that switch rows of kinds 10 and 11 set, and that the
// output side reads.
#pragma once

#include <cstdint>

#include "input/function_row.h"

namespace corv {

struct ProgramVariables {
    uint32_t radioOffBits;      // 0x01 COM1 unit off, 0x02 COM2 unit off
    uint32_t navRadialBits;
    uint32_t dmeSource;
    uint32_t dmeMode;
    uint32_t dmeRmiSelect;
    uint32_t adfMode;
    uint32_t adfBfo;
    uint32_t transponderMode;
    uint32_t transponderIdent;
};

extern ProgramVariables g_vars;
ProgramVariables InitialProgramVariables();

// The variable a table row names; null for VariableId::None.
uint32_t* VariableCell(VariableId id);

}  // namespace corv
