// Soak and storms on the device layer: many plug and unplug cycles, bursts of
// devices coming and going inside one frame, and a machine's sleep and
// resume. Nothing may leak (every MyAllocMem freed, every handle closed,
// every thread joined) and every panel still attached must end up started.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hid/answering_bus.h"
#include "hid/device.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_sched.h"
#include "platform/sim/sim_tethra.h"
#include "ready_panel.h"
#include "rig.h"

namespace {

using rig::AnsweringBus;

constexpr int kSoakCycles = 1000;
constexpr int kStormDevices = 10;
constexpr int kStorms = 20;
constexpr uint32_t kResumeDeadlineMs = 3000;

// A mix of the three start groups, the second illuminator bank among them.
constexpr uint16_t kMixedProducts[] = {0xB200, 0xC200, 0xDA40, 0xD000, 0xD016,
                                       0xC201, 0xDA42, 0xD001, 0xB201, 0xC202};
static_assert(sizeof kMixedProducts / sizeof kMixedProducts[0] == kStormDevices, "one product a storm device");

int DriverDevices() {
    int n = 0;
    for (corv::HidDevice* d = corv::g_devices.head; d; d = d->next) ++n;
    return n;
}

class PlugStorm : public ::testing::Test {
protected:
    void TearDown() override {
        if (corv::g_module.started) MyEnder();
        EXPECT_EQ(sim::LiveThreads(), 0) << "every device thread joined";
        EXPECT_EQ(sim::OpenHandlesTotal(), 0) << "every device handle closed";
        EXPECT_EQ(sim::TethraLiveBlocks(), 0) << "every MyAllocMem matched by MyFree";
    }
    sim::sched::FreeThreadsScope freeThreads_;  // the storms are for real threads
    rig::Driver d;
    AnsweringBus bus;
};

TEST_F(PlugStorm, AThousandPlugCyclesLeaveNothingBehind) {
    d.start();
    const int serviceThreads = sim::LiveThreads();
    const sim::VirtualDevice panel = AnsweringBus::Panel(0xB200, 1);
    const sim::VirtualDevice second = AnsweringBus::Panel(0xDA40, 1);
    for (int cycle = 0; cycle < kSoakCycles; ++cycle) {
        // Most cycles pull the panel out mid-conversation; every tenth lets
        // it (and a second-group panel behind it) finish starting first.
        const bool settle = cycle % 10 == 0;
        bus.plug(panel);
        if (settle) bus.plug(second);
        bus.frame();
        if (settle) {
            ASSERT_TRUE(bus.runUntilAllStarted(2000)) << "cycle " << cycle;
        }
        bus.unplug(panel.path);
        if (settle) bus.unplug(second.path);
        ASSERT_EQ(DriverDevices(), 0) << "cycle " << cycle;
        ASSERT_EQ(sim::LiveThreads(), serviceThreads) << "cycle " << cycle;
    }
    EXPECT_EQ(sim::OpenHandlesTotal(), 0);
    EXPECT_EQ(sim::TethraLiveBlocks(), 0);
    EXPECT_EQ(corv::g_start.pendingFirst, 0);
    // Still working after it all.
    bus.plug(panel);
    EXPECT_TRUE(bus.runUntilAllStarted(2000));
    MyEnder();
}

TEST_F(PlugStorm, TenDevicesComingAndGoingInsideOneFrame) {
    d.start();
    const int serviceThreads = sim::LiveThreads();
    for (int storm = 0; storm < kStorms; ++storm) {
        for (int i = 0; i < kStormDevices; ++i) bus.plug(AnsweringBus::Panel(kMixedProducts[i], storm));
        EXPECT_EQ(DriverDevices(), kStormDevices) << "storm " << storm;
        for (int i = 0; i < kStormDevices; ++i) bus.unplug(AnsweringBus::Panel(kMixedProducts[i], storm).path);
        bus.frame();
        ASSERT_EQ(DriverDevices(), 0) << "storm " << storm;
        ASSERT_EQ(sim::LiveThreads(), serviceThreads) << "storm " << storm;
    }
    EXPECT_EQ(corv::g_start.pendingFirst, 0) << "the counts of devices gone were given back";
    // Panels of every group plugged in after the storms are all started.
    for (int i = 0; i < kStormDevices; ++i) bus.plug(AnsweringBus::Panel(kMixedProducts[i], kStorms));
    EXPECT_TRUE(bus.runUntilAllStarted(5000));
    MyEnder();
}

// Sleep and resume: every device vanishes, then all come back at their old
// paths with new handles. Returns the virtual time from the resume until
// every panel was started and lit again (past maxMs: maxMs + 1).
uint32_t SleepAndResume(AnsweringBus& bus, uint32_t maxMs) {
    const int serviceThreads = 1;
    bus.unplugAll();
    EXPECT_EQ(DriverDevices(), 0);
    EXPECT_EQ(sim::LiveThreads(), serviceThreads) << "the device threads were joined";
    bus.frame();
    const uint32_t resumed = sim::Now();
    bus.replugAll();
    EXPECT_EQ(DriverDevices(), static_cast<int>(bus.plugged().size()));
    if (!bus.runUntilAllStarted(maxMs - (sim::Now() - resumed), true)) return maxMs + 1;
    const uint32_t took = sim::Now() - resumed;
    for (const std::string& path : bus.plugged()) {
        EXPECT_TRUE(AnsweringBus::initialised(path)) << path;
        EXPECT_TRUE(bus.lit(path)) << path;
        EXPECT_GE(bus.starts(path), 1) << path;
    }
    return took;
}

// Panels that are asked to start as soon as they arrive (first and third
// group, one with a second backlight bank among them).
constexpr uint16_t kPromptProducts[] = {0xB200, 0xB201, 0xC200, 0xC201, 0xC202,
                                        0xD000, 0xD001, 0xD016, 0xD017, 0xC208};

TEST_F(PlugStorm, AfterSleepAndResumeEveryPanelIsStartedAndLitAgain) {
    const struct {
        const char* mix;
        const uint16_t (&products)[kStormDevices];
        uint32_t withinMs;
    } cases[] = {
        {"first and third group", kPromptProducts, kResumeDeadlineMs},
        // A second-group panel is asked to start only once the others have
        // answered; what was queued to it before is dropped, so its start
        // request does not wait behind a whole refresh.
        {"every group", kMixedProducts, kResumeDeadlineMs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mix);
        sim::Reset();
        rig::Driver fresh;
        AnsweringBus b;
        for (uint16_t product : c.products) b.plug(AnsweringBus::Panel(product, 1));
        fresh.start();
        rig::PowerOn();
        ASSERT_TRUE(b.runUntilAllStarted(5000, true));
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            EXPECT_LE(SleepAndResume(b, c.withinMs), c.withinMs);
        }
        for (corv::HidDevice* x = corv::g_devices.head; x; x = x->next)
            EXPECT_GT(x->deviceNumber, static_cast<uint32_t>(3 * kStormDevices)) << "new device numbers";
        EXPECT_EQ(sim::OpenHandlesTotal(), kStormDevices) << "one handle a panel: the old ones were closed";
        MyEnder();
        EXPECT_EQ(sim::LiveThreads(), 0);
        EXPECT_EQ(sim::TethraLiveBlocks(), 0);
    }
}

}  // namespace
