// The fixed output sequences: device blanking, display groups, power-off.
#include <gtest/gtest.h>

#include "hid/device.h"
#include "hid/builders.h"
#include "output/refresh.h"
#include "output/fake_devices.h"
#include "rig.h"

namespace {

using corv::HidDevice;

// Unlike a bare load of the settings, these tests run the driver's full start and then attach fake
// devices. The checks read the messages waiting in a device's queue, so their order matters as
// much as their content.
class Builders : public ::testing::Test {
protected:
    void SetUp() override { d.start(); }
    HidDevice* attach(uint16_t flags) { return devices.attach(flags); }
    static rig::Messages queued(const HidDevice* dev) { return rig::FakeDevices::queued(dev); }
    static rig::Messages Illuminators(int index) { return rig::FakeDevices::Illuminators(index, 0); }
    rig::Driver d;
    rig::FakeDevices devices;
};

TEST_F(Builders, ResetOfADeviceWithoutBlankingSupport) {
    HidDevice* dev = attach(0);
    corv::ResetDeviceOutputs(dev, 1);
    auto expected = std::vector<std::vector<int>>{{7, 1, 0, 0}};
    for (auto& m : Illuminators(0)) expected.push_back(m);
    EXPECT_EQ(queued(dev), expected) << "the marker light (Indicator 3) is not cleared";
}

TEST_F(Builders, ResetOfABlankableDeviceWithASecondBank) {
    // The first flag adds the blanking of display groups 0 to 14 and the marker light, the 0x80
    // bit the second bank of Illuminators. The gear lights come first, and the marker light goes
    // out between the groups and the Illuminators.
    HidDevice* dev = attach(corv::kCanBeBlanked | 0x80);
    corv::ResetDeviceOutputs(dev, 1);
    std::vector<std::vector<int>> expected = {{7, 1, 0, 0}};
    for (int group = 0; group <= 14; ++group) expected.push_back({0xFF, 7, 0, group});
    expected.push_back({7, 3, 0, 0});
    for (auto& m : Illuminators(0)) expected.push_back(m);
    for (auto& m : Illuminators(1)) expected.push_back(m);
    EXPECT_EQ(queued(dev), expected);
}

TEST_F(Builders, BlankDisplayGroupReachesOnlyBlankableDevices) {
    HidDevice* a = attach(0);
    HidDevice* b = attach(corv::kCanBeBlanked);
    // A device with some other flag shows that only the blanking flag counts.
    HidDevice* c = attach(0x20);
    corv::BlankDisplayGroup(7);
    EXPECT_TRUE(queued(a).empty());
    EXPECT_EQ(queued(b), (std::vector<std::vector<int>>{{0xFF, 7, 0, 7}}));
    EXPECT_TRUE(queued(c).empty());
}

TEST_F(Builders, OutputBroadcastQueuesToEveryDevice) {
    HidDevice* a = attach(0);
    HidDevice* b = attach(0);
    // An item a device did not list is skipped for that device alone; the broadcast still reaches
    // the others.
    b->supportedItems[corv::kSetIndicator][0] = 0;  // b did not list Indicator 4
    const uint8_t on = 1;
    corv::OutputBroadcast(7, 4, 0, &on, 1);
    EXPECT_EQ(queued(a), (std::vector<std::vector<int>>{{7, 4, 0, 1}}));
    EXPECT_TRUE(queued(b).empty());
}

TEST_F(Builders, PowerOffBlanksOncePerLossOfPower) {
    HidDevice* dev = attach(0);
    // Right after load the outputs count as blanked: a Battery-off only
    // turns the gear lights off again, an Avionics-off sends nothing.
    corv::OutputsPowerOff(0);
    EXPECT_TRUE(queued(dev).empty());
    corv::OutputsPowerOff(1);
    EXPECT_EQ(queued(dev), (std::vector<std::vector<int>>{{7, 1, 0, 0}}));

    // Setting head and tail to the same place empties the queue, so the next check sees only the
    // messages of the next call.
    dev->write.head = dev->write.tail = 0;
    // While this flag is set, a power-off does not blank the Illuminators again, so it is cleared
    // by hand before each full blanking.
    corv::g_outputs.outputsBlanked = false;  // a powered refresh pass restored everything
    corv::OutputsPowerOff(0);                // Avionics off: all but the gear lights
    EXPECT_EQ(queued(dev), Illuminators(0));
    EXPECT_TRUE(corv::g_outputs.outputsBlanked);

    dev->write.head = dev->write.tail = 0;
    corv::g_outputs.outputsBlanked = false;
    // The argument decides about the gear lights: 1 puts their message ahead of the Illuminators,
    // 0 leaves it out.
    corv::OutputsPowerOff(1);                // Battery off: everything
    auto expected = std::vector<std::vector<int>>{{7, 1, 0, 0}};
    for (auto& m : Illuminators(0)) expected.push_back(m);
    EXPECT_EQ(queued(dev), expected);
}

TEST_F(Builders, PowerOffWithoutDevicesStillMarksTheOutputsBlanked) {
    // The outputs count as blanked right after the start, so without this line the check would
    // pass even if the call did nothing.
    corv::g_outputs.outputsBlanked = false;
    corv::OutputsPowerOff(0);
    EXPECT_TRUE(corv::g_outputs.outputsBlanked);
}

}  // namespace
