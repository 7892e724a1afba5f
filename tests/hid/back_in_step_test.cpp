// A device that missed reports is brought back in step once its writes go
// through again: a lost start request is sent again, lost lamps and
// blankings come back through a blanking and a full refresh; and a panel
// pulled out and plugged back while the driver heard nothing is started
// again at the next scan. Found by corvane-sim --explore (the panel left
// dark, the lamps left stale after the faults stopped).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/watch_table.h"
#include "hid/answering_bus.h"
#include "hid/builders.h"
#include "hid/device.h"
#include "platform/sim/sim_faults.h"
#include "ready_panel.h"
#include "rig.h"

namespace {

using rig::AnsweringBus;
namespace fault = sim::fault;

constexpr uint8_t kIndicator = 7, kIlluminator = 8;
constexpr const char* kWriteFailure = "command discarded due to \"WriteFile\" failure";

// The rows the cases below move.
constexpr int kRowGearNose = 24, kRowGearLeft = 25, kRowGearRight = 26, kRowBusPower = 42;

void SetRow(int row, uint32_t value) {
    const corv::WatchRow& r = corv::WatchTable[row];
    sim::SetState(r.offset, &value, r.size < 4 ? r.size : 4);
}

// The value the device was last told for an output item, or -1.
int LastValue(const std::string& path, uint8_t cls, uint16_t item, uint8_t index) {
    const auto out = sim::OutputReports(path);
    for (auto r = out.rbegin(); r != out.rend(); ++r)
        if (r->size() > 5 && (*r)[1] == cls && (*r)[2] == index && ((*r)[3] | ((*r)[4] << 8)) == item) return (*r)[5];
    return -1;
}

// Writes fail: each call listed (counted from the plan's start), or all.
void FailWrites(const std::vector<uint64_t>& calls) {
    fault::Plan plan;
    for (uint64_t n : calls) plan.rules.push_back(fault::Rule{fault::Site::HidWriteStart, n, 0});
    fault::SetPlan(plan);
}
void FailEveryWrite() {
    fault::Plan plan;
    plan.rules.push_back(fault::Rule{fault::Site::HidWriteStart, 0, 1000});
    fault::SetPlan(plan);
}

// A fresh driver with one panel: started, lit and past its first refresh.
struct StartedPanel {
    StartedPanel() {
        bus.plug(panel);
        driver.start();
        rig::PowerOn();
        started = bus.runUntilAllStarted(5000, true);
        for (uint32_t t = 0; t < 3000; t += 16) bus.frame();  // the hold-off and the first refresh behind it
    }
    rig::Driver driver;
    AnsweringBus bus;
    const sim::VirtualDevice panel = AnsweringBus::Panel(0xB200, 1);
    bool started = false;
};

class BackInStep : public ::testing::Test {
protected:
    void TearDown() override {
        fault::ClearPlan();
        if (corv::g_module.started) MyEnder();
        EXPECT_EQ(sim::LiveThreads(), 0) << "every device thread ended";
    }
    // Frames (with the panels answering) until done holds or ms have passed.
    bool runUntil(const std::function<bool()>& done, uint32_t ms) {
        for (uint32_t t = 0; t <= ms; t += 16) {
            if (done()) return true;
            bus.frame();
        }
        return done();
    }
    int count(const std::string& needle) const {
        const auto lines = d.logLines();
        return static_cast<int>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
    }
    rig::Driver d;
    AnsweringBus bus;
};

// The start request's writes that fail, counted from the driver's start: a
// lone panel is sent nothing else, so the request itself is tried again.
TEST_F(BackInStep, APanelWhoseStartRequestWasLostIsStarted) {
    struct Case {
        const char* what;
        std::vector<uint64_t> lost;
    };
    const Case cases[] = {
        {"FormatVersion lost", {1}},
        {"ReqFullReport lost", {2}},
        {"both halves lost", {1, 2}},
        {"lost again when tried again", {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig::Driver fresh;
        AnsweringBus panels;
        const sim::VirtualDevice panel = AnsweringBus::Panel(0xB200, 1);
        panels.plug(panel);
        FailWrites(c.lost);
        fresh.start();
        rig::PowerOn();
        EXPECT_TRUE(panels.runUntilAllStarted(15000, true)) << "started and lit";
        EXPECT_EQ(fault::Injected(fault::Site::HidWriteStart), c.lost.size());
        const auto lines = fresh.logLines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.find(kWriteFailure) != std::string::npos; }),
                  static_cast<long>(c.lost.size()))
            << "each lost report logged";
        fault::ClearPlan();
        MyEnder();
    }
}

// A panel whose writes all fail is tried again, but not on every frame: a
// few lines a second at the most, and none of them hides that it failed.
TEST_F(BackInStep, APanelWhoseWritesKeepFailingIsTriedAgainAtAGrowingInterval) {
    const sim::VirtualDevice panel = AnsweringBus::Panel(0xB200, 1);
    bus.plug(panel);
    FailEveryWrite();
    d.start();
    rig::PowerOn();
    for (uint32_t t = 0; t < 20000; t += 16) bus.frame();
    const int failed = count(kWriteFailure);
    EXPECT_GT(failed, 2) << "the start request was tried again";
    EXPECT_LE(failed, 20) << "at most one start request (two lines) every 4 s, after the first tries";
    EXPECT_FALSE(AnsweringBus::initialised(panel.path));
    // The faults stop: the panel starts within the longest wait.
    fault::ClearPlan();
    EXPECT_TRUE(runUntil([&] { return AnsweringBus::initialised(panel.path); }, 5000));
}

