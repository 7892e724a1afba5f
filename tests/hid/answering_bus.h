// Virtual panels that answer the driver's start request the way a real panel
// does (a full report, MetaData ReqFullReport, once the request has arrived),
// for tests that follow many devices through the start sequence, hot-plug
// and plug storms. Frames run on the virtual clock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/sim/sim_hid.h"

namespace rig {

class AnsweringBus {
public:
    // A Halvex panel of the given product at a path of its own.
    static sim::VirtualDevice Panel(uint16_t product, int unit);

    // Plugs in (notify: the driver hears of it) / pulls out a device.
    void plug(const sim::VirtualDevice& device, bool notify = true);
    void unplug(const std::string& path, bool notify = true);
    // Every plugged device out, then every one back at its path, as a
    // machine going to sleep and waking up does.
    void unplugAll();
    void replugAll();

    // Answers what the panels were sent, moves the clock on by ms, runs one
    // frame (MyChainer).
    void frame(uint32_t ms = 16);
    // Frames until every plugged panel is started and initialised by the
    // driver (lit too, when asked) or maxMs of virtual time have passed;
    // whether it got there.
    bool runUntilAllStarted(uint32_t maxMs, bool lit = false);

    // Start requests (ReqFullReport) the device got since it was last plugged.
    int starts(const std::string& path) const;
    // The device was sent "Illuminator 2 on" after it answered its last start.
    bool lit(const std::string& path) const;
    // The driver holds the device and has initialised it.
    static bool initialised(const std::string& path);
    // Virtual time of the n-th (from 1) start request and answer since the
    // device was plugged, or 0 when there was none.
    uint32_t startedAt(const std::string& path, int n) const;
    uint32_t answeredAt(const std::string& path, int n) const;

    std::vector<std::string> plugged() const;

private:
    struct Unit {
        sim::VirtualDevice device;
        bool plugged = false;
        uint64_t seen = 0;               // output reports looked at
        std::vector<uint32_t> startedAt;  // each ReqFullReport's arrival
        std::vector<uint32_t> answeredAt;
        bool lit = false;
    };
    void answer();
    std::map<std::string, Unit> units_;
};

}  // namespace rig
