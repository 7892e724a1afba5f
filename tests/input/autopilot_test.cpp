// Altitude preselect engage and arm, and control wheel steering.
#include <cmath>

#include "action_fixture.h"

namespace {

using actiontest::FeetOf;
using actiontest::TargetOf;

// Calls the engage, arm and control wheel steering handlers directly and checks the simulator
// state and the journal of writes they leave behind. Inputs arrive by two routes: state offsets
// set in the simulator, and watch values such as 17 (altitude hold) and 23 (autopilot on) set by
// index. The handlers remember a pending preselect, its target and the steering state between
// calls, so the altitude loops reset the actions before each case.
class ActionAutopilot : public actiontest::ActionFixture {
protected:
    // The target the autopilot writes for a height in feet (single-precision metres).
    static uint32_t SingleTarget(double feet) {
        // The float step matters: near 1676 m (5500 ft) a float moves in steps of 1/8192 m, which
        // is 8 units of the target, so a calculation in double could differ in the low bits.
        return static_cast<uint32_t>(std::trunc(static_cast<double>(static_cast<float>(feet / 3.28084)) * 65536.0));
    }
    void setAltitude(int32_t feet) { corv::SetWatchValue(61, static_cast<uint32_t>(feet)); }
};

TEST_F(ActionAutopilot, EngageStartsAClimbOrDescentTowardsTheEnd) {
    struct Case {
        int16_t vs;
        // 699138048 is 10668 m times 65536, or 35000 ft. Zero vertical speed counts as a climb.
        uint32_t target;
    } cases[] = {{-500, 0u}, {0, 699138048u}, {700, 699138048u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vs);
        corv::ResetActions();
        set32(0x07EC, 0);
        set32(0x07D0, 0);
        set32(0x07D4, TargetOf(8000));
        set16(0x07F2, c.vs);
        corv::SetWatchValue(17, 0);
        corv::AltPreEngageAction(1);
        EXPECT_EQ(corv::AltPreselectPending, 1);
        // The chosen 8000 ft is kept aside here, while 0x07D4 receives the far end of the climb or
        // descent.
        EXPECT_EQ(corv::AltPreselectTarget, TargetOf(8000));
        EXPECT_EQ(u32(0x07D4), c.target);
        EXPECT_EQ(u32(0x07D0), 1u);
        EXPECT_EQ(u32(0x07EC), 1u);
    }
}

TEST_F(ActionAutopilot, EngageInAltitudeHoldFarFromTheTargetOnlyTurnsOnVerticalSpeed) {
    struct Case {
        int32_t altitude;
        double targetFeet;
        // Gaps of 600 ft or more give vertical speed mode alone, gaps of 400 ft or less the full
        // engage. The last case needs a signed altitude: from -200 to 400 is 600 ft, not 200.
        bool onlyVsMode;
    } cases[] = {{10000, 5000, true}, {5000, 5600, true}, {5000, 5200, false}, {5000, 4600, false}, {-200, 400, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.altitude << " to " << c.targetFeet);
        corv::ResetActions();
        set32(0x07EC, 0);
        set32(0x07D4, TargetOf(c.targetFeet));
        set16(0x07F2, 300);
        corv::SetWatchValue(17, 1);
        setAltitude(c.altitude);
        // writtenOffsets reads the whole journal, so writes from the previous case must go first.
        sim::ClearTethraJournal();
        corv::AltPreEngageAction(1);
        if (c.onlyVsMode) {
            EXPECT_EQ(writtenOffsets(), std::vector<uint32_t>{0x07EC});
            EXPECT_EQ(u32(0x07EC), 1u);
            EXPECT_EQ(corv::AltPreselectPending, 0);
        } else {
            EXPECT_EQ(writtenOffsets(), (std::vector<uint32_t>{0x07D4, 0x07D0, 0x07EC}));
            EXPECT_EQ(corv::AltPreselectPending, 1);
        }
        EXPECT_EQ(corv::AltPreselectTarget, TargetOf(c.targetFeet));
    }
}

TEST_F(ActionAutopilot, DisengageKeepsTheFartherOfPreselectAndNextMark) {
    struct Case {
        int16_t vs;
        int32_t altitude;
        double preselectFeet;
        // Marks lie 500 ft apart in the direction of flight, and level counts as up. Climbing at
        // 5230 the next mark is 5500, which beats a preselect of 5000 but not 8000. Descending,
        // the lower of the two wins, and from -300 the target stops at 0.
        double resultFeet;
    } cases[] = {
        {500, 5230, 8000, 8000},  {500, 5230, 5000, 5500},  {-500, 5230, 3000, 3000},
        {-500, 5230, 6000, 5000}, {0, 4999, 4000, 5000},    {-500, -300, 1000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.vs << " at " << c.altitude << " preselect " << c.preselectFeet);
        corv::ResetActions();
        corv::AltPreselectPending = 1;
        corv::AltPreselectTarget = TargetOf(c.preselectFeet);
        set32(0x07EC, 1);
        set16(0x07F2, c.vs);
        setAltitude(c.altitude);
        corv::AltPreEngageAction(1);
        EXPECT_EQ(u32(0x07EC), 0u);
        // A preselect that wins is written back bit for bit; a mark is converted from feet in
        // single precision.
        const uint32_t expect = c.resultFeet == c.preselectFeet ? TargetOf(c.preselectFeet) : SingleTarget(c.resultFeet);
        EXPECT_EQ(u32(0x07D4), expect);
        EXPECT_EQ(corv::AltPreselectTarget, expect);
        EXPECT_EQ(corv::AltPreselectPending, 0);
    }
}

TEST_F(ActionAutopilot, DisengageWithoutAPendingPreselectOnlyClearsVerticalSpeedMode) {
    set32(0x07EC, 1);
    set32(0x07D4, 1234);
    corv::AltPreEngageAction(1);
    EXPECT_EQ(writtenOffsets(), std::vector<uint32_t>{0x07EC});
    EXPECT_EQ(u32(0x07EC), 0u);
    EXPECT_EQ(u32(0x07D4), 1234u);
}

TEST_F(ActionAutopilot, ArmSetsAltitudeHoldAndRestoresAPendingTarget) {
    struct Case {
        uint32_t altitudeHold;
        int32_t pending;
        std::vector<uint32_t> offsets;
    } cases[] = {
        {1, 1, {}},
        {0x10000, 1, {0x07D4, 0x07D0}},  // only the low 16 bits of altitude hold count
        {0, 1, {0x07D4, 0x07D0}},
        {0, 0, {0x07D0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.altitudeHold << " pending " << c.pending);
        corv::ResetActions();
        sim::ClearTethraJournal();
        // Setting state this way is not journalled, so the first case can still expect no writes
        // at all.
        set32(0x07D4, 777);
        corv::SetWatchValue(17, c.altitudeHold);
        corv::AltPreselectPending = c.pending;
        corv::AltPreselectTarget = TargetOf(9000);
        corv::AltPreArmAction(1);
        EXPECT_EQ(writtenOffsets(), c.offsets);
        if (!c.offsets.empty()) {
            EXPECT_EQ(u32(0x07D0), 1u);
            EXPECT_EQ(corv::AltPreselectPending, 0);
            EXPECT_EQ(u32(0x07D4), c.pending ? TargetOf(9000) : 777u);
        } else {
            // With altitude hold already on, arming leaves the preselect pending.
            EXPECT_EQ(corv::AltPreselectPending, c.pending);
        }
    }
}

TEST_F(ActionAutopilot, SteeringWithTheAutopilotOffForcesVerticalSpeedModeWhileHeld) {
    corv::SetWatchValue(23, 0);
    set32(0x07D8, 7);
    set32(0x07EC, 0);
    // A negative reading is a climb, so the sign turns over on the way to 0x07F2.
    set16(0x0842, -100);  // climbing: 328 ft/min
    corv::ControlWheelSteeringAction(1);
    EXPECT_EQ(corv::CwsState, 1);
    EXPECT_EQ(u32(0x07D8), 0u);
    EXPECT_EQ(u32(0x07EC), 1u);
    EXPECT_EQ(i16(0x07F2), 327);  // -trunc(-328.084 + 0.5)
    EXPECT_EQ(corv::WatchChanged(16), 1u);

    // Held: repeated calls only follow the vertical speed, never save again.
    set16(0x0842, 200);
    corv::SetWatchChanged(16, 0);
    corv::ControlWheelSteeringAction(1);
    EXPECT_EQ(u32(0x07D8), 0u);
    EXPECT_EQ(u32(0x07EC), 1u);
    EXPECT_EQ(i16(0x07F2), -656);  // -trunc(656.168 + 0.5)
    EXPECT_EQ(corv::WatchChanged(16), 1u);
    auto sends = sim::TethraCalls(sim::TethraCall::Send);
    ASSERT_EQ(sends.size(), 2u);
    for (auto& s : sends) {
        EXPECT_EQ(s.offset, 66289u);
        EXPECT_EQ(s.count, 0u);
    }

    advance(250);
    corv::SetWatchChanged(16, 0);
    corv::ControlWheelSteeringAction(0);
    // 7 and 0 are the values from before the press. A second save while held would have stored the
    // forced 0 and 1 instead.
    EXPECT_EQ(u32(0x07D8), 7u);
    EXPECT_EQ(u32(0x07EC), 0u);
    EXPECT_EQ(corv::CwsState, 0);
    EXPECT_EQ(corv::CwsReleaseMs, corv::nowMs.load());
    EXPECT_EQ(corv::WatchChanged(16), 1u);
}

TEST_F(ActionAutopilot, SteeringVerticalSpeedIsHeldWithinSixThousand) {
    struct Case {
        int16_t reading;
        // -1828 gives -5997.4 ft/min, then -5996 after adding 0.5 and truncating, so it passes
        // just inside the limit.
        int16_t vs;
    } cases[] = {{-3000, 6000}, {3000, -6000}, {-1828, 5996}, {0, 0}};
    corv::SetWatchValue(23, 0);
    for (const Case& c : cases) {
        set16(0x0842, c.reading);
        corv::ControlWheelSteeringAction(1);
        EXPECT_EQ(i16(0x07F2), c.vs) << c.reading;
    }
}

TEST_F(ActionAutopilot, SteeringWithTheAutopilotOnPutsTheModesAsideAndBringsThemBack) {
    const uint32_t modes[8] = {0x07D0, 0x07C8, 0x07C4, 0x0800, 0x07FC, 0x0804, 0x07D8, 0x07EC};
    // Different values in each mode expose a restore that mixes up two offsets.
    for (int k = 0; k < 8; ++k) set32(modes[k], 0x100u + k);
    corv::SetWatchValue(23, 1);
    set32(0x07D4, 4242);
    corv::ControlWheelSteeringAction(2);
    // -1 marks a press with the autopilot on, against 1 with it off; release has to undo different
    // things.
    EXPECT_EQ(corv::CwsState, -1);
    EXPECT_EQ(writtenOffsets(), (std::vector<uint32_t>{0x07D0, 0x07C8, 0x07C4, 0x0800, 0x07FC, 0x0804, 0x07EC, 0x07D8}));
    for (uint32_t m : modes) EXPECT_EQ(u32(m), 0u) << std::hex << m;
    EXPECT_TRUE(sim::TethraCalls(sim::TethraCall::Send).empty());

    corv::ControlWheelSteeringAction(2);  // repeated while held: nothing more
    EXPECT_EQ(writes().size(), 8u);

    sim::ClearTethraJournal();
    set16(0x0842, 50);
    set32(0x3324, 12345);
    corv::ControlWheelSteeringAction(0);
    EXPECT_EQ(i16(0x07F2), -164);  // -trunc(164.042 + 0.5)
    EXPECT_EQ(u32(0x07D4), SingleTarget(12345));
    // Vertical speed and target go out before the modes, so the modes come back with the new
    // values already in place.
    EXPECT_EQ(writtenOffsets(),
              (std::vector<uint32_t>{0x07F2, 0x07D4, 0x07D0, 0x07C8, 0x07C4, 0x0800, 0x07FC, 0x0804, 0x07D8, 0x07EC}));
    for (int k = 0; k < 8; ++k) EXPECT_EQ(u32(modes[k]), 0x100u + k) << std::hex << modes[k];
    EXPECT_EQ(corv::CwsState, 0);
}

TEST_F(ActionAutopilot, SteeringReleaseDuringAPreselectUpdatesThePutAsideTarget) {
    corv::SetWatchValue(23, 1);
    corv::ControlWheelSteeringAction(1);
    corv::AltPreselectPending = 1;
    // With a preselect pending, release must leave this active target alone and move only
    // AltPreselectTarget.
    set32(0x07D4, 4242);
    set32(0x3324, static_cast<uint32_t>(-50));  // below sea level: the target stops at 0
    corv::ControlWheelSteeringAction(0);
    EXPECT_EQ(corv::AltPreselectTarget, 0u);
    EXPECT_EQ(u32(0x07D4), 4242u);

    // The preselect is still pending from the first round, so this release takes the same path
    // with a height above zero.
    corv::ControlWheelSteeringAction(1);
    set32(0x3324, 7000);
    corv::ControlWheelSteeringAction(0);
    EXPECT_EQ(corv::AltPreselectTarget, SingleTarget(7000));
    EXPECT_EQ(u32(0x07D4), 4242u);
}

TEST_F(ActionAutopilot, ReleaseWhileIdleOnlyStampsTheTime) {
    // Moves the clock off zero, so that a stamp can be told from a field never written.
    advance(1234);
    corv::ControlWheelSteeringAction(0);
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(corv::CwsState, 0);
    EXPECT_EQ(corv::CwsReleaseMs, corv::nowMs.load());
    EXPECT_NE(corv::CwsReleaseMs, 0u);
}

}  // namespace
