// The encoder step actions: grids, clamps, wrap rules and the read-back cache.
#include <functional>
#include <string>

#include "action_fixture.h"

namespace {

using actiontest::AngleOf;
using actiontest::DegreesOf;
using actiontest::FeetOf;
using actiontest::TargetOf;
using corv::g_settings;

// Checks what a turn of an encoder does to the simulator state: a test puts a raw value at an
// offset, calls the step action, then compares the offset, the watch row or the journal of calls.
// A step of 1 is slow and 2 is fast, and the sign gives the direction. Several actions remember
// the value they last wrote for a short time, so the tests move the simulated clock with advance()
// to choose between a remembered value and a fresh read.
class Step : public actiontest::ActionFixture {};

// Tests below reach rows 57 and 58 by bare index, so a row inserted or moved in the watch table
// would make them check the wrong entry.
TEST_F(Step, WatchRowsUsedByTheActionsHoldTheirOffsets) {
    struct Case {
        int row;
        uint32_t offset;
    } cases[] = {{16, 0x2EE0}, {17, 0x07D0}, {23, 0x07BC}, {57, 0x07D4}, {58, 0x07F2}, {61, 0x3324}};
    for (const Case& c : cases) EXPECT_EQ(corv::WatchTable[c.row].offset, c.offset) << "row " << c.row;
}

// The target goes to the next grid line in the direction of the step, not by a fixed amount: 5050
// ft goes up to 5100 and down to 5000. The grid is 100 ft for a slow step and 1000 ft for a fast
// one, and coarse makes it ten times wider, so 12345 with +2 lands on 20000. A value just under a
// line counts as on it: 4999.9 goes up to 5100, not 5000.
TEST_F(Step, AltitudeTargetMovesOnItsGridAndNeverBelowZero) {
    struct Case {
        double fromFeet;
        int32_t step;
        int32_t coarse;
        uint32_t toFeet;
    } cases[] = {
        {5000, +1, 0, 5100},   {5000, -1, 0, 4900},   {5050, +1, 0, 5100},  {5050, -1, 0, 5000},
        {5000, +2, 0, 6000},   {5000, -2, 0, 4000},   {5500, -2, 0, 5000},  {5000, +1, 1, 6000},
        {12345, +2, 1, 20000}, {12345, -2, 1, 10000}, {50, -1, 0, 0},       {0, -1, 0, 0},
        {0, -2, 1, 0},         {0, +1, 0, 100},       {4999.9, +1, 0, 5100}, {99, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fromFeet << " step " << c.step << " coarse " << c.coarse);
        set32(0x07D4, TargetOf(c.fromFeet));
        // The flag and the change mark start at the opposite of what the step must leave, so an
        // action that does not touch them fails the checks below.
        corv::AltPreselectShowsVs = 1;
        corv::SetWatchChanged(57, 1);
        corv::AltitudeTargetStep(c.step, c.coarse);
        const uint32_t written = u32(0x07D4);
        EXPECT_NEAR(FeetOf(written), c.toFeet, 0.05);
        EXPECT_GE(FeetOf(written), c.toFeet);  // on or just above the line, never under it
        // The watch row is expected in whole feet, although the offset holds a scaled value.
        EXPECT_EQ(corv::WatchValue(57), c.toFeet);
        EXPECT_EQ(corv::WatchChanged(57), 0u);
        EXPECT_EQ(corv::AltPreselectShowsVs, 0u);
    }
}

// A written target lies slightly above its grid line. If the next step down merely went to the
// line below the raw value, 5200 and a fraction would become 5200 again instead of 5100, and the
// knob would seem stuck.
TEST_F(Step, AltitudeTargetWritesTheExactValueAndReadsItsOwnWritesBackOnTheGrid) {
    set32(0x07D4, TargetOf(5000));
    corv::AltitudeTargetStep(+1, 0);
    EXPECT_EQ(u32(0x07D4), 101874654u);  // 5100 ft, 256 above the line
    // Its own values are on the grid: up, up, down, down lands back on 5000.
    const int32_t steps[] = {+1, +1, -1, -1, -1};
    const uint32_t expect[] = {5200, 5300, 5200, 5100, 5000};
    for (int k = 0; k < 5; ++k) {
        corv::AltitudeTargetStep(steps[k], 0);
        EXPECT_EQ(corv::WatchValue(57), expect[k]) << k;
    }
    auto w = writes(0x07D4);
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.back().count, 4u);
}

