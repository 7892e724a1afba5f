// The start sequence across the three start groups, with panels that answer
// the start request: whatever mix is attached, and whenever it arrives, every
// device ends up started.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hid/answering_bus.h"
#include "hid/device.h"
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

}  // namespace
