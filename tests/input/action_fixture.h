// A driver with the stand-in interface module bound and the actions at their
// load-time values; helpers to set and read simulator state by width.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "config/settings.h"
#include "base/module.h"
#include "base/tethra.h"
#include "base/watch_table.h"
#include "input/actions.h"
#include "rig.h"

namespace actiontest {

// A height in feet as the simulator holds it: metres × 65536, rounded.
inline uint32_t TargetOf(double feet) { return static_cast<uint32_t>(std::lround(feet * 65536.0 / 3.28084)); }
inline double FeetOf(uint32_t target) { return target * 3.28084 / 65536.0; }
// A whole degree as a 16-bit angle, rounded.
inline uint16_t AngleOf(int degrees) { return static_cast<uint16_t>(std::lround(degrees * 65536.0 / 360.0) & 0xFFFF); }
// The nearest whole degree of a 16-bit angle, 0..359.
inline int DegreesOf(uint16_t angle) { return static_cast<int>(std::lround(angle * 360.0 / 65536.0)) % 360; }

class ActionFixture : public ::testing::Test {
protected:
    void SetUp() override {
        d.installTethra();
        corv::BindTethra();
        corv::ResetActions();
        // Well past zero, so that "long ago" and "never" differ from "now".
        sim::SetNow(100000);
        corv::RefreshNowMs();
    }
    void TearDown() override { corv::ResetActions(); }

    void set8(uint32_t offset, int32_t v) {
        uint8_t b = static_cast<uint8_t>(v);
        sim::SetState(offset, &b, 1);
    }
    void set16(uint32_t offset, int32_t v) {
        uint16_t w = static_cast<uint16_t>(v);
        sim::SetState(offset, &w, 2);
    }
    void set32(uint32_t offset, uint32_t v) { sim::SetState(offset, &v, 4); }
    uint8_t u8(uint32_t offset) const { return sim::TethraState()[offset]; }
    int8_t i8(uint32_t offset) const { return static_cast<int8_t>(u8(offset)); }
    uint16_t u16(uint32_t offset) const {
        uint16_t w;
        std::memcpy(&w, sim::TethraState() + offset, 2);
        return w;
    }
    int16_t i16(uint32_t offset) const { return static_cast<int16_t>(u16(offset)); }
    uint32_t u32(uint32_t offset) const {
        uint32_t v;
        std::memcpy(&v, sim::TethraState() + offset, 4);
        return v;
    }
    // Moves both clocks the actions use: the system tick and nowMs.
    void advance(uint32_t ms) {
        sim::Advance(ms);
        corv::RefreshNowMs();
    }
    // Writes made since the journal was last cleared, optionally to one offset.
    std::vector<sim::TethraCall> writes(int offset = -1) const {
        std::vector<sim::TethraCall> out;
        for (auto& c : sim::TethraCalls(sim::TethraCall::Write))
            if (offset < 0 || c.offset == static_cast<uint32_t>(offset)) out.push_back(c);
        return out;
    }
    std::vector<uint32_t> writtenOffsets() const {
        std::vector<uint32_t> out;
        for (auto& c : writes()) out.push_back(c.offset);
        return out;
    }

    rig::Driver d;
};

}  // namespace actiontest
