// The switch table: every push button, toggle and selector function number
// the hardware reports, with its name and built-in behaviour; and the value
// maps that re-order three-position switches.
#pragma once

#include <cstdint>

#include "tables/function_row.h"

namespace corv {

constexpr int kSwitchTableRows = 288;   // then one end row with an empty name

// Rows in their fixed order (the macro index listing follows it, and of the
// two rows for function 130 the first wins). Mutable: at run time the
// executor clears AllUnits in flags, stores into target and handlerArg, the
// macro refresh rewrites macroMask, and the dispatch records lastValue.
extern FunctionRow (&SwitchTable)[kSwitchTableRows + 1];

// First row for the function number in table order, or null.
const FunctionRow* FindSwitchRow(uint32_t id);
// Index of that row in SwitchTable, or -1: for callers that change the row.
int FindSwitchRowIndex(uint32_t id);

// Every row back to its load-time contents (module reload, tests).
void ResetSwitchTable();

// ValueMapTable: map number 1..7 (the ValueMap bits of flags), then what
// values 0, 1 and 2 become.
struct ValueMapRow {
    uint8_t map;
    uint8_t out[3];
};
constexpr int kValueMaps = 7;
constexpr uint8_t kValueMapInputs = 3;   // a larger value ends processing

inline constexpr ValueMapRow ValueMapTable[kValueMaps] = {
    // map   0  1  2
    {1,    {2, 0, 1}},
    {2,    {0, 2, 1}},
    {3,    {0, 1, 2}},
    {4,    {2, 1, 0}},
    {5,    {1, 2, 0}},
    {6,    {1, 0, 2}},
    {7,    {2, 2, 2}},
};

// The mapped value; map must be 1..kValueMaps and value below kValueMapInputs.
constexpr uint8_t MapValue(uint32_t map, uint8_t value) {
    return ValueMapTable[map - 1].out[value];
}

}  // namespace corv
