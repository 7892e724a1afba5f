// The output refresh pass: what the devices are told as the simulator's
// watched state changes, power comes and goes, and the trim moves.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "config/settings.h"
#include "base/module.h"
#include "base/tethra.h"
#include "base/watch_table.h"
#include "input/actions.h"
#include "base/program_vars.h"
#include "hid/builders.h"
#include "output/fake_devices.h"
#include "output/refresh.h"
#include "platform/platform.h"
#include "rig.h"

namespace {

using corv::HidDevice;
using rig::Messages;

class Refresh : public ::testing::Test {
protected:
    void SetUp() override {
        d.start();
        set(corv::kReadyFlagOffset, 1, 4);  // the simulator has its state ready
        dev = devices.attach(0);
    }
    static void set(uint32_t offset, uint32_t value, uint32_t size) {
        uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        sim::SetState(offset, bytes, size);
    }
    static void power(bool bus, bool battery) {
        set(0x3103, bus ? 1 : 0, 1);
        set(0x281C, battery ? 1 : 0, 4);
        set(0x0B6A, 0, 1);
    }
    // One frame's pass, after the clock moved by ms.
    void pass(uint32_t ms = 16) {
        sim::Advance(ms);
        corv::RefreshNowMs();
        corv::OutputRefresh();
    }
    // What the pass queued, from a clean queue.
    Messages passSends(uint32_t ms = 16) {
        rig::FakeDevices::drain(dev);
        pass(ms);
        return rig::FakeDevices::queued(dev);
    }
    // The messages of one class and item.
    static Messages only(const Messages& all, int cls, int item) {
        Messages out;
        for (const auto& m : all)
            if (m[0] == cls && m[1] == item) out.push_back(m);
        return out;
    }
    // A first pass on power, then a quiet queue.
    void settlePowered() {
        power(true, true);
        pass();
        pass();
        rig::FakeDevices::drain(dev);
    }
    std::string iniPath() const { return d.dllPath().substr(0, d.dllPath().size() - 4) + ".ini"; }

