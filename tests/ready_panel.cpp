#include "ready_panel.h"

#include <algorithm>
#include <iterator>

#include "hid/device.h"
#include "host/watch_table.h"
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

ReadyPanel::ReadyPanel() {
    panel_.path = "\\\\?\\hid#vid_0689&pid_b200#ready";
    panel_.productId = 0xB200;
    sim::PlugDevice(panel_);
    driver_.start();
    // The simulator is running (the watched rows are read) and powered.
    const uint32_t running = 1;
    sim::SetState(corv::kReadyFlagOffset, &running, 4);
    SetRow(kRowBusPower, 1);
    SetRow(kRowBattery, 1);
    SetRow(kRowPowerFault, 0);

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

}  // namespace rig
