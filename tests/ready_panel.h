// A driver in its steady state, for the frame-cost checks (the allocation
// test and the benchmarks): started, one first-group panel that has answered
// the start request, the aircraft powered, and enough frames run that the
// first full refresh, the output-reset hold-off and the queued reports are
// behind it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/sim/sim_hid.h"
#include "rig.h"

namespace rig {

class ReadyPanel {
public:
    ReadyPanel();
    // Whether the driver got there (devices ready, the panel's queue empty).
    bool ready() const { return ready_; }
    const sim::VirtualDevice& panel() const { return panel_; }

    // The clock moves on by ms; then one frame (MyChainer).
    void frame(uint32_t ms = 20);
    // A report from the panel, taken into the driver's ring by its read
    // thread before this returns, moving the clock on a millisecond at a time
    // while the thread rests (false when it did not arrive within 100 ms of
    // virtual time); the next frame handles it.
    bool feed(const std::vector<uint8_t>& report);

    // A Digital input message from the panel, as long as its input report.
    std::vector<uint8_t> digital(uint16_t function, uint8_t unit, uint8_t value) const;
    // An Analog input message: raw value, format byte and the calibration
    // values c1..c4 (zeros when the format is not calibrated).
    std::vector<uint8_t> analog(uint16_t function, uint8_t unit, uint16_t raw, uint8_t format,
                                const uint16_t (&calibration)[4] = {}) const;
    // An Encoder input message: the detents turned (a signed byte) and the
    // flags byte (bit 0: turned fast).
    std::vector<uint8_t> encoder(uint16_t function, uint8_t unit, int8_t count, uint8_t flags = 0) const;

private:
    Driver driver_;
    sim::VirtualDevice panel_;
    bool ready_ = false;
};

// The simulator running (the watched rows are read) and its aircraft
// powered: bus, battery, no power fault.
void PowerOn();

// Simulator values and panel settings under which every display has
// something to show (radios, radial, DME reading, ADF and its standby
// frequency, transponder, altitude alerter); the next full refresh draws them all.
void ShowEveryDisplay();

// Fills the repeat list with 32 held functions (the flaps and cowl-flap
// levers and the control wheel steering button, unit after unit) and the scan
// list with 64 written positions (every row that records one, unit after
// unit, each agreeing with the simulator), as if the pilot held and set them.
void HoldEverything();

}  // namespace rig
