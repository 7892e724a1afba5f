// One row of the switch and encoder tables: a function number, its name and
// the built-in behaviour the row executor performs for it. The kind picks the
// behaviour, the flags adjust it, and the remaining columns are its data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corv {

constexpr int kFunctionNameSize = 32;      // with the terminating NUL
constexpr int kMacroBaseNameLength = 14;   // leading name characters a macro file uses
constexpr int kRowOffsets = 8;             // one state offset per unit; the list ends at the first 0
constexpr int kRowParams = 8;
constexpr int kRowParamsPerPosition = 4;   // kinds 9, 12, 13: [0..3] position 0, [4..7] any other
constexpr int kLastValueUnits = 5;         // units 0..4 keep their last received value

enum class FunctionKind : uint32_t {
    MacroOnly        = 0,
    SetValue         = 1,
    StepRatio        = 2,
    UnitBit          = 3,
    WriteStored      = 4,
    ToggleValue      = 5,
    SetBits          = 6,
    ToggleBits       = 7,
    PressBits        = 8,
    ChooseValue      = 9,
    SetVariable      = 10,
    VariableBits     = 11,
    RepeatControl    = 12,
    SendControl      = 13,
    SwapFrequencies  = 14,
    AdfExchange      = 15,
    FrequencyStep    = 16,
    DmeFrequencyStep = 17,
    AdfStep          = 18,
    TransponderDigit = 19,
    AdfFltEt         = 20,
    AdfSetRst        = 21,
    AltPreselect     = 22,
    HandlerStep      = 23,
    HandlerRepeat    = 24,
    CallHandler      = 25,
    DuCommand        = 26,
    PanelCommand     = 27,
    MainDuSelect     = 28,
};
constexpr uint32_t kLastFunctionKind = static_cast<uint32_t>(FunctionKind::MainDuSelect);

// Bits of FunctionRow::flags. Rows with External or one of the Code* bits
// also use the low 16 bits as data (an alternate mask or a command code
// base); those bits act as the flags below all the same.
namespace FunctionFlags {
inline constexpr uint32_t ValueMap        = 0x7;         // map number 1..7 into ValueMapTable; 0 = none
inline constexpr uint32_t QuickRepeat     = 0x8;
inline constexpr uint32_t Boolean         = 0x10;
inline constexpr uint32_t UnitsFromOne    = 0x40;
inline constexpr uint32_t AllUnits        = 0x80;        // cleared at run time by the first non-zero unit
inline constexpr uint32_t DmeGroup        = 0x100;
inline constexpr uint32_t SwapOneTwo      = 0x400;
inline constexpr uint32_t Magneto         = 0x800;
inline constexpr uint32_t PressToggle     = 0x1000;
inline constexpr uint32_t ComRadio        = 0x2000;
inline constexpr uint32_t Coarse          = 0x4000;
inline constexpr uint32_t NeedsPower      = 0x8000;
inline constexpr uint32_t AutopilotMode   = 0x20000;
inline constexpr uint32_t AutopilotEngage = 0x40000;
inline constexpr uint32_t AltitudeSync    = 0x80000;
inline constexpr uint32_t MicSelect       = 0x100000;
inline constexpr uint32_t ReceiveSelect   = 0x200000;
inline constexpr uint32_t Scan            = 0x400000;
inline constexpr uint32_t SlowScan        = 0x800000;
inline constexpr uint32_t UnitOr          = 0x2000000;
inline constexpr uint32_t TankMap         = 0x4000000;
inline constexpr uint32_t CodeMinusValue  = 0x8000000;
inline constexpr uint32_t CodeFixed       = 0x10000000;
inline constexpr uint32_t CodeFromMask    = 0x20000000;
inline constexpr uint32_t CodePlusValue   = 0x40000000;
inline constexpr uint32_t External        = 0x80000000;

// Every bit above, for checking rows that carry no data in their low bits.
inline constexpr uint32_t AllKnown =
    ValueMap | QuickRepeat | Boolean | UnitsFromOne | AllUnits | DmeGroup | SwapOneTwo |
    Magneto | PressToggle | ComRadio | Coarse | NeedsPower | AutopilotMode | AutopilotEngage |
    AltitudeSync | MicSelect | ReceiveSelect | Scan | SlowScan | UnitOr | TankMap |
    CodeMinusValue | CodeFixed | CodeFromMask | CodePlusValue | External;
// The bits under which the low 16 bits are also data.
inline constexpr uint32_t LowBitsAreData =
    CodeMinusValue | CodeFixed | CodeFromMask | CodePlusValue | External;
inline constexpr uint32_t LowDataBits = 0xFFFF;
}  // namespace FunctionFlags

