// Autopilot trim, the vertical speed nudge, the electric pitch trim ramp and
// the elevator trim step.
#include <cmath>

#include "action_fixture.h"

namespace {

using actiontest::FeetOf;
using actiontest::TargetOf;

// Puts values at data offsets and watch slots, calls the corv trim functions and reads back what
// they wrote. A switch action takes 1 or 2 for the two directions and 0 for release; a tick
// function then does the work that depends on frames or time, so the tests alternate action,
// advance and tick. The trim state outlives a single call, so tests with several cases release,
// reset or let time pass where one case could affect the next.
class TrimAction : public actiontest::ActionFixture {
protected:
    // The target for a height in feet as the trim and nudge writes compute it.
    static uint32_t NudgeTarget(double feet) {
        // Truncation goes toward zero and the tests compare the raw value exactly, without a
        // tolerance. 0 ft gives exactly 0, the lower limit of the target.
        return static_cast<uint32_t>(std::trunc(feet * 65536.0 / 3.2808399200439453));
    }
    void setAltitude(int32_t feet) { corv::SetWatchValue(61, static_cast<uint32_t>(feet)); }
    // The elevator trim values written so far, in order.
    std::vector<int16_t> trimWrites() const {
        std::vector<int16_t> out;
        // The low byte comes first, and the cast restores the sign: bytes 80 FF join to 0xFF80,
        // which is -128.
        for (auto& w : writes(0x0BC0)) out.push_back(static_cast<int16_t>(w.bytes[0] | (w.bytes[1] << 8)));
        return out;
    }
};

TEST_F(TrimAction, ElevatorTrimStepsAndStaysWithinItsRange) {
    // The range is -16383 to 16383, and a start value outside it is pulled in as well. The sum
    // must be formed wider than 16 bits: 32767 + 512 would wrap to -32257 and end at the wrong
    // limit.
    struct Case {
        int32_t from;
        int32_t delta;
        int32_t to;
    } cases[] = {{0, 128, 128},          {0, -512, -512},           {16300, 128, 16383}, {-16300, -512, -16383},
                 {32767, 512, 16383},    {-32768, -128, -16383},    {16383, -128, 16255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " + " << c.delta);
        // Lets the 100 ms window of the previous step run out, so that the step starts from the
        // value set below and not from the previous case's result.
        advance(100);
        set16(0x0BC0, c.from);
        corv::ElevatorTrimStep(c.delta);
        EXPECT_EQ(i16(0x0BC0), c.to);
    }
}

TEST_F(TrimAction, ElevatorTrimBuildsOnItsOwnWriteForAHundredMillisecondsOfProgramTime) {
    set16(0x0BC0, 1000);
    corv::ElevatorTrimStep(128);
    set16(0x0BC0, 1000);  // not reflected yet
    advance(99);
    // The step adds to its own last write, 1000 + 128 = 1128, and not to the 1000 put back above:
    // 1128 + 128 = 1256.
    corv::ElevatorTrimStep(128);
    EXPECT_EQ(i16(0x0BC0), 1256);
    set16(0x0BC0, 1000);
    sim::Advance(1000);  // the system tick moves, nowMs does not until the next frame
    corv::ElevatorTrimStep(128);
    EXPECT_EQ(i16(0x0BC0), 1384);
    set16(0x0BC0, 1000);
    // Once nowMs has moved, the remembered 1384 no longer counts and the stored 1000 is the base
    // again, giving 1128.
    advance(0);  // now nowMs catches up: long past the window
    corv::ElevatorTrimStep(128);
    EXPECT_EQ(i16(0x0BC0), 1128);
}

TEST_F(TrimAction, PitchTrimHeldRampsFiftyFiveFramesThenFourTimesFaster) {
    struct Case {
        int32_t value;
        int32_t sign;
    } cases[] = {{1, -1}, {2, +1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // No time is advanced between the two cases, so the reset has to drop the last trim value
        // written; otherwise the second ramp would start from the end of the first.
        corv::ResetActions();
        set16(0x0BC0, 0);
        for (uint32_t m : {0x07D0u, 0x07ECu, 0x07FCu, 0x07D8u}) set32(m, 1);
        sim::ClearTethraJournal();
        corv::PitchTrimSwitchAction(c.value);
        // The order matters: the press first clears the four mode offsets, then writes the first
        // trim step.
        EXPECT_EQ(writtenOffsets(), (std::vector<uint32_t>{0x07D0, 0x07EC, 0x07FC, 0x07D8, 0x0BC0}));
        for (uint32_t m : {0x07D0u, 0x07ECu, 0x07FCu, 0x07D8u}) EXPECT_EQ(u32(m), 0u);
        corv::PitchTrimSwitchAction(c.value);  // a repeat of the held value starts nothing new
        for (int f = 0; f < 57; ++f) corv::PitchTrimRampTick();
        auto t = trimWrites();
        // One write from the press and one from each of the 57 ticks. The ramp ends 56 * 128 + 2 *
        // 512 = 8192 away from 0, well inside the range, so clamping can't hide a wrong step.
        ASSERT_EQ(t.size(), 58u);
        int32_t previous = 0;
        for (size_t k = 0; k < t.size(); ++k) {
            const int32_t expectStep = k <= 55 ? 128 : 512;  // the press and 55 frames, then faster
            EXPECT_EQ(t[k] - previous, c.sign * expectStep) << "write " << k;
            previous = t[k];
        }
        corv::PitchTrimSwitchAction(0);
        sim::ClearTethraJournal();
        // The release must stop the ramp at once, without a last step.
        corv::PitchTrimRampTick();
        EXPECT_TRUE(writes().empty());
    }
}

TEST_F(TrimAction, PitchTrimWithATrimAxisStepsOncePerPressWithoutARamp) {
    corv::TrimAxisPresent = true;
    set16(0x0BC0, 0);
    const int32_t presses[] = {1, 2, 2};
    const int16_t after[] = {-128, 0, 128};
    for (int k = 0; k < 3; ++k) {
        corv::PitchTrimSwitchAction(presses[k]);
        EXPECT_EQ(i16(0x0BC0), after[k]) << k;
        sim::ClearTethraJournal();
        for (int f = 0; f < 100; ++f) corv::PitchTrimRampTick();
        EXPECT_TRUE(writes().empty()) << k;
        // The release makes the second 2 a new press instead of a repeat of the held value. The
        // 200 ms also take the next step past the window in which it would build on its own write.
        corv::PitchTrimSwitchAction(0);
        advance(200);
    }
}

// Zero counts with the positive side: 0 to -100 moves the target down and -100 to 0 moves it up,
// but 300 to 0 leaves it alone. At 5030 ft the target becomes 4500 going down and 5500 going up,
// and it never falls below 0. A sum that leaves the range is refused, not clamped: 9900 + 100
// keeps 9900, while 9950 + 49 = 9999 is accepted.
TEST_F(TrimAction, VerticalSpeedNudgeAcrossZeroMovesTheAltitudeTarget) {
    struct Case {
        int16_t from;
        int32_t delta;
        int32_t altitude;
        int16_t to;
        int32_t targetFeet;  // -1: untouched
    } cases[] = {
        {50, -100, 5030, -50, 4500},    {50, 100, 5030, 150, -1},       {-50, 100, 5030, 50, 5500},
        {0, -100, 5030, -100, 4500},    {-100, 100, 5030, 0, 5500},     {50, -100, 200, -50, 0},
        {9900, 100, 5030, 9900, -1},    {9950, 49, 5030, 9999, -1},     {-9900, -300, 5030, -9900, -1},
        {-300, 300, -700, 0, 0},        {300, -300, 5049, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " + " << c.delta << " at " << c.altitude);
        set16(0x07F2, c.from);
        // A marker that no case expects as a target, so an untouched value can be told from a
        // written one, a target of 0 included.
        set32(0x07D4, 1234);
        setAltitude(c.altitude);
        corv::VerticalSpeedNudge(c.delta);
        EXPECT_EQ(i16(0x07F2), c.to);
        EXPECT_EQ(u32(0x07D4), c.targetFeet < 0 ? 1234u : NudgeTarget(c.targetFeet));
    }
}

TEST_F(TrimAction, ApTrimShortPressNudgesVerticalSpeedByAHundred) {
    struct Case {
        int32_t value;
        int16_t to;
    } cases[] = {{1, 400}, {2, 600}};
    for (const Case& c : cases) {
        set32(0x07EC, 1);
        set16(0x07F2, 500);
        corv::ApTrimSwitchAction(c.value);
        EXPECT_TRUE(corv::ApTrimActive());
        // The tick while pressed takes note of the press; the nudge of 100 comes with the tick
        // after the release, because the press was shorter than 990 ms.
        corv::ApTrimTick();
        advance(100);
        corv::ApTrimSwitchAction(0);
        corv::ApTrimTick();
        EXPECT_EQ(i16(0x07F2), c.to) << c.value;
        EXPECT_FALSE(corv::ApTrimActive());
    }
}

TEST_F(TrimAction, ApTrimHeldInVerticalSpeedModeRepeatsEvery990Ms) {
    set32(0x07EC, 1);
    set16(0x07F2, 500);
    setAltitude(5030);
    corv::ApTrimSwitchAction(1);
    corv::ApTrimTick();
    // One millisecond short of the repeat time, so nothing may change yet. At 990 ms a held press
    // nudges by 300, not by the 100 of a short press: 500, 200, -100.
    advance(989);
    corv::ApTrimTick();
    EXPECT_EQ(i16(0x07F2), 500);
    advance(1);
    corv::ApTrimTick();
    EXPECT_EQ(i16(0x07F2), 200);
    advance(500);
    corv::ApTrimTick();
    EXPECT_EQ(i16(0x07F2), 200);
    advance(490);
    corv::ApTrimTick();
    EXPECT_EQ(i16(0x07F2), -100);
    EXPECT_EQ(u32(0x07D4), NudgeTarget(4500));  // crossed zero
    sim::ClearTethraJournal();
    corv::ApTrimSwitchAction(0);
    corv::ApTrimTick();
    EXPECT_TRUE(writes().empty());  // a held nudge ends without a further step
    EXPECT_FALSE(corv::ApTrimActive());
}

TEST_F(TrimAction, ApTrimHeldInAltitudeModeSteps500FeetAndLevelsOffOnRelease) {
    set32(0x07EC, 0);
    set16(0x07F2, 0);
    // Watch value 17 together with a cleared 0x07EC selects altitude mode here. A held step then
    // writes both the target and a vertical speed of 500 in the same direction.
    corv::SetWatchValue(17, 1);
    setAltitude(5230);
    corv::ApTrimSwitchAction(2);
    corv::ApTrimTick();
    advance(990);
    corv::ApTrimTick();
    EXPECT_EQ(u32(0x07D4), NudgeTarget(5500));
    EXPECT_EQ(i16(0x07F2), 500);
    setAltitude(5700);
    advance(990);
    corv::ApTrimTick();
    EXPECT_EQ(u32(0x07D4), NudgeTarget(6000));
    // Release levels off at a whole hundred near the present altitude: 5749 gives 5700, replacing
    // the 6000 still being aimed at, and the vertical speed returns to 0.
    setAltitude(5749);
    corv::ApTrimSwitchAction(0);
    corv::ApTrimTick();
    EXPECT_EQ(u32(0x07D4), NudgeTarget(5700));
    EXPECT_EQ(i16(0x07F2), 0);
    EXPECT_FALSE(corv::ApTrimActive());

    // Down near the ground: the target stops at 0.
    set16(0x07F2, 0);
    setAltitude(300);
    corv::ApTrimSwitchAction(1);
    corv::ApTrimTick();
    advance(990);
    corv::ApTrimTick();
    EXPECT_EQ(u32(0x07D4), 0u);
    EXPECT_EQ(i16(0x07F2), -500);
}

// A short press goes to the next whole hundred in its direction instead of adding 100: 5050
// becomes 5100 going up and 5000 going down. The target stays within 0 and 35000 ft, so a press at
// either limit leaves it there.
TEST_F(TrimAction, ApTrimShortPressWithoutVerticalSpeedStepsTheAltitudeTargetThatWay) {
    struct Case {
        bool altitudeMode;  // altitude hold level (S = -V); otherwise no mode is found (S = 0)
        int32_t value;
        double fromFeet;
        uint32_t toFeet;
    } cases[] = {
        {true, 2, 5000, 5100},  {true, 1, 5000, 4900},   {true, 2, 5050, 5100},  {true, 1, 5050, 5000},
        {false, 1, 5000, 4900}, {false, 2, 5000, 5100},  {true, 2, 35000, 35000}, {true, 1, 40, 0},
        {true, 1, 0, 0},        {false, 2, 34950, 35000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.altitudeMode ? "altitude " : "none ") << c.value << " from " << c.fromFeet);
        set32(0x07EC, 0);
        set16(0x07F2, c.altitudeMode ? 0 : 300);
        corv::SetWatchValue(17, c.altitudeMode ? 1 : 0);
        set32(0x07D4, TargetOf(c.fromFeet));
        corv::ApTrimSwitchAction(c.value);
        corv::ApTrimTick();
        corv::ApTrimSwitchAction(0);
        corv::ApTrimTick();
        // Converting to the stored unit and back leaves a small fraction, so the comparison is
        // made in feet with a tolerance.
        EXPECT_NEAR(FeetOf(u32(0x07D4)), c.toFeet, 0.05);
        EXPECT_EQ(static_cast<uint32_t>(std::lround(FeetOf(u32(0x07D4)))), c.toFeet);
        EXPECT_FALSE(corv::ApTrimActive());
        advance(1000);
    }
}

TEST_F(TrimAction, ApTrimHeldWithoutAModeKeepsLookingForOne) {
    set32(0x07EC, 0);
    set16(0x07F2, 300);
    corv::SetWatchValue(17, 0);
    corv::ApTrimSwitchAction(2);
    corv::ApTrimTick();
    advance(990);
    corv::ApTrimTick();  // nothing found: the time mark moves on
    EXPECT_TRUE(writes().empty());
    set32(0x07EC, 1);  // vertical-speed mode comes on while held
    advance(10);
    corv::ApTrimTick();
    // The mark was set at 990 ms, so this tick at 1980 ms completes the next interval and adds one
    // held nudge: 300 + 300 = 600.
    advance(980);
    corv::ApTrimTick();
    EXPECT_EQ(i16(0x07F2), 600);
}

TEST_F(TrimAction, ApTrimTickDoesNothingWhileInactiveOrAfterABareRelease) {
    set32(0x07D4, TargetOf(5000));
    sim::ClearTethraJournal();
    corv::ApTrimTick();
    // An idle tick must leave the whole journal empty; after the bare release below, just the
    // writes are ruled out.
    EXPECT_TRUE(sim::TethraJournal().empty());
    corv::ApTrimSwitchAction(0);  // a release never preceded by a press
    corv::ApTrimTick();
    EXPECT_TRUE(writes().empty());
    EXPECT_FALSE(corv::ApTrimActive());
}

TEST_F(TrimAction, ResetActionsClearsTrimState) {
    corv::TrimAxisPresent = true;
    // Both switches stay pressed, so it is the reset and not a release that has to end the AP
    // trim.
    corv::ApTrimSwitchAction(1);
    corv::PitchTrimSwitchAction(1);
    corv::ResetActions();
    EXPECT_FALSE(corv::TrimAxisPresent);
    EXPECT_FALSE(corv::ApTrimActive());
    sim::ClearTethraJournal();
    corv::PitchTrimRampTick();
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(corv::AltPreselectPending, 0);
    EXPECT_EQ(corv::CwsState, 0);
}

}  // namespace
