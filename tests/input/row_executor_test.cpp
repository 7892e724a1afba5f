// Switch messages through the Digital dispatch and the row executor.
#include <gtest/gtest.h>

#include <cstring>

#include "config/settings.h"
#include "hid/builders.h"
#include "hid/protocol.h"
#include "base/watch_table.h"
#include "base/program_vars.h"
#include "input/row_executor.h"
#include "tables/switch_table.h"
#include "log/log.h"
#include "platform/sim/sim_hid.h"
#include "rig.h"
#include "state_writes.h"

namespace {

using sim::TethraCall;

using statewrites::LE;
using statewrites::Write;

// Feeds Digital messages to the switch dispatch and compares the simulator calls, log lines and
// driver variables that follow. Each test begins with a started driver and the power on; a press
// then clears the call journal, hands over one message and returns its writes in call order, so an
// expectation covers that message alone. The first test takes the longer path through a virtual
// device and the frame. Rows remember earlier units and values, so the order of presses within a
// test is part of what it checks.
class Switches : public ::testing::Test {
protected:
    void SetUp() override {
        d.start();
        setPower(true);
    }
    void set(uint32_t offset, uint64_t v, int size) { sim::SetState(offset, LE(v, size).data(), size); }
    void setPower(bool on) {
        set(0x11D4, 1, 4);  // the simulator is ready: the watch rows refresh
        set(0x3103, on ? 1 : 0, 1);
        set(0x281C, on ? 1 : 0, 4);
        set(0x0B6A, 0, 1);
        // State set directly reaches the watched items only through a refresh, so without this
        // call a change of power would go unnoticed by rows that depend on it.
        corv::RefreshWatchTable();
    }
    // One Digital message, and the state writes it caused.
    std::vector<Write> press(uint16_t function, uint8_t unit, uint8_t value) {
        sim::ClearTethraJournal();
        // The second byte, 2, marks a Digital message. The function number is split low byte
        // first: 999 (0x03E7) becomes 0xE7, 0x03. The remaining bytes are zero.
        const uint8_t m[41] = {2, 2, unit, static_cast<uint8_t>(function), static_cast<uint8_t>(function >> 8), value};
        corv::DigitalDispatch(m, nullptr);
        std::vector<Write> out;
        for (auto& c : sim::TethraCalls(TethraCall::Write)) out.push_back({c.offset, c.bytes});
        return out;
    }
    // The journal still holds the calls of the latest press, so this must be read before the next
    // press clears it.
    std::vector<uint32_t> sends() {
        std::vector<uint32_t> out;
        for (auto& c : sim::TethraCalls(TethraCall::Send)) out.push_back(c.offset);
        return out;
    }
    rig::Driver d;
};

TEST_F(Switches, BatteryAndNavLightsOnVirtualHardware) {
    // From a device's report through the ring, the pump and the dispatch.
    sim::VirtualDevice panel;
    panel.path = "\\\\?\\hid#vid_0689&pid_b200#switches";
    sim::PlugDevice(panel, false);
    sim::DeliverDeviceChange(0x8000, 5, panel.path);  // arrival: the device is added and started
    set(0x0D0C, 0x0100, 2);
    auto feed = [&](uint16_t function, uint8_t value) {
        std::vector<uint8_t> r = {2, 2, 0, static_cast<uint8_t>(function), static_cast<uint8_t>(function >> 8), value};
        r.resize(panel.inputReportLength, 0);
        sim::ClearTethraJournal();
        sim::FeedInput(panel.path, r);
        // The report takes effect in a later frame, so frames run until one leaves a write in the
        // journal. The limit of 100 rounds of 20 ms, 2 s of simulated time, ends the wait for a
        // report that causes none.
        for (int i = 0; i < 100 && sim::TethraCalls(TethraCall::Write).empty(); ++i) {
            sim::Advance(20);
            MyChainer(1);
        }
        std::vector<Write> out;
        for (auto& c : sim::TethraCalls(TethraCall::Write))
            if (c.offset != 0) out.push_back({c.offset, c.bytes});  // not the first-call record
        return out;
    };
    EXPECT_EQ(feed(40, 1), (std::vector<Write>{{0x281C, LE(1, 4)}}));
    // The row changes its own bits within the word: 0x0100 with 0x23 added is 0x0123, and the
    // release below takes 0x23 away again while 0x0100 stays.
    EXPECT_EQ(feed(5, 1), (std::vector<Write>{{0x0D0C, LE(0x0123, 2)}}));
    EXPECT_EQ(feed(5, 0), (std::vector<Write>{{0x0D0C, LE(0x0100, 2)}}));
}

TEST_F(Switches, AllUnitsLatchesToPerUnitAfterASecondUnit) {
    // Until another unit has been seen, unit 0 stands for all four offsets.
    EXPECT_EQ(press(41, 0, 1), (std::vector<Write>{{0x3B78, LE(1, 4)}, {0x3AB8, LE(1, 4)}, {0x39F8, LE(1, 4)},
                                                   {0x3938, LE(1, 4)}}));
    EXPECT_EQ(press(41, 1, 1), (std::vector<Write>{{0x3AB8, LE(1, 4)}}));
    // The same unit 0 now reaches just the first offset, because the press of unit 1 switched the
    // row to one offset per unit. Swapping these presses would change the expected writes.
    EXPECT_EQ(press(41, 0, 0), (std::vector<Write>{{0x3B78, LE(0, 4)}}));
}

TEST_F(Switches, AntiIceWritesSixOffsetsInOrder) {
    // The vectors compare element by element, so a changed order fails as surely as a missing
    // offset or a wrong size.
    EXPECT_EQ(press(15, 0, 1), (std::vector<Write>{{0x337C, {1}}, {0x337D, {1}}, {0x08B2, {1}}, {0x094A, {1}},
                                                   {0x09E2, {1}}, {0x0A7A, {1}}}));
}

TEST_F(Switches, FlapsSendsByPositionAndAnOutOfMapValueDoesNothing) {
    press(11, 0, 0);
    // Flaps positions go out as Send calls rather than state writes, which is why the returned
    // writes are not looked at here.
    EXPECT_EQ(sends(), std::vector<uint32_t>{0x100DF});
    press(11, 0, 1);
    EXPECT_EQ(sends(), std::vector<uint32_t>{0x100DE});
    press(11, 0, 2);
    EXPECT_TRUE(sends().empty());
    press(11, 0, 3);
    EXPECT_TRUE(sends().empty());
    EXPECT_TRUE(sim::TethraCalls(TethraCall::Write).empty());
}

TEST_F(Switches, NeedsPowerRowsAreDeadWithoutPowerWhileBatteryWorks) {
    // ApFd (63) toggles the flight director and needs power.
    ASSERT_TRUE(corv::FindSwitchRow(63)->flags & corv::FunctionFlags::NeedsPower);
    EXPECT_EQ(press(63, 0, 1), (std::vector<Write>{{0x2EE0, LE(1, 4)}})) << "works with power";
    setPower(false);
    // The press before this one proved that the row works, so the empty result comes from the
    // missing power alone.
    EXPECT_TRUE(press(63, 0, 1).empty()) << "dead without power";
    EXPECT_EQ(press(40, 0, 1), (std::vector<Write>{{0x281C, LE(1, 4)}}));
}

TEST_F(Switches, ToggleValueInvertsApHdg) {
    set(0x07C8, 1, 4);
    // The preset 1 was not followed by a refresh, yet the press must write 0: the inversion has to
    // start from the simulator's present value, not from an older watched one.
    EXPECT_EQ(press(53, 0, 1), (std::vector<Write>{{0x07C8, LE(0, 4)}}));
    set(0x07C8, 0, 4);
    EXPECT_EQ(press(53, 0, 1), (std::vector<Write>{{0x07C8, LE(1, 4)}}));
    EXPECT_TRUE(press(53, 0, 0).empty()) << "press only";
}

TEST_F(Switches, FuelBoostUnitBitsLeaveOtherBits) {
    set(0x3125, 0x81, 1);
    // Unit 2 owns bit 1 << 2 = 0x04, so 0x81 becomes 0x85 and the release returns it to 0x81.
    EXPECT_EQ(press(34, 2, 1), (std::vector<Write>{{0x3125, {0x85}}}));
    set(0x3125, 0x85, 1);
    EXPECT_EQ(press(34, 2, 0), (std::vector<Write>{{0x3125, {0x81}}}));
}

// The value written is the OR of what both units last sent: 1|0, 1|1 and 0|1 give 1, and 0 is
// written once both are off.
TEST_F(Switches, TwoBatterySwitchesOrTheirUnits) {
    EXPECT_EQ(press(40, 0, 1), (std::vector<Write>{{0x281C, LE(1, 4)}}));
    EXPECT_EQ(press(40, 1, 1), (std::vector<Write>{{0x281C, LE(1, 4)}}));
    EXPECT_EQ(press(40, 0, 0), (std::vector<Write>{{0x281C, LE(1, 4)}})) << "unit 1 still on";
    EXPECT_EQ(press(40, 1, 0), (std::vector<Write>{{0x281C, LE(0, 4)}}));
}

// Avionics and Battery blank the panels (their handler) only when their
// write turned the simulator's switch from on to off: a message that writes
// nothing, a write that changes nothing and a switch turned on blank nothing.
TEST_F(Switches, AvionicsAndBatteryBlankThePanelsOnlyWhenTheirWriteTurnsTheSwitchOff) {
    struct Case {
        uint16_t function;
        uint32_t offset;
        uint8_t unit, value;
        uint32_t before;  // the simulator's switch before the message
        size_t writes;
        bool blanked;
    } cases[] = {
        {2, 0x2E80, 1, 1, 0, 0, false},  // Avionics has no second offset: nothing written, nothing blanked
        {2, 0x2E80, 1, 0, 1, 0, false},
        {2, 0x2E80, 0, 1, 0, 1, false},  // on
        {2, 0x2E80, 0, 0, 1, 1, true},   // off
        {2, 0x2E80, 0, 0, 0, 1, false},  // already off
        {2, 0x2E80, 0, 1, 1, 1, false},  // already on
        {40, 0x281C, 0, 1, 0, 1, false},  // Battery on
        {40, 0x281C, 0, 0, 1, 1, true},   // Battery off
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "function " << c.function << " unit " << int(c.unit) << " value "
                                        << int(c.value) << " before " << c.before);
        set(c.offset, c.before, 4);
        // The flag must be cleared for each case, since the closing release of the round before
        // can itself blank the panels: after "Avionics on" that release turns the switch from 1 to
        // 0.
        corv::g_outputs.outputsBlanked = false;
        EXPECT_EQ(press(c.function, c.unit, c.value).size(), c.writes);
        EXPECT_EQ(corv::g_outputs.outputsBlanked, c.blanked);
        // A battery unit left on would keep the OR at 1 and spoil a later off case.
        press(c.function, c.unit, 0);  // unit bits of the battery back to off
    }
}

