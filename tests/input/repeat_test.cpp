// Held levers repeated from the repeat list, and written positions re-asserted
// from the scan list, on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "config/settings.h"
#include "base/module.h"
#include "base/variant.h"
#include "base/watch_table.h"
#include "hid/builders.h"
#include "input/actions.h"
#include "input/encoders.h"
#include "hid/protocol.h"
#include "input/repeat_list.h"
#include "input/row_executor.h"
#include "tables/switch_table.h"
#include "platform/platform.h"
#include "ready_panel.h"
#include "rig.h"
#include "state_writes.h"

namespace {

using corv::g_settings;
using sim::TethraCall;
using statewrites::LE;

constexpr uint16_t kFlaps = 11, kCowlFlaps = 35, kMagneto = 43, kLandingGear = 4, kAlternator = 41,
                   kAltAir = 13, kAltPreAltVs = 115;
constexpr uint32_t kFlapsUp = 0x100DF, kFlapsDown = 0x100DE, kGearUp = 0x1021F, kGearDown = 0x10220;

class Repeat : public ::testing::Test {
protected:
    void SetUp() override {
        d.start();
        set(0x11D4, 1, 4);
        power(true);
        sim::ClearTethraJournal();
    }
    void power(bool on) {
        set(0x3103, on ? 1 : 0, 1);
        set(0x281C, 1, 4);
        set(0x0B6A, 0, 1);
        corv::RefreshWatchTable();
    }
    void set(uint32_t offset, uint64_t v, int size) { sim::SetState(offset, LE(v, size).data(), size); }
    uint64_t get(uint32_t offset, int size) const {
        uint64_t v = 0;
        std::memcpy(&v, sim::TethraState() + offset, size);
        return v;
    }
    double ratio(uint32_t offset) const {
        double v;
        std::memcpy(&v, sim::TethraState() + offset, 8);
        return v;
    }
    void press(uint16_t function, uint8_t value, uint8_t unit = 0) {
        const uint8_t m[41] = {2, 2, unit, static_cast<uint8_t>(function), static_cast<uint8_t>(function >> 8), value};
        corv::DigitalDispatch(m, nullptr);
    }
    // One frame's worth of time, then the repeat step of the frame.
    void frame(uint32_t ms) {
        sim::Advance(ms);
        corv::RefreshNowMs();
        corv::RepeatProcessing();
    }
    int sends(uint32_t control) const {
        int n = 0;
        for (auto& c : sim::TethraCalls(TethraCall::Send)) n += c.offset == control;
        return n;
    }
    int writesTo(uint32_t offset) const {
        int n = 0;
        for (auto& c : sim::TethraCalls(TethraCall::Write)) n += c.offset == offset;
        return n;
    }
    int logged(const std::string& text) const {
        int n = 0;
        for (auto& l : d.logLines()) n += l.size() > 11 && l.substr(11) == text;
        return n;
    }
    int heldSlots() const {
        int n = 0;
        for (auto& s : corv::g_repeatLists.slots) n += s.row != nullptr;
        return n;
    }
    rig::Driver d;
};

// ---- repeat list --------------------------------------------------------------------------

// Flaps carry QuickRepeat: the first repetition 425 ms after the press,
// then one on every frame, since each repetition is due 325 ms in the past.
TEST_F(Repeat, AHeldFlapsLeverRepeatsAfter425MsThenEveryFrame) {
    press(kFlaps, 0);
    EXPECT_EQ(sends(kFlapsUp), 1);
    frame(424);
    EXPECT_EQ(sends(kFlapsUp), 1);
    frame(1);
    EXPECT_EQ(sends(kFlapsUp), 2);
    for (int i = 0; i < 5; ++i) frame(20);
    EXPECT_EQ(sends(kFlapsUp), 7);
    press(kFlaps, 2);  // back to neutral: the slot goes, nothing is sent
    EXPECT_EQ(sends(kFlapsUp), 7);
    EXPECT_EQ(heldSlots(), 0);
    for (int i = 0; i < 50; ++i) frame(20);
    EXPECT_EQ(sends(kFlapsUp) + sends(kFlapsDown), 7);
}

TEST_F(Repeat, MovingAHeldLeverKeepsOneSlotAndRepeatsTheNewPosition) {
    press(kFlaps, 0);
    frame(100);
    press(kFlaps, 1);  // refreshed: due now - 325, so the next frame repeats it
    EXPECT_EQ(heldSlots(), 1);
    EXPECT_EQ(sends(kFlapsDown), 1);
    frame(20);
    EXPECT_EQ(sends(kFlapsDown), 2);
    EXPECT_EQ(sends(kFlapsUp), 1);
}

TEST_F(Repeat, AHeldCowlFlapsLeverStepsAfter425MsThenEveryFrame) {
    press(kCowlFlaps, 0);  // open, all engines
    EXPECT_DOUBLE_EQ(ratio(0x37F0), 0.05);
    frame(424);
    EXPECT_DOUBLE_EQ(ratio(0x37F0), 0.05);
    frame(1);
    EXPECT_DOUBLE_EQ(ratio(0x37F0), 0.10);
    frame(20);
    frame(20);
    EXPECT_NEAR(ratio(0x37F0), 0.20, 1e-9);
    EXPECT_NEAR(ratio(0x35B0), 0.20, 1e-9);
    press(kCowlFlaps, 2);  // released
    frame(20);
    frame(500);
    EXPECT_NEAR(ratio(0x37F0), 0.20, 1e-9);
}

// Magneto (QuickRepeat) held in START: looked at again 1075 ms after the
// press, then on every frame, without writing, until the engine runs.
TEST_F(Repeat, AMagnetoHeldInStartWaitsForTheEngineThenWritesItsPosition) {
    set(0x0894, 0, 1);
    press(kMagneto, 4);
    EXPECT_EQ(get(0x0892, 2), 4u);
    EXPECT_EQ(heldSlots(), 1);
    sim::ClearTethraJournal();
    frame(1074);
    frame(20);
    frame(20);
    EXPECT_EQ(writesTo(0x0892), 0);  // cranking: the position is left alone
    EXPECT_EQ(heldSlots(), 1);
    set(0x0892, 3, 2);  // the simulator moved the key back to BOTH
    set(0x0894, 1, 1);  // and the engine runs
    frame(20);
    EXPECT_EQ(heldSlots(), 0);
    EXPECT_EQ(get(0x0892, 2), 4u);  // the position written once more
    sim::ClearTethraJournal();
    frame(20);
    frame(2000);
    EXPECT_EQ(writesTo(0x0892), 0);
}

TEST_F(Repeat, AMagnetoLeavingStartFreesItsSlot) {
    set(0x0894, 0, 1);
    press(kMagneto, 4);
    ASSERT_EQ(heldSlots(), 1);
    press(kMagneto, 3);
    EXPECT_EQ(heldSlots(), 0);
}

// Control wheel steering (kind 24, no QuickRepeat): the held button runs its
// handler again 750 ms after the press, then every 100 ms; the release
// frees the slot and still reaches the handler.
TEST_F(Repeat, AHeldControlWheelSteeringButtonRepeatsAfter750MsThenEvery100Ms) {
    constexpr uint16_t kCws = 27;
    constexpr uint32_t kVerticalSpeedHold = 66289;  // sent on every call while the master is off
    press(kCws, 1);
    EXPECT_EQ(sends(kVerticalSpeedHold), 1);
    frame(749);
    EXPECT_EQ(sends(kVerticalSpeedHold), 1);
    frame(1);
    EXPECT_EQ(sends(kVerticalSpeedHold), 2);
    frame(99);
    EXPECT_EQ(sends(kVerticalSpeedHold), 2);
    frame(1);
    EXPECT_EQ(sends(kVerticalSpeedHold), 3);
    press(kCws, 0);
    EXPECT_EQ(heldSlots(), 0);
    EXPECT_EQ(corv::CwsState, 0);  // the release was handled
    frame(1000);
    EXPECT_EQ(sends(kVerticalSpeedHold), 3);
}

// The button goes up while the aircraft is dark: the power guard ignores the
// release, but the button is no longer held, so nothing repeats once power is back.
TEST_F(Repeat, AReleaseWithoutPowerStillFreesTheHeldSlot) {
    constexpr uint16_t kCws = 27;
    constexpr uint32_t kVerticalSpeedHold = 66289;
    press(kCws, 1);
    frame(750);
    ASSERT_EQ(sends(kVerticalSpeedHold), 2);
    power(false);
    press(kCws, 0);
    EXPECT_EQ(heldSlots(), 0);
    power(true);
    for (int i = 0; i < 20; ++i) frame(100);
    EXPECT_EQ(sends(kVerticalSpeedHold), 2);
}

// The Cws button goes up while the aircraft is dark: its release cannot act
// then, but it is not lost. Once power is back the release's own steps run:
// the autopilot modes put aside are written back and steering ends.
TEST_F(Repeat, AControlWheelSteeringReleaseRefusedForPowerActsOncePowerIsBack) {
    constexpr uint16_t kCws = 27;
    struct Case {
        uint32_t master;       // the autopilot master, 0x07BC
        int32_t steering;      // CwsState while held
        uint32_t restored[2];  // 0x07EC and 0x07D0 once released
    } cases[] = {{0, 1, {7, 5}}, {1, -1, {7, 5}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "master " << c.master);
        set(0x07BC, c.master, 4);
        set(0x07EC, 7, 4);  // vertical-speed mode and altitude hold, as the pilot left them
        set(0x07D0, 5, 4);
        corv::RefreshWatchTable();
        press(kCws, 1);
        ASSERT_EQ(corv::CwsState, c.steering);
        frame(750);
        power(false);
        press(kCws, 0);
        EXPECT_EQ(corv::CwsState, c.steering);  // nothing acts in a dark aircraft
        frame(20);
        frame(1000);
        EXPECT_EQ(corv::CwsState, c.steering);
        power(true);
        frame(20);
        EXPECT_EQ(corv::CwsState, 0);
        EXPECT_EQ(get(0x07EC, 4), c.restored[0]);
        EXPECT_EQ(get(0x07D0, 4), c.restored[1]);
        EXPECT_EQ(heldSlots(), 0);
        const int released = writesTo(0x07EC);
        for (int i = 0; i < 50; ++i) frame(20);
        EXPECT_EQ(writesTo(0x07EC), released);  // released once, and nothing repeats
    }
}

// Pressed again before power is back, the button is held again: no release
// is owed any more.
TEST_F(Repeat, ACwsButtonPressedAgainIsHeldAgainInsteadOfReleased) {
    constexpr uint16_t kCws = 27;
    press(kCws, 1);
    power(false);
    press(kCws, 0);
    power(true);
    press(kCws, 1);
    frame(20);
    EXPECT_EQ(corv::CwsState, 1);
    EXPECT_EQ(heldSlots(), 1);
    press(kCws, 0);
    EXPECT_EQ(corv::CwsState, 0);
}

// Units above 3 are registered but act on nothing; they fill the list.
TEST_F(Repeat, The33rdHeldFunctionIsNotRegisteredNorActedOn) {
    for (uint8_t unit = 4; unit < 4 + corv::kRepeatSlots; ++unit) press(kFlaps, 0, unit);
    EXPECT_EQ(heldSlots(), 32);
    EXPECT_EQ(sends(kFlapsUp), 0);
    press(kFlaps, 0, 0);
    EXPECT_EQ(sends(kFlapsUp), 0);
    press(kFlaps, 2, 4);  // one slot freed: the lever acts again
    press(kFlaps, 0, 0);
    EXPECT_EQ(sends(kFlapsUp), 1);
}

TEST_F(Repeat, OnlyThe64BitModuleSaysWhatJoinsTheList) {
    g_settings.LogFlags |= corv::kLogLoopActions;
    press(kFlaps, 1);
    press(kCowlFlaps, 1);
    frame(425);
    const int expected = corv::variant::kIs32 ? 0 : 1;
    // Once for the press and once for the repetition, which registers again.
    EXPECT_EQ(logged("Adding Flaps to Repeat List because REPT"), 2 * expected);
    EXPECT_EQ(logged("Adding CowlFlaps to Repeat List because COWL"), 2 * expected);
    EXPECT_EQ(logged("Repeat entry 0 = Flaps"), expected);
    EXPECT_EQ(logged("Repeat entry 1 = CowlFlaps"), expected);
}

// The program clock wraps after 49.7 days; a lever pressed just before
// must still wait its 425 ms.
TEST_F(Repeat, RepeatsKeepTheirTimingAcrossTheClockWrap) {
    sim::Advance(0xFFFFFF00u);
    corv::RefreshNowMs();
    press(kFlaps, 0);
    frame(20);
    EXPECT_EQ(sends(kFlapsUp), 1);
    frame(404);
    EXPECT_EQ(sends(kFlapsUp), 1);
    frame(1);
    EXPECT_EQ(sends(kFlapsUp), 2);
}

// A held button whose repeats the power guard refuses for more than 2^31 ms
// (24.9 days) acts again as soon as power is back, near the clock's wrap.
TEST_F(Repeat, AHeldButtonRefusedForMonthsRepeatsOnceAllowedAgain) {
    constexpr uint16_t kCws = 27;
    constexpr uint32_t kVerticalSpeedHold = 66289;
    sim::Advance(0xFFFFF000u);
    corv::RefreshNowMs();
    press(kCws, 1);
    frame(750);
    ASSERT_EQ(sends(kVerticalSpeedHold), 2);
    power(false);
    frame(20);
    frame(0x80000000u);
    frame(20);
    power(true);
    frame(20);
    frame(20);
    EXPECT_EQ(sends(kVerticalSpeedHold), 3);
}

// ---- scan list ----------------------------------------------------------------------------

// LandingGear (SendControl, Scan): a new entry waits 2 s, then the gear
// control goes again once a second until the simulator's gear handle agrees.
TEST_F(Repeat, TheLandingGearIsReassertedOnceASecondUntilTheSimulatorAgrees) {
    press(kLandingGear, 1);
    EXPECT_EQ(sends(kGearDown), 1);
    frame(1999);
    EXPECT_EQ(sends(kGearDown), 1);
    frame(1);
    EXPECT_EQ(sends(kGearDown), 2);
    frame(999);
    EXPECT_EQ(sends(kGearDown), 2);
    frame(1);
    EXPECT_EQ(sends(kGearDown), 3);
    set(0x0BE8, 0x3FFF, 4);  // the simulator shows the handle down
    for (int i = 0; i < 5; ++i) frame(1000);
    EXPECT_EQ(sends(kGearDown), 3);
    set(0x0BE8, 0, 4);  // and up again behind the switch's back
    frame(20);
    EXPECT_EQ(sends(kGearDown), 4);
    EXPECT_EQ(sends(kGearUp), 0);
}

// A due entry is compared on every frame: through the module's direct
// pointer where it grants the whole value, through its read where it grants
// fewer bytes or none, and with a pointer asked for again under a new
// binding. Each way sees the gear handle moved behind the switch's back.
TEST_F(Repeat, AScanEntryIsComparedThroughItsGrantOrTheModulesRead) {
    struct Case {
        const char* why;
        bool limited;       // the module grants `granted` bytes at the handle
        uint32_t granted;
        bool throughPointer;
    };
    const Case cases[] = {
        {"granted whole", false, 0, true},
        {"granted 2 of its 4 bytes", true, 2, false},
        {"granted none", true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MyEnder();
        corv::ResetRepeatLists();
        sim::TethraOptions options;
        if (c.limited) options.grants.push_back({0x0BE8, c.granted});
        d.installTethra(options);
        MyStarter(nullptr);
        set(0x11D4, 1, 4);
        power(true);
        press(kLandingGear, 1);
        set(0x0BE8, 0x3FFF, 4);  // the simulator shows the handle down
        frame(2000);
        sim::ClearTethraJournal();
        for (int i = 0; i < 3; ++i) frame(20);
        int reads = 0;
        for (auto& r : sim::TethraCalls(TethraCall::Read)) reads += r.offset == 0x0BE8;
        EXPECT_EQ(reads, c.throughPointer ? 0 : 3);
        EXPECT_EQ(sends(kGearDown), 0) << "agrees: not sent again";
        set(0x0BE8, 0, 4);  // up again behind the switch's back
        frame(20);
        EXPECT_EQ(sends(kGearDown), 1);
    }
    // A second start binds the module again: the entry, which outlives it,
    // asks for its pointer again rather than keep the first binding's.
    MyEnder();
    d.installTethra();
    MyStarter(nullptr);
    set(0x11D4, 1, 4);
    power(true);
    sim::ClearTethraJournal();
    frame(1000);  // renewed by the last case's re-assertion: due again now
    int asks = 0;
    for (auto& a : sim::TethraCalls(TethraCall::Addr)) asks += a.offset == 0x0BE8 && a.count == 4;
    EXPECT_EQ(asks, 1);
}

// An entry recorded just before the clock wraps that keeps agreeing for more
// than 2^31 ms (24.9 days) is still compared every frame.
TEST_F(Repeat, AnEntryThatAgreesForMonthsIsStillCompared) {
    sim::Advance(0xFFFFF000u);
    corv::RefreshNowMs();
    press(kLandingGear, 1);
    set(0x0BE8, 0x3FFF, 4);  // the simulator shows the handle down
    frame(2000);
    frame(0x80000000u);
    frame(20);
    EXPECT_EQ(sends(kGearDown), 1);
    set(0x0BE8, 0, 4);  // and up again behind the switch's back
    frame(20);
    EXPECT_EQ(sends(kGearDown), 2);
}

TEST_F(Repeat, AWrittenSwitchPositionIsWrittenAgainWhenTheSimulatorChangesIt) {
    press(kAlternator, 1);  // all four engines
    EXPECT_EQ(get(0x3B78, 4), 1u);
    frame(2000);
    sim::ClearTethraJournal();
    set(0x3AB8, 0, 4);  // the second engine's alternator went off
    frame(20);
    EXPECT_EQ(get(0x3AB8, 4), 1u);
    EXPECT_EQ(writesTo(0x3B78), 1);
    frame(20);
    EXPECT_EQ(writesTo(0x3B78), 1);  // agrees now: nothing more
}

// An entry compares the offsets its row writes: with AllUnits the unit's
// and the later ones up to the fourth, and only the unit's once the row has
// lost AllUnits to a message from another unit; a UnitBit row only its
// unit's bit.
TEST_F(Repeat, AScanEntryComparesWhatItsRowWritesAsTheRowStandsNow) {
    constexpr uint16_t kAntiIce = 15, kFuelBoost = 34;
    struct Case {
        const char* why;
        uint16_t function;
        uint8_t unit;
        bool secondUnitFirst;  // a message from unit 1 clears AllUnits first
        uint32_t offset;
        uint8_t poke;
        bool rewritten;
    };
    const Case cases[] = {
        {"AntiIce: its fourth offset", kAntiIce, 0, false, 0x094A, 0, true},
        {"AntiIce: its fifth is not compared", kAntiIce, 0, false, 0x09E2, 0, false},
        {"AntiIce without AllUnits: its third is not compared", kAntiIce, 0, true, 0x08B2, 0, false},
        {"AntiIce without AllUnits: its own", kAntiIce, 0, true, 0x337C, 0, true},
        {"FuelBoost unit 2: its own bit", kFuelBoost, 2, false, 0x3125, 0x00, true},
        {"FuelBoost unit 2: another unit's bit", kFuelBoost, 2, false, 0x3125, 0x05, false},
    };
    for (const Case& c : cases) {
        corv::ResetRepeatLists();
        corv::ResetSwitchTable();
        for (uint32_t offset : {0x337Cu, 0x337Du, 0x08B2u, 0x094Au, 0x09E2u, 0x0A7Au, 0x3125u}) set(offset, 0, 1);
        if (c.secondUnitFirst) press(c.function, 1, 1);
        press(c.function, 1, c.unit);
        frame(6000);  // AntiIce is a SlowScan row
        sim::ClearTethraJournal();
        set(c.offset, c.poke, 1);
        frame(20);
        EXPECT_EQ(!sim::TethraCalls(TethraCall::Write).empty(), c.rewritten) << c.why;
    }
}

// An aircraft that keeps the avionics master where it wants it: the switch
// is written again once a second, but a re-assertion is the driver's, not
// the pilot's, and blanks no panel; the log says once that the simulator
// does not keep the position.
TEST_F(Repeat, AnAvionicsSwitchTheAircraftRefusesIsWrittenAgainWithoutBlankingThePanels) {
    constexpr uint16_t kAvionics = 2;
    const std::string refused = "Avionics[0]: the simulator does not keep the position written; writing it again";
    const uint8_t positions[] = {1, 0};
    for (int k = 0; k < 2; ++k) {
        const uint8_t position = positions[k];
        SCOPED_TRACE(testing::Message() << "position " << int(position));
        set(0x2E80, position ? 0 : 1, 4);
        press(kAvionics, position);
        EXPECT_EQ(get(0x2E80, 4), position);
        sim::ClearTethraJournal();
        int blanked = 0;
        for (int i = 0; i < 500; ++i) {  // 10 s
            set(0x2E80, position ? 0 : 1, 4);  // the aircraft puts it back
            corv::g_outputs.outputsBlanked = false;
            frame(20);
            blanked += corv::g_outputs.outputsBlanked;
        }
        EXPECT_GE(writesTo(0x2E80), 8);  // still re-asserted about once a second
        EXPECT_EQ(blanked, 0);
        EXPECT_EQ(logged(refused), k + 1);  // once for each time the aircraft refuses
        set(0x2E80, position, 4);           // the aircraft agrees at last
        frame(20);
    }
}

// Nav's mask (0x23) takes in Beacon's bit (0x02). Each scan entry compares
// only the bits of its own switch, so Nav and Beacon set differently agree
// with the simulator once Beacon has put its bit right, instead of
// rewriting 0x0D0C in turn for ever.
TEST_F(Repeat, NavAndBeaconSetDifferentlyLeaveTheLightsWordAlone) {
    constexpr uint16_t kNav = 5, kBeacon = 7;
    struct Case {
        uint8_t nav, beacon;
        uint64_t lights;  // 0x0D0C once settled
    } cases[] = {{1, 0, 0x21}, {0, 1, 0x02}, {1, 1, 0x23}, {0, 0, 0x00}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Nav " << int(c.nav) << " Beacon " << int(c.beacon));
        press(kBeacon, c.beacon);
        press(kNav, c.nav);  // also writes Beacon's bit, as its mask holds it
        for (int i = 0; i < 250; ++i) frame(20);  // 5 s: Beacon puts its bit right
        EXPECT_EQ(get(0x0D0C, 2), c.lights);
        sim::ClearTethraJournal();
        for (int i = 0; i < 500; ++i) frame(20);  // 10 s more
        EXPECT_EQ(writesTo(0x0D0C), 0);
        EXPECT_EQ(get(0x0D0C, 2), c.lights);
    }
}

// AltAir carries SlowScan: its check waits 5 s instead of 1 s.
TEST_F(Repeat, ASlowScanRowIsCheckedEveryFiveSeconds) {
    press(kAltAir, 1);
    frame(1000);
    set(0x3800, 0, 8);
    sim::ClearTethraJournal();
    frame(4999);
    EXPECT_EQ(writesTo(0x3800), 0);
    frame(1);
    EXPECT_EQ(writesTo(0x3800), 1);
    EXPECT_DOUBLE_EQ(ratio(0x3800), 1.0);
}

TEST_F(Repeat, TheAltitudePreselectorIsRecordedAndReasserted) {
    press(kAltPreAltVs, 1);
    ASSERT_EQ(corv::AltPreselectShowsVs, 1u);
    frame(2000);
    corv::AltPreselectShowsVs = 0;  // something else switched the alerter to altitude
    frame(20);
    EXPECT_EQ(corv::AltPreselectShowsVs, 1u);
}

// The ALT and VS knobs switch the alerter to what they set; the selector's
// scan entry, long past its wait, must not switch it back in the same frame.
TEST_F(Repeat, TheAltAndVsKnobsAreNotUndoneByTheSelectorsScan) {
    struct Case {
        uint8_t selector;  // 0 ALT, 1 VS
        uint16_t knob;     // encoder function
        uint32_t shows;    // what the knob makes the alerter show
    } cases[] = {{1, 28 /* AltPreSetAlt */, 0}, {1, 37 /* AltPreSetAltC */, 0}, {0, 27 /* AltPreSetVs */, 1},
                 {0, 36 /* AltPreSetVsC */, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "selector " << int(c.selector) << " knob " << c.knob);
        press(kAltPreAltVs, c.selector);
        frame(3000);
        ASSERT_EQ(corv::AltPreselectShowsVs, c.selector);
        const uint8_t m[41] = {2, corv::kClassEncoder, 0, static_cast<uint8_t>(c.knob), 0, 1};
        corv::HandleEncoderMessage(m, nullptr);
        EXPECT_EQ(corv::AltPreselectShowsVs, c.shows);
        frame(20);
        EXPECT_EQ(corv::AltPreselectShowsVs, c.shows);
        for (int i = 0; i < 100; ++i) frame(20);
        EXPECT_EQ(corv::AltPreselectShowsVs, c.shows);
        press(kAltPreAltVs, c.selector ? 0 : 1);  // the selector moved still switches it
        EXPECT_EQ(corv::AltPreselectShowsVs, c.selector ? 0u : 1u);
        press(kAltPreAltVs, c.selector);
    }
}

// A re-assertion the executor refuses (no power) must not be retried on
// every frame: the entry waits its second again.
TEST_F(Repeat, AReassertionStoppedByThePowerGuardWaitsItsSecondAgain) {
    g_settings.LogFlags |= corv::kLogIPCwrites;
    press(kAltPreAltVs, 1);
    frame(2000);
    power(false);
    corv::AltPreselectShowsVs = 0;
    frame(20);
    const corv::ScanEntry& e = corv::g_repeatLists.scans[0];
    ASSERT_EQ(e.row, &corv::SwitchTable[corv::FindSwitchRowIndex(kAltPreAltVs)]);
    EXPECT_EQ(e.stamp, corv::nowMs.load());
    power(true);
    frame(999);
    EXPECT_EQ(corv::AltPreselectShowsVs, 0u);
    frame(1);
    EXPECT_EQ(corv::AltPreselectShowsVs, 1u);
}

TEST_F(Repeat, TheScanListLogsWhatItRecords) {
    g_settings.LogFlags |= corv::kLogIPCwrites;
    press(kLandingGear, 1);
    press(kAltPreAltVs, 1);
    EXPECT_EQ(logged("ScanList[0] = \"LandingGear\", unit 0, data 00000001 (len 4)"), 1);
    EXPECT_EQ(logged("ScanList[1] = \"AltPreAltVs\", unit 0, data 00000000 (len 0)"), 1);
}

TEST_F(Repeat, AFullScanListRecordsNothingMore) {
    corv::FunctionRow* gear = &corv::SwitchTable[corv::FindSwitchRowIndex(kLandingGear)];
    const uint32_t down = 1;
    for (int unit = 0; unit < corv::kScanEntries; ++unit) corv::ScanRecord(gear, static_cast<uint8_t>(unit), 1, &down);
    press(kAltPreAltVs, 1);
    EXPECT_EQ(corv::AltPreselectShowsVs, 1u);  // the switch still acts
    for (const corv::ScanEntry& e : corv::g_repeatLists.scans) EXPECT_EQ(e.row->id, kLandingGear);
}

// ---- a device that goes ------------------------------------------------------------------

// Since the journal was cleared: no flaps, Cws or gear control sent.
void ExpectNothingSentForHeldInputs() {
    int flaps = 0, cws = 0, gear = 0;
    for (auto& c : sim::TethraCalls(TethraCall::Send)) {
        flaps += c.offset == kFlapsUp;
        cws += c.offset == 66289;
        gear += c.offset == kGearDown;
    }
    EXPECT_EQ(flaps, 0);
    EXPECT_EQ(cws, 0);
    EXPECT_EQ(gear, 0);
}

// A panel pulled out while its Flaps lever and Cws button are held and its
// gear switch is recorded: what its messages held goes with it; what came
// from elsewhere stays.
TEST(RepeatOwner, UnpluggingAPanelFreesWhatItsMessagesHeld) {
    rig::ReadyPanel p;
    ASSERT_TRUE(p.ready());
    ASSERT_TRUE(p.feed(p.digital(kFlaps, 0, 0)));
    ASSERT_TRUE(p.feed(p.digital(27, 0, 1)));           // Cws
    ASSERT_TRUE(p.feed(p.digital(kLandingGear, 0, 1)));  // down
    p.frame();
    const uint8_t cowl[41] = {2, 2, 0, kCowlFlaps, 0, 0};
    corv::DigitalDispatch(cowl, nullptr);  // held without a device
    auto held = [] {
        std::vector<std::string> names;
        for (auto& s : corv::g_repeatLists.slots)
            if (s.row) names.push_back(s.row->name);
        return names;
    };
    auto recorded = [] {
        std::vector<std::string> names;
        for (auto& e : corv::g_repeatLists.scans)
            if (e.row) names.push_back(e.row->name);
        return names;
    };
    ASSERT_EQ(held(), (std::vector<std::string>{"Flaps", "Cws", "CowlFlaps"}));
    ASSERT_EQ(recorded(), (std::vector<std::string>{"LandingGear"}));

    sim::UnplugDevice(p.panel().path);
    p.frame();  // the lists let go at the next frame, before anything repeats
    EXPECT_EQ(held(), (std::vector<std::string>{"CowlFlaps"}));
    EXPECT_EQ(recorded(), std::vector<std::string>{});
    sim::ClearTethraJournal();
    for (int i = 0; i < 150; ++i) p.frame();  // 3 s: the gear handle still reads up
    ExpectNothingSentForHeldInputs();
}

// The same held inputs when the driver is stopped and started again: MyEnder
// closes the panel, so nothing it held may act after the next MyStarter.
// (Found by corvane-sim --explore: a gear switch held at MyEnder went on
// being sent every second after the restart.)
TEST(RepeatOwner, StoppingTheDriverFreesWhatThePanelsHeld) {
    rig::ReadyPanel p;
    ASSERT_TRUE(p.ready());
    ASSERT_TRUE(p.feed(p.digital(kFlaps, 0, 0)));
    ASSERT_TRUE(p.feed(p.digital(27, 0, 1)));            // Cws
    ASSERT_TRUE(p.feed(p.digital(kLandingGear, 0, 1)));  // down; the simulator's handle reads up
    p.frame();
    MyEnder();
    MyStarter(nullptr);
    sim::ClearTethraJournal();
    for (int i = 0; i < 150; ++i) p.frame();  // 3 s
    ExpectNothingSentForHeldInputs();
    for (auto& s : corv::g_repeatLists.slots) EXPECT_EQ(s.row, nullptr) << s.row->name;
    for (auto& e : corv::g_repeatLists.scans) EXPECT_EQ(e.row, nullptr) << e.row->name;
}

// A panel pulled out while its Cws button is held: the button can no longer
// be released, so its release acts at once, writing back the autopilot
// modes put aside.
TEST(RepeatOwner, UnpluggingAPanelReleasesItsHeldControlWheelSteering) {
    rig::ReadyPanel p;
    ASSERT_TRUE(p.ready());
    const uint32_t on = 1, hold = 1, vs = 0;
    sim::SetState(0x07BC, &on, 4);
    sim::SetState(0x07D0, &hold, 4);
    sim::SetState(0x07EC, &vs, 4);
    p.frame();
    ASSERT_TRUE(p.feed(p.digital(27, 0, 1)));  // Cws
    p.frame();
    ASSERT_EQ(corv::CwsState, -1);
    uint32_t altitudeHold = 9;
    std::memcpy(&altitudeHold, sim::TethraState() + 0x07D0, 4);
    ASSERT_EQ(altitudeHold, 0u);  // put aside while steering
    sim::UnplugDevice(p.panel().path);
    p.frame();
    EXPECT_EQ(corv::CwsState, 0);
    std::memcpy(&altitudeHold, sim::TethraState() + 0x07D0, 4);
    EXPECT_EQ(altitudeHold, 1u);
}

// MyEnder closes every panel: what their messages held goes with them, so
// that a second start in the same process does not go on repeating it.
TEST(RepeatOwner, ASecondStartForgetsWhatTheFirstRunsPanelsHeld) {
    rig::ReadyPanel p;
    ASSERT_TRUE(p.ready());
    ASSERT_TRUE(p.feed(p.digital(kFlaps, 0, 0)));
    p.frame();
    auto held = [] {
        std::vector<std::string> names;
        for (auto& s : corv::g_repeatLists.slots)
            if (s.row) names.push_back(s.row->name);
        return names;
    };
    ASSERT_EQ(held(), std::vector<std::string>{"Flaps"});
    MyEnder();
    MyStarter(nullptr);
    p.frame();
    EXPECT_EQ(held(), std::vector<std::string>{});
    sim::ClearTethraJournal();
    for (int i = 0; i < 50; ++i) p.frame();
    int flaps = 0;
    for (auto& c : sim::TethraCalls(TethraCall::Send)) flaps += c.offset == kFlapsUp;
    EXPECT_EQ(flaps, 0) << "the first run's lever is not repeated";
}

}  // namespace

// A trim switch held on a panel that goes - pulled out, or closed by MyEnder
// with MyStarter after it - can no longer come up: the electric pitch trim
// stops ramping and the autopilot trim takes its release, instead of trimming
// on for good with nothing held. (Found by corvane-sim --explore: the
// elevator trim ran to its stop and went on being written every frame.)
TEST(TrimOwner, ATrimSwitchHeldOnAPanelThatGoesStopsTrimming) {
    constexpr uint16_t kPitchTrim = 25, kApTrim = 59;
    struct Case {
        const char* what;
        uint16_t function;
        bool restart;
        std::vector<uint32_t> offsets;  // what the held switch writes
    } cases[] = {
        {"pitch trim, panel pulled out", kPitchTrim, false, {0x0BC0}},
        {"pitch trim, MyEnder and MyStarter", kPitchTrim, true, {0x0BC0}},
        {"autopilot trim, panel pulled out", kApTrim, false, {0x07F2, 0x07D4}},
        {"autopilot trim, MyEnder and MyStarter", kApTrim, true, {0x07F2, 0x07D4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig::ReadyPanel p;
        ASSERT_TRUE(p.ready());
        const uint32_t vsMode = 1;  // the autopilot trim nudges the vertical speed
        sim::SetState(0x07EC, &vsMode, 4);
        p.frame();
        auto written = [&] {
            int n = 0;
            for (auto& w : sim::TethraCalls(TethraCall::Write))
                n += std::count(c.offsets.begin(), c.offsets.end(), w.offset) > 0;
            return n;
        };
        sim::ClearTethraJournal();
        ASSERT_TRUE(p.feed(p.digital(c.function, 0, 2)));  // nose up, and held
        for (int i = 0; i < 150; ++i) p.frame();           // 3 s
        ASSERT_GT(written(), 0) << "the held switch trims";
        if (c.restart) {
            MyEnder();
            MyStarter(nullptr);
        } else {
            sim::UnplugDevice(p.panel().path);
        }
        p.frame();  // the release acts
        sim::ClearTethraJournal();
        for (int i = 0; i < 150; ++i) p.frame();  // 3 s
        EXPECT_EQ(written(), 0) << "nothing is held any more";
    }
}

// A panel pulled out and plugged back while the driver heard nothing (its
// device-change registration failed) is found at the next scan as fresh
// hardware: what the panel before it held - a flaps lever, the electric
// pitch trim - went with that panel, as at a removal the driver hears of.
// A panel that stayed plugged in keeps holding them.
TEST(RepeatOwner, APanelFoundPluggedAnewHoldsNothingThePanelBeforeItHeld) {
    constexpr uint16_t kPitchTrim = 25;
    for (bool pulled : {true, false}) {
        SCOPED_TRACE(pulled ? "pulled out and plugged back unheard" : "left plugged in");
        rig::ReadyPanel p;
        ASSERT_TRUE(p.ready());
        ASSERT_TRUE(p.feed(p.digital(kFlaps, 0, 0)));
        ASSERT_TRUE(p.feed(p.digital(kPitchTrim, 0, 2)));
        p.frame();
        if (pulled) {
            sim::UnplugDevice(p.panel().path, false);
            sim::PlugDevice(p.panel(), false);
        }
        MyStarter(nullptr);  // its scan finds the panel at its old path
        p.frame();
        sim::ClearTethraJournal();
        for (int i = 0; i < 100; ++i) p.frame();  // 2 s
        int flaps = 0, trim = 0;
        for (auto& c : sim::TethraCalls(TethraCall::Send)) flaps += c.offset == kFlapsUp;
        for (auto& w : sim::TethraCalls(TethraCall::Write)) trim += w.offset == 0x0BC0;
        EXPECT_EQ(flaps > 0, !pulled);
        EXPECT_EQ(trim > 0, !pulled);
    }
}
