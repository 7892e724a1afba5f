// The loaded configuration: the Settings record and the LogFlags word, as
// the settings load (config/settings.h) fills them from the INI file beside
// the DLL.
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
    kLogSysEng = 0x1000,
    kLogLoopActions = 0x2000,
};

// noFlashMask bits: lights the user asked not to flash.
enum : uint32_t {
    kNoFlashAPcapts = 0x01,
    kNoFlashMarkers = 0x02,
    kNoFlashTransponder = 0x04,
    kNoFlashADFindicator = 0x08,
    kDMEuseRMIselect = 0x10,
};

constexpr int kWavePathMax = 260;
constexpr int kMacroNameMax = 16;
constexpr int kSectionNameMax = 256;
constexpr int kAircraftNameSize = 256;

// The default high trim limit, as a number.
inline constexpr int kTrimRangeDefault = 256;

struct TrimLimits {
    int16_t low;
    int16_t high;
};

struct Settings {
    uint32_t LogFlags;
    int mainDu;
    bool mainDuTempTsr;   // one way: a load can set it, never clear it
    bool soundsEnabled;   // one way: a load can clear it, never set it
    uint32_t noFlashMask;
    bool useRmiSwitches;  // one way: a load can clear it
    bool usingProsim;     // one way: a load can set it
    int psuChecklistTimer;
    TrimLimits trimLimits;
    char apBeepWave[kWavePathMax];
    char alertWave[kWavePathMax];
    char macroFilename[kMacroNameMax];
    char selectedSection[kSectionNameMax];
    char aircraftName[kAircraftNameSize + 1];  // the state text plus a terminator of our own
};

extern Settings g_settings;

// The values a freshly loaded module starts with.
Settings DefaultSettings();

// The INI value tests: "Yes" over three characters, "No" over two, no case.
bool IsYes(const char* value);
bool IsNo(const char* value);

}  // namespace corv
