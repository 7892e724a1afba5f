/*
 * Plays the panels' side of the start sequence on the virtual clock, so a test can follow devices
 * from plugging in to a lit backlight. Each frame first has answer() go through the output reports
 * that are new since the last look, reply to start requests and note the backlight, and then moves
 * the clock on and runs MyChainer. runUntilAllStarted() repeats this until the driver's own device
 * list and the recorded lights show all plugged panels ready. Records are kept by path, outlast an
 * unplug and start afresh with the next plug().
 */
#include "hid/answering_bus.h"

#include <cstdio>

#include "hid/device.h"
#include "platform/sim/sim.h"
#include "rig.h"

namespace rig {

namespace {

constexpr uint8_t kClassIlluminator = 8;
constexpr uint8_t kClassMeta = 0xFF;
constexpr uint8_t kMetaReqFullReport = 2;
constexpr uint16_t kBacklight = 2;  // Illuminator item every panel lights when powered

bool IsStartRequest(const std::vector<uint8_t>& r) {
    return r.size() > 2 && r[1] == kClassMeta && r[2] == kMetaReqFullReport;
}

// Illuminator 2 of the first bank; *on gets its value.
bool IsBacklight(const std::vector<uint8_t>& r, bool* on) {
    // On a mismatch *on is left alone, so the caller sets it beforehand.
    if (r.size() < 6 || r[1] != kClassIlluminator || r[2] != 0 || r[3] != kBacklight || r[4] != 0) return false;
    *on = r[5] != 0;
    return true;
}

}  // namespace

sim::VirtualDevice AnsweringBus::Panel(uint16_t product, int unit) {
    char path[80];
    std::snprintf(path, sizeof path, "\\\\?\\hid#vid_0689&pid_%04x#bus%d", product, unit);
    sim::VirtualDevice v;
    v.path = path;
    v.productId = product;
    return v;
}

void AnsweringBus::plug(const sim::VirtualDevice& device, bool notify) {
    Unit& u = units_[device.path];
    u = Unit{};
    u.device = device;
    u.plugged = true;
    sim::PlugDevice(device, notify);
}

void AnsweringBus::unplug(const std::string& path, bool notify) {
    auto it = units_.find(path);
    // The record stays in the map: replugAll() needs its device, and the counts can still be read.
    if (it != units_.end()) it->second.plugged = false;
    sim::UnplugDevice(path, notify);
}

void AnsweringBus::unplugAll() {
    for (const std::string& path : plugged()) unplug(path);
}

void AnsweringBus::replugAll() {
    // The copy handed to plug() is needed. plug() takes a reference and clears the unit before
    // copying the device into it, so passing u.device itself would plug in an empty device.
    for (auto& [path, u] : units_)
        if (!u.plugged) plug(sim::VirtualDevice(u.device));
}

void AnsweringBus::answer() {
    for (auto& [path, u] : units_) {
        if (!u.plugged) continue;
        uint64_t next = 0;
        for (const auto& r : sim::OutputReportsFrom(path, u.seen, &next)) {
            bool on = false;
            if (IsStartRequest(r)) {
                u.startedAt.push_back(sim::Now());
                // A new start request makes the panel dark again until the next backlight-on
                // report.
                u.lit = false;
                std::vector<uint8_t> done(u.device.inputReportLength, 0);
                done[0] = 2;
                done[1] = kClassMeta;
                done[2] = kMetaReqFullReport;
                sim::FeedInput(path, done);
                u.answeredAt.push_back(sim::Now());
            } else if (IsBacklight(r, &on)) {
                u.lit = on && !u.answeredAt.empty();
            }
        }
        // Stored after the loop, so the next call begins behind the reports handled here and no
        // request is answered twice.
        u.seen = next;
    }
}

void AnsweringBus::frame(uint32_t ms) {
    // Answering before the clock moves means the replies are already fed in when MyChainer runs.
    answer();
    sim::Advance(ms);
    MyChainer(1);
}

bool AnsweringBus::runUntilAllStarted(uint32_t maxMs, bool wantLit) {
    const uint32_t until = sim::Now() + maxMs;
    for (;;) {
        answer();
        bool all = true;
        for (const auto& [path, u] : units_)
            if (u.plugged && (!initialised(path) || (wantLit && !u.lit))) all = false;
        if (all) return true;
        // The signed difference still works when the 32-bit clock wraps: from 0xFFFFFFF0 plus 32
        // ms, until is 0x10 and the difference is still 32. Readiness is tested first, so a panel
        // that is ready just at the deadline counts.
        if (static_cast<int32_t>(until - sim::Now()) <= 0) return false;
        frame();
    }
}

int AnsweringBus::starts(const std::string& path) const {
    auto it = units_.find(path);
    return it == units_.end() ? 0 : static_cast<int>(it->second.startedAt.size());
}

bool AnsweringBus::lit(const std::string& path) const {
    auto it = units_.find(path);
    return it != units_.end() && it->second.lit;
}

bool AnsweringBus::initialised(const std::string& path) {
    // Walks the driver's list, so a panel the driver has not taken up, or has dropped, counts as
    // not initialised.
    for (corv::HidDevice* d = corv::g_devices.head; d; d = d->next)
        if (path == d->path) return (d->deviceFlags & corv::kDeviceInitialised) != 0;
    return false;
}

uint32_t AnsweringBus::startedAt(const std::string& path, int n) const {
    auto it = units_.find(path);
    if (it == units_.end() || n < 1 || n > static_cast<int>(it->second.startedAt.size())) return 0;
    return it->second.startedAt[n - 1];
}

uint32_t AnsweringBus::answeredAt(const std::string& path, int n) const {
    auto it = units_.find(path);
    if (it == units_.end() || n < 1 || n > static_cast<int>(it->second.answeredAt.size())) return 0;
    return it->second.answeredAt[n - 1];
}

std::vector<std::string> AnsweringBus::plugged() const {
    std::vector<std::string> out;
    for (const auto& [path, u] : units_)
        if (u.plugged) out.push_back(path);
    return out;
}

}  // namespace rig
