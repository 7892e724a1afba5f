// The loaded configuration: the Settings record and the LogFlags word.
#pragma once

#include <cstdint>

namespace corv {

// LogFlags bits, one per [Debug] key.
enum : uint32_t {
    kLogComms = 0x0001,
    kLogData = 0x0002,
    kLogDecode = 0x0004,
    kLogDevices = 0x0008,
    kLogDeviceChanges = 0x0010,
    kLogToDebugger = 0x0020,
    kLogIPCwrites = 0x0040,
    kLogConsole = 0x0080,
    kLogMacroNames = 0x0100,
    kLogTxData = 0x0200,
    kLogReadCounts = 0x0400,
    kTestInputs = 0x0800,
};

struct Settings {
    uint32_t LogFlags;
};

extern Settings g_settings;

// Loads the INI file beside the DLL; openLog opens the log (first load only).
void LoadSettings(bool openLog);

}  // namespace corv
