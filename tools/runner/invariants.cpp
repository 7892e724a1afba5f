// The check command: what must hold after any flight, whatever faults it
// met. The explorer ends every flight with it; a scenario it keeps replays
// the flight and the check together.
//
// The order: the faults stop; what they pulled out or silenced is plugged
// back (a pilot replugs a panel that went dark); the flight goes on; then the
// driver must have converged. Devices it still does not hold are replugged
// once more (an arrival lost to a fault is lost on Windows too) and from
// there on every answering device must be held and started. The lamps and
// displays of every device are judged against a fresh device plugged in at
// the end: started from nothing, it is told only what the simulator's state
// asks for now, whatever the older devices saw on the way. Then MyEnder, and
// everything the driver took must be given back.
#include <cstring>
#include <set>
#include <strings.h>

#include "base/module.h"
#include "base/settings.h"
#include "base/tethra.h"
#include "base/variant.h"
#include "commands.h"
#include "hid/device.h"
#include "input/actions.h"
#include "input/repeat_list.h"
#include "output/flashing.h"
#include "platform/sim/sim_faults.h"
#include "platform/sim/sim_tethra.h"

namespace runner {

namespace {

constexpr uint32_t kSettleMs = 5000;      // flight after the faults stop, and after a replug
constexpr uint32_t kReferenceMs = 3000;   // for the fresh device to be started and told everything
constexpr uint32_t kQuietMs = 2000;       // the last stretch: no input, nothing may be sent for it
constexpr uint32_t kEnderBoundMs = 10000; // virtual time MyEnder may take
constexpr uint32_t kAnnTestOffset = 0x560D;  // bit 0: the annunciator test the driver ends itself
constexpr uint8_t kClassMeta = 0xFF, kClassDisplay = 12;
constexpr const char* kReferenceName = "check-reference";

std::string Number(int64_t n) { return std::to_string(n); }

// The section a load must choose for the title: the Config.<suffix> with the
// longest suffix found in it, else Config.
std::string ExpectedSection(const char* ini, const std::string& title) {
    static char names[32000];
    const int n = plat::ProfileGetSectionNames(names, sizeof names, ini);
    std::string chosen = "Config";
    size_t best = 0;
    for (const char* name = names; name < names + n && *name; name += std::strlen(name) + 1) {
        if (strncasecmp(name, "Config.", 7) != 0) continue;
        const std::string suffix = name + 7;
        if (suffix.size() > best && title.find(suffix) != std::string::npos) {
            chosen = name;
            best = suffix.size();
        }
    }
    return chosen;
}

std::string IniValue(const char* ini, const std::string& section, const char* key, const char* fallback) {
    char value[512];
    plat::ProfileGetString(section.c_str(), key, fallback, value, sizeof value, ini);
    return value;
}

}  // namespace

bool Session::HeldThroughDeadHandle(const VirtualUnit& u) const {
    bool dead = false;
    plat::LockEnter(&corv::g_devices.listLock);
    for (corv::HidDevice* d = corv::g_devices.head; d; d = d->next)
        if (strcasecmp(d->path, u.traits.path.c_str()) == 0) dead = !sim::HandleReaches(d->handle.load(), u.traits.path);
    plat::LockLeave(&corv::g_devices.listLock);
    return dead;
}

bool Session::CheckInvariants(std::string* error) {
    std::vector<std::string> found;
    auto violation = [&](const std::string& what) { found.push_back(what); };

    sim::fault::Arm(false);
    paused_ = false;
    // A start the faults broke (the interface module or one of its
    // operations not found) leaves the driver unbound; the pilot starts
    // again. One that unbound a driver already running is a fault of its own.
    if (starterUnbound_) violation("started again: a MyStarter unbound the running driver");
    // So does one that could not create its notification window or register
    // it: without them it hears of no device that comes later, and says so
    // in the log (RegisterDeviceNotification); only a new start scans again.
    // So also one that was not told of a panel pulled out while it had no
    // registration, and still holds it through the dead handle (a fault kept
    // a later scan from opening it again): the new start's scan finds it.
    bool heldDead = false;
    for (auto& u : units_) heldDead = heldDead || (u->plugged && u->removalUnheard && HeldThroughDeadHandle(*u));
    if (!corv::TethraBound() || !sim::NotificationWindow() || !sim::NotificationRegistered() || heldDead) {
        // Started through the interface module for programs outside the
        // simulator, a MyStarter only waits to be registered with it, which
        // the driver already is: nothing starts anew, nothing is scanned.
        // There the pilot stops the driver and starts it again.
        if (corv::TethraBound() && corv::g_tethra.registerDll && corv::g_module.started) {
            Command stop;
            stop.op = Op::Stop;
            if (!RunOne(stop, error)) return false;
        }
        Command again;
        again.op = Op::Starter;
        if (!RunOne(again, error)) return false;
    }
    // What the faults pulled out or silenced is plugged back.
    for (auto& u : units_) {
        if (u->plugged && sim::DeviceStoppedAnswering(u->traits.path)) {
            Command c = u->attach;
            c.op = Op::Detach;
            if (!RunOne(c, error)) return false;
            u->pulledByFault = true;
        }
        if (!u->plugged && u->pulledByFault) {
            Command c = u->attach;
            c.op = Op::Replug;
            if (!RunOne(c, error)) return false;
        }
    }
    RunFor(kSettleMs);
    bool replugged = false;
    for (auto& u : units_) {
        if (!u->plugged || u->attach.silent || DriverNumber(*u) != 0) continue;
        Command c = u->attach;
        c.op = Op::Detach;
        if (!RunOne(c, error)) return false;
        c.op = Op::Replug;
        if (!RunOne(c, error)) return false;
        replugged = true;
    }
    if (replugged) RunFor(kSettleMs);

    // Every answering device is held and was asked to start.
    for (auto& u : units_) {
        if (!u->plugged || u->attach.silent) continue;
        Collect(*u);
        if (DriverNumber(*u) == 0) violation("converged: '" + u->attach.device + "' is plugged in and answers, the driver does not hold it");
        else if (u->panel.startRequests() == 0) violation("converged: '" + u->attach.device + "' is held but was never asked to start");
    }

    // The oracle: a fresh device, told only what the state asks for now.
    // (With it plugged in the driver also watches the aircraft again, which
    // it does only while it has a device.)
    Command ref;
    ref.op = Op::Attach;
    ref.device = kReferenceName;
    ref.vendor = 0x0689;
    ref.product = 0xB200;
    ref.items = units_.empty() ? std::vector<Item>{} : units_.front()->attach.items;
    ref.canBlank = true;
    if (!Find(kReferenceName)) {
        if (!RunOne(ref, error)) return false;
    }
    RunFor(kReferenceMs);
    // The settings in force are those of the file: the explorer's own
    // writes are all still there, and a load without faults takes them.
    const std::string ini = base_ + ".ini";
    for (const auto& [where, value] : iniWritten_) {
        const size_t bar = where.find('|');
        const std::string got = IniValue(ini.c_str(), where.substr(0, bar), where.substr(bar + 1).c_str(), "\x01");
        if (got != value)
            violation("settings: [" + where.substr(0, bar) + "] " + where.substr(bar + 1) + " was saved as \"" + value +
                      "\", the file holds \"" + (got == "\x01" ? std::string("(nothing)") : got) + "\"");
    }
    const std::string title(reinterpret_cast<const char*>(sim::TethraState() + 0x3D00),
                            strnlen(reinterpret_cast<const char*>(sim::TethraState() + 0x3D00), 255));
    {
        // A reload: another title for two frames, then this one again.
        Command away;
        away.op = Op::Aircraft;
        away.text = title + " (check)";
        Command back = away;
        back.text = title;
        if (!RunOne(away, error)) return false;
        RunFor(100);
        if (!RunOne(back, error)) return false;
        RunFor(100);
    }
    // Without its own file name (a fault at load) the driver cannot know
    // which settings file is its own: nothing to compare.
    const bool ownFileKnown = sim::fault::Injected(sim::fault::Site::ModuleFileName) == 0;
    const std::string section = ExpectedSection(ini.c_str(), title);
    if (ownFileKnown && section != corv::g_settings.selectedSection)
        violation("settings: for the aircraft \"" + title + "\" the file asks for section [" + section + "], in force is [" +
                  corv::g_settings.selectedSection + "]");
    const std::string macro = IniValue(ini.c_str(), section, "MacroFilename", "Halvex").substr(0, 15);
    if (ownFileKnown && macro != corv::g_settings.macroFilename)
        violation("settings: [" + section + "] MacroFilename is \"" + macro + "\", in force is \"" +
                  corv::g_settings.macroFilename + "\"");

    // The quiet stretch: nobody touches anything. Nothing a removed device
    // (or the panel before one found plugged in anew) held may still be held; and with nothing held at all, nothing may act.
    const size_t journalBefore = sim::TethraJournalSize();
    RunFor(kQuietMs);
    int heldRows = 0;
    // One held input: a repeat slot, a scan entry or a trim switch, and the
    // panel it is held for (0: a message without one).
    auto held = [&](const char* name, uint32_t holder, const char* what) {
        ++heldRows;
        if (holder != 0 && !corv::HolderAttached(holder))
            violation("held input: " + std::string(name) + " " + what + " for a panel that is gone (holder " +
                      Number(holder) + ")");
    };
    for (const corv::RepeatSlot& s : corv::g_repeatLists.slots)
        if (s.row) held(s.row->name, s.device, "is still repeated");
    for (const corv::ScanEntry& e : corv::g_repeatLists.scans)
        if (e.row) held(e.row->name, e.device, "is still re-asserted");
    // A trim switch holds the trim down for its panel as a repeat slot does.
    uint32_t holder = 0;
    if (corv::PitchTrimHeld(&holder)) held("PitchTrim", holder, "still trims");
    if (corv::ApTrimHeld(&holder)) held("ApTrim", holder, "still trims");
    // A lever left out of its rest goes on acting (a trim wheel, the
    // autopilot's pitch from it): only flights without levers are judged so.
    if (heldRows == 0 && !leverMoved_) {
        const auto journal = sim::TethraJournal();
        for (size_t i = journalBefore; i < journal.size(); ++i) {
            const sim::TethraCall& k = journal[i];
            if (k.kind == sim::TethraCall::Send)
                violation("held input: control " + Number(k.offset) + " sent with nothing pressed, " +
                          Number(static_cast<int64_t>(journal.size() - i)) + " calls before the end");
            if (k.kind == sim::TethraCall::Write)
                violation("held input: state 0x" + [&] {
                    char b[8];
                    std::snprintf(b, sizeof b, "%04X", k.offset);
                    return std::string(b);
                }() + " written with nothing pressed");
            if (found.size() > 8) break;
        }
    }
    if (sim::TethraState()[kAnnTestOffset] & 0x01)
        violation("held input: the annunciator test is still on long after the last press");

    VirtualUnit* reference = Find(kReferenceName);
    std::set<uint16_t> flashing;
    for (const LampFlash& f : RunningFlashes()) flashing.insert(f.indicator);
    if (reference && DriverNumber(*reference) != 0) {
        Collect(*reference);
        const uint32_t now = virtualMs();
        for (auto& u : units_) {
            if (u.get() == reference || !u->plugged || u->attach.silent || DriverNumber(*u) == 0) continue;
            Collect(*u);
            for (const auto& [key, value] : reference->panel.values()) {
                const auto& [cls, item, index] = key;
                if (cls == kClassMeta) continue;
                bool listed = false;
                for (const Item& i : u->attach.items) listed = listed || (i.cls == cls && i.item == item);
                if (!listed) continue;
                if (cls == 7 && flashing.count(item)) continue;  // a running flash row: its phase is its own
                if (cls == kClassDisplay) {
                    std::string want, have;
                    reference->panel.DisplayNow(item, &want);
                    if (!u->panel.DisplayNow(item, &have)) have = "(never told)";
                    if (TrimBlanks(want) != TrimBlanks(have))
                        violation("oracle: display " + Number(item) + " of '" + u->attach.device + "' reads \"" +
                                  TrimBlanks(have) + "\", the state asks for \"" + TrimBlanks(want) + "\"");
                    continue;
                }
                // Fresh hardware is dark: a lamp never told is off.
                auto word = [&](const PanelState& p) {
                    const std::string w = p.ValueWord(cls, item, index, now);
                    return w == "none" ? std::string("off") : w;
                };
                const std::string want = word(reference->panel), have = word(u->panel);
                if (want == "flashing" || have == "flashing") continue;
                if (want != have)
                    violation("oracle: " + std::string(ClassWord(cls) ? ClassWord(cls) : "class") + " " + Number(item) + " [" +
                              Number(index) + "] of '" + u->attach.device + "' is " + have + ", the state asks for " + want);
            }
        }
    } else {
        violation("converged: a fresh device plugged in after the faults stopped is not held");
    }

    // MyEnder, then everything is given back.
    Finish();
    if (enderMs_ > kEnderBoundMs) violation("MyEnder took " + Number(enderMs_) + " ms of virtual time");
    if (sim::TethraLiveBlocks() != 0)
        violation("given back: " + Number(sim::TethraLiveBlocks()) + " block(s) of the interface module not freed");
    if (sim::LiveThreads() != 0) violation("given back: " + Number(sim::LiveThreads()) + " thread(s) still running");
    if (sim::OpenThreadHandles() != 0)
        violation("given back: " + Number(sim::OpenThreadHandles()) + " thread handle(s) not closed");
    if (sim::OpenHandlesTotal() != 0)
        violation("given back: " + Number(sim::OpenHandlesTotal()) + " device handle(s) not closed");
    if (sim::NotificationWindow()) violation("given back: the notification window is left");
    if (sim::NotificationRegistered()) violation("given back: the device-change registration is left");
    if (sim::ArmedTimers() != 0) violation("given back: " + Number(sim::ArmedTimers()) + " timer(s) left armed");
    if (sim::Console().opened != sim::Console().closed)
        violation("given back: the console was opened " + Number(sim::Console().opened) + " time(s), closed " +
                  Number(sim::Console().closed));

    if (found.empty()) return true;
    *error = "check: " + Number(static_cast<int64_t>(found.size())) + " invariant(s) do not hold:";
    for (const std::string& f : found) *error += "\n    " + f;
    return false;
}

}  // namespace runner
