// The simulated platform's threads, virtual time, HID devices and
// device-change notifications: what the device layer's tests stand on.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_hid.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The path is the key by which the tests plug, feed, pull and query a virtual device, so a test
// can build it again from the unit instead of keeping it. PathOf(1) gives
// \\?\hid#vid_0689&pid_b200#1. The product is printed as four lower-case hex digits, and the
// result stays well under the 64 bytes of buf even with the longest int as unit.
std::string PathOf(int unit, uint16_t product = 0xB200) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "\\\\?\\hid#vid_0689&pid_%04x#%d", product, unit);
    return buf;
}

// The product goes into both the path and productId, so the two agree. The other members stay at
// VirtualDevice's defaults, and some tests expect those defaults, such as vendor 0x0689 and the
// product string. A test that needs something else changes the returned value before it plugs it.
sim::VirtualDevice Panel(int unit, uint16_t product = 0xB200) {
    sim::VirtualDevice v;
    v.path = PathOf(unit, product);
    v.productId = product;
    return v;
}

// A panel whose input reports are as long as the reads a test makes: a
// shorter read is refused, as Windows refuses it.
sim::VirtualDevice PanelReading(int unit, uint16_t inputReportLength) {
    sim::VirtualDevice v = Panel(unit);
    v.inputReportLength = inputReportLength;
    return v;
}

// Byte i is first + i, wrapping at 256, so Report(0x10, 3) is 10 11 12. Different first bytes tell
// reports apart and show their order. A shorter report with the same first byte equals the start
// of a longer one, which lets a cut read be compared with Report(1, count).
Bytes Report(uint8_t first, size_t size) {
    Bytes r(size);
    for (size_t i = 0; i < size; ++i) r[i] = static_cast<uint8_t>(first + i);
    return r;
}

// Drops the error code and returns null on failure. A test that checks why an open failed calls
// plat::HidOpen itself.
plat::HidHandle Open(const std::string& path) {
    uint32_t error = 0;
    return plat::HidOpen(path.c_str(), &error);
}

// A body for plat::ThreadStart made of a lambda; it must outlive the thread.
struct Task {
    explicit Task(std::function<void()> body) : fn(std::move(body)) {}
    // plat::ThreadStart takes a plain function and a void pointer, so the lambda is reached
    // through this. The running thread holds the Task's address: the Task must not be moved or
    // copied elsewhere in the meantime.
    static void Run(void* self) { static_cast<Task*>(self)->fn(); }
    plat::ThreadHandle start() { return plat::ThreadStart(&Task::Run, this); }
    std::function<void()> fn;
};

// Ends a test's thread before the test's locals go away, even after a failed
// check: a reset fails every read in flight and wakes every sleeper.
void End(plat::ThreadHandle thread, uint32_t timeoutMs = 2000) {
    // A thread already joined joins again at once, so End may follow a test's own ThreadJoin. When
    // called on the host thread the timeout counts virtual time, and waiting may therefore move
    // the clock; read sim::Now() before End if its value matters.
    if (!plat::ThreadJoin(thread, timeoutMs)) {
        ADD_FAILURE() << "the thread did not end";
        sim::Reset();
        if (!plat::ThreadJoin(thread, 60000)) {
            // Returning here would destroy the lambda, buffers and handles in the caller's frame
            // while the thread still uses them. Stopping the whole process is preferred to later
            // failures in unrelated tests.
            std::fprintf(stderr, "a test thread is stuck on the test's own data; stopping\n");
            std::abort();
        }
    }
    // The handle is spent after this, so callers must not close it again. The test's plain
    // variables written by the thread can be read without a lock from here on, because the thread
    // has ended.
    plat::ThreadClose(thread);
}

// Holds a thread at a point of the test's choosing, in real time.
struct Gate {
    void wait() {
        // The predicate covers a release that came before the wait, which then passes straight
        // through, and also spurious wake-ups of the condition variable.
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return open; });
    }
    void release() {
        {
            // The flag changes under the mutex so that a waiter cannot test it, miss the change
            // and then sleep through the notification. The gate stays open afterwards; a second
            // wait on it does not block.
            std::lock_guard<std::mutex> g(mutex);
            open = true;
        }
        cv.notify_all();
    }
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
};

// What the notification window's handler received.
struct Change {
    uintptr_t event;
    uint32_t type;
    // Keeps a null path apart from an empty one, as path holds "" in both cases. The raw
    // notification test relies on this to see that a change without a path arrives as null.
    bool hasPath;
    std::string path;
    // Compares member by member, so a test can check the whole of g_changes against an expected
    // list: order, count and content in one step.
    bool operator==(const Change&) const = default;
};
// Global because the window's handler is a plain function with no context argument.
// SimFixture::SetUp empties the list and zeroes the counter, so one test's changes do not show up
// in the next.
std::vector<Change> g_changes;
int g_openedFromHandler = 0;

// Copies the path into the record, so the list does not depend on the pointer once the handler has
// returned.
void RecordChange(uintptr_t event, uint32_t type, const char* path) {
    g_changes.push_back(Change{event, type, path != nullptr, path ? path : ""});
}

// Opens the arriving device from inside the handler, as the driver does.
void OpenOnArrival(uintptr_t event, uint32_t type, const char* path) {
    // Records the change first, so a failed open still leaves its trace in g_changes. Removals and
    // changes without a path go no further. The handle is closed at once, which lets the test
    // expect no open handles afterwards.
    RecordChange(event, type, path);
    if (event != plat::kDbtDeviceArrival || !path) return;
    uint32_t error = 0;
    if (plat::HidHandle h = plat::HidOpen(path, &error)) {
        ++g_openedFromHandler;
        plat::HidClose(h);
    }
}

// Base of the suites below. The reset puts the virtual clock back to 1000, which is why the tests
// can expect absolute times such as 1035, and it makes the calling thread the host. The check in
// TearDown means a test must end its threads itself, usually through End; a thread left behind
// would still use locals that are gone.
class SimFixture : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        g_changes.clear();
        g_openedFromHandler = 0;
    }
    void TearDown() override { EXPECT_EQ(sim::LiveThreads(), 0) << "a test left a thread running"; }
};

// ---- time --------------------------------------------------------------------------

class SimTime : public SimFixture {};

int g_ticks = 0;
void CORV_CALL CountTick(void*, unsigned, uintptr_t, uint32_t) { ++g_ticks; }

// The timer's period is 10, so from 1000 it falls due at 1010, 1020 and 1030 during the 35 ms
// sleep. The sleep itself runs none of them; Advance(0) moves no time but delivers the three at
// once. The next one, at 1040, is not yet due.
TEST_F(SimTime, HostSleepMovesTheClockAtOnceAndLeavesTimersToTheMessageLoop) {
    g_ticks = 0;
    uintptr_t id = plat::TimerSet(10, CountTick);
    plat::SleepMs(35);
    EXPECT_EQ(plat::TickCount(), 1035u);
    EXPECT_EQ(g_ticks, 0);
    sim::Advance(0);  // the message loop runs what fell due meanwhile
    EXPECT_EQ(g_ticks, 3);
    plat::TimerKill(id);
}

// Every mover takes the clock from 1000 to 1100, while the thread wants to wake at 1020, 1040 and
// 1060. Were the clock to jump straight to its target, the first wake would read 1100 instead. The
// table keeps the four ways of moving time to the same rule.
TEST_F(SimTime, EveryWayOfMovingTheClockStopsAtEachSleepersDueTime) {
    const struct {
        const char* name;
        std::function<void()> move;
    } movers[] = {
        {"Advance", [] { sim::Advance(100); }},
        {"host SleepMs", [] { plat::SleepMs(100); }},
        {"SetNow", [] { sim::SetNow(sim::Now() + 100); }},
        {"Advance in steps", [] { for (int i = 0; i < 10; ++i) sim::Advance(10); }},
    };
    for (const auto& m : movers) {
        SCOPED_TRACE(m.name);
        sim::Reset();
        std::vector<uint32_t> wakes;  // written by the thread only until it ends
        Task t([&] {
            for (int i = 0; i < 3; ++i) {
                plat::SleepMs(20);
                wakes.push_back(plat::TickCount());
            }
        });
        plat::ThreadHandle h = t.start();
        ASSERT_NE(h, nullptr);
        m.move();
        EXPECT_EQ(sim::Now(), 1100u);
        // A timeout of 0 matters: a longer join on the host would move the clock by itself and
        // could hide a thread that had not yet ended.
        EXPECT_TRUE(plat::ThreadJoin(h, 0)) << "the thread ended with the clock's move";
        End(h);
        EXPECT_EQ(wakes, (std::vector<uint32_t>{1020, 1040, 1060}));
    }
}

