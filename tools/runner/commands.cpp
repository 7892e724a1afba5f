/*
 * Runs a scenario's commands one at a time against the driver, which is loaded into this process
 * on top of the simulated platform. Building a Session resets the simulation and loads the driver;
 * RunOne then carries out each command, and most of them that need a running driver start it on
 * first use. Frame is the step that moves virtual time: it advances the clock, calls the driver,
 * then carries reports both ways. Panel input waits in a unit's outbox until Feed hands it over,
 * and Collect reads the driver's output into the unit's panel, which the expectations and displays
 * read. The simulation and the driver keep global state, so two Sessions must not overlap.
 */
#include "commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <strings.h>

#include "config/settings.h"
#include "hid/device.h"
#include "host/entry.h"
#include "base/variant.h"
#include "axes/axes.h"
#include "log/log.h"
#include "base/module.h"
#include "base/tethra.h"
#include "macros/macros.h"
#include "output/flashing.h"
#include "platform/platform.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_faults.h"
#include "platform/sim/sim_tethra.h"

extern "C" {
// The driver's own entry points, called here directly in the host's place. Frame passes MyChainer
// 1 while the simulator runs and 0 while the scenario has it paused.
void CORV_CALL MyStarter(void* window);
void CORV_CALL MyEnder();
void CORV_CALL MyChainer(int flag);
}

namespace runner {

namespace {

// The stand-in simulator's electrical values.
constexpr uint32_t kBusPowered = 0x3103;      // 1 byte: the avionics bus has power
// ApplyElectrics derives the bus byte from this value and the next one. SetValue's overlap test
// relies on the battery having the lower offset of the two.
constexpr uint32_t kBattery = 0x281C;         // 4 bytes: battery master
constexpr uint32_t kAvionicsMaster = 0x2E80;  // 4 bytes: avionics master
constexpr uint32_t kPowerFault = 0x0B6A;      // 1 byte: must be 0 for power
constexpr uint32_t kAircraftTitle = 0x3D00;   // 256 bytes of text
constexpr uint32_t kSimulatorRunning = 0x11D4;  // non-zero once a flight is loaded
constexpr uint32_t kMacroParam = corv::kMacroParamOffset;
constexpr uint32_t kMacroName = corv::kMacroNameOffset;

constexpr size_t kWaitingInputLimit = 8;  // reports queued at a device before its thread reads them
// Bounds one call of Feed even when the device's reader keeps up, so an outbox of 40 reports needs
// at least three calls to empty.
constexpr int kFeedsPerFrame = 16;

constexpr uint8_t kInputReportId = 2;
// The class is the second byte of an input message, after the report id. The numbers must match
// what the driver parses.
constexpr uint8_t kClassAnalog = 1, kClassDigital = 2, kClassEncoder = 3, kClassMeta = 0xFF;
constexpr uint8_t kClassDisplay = 12;
constexpr uint8_t kEncoderFast = 0x01;  // flags byte of an Encoder message
constexpr uint8_t kMetaReqFullReport = 2, kMetaBlankDevice = 7, kMetaReportSupported = 13;

// Run compares this with a command's variant: 32 or 64 limits the command to that build, and 0
// lets it run in both.
const uint32_t kThisVariant = corv::variant::kIs32 ? 32 : 64;

// Prints whole seconds and three digits of milliseconds, so 12045 gives "12.045 s".
std::string Time(uint32_t ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u.%03u s", ms / 1000, ms % 1000);
    return buf;
}

// Reads n bytes, at most 8, lowest first: 34 12 gives 0x1234. The widening cast must come before
// the shift, since a plain int could not hold the fifth byte and those after it.
uint64_t ReadLE(const uint8_t* p, uint32_t n) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

// The path is how the simulation, the driver's device list and the units are matched with each
// other. Those matches made here ignore case.
std::string DevicePath(const std::string& name, uint16_t vendor, uint16_t product) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "\\\\?\\hid#vid_%04x&pid_%04x#corvane-sim-%s", vendor, product, name.c_str());
    return buf;
}

// The cast to unsigned char matters: tolower is undefined for the negative values a signed char
// can hold.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Each word is padded to five characters so that the columns of the call list line up.
const char* CallKind(sim::TethraCall::Kind k) {
    switch (k) {
        case sim::TethraCall::Read: return "read ";
        case sim::TethraCall::Write: return "write";
        case sim::TethraCall::Send: return "send ";
        case sim::TethraCall::Menu: return "menu ";
        case sim::TethraCall::Alloc: return "alloc";
        case sim::TethraCall::Free: return "free ";
        case sim::TethraCall::Addr: return "addr ";
        case sim::TethraCall::Register: return "reg  ";
    }
    return "?    ";
}

}  // namespace

// Builds the bytes a panel would send for one action: report id, class, unit, then the function
// number low byte first, with the value from byte 5 on. Commands that are no input give an empty
// message. Padding to the device's report length is left to SendInput.
std::vector<uint8_t> InputMessage(const Command& c) {
    const uint8_t fnLo = static_cast<uint8_t>(c.function), fnHi = static_cast<uint8_t>(c.function >> 8);
    switch (c.op) {
        case Op::Switch:
        case Op::Hold:
            // For Hold the amount is a time in milliseconds, so the state byte is a fixed 1 here;
            // RunOne clears byte 5 of the same message for the release.
            return {kInputReportId, kClassDigital, c.unit, fnLo, fnHi, static_cast<uint8_t>(c.op == Op::Hold ? 1 : c.amount)};
        case Op::Turn:
            // The step count goes out as a signed byte, so one step back is 0xFF. Four zero bytes
            // follow, which puts the flags at byte 10.
            return {kInputReportId, kClassEncoder, c.unit, fnLo, fnHi, static_cast<uint8_t>(static_cast<int8_t>(c.amount)),
                    0, 0, 0, 0, static_cast<uint8_t>(c.fast ? kEncoderFast : 0)};
        case Op::Axis: {
            // The 16-bit value sits in bytes 5 and 6, low byte first, and the format in byte 10.
            // Calibration words follow from byte 11, two bytes each, as many as the command gives.
            std::vector<uint8_t> m = {kInputReportId, kClassAnalog, c.unit, fnLo, fnHi, static_cast<uint8_t>(c.amount),
                                      static_cast<uint8_t>(c.amount >> 8), 0, 0, 0, c.format};
            for (uint16_t cal : c.calibration) {
                m.push_back(static_cast<uint8_t>(cal));
                m.push_back(static_cast<uint8_t>(cal >> 8));
            }
            return m;
        }
        default: return {};
    }
}