// The old value is rounded to hundreds first, halves away from zero, and then stepped: -150
// becomes -200 and then -100, while 50 becomes 100 and then 0. Rounding after the step could not
// give both results. The sum is then held within -9900 to 9900, so 9850 with a fast step of 1000
// stops at 9900.
TEST_F(Step, VerticalSpeedTargetRoundsToHundredsAndClamps) {
    struct Case {
        int32_t from;
        int32_t step;
        int32_t coarse;
        int32_t to;
    } cases[] = {
        {-150, +1, 0, -100}, {9850, +2, 0, 9900},  {0, +1, 0, 100},      {0, -1, 0, -100},   {149, +1, 0, 200},
        {50, -1, 0, 0},      {-50, +1, 0, 0},      {-9900, -2, 0, -9900}, {0, +2, 1, 9900},   {0, -1, 1, -1000},
        {-9850, -1, 0, -9900}, {1234, -2, 0, 200}, {0, -2, 1, -9900},    {9900, +1, 1, 9900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " step " << c.step << " coarse " << c.coarse);
        set16(0x07F2, c.from);
        corv::AltPreselectShowsVs = 0;
        corv::SetWatchChanged(58, 1);
        corv::VerticalSpeedTargetStep(c.step, c.coarse);
        EXPECT_EQ(i16(0x07F2), c.to);
        // The watch row holds the unsigned 16-bit pattern of the signed rate, so -100 is compared
        // as 65436.
        EXPECT_EQ(corv::WatchValue(58), static_cast<uint16_t>(c.to));
        EXPECT_EQ(corv::WatchChanged(58), 0u);
        EXPECT_EQ(corv::AltPreselectShowsVs, 1u);
    }
}

TEST_F(Step, HeadingTargetFastStepsGoToTheNextTenDegreeMark) {
    struct Case {
        int from;
        int32_t step;
        int to;
    } cases[] = {
        {123, +2, 130}, {123, -2, 120}, {120, -2, 110}, {120, +2, 130}, {5, -2, 0},
        {0, -2, 350},   {355, +2, 0},   {350, +2, 0},   {359, -2, 350}, {10, -2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " step " << c.step);
        advance(1000);  // past both the cache and the fast-step window
        set16(0x07CC, AngleOf(c.from));
        corv::HeadingTargetStep(c.step);
        // Rounding to the nearest unit is not enough here: 120 degrees is 21845.33 units, and
        // 21845 truncates back to 119, so the action has to write at least 21846.
        EXPECT_EQ(DegreesOf(u16(0x07CC)), c.to);
        // The written angle reads back as that whole degree when truncated.
        EXPECT_EQ(u16(0x07CC) * 360 / 65536 % 360, c.to);
    }
}

// The window includes its end: at 500 ms a slow step is still dropped, at 501 ms it counts.
// Dropped steps do not restart the window, or the one dropped at 500 ms would also block the step
// 1 ms later.
TEST_F(Step, HeadingTargetSlowStepIsIgnoredWithinHalfASecondOfAFastOne) {
    set16(0x07CC, AngleOf(123));
    corv::HeadingTargetStep(+2);
    const uint16_t afterFast = u16(0x07CC);
    ASSERT_EQ(DegreesOf(afterFast), 130);
    sim::ClearTethraJournal();
    advance(400);
    corv::HeadingTargetStep(+1);
    advance(100);  // exactly 500 ms after the fast step: still ignored
    corv::HeadingTargetStep(-1);
    // The two dropped steps are +1 and -1 and would cancel out, so comparing the angle alone could
    // not show that they were ignored.
    EXPECT_TRUE(writes().empty());
    advance(1);
    corv::HeadingTargetStep(+1);
    EXPECT_EQ(u16(0x07CC), static_cast<uint16_t>(afterFast + 182));
}