    rig::Driver d;
    rig::FakeDevices devices;
    HidDevice* dev = nullptr;
};

// System lights as (class, item, value), each sent to both banks: index 0 then 1.
Messages Both(std::initializer_list<std::array<int, 3>> lights) {
    Messages out;
    for (const auto& l : lights) {
        out.push_back({l[0], l[1], 0, l[2]});
        out.push_back({l[0], l[1], 1, l[2]});
    }
    return out;
}
Messages Both(int cls, int item, int value) { return Both({{cls, item, value}}); }

void Append(Messages& to, const Messages& more) { to.insert(to.end(), more.begin(), more.end()); }

TEST_F(Refresh, FirstPassOnPowerSendsEveryLightTheKeepAliveAndTheBacklights) {
    power(true, true);
    set(0x0BEC, 0x3FFF, 4);  // nose gear down
    set(0x0BF0, 0, 4);       // left up
    set(0x0BF4, 0x1000, 4);  // right in transit
    set(0x0BE0, 0x3FFF, 2);  // flaps full
    set(0x0BD0, 5000, 2);    // spoilers extended
    set(0x55EC, 0x05, 2);    // first systems source: bits 0 and 2
    set(0x04FE, 0x10, 2);
    set(0x5528, 0x02, 1);
    Messages expected = {{0xFF, 16, 0, 0}, {7, 1, 0, 1 + 0 * 4 + 2 * 16}, {7, 68, 0, 3}, {7, 15, 0, 1}, {7, 13, 0, 0}};
    Append(expected, Both({{7, 14, 1}, {7, 17, 0}, {7, 16, 1}, {6, 30, 0}, {6, 34, 1}, {6, 31, 0}, {6, 32, 1}, {6, 33, 0}}));
    expected.push_back({9, 15, 0, 0});
    for (int item : {2, 3, 4, 1}) {
        Append(expected, Both(8, item, 1));
        if (corv::variant::kIs32) break;
    }
    expected.push_back({7, 3, 0, 0});  // no marker
    // Then every display with its lights, in refresh order (displays by
    // their first byte, the points; displays_test has them byte for byte):
    // COM, NAV1 (the DME is off: nothing in its NAV frequency display), NAV
    // standby and NAV2, ADF, the chronometer's ADF standby frequency, the
    // altitude alerter. The transponder is off: its reply light is put out
    // and its group is blanked, which this device cannot do.
    Append(expected, {{12, 1, 0, 0x18}, {12, 2, 0, 0x18}, {12, 3, 0, 0x18}, {12, 4, 0, 0x18}, {12, 5, 0, 0x18},
                      {12, 6, 0, 0x18}, {12, 7, 0, 0x18}, {12, 8, 0, 0x18},
                      {12, 11, 0, 0x10}, {12, 15, 0, 0x10}, {7, 27, 0, 0}, {7, 28, 0, 1}, {7, 29, 0, 0},
                      {12, 12, 0, 0x08}, {7, 30, 0, 0}});
    // The autopilot lights, all off (FD, ALT, HDG, NAV, APR, BC, master),
    // before the alerter; the audio panel lights after it (marker mute lit
    // while the marker audio is not selected).
    Append(expected, {{7, 5, 0, 0}, {7, 6, 0, 0}, {7, 7, 0, 0}, {7, 10, 0, 0}, {7, 11, 0, 0}, {7, 8, 0, 0},
                      {7, 4, 0, 0}, {7, 31, 0, 0}, {12, 14, 0, 0x00}});
    Append(expected, {{7, 47, 0, 0}, {7, 39, 0, 0}, {7, 48, 0, 0}, {7, 40, 0, 0}, {7, 41, 0, 0}, {7, 42, 0, 0},
                      {7, 38, 0, 1}, {7, 43, 0, 0}, {7, 44, 0, 0}});
    EXPECT_EQ(passSends(), expected);
    EXPECT_FALSE(corv::g_outputs.outputsBlanked);
    EXPECT_FALSE(corv::g_outputs.newDeviceRefresh);
    for (int row = 0; row < corv::kWatchSlots; ++row) EXPECT_EQ(corv::WatchChanged(row), 0u) << row;

    // Nothing changed: only the leg in transit is sent again.
    EXPECT_EQ(passSends(), (Messages{{7, 1, 0, 33}}));
    set(0x0BF4, 0x3FFF, 4);
    EXPECT_EQ(passSends(), (Messages{{7, 1, 0, 17}}));
    EXPECT_TRUE(passSends().empty());
}

TEST_F(Refresh, KeepAliveEveryTenSecondsAndHostVersionReadOnce) {
    settlePowered();
    sim::ClearTethraJournal();
    EXPECT_TRUE(passSends(9000).empty());
    EXPECT_EQ(passSends(1100), (Messages{{0xFF, 16, 0, 0}}));
    EXPECT_TRUE(passSends(5000).empty());
    // A quiet pass costs the interface module one 1-byte read: the source flags.
    auto calls = sim::TethraJournal();
    ASSERT_EQ(calls.size(), 3u);
    for (const auto& c : calls) {
        EXPECT_EQ(c.kind, sim::TethraCall::Read);
        EXPECT_EQ(c.offset, 0x7932u);
        EXPECT_EQ(c.count, 1u);
    }
    EXPECT_EQ(corv::g_outputRefresh.hostVersionCode, 7u);
}

TEST_F(Refresh, HostVersionFromTheSimulator) {
    set(0x3308, 7, 2);
    pass();
    EXPECT_EQ(corv::g_outputRefresh.hostVersionCode, 8u);
}

TEST_F(Refresh, SourceFlagsAndTheAutoBrakeReReadOfTheFirstPass) {
    ASSERT_TRUE(plat::ProfileWriteString("Systems", "AutoBrake", "2", iniPath().c_str()));
    set(0x7932, 0x84, 1);  // the simulator mirrors its own systems and panel
    sim::ClearTethraJournal();
    pass();
    EXPECT_EQ(corv::g_outputRefresh.externalSystemsData, 0x04u);
    EXPECT_EQ(corv::g_outputRefresh.externalPanelData, 0x80u);
    auto writes = sim::TethraCalls(sim::TethraCall::Write);
    ASSERT_EQ(writes.size(), 1u) << "the mirrored auto-brake takes only the primary offset";
    EXPECT_EQ(writes[0].offset, 0x6DB1u);
    EXPECT_EQ(writes[0].bytes, std::vector<uint8_t>{3});

    // Later passes leave the setting alone but keep following the flags.
    set(0x7932, 0, 1);
    sim::ClearTethraJournal();
    pass();
    EXPECT_TRUE(sim::TethraCalls(sim::TethraCall::Write).empty());
    EXPECT_EQ(corv::g_outputRefresh.externalSystemsData, 0u);
    EXPECT_EQ(corv::g_outputRefresh.externalPanelData, 0u);

    corv::g_settings.usingProsim = true;
    sim::ClearTethraJournal();
    pass();
    EXPECT_EQ(corv::g_outputRefresh.externalSystemsData, 1u);
    EXPECT_EQ(corv::g_outputRefresh.externalPanelData, 1u);
    EXPECT_TRUE(sim::TethraCalls(sim::TethraCall::Read).empty()) << "with ProSim the flag byte is not read";
}

TEST_F(Refresh, NothingIsSentWithinTwoSecondsOfAResetAndChangesWait) {
    settlePowered();
    corv::ResetDeviceOutputs(dev, 1);
    set(0x0BE0, 0x3FFF, 2);
    EXPECT_TRUE(passSends(100).empty());
    EXPECT_TRUE(passSends(1800).empty());
    EXPECT_EQ(corv::WatchChanged(65), 1u) << "the change waits in its mark";
    EXPECT_EQ(only(passSends(200), 7, 68), (Messages{{7, 68, 0, 3}}));
}

TEST_F(Refresh, BatteryWithoutTheBusKeepsTheBatteryLightsLiveAndTheRestWaits) {
    settlePowered();
    // The bus goes: everything is blanked but the gear lights.
    set(0x3103, 0, 1);
    Messages off = passSends();
    EXPECT_EQ(off, rig::FakeDevices::Illuminators(0, 0));
    EXPECT_TRUE(corv::g_outputs.outputsBlanked);
    EXPECT_TRUE(passSends(1000).empty()) << "the blanking holds off the next outputs";

    // Gear, flaps, spoilers and system lights follow; the rest waits.
    set(0x0BEC, 0x3FFF, 4);
    set(0x0BE0, 0x1000, 2);
    set(0x0BD0, 4800, 2);
    set(0x55EC, 0x01, 2);
    set(0x034E, 0x1234, 2);  // a COM frequency: shown only with the bus
    Messages expected = {{7, 1, 0, 1}, {7, 68, 0, 1}, {7, 15, 0, 0}, {7, 13, 0, 1}};
    Append(expected, Both({{7, 14, 1}, {7, 17, 0}, {7, 16, 0}}));
    EXPECT_EQ(passSends(1000), expected);
    EXPECT_NE(corv::WatchChanged(4), 0u) << "the frequency's mark accumulates";
    // Each value once: a flaps setting that rests shows stopped, once.
    EXPECT_EQ(passSends(), (Messages{{7, 68, 0, 2}}));
    EXPECT_TRUE(passSends().empty());

    // The bus returns: backlights on and every output again.
    set(0x3103, 1, 1);
    Messages on = passSends();
    EXPECT_EQ(only(on, 8, 2), Both(8, 2, 1));
    EXPECT_EQ(only(on, 7, 1), (Messages{{7, 1, 0, 1}}));
    EXPECT_EQ(only(on, 7, 68), (Messages{{7, 68, 0, 1}}));
    EXPECT_FALSE(corv::g_outputs.outputsBlanked);
    EXPECT_EQ(corv::WatchChanged(4), 0u);
}

TEST_F(Refresh, NoBatterySendsNothingOnceBlankedAndKeepsEveryMark) {
    settlePowered();
    power(false, false);
    Messages off = passSends();
    Messages expected = {{7, 1, 0, 0}};
    Append(expected, rig::FakeDevices::Illuminators(0, 0));
    EXPECT_EQ(off, expected) << "battery off blanks everything";
    set(0x0BE0, 0x3FFF, 2);
    set(0x0BEC, 0x3FFF, 4);
    EXPECT_TRUE(passSends(3000).empty());
    EXPECT_NE(corv::WatchChanged(65), 0u);
    EXPECT_NE(corv::WatchChanged(24), 0u);
}

TEST_F(Refresh, PowerBackAfterBatteryOffRestoresTheLightsThatDidNotChange) {
    set(0x0BEC, 0x3FFF, 4);
    set(0x0BF0, 0x3FFF, 4);
    set(0x0BF4, 0x3FFF, 4);
    set(0x0BE0, 0x3FFF, 2);
    settlePowered();
    power(false, false);
    pass();
    pass(3000);
    power(true, true);
    Messages on = passSends();
    EXPECT_EQ(only(on, 7, 1), (Messages{{7, 1, 0, 21}})) << "gear down and locked, all three";
    EXPECT_EQ(only(on, 7, 68), (Messages{{7, 68, 0, 3}}));
    EXPECT_EQ(only(on, 8, 2), Both(8, 2, 1));
    // A device started later gets them as well.
    corv::g_outputs.newDeviceRefresh = true;
    EXPECT_EQ(only(passSends(), 7, 1), (Messages{{7, 1, 0, 21}}));
}

// The battery alone lights the gear, flaps, spoiler and system lamps with the
// bus off; the battery going too puts out every one of them that is lit.
TEST_F(Refresh, BatteryOffPutsOutTheLampsTheBatteryAloneLit) {
    settlePowered();
    set(0x3103, 0, 1);  // the bus goes, the battery stays
    pass();
    pass(2000);         // the blanking's hold-off
    // Every lamp of the battery alone lit, one after the other; then one
    // of them out again, which stays out.
    set(0x0BE0, 0x1000, 2);  // flaps between the stops
    pass();
    set(0x0BD0, 5000, 2);    // speed brake extended
    pass();
    set(0x55EC, 0x07, 2);
    pass();
    set(0x04FE, 0x12, 2);
    pass();
    set(0x5528, 0x07, 2);
    pass();
    set(0x5784, 0x08, 1);
    pass();
    set(0x0BD0, 4800, 2);    // armed: Indicator 13 on, 15 out
    pass();

    set(0x281C, 0, 4);  // the battery goes
    Messages dark = {{7, 1, 0, 0}, {7, 13, 0, 0}};
    Append(dark, Both({{7, 14, 0}, {7, 16, 0}, {7, 17, 0}}));
    dark.push_back({7, 68, 0, 0});
    Append(dark, Both({{6, 30, 0}, {6, 31, 0}, {6, 32, 0}, {6, 33, 0}, {6, 34, 0}}));
    dark.push_back({9, 15, 0, 0});
    EXPECT_EQ(passSends(), dark);
    EXPECT_TRUE(passSends(3000).empty());
}

// A blank of the battery lamps (the battery off, a panel initialised) is
// made good by the next pass on the battery alone, as a powered pass makes
// good every output.
TEST_F(Refresh, TheBatteryAloneRestoresWhatABlankRemoved) {
    struct Case {
        const char* what;
        void (*blank)(HidDevice*);
    } cases[] = {
        {"battery off, then on again", [](HidDevice*) {
             set(0x281C, 0, 4);
             sim::Advance(16);
             corv::RefreshNowMs();
             corv::OutputRefresh();
             sim::Advance(3000);
             set(0x281C, 1, 4);
         }},
        {"a panel initialised", [](HidDevice* device) {
             corv::ResetDeviceOutputs(device, 1);  // as its first full report does
             corv::g_outputs.newDeviceRefresh = true;
             sim::Advance(2000);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        power(true, true);
        set(0x0BEC, 0x3FFF, 4);  // gear down and locked
        set(0x0BF0, 0x3FFF, 4);
        set(0x0BF4, 0x3FFF, 4);
        set(0x55EC, 0x04, 2);
        pass();
        set(0x3103, 0, 1);  // the bus goes, the battery stays
        pass();
        pass(2000);
        pass();
        c.blank(dev);
        rig::FakeDevices::drain(dev);
        Messages sent;
        for (int k = 0; k < 60; ++k) Append(sent, passSends());  // a second of frames
        EXPECT_EQ(only(sent, 7, 1), (Messages{{7, 1, 0, 21}}));
        EXPECT_EQ(only(sent, 7, 16), Both(7, 16, 1));
        EXPECT_TRUE(only(sent, 8, 2).empty()) << "the backlights wait for the bus";
    }
}

TEST_F(Refresh, APowerFaultCountsAsBatteryOff) {
    settlePowered();
    set(0x0B6A, 1, 1);
    Messages expected = {{7, 1, 0, 0}};
    Append(expected, rig::FakeDevices::Illuminators(0, 0));
    EXPECT_EQ(passSends(), expected);
    // Nothing lights while the fault holds, the battery lamps included.
    set(0x0BE0, 0x3FFF, 2);
    EXPECT_TRUE(passSends(3000).empty());
    EXPECT_NE(corv::WatchChanged(65), 0u) << "the change waits for power";
}

TEST_F(Refresh, FlapsLightMovingThenStoppedOnceThenFull) {
    settlePowered();
    std::vector<int> sent;
    auto frame = [&](uint32_t flaps) {
        set(0x0BE0, flaps, 2);
        for (const auto& m : only(passSends(), 7, 68)) sent.push_back(m[3]);
    };
    for (uint32_t v : {2000u, 4000u, 6000u, 8000u, 8000u, 8000u, 16383u, 16383u}) frame(v);
    EXPECT_EQ(sent, (std::vector<int>{1, 1, 1, 1, 2, 3}));
    sent.clear();
    frame(0);
    EXPECT_EQ(sent, std::vector<int>{0});
}

TEST_F(Refresh, ProsimTakesTheGearFromItsOwnByteAndTheSpoilersFromTheSecondSet) {
    corv::g_settings.usingProsim = true;
    settlePowered();
    set(0x43FF, 0x15, 1);
    set(0x0BEC, 0x3FFF, 4);  // the simulator's own gear items are not used
    set(0x0BD0, 5000, 2);    // nor its spoiler value
    set(0x6DCF, 0x02, 1);    // second set: speed brake extended
    Messages expected = {{7, 1, 0, 0x15}};
    Append(expected, Both({{7, 14, 0}, {7, 15, 1}, {7, 13, 0}, {6, 30, 0}, {6, 34, 0}}));
    EXPECT_EQ(passSends(), expected);
}

TEST_F(Refresh, SecondSourceSetOfTheSystemAnnunciators) {
    set(0x7932, 0x04, 1);
    settlePowered();
    set(0x6DC0, 0x02, 1);
    set(0x6DCA, 0x12, 1);
    set(0x6DCF, 0x2C, 1);
    set(0x55EC, 0x07, 2);  // the first set is not looked at
    Messages expected;
    Append(expected, Both({{7, 16, 0}, {7, 17, 1}, {7, 14, 1}, {6, 30, 1}, {6, 34, 1}, {6, 31, 0}, {6, 32, 1}, {6, 33, 0}}));
    EXPECT_EQ(passSends(), expected);
}

TEST_F(Refresh, CountdownAndActuator15) {
    settlePowered();
    set(0x556D, 3, 1);
    // Each pass counts the simulator's byte down by one; the actuator is on
    // until the count reaches 0.
    std::vector<int> actuator, count;
    for (int k = 0; k < 5; ++k) {
        for (const auto& m : only(passSends(), 9, 15)) actuator.push_back(m[3]);
        uint8_t left = 0xEE;
        corv::ExGenReadStateData(0x556D, 1, &left);
        count.push_back(left);
    }
    EXPECT_EQ(count, (std::vector<int>{2, 1, 0, 0, 0}));
    EXPECT_EQ(actuator, (std::vector<int>{1, 1, 1, 0}));
    set(0x5784, 0x08, 1);
    EXPECT_EQ(only(passSends(), 9, 15), (Messages{{9, 15, 0, 1}}));
    set(0x5784, 0x10, 1);
    EXPECT_EQ(only(passSends(), 9, 15), (Messages{{9, 15, 0, 0}}));
}

TEST_F(Refresh, AComUnitSwitchedOffBlanksItsDisplaysOnce) {
    HidDevice* blankable = devices.attach(corv::kCanBeBlanked);
    settlePowered();
    rig::FakeDevices::drain(blankable);
    corv::g_vars.radioOffBits = 0x02;
    pass();
    pass();
    EXPECT_EQ(rig::FakeDevices::queued(blankable), (Messages{{0xFF, 7, 0, 1}}));
    EXPECT_TRUE(rig::FakeDevices::queued(dev).empty());
    corv::g_vars.radioOffBits = 0;
    pass();
    corv::g_vars.radioOffBits = 0x03;
    rig::FakeDevices::drain(blankable);
    pass();
    EXPECT_EQ(rig::FakeDevices::queued(blankable), (Messages{{0xFF, 7, 0, 0}, {0xFF, 7, 0, 1}}));
}

class TrimFollow : public Refresh {
protected:
    void SetUp() override {
        Refresh::SetUp();
        settlePowered();
        corv::TrimAxisValue = 100;
        set(0x07BC, 1, 4);  // autopilot on
        set(0x07D0, 1, 4);  // altitude hold
        pass();
    }
    // Trim positions sent by one pass after the simulator's trim moved to t.
    std::vector<int> trimTo(int16_t t, uint32_t ms = 16) {
        set(0x0BC0, static_cast<uint16_t>(t), 2);
        rig::FakeDevices::drain(dev);
        pass(ms);
        std::vector<int> out;
        Messages all = rig::FakeDevices::queued(dev);
        for (uint32_t n = 0; n < all.size(); ++n)
            if (all[n][0] == 9 && all[n][1] == 2) out.push_back(rig::FakeDevices::queuedWord(dev, n));
        return out;
    }
};

TEST_F(TrimFollow, TheMotorFollowsTheAutopilotsTrimOnTheDevicesScale) {
    // Limits 0..256: the simulator's -16384..16383 spans the device's 0..255.
    EXPECT_EQ(trimTo(8192), std::vector<int>{192});
    EXPECT_EQ(trimTo(-8192), std::vector<int>{64});
    EXPECT_EQ(trimTo(-8200), std::vector<int>{}) << "same position, within 2 s";
    EXPECT_EQ(trimTo(-8192, 2100), std::vector<int>{64}) << "repeated after 2 s";
    EXPECT_EQ(trimTo(16383), std::vector<int>{255});
    corv::g_settings.trimLimits = corv::TrimLimits{-100, 100};
    EXPECT_EQ(trimTo(32767), std::vector<int>{299});
    EXPECT_EQ(trimTo(-32768), std::vector<int>{0xFF9C}) << "-100, as the device reads 16 bits";
}

TEST_F(TrimFollow, NotForTheDriversOwnTrimNorWithoutTheAutopilotHoldingPitch) {
    EXPECT_TRUE(trimTo(100).empty()) << "the axis's own value";
    set(0x07D0, 0, 4);
    EXPECT_TRUE(trimTo(5000).empty()) << "no altitude or pitch hold";
    set(0x07FC, 1, 4);
    EXPECT_EQ(trimTo(6000).size(), 1u) << "pitch hold is enough";
    set(0x07BC, 0, 4);
    EXPECT_TRUE(trimTo(7000).empty()) << "autopilot off";
    set(0x07BC, 1, 4);
    corv::TrimAxisValue = corv::kNoTrimAxisValue;
    EXPECT_TRUE(trimTo(8000).empty()) << "no trim axis seen";
}

}  // namespace