// Lists the calls from index from onward, with times counted from the session's start. The
// unsigned subtraction holds across a wrap of the clock: a start at 0xFFFFFF00 and a call at 0x64
// give 356 ms.
std::string SoundLines(const std::vector<sim::SoundCall>& calls, size_t from, uint32_t clockAtStart) {
    std::string out;
    char line[64];
    for (size_t i = from; i < calls.size(); ++i) {
        const sim::SoundCall& k = calls[i];
        const uint32_t at = k.atMs - clockAtStart;
        std::snprintf(line, sizeof line, "  %7u.%03u s  ", at / 1000, at % 1000);
        out += line;
        // A sound's name comes from the INI file: printed as it is, never as a format.
        out += k.stop ? std::string("stop") : "play \"" + k.name + "\"";
        std::snprintf(line, sizeof line, "  flags 0x%08X\n", k.flags);
        out += line;
    }
    return out;
}

// The order matters. Everything left by an earlier session is cleared first, then the module path
// and the fault plan are set, and only then is the driver loaded, so that it meets both from its
// first call.
Session::Session(SessionOptions options) : o_(std::move(options)) {
    // Frame divides by the rate, so zero must not get through.
    if (o_.rate == 0) o_.rate = 60;
    sim::fault::ClearPlan();
    sim::Reset();
    sim::RemoveTethra();
    corv::CloseLog();
    corv::ResetModuleState();
    // The driver's file name without extension; the .dll, .ini and .log paths used here are all
    // built from it.
    base_ = o_.dir + "/" + corv::variant::kModuleName;
    sim::SetModulePath(base_ + ".dll");
    if (!o_.faults.empty()) {
        sim::fault::Plan plan;
        std::string ignored;  // checked when the scenario was read
        if (sim::fault::ParsePlan(o_.faults, &plan, &ignored)) sim::fault::SetPlan(plan);
    }
    corv::DllEntry(sim::DriverInstance(), plat::kProcessAttach, nullptr);
    sim::TethraOptions tethra;
    // The first probe module is the default interface; the Outside command replaces it before the
    // driver is started.
    tethra.moduleName = corv::variant::kProbeModules[0];
    tethra.decorated = corv::variant::kIs32;
    sim::InstallTethra(tethra);
    // A simulator with a flight loaded: the watch table reads only then.
    const uint32_t running = 1;
    sim::SetState(kSimulatorRunning, &running, 4);
    // Keeps the bus in step when one of the masters is written through the interface. The hook
    // captures this, so the destructor has to remove it before the Session goes away.
    sim::SetWriteHook([this](uint32_t offset) {
        if (electrics_ && (offset == kBattery || offset == kAvionicsMaster)) ApplyElectrics();
    });
    // Zero of virtual time, taken after loading so that the load itself does not count. The Clock
    // command takes it again.
    clockAtStart_ = sim::Now();
}

// The driver is stopped first, while the fault plan, the write hook and the interface are still in
// place, so its shutdown runs under the same conditions as the rest of the scenario. Only then is
// the setup taken down.
Session::~Session() {
    Finish();
    sim::fault::ClearPlan();
    sim::SetWriteHook(nullptr);
    corv::CloseLog();
    sim::RemoveTethra();
}

// Unsigned, so it stays right when the simulated tick wraps, as long as the session itself spans
// less than 2^32 ms, about 49.7 days.
uint32_t Session::virtualMs() const { return sim::Now() - clockAtStart_; }

std::string Session::LogPath() const { return base_ + ".log"; }

// Stops the driver at most once per start: the Stop command and the destructor both call it, and
// the second call does nothing. It keeps how much virtual time MyEnder took, then collects once
// more so that reports sent during shutdown reach the panels.
void Session::Finish() {
    if (!started_ || stopped_) return;
    const uint32_t before = sim::Now();
    MyEnder();
    enderMs_ = sim::Now() - before;
    stopped_ = true;
    for (auto& u : units_)
        if (u->plugged) Collect(*u);
}

// The address of hostWindow_ serves as the window handle. Collecting straight away lets the
// devices queue their answers to the start requests before the first frame; those answers are
// handed over by later calls of Feed.
void Session::Start() {
    MyStarter(&hostWindow_);
    started_ = true;
    for (auto& u : units_)
        if (u->plugged) Collect(*u);
}

// The stopped test comes first because started_ stays true after a stop. Only the Starter command
// clears stopped_ again.
bool Session::EnsureStarted(std::string* error) {
    if (stopped_) {
        *error = "the driver was stopped; nothing runs after 'stop'";
        return false;
    }
    if (!started_) Start();
    return true;
}

// One simulator frame. The driver runs after the clock has moved, so it sees the new time, and
// each unit is collected before it is fed, so a device's answer to this frame's output can go out
// within the same frame.
void Session::Frame() {
    // The index within the current second, which keeps the products small and makes every rate
    // frames add up to exactly 1000 ms. At 60 the third frame has f = 2: 3000 / 60 - 2000 / 60 =
    // 50 - 33 = 17. Above 1000 frames a second some steps are 0 ms.
    const uint64_t f = frames_ % o_.rate;
    // Whole milliseconds per frame without drift: 16, 17, 17, 16 ... at 60.
    const uint32_t delta = static_cast<uint32_t>((f + 1) * 1000 / o_.rate - f * 1000 / o_.rate);
    // A moment asked for before the next frame: nothing changes in between.
    while (panelAtNext_ < o_.panelAt.size() && o_.panelAt[panelAtNext_] < virtualMs() + delta)
        PrintPanelAt(o_.panelAt[panelAtNext_++]);
    // Spans are closed at both ends and are printed before the clock moves, so each line shows the
    // state the previous frame left.
    for (const auto& [from, to] : o_.panelSpans)
        if (virtualMs() >= from && virtualMs() <= to) PrintPanelAt(virtualMs());
    sim::Advance(delta);
    ++frames_;
    MyChainer(paused_ ? 0 : 1);
    // What device-side faults did meanwhile: late reports whose time has
    // come, and devices pulled out inside a platform call, whose removal the
    // host's message loop tells.
    sim::ReleaseLateInput();
    // Handled before the unit loop, which skips unplugged units; a pulled device thus gets no
    // input after its removal.
    for (const std::string& path : sim::fault::TakePulled()) PulledByFault(path);
    for (auto& u : units_) {
        if (!u->plugged) continue;
        Collect(*u);
        Feed(*u);
    }
    // A mark is stored only when the journal has grown, so the list holds one pair of size and
    // time per change and stays sorted for JournalTime's search.
    const size_t journalSize = sim::TethraJournalSize();
    if (journalAt_.empty() || journalAt_.back().first != journalSize) journalAt_.emplace_back(journalSize, virtualMs());
    if (o_.timeline) {
        const uint32_t now = virtualMs();
        o_.timeline->JournalSize(now, journalSize);
        for (auto& u : units_) o_.timeline->DriverNumber(u->index, now, DriverNumber(*u));
    }
}

// A journal of size s holds the calls 0 to s - 1, so the wanted mark is the first whose size is
// greater than the index. With marks (5, 33 ms) and (9, 50 ms), call 4 gives 33 and call 5 gives
// 50. A call newer than the last mark gets the present time.
uint32_t Session::JournalTime(size_t index) const {
    // The first frame after which the journal held the call.
    const auto at = std::upper_bound(journalAt_.begin(), journalAt_.end(), index,
                                     [](size_t i, const std::pair<size_t, uint32_t>& m) { return i < m.first; });
    return at == journalAt_.end() ? virtualMs() : at->second;
}

