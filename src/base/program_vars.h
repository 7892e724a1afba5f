// Program variables that switch rows of kinds 10 and 11 set, and that the
// output side reads.
#pragma once

#include <cstdint>

#include "tables/function_row.h"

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

    // The chronometer and ADF window, set by the ADF panel's buttons and
    // knobs and counted by the chronometer display.
    int32_t adfStandbyInClock;  // 1: the window shows the ADF standby frequency; 0: a time
    int32_t showTimer;          // with a time shown: 0 the flight time, 1 the elapsed timer
    // 0 counting up, 1 counting down, 2 stopped, 3 set mode, 4 count-down
    // ended; negative while SET/RST is held: the complement of the mode at
    // the press.
    int32_t chronoMode;
    int32_t timerSeconds;       // elapsed or count-down timer; at most 3599 when set
    uint32_t adfSetPressTick;   // system tick of the SET/RST press
    int32_t chronoBlinkCounter;
    int32_t chronoPassCounter;
};

extern ProgramVariables g_vars;
ProgramVariables InitialProgramVariables();

// The variable a table row names; null for VariableId::None.
uint32_t* VariableCell(VariableId id);

}  // namespace corv