TEST_F(Switches, UsingProsimWritesPositionsFromOne) {
    corv::g_settings.usingProsim = true;
    // Positions count from one here, so the value 1 is written as 2 instead of 1.
    EXPECT_EQ(press(40, 0, 1), (std::vector<Write>{{0x281C, LE(2, 4)}}));
}

TEST_F(Switches, Function130IsBusStabTrimAndUnknownFunctionsAreLogged) {
    corv::g_settings.LogFlags = corv::kLogDecode;
    press(130, 0, 1);
    press(999, 3, 7);
    std::vector<std::string> texts;
    // The log also holds other lines, so the received messages are picked out and their first 11
    // characters, the prefix before the text, are cut off.
    for (auto& l : d.logLines())
        if (l.find("received:") != std::string::npos) texts.push_back(l.substr(11));
    // The number -1 appears because press passes no device. Function 999 has no row, so its raw
    // number is logged in place of a name.
    EXPECT_EQ(texts, (std::vector<std::string>{"Device #-1 received: BusStabTrim[0] = 1",
                                              "Device #-1 received: Unhandled digital 999[3] = 7"}));
    EXPECT_EQ(corv::FindSwitchRow(130)->lastValue[0], 1);
}

TEST_F(Switches, Com1SwapStillSwapsWhileCom1IsOff) {
    // Bit 0x1 means COM1 is off; it is the bit that function 77 toggles. The swap must ignore it.
    corv::g_vars.radioOffBits = 0x1;
    corv::SetWatchValue(4, 0x2345);
    corv::SetWatchValue(38, 0x1810);
    auto writes = press(78, 0, 1);
    // The watched values have to be exchanged by the press itself, as no refresh runs in between.
    EXPECT_EQ(corv::WatchValue(4), 0x1810u);
    EXPECT_EQ(corv::WatchValue(38), 0x2345u);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].bytes, LE(0x1810, 2));
    EXPECT_EQ(writes[1].bytes, LE(0x2345, 2));
}

