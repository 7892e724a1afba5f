// A frame allocates nothing: not in the steady state, not while it routes a
// switch message to its state write, an axis message to its Tethra offset or
// an encoder turn to its step action. Every operator new of this test
// program is counted while the flag below is set on the calling thread, and
// so are malloc, calloc and realloc in the builds without a sanitizer (the
// sanitizers bring their own malloc). The stand-in interface module's own
// bookkeeping (its call journal) is the simulator's, not the driver's: its
// operations are called with the count paused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <set>

#include "base/tethra.h"
#include "base/watch_table.h"
#include "hid/builders.h"
#include "base/program_vars.h"
#include "input/repeat_list.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_tethra.h"
#include "ready_panel.h"

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define COUNT_MALLOC 1
// glibc's own entry points, under the names the C library keeps for them.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void __libc_free(void*);
#endif

namespace {

thread_local bool t_counting = false;
thread_local int t_allocations = 0;

// An allocation that is not counted a second time as a malloc.
void* Raw(std::size_t size) {
#ifdef COUNT_MALLOC
    return __libc_malloc(size);
#else
    return std::malloc(size);
#endif
}

void* Counted(std::size_t size) {
    if (t_counting) ++t_allocations;
    return Raw(size ? size : 1);
}

void* CountedAligned(std::size_t size, std::align_val_t align) {
    if (t_counting) ++t_allocations;
    const std::size_t a = static_cast<std::size_t>(align);
    return std::aligned_alloc(a, (size + a - 1) / a * a);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = Counted(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = Counted(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Counted(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Counted(size); }
void* operator new(std::size_t size, std::align_val_t align) {
    if (void* p = CountedAligned(size, align)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) {
    if (void* p = CountedAligned(size, align)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#ifdef COUNT_MALLOC
extern "C" void* malloc(std::size_t size) {
    if (t_counting) ++t_allocations;
    return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t n, std::size_t size) {
    if (t_counting) ++t_allocations;
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, std::size_t size) {
    if (t_counting) ++t_allocations;
    return __libc_realloc(p, size);
}
extern "C" void free(void* p) { __libc_free(p); }
#endif

namespace {

struct Paused {
    Paused() : was(t_counting) { t_counting = false; }
    ~Paused() { t_counting = was; }
    bool was;
};

// The stand-in's operations, called with the count paused.
corv::TethraOps s_real;
int CORV_CALL Send(uint32_t c, int32_t p, uint32_t f) { Paused _; return s_real.sendEvent(c, p, f); }
int CORV_CALL Read(uint32_t o, uint32_t n, void* b) { Paused _; return s_real.readStateData(o, n, b); }
int CORV_CALL Write(uint32_t o, uint32_t n, const void* b) { Paused _; return s_real.writeStateData(o, n, b); }
int CORV_CALL Menu(corv::MenuCallbackFn cb, const char* t, int v) { Paused _; return s_real.addMenu(cb, t, v); }
int CORV_CALL Alloc(uint32_t n, void** b) { Paused _; return s_real.allocMem(n, b); }
int CORV_CALL Free(void** b) { Paused _; return s_real.free(b); }
const void* CORV_CALL Addr(uint32_t o, uint32_t* n) { Paused _; return s_real.getAddr(o, n); }

class NoAllocation : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.ready());
        s_real = corv::g_tethra;
        corv::g_tethra = corv::TethraOps{Send, Read, Write, Menu, Alloc, Free, Addr, s_real.registerDll};
    }
    // Allocations made by one frame on this thread.
    int countedFrame() {
        t_allocations = 0;
        t_counting = true;
        MyChainer(1);
        t_counting = false;
        return t_allocations;
    }
    rig::ReadyPanel rig;
};

TEST_F(NoAllocation, TheCounterSeesAnAllocationOnTheCountedThread) {
    // Without this the tests below could pass with a counter that counts nothing.
    t_allocations = 0;
    t_counting = true;
    delete new int(7);
    void* p = std::malloc(16);
    std::free(p);
    t_counting = false;
#ifdef COUNT_MALLOC
    EXPECT_EQ(t_allocations, 2);
#else
    EXPECT_EQ(t_allocations, 1);
#endif
}

TEST_F(NoAllocation, SteadyStateFrames) {
    // Past a keep-alive broadcast (every 10 s) too.
    for (int i = 0; i < 600; ++i) {
        sim::Advance(20);
        ASSERT_EQ(countedFrame(), 0) << "frame " << i;
    }
}

TEST_F(NoAllocation, FramesRoutingSwitchMessagesToTheirStateWrites) {
    // Beacon (function 7) sets bit 1 of the lights word at 0x0D0C, and the
    // frame's log line for it (LogDevices is on by default) is written too.
    constexpr uint16_t kBeacon = 7;
    constexpr uint32_t kLights = 0x0D0C;
    for (uint8_t value : {1, 0, 1}) {
        sim::Advance(20);
        ASSERT_TRUE(rig.feed(rig.digital(kBeacon, 0, value)));
        sim::ClearTethraJournal();
        EXPECT_EQ(countedFrame(), 0) << "value " << int(value);
        ASSERT_EQ(sim::TethraState()[kLights] & 0x02, value ? 0x02 : 0) << "the message reached its state write";
    }
}

TEST_F(NoAllocation, FramesRoutingAxisMessagesToTheirTethraOffsets) {
    // Rudder (axis 11, a 16-bit lever, not calibrated) goes to Tethra by
    // default: t = (v + 16384) / 256 at 0x3BAC; with its log line. Values far
    // apart, so that the change filter passes each.
    constexpr uint16_t kRudder = 11;
    constexpr uint8_t kSixteenBits = 16;
    constexpr uint32_t kRudderTethra = 0x3BAC;
    struct Step {
        uint16_t raw;
        uint16_t tethra;
    };
    for (const Step step : {Step{0x2000, 16}, Step{0xE000, 112}, Step{0x2000, 16}}) {
        sim::Advance(20);
        ASSERT_TRUE(rig.feed(rig.analog(kRudder, 0, step.raw, kSixteenBits)));
        sim::ClearTethraJournal();
        EXPECT_EQ(countedFrame(), 0) << "raw " << step.raw;
        uint16_t t;
        std::memcpy(&t, sim::TethraState() + kRudderTethra, 2);
        ASSERT_EQ(t, step.tethra) << "the message reached its Tethra offset";
    }
}

TEST_F(NoAllocation, FramesRoutingEncoderTurnsToTheirStepActions) {
    // Hdg (encoder 4) steps the autopilot heading at 0x07CC by one degree
    // (182) a slow detent; with its log line. Up, down, up from 0.
    constexpr uint16_t kHdg = 4;
    constexpr uint32_t kApHeading = 0x07CC;
    struct Turn {
        int8_t count;
        uint16_t heading;
    };
    for (const Turn turn : {Turn{1, 182}, Turn{-1, 0}, Turn{1, 182}}) {
        sim::Advance(20);
        ASSERT_TRUE(rig.feed(rig.encoder(kHdg, 0, turn.count)));
        sim::ClearTethraJournal();
        EXPECT_EQ(countedFrame(), 0) << "count " << int(turn.count);
        uint16_t heading;
        std::memcpy(&heading, sim::TethraState() + kApHeading, 2);
        ASSERT_EQ(heading, turn.heading) << "the turn reached its step action";
    }
}

TEST_F(NoAllocation, FramesDrawingTheDisplaysAndSoundingTheAltitudeAlert) {
    // Values that every display routine draws from, set between frames.
    rig::ShowEveryDisplay();
    corv::g_vars.adfStandbyInClock = 0;  // the chronometer shows the flight time
    sim::ClearSoundCalls();
    uint64_t from = 0;
    sim::OutputReportsFrom(rig.panel().path, 0, &from);  // what was written before this frame
    sim::Advance(1000);
    EXPECT_EQ(countedFrame(), 0);
    ASSERT_EQ(sim::SoundCalls().size(), 1u) << "the frame drew the alerter and played its sound";
    // And the displays it drew reach the panel.
    const std::set<int> drawn = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    std::set<int> seen;
    for (int i = 0; i < 500 && seen != drawn; ++i) {
        rig.frame();
        uint64_t next = 0;
        for (const auto& report : sim::OutputReportsFrom(rig.panel().path, from, &next))
            if (report.size() > 3 && report[1] == 12) seen.insert(report[3]);
        from = next;
    }
    EXPECT_EQ(seen, drawn);
}

TEST_F(NoAllocation, AFullRefreshWithEveryDisplayShowing) {
    rig::ShowEveryDisplay();
    rig.frame();  // the values reach the watched rows and are drawn once
    uint64_t from = 0;
    sim::OutputReportsFrom(rig.panel().path, 0, &from);
    corv::SetAllWatchMarks(255);
    corv::g_outputs.newDeviceRefresh = true;
    sim::Advance(20);
    EXPECT_EQ(countedFrame(), 0);
    // Every display was queued by that frame; the panel takes a while to
    // receive all of a full refresh.
    std::set<int> seen;
    for (int i = 0; i < 500 && seen.size() < 15; ++i) {
        rig.frame();
        uint64_t next = 0;
        for (const auto& report : sim::OutputReportsFrom(rig.panel().path, from, &next))
            if (report.size() > 3 && report[1] == 12) seen.insert(report[3]);
        from = next;
    }
    EXPECT_EQ(seen, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
}

TEST_F(NoAllocation, FramesWithEveryRepeatSlotAndScanEntryTaken) {
    rig::HoldEverything();
    int slots = 0, scans = 0;
    for (const auto& slot : corv::g_repeatLists.slots) slots += slot.row != nullptr;
    for (const auto& entry : corv::g_repeatLists.scans) scans += entry.row != nullptr;
    ASSERT_EQ(slots, corv::kRepeatSlots);
    ASSERT_EQ(scans, corv::kScanEntries);
    // Past the first repetition (425 ms for the quick-repeating levers).
    for (int i = 0; i < 40; ++i) {
        sim::Advance(20);
        sim::ClearTethraJournal();
        EXPECT_EQ(countedFrame(), 0) << "frame " << i;
    }
    // The held flaps lever sends its control every frame by now.
    EXPECT_FALSE(sim::TethraCalls(sim::TethraCall::Send).empty());
}

}  // namespace
