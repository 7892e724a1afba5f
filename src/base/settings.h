// The loaded configuration: the Settings record and the LogFlags word, as
// the settings load (config/settings.h) fills them from the INI file beside
// the DLL.
#pragma once

#include <atomic>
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

constexpr int kMacroNameMax = 16;
constexpr int kSectionNameMax = 256;
constexpr int kAircraftNameSize = 256;

// A setting the service thread or the device threads read while the main
// thread may reload it: read and written whole, so a reader sees the old
// value or the new one. Copying keeps the record copyable, so a reload can
// be built aside and published.
template <typename T>
class SharedWord {
public:
    constexpr SharedWord(T v = T{}) : v_(v) {}
    SharedWord(const SharedWord& o) : v_(o.load()) {}
    SharedWord& operator=(const SharedWord& o) {
        store(o.load());
        return *this;
    }
    SharedWord& operator=(T v) {
        store(v);
        return *this;
    }
    operator T() const { return load(); }
    T load() const { return v_.load(std::memory_order_relaxed); }
    void store(T v) { v_.store(v, std::memory_order_relaxed); }
    // Only the loading thread changes a setting, so these need no exchange.
    SharedWord& operator|=(T v) { return *this = static_cast<T>(load() | v); }
    SharedWord& operator&=(T v) { return *this = static_cast<T>(load() & v); }

private:
    std::atomic<T> v_;
};

constexpr int kWavePathMax = 260;

// A path another thread may be playing from while a reload takes a new one.
// The new text goes into a slot nobody holds and is then made current, so
// no reader ever sees a path half rewritten. The loading thread reads it
// directly; other threads read it through Use.
class SharedPath {
public:
    SharedPath() = default;
    SharedPath(const SharedPath& o) { Publish(o); }
    SharedPath& operator=(const SharedPath& o) {
        if (this != &o) Publish(o);
        return *this;
    }
    operator const char*() const { return slots_[current_.load()]; }
    // Makes value (cut to kWavePathMax - 1 characters) the current path.
    void Publish(const char* value);
    // Calls use with the current path, held for the call.
    template <typename F>
    void Use(F&& use) const {
        int i;
        for (;;) {
            i = current_.load();
            pins_[i].fetch_add(1);
            if (current_.load() == i) break;
            pins_[i].fetch_sub(1);
        }
        use(static_cast<const char*>(slots_[i]));
        pins_[i].fetch_sub(1);
    }

private:
    // The current path, one a reader may still hold, and one to write.
    static constexpr int kSlots = 3;
    char slots_[kSlots][kWavePathMax] = {};
    std::atomic<int> current_{0};
    mutable std::atomic<int> pins_[kSlots] = {};
};

// The default high trim limit, as a number.
inline constexpr int kTrimRangeDefault = 256;

struct TrimLimits {
    int16_t low;
    int16_t high;
};

// The fields other threads read are shared words and paths; the rest is
// the main thread's alone.
struct Settings {
    SharedWord<uint32_t> LogFlags;
    int mainDu;
    bool mainDuTempTsr;   // one way: a load can set it, never clear it
    SharedWord<bool> soundsEnabled;  // one way: a load can clear it, never set it
    SharedWord<uint32_t> noFlashMask;
    bool useRmiSwitches;  // one way: a load can clear it
    bool usingProsim;     // one way: a load can set it
    int psuChecklistTimer;
    TrimLimits trimLimits;
    SharedPath apBeepWave;
    SharedPath alertWave;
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
