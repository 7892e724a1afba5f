// The scheduled mode of the simulated platform: the threads run one at a
// time in the fixed order or a seeded one, the clock moves only when nobody
// can run, and a deadlock is reported, naming every thread and the call it
// is blocked in, instead of hanging.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "hid/device.h"
#include "platform/platform.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_hid.h"
#include "platform/sim/sim_sched.h"
#include "rig.h"

// Outside an unnamed namespace: the deadlock reports name these.
plat::RecursiveLock g_lock;
plat::RecursiveLock g_second;

namespace sched_test {

// What the threads of a test did, in the order they did it: one entry a
// step, "<thread letter><step>@<virtual time>". Only the thread with the
// turn runs, so a plain vector is safe here.
std::vector<std::string> g_steps;

void Step(char who, int n) { g_steps.push_back(std::string(1, who) + std::to_string(n) + "@" + std::to_string(plat::TickCount())); }

// A thread that takes a few steps, each around a lock, with a sleep between
// steps: a, b and c differ only in their letter.
template <char Who>
void Stepper(void*) {
    for (int n = 0; n < 3; ++n) {
        plat::LockEnter(&g_lock);
        Step(Who, n);
        plat::LockLeave(&g_lock);
        plat::SleepMs(Who == 'a' ? 10 : 5);
    }
}

class SimSched : public ::testing::Test {
protected:
    void SetUp() override {
        sim::sched::SetMode(sim::sched::Mode::Scheduled);
        sim::sched::UseFixedOrder();
        sim::Reset();
        plat::LockInit(&g_lock);
        plat::LockInit(&g_second);
        g_steps.clear();
    }
    void TearDown() override {
        EXPECT_EQ(sim::LiveThreads(), 0) << "a test left a thread running";
        sim::sched::UseDefaultOrder();
        sim::sched::UseDefaultMode();
    }

    // Three steppers started, the clock moved 40 ms, all joined: the steps.
    static std::vector<std::string> RunSteppers() {
        g_steps.clear();
        plat::ThreadHandle t[3] = {plat::ThreadStart(Stepper<'a'>, nullptr), plat::ThreadStart(Stepper<'b'>, nullptr),
                                   plat::ThreadStart(Stepper<'c'>, nullptr)};
        sim::Advance(40);
        for (plat::ThreadHandle h : t) {
            EXPECT_TRUE(plat::ThreadJoin(h, 0));
            plat::ThreadClose(h);
        }
        return g_steps;
    }
};

TEST_F(SimSched, TheFixedOrderRunsStartedThreadsByNumberBeforeTheHostGoesOn) {
    ASSERT_EQ(sim::sched::ActiveMode(), sim::sched::Mode::Scheduled);
    EXPECT_FALSE(sim::sched::Seeded());
    // Each thread runs when the host gives way (here at its own ThreadStart),
    // up to its sleep; at every moment the clock stops at, the threads due
    // run in start order before the host goes on.
    const std::vector<std::string> expected = {"a0@1000", "b0@1000", "c0@1000", "b1@1005", "c1@1005",
                                               "a1@1010", "b2@1010", "c2@1010", "a2@1020"};
    EXPECT_EQ(RunSteppers(), expected);
    EXPECT_EQ(sim::Now(), 1040u);
}

TEST_F(SimSched, AThreadThatCanRunKeepsTheClockStill) {
    // Woken on the way to the host's 5 ms, the thread takes many turns
    // through a lock and a zero sleep; the clock moves on only once it
    // sleeps again.
    static uint32_t seenFirst, seenLast;
    plat::ThreadHandle h = plat::ThreadStart(
        [](void*) {
            plat::SleepMs(1);
            seenFirst = plat::TickCount();
            for (int i = 0; i < 1000; ++i) {
                plat::LockEnter(&g_lock);
                plat::LockLeave(&g_lock);
                plat::SleepMs(0);
            }
            seenLast = plat::TickCount();
            plat::SleepMs(3);
        },
        nullptr);
    plat::SleepMs(5);
    EXPECT_EQ(seenFirst, 1001u);
    EXPECT_EQ(seenLast, 1001u);
    EXPECT_EQ(sim::Now(), 1005u);
    EXPECT_TRUE(plat::ThreadJoin(h, 0)) << "its 3 ms sleep ended at 1004, on the way to 1005";
    plat::ThreadClose(h);
}

TEST_F(SimSched, ASeedGivesItsOwnOrderAndTheSameOrderAgain) {
    struct Run {
        std::vector<std::string> steps;
        uint64_t fingerprint;
    };
    auto run = [&](uint64_t seed) {
        sim::sched::SetSeed(seed);
        sim::Reset();
        EXPECT_TRUE(sim::sched::Seeded());
        EXPECT_EQ(sim::sched::Seed(), seed);
        Run r{RunSteppers(), sim::sched::Fingerprint()};
        EXPECT_GT(sim::sched::Decisions(), 0u);
        return r;
    };
    const Run fixed{RunSteppers(), sim::sched::Fingerprint()};
    std::vector<Run> runs;
    for (uint64_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        Run once = run(seed), again = run(seed);
        EXPECT_EQ(once.steps, again.steps) << "the same seed, the same order";
        EXPECT_EQ(once.fingerprint, again.fingerprint);
        EXPECT_EQ(once.steps.size(), fixed.steps.size()) << "every step taken, in some order";
        runs.push_back(once);
    }
    // The seeds bring up orders the fixed rule never takes.
    int differ = 0;
    for (const Run& r : runs) differ += r.steps != fixed.steps;
    EXPECT_GT(differ, 0);
    int distinct = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        bool seen = false;
        for (size_t j = 0; j < i; ++j) seen = seen || runs[j].steps == runs[i].steps;
        distinct += !seen;
    }
    EXPECT_GT(distinct, 1);
}

