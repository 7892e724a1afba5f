// The start sequence across the three start groups, with panels that answer
// the start request: whatever mix is attached, and whenever it arrives, every
// device ends up started.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hid/answering_bus.h"
#include "hid/device.h"
#include "ready_panel.h"
#include "rig.h"

namespace {

using rig::AnsweringBus;

// One panel of each group: first, second and third.
constexpr uint16_t kGroupProducts[] = {0xB200, 0xDA40, 0xD000};
constexpr const char* kGroupNames[] = {"first", "second", "third"};
constexpr int kGroups = 3;

// When a group's panel arrives: before the driver starts, in the frame after
// the start (while the start conversation runs), or once the others have answered.
enum class When { AtStart, Soon, Late, Absent };
constexpr When kTimings[] = {When::AtStart, When::Soon, When::Late};
constexpr uint32_t kLateMs = 300;
// Every device must be started within this much virtual time.
constexpr uint32_t kStartDeadlineMs = 5000;

const char* Name(When w) {
    switch (w) {
        case When::AtStart: return "at start";
        case When::Soon: return "next frame";
        case When::Late: return "300 ms later";
        case When::Absent: return "absent";
    }
    return "?";
}

class StartSequence : public ::testing::Test {
protected:
    void TearDown() override {
        if (corv::g_module.started) MyEnder();
        EXPECT_EQ(sim::LiveThreads(), 0) << "every device thread ended";
    }
    rig::Driver d;
    AnsweringBus bus;
};

// Every combination of groups present (one panel each) and of their arrival
// times.
std::vector<std::vector<When>> EveryMix() {
    std::vector<std::vector<When>> mixes;
    for (int present = 1; present < (1 << kGroups); ++present) {
        std::vector<int> groups;
        for (int g = 0; g < kGroups; ++g)
            if (present & (1 << g)) groups.push_back(g);
        int combos = 1;
        for (size_t i = 0; i < groups.size(); ++i) combos *= 3;
        for (int c = 0; c < combos; ++c) {
            std::vector<When> mix(kGroups, When::Absent);
            int rest = c;
            for (int g : groups) {
                mix[g] = kTimings[rest % 3];
                rest /= 3;
            }
            mixes.push_back(mix);
        }
    }
    return mixes;
}

std::string Describe(const std::vector<When>& mix) {
    std::string s;
    for (int g = 0; g < kGroups; ++g) s += std::string(kGroupNames[g]) + ": " + Name(mix[g]) + "; ";
    return s;
}

TEST_F(StartSequence, EveryMixOfGroupsEndsWithEveryDeviceStarted) {
    for (const auto& mix : EveryMix()) {
        SCOPED_TRACE(Describe(mix));
        sim::Reset();
        rig::Driver fresh;
        AnsweringBus b;
        auto plugWhen = [&](When w) {
            for (int g = 0; g < kGroups; ++g)
                if (mix[g] == w) b.plug(AnsweringBus::Panel(kGroupProducts[g], 1));
        };
        plugWhen(When::AtStart);
        fresh.start();
        b.frame();
        plugWhen(When::Soon);
        for (uint32_t t = 0; t < kLateMs; t += 16) b.frame();
        plugWhen(When::Late);
        EXPECT_TRUE(b.runUntilAllStarted(kStartDeadlineMs));
        for (int g = 0; g < kGroups; ++g) {
            if (mix[g] == When::Absent) continue;
            const std::string path = AnsweringBus::Panel(kGroupProducts[g], 1).path;
            EXPECT_TRUE(AnsweringBus::initialised(path)) << kGroupNames[g] << " group panel never started";
            EXPECT_GE(b.starts(path), 1) << kGroupNames[g];
        }
        MyEnder();
        EXPECT_EQ(sim::LiveThreads(), 0);
        EXPECT_EQ(sim::TethraLiveBlocks(), 0);
    }
}

TEST_F(StartSequence, TheSecondGroupFollowsTheFirstAndThirdAndTheThirdStartsAgain) {
    std::string path[kGroups];
    for (int g = 0; g < kGroups; ++g) {
        path[g] = AnsweringBus::Panel(kGroupProducts[g], 1).path;
        bus.plug(AnsweringBus::Panel(kGroupProducts[g], 1));
    }
    d.start();
    EXPECT_EQ(corv::g_start.pendingFirst, 2) << "first and third group counted together";
    ASSERT_TRUE(bus.runUntilAllStarted(kStartDeadlineMs));
    EXPECT_EQ(corv::g_start.pendingFirst, 0);
    EXPECT_EQ(corv::g_start.pendingSecond, 0);
    // The second group was asked only after both others had answered ...
    ASSERT_EQ(bus.starts(path[1]), 1);
    EXPECT_GT(bus.startedAt(path[1], 1), bus.answeredAt(path[0], 1));
    EXPECT_GT(bus.startedAt(path[1], 1), bus.answeredAt(path[2], 1));
    // ... and once it had, the third group was asked again.
    for (int i = 0; i < 10; ++i) bus.frame();
    EXPECT_EQ(bus.starts(path[0]), 1);
    ASSERT_EQ(bus.starts(path[2]), 2);
    EXPECT_GT(bus.startedAt(path[2], 2), bus.answeredAt(path[1], 1));
}

TEST_F(StartSequence, ADeviceGoneBeforeItAnsweredDoesNotHoldTheSecondGroupBack) {
    for (uint16_t product : {0xB200, 0xD000}) {
        SCOPED_TRACE(product);
        sim::Reset();
        rig::Driver fresh;
        AnsweringBus b;
        sim::VirtualDevice silent = AnsweringBus::Panel(product, 1);
        sim::PlugDevice(silent);  // never answers: not on the answering bus
        fresh.start();
        const sim::VirtualDevice second = AnsweringBus::Panel(0xDA42, 1);
        b.plug(second);
        for (int i = 0; i < 20; ++i) b.frame();
        EXPECT_EQ(b.starts(second.path), 0) << "waits for the first group";
        sim::UnplugDevice(silent.path);
        EXPECT_EQ(corv::g_start.pendingFirst, 0);
        EXPECT_TRUE(b.runUntilAllStarted(kStartDeadlineMs));
        EXPECT_EQ(b.starts(second.path), 1);
        MyEnder();
    }
}

// ---- the counts of the start sequence come back to 0 ----------------------

// A new aircraft: its title, noticed by the next refresh of the watched rows.
void ChangeAircraft(const char* title) {
    std::string text(title);
    text.resize(256, '\0');
    sim::SetState(0x3D00, text.data(), 256);
}

// Frames for ms of virtual time, the panels answering what they are sent.
void RunFor(AnsweringBus& b, uint32_t ms) {
    for (uint32_t t = 0; t < ms; t += 16) b.frame();
}

TEST_F(StartSequence, AfterAnAircraftChangeTheCountsReturnToZeroAndALaterSecondGroupPanelStarts) {
    for (int present = 1; present < (1 << kGroups); ++present) {
        std::string mix;
        for (int g = 0; g < kGroups; ++g)
            if (present & (1 << g)) mix += std::string(kGroupNames[g]) + " ";
        SCOPED_TRACE(mix);
        sim::Reset();
        rig::Driver fresh;
        AnsweringBus b;
        for (int g = 0; g < kGroups; ++g)
            if (present & (1 << g)) b.plug(AnsweringBus::Panel(kGroupProducts[g], 1));
        fresh.start();
        rig::PowerOn();
        ASSERT_TRUE(b.runUntilAllStarted(kStartDeadlineMs));
        ChangeAircraft("Another aircraft");
        RunFor(b, 1000);
        const std::string firstPath = AnsweringBus::Panel(kGroupProducts[0], 1).path;
        if (present & 1) {
            EXPECT_EQ(b.starts(firstPath), 2) << "the first group was asked to start again";
        }
        EXPECT_EQ(corv::g_start.pendingFirst, 0) << "every restarted panel gave its count back";
        EXPECT_EQ(corv::g_start.pendingSecond, 0);

        const sim::VirtualDevice later = AnsweringBus::Panel(0xDA42, 2);
        b.plug(later);
        EXPECT_TRUE(b.runUntilAllStarted(kStartDeadlineMs));
        EXPECT_GE(b.starts(later.path), 1) << "a second-group panel plugged in after the change";
        EXPECT_EQ(corv::g_start.pendingSecond, 0);
        MyEnder();
        EXPECT_EQ(sim::LiveThreads(), 0);
    }
}

// A second-group panel holds one count at most, gives it back at its answer
// (also when it was started before), and gives it back when it goes away
// unanswered; then the third group is started again after the second.
TEST_F(StartSequence, SecondGroupCountsComeBackSoTheThirdGroupIsStartedAgain) {
    enum class Story { FirstArrivesBeforeTheSecondAnswers, FirstArrivesAfterTheSecondAnswered, SilentSecondPulledOut };
    const struct {
        const char* name;
        Story story;
    } cases[] = {
        {"a first-group panel arrives before the second-group one answered", Story::FirstArrivesBeforeTheSecondAnswers},
        {"a first-group panel arrives after the second-group one answered", Story::FirstArrivesAfterTheSecondAnswered},
        {"a second-group panel that never answers is pulled out", Story::SilentSecondPulledOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Reset();
        rig::Driver fresh;
        AnsweringBus b;
        const sim::VirtualDevice first = AnsweringBus::Panel(0xB200, 1);
        const sim::VirtualDevice second = AnsweringBus::Panel(0xDA40, 1);
        const sim::VirtualDevice third = AnsweringBus::Panel(0xD000, 1);
        const sim::VirtualDevice silent = AnsweringBus::Panel(0xDA42, 9);
        if (c.story == Story::SilentSecondPulledOut) {
            b.plug(first);
            b.plug(second);
            b.plug(third);
            sim::PlugDevice(silent);  // not on the answering bus
            fresh.start();
            RunFor(b, 1000);
            EXPECT_EQ(corv::g_start.pendingSecond, 1) << "the silent panel still holds its count";
            sim::UnplugDevice(silent.path);
        } else {
            b.plug(second);
            b.plug(third);
            fresh.start();
            if (c.story == Story::FirstArrivesBeforeTheSecondAnswers) {
                b.plug(first);  // in the same frame: nobody has answered yet
            } else {
                RunFor(b, 500);
                b.plug(first);
            }
        }
        RunFor(b, 1500);
        EXPECT_EQ(corv::g_start.pendingFirst, 0);
        EXPECT_EQ(corv::g_start.pendingSecond, 0);
        const int secondAnswers = b.starts(second.path);
        ASSERT_GE(secondAnswers, 1);
        const int thirdStarts = b.starts(third.path);
        ASSERT_GE(thirdStarts, 2);
        EXPECT_GT(b.startedAt(third.path, thirdStarts), b.answeredAt(second.path, secondAnswers))
            << "the third group was started again once the second group had answered";

        // And a second-group panel plugged in now is counted, started, and
        // gives its count back.
        const sim::VirtualDevice later = AnsweringBus::Panel(0xDA42, 2);
        b.plug(later);
        EXPECT_TRUE(b.runUntilAllStarted(kStartDeadlineMs));
        RunFor(b, 200);
        EXPECT_EQ(corv::g_start.pendingSecond, 0);
        EXPECT_GT(b.starts(third.path), thirdStarts) << "and the third group once more after it";
        MyEnder();
        EXPECT_EQ(sim::LiveThreads(), 0);
    }
}

}  // namespace

namespace {

// MyEnder, then MyStarter in the same process: the second start begins with
// no counts, whatever the first run's panels had answered by its end.
TEST_F(StartSequence, ASecondStartAfterMyEnderStartsEveryGroupAgain) {
    const sim::VirtualDevice first = AnsweringBus::Panel(kGroupProducts[0], 1);
    const sim::VirtualDevice second = AnsweringBus::Panel(kGroupProducts[1], 1);
    const sim::VirtualDevice third = AnsweringBus::Panel(kGroupProducts[2], 1);
    for (const auto* v : {&first, &second, &third}) bus.plug(*v);
    d.start();
    // Ended before any panel could answer its start request.
    MyEnder();
    EXPECT_EQ(corv::g_start.pendingFirst, 0);
    EXPECT_EQ(corv::g_start.pendingSecond, 0);

    MyStarter(nullptr);
    EXPECT_TRUE(bus.runUntilAllStarted(kStartDeadlineMs)) << "every group was started";
    EXPECT_GE(bus.starts(second.path), 1);
    EXPECT_GT(bus.startedAt(second.path, 1), bus.answeredAt(first.path, 1)) << "in group order";
}

}  // namespace