// Does the bookkeeping of a removal the platform has already carried out. The driver is told last,
// once the unit counts as unplugged.
void Session::PulledByFault(const std::string& path) {
    for (auto& u : units_) {
        if (!u->plugged || strcasecmp(u->traits.path.c_str(), path.c_str()) != 0) continue;
        // Must come before plugged is cleared: DriverNumber gives 0 for an unplugged unit, and
        // these last reports would be recorded without their device number.
        Collect(*u);
        u->plugged = false;
        u->pulledByFault = true;
        u->outbox.clear();
        if (o_.timeline) o_.timeline->Plugged(u->index, virtualMs(), false);
    }
    sim::DeliverDeviceChange(plat::kDbtDeviceRemoveComplete, plat::kDbtDevtypDeviceInterface, path);
}

// Frame prints a moment only if it lies before the end of the step being taken: at 16 ms with a 17
// ms step, 32 is printed and 33 waits for the next frame. Moments at or beyond the end of the run
// are therefore left over, and they show the final state. Both loops need panelAt in ascending
// order.
void Session::PanelAtRemaining() {
    while (panelAtNext_ < o_.panelAt.size()) PrintPanelAt(o_.panelAt[panelAtNext_++]);
}

// The panel as the runner reads it at a moment, one value a line:
//   panel-at 12500 panel lamp 7:1:0 on
//   panel-at 12500 panel display 1 122.50
// (a display never told reads "none"; one that is dark reads "").
void Session::PrintPanelAt(uint32_t atMs) {
    for (const PanelView& v : Views()) {
        if (!v.state) continue;
        // Joins the items the device declares, at index 0, with the values it was really sent, so
        // a lamp or display never told still gets its line. The set removes duplicates and fixes
        // the order of the output.
        std::set<PanelState::Key> keys;
        for (const Item& i : v.items) keys.insert({i.cls, i.item, 0});
        for (const auto& [key, value] : v.state->values()) keys.insert(key);
        for (const auto& [cls, item, index] : keys) {
            if (cls == kClassDisplay) {
                // A display's text is read as a whole, so it gets one line, whatever other indexes
                // were sent.
                if (index != 0) continue;
                std::string text;
                const bool told = v.state->DisplayNow(item, &text);
                std::fprintf(o_.out, "panel-at %u %s display %u %s\n", atMs, v.name.c_str(), item,
                             told ? TrimBlanks(text).c_str() : "none");
                continue;
            }
            std::fprintf(o_.out, "panel-at %u %s lamp %u:%u:%u %s\n", atMs, v.name.c_str(), cls, item, index,
                         v.state->ValueWord(cls, item, index, atMs).c_str());
        }
    }
}

// Runs whole frames until at least ms have passed, so it can overshoot: at 60 frames a second, 20
// ms from the start of a second takes two frames and ends at 33.
void Session::RunFor(uint64_t ms) {
    const uint32_t from = virtualMs();
    while (virtualMs() - from < ms) Frame();
}

// Takes each report once, as the unit's position moves past what was read. Reports are stamped
// with the time of collecting, not of writing, so times are as fine as the calls to this method.
// It must run before anything reads the panel and before the unit is unplugged.
void Session::Collect(VirtualUnit& u) {
    // A device without an output report is told through feature reports.
    const auto reports = u.traits.outputReportLength == 0
                             ? sim::FeatureReportsFrom(u.traits.path, u.nextFeature, &u.nextFeature)
                             : sim::OutputReportsFrom(u.traits.path, u.nextOutput, &u.nextOutput);
    const uint32_t now = virtualMs();
    for (const auto& r : reports) {
        if (o_.record) std::fputs(CsvLine(now, u.attach.device, DriverNumber(u), r).c_str(), o_.record);
        if (o_.timeline) o_.timeline->Output(u.index, now, r);
        // Take returns true for a report that calls for the device's side of the start
        // conversation; a device attached as silent leaves it unanswered.
        if (u.panel.Take(r, now) && !u.attach.silent) Answer(u);
    }
}

// The device's side of the start conversation: every output item it has,
// then "full report complete".
void Session::Answer(VirtualUnit& u) {
    // The item number comes last, low byte first, as the function number does in InputMessage.
    auto meta = [](uint8_t command, uint8_t cls, uint8_t index, uint16_t item) {
        return std::vector<uint8_t>{kInputReportId, kClassMeta, command, cls, index, static_cast<uint8_t>(item),
                                    static_cast<uint8_t>(item >> 8)};
    };
    for (const Item& i : u.attach.items) SendInput(u, meta(kMetaReportSupported, i.cls, i.index, i.item));
    // The ability to blank is announced like an output item, with the MetaData class and the
    // command's number in the item's place.
    if (u.attach.canBlank) SendInput(u, meta(kMetaReportSupported, kClassMeta, 0, kMetaBlankDevice));
    SendInput(u, {kInputReportId, kClassMeta, kMetaReqFullReport});
}

// Only queues. The report is padded with zeros, or cut, to the device's input length, and reaches
// the driver through Feed.
void Session::SendInput(VirtualUnit& u, std::vector<uint8_t> report) {
    report.resize(u.traits.inputReportLength, 0);
    u.outbox.push_back(std::move(report));
}

// Hands waiting reports to the device no faster than its read thread takes
// them: the sim's input queue, like the HID driver's, drops its oldest
// report when it overflows.
void Session::Feed(VirtualUnit& u) {
    for (int n = 0; n < kFeedsPerFrame && !u.outbox.empty(); ++n) {
        // Stops only when no read is pending and eight reports are already waiting. What is left
        // stays in the outbox, in order, for the next call.
        if (!sim::ReadPending(u.traits.path) && sim::InputWaiting(u.traits.path) >= kWaitingInputLimit) break;
        sim::FeedInput(u.traits.path, u.outbox.front());
        u.outbox.pop_front();
    }
}

// Ignores case and finds unplugged units too, since Replug needs them; gives null when no unit has
// the name. Units are held through pointers, so a result stays valid when more devices are
// attached.
VirtualUnit* Session::Find(const std::string& name) {
    for (auto& u : units_)
        if (strcasecmp(u->attach.device.c_str(), name.c_str()) == 0) return u.get();
    return nullptr;
}

