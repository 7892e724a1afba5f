// One switch's whole road on virtual hardware: a panel reports the Battery
// switch, the simulator's power follows, and on later frames the lamps and
// backlights of every attached device follow it; Battery off blanks them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hid/device.h"
#include "base/watch_table.h"
#include "hid/builders.h"
#include "platform/sim/sim_hid.h"
#include "rig.h"

namespace {

constexpr uint32_t kBattery = 0x281C;
constexpr uint32_t kBus = 0x3103;

void SetU32(uint32_t offset, uint32_t v, uint32_t size) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    sim::SetState(offset, b, size);
}

std::vector<uint8_t> Report(std::initializer_list<uint8_t> bytes, size_t length) {
    std::vector<uint8_t> r(bytes);
    r.resize(length, 0);
    return r;
}

// The last value a device was sent for an output item, or -1.
int LastValue(const std::string& path, uint8_t cls, uint16_t item, uint8_t index = 0) {
    int value = -1;
    for (const auto& r : sim::OutputReports(path))
        if (r.size() > 5 && r[1] == cls && r[2] == index && (r[3] | (r[4] << 8)) == item) value = r[5];
    return value;
}

class OneSwitch : public ::testing::Test {
protected:
    void SetUp() override {
        for (int n = 0; n < 2; ++n) {
            sim::VirtualDevice v;
            v.path = "\\\\?\\hid#vid_0689&pid_b200#" + std::to_string(n + 1);
            panels.push_back(v);
            sim::PlugDevice(v);
        }
        // The aircraft: the battery switch feeds the avionics bus.
        sim::SetWriteHook([](uint32_t offset) {
            if (offset != kBattery) return;
            uint32_t battery = 0;
            std::memcpy(&battery, sim::TethraState() + kBattery, 4);
            SetU32(kBus, battery != 0 ? 1 : 0, 1);
        });
        d.start();
        SetU32(corv::kReadyFlagOffset, 1, 4);
        SetU32(0x0BEC, 0x3FFF, 4);  // gear down
        SetU32(0x0BF0, 0x3FFF, 4);
        SetU32(0x0BF4, 0x3FFF, 4);
    }
    void TearDown() override { sim::SetWriteHook({}); }

    // Frames at 50 per second until cond holds (at most 20 s of virtual time).
    bool framesUntil(const std::function<bool()>& cond) {
        for (int frame = 0; frame < 1000; ++frame) {
            if (cond()) return true;
            sim::Advance(20);
            MyChainer(1);
        }
        return cond();
    }
    void feed(const sim::VirtualDevice& v, std::initializer_list<uint8_t> bytes) {
        ASSERT_TRUE(framesUntil([&] { return sim::ReadPending(v.path); }));
        sim::FeedInput(v.path, Report(bytes, v.inputReportLength));
    }
    // Each panel lists the gear lights and the four backlights, then says it
    // is complete.
    void startPanels() {
        for (const auto& v : panels)
            ASSERT_TRUE(framesUntil([&] { return sim::OutputReports(v.path).size() >= 2; })) << v.path;
        for (const auto& v : panels) {
            feed(v, {2, 0xFF, 13, 7, 0, 1, 0});
            for (uint8_t bank : {1, 2, 3, 4}) feed(v, {2, 0xFF, 13, 8, 0, bank, 0});
            feed(v, {2, 0xFF, 2});
        }
        ASSERT_TRUE(framesUntil([] { return corv::g_start.devicesReady; }));
    }
    bool allPanels(uint8_t cls, uint16_t item, int value) {
        for (const auto& v : panels)
            if (LastValue(v.path, cls, item) != value) return false;
        return true;
    }
    bool backlights(int value) {
        for (uint16_t bank : {2, 3, 4, 1}) {
            if (!allPanels(8, bank, value)) return false;
            if (corv::variant::kIs32) break;  // the 32-bit module drives one bank
        }
        return true;
    }

    rig::Driver d;
    std::vector<sim::VirtualDevice> panels;
};

TEST_F(OneSwitch, BatteryOnLightsEveryPanelAndBatteryOffBlanksThem) {
    startPanels();
    // Unpowered: the backlights stay as the reset left them.
    ASSERT_TRUE(framesUntil([&] { return backlights(0) && allPanels(7, 1, 0); }));
    for (int k = 0; k < 200; ++k) {
        sim::Advance(20);
        MyChainer(1);
    }
    EXPECT_TRUE(backlights(0));

    // Battery on, from the first panel's switch (unit 0).
    feed(panels[0], {2, 2, 0, 40, 0, 1});
    ASSERT_TRUE(framesUntil([&] { return backlights(1) && allPanels(7, 1, 21); }))
        << "backlights on and three green gear lights on both panels";
    EXPECT_EQ(sim::TethraState()[kBus], 1);

    // Battery off blanks both.
    feed(panels[0], {2, 2, 0, 40, 0, 0});
    ASSERT_TRUE(framesUntil([&] { return backlights(0) && allPanels(7, 1, 0); }));
    EXPECT_TRUE(corv::g_outputs.outputsBlanked);
}

}  // namespace
