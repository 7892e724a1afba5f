// Power going away on a real panel: the frames of MyChainer, the service
// thread on the virtual clock, and the lamps the panel is left with.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/watch_table.h"
#include "hid/device.h"
#include "output/flashing.h"
#include "platform/sim/sim_hid.h"
#include "ready_panel.h"
#include "rig.h"

namespace {

constexpr uint32_t kBattery = 0x281C;
constexpr uint32_t kBus = 0x3103;
constexpr uint16_t kBatterySwitch = 40;

void Set(uint32_t offset, uint32_t value, uint32_t size) { sim::SetState(offset, &value, size); }

// The last value the panel was sent for an output item, or -1.
int LastValue(const std::string& path, uint8_t cls, uint16_t item, uint8_t index = 0) {
    int value = -1;
    for (const auto& r : sim::OutputReports(path))
        if (r.size() > 5 && r[1] == cls && r[2] == index && (r[3] | (r[4] << 8)) == item) value = r[5];
    return value;
}

// Reports for one output item since the capture began.
int Reports(const std::string& path, uint8_t cls, uint16_t item) {
    int n = 0;
    for (const auto& r : sim::OutputReports(path))
        if (r.size() > 5 && r[1] == cls && (r[3] | (r[4] << 8)) == item) ++n;
    return n;
}

class Power : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(p.ready()); }
    const std::string& path() const { return p.panel().path; }
    void frames(int n) {
        for (int k = 0; k < n; ++k) p.frame();
    }
    // One frame; the virtual time it took inside MyChainer.
    uint32_t timedFrame() {
        sim::Advance(20);
        const uint32_t before = sim::Now();
        MyChainer(1);
        return sim::Now() - before;
    }
    // The bus off with the battery on: the battery alone lights the flaps
    // and a system lamp.
    void batteryAloneLightsItsLamps() {
        Set(kBus, 0, 1);
        frames(150);  // past the blanking's hold-off
        Set(0x0BE0, 0x1000, 2);
        Set(0x55EC, 0x01, 2);
        frames(10);
        ASSERT_EQ(LastValue(path(), corv::kClassIndicator, 68), 2);
        ASSERT_EQ(LastValue(path(), corv::kClassIndicator, 14, 0), 1);
        ASSERT_EQ(LastValue(path(), corv::kClassIndicator, 14, 1), 1);
    }
    void expectBatteryLampsDark() {
        EXPECT_EQ(LastValue(path(), corv::kClassIndicator, 68), 0);
        EXPECT_EQ(LastValue(path(), corv::kClassIndicator, 14, 0), 0);
        EXPECT_EQ(LastValue(path(), corv::kClassIndicator, 14, 1), 0);
        EXPECT_EQ(LastValue(path(), corv::kClassIndicator, 1), 0);
    }

    rig::ReadyPanel p;
};

TEST_F(Power, BatteryOffLeavesTheBatteryLampsDark) {
    batteryAloneLightsItsLamps();
    ASSERT_TRUE(p.feed(p.digital(kBatterySwitch, 0, 0)));
    frames(50);
    ASSERT_EQ(sim::TethraState()[kBattery], 0);
    expectBatteryLampsDark();
}

TEST_F(Power, MyEnderLeavesTheBatteryLampsDark) {
    batteryAloneLightsItsLamps();
    MyEnder();
    expectBatteryLampsDark();
}

// The battery switched off while a lamp flashes: the frame stops the
// flashing without waiting for the service thread, and the lamp is left
// dark; no late toggle of the thread lights it again.
TEST_F(Power, BatteryOffWithAFlashRunningCostsTheFrameNoTime) {
    struct Case {
        const char* how;
        // The panel's Battery switch (its handler and the refresh), or the
        // simulator; the switch last, as the driver keeps the simulator to
        // the position it last reported.
        bool bySwitch;
    } cases[] = {{"the simulator's battery", false}, {"the panel's Battery switch", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        Set(kBattery, 1, 4);
        Set(kBus, 1, 1);
        Set(0x07C4, 0, 4);
        frames(150);
        Set(0x07C4, 1, 4);  // NAV armed, not captured: Indicator 10 flashes
        frames(30);
        ASSERT_EQ(corv::g_flash.rows[corv::kFlashApNavArmed].active.load(), 1);
        ASSERT_GE(Reports(path(), corv::kClassIndicator, 10), 2);
        if (c.bySwitch) {
            ASSERT_TRUE(p.feed(p.digital(kBatterySwitch, 0, 0)));
        } else {
            Set(kBattery, 0, 4);
        }
        EXPECT_EQ(timedFrame(), 0u) << "the frame never waits";
        EXPECT_EQ(corv::g_flash.rows[corv::kFlashApNavArmed].active.load(), 0);
        frames(5);
        const int reports = Reports(path(), corv::kClassIndicator, 10);
        EXPECT_EQ(LastValue(path(), corv::kClassIndicator, 10), 0);
        frames(100);
        EXPECT_EQ(Reports(path(), corv::kClassIndicator, 10), reports) << "nothing toggles it afterwards";
    }
}

}  // namespace
