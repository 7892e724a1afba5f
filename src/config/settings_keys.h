// Every key of the settings file outside the axis routings (those are the
// names of the axis table): where it lives, what a missing key stands for and
// when the driver writes it. The load reads and writes through these rows, and
// the user guide's settings reference is checked against them.
#pragma once

#include <cstdint>

#include "base/settings.h"

namespace corv {

// The section name of a row whose key lives in the aircraft section chosen
// by the load: "Config" or "Config.<suffix>".
inline constexpr const char* kAircraftSection = "Config";

enum class WriteBack : uint8_t {
    Never,        // only read; the file keeps what the user wrote, or nothing
    WhenMissing,  // a missing key is appended with its default
    Always,       // the value in use is written back at every load
    OnStore,      // written whenever the driver stores a new value
};

enum class InVariant : uint8_t { Both, Only64 };

// When an edit of the key reaches the driver.
enum class Applies : uint8_t {
    AtEachLoad,   // at start and at every aircraft change
    AtStart,      // only at start: the console opens with the log
    OneWay,       // a reload can switch it one way only; back needs a restart
};

struct SettingKey {
    int id;                // its SettingId, checked against its place
    const char* section;
    const char* key;
    const char* fallback;  // the value a missing key stands for; null: none, nothing is applied
    WriteBack write;
    InVariant variant;
    Applies applies;
};

// Row numbers of kSettingKeys.
enum SettingId : int {
    kKeyMainDU,
    kKeyMainDUtempTSR,
    kKeyNoSounds,
    kKeyFlashAPcapts,
    kKeyFlashMarkers,
    kKeyFlashTransponder,
    kKeyFlashADFindicator,
    kKeyDMEuseRMIselect,
    kKeyIgnoreRMIswitches,
    kKeyUsingProsim,
    kKeyPSUchecklistTimer,
    kKeyConsole,
    kKeyLogComms,
    kKeyLogData,
    kKeyLogDecode,
    kKeyLogDevices,
    kKeyLogDeviceChanges,
    kKeyLogToDebugger,
    kKeyLogIPCwrites,
    kKeyLogMacroNames,
    kKeyLogLoopActions,
    kKeyLogTxData,
    kKeyLogReadCounts,
    kKeyLogSysEng,
    kKeyTestInputs,
    kKeyTrimRange,
    kKeyApBeepWave,
    kKeyAlertWave,
    kKeyMacroFilename,
    kKeyAutoBrake,
    kSettingKeyCount,
};

// In load order, which is also the order in which missing keys are appended
// to a new file.
//  id                     section            key                  default            written back            builds            applies
inline constexpr SettingKey kSettingKeys[kSettingKeyCount] = {
    {kKeyMainDU,            "Options",         "MainDU",            "0",               WriteBack::Never,       InVariant::Both, Applies::AtEachLoad},
    {kKeyMainDUtempTSR,     "Options",         "MainDUtempTSR",     "No",              WriteBack::Never,       InVariant::Both, Applies::OneWay},
    {kKeyNoSounds,          "Options",         "NoSounds",          "No",              WriteBack::Never,       InVariant::Both, Applies::OneWay},
    {kKeyFlashAPcapts,      "Options",         "FlashAPcapts",      "Yes",             WriteBack::WhenMissing, InVariant::Both, Applies::AtEachLoad},
    {kKeyFlashMarkers,      "Options",         "FlashMarkers",      "Yes",             WriteBack::WhenMissing, InVariant::Both, Applies::AtEachLoad},
    {kKeyFlashTransponder,  "Options",         "FlashTransponder",  "Yes",             WriteBack::WhenMissing, InVariant::Both, Applies::AtEachLoad},
    {kKeyFlashADFindicator, "Options",         "FlashADFindicator", "Yes",             WriteBack::WhenMissing, InVariant::Both, Applies::AtEachLoad},
    {kKeyDMEuseRMIselect,   "Options",         "DMEuseRMIselect",   "Yes",             WriteBack::WhenMissing, InVariant::Both, Applies::AtEachLoad},
    {kKeyIgnoreRMIswitches, "Options",         "IgnoreRMIswitches", "No",              WriteBack::Never,       InVariant::Both, Applies::OneWay},
    {kKeyUsingProsim,       "Options",         "UsingProsim",       "No",              WriteBack::WhenMissing, InVariant::Both, Applies::OneWay},
    {kKeyPSUchecklistTimer, "Options",         "PSUchecklistTimer", "0",               WriteBack::WhenMissing, InVariant::Both, Applies::AtEachLoad},
    {kKeyConsole,           "Debug",           "Console",           "No",              WriteBack::WhenMissing, InVariant::Both, Applies::AtStart},
    {kKeyLogComms,          "Debug",           "LogComms",          "No",              WriteBack::WhenMissing, InVariant::Both, Applies::AtEachLoad},
    {kKeyLogData,           "Debug",           "LogData",           "No",              WriteBack::WhenMissing, InVariant::Both, Applies::AtEachLoad},
    {kKeyLogDecode,         "Debug",           "LogDecode",         "No",              WriteBack::WhenMissing, InVariant::Both, Applies::AtEachLoad},
    {kKeyLogDevices,        "Debug",           "LogDevices",        "Yes",             WriteBack::WhenMissing, InVariant::Both, Applies::AtEachLoad},
    {kKeyLogDeviceChanges,  "Debug",           "LogDeviceChanges",  "Yes",             WriteBack::WhenMissing, InVariant::Both, Applies::AtEachLoad},
    {kKeyLogToDebugger,     "Debug",           "LogToDebugger",     "No",              WriteBack::WhenMissing, InVariant::Both, Applies::AtEachLoad},
    {kKeyLogIPCwrites,      "Debug",           "LogIPCwrites",      "No",              WriteBack::WhenMissing, InVariant::Both, Applies::AtEachLoad},
    {kKeyLogMacroNames,     "Debug",           "LogMacroNames",     "No",              WriteBack::WhenMissing, InVariant::Both, Applies::AtEachLoad},
    {kKeyLogLoopActions,    "Debug",           "LogLoopActions",    "No",              WriteBack::WhenMissing, InVariant::Only64, Applies::AtEachLoad},
    {kKeyLogTxData,         "Debug",           "LogTxData",         "No",              WriteBack::WhenMissing, InVariant::Both, Applies::AtEachLoad},
    {kKeyLogReadCounts,     "Debug",           "LogReadCounts",     "No",              WriteBack::WhenMissing, InVariant::Both, Applies::AtEachLoad},
    {kKeyLogSysEng,         "Debug",           "LogSysEng",         "No",              WriteBack::WhenMissing, InVariant::Both, Applies::AtEachLoad},
    {kKeyTestInputs,        "Debug",           "TestInputs",        "No",              WriteBack::Never,       InVariant::Both, Applies::AtEachLoad},
    {kKeyTrimRange,         kAircraftSection,  "TrimRange",         "256",             WriteBack::Always,      InVariant::Both, Applies::AtEachLoad},
    {kKeyApBeepWave,        kAircraftSection,  "ApBeepWave",        "sound\\Caapdis",  WriteBack::Always,      InVariant::Both, Applies::AtEachLoad},
    {kKeyAlertWave,         kAircraftSection,  "AlertWave",         "sound\\AltAlert", WriteBack::Always,      InVariant::Both, Applies::AtEachLoad},
    {kKeyMacroFilename,     kAircraftSection,  "MacroFilename",     "Halvex",          WriteBack::Always,      InVariant::Both, Applies::AtEachLoad},
    {kKeyAutoBrake,         "Systems",         "AutoBrake",         nullptr,           WriteBack::OnStore,     InVariant::Both, Applies::AtEachLoad},
};

// The buffers the load reads values into; a value is cut one character short
// of its buffer.
constexpr int kOptionValueSize = 58;     // up to 57 characters
constexpr int kWaveValueSize = 251;      // up to 250 characters
constexpr int kMacroValueSize = 33;      // up to 32 characters
constexpr int kAutoBrakeValueSize = 256; // up to 255 characters

constexpr int SettingValueSize(SettingId id) {
    switch (id) {
    case kKeyApBeepWave:
    case kKeyAlertWave: return kWaveValueSize;
    case kKeyMacroFilename: return kMacroValueSize;
    case kKeyAutoBrake: return kAutoBrakeValueSize;
    default: return kOptionValueSize;
    }
}

constexpr bool RowsInIdOrder() {
    for (int i = 0; i < kSettingKeyCount; ++i)
        if (kSettingKeys[i].id != i) return false;
    return true;
}
static_assert(RowsInIdOrder(), "kSettingKeys rows must stand at their SettingId");

// Decimal digits of a constant text, for checks at compile time.
constexpr int ConstantDecimal(const char* text) {
    int v = 0;
    for (; *text >= '0' && *text <= '9'; ++text) v = v * 10 + (*text - '0');
    return v;
}
static_assert(ConstantDecimal(kSettingKeys[kKeyTrimRange].fallback) == kTrimRangeDefault);

}  // namespace corv