TEST_F(Switches, Com1OnTogglesItsBitAndMarksTheDisplays) {
    // The marks are cleared first so that a 1 afterwards can only come from the press.
    corv::SetWatchChanged(4, 0);
    corv::SetWatchChanged(38, 0);
    press(77, 0, 1);
    EXPECT_EQ(corv::g_vars.radioOffBits, 0x1u);
    EXPECT_EQ(corv::WatchChanged(4), 1u);
    EXPECT_EQ(corv::WatchChanged(38), 1u);
    press(77, 0, 0);
    EXPECT_EQ(corv::g_vars.radioOffBits, 0x1u) << "press toggle: release does nothing";
    press(77, 0, 1);
    EXPECT_EQ(corv::g_vars.radioOffBits, 0u);
}

TEST_F(Switches, TheAutoBrakeSelectorStoresItsPosition) {
    auto writes = press(67, 0, 3);
    EXPECT_EQ(writes, (std::vector<Write>{{0x6DB1, {4}}, {0x2F80, {4}}}));
    char stored[16];
    std::string ini = d.folder() + "/" + corv::variant::kModuleName + ".ini";
    plat::ProfileGetString("Systems", "AutoBrake", "", stored, sizeof stored, ini.c_str());
    // The ini file keeps the position as received, 3, while both simulator bytes get 4, the
    // position plus one.
    EXPECT_STREQ(stored, "3");
}