// Sleep pulls every plugged device out, in the order they were attached;
// waking brings back those the sleep took, each through detach and replug.
bool Session::SleepOrWake(bool sleep, std::string* error) {
    // Counts the devices that really moved. If one of them fails, the method stops there and those
    // before it stay moved.
    int moved = 0;
    for (auto& u : units_) {
        // Waking looks at asleep, not at plugged, so a device the scenario had pulled out by hand
        // before the sleep stays out.
        if (sleep ? !u->plugged : !u->asleep) continue;
        Command c = u->attach;
        c.op = sleep ? Op::Detach : Op::Replug;
        if (!RunOne(c, error)) return false;
        // Detach does not set this flag, so it is set here. Replug clears it, and a device brought
        // back singly during the sleep is then not plugged in a second time on waking.
        u->asleep = sleep;
        ++moved;
    }
    // Faults may have pulled out every device before the machine sleeps.
    bool faulted = false;
    for (auto& u : units_) faulted = faulted || (u->pulledByFault && !u->plugged);
    if (moved == 0 && faulted) return true;
    if (moved == 0) *error = sleep ? "no device is plugged in" : "no device was pulled out by unplug-all";
    return moved > 0;
}

// The number the driver gave this device, or 0 when the unit is unplugged or the driver's list
// does not have its path. The list belongs to the driver and can change under its own threads, so
// it is walked with the list lock held.
int Session::DriverNumber(const VirtualUnit& u) const {
    if (!u.plugged) return 0;
    int number = 0;
    plat::LockEnter(&corv::g_devices.listLock);
    for (corv::HidDevice* d = corv::g_devices.head; d; d = d->next)
        if (strcasecmp(d->path, u.traits.path.c_str()) == 0) number = static_cast<int>(d->deviceNumber);
    plat::LockLeave(&corv::g_devices.listLock);
    return number;
}

// Each view points at its unit's panel rather than copying it, so the views must not outlive the
// units. The running flashes are read once and shared by all views, so every panel is judged by
// the same state.
std::vector<PanelView> Session::Views() const {
    std::vector<PanelView> views;
    const std::vector<LampFlash> flashes = RunningFlashes();
    for (const auto& u : units_)
        views.push_back(PanelView{u->attach.device, u->traits.vendorId, u->traits.productId, DriverNumber(*u), u->plugged,
                                  u->attach.items, &u->panel, flashes});
    return views;
}

// The rows of the driver's flash table that run now. The service thread may
// be stepping them: each field is read once, as the single atomic word it is.
std::vector<LampFlash> Session::RunningFlashes() const {
    std::vector<LampFlash> flashes;
    for (int row = 0; row < corv::kFlashRows; ++row) {
        const corv::FlashRowState& r = corv::g_flash.rows[row];
        // A row that is not active is passed over before its step and phase are read.
        if (r.active.load() == 0) continue;
        const corv::FlashRow& t = corv::FlashTable[row];
        flashes.push_back(LampFlash{t.indicator, FlashRowName(row), FlashPattern(t.phaseTicks, r.step.load() % 4, r.phase.load())});
    }
    return flashes;
}

// Asks the driver's seen flag rather than the value, so an axis that really reads 0 is listed and
// one never moved is not.
std::vector<AxisValue> Session::AxisValues() const {
    std::vector<AxisValue> values;
    for (const corv::AxisRow& row : corv::AxisTable)
        for (uint8_t unit = 0; unit < corv::kAxisShownUnits; ++unit)
            if (corv::g_axes.lastValueSeen[row.function][unit])
                values.push_back(AxisValue{row.name, row.function, unit, corv::g_axes.lastValue[row.function][unit]});
    return values;
}

// The bus has power only with both masters non-zero. The byte is written only when it changes.
void Session::ApplyElectrics() {
    const uint8_t* s = sim::TethraState();
    const uint8_t bus = ReadLE(s + kBattery, 4) != 0 && ReadLE(s + kAvionicsMaster, 4) != 0 ? 1 : 0;
    if (s[kBusPowered] != bus) sim::SetState(kBusPowered, &bus, 1);
}