// The routines a row runs after its kind's action. They live with the code
// that owns what they touch (outputs, settings, autopilot actions), so the
// tables only name them; the row executor maps an id to the routine. Each
// takes the row's handlerArg as a signed 32-bit argument.
enum class HandlerId : uint32_t {
    None = 0,
    OutputsPowerOff,              // Avionics (arg 0), Battery (arg 1)
    ApTestButtonAction,
    ControlWheelSteeringAction,
    PitchTrimSwitchAction,
    ApTrimSwitchAction,
    AltPreArmAction,
    AltPreEngageAction,
    AudioPanelTestAction,
    StoreAutoBrake,
    // Encoder steps: the argument is the signed step (see the step actions).
    // Where an action takes fixed arguments besides the step, each fixed
    // combination is an id of its own.
    AltitudeTargetStep,           // (step, 0)
    AltitudeTargetStepCoarse,     // (step, 1)
    VerticalSpeedTargetStep,      // (step, 0)
    VerticalSpeedTargetStepCoarse,// (step, 1)
    AdfCardStep,
    HeadingIndicatorStep,
    CourseEncoderStep,
    HeadingTargetStep,
    AltimeterSettingStep,
    Course1Step,                  // CourseStep(0x0C4E, step, 0)
    Course2Step,                  // CourseStep(0x0C5E, step, 1)
    AirspeedTargetStep,
    AttitudeRefStep,
    N1ReferenceStep,
    SpeedReferenceStep,
    Count
};

// The program variables that kind 10 and 11 rows store into. All are 64-bit
// and start at 0, except dmeRmiSelect which starts at 1. The names are those
// the radio, display and output code use for them.
enum class VariableId : uint32_t {
    None = 0,
    radioOffBits,       // bit set: that COM radio is off
    navRadialBits,      // bit set: that NAV encoder tunes the active frequency
    dmeSource,
    dmeMode,
    dmeRmiSelect,
    adfMode,
    adfBfo,
    transponderMode,
    transponderIdent,
    Count
};

struct FunctionRow {
    uint32_t id;                             // function number carried in the message
    char name[kFunctionNameSize];            // empty name: end of the table
    FunctionKind kind;
    uint32_t flags = 0;                      // FunctionFlags
    uint16_t offsets[kRowOffsets] = {};      // per unit
    uint8_t size = 0;                        // bytes at offsets: 1, 2, 4, or 8 (a double); 0 if unused
    uint16_t mask = 0;                       // bit mask, command code, addend or index, by kind
    uint32_t params[kRowParams] = {};        // values, controls, watch items or limits, by kind
    // The 64-bit cell holds a number for kinds 4 and 5 (the value last
    // written, 0 at load) and 12 and 13 (control parameter, low 32 bits).
    // For kinds 10 and 11 the cell's role - which program variable to
    // change - is carried by `variable` instead of an address in `target`:
    // the variables belong to the code that reads them, so the table names
    // them and the executor resolves the name through one binding. That keeps
    // the table free of references into other files, keeps it constant-
    // initialised, and avoids a pointer squeezed into an integer whose width
    // differs between the 64-bit and 32-bit builds.
    uint64_t target = 0;
    VariableId variable = VariableId::None;  // kinds 10 and 11 only
    HandlerId handler = HandlerId::None;
    int32_t handlerArg = 0;                  // fixed for kind 1; set from the value for kinds 23-25
    uint32_t macroMask = 0;                  // from the macro file; 0 = no macro
    uint8_t lastValue[kLastValueUnits] = {}; // last value received per unit
};

// The first row carrying each function number below kIndexedFunctionIds, or
// -1: a received message looks its row up here instead of walking the
// table. Made from a table's load-time rows, where numbers and names never
// change afterwards (only the rows' settings do), it names the row a walk
// down the first count rows, stopping at the end row, finds.
constexpr uint32_t kIndexedFunctionIds = 512;
struct FunctionRowIndex {
    int16_t of[kIndexedFunctionIds];
};
template <size_t N>
constexpr FunctionRowIndex IndexFunctionRows(const FunctionRow (&rows)[N], int count) {
    FunctionRowIndex index{};
    for (int16_t& i : index.of) i = -1;
    for (int i = 0; i < count && i < static_cast<int>(N) && rows[i].name[0] != '\0'; ++i) {
        const uint32_t id = rows[i].id;
        if (id < kIndexedFunctionIds && index.of[id] < 0) index.of[id] = static_cast<int16_t>(i);
    }
    return index;
}

}  // namespace corv