TEST_F(Switches, TheAnnunciatorTestWorksOnTheGroundAndReleasesAfterFiveSeconds) {
    EXPECT_TRUE(press(126, 0, 1).empty()) << "in the air (0x0BF4 = 0): no test";
    set(0x0BF4, 1, 4);
    set(0x0020, 100 * 256, 4);   // ground at 100 m
    // The ground is stored in 1/256 m, so 100 * 256 is 100 m. At 120 m the height is about 66 ft,
    // too high for the test; at 105 m it is about 16 ft and the test is allowed.
    const double airborne = 120.0, onGround = 105.0;  // 20 m and 5 m above it
    sim::SetState(0x6020, &airborne, 8);
    EXPECT_TRUE(press(126, 0, 1).empty()) << "66 ft above the ground: no test";
    sim::SetState(0x6020, &onGround, 8);
    sim::Advance(10);
    // The driver works with a stored time, so it must be brought up to date before the press;
    // otherwise the five seconds would count from an earlier moment.
    corv::RefreshNowMs();  // as the frame does before it routes messages
    EXPECT_EQ(press(126, 0, 1), (std::vector<Write>{{0x560D, {0x01}}}));
    // The frame releases the test 5 s later.
    sim::ClearTethraJournal();
    sim::Advance(5000);
    MyChainer(1);
    auto held = sim::TethraCalls(TethraCall::Write);
    for (auto& c : held) EXPECT_NE(c.offset, 0x560Du) << "still held at 5000 ms";
    // The limit is strict: at exactly 5000 ms the test is still held, and one more millisecond
    // releases it.
    sim::Advance(1);
    MyChainer(1);
    auto released = sim::TethraCalls(TethraCall::Write);
    ASSERT_FALSE(released.empty());
    // The journal was not cleared between the two frames and may hold other writes, so the newest
    // entry is the one checked.
    EXPECT_EQ(released.back().offset, 0x560Du);
    EXPECT_EQ(released.back().bytes, std::vector<uint8_t>{0x00});
}

}  // namespace
