// Switch inputs: the Digital dispatch and the one routine that performs a
// function row's behaviour.
#pragma once

#include <cstdint>

#include "tables/function_row.h"

namespace corv {

struct HidDevice;

// Digital message: unit index at byte 2, function number at 3-4, value at 5.
void DigitalDispatch(const uint8_t* message, HidDevice* device);

// fast: -1 from switches and repeats, 0 or 1 from encoders; repeat: 1 when
// called by the repeat or scan processing.
void RowExecutor(FunctionRow* row, uint8_t unit, uint8_t value, int32_t fast, int32_t repeat);

// Whether the row may act now: a row that needs power acts only while the
// aircraft has it.
bool RowMayAct(const FunctionRow* row);

// When the annunciator test switch was last pressed (0: not pending); the
// frame cycle releases the test 5 s later.
extern uint32_t AnnTestTime;
void AnnunciatorTestRelease();

void ResetRowExecutor();

// The variable a table row names; null for VariableId::None.
uint32_t* VariableCell(VariableId id);

}  // namespace corv
