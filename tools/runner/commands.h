// The session that carries out scenario commands: the real driver on the
// simulated platform, driven the way a simulator drives it (MyStarter, one
// MyChainer per frame on the virtual clock, MyEnder), with virtual Halvex
// devices that answer the driver's start conversation.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "panel.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_hid.h"
#include "scenario.h"
#include "timeline.h"

namespace runner {

struct SessionOptions {
    std::string dir;          // the working folder: INI, log and macro files
    uint32_t rate = 60;       // frames per second of virtual time
    FILE* out = stdout;       // where show and print write
    FILE* record = nullptr;   // --record: every output report, CSV
    bool echo = false;        // print each command before it runs
    Timeline* timeline = nullptr;    // --html: every change of the run is told to it
    // --panel-at: the moments (ms of virtual time, ascending) at which the
    // panel is printed as "panel-at" lines, one value a line.
    std::vector<uint32_t> panelAt;
    std::vector<std::pair<uint32_t, uint32_t>> panelSpans;  // and at every frame within these
    // A fault plan in force from before the driver is loaded (a scenario's
    // leading faults line); empty: none.
    std::string faults;
};

// One virtual device of the scenario.
struct VirtualUnit {
    size_t index = 0;                   // its place among the session's devices
    Command attach;                     // how it was attached
    sim::VirtualDevice traits;
    bool plugged = false;
    bool asleep = false;                // pulled out by unplug-all, back with replug-all
    bool pulledByFault = false;         // a device-side fault pulled it out (check plugs it back)
    // Last pulled out while the running driver had no device-change
    // registration: the driver was not told.
    bool removalUnheard = false;
    int plugs = 0;
    uint64_t nextOutput = 0;            // the next write number to take from the sim
    uint64_t nextFeature = 0;           // the same for feature reports
    std::deque<std::vector<uint8_t>> outbox;  // input reports waiting to be fed
    PanelState panel;
};

// The input report a device command sends (switch, hold's press, turn,
// axis), before padding to the device's report length.
std::vector<uint8_t> InputMessage(const Command& command);

// The lines `show sounds` prints for recorded sound calls from number
// `from` on; times are taken relative to clockAtStart, the sim's clock when
// the session began:
//   "    12.016 s  play \"sound\\AltAlert\"  flags 0x00022003"
//   "    12.056 s  stop  flags 0x00022003"
std::string SoundLines(const std::vector<sim::SoundCall>& calls, size_t from, uint32_t clockAtStart);

class Session {
public:
    explicit Session(SessionOptions options);
    ~Session();  // stops the driver if it still runs
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Runs one command. False when it failed: an expectation that does not
    // hold or a command that cannot be carried out; *error says why
    // (prefixed with the command's place).
    bool Run(const Command& command, std::string* error);
    // Stops the driver (MyEnder) if it runs.
    void Finish();

    uint32_t virtualMs() const;  // since the session began
    uint64_t frames() const { return frames_; }
    int expectationsHeld() const { return held_; }
    std::vector<PanelView> Views() const;
    // The driver's flash rows that run now, with their patterns.
    std::vector<LampFlash> RunningFlashes() const;
    // The last value the driver made of each axis function and unit.
    std::vector<AxisValue> AxisValues() const;
    std::string LogPath() const;
    bool started() const { return started_; }
    uint32_t clockAtStart() const { return clockAtStart_; }
    // The panel-at lines of the moments not reached yet (the run ended first).
    void PanelAtRemaining();
    // The virtual time of the frame that made the simulator journal's call
    // number `index` (0 for a call made before the first frame).
    uint32_t JournalTime(size_t index) const;

private:
    bool RunOne(const Command& command, std::string* error);
    bool EnsureStarted(std::string* error);
    void Start();
    void Frame();
    void Collect(VirtualUnit& unit);
    void Feed(VirtualUnit& unit);
    void Answer(VirtualUnit& unit);
    void SendInput(VirtualUnit& unit, std::vector<uint8_t> report);
    void RunFor(uint64_t ms);
    VirtualUnit* Find(const std::string& name);
    bool SleepOrWake(bool sleep, std::string* error);
    int DriverNumber(const VirtualUnit& unit) const;
    // The driver holds the unit through a handle that no longer reaches it.
    bool HeldThroughDeadHandle(const VirtualUnit& unit) const;
    void SetValue(uint32_t offset, ValueType type, double number, const std::string& text);
    std::string ReadValue(uint32_t offset, ValueType type) const;
    void ApplyElectrics();
    std::vector<std::string> LogLines() const;
    void Show(const Command& c);
    bool ExpectDisplay(const Command& c, std::string* error);
    bool FlashingAs(const VirtualUnit& unit, const Command& c, std::string* error) const;
    void PrintPanelAt(uint32_t atMs);
    void PulledByFault(const std::string& path);
    // The check command (invariants.cpp): what must hold after a flight.
    bool CheckInvariants(std::string* error);

    SessionOptions o_;
    std::string base_;          // the driver's path without extension
    std::vector<std::unique_ptr<VirtualUnit>> units_;
    bool started_ = false, stopped_ = false;
    bool electrics_ = true;
    bool paused_ = false;       // pause on: frames call MyChainer(0)
    // The virtual time MyEnder took the last time the session called it.
    uint32_t enderMs_ = 0;
    // Every INI value the scenario saved, by "section|key": the file must
    // still hold each after the flight.
    std::map<std::string, std::string> iniWritten_;
    bool leverMoved_ = false;   // an axis command ran
    bool starterUnbound_ = false;  // a starter command found the driver bound and left it not
    uint64_t frames_ = 0;
    uint32_t clockAtStart_ = 0;
    int hostWindow_ = 0;        // stands in for the simulator's main window
    int held_ = 0;
    size_t journalShown_ = 0;
    size_t logShown_ = 0;
    size_t soundsShown_ = 0;
    size_t panelAtNext_ = 0;
    // The journal's size after each frame that grew it, with the frame's time.
    std::vector<std::pair<size_t, uint32_t>> journalAt_;
};

}  // namespace runner
