// Scenario files for corvane-sim: one command per line, '#' comments, words
// separated by blanks, "double quotes" around a word with blanks in it.
// Every line is checked before anything runs, so a slip on line 40 is
// reported before the first frame rather than after a minute of flight.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace runner {

// What a command does; the words after it are checked by ParseCommand.
enum class Op {
    Start, Stop, Ini, Macros, Attach, Detach, Replug, UnplugAll, ReplugAll, State, Aircraft, Power, Electrics,
    Switch, Hold, Turn, Axis, Raw, Junk, Frames, Advance, Show, Print,
    ExpectState, ExpectOutput, ExpectDisplay, ExpectLog, ExpectNoLog, ExpectDevice, ExpectSounds,
    // What the explorer's flights use as well (explore.h).
    Clock, Uptime, WrapIn, Rate, Faults, Outside, Starter, Menu, Pause, Check,
};

// A simulator state value's type, as the scenario names it.
enum class ValueType { U8, U16, U32, I16, I32, F64, Text };

// One output item of a virtual device, as it reports it in the start
// conversation: class, item number, index.
struct Item {
    uint8_t cls;
    uint16_t item;
    uint8_t index;
};

// An axis message's format byte: bit 7 signed, bit 6 calibrated (then the
// low bits are the calibration mode 1-6), else the low five bits are the raw
// value's width in bits. Without a format word an axis is 16 bits, unsigned,
// not calibrated.
constexpr uint8_t kAxisFormatCalibrated = 0x40;
constexpr uint8_t kAxisFormat16Bits = 16;

struct Command {
    Op op = Op::Print;
    std::string where;          // "file:line", for messages
    int variant = 0;            // 64 or 32: the line runs only in that build; 0: in both
    std::string device;         // the virtual device's name in the scenario (expect display: may be empty)
    std::string text;           // aircraft title, log text, show target, ini section ...
    std::string key, value;     // ini key and value; show's "all"; expected text value;
                                // expect output ... flashing: the flash row's name
    ValueType type = ValueType::U8;
    uint32_t offset = 0;        // state offset
    double number = 0;          // numeric state value
    uint16_t vendor = 0, product = 0;  // attach
    std::vector<Item> items;    // attach
    bool canBlank = false;      // attach: the device lists MetaData BlankDevice
    bool silent = false;        // attach: the device never answers the start request
    bool slowWrites = false;    // attach: the device's writes stay in flight past the start
    bool featureWrites = false; // attach: no output report; the device is told through feature reports
    uint16_t reportLength = 0;  // attach: the device's input report length (0: 64)
    uint32_t function = 0;      // switch, encoder or axis function number
    uint8_t unit = 0;
    int32_t amount = 0;         // switch value, detents, axis raw value (as 16 bits), junk count, hold ms
    bool fast = false;          // turn: turned fast
    uint8_t format = kAxisFormat16Bits;  // axis: the message's format byte
    uint16_t calibration[4] = {};        // axis: c1, c2, c3, c4 as sent
    uint64_t count = 0;         // frames, milliseconds; expect sounds: plays
    uint64_t stops = 0;         // expect sounds: stops
    uint8_t cls = 0;            // expect output
    uint16_t item = 0;          // expect output; expect display: the display number
    uint8_t index = 0;
    std::vector<uint8_t> bytes; // raw report
    bool on = false;            // power, electrics
};

// Splits one line into words. Returns false with *error for an unclosed quote
// or a quote in the middle of a word.
bool SplitWords(const std::string& line, std::vector<std::string>* words, std::string* error);

// Checks one line's words and fills *command; false with *error (without the
// place, which the caller adds).
bool ParseCommand(const std::vector<std::string>& words, Command* command, std::string* error);

// Reads and checks a whole file. On failure *error names "file:line:" and
// what is wrong; every malformed line is listed, not only the first.
bool ReadScenario(const std::string& path, std::vector<Command>* commands, std::string* error);

// Parses a text the same way (interactive lines, tests); `name` stands for
// the file name in messages.
bool ParseScenarioText(const std::string& text, const std::string& name, std::vector<Command>* commands,
                       std::string* error);

// The driver's tables whose functions commands name: switches (press,
// release, switch, hold), encoders (turn) and axes (axis).
enum class FunctionTable { Switch, Encoder, Axis };

struct FunctionName {
    uint32_t number;
    const char* name;
};
// The table's functions in the driver's table order.
std::vector<FunctionName> FunctionNames(FunctionTable table);
// A function of the table by name (case does not matter) or by number (any
// number 0 to 0xFFFF, so that functions the table lacks can be sent too).
bool ParseFunction(const std::string& word, FunctionTable table, uint32_t* function, std::string* error);
// What --list-switches prints: every switch, axis (with the routings the INI
// file may choose and the default) and encoder function, by number and name.
std::string FunctionListing();

// Names used in commands and on the panel.
const char* ClassWord(uint8_t cls);              // "Indicator", or null for classes without one
bool ClassFromWord(const std::string& word, uint8_t* cls);
const char* TypeWord(ValueType type);
uint32_t TypeSize(ValueType type);               // 0 for text

// Numbers: decimal, or hexadecimal with 0x.
bool ParseUnsigned(const std::string& word, uint64_t max, uint64_t* out);
bool ParseSigned(const std::string& word, int64_t min, int64_t max, int64_t* out);

// The one help text for commands (--help prints it; so does "help" at the prompt).
const char* CommandHelp();

}  // namespace runner
