#include "config/settings.h"
#include "config/settings_keys.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/module.h"
#include "base/tethra.h"
#include "base/variant.h"
#include "log/logged_calls.h"
#include "axes/axes.h"
#include "log/log.h"
#include "macros/macro_index.h"
#include "macros/macros.h"
#include "platform/platform.h"

namespace corv {

namespace {

constexpr int kSectionNamesSize = 31999;
constexpr uint32_t kAircraftNameOffset = 0x3D00;

// No INI value can hold these bytes as a whole, so a read returning them
// means the key is missing.
constexpr const char* kMissing = "\x01\x02missing";

// Section names of the file; kept out of the stack and off the heap since
// reloads run inside a frame.
char s_sectionNames[kSectionNamesSize];

const char* IniPath() { return g_module.BasePath; }

// Bounded substring search in the aircraft name.
bool AircraftNameHas(const char* name, const char* suffix) {
    return std::strstr(name, suffix) != nullptr;
}

// Reads section/key into out; false when the key is missing.
bool ReadKey(const char* section, const char* key, char* out, int size) {
    plat::ProfileGetString(section, key, kMissing, out, size, IniPath());
    return std::strcmp(out, kMissing) != 0;
}

void WriteKey(const char* section, const char* key, const char* value) {
    plat::ProfileWriteString(section, key, value, IniPath());
}

}  // namespace

// atoi without its undefined overflow: out-of-range values saturate.
int DecimalValue(const char* text) {
    long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

bool AircraftSectionSuffix(const char* name, const char** suffix) {
    const char* dot = std::strchr(name, '.');
    if (!dot || dot - name != 6 || strncasecmp(name, "CONFIG", 4) != 0) return false;
    *suffix = dot + 1;
    return true;
}

void ChooseAircraftSection(const char* names, int length, const char* title, char* into) {
    std::snprintf(into, kSectionNameMax, "Config");
    size_t best = 0;
    const char* end = names + length;
    for (const char* name = names; name < end && *name; name += std::strlen(name) + 1) {
        const char* suffix;
        if (!AircraftSectionSuffix(name, &suffix)) continue;
        size_t suffixLength = std::strlen(suffix);
        if (suffixLength <= best || !AircraftNameHas(title, suffix)) continue;
        std::snprintf(into, kSectionNameMax, "Config.%.*s", 248, suffix);
        best = suffixLength;
    }
}

// Reads a row of the key table; aircraft rows name the chosen section.
bool ReadSetting(SettingId id, char* out, int size, const char* section) {
    const SettingKey& k = kSettingKeys[id];
    return ReadKey(section ? section : k.section, k.key, out, size);
}

void WriteSetting(SettingId id, const char* value, const char* section) {
    const SettingKey& k = kSettingKeys[id];
    WriteKey(section ? section : k.section, k.key, value);
}

namespace {

// Reads a row; a missing key is appended with its default when the row says so.
bool ReadOrAddDefault(SettingId id, char* out, int size) {
    if (ReadSetting(id, out, size)) return true;
    const SettingKey& k = kSettingKeys[id];
    if (k.write == WriteBack::WhenMissing) WriteSetting(id, k.fallback);
    return false;
}

enum class BitRule { WhenYes, UnlessNo };

struct DebugKey {
    SettingId id;
    uint32_t bit;
    BitRule rule;
};

// In file order: missing keys are appended in this order.
constexpr DebugKey kDebugKeys[] = {
    {kKeyConsole,          kLogConsole,       BitRule::WhenYes},
    {kKeyLogComms,         kLogComms,         BitRule::WhenYes},
    {kKeyLogData,          kLogData,          BitRule::WhenYes},
    {kKeyLogDecode,        kLogDecode,        BitRule::WhenYes},
    {kKeyLogDevices,       kLogDevices,       BitRule::UnlessNo},
    {kKeyLogDeviceChanges, kLogDeviceChanges, BitRule::UnlessNo},
    {kKeyLogToDebugger,    kLogToDebugger,    BitRule::WhenYes},
    {kKeyLogIPCwrites,     kLogIPCwrites,     BitRule::WhenYes},
    {kKeyLogMacroNames,    kLogMacroNames,    BitRule::WhenYes},
    {kKeyLogLoopActions,   kLogLoopActions,   BitRule::WhenYes},
    {kKeyLogTxData,        kLogTxData,        BitRule::WhenYes},
    {kKeyLogReadCounts,    kLogReadCounts,    BitRule::WhenYes},
    {kKeyLogSysEng,        kLogSysEng,        BitRule::WhenYes},
    {kKeyTestInputs,       kTestInputs,       BitRule::WhenYes},
};

constexpr bool SameText(const char* a, const char* b) {
    for (; *a && *a == *b; ++a, ++b) {}
    return *a == *b;
}

// A switch that a missing key leaves on must be written back as on.
constexpr bool DebugDefaultsMatchRules() {
    for (const DebugKey& k : kDebugKeys)
        if (SameText(kSettingKeys[k.id].fallback, "Yes") != (k.rule == BitRule::UnlessNo)) return false;
    return true;
}
static_assert(DebugDefaultsMatchRules(), "a [Debug] key's default must agree with its rule");

struct FlashKey {
    SettingId id;
    uint32_t bit;
};

constexpr FlashKey kFlashKeys[] = {
    {kKeyFlashAPcapts,      kNoFlashAPcapts},
    {kKeyFlashMarkers,      kNoFlashMarkers},
    {kKeyFlashTransponder,  kNoFlashTransponder},
    {kKeyFlashADFindicator, kNoFlashADFindicator},
    {kKeyDMEuseRMIselect,   kDMEuseRMIselect},
};

void LoadOptions(Settings& s) {
    char value[kOptionValueSize];
    if (ReadSetting(kKeyMainDU, value, sizeof value)) s.mainDu = DecimalValue(value);
    if (ReadSetting(kKeyMainDUtempTSR, value, sizeof value) && IsYes(value)) s.mainDuTempTsr = true;
    if (ReadSetting(kKeyNoSounds, value, sizeof value) && IsYes(value)) s.soundsEnabled = false;
    for (const FlashKey& f : kFlashKeys)
        if (ReadOrAddDefault(f.id, value, sizeof value) && IsNo(value)) s.noFlashMask |= f.bit;
    if (ReadSetting(kKeyIgnoreRMIswitches, value, sizeof value) && IsYes(value)) s.useRmiSwitches = false;
    if (ReadOrAddDefault(kKeyUsingProsim, value, sizeof value) && IsYes(value)) s.usingProsim = true;
    if (ReadOrAddDefault(kKeyPSUchecklistTimer, value, sizeof value)) {
        int timer = DecimalValue(value);
        s.psuChecklistTimer = timer < 1 ? 0 : timer;
    }
}

void LoadDebugFlags(Settings& s) {
    char value[kOptionValueSize];
    for (const DebugKey& k : kDebugKeys) {
        if (variant::kIs32 && kSettingKeys[k.id].variant == InVariant::Only64) continue;
        bool present = ReadOrAddDefault(k.id, value, sizeof value);
        bool on = k.rule == BitRule::WhenYes ? (present && IsYes(value)) : !(present && IsNo(value));
        if (on) s.LogFlags |= k.bit;
    }
}

// Picks "Config" or the Config.<suffix> section whose suffix is the longest
// found in the aircraft name. Returns true when the choice changed.
bool ChooseSection(Settings& s) {
    char chosen[kSectionNameMax] = "Config";
    int namesLength = plat::ProfileGetSectionNames(s_sectionNames, sizeof s_sectionNames, IniPath());
    if (namesLength > 0) {
        ExGenReadStateData(kAircraftNameOffset, kAircraftNameSize, s.aircraftName);
        s.aircraftName[kAircraftNameSize] = '\0';
        ChooseAircraftSection(s_sectionNames, namesLength, s.aircraftName, chosen);
    }
    if (std::strcmp(chosen, s.selectedSection) == 0) return false;
    LogLineF("INI section \"%s\" selected", chosen);
    std::snprintf(s.selectedSection, sizeof s.selectedSection, "%s", chosen);
    return true;
}

// A wave value with a backslash is a path of its own; otherwise it names a
// file in the simulator's sound folder.
void LoadWave(const char* section, SettingId id, SharedPath& path) {
    char value[kWaveValueSize];
    char out[kWavePathMax];
    if (!ReadSetting(id, value, sizeof value, section))
        std::snprintf(out, sizeof out, "%s", kSettingKeys[id].fallback);
    else if (std::strchr(value, '\\'))
        std::snprintf(out, sizeof out, "%s", value);
    else
        std::snprintf(out, sizeof out, "sound\\%s", value);
    path.Publish(out);
    WriteSetting(id, out, section);
}

void LoadAircraftSection(Settings& s, bool sectionChanged) {
    const char* section = s.selectedSection;
    char value[kOptionValueSize];
    char number[16];

    s.trimLimits = TrimLimits{0, kTrimRangeDefault};
    if (ReadSetting(kKeyTrimRange, value, sizeof value, section)) {
        int high = static_cast<int16_t>(static_cast<uint16_t>(DecimalValue(value)));
        if (high < 16) high = 16;
        if (high > 1023) high = 1023;
        s.trimLimits.high = static_cast<int16_t>(high);
    }
    std::snprintf(number, sizeof number, "%d", s.trimLimits.high);
    WriteSetting(kKeyTrimRange, number, section);

    LoadWave(section, kKeyApBeepWave, s.apBeepWave);
    LoadWave(section, kKeyAlertWave, s.alertWave);

    char macro[kMacroValueSize];
    if (!ReadSetting(kKeyMacroFilename, macro, sizeof macro, section))
        std::snprintf(macro, sizeof macro, "%s", kSettingKeys[kKeyMacroFilename].fallback);
    std::snprintf(s.macroFilename, sizeof s.macroFilename, "%.15s", macro);
    WriteSetting(kKeyMacroFilename, s.macroFilename, section);

    if (sectionChanged) LogLineF("Macro file to be used: \"%s\"", s.macroFilename);
    LoadAxisRouting(section);
}

}  // namespace

void LoadSettings(bool openLog) {
    SetBasePathExtension(".ini");
    // Built aside: the service and device threads read the log switches, the
    // flash options and the sound paths while this runs, and must see either
    // the old values or the new ones, never a record cleared and half filled.
    Settings s = g_settings;
    s.LogFlags = 0;
    s.noFlashMask = 0;
    LoadOptions(s);
    LoadDebugFlags(s);
    // The log switches decide where the lines from here on go (the console
    // is opened with the log).
    g_settings = s;
    if (openLog) {
        OpenLog();
        // Each start's log says which section and macro file it uses, also
        // when an earlier start of this process chose the same ones.
        s.selectedSection[0] = '\0';
        ForgetMacroNotices();
    }
    bool changed = ChooseSection(s);
    LoadAircraftSection(s, changed);
    g_settings = s;
    // The listing goes with the log, but only now is the macro file this
    // load chose known.
    if (openLog) MacroIndexWrite();
}

}  // namespace corv