// Traced: the first sleep starts at 1000 and ends at 1030. The second starts there, not at 1045
// where Advance stops, so it is due at 1060. After 45 + 14 the clock is at 1059, and the last
// millisecond wakes the thread. Counting from 1045 would give 1075.
TEST_F(SimTime, ASleepIsCountedFromTheClockAtTheCall) {
    std::vector<uint32_t> wakes;
    Task t([&] {
        plat::SleepMs(30);
        wakes.push_back(plat::TickCount());
        plat::SleepMs(30);
        wakes.push_back(plat::TickCount());
    });
    plat::ThreadHandle h = t.start();
    sim::Advance(45);  // first wake at 1030; the second sleep runs from there
    sim::Advance(14);
    sim::Advance(1);
    EXPECT_TRUE(plat::ThreadJoin(h, 0));
    End(h);
    EXPECT_EQ(wakes, (std::vector<uint32_t>{1030, 1060}));
}

// Settle returns once the started thread is blocked, without moving the clock. The stage is atomic
// because the host reads it while the thread is still alive.
TEST_F(SimTime, SettleWaitsForANewThreadToBlock) {
    std::atomic<int> stage{0};
    Task t([&] {
        stage = 1;
        plat::SleepMs(20);
        stage = 2;
    });
    plat::ThreadHandle h = t.start();
    EXPECT_TRUE(sim::Settle());
    EXPECT_EQ(stage.load(), 1) << "it ran up to its sleep, and the clock has not moved";
    sim::Advance(20);
    EXPECT_EQ(stage.load(), 2);
    EXPECT_TRUE(plat::ThreadJoin(h, 0));
    End(h);
}

// ---- threads -----------------------------------------------------------------------

class SimThreads : public SimFixture {};

// The loop looks at stop only between sleeps. Settle puts it inside a sleep before the flag is
// set; without that, the thread could see the flag on its first look and end with no time passed,
// and the 20 ms check would fail. The join then has to move the clock to the sleep's end.
TEST_F(SimThreads, AHostJoinMovesTimeUntilTheLoopSeesItsStopFlag) {
    std::atomic<bool> stop{false};
    Task t([&] {
        while (!stop) plat::SleepMs(20);
    });
    plat::ThreadHandle h = t.start();
    EXPECT_TRUE(sim::Settle());
    stop = true;
    const uint32_t before = sim::Now();
    EXPECT_TRUE(plat::ThreadJoin(h, 2000));
    EXPECT_GE(sim::Now() - before, 20u) << "it could only end after its sleep";
    EXPECT_EQ(sim::LiveThreads(), 0);
    End(h);
}

// The first join uses up its 100 ms, from 1000 to 1100, with the thread still asleep until 6000.
// Giving up does not harm the handle: the second join on it carries time on to the wake-up and
// succeeds.
TEST_F(SimThreads, AHostJoinGivesUpAfterItsTimeoutInVirtualTime) {
    Task t([] { plat::SleepMs(5000); });
    plat::ThreadHandle h = t.start();
    EXPECT_FALSE(plat::ThreadJoin(h, 100));
    EXPECT_EQ(sim::Now(), 1100u);
    EXPECT_EQ(sim::LiveThreads(), 1);
    EXPECT_TRUE(plat::ThreadJoin(h, 10000));
    EXPECT_GE(sim::Now(), 6000u);
    End(h);
}

TEST_F(SimThreads, AJoinOffTheHostWaitsInRealTimeAndLeavesTheClock) {
    Gate gate;
    Task t([&] { gate.wait(); });
    plat::ThreadHandle h = t.start();
    // Both start at the opposite of what is expected, so a join that never ran cannot pass. The
    // gate opens only after the first join has timed out, so early is false however the threads
    // are scheduled.
    bool early = true, late = false;
    std::thread other([&] {
        early = plat::ThreadJoin(h, 20);
        gate.release();
        late = plat::ThreadJoin(h, 10000);
    });
    // A std::thread is joined by the standard library, not through plat, so this wait does not
    // move the virtual clock. The later check for 1000 depends on that.
    other.join();
    EXPECT_FALSE(early);
    EXPECT_TRUE(late);
    EXPECT_EQ(sim::Now(), 1000u);
    End(h);
}

// Once closed, the handle can no longer be joined, so the end of the thread is seen through
// LiveThreads. That wait is also what keeps gate, finished and the Task alive long enough for the
// thread.
TEST_F(SimThreads, ClosingARunningThreadLeavesItToFinish) {
    Gate gate;
    std::atomic<bool> finished{false};
    Task t([&] {
        gate.wait();
        finished = true;
    });
    plat::ThreadHandle h = t.start();
    plat::ThreadClose(h);
    EXPECT_EQ(sim::LiveThreads(), 1);
    gate.release();
    EXPECT_TRUE(sim::WaitFor([] { return sim::LiveThreads() == 0; }));
    EXPECT_TRUE(finished.load());
}

TEST_F(SimThreads, ClosingAnEndedThreadWithoutAJoinFreesIt) {
    Task t([] {});
    plat::ThreadHandle h = t.start();
    // Waits for the end without joining, so that ThreadClose is the one call that releases the
    // thread's record.
    ASSERT_TRUE(sim::WaitFor([] { return sim::LiveThreads() == 0; }));
    plat::ThreadClose(h);  // the sanitizers see a leak or a double free here
}

TEST_F(SimThreads, IdsAreSmallStableAndDistinctAndPriorityRequestsAreKeptPerThread) {
    const uint32_t host = plat::CurrentThreadId();
    EXPECT_EQ(plat::CurrentThreadId(), host);
    EXPECT_EQ(sim::HostThreadId(), host) << "the thread that reset the sim";
    plat::ThreadRaisePriority();  // the host has no record; nothing to see, nothing to break
    // Each thread writes its own element, and the host reads them after both joins, so plain
    // integers are enough.
    uint32_t seen[2] = {0, 0};
    Task raiser([&] {
        plat::ThreadRaisePriority();
        seen[0] = plat::CurrentThreadId();
    });
    Task plain([&] { seen[1] = plat::CurrentThreadId(); });
    plat::ThreadHandle a = raiser.start();
    plat::ThreadHandle b = plain.start();
    EXPECT_TRUE(plat::ThreadJoin(a, 1000));
    EXPECT_TRUE(plat::ThreadJoin(b, 1000));
    // The priority and the id are asked of threads that have ended. They are still known because
    // the handles are not closed until the two End calls.
    EXPECT_TRUE(sim::RaisedPriority(a));
    EXPECT_FALSE(sim::RaisedPriority(b));
    EXPECT_EQ(seen[0], sim::ThreadIdOf(a));
    EXPECT_EQ(seen[1], sim::ThreadIdOf(b));
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[0], host);
    EXPECT_NE(seen[1], host);
    EXPECT_LT(seen[0], 100000u);
    End(a);
    End(b);
}

// The thread waits in HidReadFinish when the reset comes. The reset pulls the device, the wait
// fails with the not-connected error and the thread returns, all before Reset does: LiveThreads is
// already 0 on the next line. error lives outside the lambda so the host can check it after End.
TEST_F(SimThreads, ResetEndsAReadThreadByPullingItsDevice) {
    sim::PlugDevice(Panel(1));
    plat::HidHandle dev = Open(PathOf(1));
    plat::HidIo io = plat::HidIoCreate();
    uint32_t error = 0;
    Task t([&] {
        uint8_t buf[64];
        uint32_t n = 0;
        if (plat::HidReadStart(dev, io, buf, sizeof buf, &n, &error) == plat::IoStart::Pending)
            plat::HidReadFinish(dev, io, &n, &error);
    });
    plat::ThreadHandle h = t.start();
    EXPECT_TRUE(sim::Settle());
    EXPECT_TRUE(sim::ReadPending(PathOf(1)));
    sim::Reset();
    EXPECT_EQ(sim::LiveThreads(), 0);
    EXPECT_TRUE(plat::ThreadJoin(h, 0));
    End(h);
    EXPECT_EQ(error, sim::kErrorDeviceNotConnected);
    plat::HidClose(dev);  // a handle from before the reset is still safe to close
    plat::HidIoDestroy(io);
}

