// The flash table on the service tick, and the lights that start it: marker
// beacons, autopilot modes and master with the disconnect warning, the
// transponder reply and ADF lights, the audio panel and the two test buttons.
// The service thread is stopped here and the tests step the tick themselves,
// so every count is exact; one test runs the real thread on the virtual clock.
#include <gtest/gtest.h>

#include <vector>

#include "config/settings.h"
#include "hid/device.h"
#include "base/module.h"
#include "output/service.h"
#include "base/watch_table.h"
#include "input/actions.h"
#include "base/program_vars.h"
#include "input/row_executor.h"
#include "output/annunciators.h"
#include "output/flashing.h"
#include "output/refresh.h"
#include "platform/platform.h"
#include "fake_devices.h"
#include "rig.h"

namespace {

using corv::g_settings;
using rig::Message;
using rig::Messages;

Message Ind(int item, int value) { return {corv::kClassIndicator, item, 0, value}; }

constexpr uint32_t kInnerMarker = 0x0BAC, kOuterMarker = 0x0BB0, kFd = 0x2EE0, kHeadingHold = 0x07C8,
                   kApMaster = 0x07BC, kAudioPanel = 0x3122;

class Flashing : public ::testing::Test {
protected:
    void SetUp() override {
        d.start();
        corv::StopServiceThread();  // the tests tick
        set(corv::kReadyFlagOffset, 1, 4);
        dev = devices.attach(corv::kCanBeBlanked);
        power(true);
        pass();
        pass();
        drain();
    }
    static void set(uint32_t offset, uint32_t value, uint32_t size) {
        uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        sim::SetState(offset, bytes, size);
    }
    static void power(bool on) {
        set(0x3103, on ? 1 : 0, 1);
        set(0x281C, on ? 1 : 0, 4);
    }
    static void pass() {
        sim::Advance(16);
        corv::RefreshNowMs();
        corv::OutputRefresh();
    }
    void drain() {
        rig::FakeDevices::drain(dev);
        sim::ClearSoundCalls();
    }
    // The indicator messages for one item queued since the last drain.
    Messages of(int item) const {
        Messages out;
        for (const auto& m : rig::FakeDevices::queued(dev))
            if (m[0] == corv::kClassIndicator && m[1] == item) out.push_back(m);
        return out;
    }
    // n ticks; returns the tick numbers (1-based) on which item was sent, with the values.
    std::vector<std::pair<int, int>> tickAndWatch(int n, int item) {
        std::vector<std::pair<int, int>> out;
        for (int i = 1; i <= n; ++i) {
            rig::FakeDevices::drain(dev);
            corv::FlashServiceTick();
            for (const auto& m : of(item)) out.push_back({i, m[3]});
        }
        return out;
    }
    static int plays() {
        int n = 0;
        for (const auto& c : sim::SoundCalls()) n += !c.stop;
        return n;
    }
    static int stops() {
        int n = 0;
        for (const auto& c : sim::SoundCalls()) n += c.stop;
        return n;
    }
    static void press(uint16_t function, uint8_t value) {
        const uint8_t m[41] = {2, 2, 0, static_cast<uint8_t>(function), static_cast<uint8_t>(function >> 8), value};
        corv::DigitalDispatch(m, nullptr);
    }
    // The master on, seen; then off, seen.
    void engageThenDisengage() {
        set(kApMaster, 1, 4);
        pass();
        set(kApMaster, 0, 4);
        pass();
    }

