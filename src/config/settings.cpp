#include "config/settings.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "host/module.h"
#include "host/tethra.h"
#include "host/variant.h"
#include "input/actions.h"
#include "input/axes.h"
#include "log/log.h"
#include "macros/macro_index.h"
#include "output/refresh.h"
#include "platform/platform.h"

namespace corv {

Settings g_settings = DefaultSettings();

Settings DefaultSettings() {
    Settings s{};
    s.soundsEnabled = true;
    s.useRmiSwitches = true;
    s.trimLimits = TrimLimits{0, 256};
    return s;
}

namespace {

constexpr int kOptionValueSize = 58;
constexpr int kWaveValueSize = 251;     // up to 250 characters
constexpr int kMacroValueSize = 33;     // up to 32 characters
constexpr int kAutoBrakeValueSize = 256;
constexpr int kSectionNamesSize = 31999;
constexpr uint32_t kAircraftNameOffset = 0x3D00;

// No INI value can hold these bytes as a whole, so a read returning them
// means the key is missing.
constexpr const char* kMissing = "\x01\x02missing";

// Section names of the file; kept out of the stack and off the heap since
// reloads run inside a frame.
char s_sectionNames[kSectionNamesSize];

const char* IniPath() { return g_module.BasePath; }

// Reads section/key into out; false when the key is missing.
bool ReadKey(const char* section, const char* key, char* out, int size) {
    plat::ProfileGetString(section, key, kMissing, out, size, IniPath());
    return std::strcmp(out, kMissing) != 0;
}

void WriteKey(const char* section, const char* key, const char* value) {
    plat::ProfileWriteString(section, key, value, IniPath());
}

// atoi without its undefined overflow: out-of-range values saturate.
int DecimalValue(const char* text) {
    long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

enum class BitRule { WhenYes, UnlessNo };

struct DebugKey {
    const char* key;
    uint32_t bit;
    BitRule rule;
    const char* writeWhenMissing;  // null: never written
};

// In file order: missing keys are appended in this order.
constexpr DebugKey kDebugKeys[] = {
    {"Console",          kLogConsole,       BitRule::WhenYes,  "No"},
    {"LogComms",         kLogComms,         BitRule::WhenYes,  "No"},
    {"LogData",          kLogData,          BitRule::WhenYes,  "No"},
    {"LogDecode",        kLogDecode,        BitRule::WhenYes,  "No"},
    {"LogDevices",       kLogDevices,       BitRule::UnlessNo, "Yes"},
    {"LogDeviceChanges", kLogDeviceChanges, BitRule::UnlessNo, "Yes"},
    {"LogToDebugger",    kLogToDebugger,    BitRule::WhenYes,  "No"},
    {"LogIPCwrites",     kLogIPCwrites,     BitRule::WhenYes,  "No"},
    {"LogMacroNames",    kLogMacroNames,    BitRule::WhenYes,  "No"},
    {"LogLoopActions",   kLogLoopActions,   BitRule::WhenYes,  "No"},
    {"LogTxData",        kLogTxData,        BitRule::WhenYes,  "No"},
    {"LogReadCounts",    kLogReadCounts,    BitRule::WhenYes,  "No"},
    {"LogSysEng",        kLogSysEng,        BitRule::WhenYes,  "No"},
    {"TestInputs",       kTestInputs,       BitRule::WhenYes,  nullptr},
};

struct FlashKey {
    const char* key;
    uint32_t bit;
};

constexpr FlashKey kFlashKeys[] = {
    {"FlashAPcapts",      kNoFlashAPcapts},
    {"FlashMarkers",      kNoFlashMarkers},
    {"FlashTransponder",  kNoFlashTransponder},
    {"FlashADFindicator", kNoFlashADFindicator},
    {"DMEuseRMIselect",   kDMEuseRMIselect},
};

void LoadOptions(Settings& s) {
    const char* section = "Options";
    char value[kOptionValueSize];
    if (ReadKey(section, "MainDU", value, sizeof value)) s.mainDu = DecimalValue(value);
    if (ReadKey(section, "MainDUtempTSR", value, sizeof value) && IsYes(value)) s.mainDuTempTsr = true;
    if (ReadKey(section, "NoSounds", value, sizeof value) && IsYes(value)) s.soundsEnabled = false;
    for (const FlashKey& f : kFlashKeys) {
        if (!ReadKey(section, f.key, value, sizeof value))
            WriteKey(section, f.key, "Yes");
        else if (IsNo(value))
            s.noFlashMask |= f.bit;
    }
    if (ReadKey(section, "IgnoreRMIswitches", value, sizeof value) && IsYes(value)) s.useRmiSwitches = false;
    if (!ReadKey(section, "UsingProsim", value, sizeof value))
        WriteKey(section, "UsingProsim", "No");
    else if (IsYes(value))
        s.usingProsim = true;
    if (ReadKey(section, "PSUchecklistTimer", value, sizeof value)) {
        int timer = DecimalValue(value);
        s.psuChecklistTimer = timer < 1 ? 0 : timer;
    } else {
        WriteKey(section, "PSUchecklistTimer", "0");
    }
}

void LoadDebugFlags(Settings& s) {
    char value[kOptionValueSize];
    for (const DebugKey& k : kDebugKeys) {
        if (variant::kIs32 && k.bit == kLogLoopActions) continue;  // no such key in the 32-bit module
        bool present = ReadKey("Debug", k.key, value, sizeof value);
        bool on = k.rule == BitRule::WhenYes ? (present && IsYes(value)) : !(present && IsNo(value));
        if (on) s.LogFlags |= k.bit;
        if (!present && k.writeWhenMissing) WriteKey("Debug", k.key, k.writeWhenMissing);
    }
}

// Bounded substring search in the aircraft name.
bool AircraftNameHas(const char* name, const char* suffix) {
    return std::strstr(name, suffix) != nullptr;
}

// Picks "Config" or the Config.<suffix> section whose suffix is the longest
// found in the aircraft name. Returns true when the choice changed.
bool ChooseSection(Settings& s) {
    char chosen[kSectionNameMax] = "Config";
    int namesLength = plat::ProfileGetSectionNames(s_sectionNames, sizeof s_sectionNames, IniPath());
    if (namesLength > 0) {
        ExGenReadStateData(kAircraftNameOffset, kAircraftNameSize, s.aircraftName);
        s.aircraftName[kAircraftNameSize] = '\0';
        size_t best = 0;
        const char* end = s_sectionNames + namesLength;
        for (const char* name = s_sectionNames; name < end && *name; name += std::strlen(name) + 1) {
            const char* dot = std::strchr(name, '.');
            if (!dot || dot - name != 6 || strncasecmp(name, "CONFIG", 4) != 0) continue;
            const char* suffix = dot + 1;
            size_t length = std::strlen(suffix);
            if (length <= best || !AircraftNameHas(s.aircraftName, suffix)) continue;
            std::snprintf(chosen, sizeof chosen, "Config.%.*s", 248, suffix);
            best = length;
        }
    }
    if (std::strcmp(chosen, s.selectedSection) == 0) return false;
    LogLineF("INI section \"%s\" selected", chosen);
    std::snprintf(s.selectedSection, sizeof s.selectedSection, "%s", chosen);
    return true;
}

// A wave value with a backslash is a path of its own; otherwise it names a
// file in the simulator's sound folder.
void LoadWave(const char* section, const char* key, const char* fallback, char* out) {
    char value[kWaveValueSize];
    if (!ReadKey(section, key, value, sizeof value))
        std::snprintf(out, kWavePathMax, "%s", fallback);
    else if (std::strchr(value, '\\'))
        std::snprintf(out, kWavePathMax, "%s", value);
    else
        std::snprintf(out, kWavePathMax, "sound\\%s", value);
    WriteKey(section, key, out);
}

void LoadAircraftSection(Settings& s, bool sectionChanged) {
    const char* section = s.selectedSection;
    char value[kOptionValueSize];
    char number[16];

    s.trimLimits = TrimLimits{0, 256};
    if (ReadKey(section, "TrimRange", value, sizeof value)) {
        int high = static_cast<int16_t>(static_cast<uint16_t>(DecimalValue(value)));
        if (high < 16) high = 16;
        if (high > 1023) high = 1023;
        s.trimLimits.high = static_cast<int16_t>(high);
    }
    std::snprintf(number, sizeof number, "%d", s.trimLimits.high);
    WriteKey(section, "TrimRange", number);

    LoadWave(section, "ApBeepWave", "sound\\Caapdis", s.apBeepWave);
    LoadWave(section, "AlertWave", "sound\\AltAlert", s.alertWave);

    char macro[kMacroValueSize];
    if (!ReadKey(section, "MacroFilename", macro, sizeof macro)) std::snprintf(macro, sizeof macro, "Halvex");
    std::snprintf(s.macroFilename, sizeof s.macroFilename, "%.15s", macro);
    WriteKey(section, "MacroFilename", s.macroFilename);

    if (sectionChanged) LogLineF("Macro file to be used: \"%s\"", s.macroFilename);
    LoadAxisRouting(section);
}

}  // namespace

bool IsYes(const char* value) { return strncasecmp(value, "Yes", 3) == 0; }
bool IsNo(const char* value) { return strncasecmp(value, "No", 2) == 0; }

void LoadSettings(bool openLog) {
    Settings& s = g_settings;
    SetBasePathExtension(".ini");
    s.LogFlags = 0;
    s.noFlashMask = 0;
    LoadOptions(s);
    LoadDebugFlags(s);
    if (openLog) OpenLog();
    bool changed = ChooseSection(s);
    LoadAircraftSection(s, changed);
    // The listing goes with the log, but only now is the macro file this
    // load chose known.
    if (openLog) MacroIndexWrite();
}

void LoadAutoBrake() {
    char value[kAutoBrakeValueSize];
    SetBasePathExtension(".ini");
    if (ReadKey("Systems", "AutoBrake", value, sizeof value)) StoreAutoBrake(DecimalValue(value));
}

void StoreAutoBrake(int position) {
    char number[16];
    std::snprintf(number, sizeof number, "%d", position);
    SetBasePathExtension(".ini");
    WriteKey("Systems", "AutoBrake", number);

    // Positions past the last stop select 0; the INI file can hold any
    // number, so the one-up value is taken only where it cannot overflow.
    int value = position >= 5 ? 0 : position + 1;
    if (g_settings.usingProsim) value += 1;
    uint8_t byte = static_cast<uint8_t>(value);
    LoggedStateWrite(0x6DB1, 1, &byte);
    if (!AutoBrakeMirrored()) LoggedStateWrite(0x2F80, 1, &byte);
}

}  // namespace corv