// The reset wakes the sleeper, but the loop obeys only its own flag and goes back to sleep. Reset
// therefore returns with the thread still counted, and the test has to set the flag and join
// before TearDown.
TEST_F(SimThreads, ResetCountsAThreadThatWillNotStop) {
    std::atomic<bool> stop{false};
    Task t([&] {
        while (!stop) plat::SleepMs(20);
    });
    plat::ThreadHandle h = t.start();
    sim::Reset();  // gives it a bounded while, then reports it
    EXPECT_EQ(sim::LiveThreads(), 1);
    EXPECT_EQ(sim::Now(), 1000u) << "the clock is back at its start all the same";
    stop = true;
    EXPECT_TRUE(plat::ThreadJoin(h, 2000));
    End(h);
}

// ---- devices -----------------------------------------------------------------------

class SimDevices : public SimFixture {};

// Plugged in the order 3, keyboard, 2, 4, with 2 pulled again, the list must be 3, keyboard, 4.
// The keyboard has another vendor and is still listed: picking out the driver's own devices is
// left to the caller. Unit 5 comes after the snapshot and stays out of it.
TEST_F(SimDevices, EnumerationListsThePluggedDevicesInPlugOrder) {
    sim::VirtualDevice keyboard = Panel(1);
    keyboard.path = "\\\\?\\hid#vid_046d&pid_c31c&mi_00#7&1";
    keyboard.vendorId = 0x046D;
    sim::PlugDevice(Panel(3));
    sim::PlugDevice(keyboard);
    sim::PlugDevice(Panel(2));
    sim::PlugDevice(Panel(4));
    sim::UnplugDevice(PathOf(2));

    const std::vector<std::string> present = {PathOf(3), keyboard.path, PathOf(4)};

    plat::HidEnumeration set = plat::HidEnumBegin();
    sim::PlugDevice(Panel(5));  // after the snapshot
    std::vector<std::string> paths;
    uint32_t index = 0, size = 0;
    for (; plat::HidEnumMember(set, index, &size); ++index) {
        // Stops the test before present is indexed past its end, should the enumeration give more
        // members than expected.
        ASSERT_LT(index, present.size());
        // Eight spare bytes beyond the reported size act as a guard; the first of them must still
        // be '#' after the call.
        std::vector<char> block(size + 8, '#');
        // The size is a 4-byte header, the path and its NUL. For PathOf(3), with 27 characters,
        // that is 4 + 27 + 1 = 32. The caller needs it to allocate the block for HidEnumDetail,
        // which returns null when given one byte less.
        EXPECT_EQ(size, 4 + present[index].size() + 1);
        EXPECT_EQ(plat::HidEnumDetail(set, index, block.data(), size - 1), nullptr) << "a block too small";
        const char* path = plat::HidEnumDetail(set, index, block.data(), size);
        ASSERT_EQ(path, block.data() + 4) << "the path lives inside the block";
        EXPECT_EQ(block[size], '#') << "nothing written past the block";
        // The path points into block, which goes away at the end of this turn, so the text is
        // copied.
        paths.emplace_back(path);
    }
    plat::HidEnumEnd(set);
    EXPECT_EQ(paths, present);
}

TEST_F(SimDevices, OpensSucceedOrFailAsWindowsWould) {
    // shape alters the device before it is plugged, and error is compared only where opens is
    // false. A refusing device gives 5 unless the test sets openError, as the row with 32 does. A
    // device that was pulled gives the same error as one that was never there.
    const struct {
        const char* name;
        std::function<void(sim::VirtualDevice&)> shape;
        bool plug, unplug;
        bool upperCase;
        bool opens;
        uint32_t error;
    } cases[] = {
        {"plugged", [](sim::VirtualDevice&) {}, true, false, false, true, 0},
        {"path in other case", [](sim::VirtualDevice&) {}, true, false, true, true, 0},
        {"refuses like a keyboard", [](sim::VirtualDevice& v) { v.failOpen = true; }, true, false, false, false, 5},
        {"refuses with its own error",
         [](sim::VirtualDevice& v) {
             v.failOpen = true;
             v.openError = 32;
         },
         true, false, false, false, 32},
        {"never plugged", [](sim::VirtualDevice&) {}, false, false, false, false, 2},
        {"pulled out", [](sim::VirtualDevice&) {}, true, true, false, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Reset();
        sim::VirtualDevice v = Panel(1);
        c.shape(v);
        if (c.plug) sim::PlugDevice(v);
        if (c.unplug) sim::UnplugDevice(v.path);
        std::string path = v.path;
        // The cast to unsigned char is required: toupper is undefined for a negative char. The
        // open uses the changed path, while OpenHandles below is asked with the original one, so
        // the row also shows that both spellings reach the same device.
        if (c.upperCase)
            for (char& ch : path) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        uint32_t error = 0;
        plat::HidHandle h = plat::HidOpen(path.c_str(), &error);
        EXPECT_EQ(h != nullptr, c.opens);
        if (!c.opens) {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_EQ(sim::OpenHandles(v.path), c.opens ? 1 : 0);
        if (h) plat::HidClose(h);
        EXPECT_EQ(sim::OpenHandlesTotal(), 0);
    }
}

// The lengths differ from one another, so a mixed-up field would show, and 0 is passed on as it
// is. The bad device still opens: its failures belong to the two queries, and just one of them,
// HidGetAttributes, reports an error code.
TEST_F(SimDevices, AttributesAndCapsComeFromTheDeviceOrFailAsAsked) {
    sim::VirtualDevice good = Panel(1, 0xB201);
    good.version = 0x0203;
    good.inputReportLength = 200;
    good.outputReportLength = 0;
    good.featureReportLength = 21;
    sim::VirtualDevice bad = Panel(2);
    bad.failAttributes = true;
    bad.attributesError = 87;
    bad.failCaps = true;
    sim::PlugDevice(good);
    sim::PlugDevice(bad);
    plat::HidHandle g = Open(good.path), b = Open(bad.path);
    ASSERT_NE(g, nullptr);
    ASSERT_NE(b, nullptr);

    plat::HidAttributes a{};
    plat::HidCaps caps{};
    uint32_t error = 0;
    ASSERT_TRUE(plat::HidGetAttributes(g, &a, &error));
    EXPECT_EQ(a.vendorId, 0x0689);
    EXPECT_EQ(a.productId, 0xB201);
    EXPECT_EQ(a.version, 0x0203);
    ASSERT_TRUE(plat::HidGetCaps(g, &caps));
    EXPECT_EQ(caps.inputReportLength, 200);
    EXPECT_EQ(caps.outputReportLength, 0);
    EXPECT_EQ(caps.featureReportLength, 21);

    EXPECT_FALSE(plat::HidGetAttributes(b, &a, &error));
    EXPECT_EQ(error, 87u);
    EXPECT_FALSE(plat::HidGetCaps(b, &caps));
    plat::HidClose(g);
    plat::HidClose(b);
}

TEST_F(SimDevices, StringsHonourTheWideBufferAndTheOutputBuffer) {
    constexpr size_t kGuard = 8;
    // bufferBytes is the size in bytes of the wide buffer the string is first fetched into, at two
    // bytes a character. "Panel" with its NUL needs 6 * 2 = 12, so 12 works and 10 fails as a
    // whole instead of cutting the text. outSize is the caller's narrow buffer including the NUL;
    // here the text is cut, so 3 leaves "Pa" and 1 leaves an empty string.
    const struct {
        plat::HidString which;
        int bufferBytes;
        int outSize;
        bool noSerial;
        std::string expected;
    } cases[] = {
        {plat::HidString::Product, 256, 64, false, "Panel"},
        {plat::HidString::Product, 12, 64, false, "Panel"},  // five wide characters and the NUL
        {plat::HidString::Product, 10, 64, false, ""},  // too small for the whole string: the call fails
        {plat::HidString::Product, 2, 64, false, ""},
        {plat::HidString::Product, 0, 64, false, ""},
        {plat::HidString::Product, 256, 3, false, "Pa"},
        {plat::HidString::Product, 256, 1, false, ""},
        {plat::HidString::Manufacturer, 256, 64, false, "Halvex"},
        {plat::HidString::Serial, 256, 64, false, "0001"},
        {plat::HidString::Serial, 256, 64, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.which) << " " << c.bufferBytes << "/" << c.outSize);
        sim::Reset();
        sim::VirtualDevice v = Panel(1);
        if (c.noSerial) v.serial.clear();
        sim::PlugDevice(v);
        plat::HidHandle h = Open(v.path);
        ASSERT_NE(h, nullptr);
        // Filled with a byte that is not 0, so the comparison below also proves that a terminator
        // was written, even when the fetch failed or the device has no serial. The last kGuard
        // bytes lie beyond the size passed in and must keep the fill.
        std::vector<char> out(c.outSize + kGuard, '\xCC');
        plat::HidGetString(h, c.which, c.bufferBytes, out.data(), c.outSize);
        EXPECT_EQ(std::string(out.data()), c.expected);
        for (size_t i = c.outSize; i < out.size(); ++i) EXPECT_EQ(out[i], '\xCC') << "written past out at " << i;
        plat::HidClose(h);
    }
}

// Queued reports complete a read at its start, in feeding order, and leave nothing in flight. With
// the queue empty the read goes Pending, and the next FeedInput writes straight into its buffer,
// to be collected once by HidReadFinish. The HidIo takes a new read only when its previous one is
// over.
TEST_F(SimDevices, AReadTakesQueuedInputAtOnceOrWaitsForIt) {
    sim::PlugDevice(PanelReading(1, 16));
    plat::HidHandle h = Open(PathOf(1));
    plat::HidIo io = plat::HidIoCreate();
    uint8_t buf[16 + 4];
    uint32_t n = 0, error = 0;

    sim::FeedInput(PathOf(1), Report(0x10, 16));
    sim::FeedInput(PathOf(1), Report(0x20, 16));
    for (uint8_t first : {0x10, 0x20}) {
        ASSERT_EQ(plat::HidReadStart(h, io, buf, 16, &n, &error), plat::IoStart::Done);
        EXPECT_EQ(n, 16u);
        EXPECT_EQ(Bytes(buf, buf + n), Report(first, 16)) << "in the order fed";
    }
    EXPECT_FALSE(sim::ReadPending(PathOf(1)));
    ASSERT_EQ(plat::HidReadStart(h, io, buf, 16, &n, &error), plat::IoStart::Pending);
    EXPECT_EQ(error, plat::kErrorIoPending);
    EXPECT_TRUE(sim::ReadPending(PathOf(1)));
    EXPECT_EQ(plat::HidReadStart(h, io, buf, 16, &n, &error), plat::IoStart::Failed) << "one read per HidIo";
    EXPECT_EQ(error, sim::kErrorBusy);
    sim::FeedInput(PathOf(1), Report(0x30, 16));
    EXPECT_FALSE(sim::ReadPending(PathOf(1)));
    ASSERT_TRUE(plat::HidReadFinish(h, io, &n, &error));
    EXPECT_EQ(Bytes(buf, buf + n), Report(0x30, 16));
    EXPECT_FALSE(plat::HidReadFinish(h, io, &n, &error)) << "nothing in flight any more";
    EXPECT_EQ(error, plat::kErrorIoIncomplete);
    plat::HidClose(h);
    plat::HidIoDestroy(io);
}

TEST_F(SimDevices, AReadCopiesNoMoreThanItAskedForNorMoreThanTheReport) {
    // count is the smaller of length and report: a 10-byte report in a 64-byte read gives 10, a
    // 64-byte report in an 8-byte read gives 8. Both routes are tried, since queued input is
    // copied at the read's start and a pending read is filled by FeedInput.
    const struct {
        uint32_t length;
        size_t report;
        bool pending;
        uint32_t count;
    } cases[] = {
        {64, 10, false, 10}, {8, 64, false, 8}, {64, 10, true, 10}, {8, 64, true, 8}, {21, 21, true, 21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " of " << c.report << (c.pending ? " pending" : " queued"));
        sim::Reset();
        sim::PlugDevice(PanelReading(1, static_cast<uint16_t>(c.length)));
        plat::HidHandle h = Open(PathOf(1));
        plat::HidIo io = plat::HidIoCreate();
        // Sixteen bytes longer than the read and filled with 0xCC. The check from n onwards covers
        // both the unused end of a short read and the bytes past the requested length.
        std::vector<uint8_t> buf(c.length + 16, 0xCC);
        uint32_t n = 0, error = 0;
        if (!c.pending) sim::FeedInput(PathOf(1), Report(1, c.report));
        plat::IoStart start = plat::HidReadStart(h, io, buf.data(), c.length, &n, &error);
        if (c.pending) {
            ASSERT_EQ(start, plat::IoStart::Pending);
            sim::FeedInput(PathOf(1), Report(1, c.report));
            ASSERT_TRUE(plat::HidReadFinish(h, io, &n, &error));
        } else {
            ASSERT_EQ(start, plat::IoStart::Done);
        }
        EXPECT_EQ(n, c.count);
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + n), Report(1, c.count));
        for (size_t i = n; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xCC) << "written past the report at " << i;
        plat::HidClose(h);
        plat::HidIoDestroy(io);
    }
}

