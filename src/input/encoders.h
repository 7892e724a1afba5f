// Rotary knobs: the encoder table and the dispatch of Encoder messages to
// the row executor.
#pragma once

#include <cstdint>

#include "tables/function_row.h"

namespace corv {

struct HidDevice;

constexpr int kEncoderTableRows = 43;   // then one end row with an empty name

// Rows in their fixed order (the macro index listing follows it). Mutable:
// the executor stores each turn's step into handlerArg and the macro refresh
// rewrites macroMask.
extern FunctionRow (&EncoderTable)[kEncoderTableRows + 1];

// Index of the first row for the function number in table order, or -1.
int FindEncoderRowIndex(uint32_t id);

// Encoder message: unit at byte 2, function number at 3-4, the detents
// turned at 5 (a signed byte), flags at 10 (bit 0: turned fast).
void HandleEncoderMessage(const uint8_t* message, HidDevice* device);

// Every row back to its load-time contents (module reload, tests).
void ResetEncoderTable();

}  // namespace corv
