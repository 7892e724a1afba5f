#include "base/program_vars.h"

namespace corv {

ProgramVariables g_vars = InitialProgramVariables();

ProgramVariables InitialProgramVariables() {
    ProgramVariables v{};
    v.dmeRmiSelect = 1;
    v.adfStandbyInClock = 1;
    return v;
}

uint32_t* VariableCell(VariableId id) {
    switch (id) {
        case VariableId::radioOffBits: return &g_vars.radioOffBits;
        case VariableId::navRadialBits: return &g_vars.navRadialBits;
        case VariableId::dmeSource: return &g_vars.dmeSource;
        case VariableId::dmeMode: return &g_vars.dmeMode;
        case VariableId::dmeRmiSelect: return &g_vars.dmeRmiSelect;
        case VariableId::adfMode: return &g_vars.adfMode;
        case VariableId::adfBfo: return &g_vars.adfBfo;
        case VariableId::transponderMode: return &g_vars.transponderMode;
        case VariableId::transponderIdent: return &g_vars.transponderIdent;
        case VariableId::None:
        case VariableId::Count: break;
    }
    return nullptr;
}

}  // namespace corv