// The HID class driver keeps 32 input reports while nobody reads, or the
// count HidD_SetNumInputBuffers gave it (2 to 512), dropping the oldest
// beyond.
TEST_F(SimDevices, AFullInputQueueDropsItsOldestReport) {
    // kept is the queue size after the request. 1 and 513 lie just outside the accepted range; the
    // call returns false and the queue keeps its former limit.
    const struct {
        uint32_t asked;  // 0: never asked
        bool taken;
        size_t kept;
    } cases[] = {
        {0, false, sim::kInputQueueLimit}, {512, true, 512}, {2, true, 2}, {1, false, sim::kInputQueueLimit},
        {513, false, sim::kInputQueueLimit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        sim::Reset();
        sim::PlugDevice(PanelReading(1, 1));
        plat::HidHandle h = Open(PathOf(1));
        plat::HidIo io = plat::HidIoCreate();
        if (c.asked) {
            EXPECT_EQ(plat::HidSetInputBuffers(h, c.asked), c.taken);
        }
        // Five more than fit, so reports 0 to 4 are dropped and the first one read is 5. A report
        // holds just the low byte of its number: with 512 kept, 517 are fed and the last, 516,
        // reads as 4, hence the mask on the expected value.
        const int fed = static_cast<int>(c.kept) + 5;
        for (int i = 0; i < fed; ++i) sim::FeedInput(PathOf(1), Bytes{static_cast<uint8_t>(i)});
        std::vector<int> got;
        uint8_t b = 0;
        uint32_t n = 0, error = 0;
        while (plat::HidReadStart(h, io, &b, 1, &n, &error) == plat::IoStart::Done) got.push_back(b);
        ASSERT_EQ(got.size(), c.kept);
        EXPECT_EQ(got.front(), 5);
        EXPECT_EQ(got.back(), (fed - 1) & 0xFF);
        // The loop above ends when a read finds the queue empty, and that read is now Pending with
        // b as its buffer. It has to be cancelled before b and io go away.
        plat::HidCancel(h, io);
        plat::HidClose(h);
        plat::HidIoDestroy(io);
    }
}

// A device thread's sleep ends at the first tick of the timer resolution at
// or after its due time, as Windows wakes it.
TEST_F(SimDevices, SleepsEndAtATickOfTheTimerResolution) {
    // Ticks lie at multiples of the resolution on the clock itself, not counted from the start of
    // the sleep. At 16, a sleep of 5 is due at 1005 and ends at the tick 1008; 20 is due at 1020
    // and ends at 1024; 24 is due exactly on 1024 and waits no longer.
    const struct {
        uint32_t resolution, sleep, woke;  // woke: virtual ms after the start at 1000
    } cases[] = {{1, 5, 5}, {16, 5, 8}, {16, 20, 24}, {16, 24, 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sleep << " ms at " << c.resolution);
        sim::Reset();
        sim::SetTimerResolution(c.resolution);
        std::atomic<uint32_t> woke{0};
        Task task([&] {
            plat::SleepMs(c.sleep);
            woke = plat::TickCount();
        });
        plat::ThreadHandle t = task.start();
        ASSERT_TRUE(sim::Settle());
        sim::Advance(100);
        ASSERT_TRUE(plat::ThreadJoin(t, 1000));
        plat::ThreadClose(t);
        EXPECT_EQ(woke.load(), 1000 + c.woke);
    }
    // Later tests expect wake-ups such as 1020 or 1005, which are not multiples of 16, so the
    // resolution goes back to 1.
    sim::SetTimerResolution(1);
}

// A read in flight on a device thread, ended each way the device layer meets.
TEST_F(SimDevices, APendingReadOnADeviceThreadEndsAsItsDeviceSays) {
    enum class Ending { Input, Cancel, Unplug, Close };
    const struct {
        const char* name;
        Ending end;
        bool ok;
        uint32_t error;
    } cases[] = {
        {"input", Ending::Input, true, 0},
        {"cancel", Ending::Cancel, false, plat::kErrorOperationAborted},
        {"unplug", Ending::Unplug, false, sim::kErrorDeviceNotConnected},
        {"close", Ending::Close, false, sim::kErrorInvalidHandle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Reset();
        sim::PlugDevice(Panel(1));
        plat::HidHandle h = Open(PathOf(1));
        plat::HidIo io = plat::HidIoCreate();
        uint8_t buf[64] = {};
        // Starts at a value no row expects, so a thread that never reached its read cannot pass.
        // start, ok and n are read on the host only after End.
        plat::IoStart start = plat::IoStart::Failed;
        bool ok = false;
        uint32_t n = 0, error = 0;
        Task t([&] {
            start = plat::HidReadStart(h, io, buf, sizeof buf, &n, &error);
            if (start == plat::IoStart::Pending) ok = plat::HidReadFinish(h, io, &n, &error);
        });
        plat::ThreadHandle th = t.start();
        // The read must be in flight before the ending is applied. A report fed earlier would be
        // queued and make the read Done, and an earlier cancel would find nothing to stop.
        EXPECT_TRUE(sim::Settle()) << "the thread blocks in its read";
        EXPECT_TRUE(sim::ReadPending(PathOf(1)));
        switch (c.end) {
            case Ending::Input: sim::FeedInput(PathOf(1), Report(7, 3)); break;
            case Ending::Cancel: plat::HidCancel(h, io); break;
            case Ending::Unplug: sim::UnplugDevice(PathOf(1)); break;
            case Ending::Close: plat::HidClose(h); break;
        }
        End(th, 1000);
        EXPECT_EQ(start, plat::IoStart::Pending);
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(n, 3u);
            EXPECT_EQ(Bytes(buf, buf + 3), Report(7, 3));
        } else {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_FALSE(sim::ReadPending(PathOf(1)));
        // In the Close row the switch has already closed the handle.
        if (c.end != Ending::Close) plat::HidClose(h);
        plat::HidIoDestroy(io);
    }
}

// A cancel works on the pair of handle and HidIo. Two handles are open on the same device, and
// neither the other handle with this HidIo nor this handle with an idle HidIo touches the read;
// the matching pair ends it. Closing one handle leaves the other counted.
TEST_F(SimDevices, ACancelReachesOnlyTheReadStartedThroughItsHandle) {
    sim::PlugDevice(PanelReading(1, 8));
    plat::HidHandle a = Open(PathOf(1)), b = Open(PathOf(1));
    EXPECT_EQ(sim::OpenHandles(PathOf(1)), 2);
    plat::HidIo io = plat::HidIoCreate(), idle = plat::HidIoCreate();
    uint8_t buf[8];
    uint32_t n = 0, error = 0;
    ASSERT_EQ(plat::HidReadStart(a, io, buf, sizeof buf, &n, &error), plat::IoStart::Pending);
    plat::HidCancel(b, io);     // another handle's operation
    plat::HidCancel(a, idle);   // nothing in flight: no effect
    EXPECT_TRUE(sim::ReadPending(PathOf(1)));
    plat::HidCancel(a, io);
    EXPECT_FALSE(sim::ReadPending(PathOf(1)));
    EXPECT_FALSE(plat::HidReadFinish(a, io, &n, &error));
    EXPECT_EQ(error, plat::kErrorOperationAborted);
    plat::HidClose(a);
    EXPECT_EQ(sim::OpenHandles(PathOf(1)), 1);
    plat::HidClose(b);
    EXPECT_EQ(sim::OpenHandlesTotal(), 0);
    plat::HidIoDestroy(io);
    plat::HidIoDestroy(idle);
}

TEST_F(SimDevices, WritesAreCapturedAsTheDeviceTakesThem) {
    using W = sim::VirtualDevice::Write;
    // Done and Pending differ in what the caller is told, not in what the device records: both are
    // captured. A Pending start also sets an error code, so a caller has to go by the returned
    // state and not by error alone. A failed write leaves no record.
    const struct {
        const char* name;
        W write;
        plat::IoStart start;
        uint32_t error;
        bool captured;
    } cases[] = {
        {"done", W::Done, plat::IoStart::Done, 0, true},
        {"pending", W::Pending, plat::IoStart::Pending, plat::kErrorIoPending, true},
        {"fails", W::Fails, plat::IoStart::Failed, 1784, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Reset();
        sim::VirtualDevice v = Panel(1);
        v.write = c.write;
        v.writeError = 1784;
        sim::PlugDevice(v);
        plat::HidHandle h = Open(v.path);
        plat::HidIo io = plat::HidIoCreate();
        for (uint8_t first : {0x40, 0x50}) {
            uint32_t error = 0;
            // The report is a temporary that is gone after this statement. The captured bytes
            // checked below can be right for the Pending row only because they are taken during
            // the call.
            EXPECT_EQ(plat::HidWriteStart(h, io, Report(first, 21).data(), 21, &error), c.start);
            EXPECT_EQ(error, c.error);
            plat::HidWriteWait(io, 1000);  // returns at once: the clock does not move
        }
        EXPECT_EQ(sim::Now(), 1000u);
        const std::vector<Bytes> expected =
            c.captured ? std::vector<Bytes>{Report(0x40, 21), Report(0x50, 21)} : std::vector<Bytes>{};
        EXPECT_EQ(sim::OutputReports(v.path), expected);
        EXPECT_TRUE(sim::FeatureReports(v.path).empty());
        plat::HidClose(h);
        plat::HidIoDestroy(io);
    }
}

// A follower that takes the output a piece at a time sees every write once,
// loses only what the capture limit dropped, and starts over with a new plug.
TEST_F(SimDevices, OutputsCanBeFollowedByWriteNumber) {
    sim::PlugDevice(Panel(1));
    plat::HidHandle h = Open(PathOf(1));
    plat::HidIo io = plat::HidIoCreate();
    auto write = [&](uint8_t first) {
        uint32_t error = 0;
        plat::HidWriteStart(h, io, Report(first, 21).data(), 21, &error);
    };
    // Starts at a value no count here has, to show that next is written even when there is nothing
    // to return.
    uint64_t next = 99;
    EXPECT_TRUE(sim::OutputReportsFrom(PathOf(1), 0, &next).empty());
    EXPECT_EQ(next, 0u);
    for (uint8_t first : {0x10, 0x20, 0x30}) write(first);
    EXPECT_EQ(sim::OutputReportsFrom(PathOf(1), 0, &next), (std::vector<Bytes>{Report(0x10, 21), Report(0x20, 21), Report(0x30, 21)}));
    EXPECT_EQ(next, 3u);
    // Writes are numbered from 0 and next is the number the following write will have. After three
    // writes next is 3, asking from 2 gives the third one alone, and asking from 3 gives nothing.
    // A follower passes the returned next back as its new start.
    EXPECT_EQ(sim::OutputReportsFrom(PathOf(1), 2, &next), std::vector<Bytes>{Report(0x30, 21)});
    EXPECT_TRUE(sim::OutputReportsFrom(PathOf(1), 3, &next).empty());

    // Past the capture limit the oldest are gone; the numbering goes on.
    for (size_t i = 0; i < sim::kCaptureLimit; ++i) write(0x40);
    // kCaptureLimit + 3 writes have been made and kCaptureLimit are held. Asking from 0 is still
    // allowed: it gives the oldest held report first, so a follower can find the loss by comparing
    // the size of the list with the step in next.
    auto tail = sim::OutputReportsFrom(PathOf(1), 0, &next);
    EXPECT_EQ(next, sim::kCaptureLimit + 3);
    ASSERT_EQ(tail.size(), sim::kCaptureLimit);
    EXPECT_EQ(tail.front(), Report(0x40, 21)) << "the three first writes were dropped";
    EXPECT_EQ(sim::OutputReportsFrom(PathOf(1), next - 1, &next).size(), 1u);
    plat::HidClose(h);

    sim::UnplugDevice(PathOf(1));
    sim::PlugDevice(Panel(1));
    EXPECT_TRUE(sim::OutputReportsFrom(PathOf(1), 0, &next).empty());
    EXPECT_EQ(next, 0u) << "a new plug counts from 0";
    plat::HidIoDestroy(io);
}

// Counts the queue, not the history: three fed and one read leaves two. A pulled device and a path
// that was never plugged both give 0, so a 0 does not prove that the device is present.
TEST_F(SimDevices, InputWaitingCountsReportsNoReadHasTaken) {
    sim::PlugDevice(PanelReading(1, 1));
    plat::HidHandle h = Open(PathOf(1));
    plat::HidIo io = plat::HidIoCreate();
    EXPECT_EQ(sim::InputWaiting(PathOf(1)), 0u);
    for (uint8_t i = 0; i < 3; ++i) sim::FeedInput(PathOf(1), Bytes{i});
    EXPECT_EQ(sim::InputWaiting(PathOf(1)), 3u);
    uint8_t b = 0;
    uint32_t n = 0, error = 0;
    ASSERT_EQ(plat::HidReadStart(h, io, &b, 1, &n, &error), plat::IoStart::Done);
    EXPECT_EQ(sim::InputWaiting(PathOf(1)), 2u);
    sim::UnplugDevice(PathOf(1));
    EXPECT_EQ(sim::InputWaiting(PathOf(1)), 0u) << "a pulled device holds nothing";
    EXPECT_EQ(sim::InputWaiting(PathOf(9)), 0u);
    plat::HidClose(h);
    plat::HidIoDestroy(io);
}

// Feature reports have a record of their own, apart from output reports. A refused one returns the
// device's chosen error and is not recorded.
TEST_F(SimDevices, FeatureReportsAreCapturedOrFailAsAsked) {
    sim::VirtualDevice taker = Panel(1), refuser = Panel(2);
    refuser.failSetFeature = true;
    refuser.setFeatureError = 1167;
    sim::PlugDevice(taker);
    sim::PlugDevice(refuser);
    plat::HidHandle t = Open(taker.path), r = Open(refuser.path);
    uint32_t error = 0;
    EXPECT_TRUE(plat::HidSetFeature(t, Report(3, 21).data(), 21, &error));
    EXPECT_FALSE(plat::HidSetFeature(r, Report(3, 21).data(), 21, &error));
    EXPECT_EQ(error, 1167u);
    EXPECT_EQ(sim::FeatureReports(taker.path), std::vector<Bytes>{Report(3, 21)});
    EXPECT_TRUE(sim::FeatureReports(refuser.path).empty());
    EXPECT_TRUE(sim::OutputReports(taker.path).empty());
    plat::HidClose(t);
    plat::HidClose(r);
}

// A handle belongs to one plugging of a device, not to its path. After the same path is plugged
// again, reads, writes, features and attributes through the old handle still fail as not
// connected, and the driver has to open the path anew.
TEST_F(SimDevices, AHandleToAPulledDeviceStaysDeadAfterItComesBack) {
    sim::PlugDevice(Panel(1));
    plat::HidHandle old = Open(PathOf(1));
    plat::HidIo io = plat::HidIoCreate();
    uint32_t error = 0, n = 0;
    ASSERT_EQ(plat::HidWriteStart(old, io, Report(1, 21).data(), 21, &error), plat::IoStart::Done);
    sim::UnplugDevice(PathOf(1));
    EXPECT_EQ(sim::OutputReports(PathOf(1)).size(), 1u) << "still readable once pulled";
    EXPECT_EQ(sim::OpenHandles(PathOf(1)), 1) << "the driver has yet to close it";
    sim::FeedInput(PathOf(1), Report(1, 8));  // nobody to take it

    sim::PlugDevice(Panel(1));
    uint8_t buf[64];
    plat::HidAttributes a{};
    EXPECT_EQ(plat::HidReadStart(old, io, buf, sizeof buf, &n, &error), plat::IoStart::Failed);
    EXPECT_EQ(error, sim::kErrorDeviceNotConnected);
    EXPECT_EQ(plat::HidWriteStart(old, io, Report(1, 21).data(), 21, &error), plat::IoStart::Failed);
    EXPECT_EQ(error, sim::kErrorDeviceNotConnected);
    EXPECT_FALSE(plat::HidSetFeature(old, Report(1, 21).data(), 21, &error));
    EXPECT_EQ(error, sim::kErrorDeviceNotConnected);
    EXPECT_FALSE(plat::HidGetAttributes(old, &a, &error));
    EXPECT_EQ(error, sim::kErrorDeviceNotConnected);

    plat::HidHandle fresh = Open(PathOf(1));
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(sim::OutputReports(PathOf(1)).empty()) << "a new plug starts a new record";
    EXPECT_EQ(plat::HidReadStart(fresh, io, buf, sizeof buf, &n, &error), plat::IoStart::Pending)
        << "input fed while it was out is gone";
    // The read is in flight into buf, a local; cancelling ends it before buf and io go away.
    plat::HidCancel(fresh, io);
    // The dead handle still counts beside the fresh one until it is closed, so a handle the driver
    // forgot to close after a removal shows up in this number.
    EXPECT_EQ(sim::OpenHandles(PathOf(1)), 2);
    plat::HidClose(old);
    plat::HidClose(fresh);
    plat::HidIoDestroy(io);
}

// After a reset the old handle no longer counts as open, and the path has neither record nor
// device. Using the handle fails as not connected instead of touching freed state, so cleanup code
// may run after a reset.
TEST_F(SimDevices, ResetPullsEverythingAndKeepsOldHandlesSafe) {
    sim::PlugDevice(Panel(1));
    plat::HidHandle h = Open(PathOf(1));
    plat::HidIo io = plat::HidIoCreate();
    uint32_t error = 0, n = 0;
    plat::HidWriteStart(h, io, Report(1, 21).data(), 21, &error);
    sim::FeedInput(PathOf(1), Report(1, 8));
    sim::Reset();
    EXPECT_EQ(sim::OpenHandlesTotal(), 0);
    EXPECT_TRUE(sim::OutputReports(PathOf(1)).empty());
    plat::HidEnumeration set = plat::HidEnumBegin();
    uint32_t size = 0;
    EXPECT_FALSE(plat::HidEnumMember(set, 0, &size));
    plat::HidEnumEnd(set);
    uint8_t buf[8];
    EXPECT_EQ(plat::HidReadStart(h, io, buf, sizeof buf, &n, &error), plat::IoStart::Failed);
    EXPECT_EQ(error, sim::kErrorDeviceNotConnected);
    plat::HidClose(h);
    plat::HidClose(h);  // a second close of the same handle is ignored, as an invalid handle is
    plat::HidIoDestroy(io);
}

// The loops the device layer runs, on the virtual clock.
TEST_F(SimDevices, AReadLoopTakesEachReportAtItsVirtualTime) {
    sim::PlugDevice(Panel(1));
    plat::HidHandle h = Open(PathOf(1));
    plat::HidIo io = plat::HidIoCreate();
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<std::pair<uint32_t, Bytes>> got;
    uint32_t lastError = 0;
    Task reader([&] {
        plat::ThreadRaisePriority();
        uint8_t buf[64];
        // The outer loop starts again after a failure, following a 20 ms pause; the inner one
        // takes reports 5 ms apart. A failed start and a failed finish both end up as Failed, so
        // they share one way out that keeps the error.
        while (!stop) {
            for (;;) {
                uint32_t n = 0, error = 0;
                plat::IoStart s = plat::HidReadStart(h, io, buf, sizeof buf, &n, &error);
                if (s == plat::IoStart::Pending && !plat::HidReadFinish(h, io, &n, &error)) s = plat::IoStart::Failed;
                if (s == plat::IoStart::Failed) {
                    lastError = error;
                    break;
                }
                {
                    // The host looks at got while this thread is still running, so the list needs
                    // the lock. lastError needs none, as it is read after End.
                    std::lock_guard<std::mutex> g(mutex);
                    got.emplace_back(plat::TickCount(), Bytes(buf, buf + n));
                }
                plat::SleepMs(5);
            }
            if (!stop) plat::SleepMs(20);
        }
    });
    plat::ThreadHandle th = reader.start();
    EXPECT_TRUE(sim::Settle());
    EXPECT_TRUE(sim::ReadPending(PathOf(1)));
    sim::FeedInput(PathOf(1), Report(1, 64));  // completes the read in flight
    sim::FeedInput(PathOf(1), Report(2, 64));  // waits: the loop is pacing itself
    // The first report is taken at 1000 and the thread then sleeps until 1005, when it finds the
    // second one queued. After that it sleeps until 1010 and starts a read that finds nothing and
    // stays in flight.
    sim::Advance(5);
    sim::Advance(5);
    {
        std::lock_guard<std::mutex> g(mutex);
        const std::vector<std::pair<uint32_t, Bytes>> expected = {{1000, Report(1, 64)}, {1005, Report(2, 64)}};
        EXPECT_EQ(got, expected);
    }
    EXPECT_TRUE(sim::ReadPending(PathOf(1))) << "reading again at 1010";
    EXPECT_TRUE(sim::RaisedPriority(th));

    // The flag must be set before the cancel. The other way round, the loop could see stop still
    // false, pause and start a new read that no cancel would end, and the join would run out.
    stop = true;
    plat::SleepMs(10);
    plat::HidCancel(h, io);
    EXPECT_TRUE(plat::ThreadJoin(th, 2000));
    End(th);
    EXPECT_EQ(lastError, plat::kErrorOperationAborted);
    plat::HidClose(h);
    plat::HidIoDestroy(io);
    EXPECT_EQ(sim::OpenHandlesTotal(), 0);
}

TEST_F(SimDevices, AWriteLoopWritesOncePerTurnOfItsSleep) {
    sim::PlugDevice(Panel(1));
    plat::HidHandle h = Open(PathOf(1));
    plat::HidIo io = plat::HidIoCreate();
    std::atomic<bool> stop{false};
    Task writer([&] {
        while (!stop) {
            uint32_t now = plat::TickCount(), error = 0;
            uint8_t report[21] = {};
            // The time goes into the first four bytes in the machine's own byte order. The host
            // copies it out the same way, so no conversion is needed.
            std::memcpy(report, &now, sizeof now);
            plat::HidWriteStart(h, io, report, sizeof report, &error);
            plat::SleepMs(20);
        }
    });
    plat::ThreadHandle th = writer.start();
    sim::Advance(100);
    std::vector<uint32_t> stamps;
    for (const Bytes& r : sim::OutputReports(PathOf(1))) {
        uint32_t t = 0;
        std::memcpy(&t, r.data(), sizeof t);
        stamps.push_back(t);
    }
    // Six stamps for 100 ms: the write at 1000 comes before the first sleep, and the one at 1100
    // falls on the very end of the move and is still made before Advance returns. The thread then
    // sleeps until 1120, and the join below carries the clock there.
    EXPECT_EQ(stamps, (std::vector<uint32_t>{1000, 1020, 1040, 1060, 1080, 1100}));
    stop = true;
    EXPECT_TRUE(plat::ThreadJoin(th, 2000));
    End(th);
    plat::HidClose(h);
    plat::HidIoDestroy(io);
}

// ---- notifications -------------------------------------------------------------------

class SimNotify : public SimFixture {};

// Two changes get through out of all the plugging here, both for unit 3. Unit 1 comes before the
// registration and leaves after it, units 2 and 9 have nothing to tell, and unit 4 arrives when no
// registration is left. Comparing the whole list also catches a change too many.
TEST_F(SimNotify, ArrivalAndRemovalReachOnlyARegisteredWindow) {
    void* window = plat::NotifyWindowCreate("CorvaneNotify", "Corvane", RecordChange);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(sim::NotificationWindow(), window);
    sim::PlugDevice(Panel(1));  // not registered yet
    uint32_t error = 0;
    void* reg = plat::NotifyRegister(window, &error);
    ASSERT_NE(reg, nullptr);
    EXPECT_TRUE(sim::NotificationRegistered());
    sim::PlugDevice(Panel(2), false);  // asked not to tell
    sim::PlugDevice(Panel(3));
    sim::UnplugDevice(PathOf(2), false);
    sim::UnplugDevice(PathOf(3));
    sim::UnplugDevice(PathOf(9));  // never there: nothing to tell
    plat::NotifyUnregister(reg);
    EXPECT_FALSE(sim::NotificationRegistered());
    sim::UnplugDevice(PathOf(1));  // no longer registered
    sim::PlugDevice(Panel(4));
    plat::NotifyWindowDestroy(window);
    EXPECT_EQ(sim::NotificationWindow(), nullptr);
    EXPECT_EQ(g_changes, (std::vector<Change>{
                             {plat::kDbtDeviceArrival, plat::kDbtDevtypDeviceInterface, true, PathOf(3)},
                             {plat::kDbtDeviceRemoveComplete, plat::kDbtDevtypDeviceInterface, true, PathOf(3)},
                         }));
}

// The handler runs inside PlugDevice, so the counter can be checked on the next line. The device
// must already be open to use when the handler is called; announcing it before it can be opened
// would leave the counter at 0.
TEST_F(SimNotify, TheHandlerMayOpenTheArrivingDevice) {
    void* window = plat::NotifyWindowCreate("CorvaneNotify", "Corvane", OpenOnArrival);
    uint32_t error = 0;
    void* reg = plat::NotifyRegister(window, &error);
    sim::PlugDevice(Panel(1));
    EXPECT_EQ(g_openedFromHandler, 1);
    EXPECT_EQ(sim::OpenHandlesTotal(), 0);
    plat::NotifyUnregister(reg);
    plat::NotifyWindowDestroy(window);
}

TEST_F(SimNotify, RegistrationFailsAsAskedOrForAWrongWindow) {
    void* window = plat::NotifyWindowCreate("CorvaneNotify", "Corvane", RecordChange);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(plat::NotifyWindowCreate("CorvaneNotify", "Corvane", RecordChange), nullptr) << "one window at a time";
    uint32_t error = 0;
    sim::FailNotifyRegister(1066);
    EXPECT_EQ(plat::NotifyRegister(window, &error), nullptr);
    EXPECT_EQ(error, 1066u);
    EXPECT_FALSE(sim::NotificationRegistered());
    // Its address serves as a pointer that is not the window; the value is not read. The different
    // error code also shows that the failure asked for above was used up by one call.
    int elsewhere;
    EXPECT_EQ(plat::NotifyRegister(&elsewhere, &error), nullptr);
    EXPECT_EQ(error, sim::kErrorInvalidWindowHandle);
    void* reg = plat::NotifyRegister(window, &error);
    EXPECT_NE(reg, nullptr) << "the failure was for one call only";
    plat::NotifyWindowDestroy(window);
    EXPECT_TRUE(sim::NotificationRegistered()) << "undoing the registration is the driver's job";
    plat::NotifyUnregister(reg);
    EXPECT_FALSE(sim::NotificationRegistered());
}

// A raw change needs a window but no registration, unlike those from PlugDevice. The event, type
// and path are handed on as given, except that an empty path reaches the handler as null. Without
// a window the change is dropped and not kept for a later one.
TEST_F(SimNotify, RawDeviceChangesReachTheWindowWhenThereIsOne) {
    sim::DeliverDeviceChange(0x0007, 0, "");  // no window yet
    void* window = plat::NotifyWindowCreate("CorvaneNotify", "Corvane", RecordChange);
    sim::DeliverDeviceChange(0x0007, 0, "");  // DBT_DEVNODES_CHANGED: no broadcast, no path
    sim::DeliverDeviceChange(plat::kDbtDeviceArrival, 2, "\\\\.\\COM3");
    plat::NotifyWindowDestroy(window);
    sim::DeliverDeviceChange(plat::kDbtDeviceArrival, 5, PathOf(1));  // the window is gone
    EXPECT_EQ(g_changes, (std::vector<Change>{{0x0007, 0, false, ""}, {plat::kDbtDeviceArrival, 2, true, "\\\\.\\COM3"}}));
}

// The registration and the old window are left without cleanup on purpose of the check: Reset
// alone must clear them, or the second NotifyWindowCreate would return null. The failure armed
// before the reset must not hit the new registration, and unit 1, plugged with no window, must not
// be reported later.
TEST_F(SimNotify, ResetForgetsTheWindowTheRegistrationAndAFailureToCome) {
    void* window = plat::NotifyWindowCreate("CorvaneNotify", "Corvane", RecordChange);
    uint32_t error = 0;
    ASSERT_NE(plat::NotifyRegister(window, &error), nullptr);
    sim::FailNotifyRegister(5);
    sim::Reset();
    EXPECT_EQ(sim::NotificationWindow(), nullptr);
    EXPECT_FALSE(sim::NotificationRegistered());
    sim::PlugDevice(Panel(1));
    window = plat::NotifyWindowCreate("CorvaneNotify", "Corvane", RecordChange);
    ASSERT_NE(window, nullptr);
    void* reg = plat::NotifyRegister(window, &error);
    EXPECT_NE(reg, nullptr);
    EXPECT_TRUE(g_changes.empty());
    plat::NotifyUnregister(reg);
    plat::NotifyWindowDestroy(window);
}

// What Windows' HID class driver refuses at once: a read through a buffer
// shorter than the device's input report, a feature report shorter than the
// device's. The report read stays for a read that can hold it.
TEST_F(SimDevices, ReadsAndFeatureReportsShorterThanTheDevicesAreRefused) {
    // A read is refused exactly when read is smaller than input. 63 of 64 fails and leaves the
    // report queued, 128 of 64 is fine and returns 64 bytes. The row with 200, 128 and nothing
    // queued shows that the refusal comes at the start, where the read would otherwise go Pending.
    const struct {
        uint16_t input;
        uint32_t read;
        bool queued;
        bool refused;
    } reads[] = {
        {64, 64, true, false}, {64, 63, true, true}, {64, 128, true, false}, {200, 128, true, true},
        {200, 128, false, true}, {200, 200, false, false}, {1, 1, true, false},
    };
    for (const auto& c : reads) {
        SCOPED_TRACE(testing::Message() << "read " << c.read << " of " << c.input << (c.queued ? " queued" : ""));
        sim::Reset();
        sim::VirtualDevice v = Panel(1);
        v.inputReportLength = c.input;
        sim::PlugDevice(v);
        plat::HidHandle h = Open(v.path);
        plat::HidIo io = plat::HidIoCreate();
        std::vector<uint8_t> buf(c.read);
        uint32_t n = 0, error = 0;
        if (c.queued) sim::FeedInput(v.path, Report(1, c.input));
        const plat::IoStart start = plat::HidReadStart(h, io, buf.data(), c.read, &n, &error);
        if (c.refused) {
            EXPECT_EQ(start, plat::IoStart::Failed);
            EXPECT_EQ(error, sim::kErrorInvalidUserBuffer);
            EXPECT_FALSE(sim::ReadPending(v.path));
            EXPECT_EQ(sim::InputWaiting(v.path), c.queued ? 1u : 0u) << "the report stays";
        } else {
            EXPECT_EQ(start, c.queued ? plat::IoStart::Done : plat::IoStart::Pending);
            if (c.queued) {
                EXPECT_EQ(n, c.input);
            }
        }
        // In the row that goes Pending this ends the read before buf and io are destroyed; in the
        // other rows nothing is in flight and the call has no effect.
        plat::HidCancel(h, io);
        plat::HidClose(h);
        plat::HidIoDestroy(io);
    }

    // The device's length is a lower limit: 21 bytes go to devices of 0, 8 and 21, but not to one
    // of 64. A refused report is not recorded.
    const struct {
        uint16_t feature;
        uint32_t sent;
        bool taken;
    } features[] = {{0, 21, true}, {21, 21, true}, {64, 21, false}, {64, 64, true}, {8, 21, true}};
    for (const auto& c : features) {
        SCOPED_TRACE(testing::Message() << "feature report of " << c.sent << " to " << c.feature);
        sim::Reset();
        sim::VirtualDevice v = Panel(1);
        v.featureReportLength = c.feature;
        sim::PlugDevice(v);
        plat::HidHandle h = Open(v.path);
        uint32_t error = 0;
        EXPECT_EQ(plat::HidSetFeature(h, Report(3, c.sent).data(), c.sent, &error), c.taken);
        if (!c.taken) {
            EXPECT_EQ(error, sim::kErrorInvalidUserBuffer);
        }
        EXPECT_EQ(sim::FeatureReports(v.path).size(), c.taken ? 1u : 0u);
        plat::HidClose(h);
    }
}

// A device whose read starts wait for a cancel: the cancel lets the read go
// out (in flight, until a second cancel); pulling the device or closing the
// handle fails the waiting start.
TEST_F(SimDevices, AReadStartHeldForACancelGoesOutAfterIt) {
    enum class Ending { Cancel, Unplug, Close };
    const struct {
        // error is the last one the thread saw. In the cancel row the start gives Pending first,
        // and the aborted error then comes from HidReadFinish after the second cancel. In the
        // other rows it comes from the start itself.
        const char* name;
        Ending end;
        plat::IoStart start;
        uint32_t error;
    } cases[] = {
        {"cancel", Ending::Cancel, plat::IoStart::Pending, plat::kErrorOperationAborted},
        {"unplug", Ending::Unplug, plat::IoStart::Failed, sim::kErrorDeviceNotConnected},
        {"close", Ending::Close, plat::IoStart::Failed, sim::kErrorInvalidHandle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Reset();
        sim::VirtualDevice v = Panel(1);
        v.readStartsAfterCancel = true;
        sim::PlugDevice(v);
        plat::HidHandle h = Open(v.path);
        plat::HidIo io = plat::HidIoCreate();
        uint8_t buf[64] = {};
        std::atomic<int> stage{0};
        // start and ok begin at values the cancel row does not expect, so they must be written for
        // it to pass. ok is written only after a Pending start, which is why it is checked for
        // that row alone.
        plat::IoStart start = plat::IoStart::Done;
        bool ok = true;
        uint32_t n = 0, error = 0;
        Task t([&] {
            stage = 1;
            start = plat::HidReadStart(h, io, buf, sizeof buf, &n, &error);
            stage = 2;
            if (start == plat::IoStart::Pending) ok = plat::HidReadFinish(h, io, &n, &error);
        });
        plat::ThreadHandle th = t.start();
        EXPECT_TRUE(sim::Settle()) << "the thread blocks in its read start";
        // Still 1 means that HidReadStart itself is blocking; 2 would mean that it had returned.
        EXPECT_EQ(stage.load(), 1);
        EXPECT_FALSE(sim::ReadPending(v.path)) << "not in flight yet";
        switch (c.end) {
            case Ending::Cancel: plat::HidCancel(h, io); break;
            case Ending::Unplug: sim::UnplugDevice(v.path); break;
            case Ending::Close: plat::HidClose(h); break;
        }
        if (c.end == Ending::Cancel) {
            // The first cancel only lets the held start continue, on the other thread. The second
            // one must wait until the read is in flight, or it might find nothing to cancel and
            // leave the thread in HidReadFinish.
            ASSERT_TRUE(sim::WaitFor([&] { return sim::ReadPending(v.path); })) << "the read went out after the cancel";
            EXPECT_TRUE(sim::Settle()) << "and waits in flight";
            plat::HidCancel(h, io);
        }
        End(th, 1000);
        EXPECT_EQ(start, c.start);
        if (c.start == plat::IoStart::Pending) {
            EXPECT_FALSE(ok);
        }
        EXPECT_EQ(error, c.error);
        if (c.end != Ending::Close) plat::HidClose(h);
        plat::HidIoDestroy(io);
    }
}

// ---- file attributes as Windows keeps them ------------------------------------------

// Compression and encryption belong to the file system: SetFileAttributes
// cannot take them away, and normal is never shown beside them. The bits it
// can set it replaces, the user's read-only and hidden among them.
TEST(SimFiles, AttributesTheFileSystemKeepsOutliveASetAndTheOthersAreReplaced) {
    // This test has no fixture, so it resets the simulation itself, here and at its end, so that
    // no marks are left for others.
    sim::Reset();
    const std::string path = ::testing::TempDir() + "sim-attributes.txt";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
    // marked is what the file has beforehand, set is what the call asks for, and shown is what is
    // read back. Setting normal on a compressed file shows compressed alone; hidden on an
    // encrypted one shows both. Hidden and read-only give way to normal, and normal asked for
    // together with hidden is dropped.
    const struct {
        uint32_t marked, set, shown;
    } cases[] = {
        {plat::kFileAttributeCompressed, plat::kFileAttributeNormal, plat::kFileAttributeCompressed},
        {plat::kFileAttributeEncrypted, plat::kFileAttributeHidden,
         plat::kFileAttributeEncrypted | plat::kFileAttributeHidden},
        {plat::kFileAttributeHidden | plat::kFileAttributeReadOnly, plat::kFileAttributeNormal,
         plat::kFileAttributeNormal},
        {plat::kFileAttributeHidden, plat::kFileAttributeHidden | plat::kFileAttributeNormal,
         plat::kFileAttributeHidden},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marked);
        // Clears the attributes set for the previous row. The file stays on disk, so the check
        // after marking sees the row's marks plus the archive bit of a saved file; a later set
        // that does not name the archive bit removes it.
        sim::Reset();
        ASSERT_TRUE(sim::MarkFileAttributes(path, c.marked));
        EXPECT_EQ(plat::FileAttributes(path.c_str()), c.marked | plat::kFileAttributeArchive) << "never set: as saved";
        ASSERT_TRUE(plat::FileSetAttributes(path.c_str(), c.set));
        EXPECT_EQ(plat::FileAttributes(path.c_str()), c.shown);
    }
    std::remove(path.c_str());
    EXPECT_EQ(plat::FileAttributes(path.c_str()), plat::kInvalidFileAttributes);
    sim::Reset();
}

}  // namespace
