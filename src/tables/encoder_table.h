// The encoder table: one row per knob function.
#pragma once

#include <cstdint>

#include "tables/function_row.h"

namespace corv {

constexpr int kEncoderTableRows = 43;   // then one end row with an empty name

// Rows in their fixed order (the macro index listing follows it). Mutable:
// the executor stores each turn's step into handlerArg and the macro refresh
// rewrites macroMask.
extern FunctionRow (&EncoderTable)[kEncoderTableRows + 1];

// Index of the first row for the function number in table order, or -1.
int FindEncoderRowIndex(uint32_t id);

// Every row back to its load-time contents (module reload, tests).
void ResetEncoderTable();

}  // namespace corv