// Lamps and blankings lost while the writes failed are put right once they
// go through again, whatever else is sent.
TEST_F(BackInStep, OutputsLostWhileWritesFailedAreSentAgain) {
    struct Case {
        const char* what;
        std::function<void()> change;
        uint8_t cls;
        uint16_t item;
        int want;
    };
    const Case cases[] = {
        {"the backlights put out as the bus loses power", [] { SetRow(kRowBusPower, 0); }, kIlluminator, 2, 0},
        {"the gear lights as the gear comes down",
         [] {
             for (int row : {kRowGearNose, kRowGearLeft, kRowGearRight}) SetRow(row, 0x3FFF);
         },
         kIndicator, 1, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartedPanel one;
        ASSERT_TRUE(one.started);
        AnsweringBus& panels = one.bus;
        const sim::VirtualDevice& panel = one.panel;
        ASSERT_NE(LastValue(panel.path, c.cls, c.item, 0), c.want);

        FailEveryWrite();
        c.change();
        for (uint32_t t = 0; t < 1000; t += 16) panels.frame();
        ASSERT_GT(fault::Injected(fault::Site::HidWriteStart), 0u) << "the change was lost";
        EXPECT_NE(LastValue(panel.path, c.cls, c.item, 0), c.want);

        fault::ClearPlan();
        bool right = false;
        for (uint32_t t = 0; t < 15000 && !right; t += 16) {
            panels.frame();
            right = LastValue(panel.path, c.cls, c.item, 0) == c.want;
        }
        EXPECT_TRUE(right) << "told " << LastValue(panel.path, c.cls, c.item, 0) << ", the state asks for " << c.want;
        MyEnder();
    }
}

// A write queue that overflows discards every report waiting in it: lamps
// among them are put right once the device takes reports again, not left
// showing the old state until they next change.
TEST_F(BackInStep, OutputsDiscardedByAFullQueueAreSentAgain) {
    StartedPanel one;
    ASSERT_TRUE(one.started);
    AnsweringBus& panels = one.bus;
    const sim::VirtualDevice& panel = one.panel;
    ASSERT_NE(LastValue(panel.path, kIndicator, 1, 0), 21);
    corv::HidDevice* dev = corv::g_devices.head;
    ASSERT_NE(dev, nullptr);
    {
        // The write thread is kept from the queue while the gear lights go
        // in and a burst of reports behind them overflows it. The locks are
        // taken in the driver's order: the device list, then the queue.
        plat::LockEnter(&corv::g_devices.listLock);
        plat::LockEnter(&dev->write.lock);
        for (int row : {kRowGearNose, kRowGearLeft, kRowGearRight}) SetRow(row, 0x3FFF);
        panels.frame();
        for (int i = 0; i < corv::kQueueSlots; ++i)
            corv::QueueDeviceMessage(dev, corv::kClassMetaData, corv::kMetaKeepAlive, 0, nullptr, 0);
        plat::LockLeave(&dev->write.lock);
        plat::LockLeave(&corv::g_devices.listLock);
    }
    const auto lines = one.driver.logLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("**** FAILED: buffer full!") != std::string::npos; }),
              1);
    bool right = false;
    for (uint32_t t = 0; t < 10000 && !right; t += 16) {
        panels.frame();
        right = LastValue(panel.path, kIndicator, 1, 0) == 21;
    }
    EXPECT_TRUE(right) << "told " << LastValue(panel.path, kIndicator, 1, 0) << ", the gear asks for 21";
    MyEnder();
}

// Nothing is sent again while every write goes through.
TEST_F(BackInStep, APanelWhoseWritesAllGoThroughIsNotSentAnythingAgain) {
    const sim::VirtualDevice panel = AnsweringBus::Panel(0xB200, 1);
    bus.plug(panel);
    d.start();
    rig::PowerOn();
    ASSERT_TRUE(bus.runUntilAllStarted(5000, true));
    for (uint32_t t = 0; t < 20000; t += 16) bus.frame();
    EXPECT_EQ(bus.starts(panel.path), 1);
    const auto out = sim::OutputReports(panel.path);
    const long blankings = std::count_if(out.begin(), out.end(), [](const std::vector<uint8_t>& r) {
        return r.size() > 5 && r[1] == kIlluminator && r[3] == 2 && r[5] == 0;
    });
    EXPECT_EQ(blankings, 1) << "blanked once, at its start";
}

// The device-change notifications could not be registered: a panel pulled
// out and plugged back is not heard of, and the next scan (a second
// MyStarter) finds it at its old path. The old handle no longer reaches it:
// it is fresh hardware and is started again. One that stayed plugged is not.
TEST_F(BackInStep, APanelPluggedBackUnheardIsStartedAgainAtTheNextScan) {
    for (bool pulled : {true, false}) {
        SCOPED_TRACE(pulled ? "pulled out and plugged back unheard" : "left plugged in");
        StartedPanel one;
        ASSERT_TRUE(one.started);
        AnsweringBus& panels = one.bus;
        const sim::VirtualDevice& panel = one.panel;
        if (pulled) {
            panels.unplug(panel.path, false);
            panels.plug(panel, false);
        }
        const int before = panels.starts(panel.path);
        MyStarter(nullptr);
        for (uint32_t t = 0; t < 5000; t += 16) panels.frame();
        EXPECT_EQ(panels.starts(panel.path), before + (pulled ? 1 : 0));
        EXPECT_EQ(panels.lit(panel.path), true);
        MyEnder();
    }
}

}  // namespace