// Puts a value into the simulated state as the little-endian bytes of its type. Text is stored
// with its terminator, so the caller must keep it to 255 bytes to fit the buffer.
void Session::SetValue(uint32_t offset, ValueType type, double number, const std::string& text) {
    uint8_t bytes[256] = {};
    uint32_t n = TypeSize(type);
    switch (type) {
        case ValueType::Text:
            n = static_cast<uint32_t>(text.size()) + 1;
            std::memcpy(bytes, text.c_str(), n);
            break;
        case ValueType::F64: std::memcpy(bytes, &number, 8); break;
        case ValueType::I16:
        case ValueType::I32: {
            // Signed types go through a signed integer first, because converting a negative double
            // straight to an unsigned type is undefined. As I16, -2 becomes FE FF.
            const int64_t v = static_cast<int64_t>(number);
            for (uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
            break;
        }
        default: {
            const uint64_t v = static_cast<uint64_t>(number);
            for (uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
        }
    }
    sim::SetState(offset, bytes, n);
    // Any write that overlaps the span from the battery to the end of the avionics master counts,
    // even one that starts below it: four bytes at 0x281A end at 0x281D and touch the battery.
    // Offsets in between only cause a recalculation that changes nothing.
    if (electrics_ && offset <= kAvionicsMaster + 3 && offset + n > kBattery) ApplyElectrics();
}

// Gives the value as text, in the form ExpectState compares. The offset must lie within the state
// area; a number reaching past its end gives a message instead, and text stops at the end even
// without a terminator.
std::string Session::ReadValue(uint32_t offset, ValueType type) const {
    const uint8_t* s = sim::TethraState() + offset;
    const uint32_t room = sim::kStateSize - offset;
    switch (type) {
        case ValueType::Text: return std::string(reinterpret_cast<const char*>(s), strnlen(reinterpret_cast<const char*>(s), room));
        case ValueType::F64: {
            if (room < 8) return "(past the end of the state area)";
            double d;
            std::memcpy(&d, s, 8);
            char buf[64];
            // Seventeen significant digits are enough for strtod to give back the same double.
            std::snprintf(buf, sizeof buf, "%.17g", d);
            return buf;
        }
        default: break;
    }
    const uint32_t n = TypeSize(type);
    if (room < n) return "(past the end of the state area)";
    const uint64_t v = ReadLE(s, n);
    // The narrowing cast restores the sign: bytes FE FF read as 65534 and come out as -2.
    if (type == ValueType::I16) return std::to_string(static_cast<int16_t>(v));
    if (type == ValueType::I32) return std::to_string(static_cast<int32_t>(v));
    return std::to_string(v);
}

// Reads the whole file anew on each call and splits it, taking a carriage return off each finished
// line. Binary mode keeps the line ends the same on every platform. A file that cannot be opened
// gives no lines.
std::vector<std::string> Session::LogLines() const {
    std::ifstream in(LogPath(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string t = text.str();
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = t.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(t.substr(at, end > at && t[end - 1] == '\r' ? end - at - 1 : end - at));
    // A last line still without its line end is kept, so a message being written can already be
    // found.
    if (at < t.size()) lines.push_back(t.substr(at));
    return lines;
}

// Sounds, log and calls each remember how much was shown and continue from there; the key "all"
// starts from the beginning without needing a reset. Any word other than the four tested selects
// the simulator calls.
void Session::Show(const Command& c) {
    const bool all = c.key == "all";
    FILE* out = o_.out;
    const std::string what = Lower(c.text);
    if (what == "panel") {
        // Reports may have come since the last frame, and the picture must include them.
        for (auto& u : units_)
            if (u->plugged) Collect(*u);
        std::fputs(RenderPanelText(Views(), AxisValues(), virtualMs()).c_str(), out);
    } else if (what == "devices") {
        std::fprintf(out, "--- devices at %s ---\n", Time(virtualMs()).c_str());
        for (const auto& u : units_)
            std::fprintf(out, "  %-12s %s  %s, started %d time(s) since plugged, %u report(s) received\n", u->attach.device.c_str(),
                         u->traits.path.c_str(),
                         !u->plugged ? "unplugged" : DriverNumber(*u) ? ("driver device #" + std::to_string(DriverNumber(*u))).c_str() : "not held by the driver",
                         u->panel.startRequests(), u->panel.reports());
    } else if (what == "sounds") {
        const auto calls = sim::SoundCalls();
        const size_t from = all || soundsShown_ > calls.size() ? 0 : soundsShown_;
        std::fprintf(out, "--- sounds%s ---\n", from ? " (since last shown)" : "");
        std::fputs(SoundLines(calls, from, clockAtStart_).c_str(), out);
        if (from == calls.size()) std::fprintf(out, "  (none)\n");
        if (calls.size() >= sim::kSoundCallsKept)
            std::fprintf(out, "  (the simulation keeps the first %zu calls only)\n", sim::kSoundCallsKept);
        soundsShown_ = calls.size();
    } else if (what == "log") {
        const auto lines = LogLines();
        // A log now shorter than what was shown is a new one, so it is listed from its start.
        const size_t from = all || logShown_ > lines.size() ? 0 : logShown_;
        std::fprintf(out, "--- %s.log%s ---\n", corv::variant::kModuleName, from ? " (new lines)" : "");
        for (size_t i = from; i < lines.size(); ++i) std::fprintf(out, "  %s\n", lines[i].c_str());
        logShown_ = lines.size();
    } else {
        const auto journal = sim::TethraJournal();
        const size_t from = all || journalShown_ > journal.size() ? 0 : journalShown_;
        std::fprintf(out, "--- calls to the simulator%s ---\n", from ? " (since last shown)" : "");
        size_t reads = 0;
        uint32_t macroParam = 0;
        // The parameter is tracked only within the part being listed. If it was written before
        // that part, the macro's name is printed without one.
        bool macroParamKnown = false;
        for (size_t i = from; i < journal.size(); ++i) {
            const sim::TethraCall& k = journal[i];
            if (k.kind == sim::TethraCall::Read) {
                ++reads;
                continue;
            }
            if (k.kind == sim::TethraCall::Addr) {
                // Addresses are asked for in long runs, so neighbouring calls are folded into one
                // line with their number and the first and last offset.
                size_t end = i;
                while (end + 1 < journal.size() && journal[end + 1].kind == sim::TethraCall::Addr) ++end;
                std::fprintf(out, "  addr  %zu direct pointers, 0x%04X .. 0x%04X\n", end - i + 1, k.offset, journal[end].offset);
                i = end;
                continue;
            }
            std::fprintf(out, "  %s", CallKind(k.kind));
            switch (k.kind) {
                case sim::TethraCall::Write:
                    std::fprintf(out, " 0x%04X [%u] =", k.offset, k.count);
                    for (uint8_t b : k.bytes) std::fprintf(out, " %02X", b);
                    // A macro request: the parameter, then the name that runs it.
                    if (k.offset == kMacroParam && k.bytes.size() == 4) {
                        std::memcpy(&macroParam, k.bytes.data(), 4);
                        macroParamKnown = true;
                    }
                    if (k.offset == kMacroName && !k.bytes.empty()) {
                        const std::string name(k.bytes.begin(), std::find(k.bytes.begin(), k.bytes.end(), 0));
                        std::fprintf(out, "\n        macro \"%s\"", name.c_str());
                        if (macroParamKnown) std::fprintf(out, " parameter %u", macroParam);
                    }
                    break;
                case sim::TethraCall::Send:
                    std::fprintf(out, " control %u parameter %d flag %u", k.offset, static_cast<int32_t>(k.count), k.flag);
                    break;
                case sim::TethraCall::Menu: std::fprintf(out, " \"%s\" %u", k.text.c_str(), k.flag); break;
                case sim::TethraCall::Register: std::fprintf(out, " \"%s\"", k.text.c_str()); break;
                case sim::TethraCall::Alloc: std::fprintf(out, " %u bytes", k.count); break;
                default: break;
            }
            std::fprintf(out, "\n");
        }
        std::fprintf(out, "  (%zu state reads not listed)\n", reads);
        journalShown_ = journal.size();
    }
}

// A command for the other build counts as done and is not even echoed. Otherwise the error is
// prefixed with the command's place in the scenario.
bool Session::Run(const Command& c, std::string* error) {
    if (c.variant != 0 && static_cast<uint32_t>(c.variant) != kThisVariant) return true;
    if (o_.echo) std::fprintf(o_.out, "> %s\n", c.where.c_str());
    std::string why;
    const bool ok = RunOne(c, &why);
    if (!ok) *error = c.where + ": " + why;
    return ok;
}

// Carries out one command. Actions return directly, while an expectation that held leaves the
// switch with break and is counted at the end; a new expectation has to follow that path and be
// added to the list there. Error must come in empty, since some branches test it or append to it.
bool Session::RunOne(const Command& c, std::string* error) {
    switch (c.op) {
        case Op::Start:
            if (started_) {
                *error = "the driver is already started";
                return false;
            }
            return EnsureStarted(error);
        case Op::Stop:
            if (!started_ || stopped_) {
                *error = "the driver is not running";
                return false;
            }
            Finish();
            return true;
        case Op::Ini: {
            // The pilot's editor saving the file: none of the driver's faults apply.
            const bool armed = sim::fault::Armed();
            sim::fault::Arm(false);
            const bool written = plat::ProfileWriteString(c.text.c_str(), c.key.c_str(), c.value.c_str(), (base_ + ".ini").c_str());
            sim::fault::Arm(armed);
            if (!written) {
                *error = "cannot write " + base_ + ".ini";
                return false;
            }
            // Remembers what the scenario wrote, by section and key; a later write to the same key
            // replaces the earlier one.
            iniWritten_[c.text + "|" + c.key] = c.value;
            return true;
        }
        case Op::Macros: {
            // The name the driver would look for: its setting once loaded.
            const char* name = corv::g_settings.macroFilename[0] ? corv::g_settings.macroFilename : "Halvex";
            const std::string path = o_.dir + "/" + name + ".mcro";
            if (!c.on) {
                // The result is ignored, so removing a macro file that does not exist is no error.
                std::remove(path.c_str());
                return true;
            }
            std::FILE* f = std::fopen(path.c_str(), "wb");
            const std::string text = "[Macros]\r\n" + c.value;
            const bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
            // Buffered data may reach the disk only on closing, so a failed close counts as a
            // failed write even when fwrite took everything.
            if (f && std::fclose(f) != 0) *error = "cannot write " + path;
            if (!ok) *error = "cannot write " + path;
            return ok && error->empty();
        }
        case Op::Attach: {
            if (Find(c.device)) {
                *error = "a device named '" + c.device + "' is attached already (replug brings one back)";
                return false;
            }
            auto u = std::make_unique<VirtualUnit>();
            u->attach = c;
            u->traits.path = DevicePath(c.device, c.vendor, c.product);
            u->traits.vendorId = c.vendor;
            u->traits.productId = c.product;
            u->traits.product = "Virtual " + c.device;
            u->traits.serial = c.device;
            if (c.reportLength) u->traits.inputReportLength = c.reportLength;
            if (c.slowWrites) u->traits.write = sim::VirtualDevice::Write::Pending;
            if (c.featureWrites) {
                // An output length of zero is what makes Collect read this device's feature
                // reports.
                u->traits.outputReportLength = 0;
                u->traits.featureReportLength = 21;
            }
            // Taken before the unit is added, so it equals its position in units_; the timeline
            // knows the device by this number.
            u->index = units_.size();
            if (o_.timeline) o_.timeline->Device(u->index, c.device, c.vendor, c.product, c.items);
            // Has to be in the list before the command below runs, since Replug looks the unit up
            // by name.
            units_.push_back(std::move(u));
            Command plug = c;
            // The first plug goes through Replug too, so a new device and a returning one get the
            // same reset.
            plug.op = Op::Replug;
            return RunOne(plug, error);
        }
        case Op::Detach:
        case Op::Replug: {
            VirtualUnit* u = Find(c.device);
            if (!u) {
                *error = "no device is named '" + c.device + "'";
                return false;
            }
            if (c.op == Op::Detach) {
                if (!u->plugged && u->pulledByFault) return true;  // a fault pulled it first
                if (!u->plugged) {
                    *error = "'" + c.device + "' is not plugged in";
                    return false;
                }
                // The last chance to take these reports while the unit still counts as plugged in.
                Collect(*u);
                // Notes that a running driver had no window, or no registration, through which to
                // hear of this removal.
                u->removalUnheard = started_ && !stopped_ && (!sim::NotificationWindow() || !sim::NotificationRegistered());
                sim::UnplugDevice(u->traits.path);
                u->plugged = false;
                if (o_.timeline) o_.timeline->Plugged(u->index, virtualMs(), false);
                u->outbox.clear();
                return true;
            }
            if (u->plugged) {
                *error = "'" + c.device + "' is plugged in already";
                return false;
            }
            // Fresh hardware: nothing lit, nothing said yet.
            u->panel.Clear();
            // The reading positions start over with each plug, together with the panel.
            u->nextOutput = 0;
            u->nextFeature = 0;
            u->plugged = true;
            u->asleep = false;
            u->pulledByFault = false;
            ++u->plugs;
            if (o_.timeline) o_.timeline->Plugged(u->index, virtualMs(), true);
            sim::PlugDevice(u->traits);
            // Picks up what the driver sent while it was being told of the arrival, without
            // waiting for a frame.
            Collect(*u);
            return true;
        }
        case Op::UnplugAll:
        case Op::ReplugAll: return SleepOrWake(c.op == Op::UnplugAll, error);
        case Op::Clock:
            if (started_) {
                *error = "the clock is set before start";
                return false;
            }
            // Moves the tick and the session's zero together, so virtual time still reads 0.
            sim::SetNow(static_cast<uint32_t>(c.count));
            clockAtStart_ = sim::Now();
            return true;
        case Op::Uptime:
            if (started_) {
                *error = "uptime is set before start";
                return false;
            }
            // The driver counts its milliseconds from the tick it was loaded
            // at: loaded weeks ago, without 49 days of virtual time for
            // every thread to sleep through.
            corv::g_module.startTick = sim::Now() - static_cast<uint32_t>(c.count);
            return true;
        // Runs until the driver's 32-bit millisecond count is c.count short of its wrap. Ordinary
        // frames cover the distance down to a 50 ms margin, then 1 ms frames land on the exact
        // value. From 20 frames a second up, one ordinary frame cannot jump that margin.
        case Op::WrapIn: {
            if (!EnsureStarted(error)) return false;
            constexpr uint32_t kFine = 50, kPassed = 600000;
            // From the tick, not the driver's last frame: a paused simulator
            // runs no frames, and its count would never move.
            auto left = [] { return 0u - (sim::Now() - corv::g_module.startTick); };
            if (left() > kPassed) return true;  // wrapped already
            while (left() > c.count + kFine && left() <= kPassed) Frame();
            const uint32_t rate = o_.rate;
            // At this rate Frame's formula gives exactly 1 ms at every position within the second.
            o_.rate = 1000;
            while (left() > c.count && left() <= kPassed) Frame();
            o_.rate = rate;
            return true;
        }
        case Op::Rate: o_.rate = static_cast<uint32_t>(c.count); return true;
        case Op::Outside: {
            if (started_ || corv::variant::kRegisterDllProbe < 0) {
                *error = started_ ? "the interface module is chosen before start"
                                  : "this build has no interface module for programs outside the simulator";
                return false;
            }
            sim::TethraOptions tethra;
            tethra.moduleName = corv::variant::kProbeModules[corv::variant::kRegisterDllProbe];
            tethra.decorated = corv::variant::kIs32;
            tethra.registerDll = true;
            // The interface installed by the constructor has to go first. The new one then needs
            // the same running flag, or the watch table would not read.
            sim::RemoveTethra();
            sim::InstallTethra(tethra);
            const uint32_t running = 1;
            sim::SetState(kSimulatorRunning, &running, 4);
            return true;
        }
        case Op::Faults:
            // These two words switch the present plan without altering it. Anything else is read
            // as a new plan, and one that cannot be parsed leaves the old plan in force.
            if (c.value == "on" || c.value == "off") {
                sim::fault::Arm(c.value == "on");
            } else {
                sim::fault::Plan plan;
                if (!sim::fault::ParsePlan(c.value, &plan, error)) return false;
                sim::fault::SetPlan(plan);
            }
            return true;
        // Calls the driver's start routine whatever its state, even twice or after a stop, unlike
        // Start and EnsureStarted. Clearing stopped_ lets later commands run and lets Finish stop
        // the driver again.
        case Op::Starter: {
            // Read before the call, so that a start which loses an existing binding can be told
            // from one that never had any.
            const bool bound = corv::TethraBound();
            MyStarter(&hostWindow_);
            if (bound && !corv::TethraBound()) starterUnbound_ = true;
            started_ = true;
            stopped_ = false;
            for (auto& u : units_)
                if (u->plugged) Collect(*u);
            return true;
        }
        case Op::Menu: {
            if (!EnsureStarted(error)) return false;
            const corv::MenuCallbackFn menu = sim::TethraMenuCallback();
            // A driver that faults kept from starting has no entry to choose.
            // So has one still waiting to register with an interface module
            // for programs outside the simulator.
            if (!menu && (sim::fault::InjectedTotal() > 0 || !corv::g_module.started)) return true;
            if (!menu) {
                *error = "the driver has added no menu entry";
                return false;
            }
            // The answer has to be waiting before the menu entry is called, because the dialog
            // runs inside that call.
            sim::ScriptDialog({{plat::kWmCommand, plat::kIdOk}});
            menu(1);
            return true;
        }
        case Op::Pause: paused_ = c.on; return true;
        case Op::Check:
            if (!EnsureStarted(error)) return false;
            if (!CheckInvariants(error)) return false;
            break;
        case Op::State: SetValue(c.offset, c.type, c.number, c.value); return true;
        case Op::Aircraft: {
            // All 256 bytes are written, so no tail of a longer earlier title remains.
            uint8_t title[256] = {};
            std::memcpy(title, c.text.data(), c.text.size());
            sim::SetState(kAircraftTitle, title, sizeof title);
            return true;
        }
        // Switching off leaves the avionics master as it was. The bus byte is written explicitly,
        // so the command works whether or not the electrics are being simulated.
        case Op::Power: {
            SetValue(kBattery, ValueType::U32, c.on ? 1 : 0, "");
            if (c.on) SetValue(kAvionicsMaster, ValueType::U32, 1, "");
            SetValue(kBusPowered, ValueType::U8, c.on ? 1 : 0, "");
            SetValue(kPowerFault, ValueType::U8, 0, "");
            return true;
        }
        case Op::Electrics:
            electrics_ = c.on;
            // Brings the bus into line at once instead of at the next write to a master.
            if (electrics_) ApplyElectrics();
            return true;
        case Op::Switch:
        case Op::Hold:
        case Op::Turn:
        case Op::Axis:
        case Op::Raw:
        case Op::Junk: {
            VirtualUnit* u = Find(c.device);
            // The pilot's hand on a panel a fault pulled out: nothing reaches the driver.
            if (u && !u->plugged && u->pulledByFault) return true;
            if (!u || !u->plugged) {
                *error = "no device named '" + c.device + "' is plugged in";
                return false;
            }
            if (!EnsureStarted(error)) return false;
            if (c.op == Op::Junk) {
                for (int32_t k = 0; k < c.amount; ++k) {
                    std::vector<uint8_t> junk(u->traits.inputReportLength);
                    // A different pattern for each report: byte 1 is 0x7A in the first and 0x9F in
                    // the second.
                    for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(0x55 + 37 * (i + k));
                    junk[0] = 0x55;  // neither 1 nor 2
                    SendInput(*u, junk);
                }
                Feed(*u);
                return true;
            }
            // Raw bytes may be an axis message, so they count as a lever movement as well.
            if (c.op == Op::Axis || c.op == Op::Raw) leverMoved_ = true;
            std::vector<uint8_t> m = c.op == Op::Raw ? c.bytes : InputMessage(c);
            SendInput(*u, m);
            Feed(*u);
            if (c.op == Op::Hold) {
                // The press is followed by whole frames for the given time, then the same message
                // goes out with byte 5 cleared. SendInput takes its report by value, so m is still
                // intact here.
                RunFor(static_cast<uint64_t>(c.amount));
                m[5] = 0;
                SendInput(*u, m);
                Feed(*u);
            }
            return true;
        }
        case Op::Frames:
            if (!EnsureStarted(error)) return false;
            for (uint64_t i = 0; i < c.count; ++i) Frame();
            return true;
        case Op::Advance:
            if (!EnsureStarted(error)) return false;
            RunFor(c.count);
            return true;
        case Op::Show: Show(c); return true;
        case Op::Print: std::fprintf(o_.out, "%s\n", c.text.c_str()); return true;
        case Op::ExpectState: {
            const std::string found = ReadValue(c.offset, c.type);
            bool same;
            if (c.type == ValueType::Text) {
                same = found == c.value;
            } else {
                // The end check makes the text for an offset past the state area fail, since
                // strtod stops at its first character. Numbers may differ by one part in 10^9,
                // which is 0.000001 for an expected 1000; exact equality is tried first, as an
                // expected zero leaves no tolerance.
                char* end = nullptr;
                const double f = std::strtod(found.c_str(), &end);
                same = *end == '\0' && (f == c.number || std::fabs(f - c.number) <= 1e-9 * std::fabs(c.number));
            }
            if (same) break;
            char want[64];
            std::snprintf(want, sizeof want, "%.17g", c.number);
            *error = "expected state 0x" + [&] {
                char b[8];
                std::snprintf(b, sizeof b, "%04X", c.offset);
                return std::string(b);
            }() + " " + TypeWord(c.type) + " to be " + (c.type == ValueType::Text ? "\"" + c.value + "\"" : std::string(want)) +
                     ", found " + (c.type == ValueType::Text ? "\"" + found + "\"" : found);
            return false;
        }
        case Op::ExpectOutput: {
            VirtualUnit* u = Find(c.device);
            if (!u) {
                *error = "no device is named '" + c.device + "'";
                return false;
            }
            // An unplugged unit is judged by what its panel held last.
            if (u->plugged) Collect(*u);
            const uint32_t now = virtualMs();
            const std::string found = u->panel.ValueWord(c.cls, c.item, c.index, now);
            std::string want = Lower(c.value);
            uint64_t n;
            // Lamp values are compared as words, so 1 and 0 in the scenario become "on" and "off".
            // Other numbers are turned into plain decimal, the form the panel's value is compared
            // in.
            const bool lamp = c.cls == 6 || c.cls == 7 || c.cls == 8;
            if (lamp && ParseUnsigned(want, 1, &n)) want = n ? "on" : "off";
            if (ParseUnsigned(want, 0xFFFF, &n)) want = std::to_string(n);
            // Only trailing blanks are dropped from a display's text; leading ones and letter case
            // still count.
            auto trimmed = [](std::string s) {
                while (!s.empty() && s.back() == ' ') s.pop_back();
                return s;
            };
            if (c.cls == kClassDisplay ? trimmed(found) == trimmed(c.value) : found == want) {
                if (c.key.empty() || FlashingAs(*u, c, error)) break;
                return false;
            }
            if (c.cls == 0xFF) {
                *error = "expected MetaData " + std::to_string(c.item) + " to '" + c.device + "' to be " + c.value + ", found " + found;
                return false;
            }
            std::string detail;
            // A failure also says when the value was last sent and how often, which separates a
            // wrong value from one that never arrived.
            if (const OutputValue* v = u->panel.Find(c.cls, c.item, c.index))
                detail = " (last sent at " + Time(v->setAtMs) + ", sent " + std::to_string(v->sends) + " time(s))";
            else
                detail = u->plugged ? " (never sent to it since it was plugged in)" : " (the device is unplugged)";
            *error = "expected " + std::string(ClassWord(c.cls)) + " " + std::to_string(c.item) + " [" + std::to_string(c.index) +
                     "] of '" + c.device + "' to be " + c.value + ", found " + found + detail;
            return false;
        }
        case Op::ExpectDisplay:
            if (!ExpectDisplay(c, error)) return false;
            break;
        case Op::ExpectLog:
        case Op::ExpectNoLog: {
            // The search covers the whole log, whatever Show has listed already, and looks for
            // plain text anywhere in a line.
            const auto lines = LogLines();
            const std::string* hit = nullptr;
            for (const std::string& l : lines)
                if (l.find(c.text) != std::string::npos) {
                    hit = &l;
                    break;
                }
            if (c.op == Op::ExpectLog && !hit) {
                *error = "no log line contains \"" + c.text + "\"; the last lines are:";
                for (size_t i = lines.size() > 5 ? lines.size() - 5 : 0; i < lines.size(); ++i) *error += "\n    " + lines[i];
                return false;
            }
            if (c.op == Op::ExpectNoLog && hit) {
                *error = "the log holds \"" + c.text + "\": " + *hit;
                return false;
            }
            break;
        }
        case Op::ExpectDevice: {
            VirtualUnit* u = Find(c.device);
            if (!u) {
                *error = "no device is named '" + c.device + "'";
                return false;
            }
            const int number = DriverNumber(*u);
            const std::string key = Lower(c.key);
            if (key == "gone") {
                // An unplugged device also gives 0, so it passes here without a look at the
                // driver's list.
                if (number == 0) break;
                *error = "expected the driver to have let go of '" + c.device + "', it holds it as device #" + std::to_string(number);
                return false;
            }
            if (key == "number") {
                if (number == static_cast<int>(c.count)) break;
                *error = "expected '" + c.device + "' to be driver device #" + std::to_string(c.count) + ", found " +
                         (number ? "#" + std::to_string(number) : std::string("the driver does not hold it"));
                return false;
            }
            // Any other key compares the number of start requests, which begins anew with each
            // plug because Replug clears the panel.
            if (u->plugged) Collect(*u);
            if (u->panel.startRequests() == static_cast<int>(c.count)) break;
            *error = "expected '" + c.device + "' to have been asked to start " + std::to_string(c.count) +
                     " time(s) since it was plugged in, found " + std::to_string(u->panel.startRequests());
            return false;
        }
        case Op::ExpectSounds: {
            uint64_t plays = 0, stops = 0;
            const auto calls = sim::SoundCalls();
            // The conditional picks the counter itself, so each call raises exactly one of the
            // two.
            for (const sim::SoundCall& k : calls) ++(k.stop ? stops : plays);
            // Once the store is full, later calls are missing from it and the totals could be too
            // low, so the comparison is refused even if the numbers happen to agree.
            if (calls.size() >= sim::kSoundCallsKept) {
                *error = "the simulation keeps the first " + std::to_string(sim::kSoundCallsKept) +
                         " sound calls only: too many to count";
                return false;
            }
            if (plays == c.count && stops == c.stops) break;
            *error = "expected the driver to have played " + std::to_string(c.count) + " sound(s) and stopped " +
                     std::to_string(c.stops) + " time(s), found " + std::to_string(plays) + " and " + std::to_string(stops);
            return false;
        }
    }
    if (c.op == Op::ExpectState || c.op == Op::ExpectOutput || c.op == Op::ExpectDisplay || c.op == Op::ExpectLog ||
        c.op == Op::ExpectNoLog || c.op == Op::ExpectDevice || c.op == Op::ExpectSounds || c.op == Op::Check)
        ++held_;
    return true;
}

// A lamp that reads "flashing" must be driven by the running flash row the
// scenario names.
bool Session::FlashingAs(const VirtualUnit& u, const Command& c, std::string* error) const {
    // Only the panel and the running flashes are filled in, as the question concerns one lamp of
    // one unit.
    PanelView view;
    view.state = &u.panel;
    view.flashes = RunningFlashes();
    const LampFlash* f = FlashOf(view, c.cls, c.item, c.index, virtualMs());
    if (f && strcasecmp(f->name.c_str(), c.key.c_str()) == 0) return true;
    *error = "expected Indicator " + std::to_string(c.item) + " of '" + c.device + "' to flash as \"" + c.key + "\", found " +
             (f ? "it flashing as \"" + f->name + "\" (" + f->pattern + ")" : std::string("no running flash row drives it"));
    return false;
}

// The named device, or every plugged device that lists the display, must
// show the digits.
bool Session::ExpectDisplay(const Command& c, std::string* error) {
    std::vector<VirtualUnit*> units;
    if (!c.device.empty()) {
        VirtualUnit* u = Find(c.device);
        if (!u) {
            *error = "no device is named '" + c.device + "'";
            return false;
        }
        units.push_back(u);
    } else {
        for (auto& u : units_)
            for (const Item& i : u->attach.items)
                if (u->plugged && i.cls == kClassDisplay && i.item == c.item && i.index == 0) {
                    // One match is enough; going on could add the same unit twice if its items
                    // repeat the display.
                    units.push_back(u.get());
                    break;
                }
        if (units.empty()) {
            *error = "no plugged device lists display " + std::to_string(c.item) + " (attach one with items DigitalDisplay:" +
                     std::to_string(c.item) + ", or name the device)";
            return false;
        }
    }
    const std::string name = std::to_string(c.item) + " (" + DisplayName(c.item) + ")";
    // Every chosen unit has to show the digits, and the first that does not ends the check with
    // its own message.
    for (VirtualUnit* u : units) {
        if (u->plugged) Collect(*u);
        std::string shown;
        const bool told = u->panel.DisplayNow(c.item, &shown);
        if (told && TrimBlanks(shown) == TrimBlanks(c.value)) continue;
        *error = "expected display " + name + " of '" + u->attach.device + "' to read \"" + c.value + "\", found ";
        if (!told) {
            *error += u->plugged ? "nothing: never sent to it since it was plugged in" : "nothing: the device is unplugged";
            return false;
        }
        *error += "\"" + TrimBlanks(shown) + "\"";
        // Explains the mismatch by its likeliest source: a blanked group hides digits that were
        // sent correctly, so it is named first; otherwise the bytes last sent are printed.
        if (const GroupBlank* b = u->panel.BlankedBy(c.item)) {
            *error += " (its group " + std::to_string(DisplayGroup(c.item)) + " was blanked at " + Time(b->atMs) + ")";
        } else if (const OutputValue* v = u->panel.Find(kClassDisplay, c.item, 0)) {
            std::string bytes;
            for (uint8_t byte : v->data) {
                char hex[4];
                std::snprintf(hex, sizeof hex, " %02X", byte);
                bytes += hex;
            }
            *error += " (sent" + bytes + " at " + Time(v->setAtMs) + ")";
        }
        return false;
    }
    return true;
}

}  // namespace runner
