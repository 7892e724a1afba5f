// The fixed output sequences: device blanking, display groups, power-off.
#include <gtest/gtest.h>

#include <memory>

#include "hid/device.h"
#include "output/builders.h"
#include "rig.h"

namespace {

using corv::HidDevice;

// Device records without threads, linked as the attached devices, whose
// write queues the test reads.
class Builders : public ::testing::Test {
protected:
    void SetUp() override { d.start(); }
    void TearDown() override {
        // The driver's list points at records the fixture owns. The members are destroyed after
        // TearDown, devices before d, so the list has to be emptied here or the driver would shut
        // down with dangling pointers.
        corv::g_devices.head = nullptr;
        for (auto& dev : devices) plat::LockDestroy(&dev->write.lock);
    }
    // Puts the new record at the head of the list, so the device attached last comes first.
    // Numbers start at 1.
    HidDevice* attach(uint16_t flags) {
        // Each record is allocated on its own, so its address stays valid when the vector grows.
        devices.push_back(std::make_unique<HidDevice>());
        HidDevice* dev = devices.back().get();
        dev->deviceNumber = static_cast<uint32_t>(devices.size());
        dev->deviceFlags = flags;
        // Marks each item as supported, so no output is held back unless a test clears a bit.
        for (auto& set : dev->supportedItems)
            for (uint32_t& w : set) w = 0xFFFFFFFFu;
        plat::LockInit(&dev->write.lock);
        dev->next = corv::g_devices.head;
        corv::g_devices.head = dev;
        return dev;
    }
    // Queued reports as (class, item, index, first data byte).
    static std::vector<std::vector<int>> queued(const HidDevice* dev) {
        std::vector<std::vector<int>> out;
        // Walks the ring of 256 slots from tail to head without consuming it; equal indexes mean
        // an empty queue.
        for (uint32_t i = dev->write.tail; i != dev->write.head; i = (i + 1) % 256) {
            const uint8_t* s = dev->write.slots[i];
            // Class 0xFF reports carry the item in byte 2 and the data in byte 3. The others hold
            // the index in byte 2, the item low byte first in bytes 3 and 4, and the data from
            // byte 5.
            if (s[1] == 0xFF)
                out.push_back({0xFF, s[2], 0, s[3]});
            else
                out.push_back({s[1], s[3] | (s[4] << 8), s[2], s[5]});
        }
        return out;
    }
    static std::vector<std::vector<int>> Illuminators(int index) {
        // The 32-bit build sends item 2 alone, the other build sends four items in the order 2, 3,
        // 4, 1.
        if (corv::variant::kIs32) return {{8, 2, index, 0}};
        return {{8, 2, index, 0}, {8, 3, index, 0}, {8, 4, index, 0}, {8, 1, index, 0}};
    }
    rig::Driver d;
    std::vector<std::unique_ptr<HidDevice>> devices;
};

TEST_F(Builders, ResetOfADeviceWithoutBlankingSupport) {
    HidDevice* dev = attach(0);
    corv::ResetDeviceOutputs(dev, 1);
    auto expected = std::vector<std::vector<int>>{{7, 1, 0, 0}};
    for (auto& m : Illuminators(0)) expected.push_back(m);
    EXPECT_EQ(queued(dev), expected) << "the marker light (Indicator 3) is not cleared";
}

TEST_F(Builders, ResetOfABlankableDeviceWithASecondBank) {
    // kCanBeBlanked brings the fifteen group messages and Indicator 3, and 0x80 brings the second
    // round of Illuminators with index 1.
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
    // A flag other than kCanBeBlanked must not make a device count as blankable.
    HidDevice* c = attach(0x20);
    corv::BlankDisplayGroup(7);
    EXPECT_TRUE(queued(a).empty());
    EXPECT_EQ(queued(b), (std::vector<std::vector<int>>{{0xFF, 7, 0, 7}}));
    EXPECT_TRUE(queued(c).empty());
}

TEST_F(Builders, OutputBroadcastQueuesToEveryDevice) {
    HidDevice* a = attach(0);
    HidDevice* b = attach(0);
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

    // Equal indexes empty the queue, so the next comparison sees new reports alone.
    dev->write.head = dev->write.tail = 0;
    corv::g_outputs.outputsBlanked = false;  // a powered refresh pass restored everything
    corv::OutputsPowerOff(0);                // Avionics off: all but the gear lights
    EXPECT_EQ(queued(dev), Illuminators(0));
    // The call sets the flag again, which is what holds back a second blanking until a powered
    // pass clears it.
    EXPECT_TRUE(corv::g_outputs.outputsBlanked);

    dev->write.head = dev->write.tail = 0;
    corv::g_outputs.outputsBlanked = false;
    corv::OutputsPowerOff(1);                // Battery off: everything
    auto expected = std::vector<std::vector<int>>{{7, 1, 0, 0}};
    for (auto& m : Illuminators(0)) expected.push_back(m);
    EXPECT_EQ(queued(dev), expected);
}

// There is no queue to inspect without devices, so the flag is what shows that the call went
// through.
TEST_F(Builders, PowerOffWithoutDevicesStillMarksTheOutputsBlanked) {
    corv::g_outputs.outputsBlanked = false;
    corv::OutputsPowerOff(0);
    EXPECT_TRUE(corv::g_outputs.outputsBlanked);
}

}  // namespace
