// The switch table's rows. Each line holds one function: number, name, kind,
// flags, per-unit state offsets, value size, mask, params, the 64-bit target
// cell, the program variable (kinds 10 and 11), the handler and its argument.
// Flags stay one hexadecimal word per row, so a row reads as one line of
// data; the FunctionFlags names say what each bit means.
// macroMask and lastValue start at 0 in every row and are left out.
#include "tables/switch_table.h"

namespace corv {

namespace {

using K = FunctionKind;
using V = VariableId;
using H = HandlerId;

struct SwitchRows {
    FunctionRow rows[kSwitchTableRows + 1];
};

// The contents at load time. The first 97 rows are the functions with a
// behaviour of their own, in their fixed order, with four macro-only rows
// standing among them: SimCon (72) after AudTest, and SimInstr, SimMap,
// SimReset (75-77) between SimPause and SimStart. The rest of the macro-only
// functions follow GearInhibit. The order is visible in the macro index
// listing, and it decides which of the two rows for 130 a message reaches.
constexpr SwitchRows kLoadTimeRows = {{
    // id name                   kind                flags       offsets                                      size  mask    params                       target  variable             handler                        handlerArg
    { 41, "Alternator",          K::SetValue,        0x400090,   {0x3B78,0x3AB8,0x39F8,0x3938},               4,    0,      {},                          0,      V::None,             H::None,                       0},
    { 13, "AltAir",              K::SetValue,        0xC00090,   {0x3800,0x3740,0x3680,0x35C0},               8,    0,      {},                          0,      V::None,             H::None,                       0},
    { 15, "AntiIce",             K::SetValue,        0xC00090,   {0x337C,0x337D,0x08B2,0x094A,0x09E2,0x0A7A}, 1,    0,      {},                          0,      V::None,             H::None,                       0},
    { 72, "EngineAntiIce",       K::SetValue,        0xC00090,   {0x08B2,0x094A,0x09E2,0x0A7A},               1,    0,      {},                          0,      V::None,             H::None,                       0},
    { 44, "EngineDeice",         K::SetValue,        0xC00090,   {0x08B2,0x094A,0x09E2,0x0A7A},               1,    0,      {},                          0,      V::None,             H::None,                       0},
    { 73, "WingAntiIce",         K::SetValue,        0xC00010,   {0x337D},                                    1,    0,      {},                          0,      V::None,             H::None,                       0},
    { 23, "WingDeice",           K::SetValue,        0xC00010,   {0x337D},                                    1,    0,      {},                          0,      V::None,             H::None,                       0},
    { 16, "PropDeice",           K::SetValue,        0xC00010,   {0x337C},                                    1,    0,      {},                          0,      V::None,             H::None,                       0},
    { 26, "ApDisconnect",        K::WriteStored,     0x80,       {0x07BC,0x0808},                             4,    0,      {},                          0,      V::None,             H::None,                       0},
    {  2, "Avionics",            K::SetValue,        0x400010,   {0x2E80},                                    4,    0,      {},                          0,      V::None,             H::OutputsPowerOff,            0},
    { 40, "Battery",             K::SetValue,        0x2400010,  {0x281C},                                    4,    0,      {},                          0,      V::None,             H::OutputsPowerOff,            1},
    { 35, "CowlFlaps",           K::StepRatio,       0x8E,       {0x37F0,0x3730,0x3670,0x35B0},               0,    0,      {},                          0,      V::None,             H::None,                       0},
    { 34, "FuelBoost",           K::UnitBit,         0x400010,   {0x3125},                                    1,    0,      {},                          0,      V::None,             H::None,                       0},
    { 11, "Flaps",               K::RepeatControl,   0xB,        {},                                          0,    0,      {0x100DF, 0, 0, 0, 0x100DE}, 0,      V::None,             H::None,                       0},
    { 36, "FuelSelect",          K::SetValue,        0x400480,   {0x3880,0x37C0,0x3700,0x3640},               4,    0,      {},                          0,      V::None,             H::None,                       0},
    {175, "TankSelect",          K::SetValue,        0x4400080,  {0x3880,0x37C0,0x3700,0x3640},               4,    0,      {},                          0,      V::None,             H::None,                       0},
    {  4, "LandingGear",         K::SendControl,     0x400000,   {0x0BE8},                                    4,    0,      {0x1021F, 0, 0, 0, 0x10220}, 0,      V::None,             H::None,                       0},
    { 18, "LandingLight",        K::SetBits,         0x400000,   {0x0D0C},                                    2,    0x0004, {},                          0,      V::None,             H::None,                       0},
    { 43, "Magneto",             K::SetValue,        0x400888,   {0x0892,0x092A,0x09C2,0x0A5A},               2,    0,      {},                          0,      V::None,             H::None,                       0},
    {  5, "Nav",                 K::SetBits,         0x400000,   {0x0D0C},                                    2,    0x0023, {},                          0,      V::None,             H::None,                       0},
    { 12, "ParkingBrake",        K::ChooseValue,     0x400000,   {0x0BC8},                                    2,    0,      {0, 0, 0, 0, 32767},         0,      V::None,             H::None,                       0},
    {  1, "PropSync",            K::SetValue,        0x400010,   {0x2EC8},                                    4,    0,      {},                          0,      V::None,             H::None,                       0},
    {  6, "Strobe",              K::SetBits,         0x400000,   {0x0D0C},                                    2,    0x0010, {},                          0,      V::None,             H::None,                       0},
    { 19, "TaxiLight",           K::SetBits,         0x400000,   {0x0D0C},                                    2,    0x0008, {},                          0,      V::None,             H::None,                       0},
    {  7, "Beacon",              K::SetBits,         0x400000,   {0x0D0C},                                    2,    0x0002, {},                          0,      V::None,             H::None,                       0},
    { 14, "PitotHeat",           K::SendControl,     0x400000,   {0x029C},                                    1,    0,      {0x10219, 0, 0, 0, 0x10218}, 0,      V::None,             H::None,                       0},
    { 77, "Com1On",              K::VariableBits,    0x9000,     {},                                          0,    0x0001, {4, 38},                     0,      V::radioOffBits,     H::None,                       0},
    { 78, "Com1Swap",            K::SwapFrequencies, 0x9000,     {},                                          0,    0x0001, {4, 38},                     0,      V::None,             H::None,                       0},
    { 80, "Com2On",              K::VariableBits,    0x9000,     {},                                          0,    0x0002, {37, 39},                    0,      V::radioOffBits,     H::None,                       0},
    { 81, "Com2Swap",            K::SwapFrequencies, 0x9000,     {},                                          0,    0x0002, {37, 39},                    0,      V::None,             H::None,                       0},
    { 83, "Nav1Radial",          K::VariableBits,    0x9000,     {},                                          0,    0x0001, {6, 40},                     0,      V::navRadialBits,    H::None,                       0},
    { 84, "Nav1Swap",            K::SwapFrequencies, 0x9000,     {},                                          0,    0,      {5, 40},                     0,      V::None,             H::None,                       0},
    { 85, "Nav1Ident",           K::SendControl,     0x9000,     {},                                          0,    0,      {0x10132},                   0,      V::None,             H::None,                       0},
    { 86, "Nav2Radial",          K::VariableBits,    0x9000,     {},                                          0,    0x0002, {8, 41},                     0,      V::navRadialBits,    H::None,                       0},
    { 87, "Nav2Swap",            K::SwapFrequencies, 0x9000,     {},                                          0,    0,      {7, 41},                     0,      V::None,             H::None,                       0},
    { 88, "Nav2Ident",           K::SendControl,     0x9000,     {},                                          0,    0,      {0x10133},                   0,      V::None,             H::None,                       0},
    { 89, "DmeMode1",            K::SetVariable,     0x100,      {},                                          0,    0,      {11, 12, 5, 0, 13, 14, 7},   0,      V::dmeSource,        H::None,                       0},
    { 90, "DmeMode2",            K::SetVariable,     0x400000,   {},                                          0,    0,      {11, 12, 5, 13, 14, 7},      0,      V::dmeMode,          H::None,                       0},
    { 92, "DmeRmi",              K::SetVariable,     0x400100,   {},                                          0,    0x0001, {11, 12, 5, 0, 13, 14, 7},   0,      V::dmeRmiSelect,     H::None,                       0},
    { 93, "AdfAdf",              K::VariableBits,    0x9000,     {},                                          0,    0x0001, {9, 10},                     0,      V::adfMode,          H::None,                       0},
    { 97, "AdfBfo",              K::VariableBits,    0x9000,     {},                                          0,    0x0001, {9, 10},                     0,      V::adfBfo,           H::None,                       0},
    { 95, "AdfIdent",            K::SendControl,     0x9000,     {},                                          0,    0,      {0x10136},                   0,      V::None,             H::None,                       0},
    { 94, "AdfSwap",             K::AdfExchange,     0x9000,     {},                                          0,    0,      {9, 77, 10, 78},             0,      V::None,             H::None,                       0},
    { 98, "AdfFlt",              K::AdfFltEt,        0x9000,     {},                                          0,    0,      {},                          0,      V::None,             H::None,                       0},
    { 99, "AdfSet",              K::AdfSetRst,       0x8000,     {},                                          0,    0,      {},                          0,      V::None,             H::None,                       0},
    {101, "TxpndrIdent",         K::SetVariable,     0x9000,     {},                                          0,    0,      {15},                        0,      V::transponderIdent, H::None,                       0},
    {100, "TxpndrMode",          K::SetVariable,     0x400000,   {},                                          0,    0,      {15},                        0,      V::transponderMode,  H::None,                       0},
    { 57, "ApEngage",            K::ToggleValue,     0x48080,    {0x07BC,0x0808},                             4,    0,      {},                          0,      V::None,             H::None,                       0},
    { 63, "ApFd",                K::ToggleValue,     0x8000,     {0x2EE0},                                    4,    0,      {},                          0,      V::None,             H::None,                       0},
    { 48, "ApAltitude",          K::ToggleValue,     0xA8000,    {0x07D0},                                    4,    0,      {},                          0,      V::None,             H::None,                       0},
    { 53, "ApHdg",               K::ToggleValue,     0x28000,    {0x07C8},                                    4,    0,      {},                          0,      V::None,             H::None,                       0},
    { 56, "ApNav",               K::ToggleValue,     0x28000,    {0x07C4},                                    4,    0,      {},                          0,      V::None,             H::None,                       0},
    { 50, "ApApr",               K::ToggleValue,     0x28080,    {0x0800,0x07FC},                             4,    0,      {},                          0,      V::None,             H::None,                       0},
    { 52, "ApBc",                K::ToggleValue,     0x28000,    {0x0804},                                    4,    0,      {},                          0,      V::None,             H::None,                       0},
    { 64, "ApTestBtn",           K::CallHandler,     0x8000,     {},                                          0,    0,      {},                          0,      V::None,             H::ApTestButtonAction,         0},
    { 27, "Cws",                 K::HandlerRepeat,   0x8000,     {},                                          0,    0,      {},                          0,      V::None,             H::ControlWheelSteeringAction, 0},
    { 25, "PitchTrim",           K::CallHandler,     0x8000,     {},                                          0,    0,      {},                          0,      V::None,             H::PitchTrimSwitchAction,      0},
    {  3, "PitchTrimMust",       K::CallHandler,     0x8000,     {},                                          0,    0,      {},                          0,      V::None,             H::PitchTrimSwitchAction,      0},
    { 59, "ApTrim",              K::CallHandler,     0x28000,    {},                                          0,    0,      {},                          0,      V::None,             H::ApTrimSwitchAction,         0},
    {114, "AltPreArm",           K::CallHandler,     0x29000,    {},                                          0,    0,      {},                          0,      V::None,             H::AltPreArmAction,            0},
    {113, "AltPreEng",           K::CallHandler,     0x29000,    {},                                          0,    0,      {},                          0,      V::None,             H::AltPreEngageAction,         0},
    {115, "AltPreAltVs",         K::AltPreselect,    0x428000,   {},                                          0,    0,      {},                          0,      V::None,             H::None,                       0},
    {185, "AudCom1Mic",          K::ToggleBits,      0x108000,   {0x3122},                                    1,    0x0080, {},                          0,      V::None,             H::None,                       0},
    {186, "AudCom2Mic",          K::ToggleBits,      0x108000,   {0x3122},                                    1,    0x0040, {},                          0,      V::None,             H::None,                       0},
    {177, "AudCom1",             K::ToggleBits,      0x208000,   {0x3122},                                    1,    0x0080, {},                          0,      V::None,             H::None,                       0},
    {178, "AudCom2",             K::ToggleBits,      0x208000,   {0x3122},                                    1,    0x0040, {},                          0,      V::None,             H::None,                       0},
    {179, "AudNav1",             K::ToggleBits,      0x8000,     {0x3122},                                    1,    0x0010, {},                          0,      V::None,             H::None,                       0},
    {180, "AudNav2",             K::ToggleBits,      0x8000,     {0x3122},                                    1,    0x0008, {},                          0,      V::None,             H::None,                       0},
    {176, "AudMkrMute",          K::ToggleBits,      0x8000,     {0x3122},                                    1,    0x0004, {},                          0,      V::None,             H::None,                       0},
    {181, "AudDme",              K::ToggleBits,      0x8000,     {0x3122},                                    1,    0x0002, {},                          0,      V::None,             H::None,                       0},
    {182, "AudAdf",              K::ToggleBits,      0x8000,     {0x3122},                                    1,    0x0001, {},                          0,      V::None,             H::None,                       0},
    {183, "AudTest",             K::CallHandler,     0x8000,     {},                                          0,    0,      {},                          0,      V::None,             H::AudioPanelTestAction,       0},
    {173, "SimCon",              K::MacroOnly,       0x0},
    {171, "SimFreeze",           K::ToggleValue,     0x0,        {0x0262},                                    2,    0,      {},                          0,      V::None,             H::None,                       0},
    {  9, "SimPause",            K::ToggleValue,     0x0,        {0x0262},                                    2,    0,      {},                          0,      V::None,             H::None,                       0},
    {174, "SimInstr",            K::MacroOnly,       0x0},
    {172, "SimMap",              K::MacroOnly,       0x0},
    {169, "SimReset",            K::MacroOnly,       0x0},
    {170, "SimStart",            K::ToggleValue,     0x0,        {0x0B20},                                    2,    0,      {},                          0,      V::None,             H::None,                       0},
    {126, "AnnTest",             K::PressBits,       0x0,        {0x560D},                                    1,    0x0001, {},                          0,      V::None,             H::None,                       0},
    {128, "LowerDU",             K::DuCommand,       0x80000262, {0x6DB3,0x4380},                             1,    0x0008, {},                          0,      V::None,             H::None,                       0},
    {127, "MainDU",              K::MainDuSelect,    0x40000258, {},                                          0,    0,      {},                          0,      V::None,             H::None,                       0},
    {121, "ApPRST",              K::PanelCommand,    0xA0000004, {0x5562,0x6DB4},                             1,    0x005A, {},                          0,      V::None,             H::None,                       0},
    {122, "AtPRST",              K::PanelCommand,    0xA0000008, {0x5562,0x6DB4},                             1,    0x005B, {},                          0,      V::None,             H::None,                       0},
    {123, "FmcPRST",             K::PanelCommand,    0xA0000010, {0x5562,0x6DB4},                             1,    0x005C, {},                          0,      V::None,             H::None,                       0},
    {138, "FuelFlow",            K::DuCommand,       0x8800019E, {0x7103},                                    1,    0x0003, {},                          0,      V::None,             H::None,                       0},
    {124, "N1set",               K::SetValue,        0x0,        {0x550A},                                    2,    0,      {},                          0,      V::None,             H::None,                       0},
    {125, "SpeedRef",            K::SetValue,        0x0,        {0x5509},                                    1,    0,      {},                          0,      V::None,             H::None,                       0},
    { 67, "AutoBrake",           K::CallHandler,     0x0,        {},                                          0,    0,      {},                          0,      V::None,             H::StoreAutoBrake,             0},
    { 68, "AutoBrakeEng",        K::PressBits,       0x80000001, {0x5424,0x7104},                             1,    0x0008, {},                          0,      V::None,             H::None,                       0},
    { 69, "AutoBrakeSys",        K::PressBits,       0x80000002, {0x5424,0x7104},                             1,    0x0001, {},                          0,      V::None,             H::None,                       0},
    {203, "RMI1",                K::DuCommand,       0x48000169, {},                                          0,    0,      {},                          0,      V::None,             H::None,                       0},
    {204, "RMI2",                K::DuCommand,       0x4800016C, {},                                          0,    0,      {},                          0,      V::None,             H::None,                       0},
    {139, "GpwsSystemtest",      K::SetBits,         0x80000001, {0x5562,0x7100},                             1,    0,      {},                          0,      V::None,             H::None,                       0},
    {120, "BelowGSInh",          K::ToggleBits,      0x80000002, {0x5562,0x7100},                             1,    0x0001, {},                          0,      V::None,             H::None,                       0},
    {140, "FlapInhibit",         K::SetBits,         0x80000008, {0x5562,0x7100},                             1,    0x0004, {},                          0,      V::None,             H::None,                       0},
    {141, "GearInhibit",         K::SetBits,         0x80000004, {0x5562,0x7100},                             1,    0x0002, {},                          0,      V::None,             H::None,                       0},
    // Function numbers with no built-in behaviour: a macro, or nothing.
    {130, "BusStabTrim",         K::MacroOnly,       0x0},
    {191, "AudTestAll",          K::MacroOnly,       0x8000},
    {190, "AudCopilot",          K::MacroOnly,       0x8000},
    {187, "AudCom12Mic",         K::MacroOnly,       0x8000},
    {189, "AudPilot",            K::MacroOnly,       0x8000},
    {184, "AudSens",             K::MacroOnly,       0x8000},
    {188, "AudSpkr",             K::MacroOnly,       0x8000},
    { 96, "AdfAntennaMode",      K::MacroOnly,       0x8000},
    { 47, "ApOn",                K::MacroOnly,       0x0},
    {146, "AcPack",              K::MacroOnly,       0x0},
    {117, "AcSelector",          K::MacroOnly,       0x0},
    {153, "AltFlaps",            K::MacroOnly,       0x0},
    {152, "AltFlapsMaster",      K::MacroOnly,       0x0},
    {149, "ApuBleedAir",         K::MacroOnly,       0x0},
    {143, "ApuGenerator",        K::MacroOnly,       0x0},
    { 49, "ApAltSelect",         K::MacroOnly,       0x0},
    { 65, "ApAutothrottle",      K::MacroOnly,       0x0},
    { 51, "ApBankLimit",         K::MacroOnly,       0x0},
    { 54, "ApIAS",               K::MacroOnly,       0x0},
    { 55, "ApMaster",            K::MacroOnly,       0x0},
    { 58, "ApSoftRide",          K::MacroOnly,       0x0},
    { 60, "ApVorApr",            K::MacroOnly,       0x0},
    { 61, "ApVS",                K::MacroOnly,       0x0},
    { 62, "ApYawDamper",         K::MacroOnly,       0x0},
    { 37, "AuxFuelBoost",        K::MacroOnly,       0x0},
    { 29, "AutoFeather",         K::MacroOnly,       0x0},
    { 45, "AutoIgnition",        K::MacroOnly,       0x0},
    {144, "BusTransfer",         K::MacroOnly,       0x0},
    {165, "CabinOutflow",        K::MacroOnly,       0x0},
    {196, "CabinPressDump",      K::MacroOnly,       0x0},
    { 76, "CarbHeater",          K::MacroOnly,       0x0},
    { 79, "Com1Speaker",         K::MacroOnly,       0x0},
    { 82, "Com2Speaker",         K::MacroOnly,       0x0},
    {158, "ControlPanel",        K::MacroOnly,       0x0},
    {116, "DcSelector",          K::MacroOnly,       0x0},
    {166, "DigPressMode",        K::MacroOnly,       0x0},
    {157, "DisplaySource",       K::MacroOnly,       0x0},
    { 70, "Eicas",               K::MacroOnly,       0x0},
    {194, "ElevTrimDisco",       K::MacroOnly,       0x0},
    {192, "ElevTrimOnOff",       K::MacroOnly,       0x0},
    {164, "EmergencyExit",       K::MacroOnly,       0x0},
    {148, "EngineBleedAir",      K::MacroOnly,       0x0},
    {200, "EngineFireWarnTest",  K::MacroOnly,       0x0},
    {199, "EngineIgnitionStart", K::MacroOnly,       0x0},
    {130, "EngineOverheatTest",  K::MacroOnly,       0x0},
    {163, "EquipCoolExh",        K::MacroOnly,       0x0},
    {162, "EquipCoolSup",        K::MacroOnly,       0x0},
    {198, "ExternalPower",       K::MacroOnly,       0x0},
    {133, "ExtinguishTest",      K::MacroOnly,       0x0},
    {132, "FaultTest",           K::MacroOnly,       0x0},
    {201, "FirewallShut",        K::MacroOnly,       0x0},
    {197, "Flaps3WayKAir",       K::MacroOnly,       0x0},
    {150, "FlightControlA",      K::MacroOnly,       0x0},
    {156, "FMC",                 K::MacroOnly,       0x0},
    { 17, "FuelCross",           K::MacroOnly,       0x0},
    {129, "FuelCutoff",          K::MacroOnly,       0x0},
    {142, "Generator",           K::MacroOnly,       0x0},
    { 71, "GoAround",            K::MacroOnly,       0x0},
    {112, "GpsAptVor",           K::MacroOnly,       0x0},
    {108, "GpsAux",              K::MacroOnly,       0x0},
    {107, "GpsCalc",             K::MacroOnly,       0x0},
    {109, "GpsDirTo",            K::MacroOnly,       0x0},
    {111, "GpsEnt",              K::MacroOnly,       0x0},
    {106, "GpsFpl",              K::MacroOnly,       0x0},
    {110, "GpsMsg",              K::MacroOnly,       0x0},
    {104, "GpsNav",              K::MacroOnly,       0x0},
    {103, "GpsNavGps",           K::MacroOnly,       0x0},
    {102, "GpsOn",               K::MacroOnly,       0x0},
    {105, "GpsWpt",              K::MacroOnly,       0x0},
    { 46, "IceVane",             K::MacroOnly,       0x0},
    { 28, "Inverter",            K::MacroOnly,       0x0},
    {155, "IRS",                 K::MacroOnly,       0x0},
    {147, "IsolationValve",      K::MacroOnly,       0x0},
    {137, "GearHornCutout",      K::MacroOnly,       0x0},
    { 30, "LandLtsInbd",         K::MacroOnly,       0x0},
    { 31, "LandLtsOutbd",        K::MacroOnly,       0x0},
    {205, "MomentaryFuelQty",    K::MacroOnly,       0x0},
    { 38, "No1FuelPump",         K::MacroOnly,       0x0},
    { 39, "No2FuelPump",         K::MacroOnly,       0x0},
    { 75, "Radio",               K::MacroOnly,       0x0},
    {145, "RecircFan",           K::MacroOnly,       0x0},
    {195, "RudderBoost",         K::MacroOnly,       0x0},
    { 33, "RunwayTurnLt",        K::MacroOnly,       0x0},
    {151, "Spoiler",             K::MacroOnly,       0x0},
    {135, "StabTrimAP",          K::MacroOnly,       0x0},
    {134, "StabTrimMain",        K::MacroOnly,       0x0},
    {136, "StabTrimOvride",      K::MacroOnly,       0x0},
    {167, "StallWarnTest",       K::MacroOnly,       0x0},
    {168, "PropGovTest",         K::MacroOnly,       0x0},
    {154, "VhfNav",              K::MacroOnly,       0x0},
    {202, "VoltMtrBusSel",       K::MacroOnly,       0x0},
    {160, "WindowHeatFwd",       K::MacroOnly,       0x0},
    {159, "WindowHeatSide",      K::MacroOnly,       0x0},
    {161, "WindowHeatTest",      K::MacroOnly,       0x0},
    { 74, "WingAntIceTest",      K::MacroOnly,       0x0},
    {206, "PushSquelch",         K::MacroOnly,       0x0},
    {207, "PushIdent",           K::MacroOnly,       0x0},
    {208, "PushCV",              K::MacroOnly,       0x0},
    {209, "PushCursor",          K::MacroOnly,       0x0},
    {210, "Comflip",             K::MacroOnly,       0x0},
    {211, "NavFlip",             K::MacroOnly,       0x0},
    {212, "RangeUp",             K::MacroOnly,       0x0},
    {213, "RangeDn",             K::MacroOnly,       0x0},
    {214, "DirectTo",            K::MacroOnly,       0x0},
    {215, "Menu",                K::MacroOnly,       0x0},
    {216, "Clear",               K::MacroOnly,       0x0},
    {217, "Enter",               K::MacroOnly,       0x0},
    {218, "Cdi",                 K::MacroOnly,       0x0},
    {219, "Obs",                 K::MacroOnly,       0x0},
    {220, "Message",             K::MacroOnly,       0x0},
    {221, "FlightPlan",          K::MacroOnly,       0x0},
    {222, "Procedures",          K::MacroOnly,       0x0},
    {223, "VerticalNav",         K::MacroOnly,       0x0},
    {224, "ElecTrimAvail",       K::MacroOnly,       0x0},
    {225, "AltPreslAvail",       K::MacroOnly,       0x0},
    {226, "ECUtest",             K::MacroOnly,       0x0},
    {227, "ECUswap",             K::MacroOnly,       0x0},
    {228, "GearHornTest",        K::MacroOnly,       0x0},
    { 10, "EngineMaster",        K::MacroOnly,       0x0},
    { 42, "EngineStart",         K::MacroOnly,       0x0},
    {  8, "EvntMotrStop",        K::MacroOnly,       0x0},
    { 20, "BattMBusTie",         K::MacroOnly,       0x0},
    { 21, "StrtrDiseng",         K::MacroOnly,       0x0},
    { 22, "Ignition",            K::MacroOnly,       0x0},
    { 24, "WindowDeice",         K::MacroOnly,       0x0},
    { 32, "EmgGearExt",          K::MacroOnly,       0x0},
    {118, "AntiColl",            K::MacroOnly,       0x0},
    {119, "SbyBatt",             K::MacroOnly,       0x0},
    {131, "ArtexELT",            K::MacroOnly,       0x0},
    {229, "G1kApEng",            K::MacroOnly,       0x0},
    {230, "G1kYD",               K::MacroOnly,       0x0},
    {231, "G1kFD",               K::MacroOnly,       0x0},
    {232, "G1kHdg",              K::MacroOnly,       0x0},
    {233, "G1kNav",              K::MacroOnly,       0x0},
    {234, "G1kApr",              K::MacroOnly,       0x0},
    {235, "G1kVS",               K::MacroOnly,       0x0},
    {236, "G1kFLC",              K::MacroOnly,       0x0},
    {237, "G1kTrim",             K::MacroOnly,       0x0},
    {238, "G1kAlt",              K::MacroOnly,       0x0},
    {239, "G1kVnav",             K::MacroOnly,       0x0},
    {240, "G1kBC",               K::MacroOnly,       0x0},
    {241, "G1kDTO",              K::MacroOnly,       0x0},
    {242, "G1kMenu",             K::MacroOnly,       0x0},
    {243, "G1kFPL",              K::MacroOnly,       0x0},
    {244, "G1kProc",             K::MacroOnly,       0x0},
    {245, "G1kClr",              K::MacroOnly,       0x0},
    {246, "G1kEnt",              K::MacroOnly,       0x0},
    {247, "G1kSK1",              K::MacroOnly,       0x0},
    {248, "G1kSK2",              K::MacroOnly,       0x0},
    {249, "G1kSK3",              K::MacroOnly,       0x0},
    {250, "G1kSK4",              K::MacroOnly,       0x0},
    {251, "G1kSK5",              K::MacroOnly,       0x0},
    {252, "G1kSK6",              K::MacroOnly,       0x0},
    {253, "G1kSK7",              K::MacroOnly,       0x0},
    {254, "G1kSK8",              K::MacroOnly,       0x0},
    {255, "G1kSK9",              K::MacroOnly,       0x0},
    {256, "G1kSK10",             K::MacroOnly,       0x0},
    {257, "G1kSK11",             K::MacroOnly,       0x0},
    {258, "G1kSK12",             K::MacroOnly,       0x0},
    {259, "G1kPushID",           K::MacroOnly,       0x0},
    {260, "G1kNav12",            K::MacroOnly,       0x0},
    {261, "G1kNavFlip",          K::MacroOnly,       0x0},
    {262, "G1kHdgSync",          K::MacroOnly,       0x0},
    {263, "G1kAltPB",            K::MacroOnly,       0x0},
    {264, "G1kComFlip",          K::MacroOnly,       0x0},
    {265, "G1kSquelch",          K::MacroOnly,       0x0},
    {266, "G1kCOM12",            K::MacroOnly,       0x0},
    {267, "G1kJoyUp",            K::MacroOnly,       0x0},
    {268, "G1kJoyDn",            K::MacroOnly,       0x0},
    {269, "G1kJoyL",             K::MacroOnly,       0x0},
    {270, "G1kJoyR",             K::MacroOnly,       0x0},
    {271, "G1kJoyUpL",           K::MacroOnly,       0x0},
    {272, "G1kJoyUpR",           K::MacroOnly,       0x0},
    {273, "G1kJoyDnL",           K::MacroOnly,       0x0},
    {274, "G1kJoyDnR",           K::MacroOnly,       0x0},
    {275, "G1kJoyBtn",           K::MacroOnly,       0x0},
    {276, "G1kCrsCtrCDI",        K::MacroOnly,       0x0},
    {277, "G1kCrsr",             K::MacroOnly,       0x0},
    {278, "G1kDisBack",          K::MacroOnly,       0x0},
    {279, "G1kTrimUp",           K::MacroOnly,       0x0},
    {280, "G1kTrimDn",           K::MacroOnly,       0x0},
    {281, "G1kDisBack2",         K::MacroOnly,       0x0},
    {285, "HdgSync",             K::MacroOnly,       0x0},
    {286, "AudPlay",             K::MacroOnly,       0x0},
    {287, "AudAux",              K::MacroOnly,       0x0},
    {288, "AudManSq",            K::MacroOnly,       0x0},
    {289, "AudVolSq",            K::MacroOnly,       0x0},
    {290, "AudCom3Mic",          K::MacroOnly,       0x0},
    {291, "AudCom3",             K::MacroOnly,       0x0},
    {292, "AudTel",              K::MacroOnly,       0x0},
    {293, "AudPA",               K::MacroOnly,       0x0},
    {},
}};

// The live copy the executor and the macro refresh change.
SwitchRows g_switchRows = kLoadTimeRows;

}  // namespace

// A reference to the live rows rather than the array itself, so that one set
// of row lines serves both as the live table and as the load-time image that
// ResetSwitchTable restores; both are constant-initialised.
FunctionRow (&SwitchTable)[kSwitchTableRows + 1] = g_switchRows.rows;

namespace {

// Every received switch message looks its row up by function number. The
// numbers and names of the rows never change after load (only their
// settings do), so the first row of each number is found once, here, from
// the load-time rows: the same row the walk down the table finds.
constexpr uint32_t kIndexedIds = 512;
struct RowIndex {
    int16_t of[kIndexedIds];
};
constexpr RowIndex kRowIndex = [] {
    RowIndex index{};
    for (int16_t& i : index.of) i = -1;
    for (int i = 0; kLoadTimeRows.rows[i].name[0] != '\0'; ++i) {
        const uint32_t id = kLoadTimeRows.rows[i].id;
        if (id < kIndexedIds && index.of[id] < 0) index.of[id] = static_cast<int16_t>(i);
    }
    return index;
}();

}  // namespace

int FindSwitchRowIndex(uint32_t id) {
    if (id < kIndexedIds) return kRowIndex.of[id];
    for (int i = 0; SwitchTable[i].name[0] != '\0'; ++i) {
        if (SwitchTable[i].id == id) return i;
    }
    return -1;
}

const FunctionRow* FindSwitchRow(uint32_t id) {
    const int i = FindSwitchRowIndex(id);
    return i < 0 ? nullptr : &SwitchTable[i];
}

void ResetSwitchTable() {
    g_switchRows = kLoadTimeRows;
}

}  // namespace corv
