// The write queue and its report layouts, on a device record without threads.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "config/settings.h"
#include "hid/builders.h"
#include "hid/device.h"
#include "log/log.h"
#include "rig.h"

namespace {

using corv::HidDevice;

// Checks how messages for a device are laid out, filtered, logged and kept in its write queue. The
// HidDevice is filled in by hand and has no thread that takes reports out, so whatever a test
// queues stays in the ring to be inspected. SetUp marks the items as supported and prepares the
// lock; the tests then call QueueDeviceMessage and read the ring back through head, tail and the
// slots. What was reported in words is read from the log, whose content depends on the flags in
// g_settings.
class Queue : public ::testing::Test {
protected:
    void SetUp() override {
        corv::OpenLog();
        dev = std::make_unique<HidDevice>();
        dev->deviceNumber = 4;
        // All bits are set so that the item filter lets the messages through; the filter test
        // clears them again for itself.
        for (auto& set : dev->supportedItems)
            for (uint32_t& w : set) w = 0xFFFFFFFFu;
        // Nothing else sets up this hand-made record, so its lock has to be made here and
        // destroyed in TearDown, while dev still exists.
        plat::LockInit(&dev->write.lock);
    }
    void TearDown() override { plat::LockDestroy(&dev->write.lock); }

    // Adding 256 keeps the count right after head has wrapped: head 3 and tail 250 give 9. Equal
    // head and tail read as empty, which is why the ring can hold 255 reports and not 256.
    int queued() const { return static_cast<int>((dev->write.head - dev->write.tail + 256) % 256); }
    // Slot 0 is the oldest waiting report, at tail. The index is not checked against queued(), so
    // a larger one returns whatever bytes lie there.
    std::vector<uint8_t> slot(int i) const {
        const uint8_t* s = dev->write.slots[(dev->write.tail + i) % 256];
        return std::vector<uint8_t>(s, s + 21);
    }
    std::vector<std::string> logTexts() {
        std::vector<std::string> out;
        // Keeps lines with nine characters of prefix, then a colon and a space, and cuts these
        // eleven off. The opening banner has a space at index 9 and is left out.
        for (auto& l : d.logLines())
            if (l.size() > 11 && l[9] == ':') out.push_back(l.substr(11));
        return out;
    }
    // Fills up with zeros to the full 21 bytes, so a comparison also proves that the unused tail
    // of a slot is zero.
    static std::vector<uint8_t> Report(std::initializer_list<uint8_t> head) {
        std::vector<uint8_t> r(head);
        r.resize(21, 0);
        return r;
    }
    rig::Driver d;
    std::unique_ptr<HidDevice> dev;
};

TEST_F(Queue, ReportLayoutsFollowTheClass) {
    const uint8_t one = 1;
    const uint8_t display[6] = {1, 2, 3, 4, 5, 6};
    const uint8_t position[2] = {0x34, 0x12};
    corv::QueueDeviceMessage(dev.get(), 0xFF, 2, 0, nullptr, 0);
    // Ordinary classes carry class, index, command with its low byte first, then data from byte 5.
    // Class 0xFF has no index and one command byte, so its data starts at byte 3. Here index 5 is
    // passed in but byte 2 must be 0.
    corv::QueueDeviceMessage(dev.get(), 9, 2, 5, position, 2);
    corv::QueueDeviceMessage(dev.get(), 7, 4, 0, &one, 1);
    corv::QueueDeviceMessage(dev.get(), 6, 30, 1, &one, 1);
    corv::QueueDeviceMessage(dev.get(), 12, 0x00F2, 0, display, 6);
    // Eighteen bytes is the most a class 0xFF report can carry: 3 + 18 fills the slot of 21.
    const uint8_t meta[18] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    corv::QueueDeviceMessage(dev.get(), 0xFF, 1, 0, meta, 18);
    ASSERT_EQ(queued(), 6);
    EXPECT_EQ(slot(0), Report({3, 0xFF, 2}));
    EXPECT_EQ(slot(1), Report({3, 9, 0, 2, 0, 0x34, 0x12})) << "the index is not carried";
    EXPECT_EQ(slot(2), Report({3, 7, 0, 4, 0, 1}));
    EXPECT_EQ(slot(3), Report({3, 6, 1, 30, 0, 1}));
    EXPECT_EQ(slot(4), Report({3, 12, 0, 0xF2, 0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(slot(5), Report({3, 0xFF, 1, 9, 8, 7, 6, 5, 4, 3, 2, 1, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_TRUE(logTexts().empty()) << "queued messages are silent with the flags off";
}

TEST_F(Queue, OverlongDataNeverOverrunsASlot) {
    uint8_t big[64];
    std::memset(big, 0xEE, sizeof big);
    corv::QueueDeviceMessage(dev.get(), 7, 1, 0, big, 64);
    corv::QueueDeviceMessage(dev.get(), 0xFF, 1, 0, big, 64);
    ASSERT_EQ(queued(), 2);
    EXPECT_EQ(slot(0)[20], 0xEE);
    // A report starts with 3, so a 0 here shows that nothing spilled out of the second report.
    EXPECT_EQ(dev->write.slots[2][0], 0) << "the next slot is untouched";
}

TEST_F(Queue, CircuitBreakerAndAnalogDisplayAreRefusedEvenWithFlagsOff) {
    const uint8_t one = 1;
    corv::QueueDeviceMessage(dev.get(), 10, 3, 0, &one, 1);
    corv::QueueDeviceMessage(dev.get(), 11, 0x1234, 2, nullptr, 0);
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(logTexts(), (std::vector<std::string>{
                              "Device #4 Write: Class 0A, Cmd 0003, Indx 0, Data { 01 }**** Unsupported Class!",
                              "Device #4 Write: Class 0B, Cmd 1234, Indx 2, Data { }**** Unsupported Class!"}));
}

TEST_F(Queue, ItemsTheDeviceDidNotListAreDroppedSilently) {
    for (auto& set : dev->supportedItems) std::memset(set, 0, sizeof set);
    for (int item = 0; item < 40; ++item)  // DigitalDisplay items 0..39
        dev->supportedItems[corv::kSetDigitalDisplay][item / 32] |= 1u << (31 - item % 32);
    // Traffic logging is on so that a dropped message would show up if it left a line.
    corv::g_settings.LogFlags = corv::kLogComms;
    const uint8_t digits[6] = {};
    corv::QueueDeviceMessage(dev.get(), 12, 39, 0, digits, 6);
    corv::QueueDeviceMessage(dev.get(), 12, 40, 0, digits, 6);
    corv::QueueDeviceMessage(dev.get(), 7, 0, 0, digits, 1);
    // Item 256 must not be cut to a byte and taken for item 0, which is listed. Items 39 and 40
    // test the edge of the list: 39 is the last bit set, bit 24 of word 1.
    corv::QueueDeviceMessage(dev.get(), 12, 256, 0, digits, 6);
    corv::QueueDeviceMessage(dev.get(), 0xFF, 2, 0, nullptr, 0);  // metadata is never filtered
    EXPECT_EQ(queued(), 2);
    EXPECT_EQ(logTexts().size(), 2u);
}

TEST_F(Queue, The256thReportIsDroppedAndEmptiesTheQueue) {
    const uint8_t one = 1;
    for (int i = 0; i < 255; ++i) corv::QueueDeviceMessage(dev.get(), 7, 1, 0, &one, 1);
    EXPECT_EQ(queued(), 255);
    EXPECT_TRUE(logTexts().empty());
    // Command 2 differs from the 255 waiting messages, so the log line proves that the message
    // that found no room is the one named.
    corv::QueueDeviceMessage(dev.get(), 7, 2, 0, &one, 1);
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(dev->write.head, 0u);
    EXPECT_EQ(dev->write.tail, 0u);
    EXPECT_EQ(logTexts(), std::vector<std::string>{
                              "Device #4 Write: Class 07, Cmd 0002, Indx 0, Data { 01 }**** FAILED: buffer full!"});
    corv::QueueDeviceMessage(dev.get(), 7, 3, 0, &one, 1);
    EXPECT_EQ(queued(), 1) << "the queue works again";
}

TEST_F(Queue, QueuedMessagesAreLoggedWithAnyOfTheTrafficFlags) {
    const uint8_t one = 1;
    for (uint32_t flag : {corv::kLogComms, corv::kLogData, corv::kLogTxData}) {
        corv::g_settings.LogFlags = flag;
        corv::QueueDeviceMessage(dev.get(), 8, 2, 1, &one, 1);
    }
    // Other flags add no line, so exactly three lines are expected from four messages.
    corv::g_settings.LogFlags = corv::kLogDevices | corv::kLogDecode;
    corv::QueueDeviceMessage(dev.get(), 8, 2, 1, &one, 1);
    EXPECT_EQ(logTexts(), std::vector<std::string>(3, "Device #4 Write: Class 08, Cmd 0002, Indx 1, Data { 01 }"));
}

// The overflow discards what waits, but a start request among it would leave
// the device unstarted for good, and the next start group held back with it.
TEST_F(Queue, AnOverflowKeepsTheStartRequest) {
    const struct {
        const char* when;
        int lampsBefore;  // queued before the start request
        int lampsAfter;   // queued after it, the overflow among them
    } cases[] = {
        {"queued first", 0, 260},
        {"queued midway", 100, 160},
        {"arriving into a full queue", 255, 3},
    };
    const uint8_t one = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        // Empties the ring by hand, since reports left from the previous case would shift the
        // point of overflow.
        dev->write.head = dev->write.tail = 0;
        for (int i = 0; i < c.lampsBefore; ++i) corv::QueueDeviceMessage(dev.get(), 7, 1, 0, &one, 1);
        // A start request takes two reports. In the first case 253 lamp messages then fill the
        // ring and the 254th overflows; in the last case the request itself meets a full ring.
        corv::SendStartRequest(dev.get());
        for (int i = 0; i < c.lampsAfter; ++i) corv::QueueDeviceMessage(dev.get(), 7, 1, 0, &one, 1);
        std::vector<std::vector<uint8_t>> starts;
        for (int i = 0; i < queued(); ++i)
            if (slot(i)[1] == 0xFF) starts.push_back(slot(i));
        EXPECT_EQ(starts, (std::vector<std::vector<uint8_t>>{Report({3, 0xFF, 1, 0xE8, 0x03}), Report({3, 0xFF, 2})}))
            << "FormatVersion 1000, then ReqFullReport, still queued";
    }
}

}  // namespace
