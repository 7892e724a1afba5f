// Levers: yokes, pedals, throttle quadrants and trim wheels. One Analog
// message becomes one normalised value, routed per axis function to the
// simulator's own control offset ("Direct"), to the function's Tethra offset
// scaled to 0..128 ("Tethra"), or as a simulator control ("Control").
#pragma once

#include <cstdint>

namespace corv {

struct HidDevice;

// Routing codes; also the bits of an axis's allowed set.
constexpr uint8_t kRouteOff = 0;
constexpr uint8_t kRouteDirect = 1;
constexpr uint8_t kRouteTethra = 2;
constexpr uint8_t kRouteControl = 4;

constexpr int kAxisFunctions = 20;         // function numbers 1..20
constexpr int kAxisTethraUnits = 6;        // Tethra offsets per function, by unit
constexpr int kAxisFilterFunctions = 22;   // the change filter covers 0..21
constexpr int kAxisUnits = 256;            // the unit is a byte of the message
constexpr int kAxisShownUnits = 8;         // units whose last value is kept for viewers

struct AxisRow {
    uint8_t function;                      // 1..20, equal to its place + 1
    const char* name;                      // also the settings key
    uint8_t allowed;                       // routings the settings file may choose
    uint8_t defaultRouting;
    uint16_t tethra[kAxisTethraUnits];     // by unit; 0 = none
};

// The axis functions in number order: AxisTable[n - 1] is function n.
extern const AxisRow AxisTable[kAxisFunctions];

// The row of function n, or null outside 1..20.
const AxisRow* FindAxisRow(uint32_t function);

// Run-time state: routings (rebuilt by every settings load) and what the
// messages leave behind (kept for the whole run).
struct AxisState {
    uint8_t routing[kAxisFunctions];
    // Change filter: the last raw value per function and unit, so that one
    // lever never hides another unit of the same function.
    uint16_t lastRaw[kAxisFilterFunctions][kAxisUnits];
    bool cowlAllEngines;                   // unit 0 drives all four engines until another unit speaks
    int8_t brakeOwner[2];                  // per side (left, right): the pedal pair, -1 none
    int32_t brakeValue[2];
    // Per side and pedal pair: the last brake value and its Tethra value, so
    // that a brake let go by its owner follows the other pair still holding it.
    int32_t brakePairValue[2][2];
    int32_t brakePairTethra[2][2];
    uint32_t brakePairDevice[2][2];        // the HidDevice::holder of the device that sent it; 0: none
    // For viewers (the runner's panel): the last value each axis produced.
    int32_t lastValue[kAxisFunctions + 1][kAxisShownUnits];
    bool lastValueSeen[kAxisFunctions + 1][kAxisShownUnits];
};

extern AxisState g_axes;

// Analog message: unit at byte 2, function number at 3-4, raw value at 5-6,
// format at 10, calibration values c1, c2, c3, c4 at 11-18.
void HandleAnalogMessage(const uint8_t* message, HidDevice* device);

constexpr int kAxisRoutingValueSize = 58;  // a routing value is read up to 57 characters

// The routing a settings value gives the axis: the first of Direct, Tethra,
// Control (those the axis allows) and Off whose first three letters the value
// begins with, in any case; the default otherwise. *recognised (if given)
// says whether a routing was named. The axis must allow some routing.
uint8_t AxisRoutingFromText(const AxisRow& row, const char* value, bool* recognised);

// Reads the routing keys of the aircraft section; a routing equal to the
// default is removed from the file, any other written back in full.
void LoadAxisRouting(const char* section);

// The routing name written back for a routing code.
const char* AxisRoutingName(uint8_t routing);

// Everything back to load-time values (module reload, tests).
void ResetAxes();

}  // namespace corv
