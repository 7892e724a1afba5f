// The seven-segment displays and their lights, byte for byte: what the
// devices are told as frequencies, DME texts, the chronometer, the
// transponder and the altitude alerter change.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "config/settings.h"
#include "base/module.h"
#include "base/tethra.h"
#include "base/watch_table.h"
#include "input/actions.h"
#include "base/program_vars.h"
#include "input/row_executor.h"
#include "output/displays.h"
#include "output/fake_devices.h"
#include "output/refresh.h"
#include "output/sounds.h"
#include "rig.h"

namespace {

using corv::g_vars;
using rig::Message;
using rig::Messages;

// Expected messages in the form FakeDevices::queuedWithDisplays reports them.
Message Disp(int display, std::array<int, 6> b) { return {12, display, 0, b[0], b[1], b[2], b[3], b[4], b[5]}; }
Message Ind(int item, int value) { return {7, item, 0, value}; }
Message BlankGroup(int group) { return {0xFF, 7, 0, group}; }

const std::array<int, 6> kDashes9 = {0x00, 0xFF, 0xFF, 0xFF, 0xFE, 0xEE};

// A whole degree as the simulator's 16-bit angle.
uint16_t AngleOf(int degrees) { return static_cast<uint16_t>(std::lround(degrees * 65536.0 / 360.0) & 0xFFFF); }
// Feet as the simulator holds an autopilot altitude target: metres × 65536.
uint32_t TargetOf(double feet) { return static_cast<uint32_t>(std::lround(feet * 65536.0 / 3.28084)); }

class Displays : public ::testing::Test {
protected:
    void SetUp() override {
        d.start();
        set(corv::kReadyFlagOffset, 1, 4);
        dev = devices.attach(corv::kCanBeBlanked);
        set(0x3103, 1, 1);  // bus and battery on
        set(0x281C, 1, 4);
    }
    static void set(uint32_t offset, uint32_t value, uint32_t size) {
        uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        sim::SetState(offset, bytes, size);
    }
    // A DME text: exactly its 5 bytes, whatever the literal holds past them.
    static void text(uint32_t offset, const char (&five)[6]) { sim::SetState(offset, five, 5); }
    static void pass(uint32_t ms = 16) {
        sim::Advance(ms);
        corv::RefreshNowMs();
        corv::OutputRefresh();
    }
    Messages passSends(uint32_t ms = 16) {
        rig::FakeDevices::drain(dev);
        pass(ms);
        return rig::FakeDevices::queuedWithDisplays(dev);
    }
    Messages sent() const { return rig::FakeDevices::queuedWithDisplays(dev); }
    // The first passes on power are through; the queue and the sounds are clean.
    void settle() {
        pass();
        pass();
        rig::FakeDevices::drain(dev);
        sim::ClearSoundCalls();
    }
    // The avionics bus off and on again: what the passes up to the end of
    // the blanking's hold-off sent (the full refresh among them).
    Messages busCycle() {
        set(0x3103, 0, 1);
        pass();
        set(0x3103, 1, 1);
        rig::FakeDevices::drain(dev);
        pass(2000);
        pass();
        return sent();
    }
    static Messages only(const Messages& all, int cls, int item) {
        Messages out;
        for (const auto& m : all)
            if (m[0] == cls && m[1] == item) out.push_back(m);
        return out;
    }