TEST_F(SimSched, TheSeedIsReadAsDecimalOrHex) {
    const struct {
        const char* text;
        bool ok;
        uint64_t seed;
    } cases[] = {
        {"0", true, 0},          {"12345", true, 12345}, {"0x3039", true, 12345}, {"0XfF", true, 255},
        {"18446744073709551615", true, UINT64_MAX},      {"18446744073709551616", false, 0},
        {"", false, 0},          {"0x", false, 0},       {"12a", false, 0},       {"-1", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        uint64_t seed = 7;
        EXPECT_EQ(sim::sched::ParseSeed(c.text, &seed), c.ok);
        if (c.ok) {
            EXPECT_EQ(seed, c.seed);
        }
    }
}

TEST_F(SimSched, ALockHeldByAThreadOutsideTheOrderIsWaitedForInRealTime) {
    // A test's own thread takes no turns: the host waits for it for real.
    plat::LockEnter(&g_lock);
    bool entered = false;
    std::thread other([&] {
        plat::LockEnter(&g_lock);
        entered = true;
        plat::LockLeave(&g_lock);
    });
    plat::LockLeave(&g_lock);
    other.join();
    EXPECT_TRUE(entered);
}

// ---- deadlocks ---------------------------------------------------------------------

// The report goes to standard error and the process ends with status 1; each
// case runs in a child process started afresh (the death test's
// "threadsafe" style: the threads of the parent do not come along).
class SimDeadlock : public SimSched {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        SimSched::SetUp();
    }
};

void TakeAndEnd(void*) { plat::LockEnter(&g_lock); }

void TakeAndSleepForever(void*) {
    plat::LockEnter(&g_lock);
    for (;;) plat::SleepMs(20);
}

void FirstThenSecond(void*) {
    plat::LockEnter(&g_lock);
    plat::SleepMs(10);
    plat::LockEnter(&g_second);
}