// A slow step adds or takes 182 raw units, about one degree of 65536 / 360, without snapping to a
// whole degree. The sum wraps in 16 bits: 100 - 182 gives 65454 and 65500 + 182 gives 146.
TEST_F(Step, HeadingTargetSlowStepsMoveOneDegreeAndWrap) {
    set16(0x07CC, 100);
    corv::HeadingTargetStep(-1);
    EXPECT_EQ(u16(0x07CC), static_cast<uint16_t>(100 - 182));
    advance(1000);
    set16(0x07CC, 65500);
    corv::HeadingTargetStep(+1);
    EXPECT_EQ(u16(0x07CC), static_cast<uint16_t>(65500 + 182));
}

// One knob of the table-driven kind: its offset, width and action.
struct Knob {
    const char* name;
    uint32_t offset;
    int width;  // 1 or 2 bytes
    std::function<void(int32_t)> turn;
};

const Knob kAdf{"AdfCard", 0x0C6C, 2, corv::AdfCardStep};
const Knob kAirspeed{"Airspeed", 0x07E2, 2, corv::AirspeedTargetStep};
// The last argument picks the cache slot, so the two courses must pass different slots to keep
// their remembered values apart.
const Knob kObs1{"Course slot 0", 0x0C4E, 2, [](int32_t s) { corv::CourseStep(0x0C4E, s, 0); }};
const Knob kObs2{"Course slot 1", 0x0C5E, 2, [](int32_t s) { corv::CourseStep(0x0C5E, s, 1); }};
const Knob kHeadingIndicator{"HeadingIndicator", 0x0C3E, 2, corv::HeadingIndicatorStep};
const Knob kAltimeter{"Altimeter", 0x0330, 2, corv::AltimeterSettingStep};
const Knob kN1{"N1", 0x550C, 2, corv::N1ReferenceStep};
const Knob kSpeedRef{"SpeedRef", 0x5508, 1, corv::SpeedReferenceStep};
const Knob kHeadingTarget{"HeadingTarget", 0x07CC, 2, corv::HeadingTargetStep};

// The cases fix each knob's range and what happens at its ends. The ADF card wraps within 1 to 360
// (355 + 10 gives 5), while a course wraps within 0 to 359. The altimeter moves by 4 or 16 and
// stops at 12800 and 19200, so 12810 - 16 gives 12800.
TEST_F(Step, CachedKnobsStepWrapAndClamp) {
    struct Case {
        const Knob* knob;
        int32_t from;
        int32_t step;
        int32_t to;
    } cases[] = {
        {&kAdf, 360, +1, 1},          {&kAdf, 1, -1, 360},           {&kAdf, 355, +2, 5},
        {&kAdf, 5, -2, 355},          {&kAdf, 100, +1, 101},         {&kAdf, 360, +2, 10},
        {&kObs1, 359, +1, 0},         {&kObs1, 0, -1, 359},          {&kObs1, 355, +2, 5},
        {&kObs1, 5, -2, 355},         {&kObs2, 359, +1, 0},          {&kObs2, 180, -2, 170},
        {&kAirspeed, 999, +1, 999},   {&kAirspeed, 0, -1, 0},        {&kAirspeed, 995, +2, 999},
        {&kAirspeed, 5, -2, 0},       {&kAirspeed, 250, +1, 251},
        {&kHeadingIndicator, 65500, +1, (65500 + 182) & 0xFFFF},
        {&kHeadingIndicator, 100, -2, (100 - 1820) & 0xFFFF},
        {&kHeadingIndicator, 1000, +2, 2820},
        {&kAltimeter, 16208, +1, 16212}, {&kAltimeter, 16208, -2, 16192}, {&kAltimeter, 19196, +2, 19200},
        {&kAltimeter, 19200, +1, 19200}, {&kAltimeter, 12800, -1, 12800}, {&kAltimeter, 12810, -2, 12800},
        {&kN1, 1000, +2, 1010},       {&kN1, 5, -2, 0},              {&kN1, 0, -1, 0},
        {&kN1, 65535, +1, 65535},
        {&kSpeedRef, 255, +1, 255},   {&kSpeedRef, 0, -1, 0},        {&kSpeedRef, 250, +2, 255},
        {&kSpeedRef, 5, -2, 0},       {&kSpeedRef, 100, +1, 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.knob->name << " " << c.from << " step " << c.step);
        advance(1000);  // each case reads the simulator afresh
        if (c.knob->width == 1) {
            set8(c.knob->offset, c.from);
            set8(c.knob->offset + 1, 0xAA);  // the byte after must neither be read nor written
        } else {
            set16(c.knob->offset, c.from);
        }
        sim::ClearTethraJournal();
        c.knob->turn(c.step);
        auto w = writes(static_cast<int>(c.knob->offset));
        // One write is expected even when the value is already at its limit and does not change,
        // such as airspeed 999 stepped up.
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].count, static_cast<uint32_t>(c.knob->width));
        if (c.knob->width == 1) {
            EXPECT_EQ(u8(c.knob->offset), c.to);
            EXPECT_EQ(u8(c.knob->offset + 1), 0xAA);
        } else {
            EXPECT_EQ(u16(c.knob->offset), static_cast<uint16_t>(c.to));
        }
    }
}