    rig::Driver d;
    rig::FakeDevices devices;
    corv::HidDevice* dev = nullptr;
};

// ---- COM and NAV ----------------------------------------------------------------

TEST_F(Displays, ComFrequenciesShowTheLeadingOneAndTheirPoints) {
    settle();
    struct Case {
        uint32_t offset;
        int display;
        uint16_t bcd;
    } cases[] = {{0x034E, 1, 0x2250}, {0x311A, 2, 0x1895}, {0x3118, 3, 0x3600}, {0x311C, 4, 0x2797}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        set(c.offset, c.bcd, 2);
        EXPECT_EQ(passSends(), (Messages{Disp(c.display, {0x18, 0xFF, 0xFF, 0xF1, c.bcd >> 8, c.bcd & 0xFF})}));
    }
    // A unit switched off shows nothing new.
    g_vars.radioOffBits = 0x01;
    set(0x034E, 0x2000, 2);
    EXPECT_EQ(passSends(), (Messages{BlankGroup(0)}));
}

TEST_F(Displays, NavStandbyShowsTheFrequencyOrTheRadial) {
    settle();
    // In order: each case moves what redraws its display (the value or the flags).
    struct Case {
        uint32_t radialBits;
        uint16_t flags;  // the simulator's word at 0x3300
        uint32_t offset;
        uint16_t value;
        int display;
        std::array<int, 6> bytes;
    } cases[] = {
        {0, 0x0000, 0x311E, 0x1175, 6, {0x18, 0xFF, 0xFF, 0xF1, 0x11, 0x75}},
        {1, 0x0002, 0x0C50, AngleOf(7), 6, {0x00, 0xFF, 0xFF, 0xFF, 0xF0, 0x07}},
        {1, 0x0042, 0x0C50, AngleOf(7), 6, kDashes9},  // bit 6: no radial
        {1, 0x0002, 0x0C50, AngleOf(345), 6, {0x00, 0xFF, 0xFF, 0xFF, 0xF3, 0x45}},
        {1, 0x0000, 0x0C50, AngleOf(345), 6, kDashes9},  // no receiver flag
        {2, 0x0004, 0x0C60, AngleOf(270), 8, {0x00, 0xFF, 0xFF, 0xFF, 0xF2, 0x70}},
        {2, 0x0000, 0x0C60, AngleOf(270), 8, kDashes9},
        {0, 0x0000, 0x3120, 0x0805, 8, {0x18, 0xFF, 0xFF, 0xF1, 0x08, 0x05}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "display " << c.display << " flags " << c.flags << " value " << c.value);
        g_vars.navRadialBits = c.radialBits;
        set(0x3300, c.flags, 2);
        set(c.offset, c.value, 2);
        EXPECT_EQ(only(passSends(), 12, c.display), (Messages{Disp(c.display, c.bytes)}));
    }
}

TEST_F(Displays, ActiveNavFrequenciesFollowTheirReceiverFlags) {
    settle();
    set(0x0350, 0x1090, 2);
    set(0x0352, 0x1130, 2);
    Messages first = passSends();
    EXPECT_EQ(only(first, 12, 5), (Messages{Disp(5, {0x18, 0xFF, 0xFF, 0xF1, 0x10, 0x90})}));
    EXPECT_EQ(only(first, 12, 7), (Messages{Disp(7, {0x18, 0xFF, 0xFF, 0xF1, 0x11, 0x30})}));
    // A receiver flag coming on redraws its active frequency, and only that.
    set(0x3300, 0x0004, 2);
    Messages nav2 = passSends();
    EXPECT_TRUE(only(nav2, 12, 5).empty());
    EXPECT_EQ(only(nav2, 12, 7).size(), 1u);
    EXPECT_EQ(corv::g_displays.navFlags, 0x02u);
}

TEST_F(Displays, NavFlagsComeFromTheReceiverBytesWhenTheFlagWordIsMissing) {
    corv::WatchTable[3].pointer = nullptr;  // the module did not resolve 0x3300
    settle();
    set(0x3300, 0x03FE, 2);                 // not read
    set(0x0C4A, 0x80, 1);
    pass();
    EXPECT_EQ(corv::g_displays.navFlags, 0x01u);
    set(0x0C5A, 0x80, 1);
    set(0x0C4A, 0x00, 1);
    pass();
    EXPECT_EQ(corv::g_displays.navFlags, 0x02u);
}

// ---- DME ------------------------------------------------------------------------

TEST_F(Displays, DmeGroundspeedAndTimeThenTheDistance) {
    settle();
    g_vars.dmeSource = 1;
    g_vars.dmeMode = 2;
    set(0x3300, 0x0012, 2);  // NAV1 receiving, its DME too
    text(0x0C29, "123.4");
    text(0x0C2E, "120\0\0");
    EXPECT_EQ(passSends(), (Messages{
                               Disp(5, {0x18, 0xFF, 0xFF, 0xF1, 0x00, 0x00}),  // the NAV1 flag came on
                               Disp(10, {0x18, 0xFF, 0xFF, 0xF1, 0x20, 0x61}),  // 120 kt, 61 min
                               Ind(24, 1), Ind(26, 1), Ind(25, 1),
                               Disp(9, {0x08, 0xFF, 0xFF, 0xFF, 0xF1, 0x23}),  // 123
                               Ind(23, 1),
                           }));
    EXPECT_TRUE(passSends().empty());

    // Too far for the minutes: dashes there, the time light off.
    text(0x0C2E, "060\0\0");
    EXPECT_EQ(passSends(), (Messages{Disp(10, {0x18, 0xFF, 0xFF, 0xF0, 0x60, 0xEE}), Ind(24, 1), Ind(26, 0), Ind(25, 1)}));
    // No speed at all: 100 minutes, dashes as well.
    text(0x0C2E, "0\0\0\0\0");
    EXPECT_EQ(only(passSends(), 12, 10), (Messages{Disp(10, {0x18, 0xFF, 0xFF, 0xF0, 0x00, 0xEE})}));
    // The signal goes: dashes in both displays, every DME light off.
    set(0x3300, 0x0002, 2);
    EXPECT_EQ(passSends(), (Messages{Disp(10, {0x18, 0xFF, 0xFF, 0xFE, 0xEE, 0xEE}), Ind(24, 0), Ind(26, 0), Ind(25, 0),
                                     Disp(9, kDashes9), Ind(23, 0)}));
}

TEST_F(Displays, DmeDistanceTexts) {
    settle();
    g_vars.dmeSource = 1;
    text(0x0C2E, "120\0\0");
    // In order; each case changes the distance text, which redraws display 9.
    struct Case {
        uint16_t flags;
        const char* distance;  // 5 bytes
        const char* speed;
        std::array<int, 6> bytes;
        int light;
    } cases[] = {
        {0x0012, "123.4", "120\0\0", {0x08, 0xFF, 0xFF, 0xFF, 0xF1, 0x23}, 1},
        {0x0012, "45.6\0", "120\0\0", {0x10, 0xFF, 0xFF, 0xFF, 0xF4, 0x56}, 1},  // the point after the second digit
        {0x0012, " 45.6", "120\0\0", {0x08, 0xFF, 0xFF, 0xFF, 0xF0, 0x45}, 1},   // a leading blank shows 0
        {0x0012, " 9.5\0", "120\0\0", {0x10, 0xFF, 0xFF, 0xFF, 0xF0, 0x95}, 1},
        {0x0002, "12.0\0", "120\0\0", kDashes9, 0},  // the station has no DME
        {0x0012, "13.0\0", " 120\0", kDashes9, 0},   // the speed does not start with a digit
        {0x0010, "14.0\0", "120\0\0", kDashes9, 0},  // NAV1 not receiving
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        set(0x3300, c.flags, 2);
        sim::SetState(0x0C29, c.distance, 5);
        sim::SetState(0x0C2E, c.speed, 5);
        const Messages sends = passSends();
        EXPECT_EQ(only(sends, 12, 9), (Messages{Disp(9, c.bytes)}));
        EXPECT_EQ(only(sends, 7, 23), (Messages{Ind(23, c.light)}));
    }
}

TEST_F(Displays, DmeTwoReadsItsOwnTexts) {
    settle();
    g_vars.dmeSource = 1;
    g_vars.dmeRmiSelect = 2;
    g_vars.dmeMode = 2;
    set(0x3300, 0x0024, 2);  // NAV2 receiving, its DME too
    text(0x0C29, "999.9");   // DME 1: not shown
    text(0x0C2E, "999\0\0");
    text(0x0C33, "20.0\0");
    text(0x0C38, "240\0\0");
    const Messages sends = passSends();
    EXPECT_EQ(only(sends, 12, 10), (Messages{Disp(10, {0x18, 0xFF, 0xFF, 0xF2, 0x40, 0x05})}));
    EXPECT_EQ(only(sends, 12, 9), (Messages{Disp(9, {0x10, 0xFF, 0xFF, 0xFF, 0xF2, 0x00})}));

    // DMEuseRMIselect=No: the DME's own selector picks the source (DME 1
    // here), whatever the RMI selector says.
    corv::g_settings.noFlashMask |= corv::kDMEuseRMIselect;
    set(0x3300, 0x0036, 2);  // both receiving, both DMEs
    corv::SetWatchChanged(11, 1);  // as the selector row marks its texts
    corv::SetWatchChanged(12, 1);
    const Messages own = passSends();
    EXPECT_EQ(only(own, 12, 10), (Messages{Disp(10, {0x18, 0xFF, 0xFF, 0xF9, 0x99, 0x60})}));
    EXPECT_EQ(only(own, 12, 9), (Messages{Disp(9, {0x08, 0xFF, 0xFF, 0xFF, 0xF9, 0x99})}));
}

TEST_F(Displays, DmeTextsAreReadWithinTheirFiveBytes) {
    // A full text has no terminator: the next text follows at once.
    struct Case {
        const char* bytes;  // 8 bytes: the text and what follows it
        int32_t number;
    } cases[] = {
        {"12345678", 12345}, {"00061000", 61}, {"  42.59", 42}, {" -7.099", -7}, {"+3\0\0\0" "999", 3},
        {"     999", 0},     {"1\0" "999999", 1}, {"\t\t123456", 123},
    };
    for (const Case& c : cases) {
        uint8_t buffer[8];
        std::memcpy(buffer, c.bytes, 8);
        EXPECT_EQ(corv::DmeTextNumber(buffer), c.number) << c.bytes;
    }

    // Through the refresh: distance 61 and speed 60, neither terminated, and
    // DME 2's distance right behind them. One minute per mile: 61 minutes.
    settle();
    g_vars.dmeSource = 1;
    g_vars.dmeMode = 2;
    set(0x3300, 0x0012, 2);
    text(0x0C29, "00061");
    text(0x0C2E, "00060");
    text(0x0C33, "99999");
    const Messages sends = passSends();
    EXPECT_EQ(only(sends, 12, 10), (Messages{Disp(10, {0x18, 0xFF, 0xFF, 0xF0, 0x00, 0x61})}));
    EXPECT_EQ(only(sends, 7, 26), (Messages{Ind(26, 1)}));
    EXPECT_EQ(only(sends, 12, 9), (Messages{Disp(9, {0x08, 0xFF, 0xFF, 0xFF, 0xF0, 0x00})}));
}

TEST_F(Displays, DmeShowsTheNavFrequencyOutsideGroundspeedModeAndBlanksWhenOff) {
    g_vars.dmeSource = 1;
    g_vars.dmeMode = 2;
    settle();
    set(0x0350, 0x1090, 2);
    // The selector leaves groundspeed mode: the unit is blanked once and
    // display 10 shows the NAV1 frequency; the distance is drawn again.
    g_vars.dmeMode = 0;
    EXPECT_EQ(passSends(), (Messages{
                               Disp(5, {0x18, 0xFF, 0xFF, 0xF1, 0x10, 0x90}),
                               BlankGroup(4),
                               Disp(10, {0x18, 0xFF, 0xFF, 0xF1, 0x10, 0x90}),
                               Ind(25, 1),
                               Disp(9, kDashes9),
                               Ind(23, 0),
                           }));
    // Switched off: blanked once, then quiet.
    g_vars.dmeSource = 0;
    EXPECT_EQ(passSends(), (Messages{BlankGroup(4)}));
    EXPECT_TRUE(passSends().empty());
}

// With the DME switched off, display 10 and its NAV light stay dark whatever
// the NAV radio the selector points at does: a power cycle redraws every
// display but that one, and a retune moves only the NAV display.
TEST_F(Displays, DmeOffLeavesDisplay10DarkThroughAPowerCycleAndARetune) {
    struct Case {
        uint32_t select;      // the RMI selector: the NAV radio the DME would follow
        uint32_t navOffset;   // that radio's active frequency
        int navDisplay;
    } cases[] = {{1, 0x0350, 5}, {2, 0x0352, 7}};
    g_vars.dmeSource = 0;
    g_vars.dmeMode = 0;
    settle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.select);
        g_vars.dmeRmiSelect = c.select;
        Messages all = passSends();
        set(0x3103, 0, 1);  // the avionics bus goes and comes back
        for (const Message& m : passSends()) all.push_back(m);
        set(0x3103, 1, 1);
        for (int k = 0; k < 3; ++k)
            for (const Message& m : passSends(1000)) all.push_back(m);
        EXPECT_FALSE(only(all, 12, c.navDisplay).empty()) << "the NAV display was redrawn";
        set(c.navOffset, 0x1170, 2);
        const Messages retune = passSends();
        EXPECT_EQ(only(retune, 12, c.navDisplay), (Messages{Disp(c.navDisplay, {0x18, 0xFF, 0xFF, 0xF1, 0x11, 0x70})}));
        for (const Message& m : retune) all.push_back(m);
        EXPECT_TRUE(only(all, 12, 10).empty());
        EXPECT_TRUE(only(all, 7, 25).empty());
    }
    // The DME's own selector switched on: display 10 shows the frequency again.
    const uint8_t on[41] = {2, 2, 0, 89, 0, 2};  // DmeMode1, NAV2
    corv::DigitalDispatch(on, nullptr);
    const Messages sends = passSends();
    EXPECT_EQ(only(sends, 12, 10), (Messages{Disp(10, {0x18, 0xFF, 0xFF, 0xF1, 0x11, 0x70})}));
    EXPECT_EQ(only(sends, 7, 25), (Messages{Ind(25, 1)}));
}