TEST_F(SimDeadlock, ALockWhoseHolderHasEndedIsReportedAtOnce) {
    EXPECT_EXIT(
        {
            plat::ThreadHandle h = plat::ThreadStart(TakeAndEnd, nullptr);
            plat::ThreadJoin(h, 100);
            plat::LockEnter(&g_lock);
        },
        testing::ExitedWithCode(1),
        "deadlock in the simulation: the host .* waits for a lock held by thread #1 .*TakeAndEnd.*, which has ended, "
        "at 1\\.000 s of virtual time.*\n"
        "  the host .*: blocked in LockEnter on lock g_lock, held by thread #1 .*\n"
        "  thread #1 .*TakeAndEnd.*: ended");
}

TEST_F(SimDeadlock, ALockHeldForASecondOfVirtualTimeIsReportedThen) {
    EXPECT_EXIT(
        {
            plat::ThreadStart(TakeAndSleepForever, nullptr);
            plat::SleepMs(250);
            plat::LockEnter(&g_lock);
        },
        testing::ExitedWithCode(1),
        "the host .* has waited 1\\.000 s for a lock held by thread #1 .*TakeAndSleepForever.*, at 2\\.250 s of "
        "virtual time.*\n"
        ".*thread #1 .*: blocked in SleepMs until");
}

TEST_F(SimDeadlock, TwoThreadsTakingTwoLocksInTurnAreReported) {
    EXPECT_EXIT(
        {
            plat::ThreadStart(FirstThenSecond, nullptr);
            plat::LockEnter(&g_second);
            plat::SleepMs(20);
            plat::LockEnter(&g_lock);
        },
        testing::ExitedWithCode(1),
        "waits for a lock in a circle of threads waiting for each other.*\n"
        "  the host .*: blocked in LockEnter on lock g_lock, held by thread #1 .*\n"
        "  thread #1 .*FirstThenSecond.*: blocked in LockEnter on lock g_second, held by the host");
}

TEST_F(SimDeadlock, NoThreadAbleToRunAndNoneWaitingForTimeIsReported) {
    EXPECT_EXIT(
        {
            sim::VirtualDevice panel;
            panel.path = "\\\\?\\hid#vid_0689&pid_b200#quiet";
            sim::PlugDevice(panel);
            static plat::HidHandle device = plat::HidOpen(panel.path.c_str(), nullptr);
            plat::ThreadStart(
                [](void*) {
                    plat::LockEnter(&g_lock);
                    plat::HidIo io = plat::HidIoCreate();
                    uint8_t buffer[64];
                    uint32_t n = 0, error = 0;
                    if (plat::HidReadStart(device, io, buffer, sizeof buffer, &n, &error) == plat::IoStart::Pending)
                        plat::HidReadFinish(device, io, &n, &error);
                },
                nullptr);
            plat::SleepMs(1);
            plat::LockEnter(&g_lock);
        },
        testing::ExitedWithCode(1),
        "no thread can run, and none waits for time to pass.*\n"
        "  the host .*: blocked in LockEnter on lock g_lock.*\n"
        "  thread #1 .*: blocked in HidReadFinish");
}

// The driver's own lock, taken by a thread and never given back: the
// driver's stop waits for it, and the report says so within a second.
void HoldTheDeviceList(void*) {
    plat::LockEnter(&corv::g_devices.listLock);
    for (;;) plat::SleepMs(50);
}

TEST_F(SimDeadlock, ADriverLockNeverGivenBackStopsTheDriversShutDown) {
    EXPECT_EXIT(
        {
            rig::Driver d;
            sim::VirtualDevice panel;
            panel.path = "\\\\?\\hid#vid_0689&pid_b200#1";
            sim::PlugDevice(panel);
            d.start();
            for (int i = 0; i < 10; ++i) {
                sim::Advance(20);
                MyChainer(1);
            }
            plat::ThreadStart(HoldTheDeviceList, nullptr);
            sim::Advance(20);
            MyEnder();
        },
        testing::ExitedWithCode(1),
        "(the host|thread #[0-9]+) .* has waited 1\\.000 s for a lock held by thread #[0-9]+ .*HoldTheDeviceList.*\n"
        "(.*\n)*  the host .*: blocked in LockEnter on lock corv::g_devices.*, held by thread");
}

}  // namespace sched_test