    rig::Driver d;
    rig::FakeDevices devices;
    corv::HidDevice* dev = nullptr;
};

using Toggles = std::vector<std::pair<int, int>>;

// ---- the tick ---------------------------------------------------------------------

TEST_F(Flashing, InnerMarkerIsOnSixTicksOffFour) {
    set(kInnerMarker, 1, 2);
    pass();
    EXPECT_EQ(of(3), (Messages{Ind(3, 3)}));  // lit over the marker at once
    EXPECT_EQ(tickAndWatch(20, 3), (Toggles{{6, 0}, {10, 3}, {16, 0}, {20, 3}}));
    set(kInnerMarker, 0, 2);
    drain();
    pass();
    EXPECT_EQ(of(3), (Messages{Ind(3, 0)}));
    EXPECT_TRUE(tickAndWatch(40, 3).empty());
}

TEST_F(Flashing, TableRowsRunTheirOwnRhythm) {
    struct Case {
        int row;
        int item;
        Toggles toggles;  // over 40 ticks
    } cases[] = {
        // Each starts lit (the markers light their lamp themselves): the
        // steps are on, off, on, off.
        {corv::kFlashOuterMarker, 3, {{12, 0}, {18, 1}, {30, 0}, {36, 1}}},
        {corv::kFlashMiddleMarker, 3, {{12, 0}, {20, 2}, {24, 0}, {32, 2}}},
        {corv::kFlashApNavArmed, 10, {{8, 0}, {16, 1}, {24, 0}, {32, 1}, {40, 0}}},
        {corv::kFlashAdfAnnunciator, 28, {{12, 0}, {16, 1}, {28, 0}, {32, 1}}},
        {corv::kFlashAntAnnunciator, 27, {{12, 0}, {16, 1}, {28, 0}, {32, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        corv::StartFlash(c.row);
        EXPECT_EQ(tickAndWatch(40, c.item), c.toggles);
        corv::StopFlash(c.row);
        EXPECT_TRUE(tickAndWatch(40, c.item).empty());
    }
}

// Every run of a row starts from the same phase, whatever the run before
// it left: no toggle, one toggle (an odd run) or two.
TEST_F(Flashing, EveryRunStartsInTheSamePhase) {
    struct Case {
        int row;
        int item;
        int ticksBefore;  // of the run before, stopped then
    } cases[] = {
        {corv::kFlashInnerMarker, 3, 0},  {corv::kFlashInnerMarker, 3, 6},  {corv::kFlashInnerMarker, 3, 10},
        {corv::kFlashOuterMarker, 3, 12}, {corv::kFlashMiddleMarker, 3, 12}, {corv::kFlashApNavArmed, 10, 8},
        {corv::kFlashAdfAnnunciator, 28, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " after " << c.ticksBefore << " ticks");
        corv::StartFlash(c.row);
        const Toggles first = tickAndWatch(40, c.item);
        corv::StopFlash(c.row);
        corv::StartFlash(c.row);
        tickAndWatch(c.ticksBefore, c.item);
        corv::StopFlash(c.row);
        corv::StartFlash(c.row);
        EXPECT_EQ(tickAndWatch(40, c.item), first);
        corv::StopFlash(c.row);
    }
}

TEST_F(Flashing, TheTransponderReplyLightsAtOnceThenBlinks) {
    corv::StartFlash(corv::kFlashTransponderReply);
    EXPECT_EQ(of(30), (Messages{Ind(30, 1)}));
    EXPECT_EQ(tickAndWatch(42, 30), (Toggles{{1, 0}, {19, 1}, {20, 0}, {42, 1}}));
}

TEST_F(Flashing, AnIdentHoldsTheReplyLightFor54Ticks) {
    corv::g_vars.transponderMode = 2;
    corv::g_vars.transponderIdent = 1;
    corv::SetWatchChanged(15, 1);
    drain();
    pass();
    EXPECT_EQ(of(30), (Messages{Ind(30, 1)}));
    EXPECT_EQ(tickAndWatch(60, 30), (Toggles{{54, 0}}));
}

// ---- options ------------------------------------------------------------------------

TEST_F(Flashing, FlashMarkersNoKeepsTheMarkerLampSteadyWhileOverTheMarker) {
    g_settings.noFlashMask |= corv::kNoFlashMarkers;
    set(kOuterMarker, 1, 2);
    pass();
    EXPECT_EQ(of(3), (Messages{Ind(3, 1)}));
    EXPECT_TRUE(tickAndWatch(100, 3).empty());
    set(kOuterMarker, 0, 2);
    drain();
    pass();
    pass();
    EXPECT_EQ(of(3), (Messages{Ind(3, 0)}));
}

TEST_F(Flashing, FlashTransponderNoLeavesTheReplyLightOn) {
    g_settings.noFlashMask |= corv::kNoFlashTransponder;
    corv::g_vars.transponderMode = 2;
    corv::SetWatchChanged(15, 1);
    pass();
    EXPECT_EQ(of(30), (Messages{Ind(30, 1)}));
    EXPECT_TRUE(tickAndWatch(100, 30).empty());
}

TEST_F(Flashing, FlashAdfIndicatorNoSilencesTheDisconnectButNotTheAdfLight) {
    g_settings.noFlashMask |= corv::kNoFlashADFindicator;
    engageThenDisengage();  // the first disconnect is silent anyway
    engageThenDisengage();
    drain();
    EXPECT_TRUE(tickAndWatch(100, 4).empty());
    set(kApMaster, 1, 4);  // engaged again: the silent warning ends without a sound call
    pass();
    EXPECT_EQ(corv::g_flash.rows[corv::kFlashApDisconnect].active.load(), 0);
    EXPECT_TRUE(sim::SoundCalls().empty());
    corv::StartFlash(corv::kFlashAdfAnnunciator);
    EXPECT_EQ(tickAndWatch(12, 28), (Toggles{{12, 0}}));
}

// ---- autopilot ------------------------------------------------------------------------

TEST_F(Flashing, TheFirstDisconnectIsSilentTheNextFlashesTwelveTimesWithFourBeeps) {
    engageThenDisengage();
    EXPECT_EQ(of(4), (Messages{Ind(4, 1), Ind(4, 0)}));
    drain();
    EXPECT_TRUE(tickAndWatch(200, 4).empty());
    EXPECT_TRUE(sim::SoundCalls().empty());

    engageThenDisengage();
    drain();
    const Toggles t = tickAndWatch(200, 4);
    ASSERT_EQ(t.size(), 12u);
    for (size_t i = 0; i < t.size(); ++i) EXPECT_EQ(t[i].second, i % 2 == 0 ? 1 : 0) << i;
    EXPECT_EQ(t.back().first, 54);  // 5+4+5+4 ticks a cycle, six cycles
    EXPECT_EQ(plays(), 4);
    EXPECT_EQ(stops(), 4);
    for (const auto& c : sim::SoundCalls()) {
        if (!c.stop) {
            EXPECT_EQ(c.name, "sound\\Caapdis");
        }
        EXPECT_EQ(c.flags, 0x22003u);
    }
    EXPECT_TRUE(sim::SoundCalls().back().stop);

    // A power cycle with the autopilot off re-sends every light: no warning.
    power(false);
    pass();
    power(true);
    sim::Advance(2000);  // the outputs' reset hold-off
    drain();
    pass();
    EXPECT_EQ(of(4), (Messages{Ind(4, 0)}));
    EXPECT_TRUE(tickAndWatch(200, 4).empty());
    EXPECT_TRUE(sim::SoundCalls().empty());
}

TEST_F(Flashing, NoSoundsFlashesTheWarningWithoutASoundCall) {
    g_settings.soundsEnabled = false;
    engageThenDisengage();
    engageThenDisengage();
    drain();
    EXPECT_EQ(tickAndWatch(200, 4).size(), 12u);
    EXPECT_TRUE(sim::SoundCalls().empty());
}

TEST_F(Flashing, TheFlightDirectorAndHeadingLightsGoOffWhenDisengaged) {
    set(kFd, 1, 4);
    set(kHeadingHold, 1, 4);
    pass();
    EXPECT_EQ(of(5), (Messages{Ind(5, 1)}));
    EXPECT_EQ(of(7), (Messages{Ind(7, 1)}));
    set(kFd, 0, 4);
    set(kHeadingHold, 0, 4);
    drain();
    pass();
    EXPECT_EQ(of(5), (Messages{Ind(5, 0)}));
    EXPECT_EQ(of(7), (Messages{Ind(7, 0)}));
}

// An armed mode flashes until the simulator's flag word shows it captured;
// then its lamp shows the captured mode, steadily lit.
TEST_F(Flashing, AnArmedModeFlashesUntilItsModeIsCaptured) {
    struct Case {
        const char* mode;
        uint32_t offset;
        int item;
        int row;
        uint16_t captureBit;  // at 0x3300
    } cases[] = {
        {"NAV", 0x07C4, 10, corv::kFlashApNavArmed, 0x80},
        {"APR", 0x0800, 11, corv::kFlashApAprArmed, 0x100},
        {"BC", 0x0804, 8, corv::kFlashApBcArmed, 0x100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        set(0x3300, 0, 2);
        set(c.offset, 1, 4);  // armed, not captured
        drain();
        pass();
        EXPECT_EQ(of(c.item), (Messages{Ind(c.item, 1)}));
        EXPECT_EQ(tickAndWatch(16, c.item), (Toggles{{8, 0}, {16, 1}}));
        set(0x3300, c.captureBit, 2);  // captured
        drain();
        pass();
        EXPECT_EQ(corv::g_flash.rows[c.row].active.load(), 0);
        EXPECT_EQ(of(c.item), (Messages{Ind(c.item, 1)}));
        EXPECT_TRUE(tickAndWatch(40, c.item).empty());
        set(c.offset, 0, 4);  // the mode ends
        drain();
        pass();
        EXPECT_EQ(of(c.item), (Messages{Ind(c.item, 0)}));
        EXPECT_TRUE(tickAndWatch(40, c.item).empty());
    }
}

// Indicator 9 follows the navFlags bit 0x200: lit while the bit is seen,
// out when it goes.
TEST_F(Flashing, Indicator9FollowsNavFlagBit200) {
    set(0x3300, 0x200, 2);
    pass();
    EXPECT_EQ(of(9), (Messages{Ind(9, 1)}));
    set(0x3300, 0, 2);
    drain();
    pass();
    EXPECT_EQ(of(9), (Messages{Ind(9, 0)}));
    drain();
    pass();
    EXPECT_TRUE(of(9).empty());
}

// Under control wheel steering the autopilot lights wait; what changed
// meanwhile shows once the steering ends, a disconnect with its warning.
TEST_F(Flashing, AnAutopilotDisconnectUnderControlWheelSteeringShowsWhenSteeringEnds) {
    engageThenDisengage();  // the first disconnect after load is silent
    set(kApMaster, 1, 4);
    pass();
    corv::CwsState = 1;
    set(kApMaster, 0, 4);
    drain();
    pass();
    pass();
    EXPECT_TRUE(of(4).empty()) << "the lights wait while the wheel steers";
    corv::CwsState = 0;
    pass();
    EXPECT_EQ(of(4), (Messages{Ind(4, 0)}));
    EXPECT_EQ(corv::g_flash.rows[corv::kFlashApDisconnect].active.load(), 1) << "the disconnect warning";
    drain();
    EXPECT_EQ(tickAndWatch(200, 4).size(), 12u);
}

// Losing power blanks the hardware and stops every flashing row where it
// stands; the warning does not come back with the power.
TEST_F(Flashing, PowerLossStopsEveryFlash) {
    set(0x07C4, 1, 4);  // NAV armed: flashing
    engageThenDisengage();
    engageThenDisengage();  // the warning runs
    ASSERT_EQ(corv::g_flash.rows[corv::kFlashApNavArmed].active.load(), 1);
    ASSERT_EQ(corv::g_flash.rows[corv::kFlashApDisconnect].active.load(), 1);
    set(0x3103, 0, 1);  // the bus goes, the battery stays
    pass();
    for (int row = 0; row < corv::kFlashRows; ++row) EXPECT_EQ(corv::g_flash.rows[row].active.load(), 0) << row;
    drain();
    EXPECT_TRUE(tickAndWatch(100, 4).empty());
    EXPECT_TRUE(tickAndWatch(100, 10).empty());
    EXPECT_TRUE(sim::SoundCalls().empty());
}

TEST_F(Flashing, ApEngageActsOnlyOnceTheMasterHasBeenSeenOn) {
    sim::ClearTethraJournal();
    press(57, 1);
    EXPECT_TRUE(sim::TethraCalls(sim::TethraCall::Write).empty());
    engageThenDisengage();
    press(57, 1);
    bool wrote = false;
    for (auto& c : sim::TethraCalls(sim::TethraCall::Write)) wrote = wrote || c.offset == kApMaster;
    EXPECT_TRUE(wrote);
}

// The whole test sequence: all lights on, four silent flashes, only the
// master light left, twelve flashes with six beeps, then the FD light again.
TEST_F(Flashing, TheApTestButtonRunsItsSequenceOnPressAndAgainOnRelease) {
    const Messages allLights = {Ind(4, 1), Ind(8, 1), Ind(11, 1), Ind(10, 1), Ind(9, 1), Ind(7, 1), Ind(6, 1), Ind(5, 1)};
    const Messages onlyMaster = {Ind(4, 1), Ind(8, 0), Ind(11, 0), Ind(10, 0), Ind(9, 0), Ind(7, 0), Ind(6, 0), Ind(5, 0)};
    for (uint8_t value : {1, 0}) {
        SCOPED_TRACE(value);
        set(kApMaster, 1, 4);
        pass();
        drain();
        sim::ClearTethraJournal();
        press(64, value);
        EXPECT_EQ(rig::FakeDevices::queued(dev), allLights);
        EXPECT_EQ(corv::g_outputRefresh.apWasEngaged, false);
        std::vector<uint32_t> zeroed;
        for (auto& c : sim::TethraCalls(sim::TethraCall::Write)) zeroed.push_back(c.offset);
        EXPECT_EQ(zeroed, (std::vector<uint32_t>{0x07BC, 0x0808}));
        set(kApMaster, 0, 4);  // the simulator follows
        drain();
        pass();
        EXPECT_EQ(of(4), (Messages{Ind(4, 0)}));  // the master light off, no warning
        drain();
        Messages seen;
        int toggles = 0;
        for (int i = 0; i < 36; ++i) {
            rig::FakeDevices::drain(dev);
            corv::FlashServiceTick();
            toggles += static_cast<int>(of(4).size());
            for (auto& m : rig::FakeDevices::queued(dev)) seen.push_back(m);
        }
        // Four cycles (eight toggles, the last on tick 36), then the mode
        // lights with the master light on.
        EXPECT_EQ(toggles, 8 + 1);
        EXPECT_TRUE(sim::SoundCalls().empty());
        ASSERT_GE(seen.size(), onlyMaster.size());
        EXPECT_EQ(Messages(seen.end() - static_cast<long>(onlyMaster.size()), seen.end()), onlyMaster);
        const Toggles warning = tickAndWatch(300, 4);
        EXPECT_EQ(warning.size(), 24u);
        EXPECT_EQ(plays(), 6);
        EXPECT_EQ(stops(), 6);  // each beep stopped, the last one by the run's end
        EXPECT_FALSE(corv::g_outputRefresh.apWasEngaged);
        drain();
        pass();
        EXPECT_TRUE(corv::g_outputRefresh.apWasEngaged);
        EXPECT_EQ(of(5), (Messages{Ind(5, 0)}));
    }
}

// The autopilot engaged again while its disconnect warning flashes: the
// warning stops before the light is lit, so no later toggle puts it out.
TEST_F(Flashing, EngagingAgainStopsTheDisconnectWarningAndItsBeep) {
    for (int ticks : {3, 10, 51}) {  // before the first toggle, in the first beep, in the last
        SCOPED_TRACE(ticks);
        engageThenDisengage();
        engageThenDisengage();
        drain();
        tickAndWatch(ticks, 4);
        drain();
        set(kApMaster, 1, 4);
        pass();
        EXPECT_EQ(of(4), (Messages{Ind(4, 1)}));
        EXPECT_EQ(corv::g_flash.rows[corv::kFlashApDisconnect].active.load(), 0);
        EXPECT_EQ(stops(), 1) << "the warning's beep is stopped with it";
        EXPECT_TRUE(tickAndWatch(200, 4).empty());
        EXPECT_EQ(plays(), 0);
        set(kApMaster, 0, 4);
        pass();
        drain();
    }
}

// A test run interrupted by the release starts again from its beginning:
// both counted parts begin with the light on and end with it off, and the
// light is left as the autopilot stands (off: the test disengaged it).
TEST_F(Flashing, AnApTestReleasedMidRunEndsWithTheAutopilotLightAsTheAutopilotStands) {
    struct Case {
        const char* when;
        int ticks;  // between press and release
    } cases[] = {
        {"after one toggle of the silent part", 5},
        {"after the silent part and one toggle of the warning", 42},  // about 1.7 s
        {"after two toggles of the warning", 46},
        {"held to the end", 160},
    };
    // The silent part's eight toggles; with the last, the mode lights go
    // out and Indicator 4 := 1 is left.
    const Toggles silent = {{5, 1}, {9, 0}, {14, 1}, {18, 0}, {23, 1}, {27, 0}, {32, 1}, {36, 0}, {36, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        press(64, 1);
        set(kApMaster, 0, 4);  // the simulator follows
        pass();
        for (int i = 0; i < c.ticks; ++i) corv::FlashServiceTick();
        drain();
        press(64, 0);
        pass();
        drain();
        EXPECT_EQ(tickAndWatch(36, 4), silent);
        const Toggles warning = tickAndWatch(200, 4);
        ASSERT_EQ(warning.size(), 24u);
        for (size_t i = 0; i < warning.size(); ++i) EXPECT_EQ(warning[i].second, i % 2 == 0 ? 1 : 0) << i;
        pass();
        drain();
        EXPECT_TRUE(tickAndWatch(100, 4).empty());
    }
}

// When a counted run ends, the light shows the autopilot as it stands: an
// autopilot engaged during the test's warning is lit at its end.
TEST_F(Flashing, TheApTestWarningEndsWithTheLightOfAnAutopilotEngagedMeanwhile) {
    press(64, 1);
    set(kApMaster, 0, 4);
    pass();
    for (int i = 0; i < 36 + 9; ++i) corv::FlashServiceTick();  // the silent part and a cycle of the warning
    set(kApMaster, 1, 4);
    drain();
    pass();
    EXPECT_EQ(of(4), (Messages{Ind(4, 1)}));
    const Toggles rest = tickAndWatch(200, 4);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back().second, 1);
    EXPECT_EQ(corv::g_flash.rows[corv::kFlashApTestWarning].active.load(), 0);
}

// The reply light goes out when the transponder is set to standby or off,
// whether test mode or the reply flash lit it; a panel that cannot blank
// its transponder group is told too.
TEST_F(Flashing, TheReplyLightGoesOutInStandbyAndOff) {
    corv::HidDevice* plain = devices.attach(0);  // no BlankDevice
    auto reply = [](const corv::HidDevice* device) {
        Messages out;
        for (const auto& m : rig::FakeDevices::queued(device))
            if (m[0] == corv::kClassIndicator && m[1] == 30) out.push_back(m);
        return out;
    };
    struct Case {
        const char* what;
        uint8_t from;
        int ticks;  // after the first mode's pass
        uint8_t to;
    } cases[] = {
        {"test, then standby", 4, 0, 1},
        {"on and lit at once, then standby", 2, 0, 1},
        {"on and lit again by the flash, then standby", 2, 19, 1},
        {"altitude, then off", 3, 0, 0},
        {"altitude and lit again, then off", 3, 42, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        press(100, c.from);
        pass();
        const Messages lit = {Ind(30, 1)};
        ASSERT_EQ(reply(plain), lit);
        for (int i = 0; i < c.ticks; ++i) corv::FlashServiceTick();
        drain();
        rig::FakeDevices::drain(plain);
        press(100, c.to);
        pass();
        EXPECT_EQ(reply(dev), (Messages{Ind(30, 0)}));
        EXPECT_EQ(reply(plain), (Messages{Ind(30, 0)}));
        drain();
        rig::FakeDevices::drain(plain);
        EXPECT_TRUE(tickAndWatch(100, 30).empty());
        EXPECT_TRUE(reply(plain).empty());
    }
}

// ---- audio panel ----------------------------------------------------------------------

TEST_F(Flashing, TheAudioTestLightsEverythingThenHandsBackToTheSimulator) {
    set(kAudioPanel, 0x90, 1);  // COM1 and NAV1 selected
    pass();
    drain();
    press(183, 1);
    const std::vector<int> order = {47, 39, 48, 40, 41, 42, 38, 43, 44, 45};
    Messages on, off;
    for (int item : order) {
        on.push_back(Ind(item, 1));
        off.push_back(Ind(item, 0));
    }
    EXPECT_EQ(rig::FakeDevices::queued(dev), on);
    set(kAudioPanel, 0x10, 1);  // changes wait while the test runs
    drain();
    pass();
    EXPECT_TRUE(rig::FakeDevices::queued(dev).empty());
    press(183, 0);
    EXPECT_EQ(rig::FakeDevices::queued(dev), off);
    drain();
    pass();
    EXPECT_EQ(rig::FakeDevices::queued(dev), (Messages{Ind(47, 0), Ind(39, 0), Ind(48, 0), Ind(40, 0), Ind(41, 1),
                                                       Ind(42, 0), Ind(38, 1), Ind(43, 0), Ind(44, 0)}));
}

TEST_F(Flashing, AudioPanelLightsFollowTheChangedBits) {
    struct Case {
        uint8_t from, to;
        Messages expected;
    } cases[] = {
        {0x00, 0x80, {Ind(47, 1), Ind(39, 1)}},
        {0x80, 0xA0, {Ind(39, 1), Ind(40, 1)}},   // both receivers
        {0xA0, 0x80, {Ind(40, 0)}},                // 0x20 off: COM1's receiver stays with its transmitter
        {0x80, 0x40, {Ind(47, 0), Ind(39, 0), Ind(48, 1), Ind(40, 1)}},
        {0x40, 0x44, {Ind(38, 0)}},                // marker audio on: the mute light goes out
        {0x44, 0x0B, {Ind(48, 0), Ind(40, 0), Ind(42, 1), Ind(38, 1), Ind(43, 1), Ind(44, 1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.from) << " -> " << int(c.to));
        set(kAudioPanel, c.from, 1);
        pass();
        drain();
        set(kAudioPanel, c.to, 1);
        pass();
        EXPECT_EQ(rig::FakeDevices::queued(dev), c.expected);
    }
}

// ---- the service thread ------------------------------------------------------------------

TEST_F(Flashing, TheServiceThreadTicksEvery40MsAndStopAllFlashesStopsIt) {
    corv::StartServiceThread();
    corv::StartFlash(corv::kFlashApNavArmed);  // 8 ticks a step
    drain();
    sim::Advance(8 * 40);
    EXPECT_EQ(of(10), (Messages{Ind(10, 0)}));  // the first toggle, which puts the lit lamp out
    corv::StopAllFlashes(true);
    EXPECT_EQ(corv::serviceState.load(), 1);
    drain();
    sim::Advance(40 * 40);
    EXPECT_TRUE(of(10).empty());
    corv::StopServiceThread();
}

}  // namespace