// Putting the old value back after a turn imitates a simulator that lags behind. An action that
// read it again would lose clicks: the ADF card would go from 100 to 101 twice instead of reaching
// 102.
TEST_F(Step, QuickStepsBuildOnTheirOwnWriteUntilTheSimulatorCatchesUp) {
    struct Case {
        const Knob* knob;
        int32_t from;
        int32_t perStep;  // change of one slow up step
    } cases[] = {
        {&kAdf, 100, 1},      {&kAirspeed, 200, 1},          {&kObs1, 100, 1},  {&kObs2, 100, 1},
        {&kHeadingIndicator, 1000, 182}, {&kAltimeter, 16000, 4}, {&kN1, 100, 1}, {&kSpeedRef, 100, 1},
        {&kHeadingTarget, 1000, 182},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.knob->name);
        advance(1000);
        auto setValue = [&](int32_t v) { c.knob->width == 1 ? set8(c.knob->offset, v) : set16(c.knob->offset, v); };
        auto value = [&]() -> int32_t { return c.knob->width == 1 ? u8(c.knob->offset) : u16(c.knob->offset); };
        setValue(c.from);
        c.knob->turn(+1);
        setValue(c.from);  // the simulator has not reflected the write yet
        advance(100);
        c.knob->turn(+1);
        EXPECT_EQ(value(), c.from + 2 * c.perStep) << "two slow steps 100 ms apart";
        setValue(c.from);
        advance(499);
        c.knob->turn(+1);
        // This call comes 599 ms after the first one, so the remembered value can only still hold
        // if each call restarts the time.
        EXPECT_EQ(value(), c.from + 3 * c.perStep) << "499 ms after the last call";
        setValue(c.from);
        advance(500);
        c.knob->turn(+1);
        // Here the limit itself is already too late, unlike the slow-step window of the heading
        // target, which still holds at exactly 500 ms.
        EXPECT_EQ(value(), c.from + c.perStep) << "500 ms after the last call reads the simulator";
    }
}

// With the clock near 0, a cache whose time starts at 0 would look fresh and its empty value would
// be used, giving 1 instead of 201. An unused cache must therefore be told apart from a recent
// one.
TEST_F(Step, TheFirstCallReadsEvenRightAfterTheClockStarts) {
    sim::SetNow(0);
    set16(0x0C6C, 200);
    corv::AdfCardStep(+1);
    EXPECT_EQ(u16(0x0C6C), 201);
    sim::SetNow(10);
    set16(0x0C4E, 90);
    corv::CourseStep(0x0C4E, +1, 0);
    EXPECT_EQ(u16(0x0C4E), 91);
}