// ---- ADF ------------------------------------------------------------------------

TEST_F(Displays, AdfFrequencyInBothModes) {
    settle();
    // The ADF buttons mark row 9; each case does the same.
    struct Case {
        uint32_t mode;
        uint32_t bfo;
        uint16_t flags;
        uint16_t frequency;  // hundreds, tens, units
        uint16_t extension;  // high byte thousands, low byte tenths
        Messages expected;
    } cases[] = {
        {0, 1, 0x0000, 0x0234, 0x0105,
         {Disp(11, {0x10, 0xFF, 0xFF, 0xF1, 0x23, 0x45}), Disp(15, {0x10, 0xFF, 0xFF, 0xF1, 0x23, 0x45}), Ind(27, 0),
          Ind(28, 1), Ind(29, 1)}},
        {1, 1, 0x0000, 0x0234, 0x0105,  // ANT: no tenths, and no BFO
         {Disp(11, {0x00, 0xFF, 0xFF, 0xFF, 0x12, 0x34}), Disp(15, {0x00, 0xFF, 0xFF, 0xFF, 0x12, 0x34}), Ind(27, 1),
          Ind(28, 0), Ind(29, 0)}},
        {0, 0, 0x0000, 0x0350, 0x0002,  // no thousands: blank
         {Disp(11, {0x10, 0xFF, 0xFF, 0xFF, 0x35, 0x02}), Disp(15, {0x10, 0xFF, 0xFF, 0xFF, 0x35, 0x02}), Ind(27, 0),
          Ind(28, 1), Ind(29, 0)}},
        // A signal: the lit light starts flashing, its first toggle 12 ticks
        // later (flashing_test follows it).
        {0, 0, 0x0008, 0x0350, 0x0002,
         {Disp(11, {0x10, 0xFF, 0xFF, 0xFF, 0x35, 0x02}), Disp(15, {0x10, 0xFF, 0xFF, 0xFF, 0x35, 0x02}), Ind(27, 0),
          Ind(28, 1), Ind(29, 0)}},
        {1, 0, 0x0008, 0x0350, 0x0002,
         {Disp(11, {0x00, 0xFF, 0xFF, 0xFF, 0x03, 0x50}), Disp(15, {0x00, 0xFF, 0xFF, 0xFF, 0x03, 0x50}), Ind(27, 1),
          Ind(28, 0), Ind(29, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " frequency " << c.frequency << " flags " << c.flags);
        g_vars.adfMode = c.mode;
        g_vars.adfBfo = c.bfo;
        set(0x3300, c.flags, 2);
        set(0x034C, c.frequency, 2);
        set(0x0356, c.extension, 2);
        corv::SetWatchChanged(9, 1);
        EXPECT_EQ(passSends(), c.expected);
        if (c.mode != 0) {
            EXPECT_EQ(g_vars.adfBfo, 0u) << "no BFO in ANT mode";
        }
    }
}

// ---- chronometer ----------------------------------------------------------------

TEST_F(Displays, ChronometerStartsWithTheAdfStandbyFrequency) {
    pass();
    EXPECT_EQ(only(sent(), 12, 12), (Messages{Disp(12, {0x08, 0xFF, 0xFF, 0xFF, 0x10, 0x00})}));
    EXPECT_EQ(corv::WatchValue(77), 0x0100u);
    // A standby frequency set by the ADF knob: 1234.5
    corv::SetWatchValue(77, 0x0234);
    corv::SetWatchValue(78, 0x0105);
    corv::SetWatchChanged(77, 1);
    EXPECT_EQ(only(passSends(), 12, 12), (Messages{Disp(12, {0x08, 0xFF, 0xFF, 0xF1, 0x23, 0x45})}));
}

TEST_F(Displays, FlightTimeAsMinutesAndSecondsThenHoursAndMinutes) {
    settle();
    g_vars.adfStandbyInClock = 0;
    const uint32_t base = corv::g_displays.flightBaseMs;
    struct Case {
        uint32_t seconds;
        std::array<int, 6> bytes;
    } cases[] = {
        {754, {0x00, 0xFF, 0xFF, 0xFF, 0x12, 0x34}},    // 12:34
        {3725, {0x00, 0xFF, 0xFF, 0xFF, 0x01, 0x02}},   // 1 h 2 min
        {36000, {0x00, 0xFF, 0xFF, 0xFF, 0x10, 0x00}},  // 10 h
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const uint32_t now = corv::nowMs.load();
        EXPECT_EQ(only(passSends(base + c.seconds * 1000 - now), 12, 12), (Messages{Disp(12, c.bytes)}));
    }
    // Held (on the ground, or paused): the flight time stands still.
    set(0x0264, 1, 2);
    EXPECT_TRUE(only(passSends(5000), 12, 12).empty());
    set(0x0264, 0, 2);
    EXPECT_TRUE(only(passSends(999), 12, 12).empty());
    EXPECT_EQ(only(passSends(1), 12, 12), (Messages{Disp(12, {0x00, 0xFF, 0xFF, 0xFF, 0x10, 0x00})}));
    EXPECT_EQ(corv::g_displays.flightSeconds, 36001u);
}

// The window is drawn by a full refresh whatever it shows, and when FLT/ET
// leaves the ADF standby frequency for a time that stands still.
TEST_F(Displays, TheClockWindowIsDrawnByAFullRefreshAndByFltEt) {
    settle();
    set(0x0264, 1, 2);  // the flight time stands still
    g_vars.adfStandbyInClock = 0;
    g_vars.chronoMode = 2;  // and the timer is stopped
    struct Case {
        const char* shows;
        uint32_t showTimer;
        int fourth;  // byte 3: blank for the flight time, the symbol for the timer
    } cases[] = {{"flight time", 0, 0xFF}, {"timer", 1, 0xFE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shows);
        g_vars.showTimer = c.showTimer;
        pass();
        g_vars.chronoPassCounter = 0;
        EXPECT_EQ(only(busCycle(), 12, 12), (Messages{Disp(12, {0x00, 0xFF, 0xFF, c.fourth, 0x00, 0x00})}));
    }
    g_vars.showTimer = 0;
    g_vars.adfStandbyInClock = 1;
    pass();
    g_vars.chronoPassCounter = 0;
    const uint8_t fltEt[41] = {2, 2, 0, 98, 0, 1};
    corv::DigitalDispatch(fltEt, nullptr);
    ASSERT_EQ(g_vars.adfStandbyInClock, 0);
    EXPECT_EQ(only(passSends(), 12, 12), (Messages{Disp(12, {0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00})}));
}

// A count-down with the elapsed timer shown, run to its end: mode 4, the
// pass counter at 5.
class Chronometer : public Displays {
protected:
    void SetUp() override {
        Displays::SetUp();
        settle();
        g_vars.adfStandbyInClock = 0;
        g_vars.showTimer = 1;
        g_vars.chronoMode = 1;
        g_vars.timerSeconds = 2;
        EXPECT_EQ(only(passSends(1000), 12, 12), (Messages{Disp(12, kTimer1)}));
        EXPECT_EQ(only(passSends(1000), 12, 12), (Messages{Disp(12, kTimer0)}));
        EXPECT_EQ(g_vars.chronoMode, 4);
        EXPECT_EQ(g_vars.chronoPassCounter, 5);
    }
    // What display 12 did on each of n passes with the clock standing
    // still: '.' nothing, 'b' blanked, 'd' drawn.
    std::string blink(int n) {
        std::string out;
        for (int k = 0; k < n; ++k) {
            const Messages m = only(passSends(0), 12, 12);
            out += m.empty() ? '.' : (m.size() == 1 && m[0] == Disp(12, kDark) ? 'b' : 'd');
        }
        return out;
    }
    static constexpr std::array<int, 6> kTimer1 = {0x00, 0xFF, 0xFF, 0xFE, 0x00, 0x01};
    static constexpr std::array<int, 6> kTimer0 = {0x00, 0xFF, 0xFF, 0xFE, 0x00, 0x00};
    static constexpr std::array<int, 6> kDark = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
};

TEST_F(Chronometer, ACountDownEndsBlinkingDarkOnPassNineDrawnOnPassEighteen) {
    // Passes 6..8 nothing, 9 dark, 10..17 nothing, 18 drawn; then every 18.
    const std::string cycle = "........b........d";
    EXPECT_EQ(blink(13 + 36), "...b........d" + cycle + cycle);
    EXPECT_EQ(g_vars.chronoBlinkCounter, 3);
    EXPECT_EQ(g_vars.chronoMode, 4);
}

TEST_F(Chronometer, BlinkingEndsAfterFifteenCycles) {
    struct Case {
        int32_t mode;
        int32_t timer;
        int32_t endMode;
    } cases[] = {
        {4, 0, 0},   // a count-down's end: back to counting up
        {3, 30, 2},  // set mode with a time set: stopped, ready to count down
        {3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " timer " << c.timer);
        g_vars.chronoMode = c.mode;
        g_vars.timerSeconds = c.timer;
        g_vars.chronoBlinkCounter = 0;
        g_vars.chronoPassCounter = 5;
        blink(13 + 14 * 18 - 1);
        EXPECT_EQ(g_vars.chronoMode, c.mode) << "one pass before the fifteenth cycle ends";
        blink(1);
        EXPECT_EQ(g_vars.chronoMode, c.endMode);
        EXPECT_EQ(g_vars.chronoBlinkCounter, 15);
    }
}

TEST_F(Chronometer, ACountDownsEndStopsBlinkingAfterFifteenSecondsOfCountingUp) {
    for (int s = 1; s < 15; ++s) pass(1000);
    EXPECT_EQ(g_vars.chronoMode, 4);
    EXPECT_EQ(g_vars.timerSeconds, 14);
    // The fifteenth second ends it, and shows it.
    EXPECT_EQ(only(passSends(1000), 12, 12), (Messages{Disp(12, {0x00, 0xFF, 0xFF, 0xFE, 0x00, 0x15})}));
    EXPECT_EQ(g_vars.chronoMode, 0);
    EXPECT_EQ(g_vars.chronoBlinkCounter, 15);
    EXPECT_EQ(blink(40), std::string(40, '.'));
}

// A set mode left to time out ends its blinking with the counter at 15; the
// count-down started from it still blinks its full 15 cycles at its end.
TEST_F(Chronometer, ACountDownAfterASetModeTimeoutBlinksFifteenCyclesAtItsEnd) {
    blink(13 + 14 * 18);  // the fixture's count-down end runs out first
    ASSERT_EQ(g_vars.chronoMode, 0);
    auto press = [](uint8_t value) {
        const uint8_t m[41] = {2, 2, 0, 99, 0, value};  // SET/RST
        corv::DigitalDispatch(m, nullptr);
    };
    press(1);
    sim::Advance(2000);
    press(0);
    ASSERT_EQ(g_vars.chronoMode, 3) << "held 2 s: set mode";
    g_vars.timerSeconds = 2;  // as the knobs set it
    blink(13 + 14 * 18);
    ASSERT_EQ(g_vars.chronoMode, 2) << "the set mode timed out: stopped, ready to count down";
    press(1);
    press(0);
    ASSERT_EQ(g_vars.chronoMode, 1) << "a short press counts down";
    pass(1000);
    pass(1000);
    ASSERT_EQ(g_vars.chronoMode, 4);
    // Fifteen dark halves, each redrawn, and then the window stays lit.
    const std::string cycle = "........b........d";
    std::string expected = "...b........d";
    for (int k = 1; k < 15; ++k) expected += cycle;
    EXPECT_EQ(blink(static_cast<int>(expected.size()) + 40), expected + std::string(40, '.'));
    EXPECT_EQ(g_vars.chronoMode, 0);
}

TEST_F(Chronometer, AStoppedTimerIsRedrawnEveryEighteenPassesNotEveryPass) {
    g_vars.chronoMode = 2;  // stopped after a count-down
    g_vars.timerSeconds = 30;
    g_vars.chronoPassCounter = 0;
    // The first pass draws the changed time (pass counter 1), the 18th
    // redraws it; from then on one redraw per 18 passes, so 200 passes stay
    // far below the device queue's 256 slots.
    std::string expected = "d" + std::string(16, '.') + "d";
    for (int k = 0; k < 9; ++k) expected += std::string(17, '.') + "d";
    EXPECT_EQ(blink(static_cast<int>(expected.size())), expected);
    rig::FakeDevices::drain(dev);
    for (int k = 0; k < 200; ++k) pass(0);
    EXPECT_LE(only(sent(), 12, 12).size(), 12u);
}

// ---- transponder ----------------------------------------------------------------

TEST_F(Displays, TransponderByMode) {
    settle();
    struct Case {
        uint32_t mode;
        uint16_t code;
        Messages expected;
        bool written;  // 1 to 0x7B91
    } cases[] = {
        {0, 0x1200, {Ind(30, 0), BlankGroup(7)}, true},  // off: reply light out, blanked, no code
        {1, 0x7000, {Ind(30, 0), Disp(13, {0x00, 0xFF, 0xFF, 0xFF, 0x70, 0x00})}, true},
        {2, 0x2345, {Ind(30, 1), Disp(13, {0x00, 0xFF, 0xFF, 0xFF, 0x23, 0x45})}, true},
        {3, 0x4321, {Ind(30, 1), Disp(13, {0x00, 0xFF, 0xFF, 0xFF, 0x43, 0x21})}, true},
        {4, 0x1111, {Disp(13, {0x00, 0xFF, 0xFF, 0xFF, 0x88, 0x88}), Ind(30, 1)}, true},  // test: all segments
        {5, 0x2222, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        g_vars.transponderMode = c.mode;
        g_vars.transponderIdent = 1;
        set(0x0354, c.code, 2);
        sim::ClearTethraJournal();
        EXPECT_EQ(passSends(), c.expected);
        std::vector<sim::TethraCall> writes;
        for (auto& w : sim::TethraCalls(sim::TethraCall::Write))
            if (w.offset == 0x7B91) writes.push_back(w);
        if (c.written) {
            ASSERT_EQ(writes.size(), 1u);
            EXPECT_EQ(writes[0].bytes, std::vector<uint8_t>{1});
        } else {
            EXPECT_TRUE(writes.empty());
        }
        // Ident is taken by every known mode but test.
        EXPECT_EQ(g_vars.transponderIdent, c.mode < 4 ? 0u : 1u);
    }
    // Nothing moves, nothing is sent.
    EXPECT_TRUE(passSends().empty());
}

// ---- altitude alerter -------------------------------------------------------------

TEST_F(Displays, AlerterApproachingAndCapturingTheTargetAltitude) {
    settle();
    set(0x07D0, 1, 4);  // altitude hold
    set(0x07D4, TargetOf(9500), 4);
    set(0x3324, 8700, 4);
    set(0x07F2, 700, 2);  // climbing
    // The altitude hold light first (autopilot lights), then the alerter.
    EXPECT_EQ(passSends(),
              (Messages{Ind(6, 1), Ind(32, 1), Ind(33, 1), Disp(14, {0x00, 0xFF, 0xFF, 0xF0, 0x95, 0x00})}));
    auto sounds = sim::SoundCalls();
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_FALSE(sounds[0].stop);
    EXPECT_EQ(sounds[0].name, "sound\\AltAlert");
    EXPECT_EQ(sounds[0].flags, 0x22003u);
    EXPECT_EQ(sounds[0].atMs, sim::Now());

    // Still climbing within the band: nothing new.
    set(0x3324, 9000, 4);
    EXPECT_TRUE(passSends().empty());
    EXPECT_EQ(sim::SoundCalls().size(), 1u);

    // Level within 300 ft: captured.
    set(0x3324, 9350, 4);
    set(0x07F2, 0, 2);
    EXPECT_EQ(passSends(), (Messages{Ind(32, 0), Ind(33, 0), Ind(34, 1), Disp(14, {0x00, 0xFF, 0xFF, 0xF0, 0x95, 0x00})}));
    sounds = sim::SoundCalls();
    ASSERT_EQ(sounds.size(), 2u);
    EXPECT_EQ(sounds[1].name, "sound\\AltAlert");
    EXPECT_EQ(sounds[1].flags, 0x22003u);
}

// A full refresh (here the bus off and on again) re-sends the alerter's
// lights but is no crossing of the band: the alert sounded once.
TEST_F(Displays, TheAltitudeAlertSoundsOncePerCrossingNotPerFullRefresh) {
    settle();
    set(0x07D0, 1, 4);  // altitude hold, climbing to 9500 ft from 8700 ft
    set(0x07D4, TargetOf(9500), 4);
    set(0x3324, 8700, 4);
    set(0x07F2, 700, 2);
    pass();
    ASSERT_EQ(sim::SoundCalls().size(), 1u);
    EXPECT_EQ(only(busCycle(), 7, 32), (Messages{Ind(32, 1)})) << "the lights come back";
    EXPECT_EQ(sim::SoundCalls().size(), 1u) << "no second alert";
    // Leaving the band is a crossing: it sounds.
    set(0x3324, 7000, 4);
    pass();
    EXPECT_EQ(sim::SoundCalls().size(), 2u);
}

TEST_F(Displays, AlerterPlaysNothingWithSoundsOff) {
    settle();
    corv::g_settings.soundsEnabled = false;
    set(0x07D0, 1, 4);
    set(0x07D4, TargetOf(9500), 4);
    set(0x3324, 8700, 4);
    set(0x07F2, 700, 2);
    EXPECT_EQ(only(passSends(), 7, 32), (Messages{Ind(32, 1)}));
    EXPECT_TRUE(sim::SoundCalls().empty());
}

TEST_F(Displays, AlerterKnobsRedrawAtOnce) {
    settle();
    set(0x07D4, TargetOf(5000), 4);
    set(0x07F2, 0, 2);
    pass();
    rig::FakeDevices::drain(dev);
    // Vertical speed up: the display shows it, with its direction.
    corv::VerticalSpeedTargetStep(+1, 0);
    EXPECT_EQ(sent(), (Messages{Ind(35, 1), Ind(36, 1), Ind(37, 0), Disp(14, {0x00, 0xFF, 0xFF, 0xFF, 0x01, 0x00})}));
    rig::FakeDevices::drain(dev);
    // Down through zero to -100: the direction lights swap.
    corv::VerticalSpeedTargetStep(-1, 0);
    corv::VerticalSpeedTargetStep(-1, 0);
    EXPECT_EQ(sent(), (Messages{Ind(36, 0), Ind(37, 0), Disp(14, {0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00}), Ind(36, 0),
                                Ind(37, 1), Disp(14, {0x00, 0xFF, 0xFF, 0xFF, 0x01, 0x00})}));
    rig::FakeDevices::drain(dev);
    // The altitude knob: back to the target altitude.
    corv::AltitudeTargetStep(+1, 0);
    EXPECT_EQ(sent(), (Messages{Ind(35, 0), Ind(36, 0), Ind(37, 0), Disp(14, {0x00, 0xFF, 0xFF, 0xF0, 0x51, 0x00})}));
    // The refresh that follows has nothing more to say.
    EXPECT_TRUE(passSends().empty());
}

TEST_F(Displays, ControlWheelSteeringShowsVerticalSpeedUntilOneAndAHalfSecondsAfterRelease) {
    // Right after load no release has happened: the alerter shows altitude.
    ASSERT_LT(corv::nowMs.load(), 1500u);
    set(0x07D4, TargetOf(5000), 4);
    set(0x07F2, static_cast<uint16_t>(-700), 2);
    pass();
    EXPECT_TRUE(only(sent(), 7, 35).empty()) << "the mode light stays as the full refresh left it: off";
    EXPECT_EQ(only(sent(), 12, 14), (Messages{Disp(14, {0x00, 0xFF, 0xFF, 0xF0, 0x50, 0x00})}));
    EXPECT_EQ(corv::AltPreselectShowsVs, 0u);
    pass();

    corv::CwsState = 1;
    EXPECT_EQ(passSends(), (Messages{Ind(35, 1), Ind(36, 0), Ind(37, 1), Disp(14, {0x00, 0xFF, 0xFF, 0xFF, 0x07, 0x00})}));
    corv::CwsState = 0;
    corv::CwsReleaseMs = corv::nowMs.load();
    EXPECT_TRUE(passSends(1400).empty());
    EXPECT_EQ(corv::AltPreselectShowsVs, 1u);
    EXPECT_EQ(passSends(100), (Messages{Ind(35, 0), Ind(36, 0), Ind(37, 0), Disp(14, {0x00, 0xFF, 0xFF, 0xF0, 0x50, 0x00})}));
    EXPECT_EQ(corv::AltPreselectShowsVs, 0u);
}

TEST_F(Displays, WarningSoundsPlayAndStopWithTheirFlagsOnlyWhileSoundsAreOn) {
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        corv::g_settings.soundsEnabled = enabled;
        sim::ClearSoundCalls();
        corv::PlayWarningSound("sound\\Caapdis");
        sim::Advance(40);
        corv::StopWarningSound();
        const auto calls = sim::SoundCalls();
        if (!enabled) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_FALSE(calls[0].stop);
        EXPECT_EQ(calls[0].name, "sound\\Caapdis");
        EXPECT_TRUE(calls[1].stop);
        EXPECT_EQ(calls[1].atMs, calls[0].atMs + 40);
        for (const auto& c : calls) EXPECT_EQ(c.flags, 0x22003u);
    }
}

// ---- the refresh order ------------------------------------------------------------

TEST_F(Displays, FirstPowerPassDrawsEveryDisplayInRefreshOrder) {
    g_vars.transponderMode = 1;
    pass();
    std::vector<int> order;  // display numbers; -g for a blanked group g
    for (const Message& m : sent()) {
        if (m[0] == 12) order.push_back(m[1]);
        if (m[0] == 0xFF && m[1] == 7) order.push_back(-m[3]);
    }
    // COM, NAV1 (the DME starts switched off: display 10 is not drawn), NAV
    // standby and NAV2, the DME unit blanked, ADF, chronometer, transponder,
    // alerter.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, -4, 11, 15, 12, 13, 14}));
}

}  // namespace
