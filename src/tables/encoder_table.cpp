// The encoder table's rows, one knob function a line: number, name, kind,
// flags, mask, params and the step action. Offsets, size, target and the
// program variable are unused by encoders and left at 0, as are macroMask
// and lastValue. params of the radio rows: two watch rows (kind 16: the
// radio's active and standby frequency; kind 17: NAV1 and NAV2 active),
// then the lowest and highest MHz part in BCD.
#include "tables/encoder_table.h"

namespace corv {

namespace {

using K = FunctionKind;
using H = HandlerId;
using V = VariableId;

// A plain array cannot be assigned in C++, but a struct holding one can. The wrapper lets the
// reset put the whole table back with a single assignment.
struct EncoderRows {
    // The extra element is the blank-named row that ends the table. kEncoderTableRows does not
    // count it, so a new function row needs that constant raised too; otherwise the initializer no
    // longer fits and the build stops.
    FunctionRow rows[kEncoderTableRows + 1];
};

// Position is not the function number: id 27 sits at index 0 and id 1 at index 41, so rows are
// reached through FindEncoderRowIndex. Ids have to stay unique, as a lookup yields one row. In the
// FrequencyStep and DmeFrequencyStep pairs the coarse row carries flag 0x4000 and the fine row
// lacks it; the AdfStep pair differs in mask instead. For the transponder digits mask counts from
// zero, 0 to 3 for digits 1 to 4. BCD limits read digit by digit: 0x18 and 0x36 in the Com1 rows
// are 18 and 36, meaning 118 to 136 MHz.
constexpr EncoderRows kLoadTimeRows = {{
    // id name               kind                   flags    offsets size mask    params                     target  variable  handler                            handlerArg
    { 27, "AltPreSetVs",     K::HandlerStep,        0x28000, {},     0,   0,      {},                        0,      V::None, H::VerticalSpeedTargetStep,        0},
    { 28, "AltPreSetAlt",    K::HandlerStep,        0x28000, {},     0,   0,      {},                        0,      V::None, H::AltitudeTargetStep,             0},
    { 36, "AltPreSetVsC",    K::HandlerStep,        0x28000, {},     0,   0,      {},                        0,      V::None, H::VerticalSpeedTargetStepCoarse,  0},
    { 37, "AltPreSetAltC",   K::HandlerStep,        0x28000, {},     0,   0,      {},                        0,      V::None, H::AltitudeTargetStepCoarse,       0},
    {  2, "AdfRa",           K::HandlerStep,        0,       {},     0,   0,      {},                        0,      V::None, H::AdfCardStep,                    0},
    {  3, "CrsDg",           K::HandlerStep,        0,       {},     0,   0,      {},                        0,      V::None, H::HeadingIndicatorStep,           0},
    { 38, "ADFencode",       K::HandlerStep,        0,       {},     0,   0,      {},                        0,      V::None, H::AdfCardStep,                    0},
    { 39, "CRSencode",       K::HandlerStep,        0,       {},     0,   0,      {},                        0,      V::None, H::CourseEncoderStep,              0},
    { 40, "RAencode",        K::MacroOnly,          0,       {},     0,   0,      {},                        0,      V::None, H::None,                           0},
    { 41, "DGencode",        K::HandlerStep,        0,       {},     0,   0,      {},                        0,      V::None, H::HeadingIndicatorStep,           0},
    {  4, "Hdg",             K::HandlerStep,        0,       {},     0,   0,      {},                        0,      V::None, H::HeadingTargetStep,              0},
    {  5, "Alt",             K::HandlerStep,        0,       {},     0,   0,      {},                        0,      V::None, H::AltimeterSettingStep,           0},
    {  6, "Obs1",            K::HandlerStep,        0,       {},     0,   0,      {},                        0,      V::None, H::Course1Step,                    0},
    {  7, "Obs2",            K::HandlerStep,        0,       {},     0,   0,      {},                        0,      V::None, H::Course2Step,                    0},
    { 42, "Airspeed",        K::HandlerStep,        0,       {},     0,   0,      {},                        0,      V::None, H::AirspeedTargetStep,             0},
    { 43, "AttitudeRef",     K::HandlerStep,        0,       {},     0,   0,      {},                        0,      V::None, H::AttitudeRefStep,                0},
    {  9, "Com1CrseFreq",    K::FrequencyStep,      0xE000,  {},     0,   0x0001, {4, 38, 0x18, 0x36},       0,      V::None, H::None,                           0},
    { 10, "Com1FineFreq",    K::FrequencyStep,      0xA000,  {},     0,   0x0001, {4, 38, 0x18, 0x36},       0,      V::None, H::None,                           0},
    { 11, "Com2CrseFreq",    K::FrequencyStep,      0xE000,  {},     0,   0x0002, {37, 39, 0x18, 0x36},      0,      V::None, H::None,                           0},
    { 12, "Com2FineFreq",    K::FrequencyStep,      0xA000,  {},     0,   0x0002, {37, 39, 0x18, 0x36},      0,      V::None, H::None,                           0},
    { 13, "Nav1CrseFreq",    K::FrequencyStep,      0xC000,  {},     0,   0x0001, {5, 40, 0x08, 0x17},       0,      V::None, H::None,                           0},
    { 14, "Nav1FineFreq",    K::FrequencyStep,      0x8000,  {},     0,   0x0001, {5, 40, 0x08, 0x17},       0,      V::None, H::None,                           0},
    { 15, "Nav2CrseFreq",    K::FrequencyStep,      0xC000,  {},     0,   0x0002, {7, 41, 0x08, 0x17},       0,      V::None, H::None,                           0},
    { 16, "Nav2FineFreq",    K::FrequencyStep,      0x8000,  {},     0,   0x0002, {7, 41, 0x18, 0x36},       0,      V::None, H::None,                           0},
    { 17, "DmeCrseFreq",     K::DmeFrequencyStep,   0xC000,  {},     0,   0,      {5, 7, 0x08, 0x17},        0,      V::None, H::None,                           0},
    { 18, "DmeFineFreq",     K::DmeFrequencyStep,   0x8000,  {},     0,   0,      {5, 7, 0x08, 0x17},        0,      V::None, H::None,                           0},
    { 19, "AdfCrseFreq",     K::AdfStep,            0x8000,  {},     0,   0x0001, {},                        0,      V::None, H::None,                           0},
    { 20, "AdfFineFreq",     K::AdfStep,            0x8000,  {},     0,   0,      {},                        0,      V::None, H::None,                           0},
    { 21, "TxpndrDig1",      K::TransponderDigit,   0x8000,  {},     0,   0,      {},                        0,      V::None, H::None,                           0},
    { 22, "TxpndrDig2",      K::TransponderDigit,   0x8000,  {},     0,   0x0001, {},                        0,      V::None, H::None,                           0},
    { 23, "TxpndrDig3",      K::TransponderDigit,   0x8000,  {},     0,   0x0002, {},                        0,      V::None, H::None,                           0},
    { 24, "TxpndrDig4",      K::TransponderDigit,   0x8000,  {},     0,   0x0003, {},                        0,      V::None, H::None,                           0},
    { 29, "CabinClimbRate",  K::MacroOnly,          0,       {},     0,   0,      {},                        0,      V::None, H::None,                           0},
    { 25, "GpsCoarse",       K::MacroOnly,          0,       {},     0,   0,      {},                        0,      V::None, H::None,                           0},
    { 26, "GpsFine",         K::MacroOnly,          0,       {},     0,   0,      {},                        0,      V::None, H::None,                           0},
    { 30, "CoarseFreq",      K::MacroOnly,          0,       {},     0,   0,      {},                        0,      V::None, H::None,                           0},
    { 31, "FineFreq",        K::MacroOnly,          0,       {},     0,   0,      {},                        0,      V::None, H::None,                           0},
    { 32, "CoarseSel",       K::MacroOnly,          0,       {},     0,   0,      {},                        0,      V::None, H::None,                           0},
    { 33, "FineSel",         K::MacroOnly,          0,       {},     0,   0,      {},                        0,      V::None, H::None,                           0},
    { 34, "ComVolume",       K::MacroOnly,          0,       {},     0,   0,      {},                        0,      V::None, H::None,                           0},
    { 35, "VlocVolume",      K::MacroOnly,          0,       {},     0,   0,      {},                        0,      V::None, H::None,                           0},
    {  1, "N1IncDec",        K::HandlerStep,        0,       {},     0,   0,      {},                        0,      V::None, H::N1ReferenceStep,                0},
    {  8, "SpdRefIncDec",    K::HandlerStep,        0,       {},     0,   0,      {},                        0,      V::None, H::SpeedReferenceStep,             0},
    {  0, "",                K::MacroOnly,          0,       {},     0,   0,      {},                        0,      V::None, H::None,                           0},
}};

// The writable copy that the rest of the program sees through EncoderTable. Changes made at run
// time land here, while kLoadTimeRows stays constant and remains the source for both the reset and
// the row index.
EncoderRows s_rows = kLoadTimeRows;

}  // namespace

// A reference to the array, not a pointer, so the extent stays part of the type and s_rows itself
// can remain private to this file. That extent includes the blank last row: a loop over the
// functions has to stop at kEncoderTableRows or at the empty name. Code that writes through it
// must leave ids and row order alone, because kRowIndex is computed from the load-time rows and
// does not follow later changes.
FunctionRow (&EncoderTable)[kEncoderTableRows + 1] = s_rows.rows;

namespace {
// Every received encoder message looks its row up by function number.
constexpr FunctionRowIndex kRowIndex = IndexFunctionRows(kLoadTimeRows.rows, kEncoderTableRows);
}  // namespace

// Turns a function number into a position in EncoderTable. Low numbers are answered from the
// precomputed index without touching the live table; the rest fall back to a linear search of the
// live rows.
int FindEncoderRowIndex(uint32_t id) {
    // The comparison is also the bounds check for the array access. As id is unsigned, a negative
    // number converted by a caller arrives as a huge value, fails the test and goes to the search
    // instead of reading outside the index.
    if (id < kIndexedFunctionIds) return kRowIndex.of[id];
    // Two limits end the search: the row count keeps it off the terminator, and an empty name
    // stops it sooner if the used rows end early. With duplicate ids the first row would win.
    for (int i = 0; i < kEncoderTableRows && EncoderTable[i].name[0] != '\0'; ++i)
        if (EncoderTable[i].id == id) return i;
    // No row has this number. Callers have to test for -1 before using the result as a subscript.
    return -1;
}

// Overwrites every row in place, terminator included, so run-time changes are lost and macroMask
// and lastValue return to 0. EncoderTable stays bound to the same storage, which keeps row
// pointers and indices held elsewhere valid. kRowIndex needs no rebuilding, since it was made from
// these same rows.
void ResetEncoderTable() { s_rows = kLoadTimeRows; }

}  // namespace corv