TEST_F(Step, CourseCachesAreKeptPerSlotAndPerCourse) {
    set16(0x0C4E, 10);
    set16(0x0C5E, 20);
    corv::CourseStep(0x0C4E, +1, 0);
    advance(50);
    corv::CourseStep(0x0C5E, +1, 1);  // a fresh slot reads its own course
    EXPECT_EQ(u16(0x0C4E), 11);
    EXPECT_EQ(u16(0x0C5E), 21);
    advance(50);
    corv::CourseEncoderStep(+1);  // the encoder's own cache is separate from CourseStep's
    set16(0x0C4E, 100);
    advance(50);
    corv::CourseEncoderStep(+1);
    // The encoder read 11 and wrote 12 on its first turn, so 13 shows that it built on its own
    // value. Reading the 100 would have given 101.
    EXPECT_EQ(u16(0x0C4E), 13);
}

// Steps of 16 and 32 are the slow and fast step multiplied by 16, which selects the second course:
// +32 turns 200 into 210 and leaves the first course at 100.
TEST_F(Step, CourseEncoderUnitZeroTurnsCourseOneAndOtherUnitsCourseTwo) {
    struct Case {
        int32_t step;
        int32_t course1;
        int32_t course2;
    } cases[] = {{+1, 101, 200}, {-1, 99, 200}, {+2, 110, 200}, {-2, 90, 200},
                 {+16, 100, 201}, {-16, 100, 199}, {+32, 100, 210}, {-32, 100, 190}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.step);
        advance(1000);
        set16(0x0C4E, 100);
        set16(0x0C5E, 200);
        corv::CourseEncoderStep(c.step);
        EXPECT_EQ(u16(0x0C4E), c.course1);
        EXPECT_EQ(u16(0x0C5E), c.course2);
    }
}

TEST_F(Step, AttitudeReferenceSendsUpOrDownWhateverTheSpeed) {
    const int32_t steps[] = {+1, +2, -1, -2};
    const uint32_t controls[] = {66318, 66318, 66319, 66319};
    for (int32_t s : steps) corv::AttitudeRefStep(s);
    auto sends = sim::TethraCalls(sim::TethraCall::Send);
    ASSERT_EQ(sends.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        // For a send, the journal keeps the control number in offset and the parameter in count,
        // so the next check means a parameter of 0.
        EXPECT_EQ(sends[k].offset, controls[k]) << k;
        EXPECT_EQ(sends[k].count, 0u) << k;
    }
    EXPECT_TRUE(writes().empty());
}

// A fast step counts as one click like a slow one, so +1, +2 gives 2. The first click the other
// way starts again at -1 instead of going from 2 to 1, so the sign of the counter always shows the
// latest direction.
TEST_F(Step, ProsimCountersCountClicksAndRestartOnAChangeOfDirection) {
    g_settings.usingProsim = true;
    struct Case {
        uint32_t counter;
        std::function<void(int32_t)> turn;
    } knobs[] = {{0x43FB, corv::N1ReferenceStep}, {0x43FC, corv::SpeedReferenceStep}};
    for (const Case& k : knobs) {
        SCOPED_TRACE(testing::Message() << std::hex << k.counter);
        set8(k.counter, 0);
        sim::ClearTethraJournal();
        const int32_t steps[] = {+1, +2, -1, -2, -1, +1};
        const int expect[] = {1, 2, -1, -2, -3, 1};
        for (int n = 0; n < 6; ++n) {
            k.turn(steps[n]);  // no cache: the counter is read every time
            EXPECT_EQ(i8(k.counter), expect[n]) << n;
        }
        for (auto& w : writes()) {
            EXPECT_EQ(w.offset, k.counter);
            EXPECT_EQ(w.count, 1u);
        }
    }
    // In this mode the turns must go to the counters alone and leave the ordinary reference values
    // at 0.
    EXPECT_EQ(u16(0x550C), 0);
    EXPECT_EQ(u8(0x5508), 0);
}

TEST_F(Step, ResetActionsForgetsTheCaches) {
    set16(0x0C6C, 100);
    corv::AdfCardStep(+1);
    set16(0x0C6C, 100);
    corv::ResetActions();
    // Without the reset this turn would build on the remembered 101 and write 102.
    corv::AdfCardStep(+1);  // same tick, but nothing remembered
    EXPECT_EQ(u16(0x0C6C), 101);
}

}  // namespace
