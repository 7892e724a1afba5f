#include "ready_panel.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "hid/device.h"
#include "base/watch_table.h"
#include "base/program_vars.h"
#include "input/repeat_list.h"
#include "tables/switch_table.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_tethra.h"

namespace rig {

namespace {

// Watched rows of the aircraft's power: the bus, the battery, a power fault.
constexpr int kRowBusPower = 42;
constexpr int kRowPowerFault = 54;
constexpr int kRowBattery = 55;

void SetRow(int row, uint32_t value) {
    const corv::WatchRow& r = corv::WatchTable[row];
    sim::SetState(r.offset, &value, r.size < 4 ? r.size : 4);
}

}  // namespace

void PowerOn() {
    const uint32_t running = 1;
    sim::SetState(corv::kReadyFlagOffset, &running, 4);
    SetRow(kRowBusPower, 1);
    SetRow(kRowBattery, 1);
    SetRow(kRowPowerFault, 0);
}

ReadyPanel::ReadyPanel() {
    panel_.path = "\\\\?\\hid#vid_0689&pid_b200#ready";
    panel_.productId = 0xB200;
    sim::PlugDevice(panel_);
    driver_.start();
    // The simulator is running (the watched rows are read) and powered.
    PowerOn();

    for (int i = 0; i < 50 && !(sim::OutputReports(panel_.path).size() >= 2 && sim::ReadPending(panel_.path)); ++i)
        frame();
    // Full report done; without an item list every output item stays supported.
    std::vector<uint8_t> done(panel_.inputReportLength, 0);
    done[0] = 2;
    done[1] = 0xFF;
    done[2] = 2;
    feed(done);
    for (int i = 0; i < 50 && !corv::g_start.devicesReady; ++i) frame();
    // Past the hold-off after the output reset and the first full refresh,
    // with the queue sent.
    for (int i = 0; i < 200; ++i) frame();
    corv::HidDevice* d = corv::g_devices.head;
    bool queueEmpty = false;
    if (d) {
        plat::LockEnter(&d->write.lock);
        queueEmpty = d->write.head == d->write.tail;
        plat::LockLeave(&d->write.lock);
    }
    ready_ = corv::g_start.devicesReady && queueEmpty;
}

void ReadyPanel::frame(uint32_t ms) {
    sim::Advance(ms);
    MyChainer(1);
}

namespace {

// Bytes waiting in the device's ring for the input pump.
uint32_t Waiting(corv::HidDevice* d) {
    plat::LockEnter(&d->read.lock);
    const uint32_t n = (d->read.head + corv::kRingSize - d->read.tail) % corv::kRingSize;
    plat::LockLeave(&d->read.lock);
    return n;
}

}  // namespace

bool ReadyPanel::feed(const std::vector<uint8_t>& report) {
    corv::HidDevice* d = corv::g_devices.head;
    if (!d) return false;
    const uint32_t before = Waiting(d);
    sim::FeedInput(panel_.path, report);
    // The read thread takes it at once when a read is waiting; after a run
    // of reports that filled its view of the ring it rests up to 25 ms first.
    auto arrived = [&] { return Waiting(d) >= before + report.size(); };
    for (int ms = 0; ms < 100; ++ms) {
        if (sim::WaitFor(arrived, 5)) return true;
        sim::Advance(1);
    }
    return arrived();
}

std::vector<uint8_t> ReadyPanel::digital(uint16_t function, uint8_t unit, uint8_t value) const {
    std::vector<uint8_t> m(panel_.inputReportLength, 0);
    const uint8_t head[] = {2, 2, unit, static_cast<uint8_t>(function), static_cast<uint8_t>(function >> 8), value};
    std::copy(std::begin(head), std::end(head), m.begin());
    return m;
}

std::vector<uint8_t> ReadyPanel::analog(uint16_t function, uint8_t unit, uint16_t raw, uint8_t format,
                                        const uint16_t (&calibration)[4]) const {
    std::vector<uint8_t> m(panel_.inputReportLength, 0);
    const uint8_t head[] = {2, 1, unit, static_cast<uint8_t>(function), static_cast<uint8_t>(function >> 8),
                            static_cast<uint8_t>(raw), static_cast<uint8_t>(raw >> 8)};
    std::copy(std::begin(head), std::end(head), m.begin());
    m[10] = format;
    for (int i = 0; i < 4; ++i) {
        m[11 + 2 * i] = static_cast<uint8_t>(calibration[i]);
        m[12 + 2 * i] = static_cast<uint8_t>(calibration[i] >> 8);
    }
    return m;
}

std::vector<uint8_t> ReadyPanel::encoder(uint16_t function, uint8_t unit, int8_t count, uint8_t flags) const {
    std::vector<uint8_t> m(panel_.inputReportLength, 0);
    const uint8_t head[] = {2, 3, unit, static_cast<uint8_t>(function), static_cast<uint8_t>(function >> 8),
                            static_cast<uint8_t>(count)};
    std::copy(std::begin(head), std::end(head), m.begin());
    m[10] = flags;
    return m;
}

// Simulator values and panel settings under which every display has
// something to show: radios, a NAV radial, the DME with a reading in
// groundspeed/time mode, the ADF, the transponder on, the chronometer on the
// flight time and the altitude alerter in altitude hold.
void ShowEveryDisplay() {
    auto set = [](uint32_t offset, uint32_t value, uint32_t size) { sim::SetState(offset, &value, size); };
    set(0x034E, 0x2250, 2);  // COM1 active and standby, COM2
    set(0x311A, 0x2475, 2);
    set(0x3118, 0x3215, 2);
    set(0x311C, 0x1890, 2);
    set(0x0350, 0x1090, 2);  // NAV1, NAV2, their standby frequencies and radials
    set(0x0352, 0x1130, 2);
    set(0x311E, 0x1170, 2);
    set(0x3120, 0x0850, 2);
    set(0x0C60, 0x4000, 2);
    set(0x3300, 0x003B, 2);  // both receivers and the DME receiving
    sim::SetState(0x0C29, "123.4", 5);
    sim::SetState(0x0C2E, "120\0\0", 5);
    set(0x034C, 0x0234, 2);  // ADF and its extension
    set(0x0356, 0x0105, 2);
    set(0x0354, 0x7000, 2);  // transponder
    set(0x07D0, 1, 4);       // altitude hold, climbing to 9500 ft from 8700 ft
    set(0x07D4, static_cast<uint32_t>(9500 * 65536.0 / 3.28084), 4);
    set(0x3324, 8700, 4);
    set(0x07F2, 700, 2);
    corv::g_vars.navRadialBits = 0x02;
    corv::g_vars.dmeSource = 1;
    corv::g_vars.dmeMode = 2;
    corv::g_vars.transponderMode = 2;
    corv::g_vars.adfStandbyInClock = 1;  // the chronometer shows the ADF standby frequency
}

void HoldEverything() {
    namespace F = corv::FunctionFlags;
    const uint32_t held[] = {11, 35, 27};  // Flaps, CowlFlaps, Cws
    int slots = 0;
    for (uint8_t unit = 0; slots < corv::kRepeatSlots; ++unit)
        for (uint32_t id : held) {
            const int index = corv::FindSwitchRowIndex(id);
            if (index >= 0 && slots < corv::kRepeatSlots && corv::RepeatRegister(&corv::SwitchTable[index], unit, 1, false))
                ++slots;
        }
    int scans = 0;
    for (uint8_t unit = 0; unit < 4 && scans < corv::kScanEntries; ++unit)
        for (int i = 0; i < corv::kSwitchTableRows && scans < corv::kScanEntries; ++i) {
            corv::FunctionRow& row = corv::SwitchTable[i];
            if (!(row.flags & F::Scan)) continue;
            // What the simulator shows now, so the entry agrees with it.
            uint8_t data[8] = {};
            if (row.offsets[unit] != 0) {
                const int bytes = row.size == 0 ? 4 : row.size;
                std::memcpy(data, sim::TethraState() + row.offsets[unit], static_cast<size_t>(bytes));
            }
            corv::ScanRecord(&row, unit, 0, data);
            ++scans;
        }
}

}  // namespace rig
