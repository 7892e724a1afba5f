// The input pump, routing by class and the MetaData conversation.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>

#include "config/settings.h"
#include "hid/device.h"
#include "hid/protocol.h"
#include "host/input_pump.h"
#include "tables/switch_table.h"
#include "base/tethra.h"
#include "base/variant.h"
#include "log/log.h"
#include "hid/builders.h"
#include "platform/sim/sim_hid.h"
#include "rig.h"

namespace {

using corv::g_settings;
using corv::g_start;
using corv::HidDevice;

// Checks how the input pump turns bytes in a device's ring into log lines, settings and queued
// writes, and how the start conversation runs from group to group. The Pump tests use one record
// without threads: a message built here (2, class, select byte, then data, zero-filled to 41
// bytes) is put into the ring, InputPump runs on the test's own thread, and the log, settings or
// write slots are read back. Log flags must be set before the pump runs, since they decide which
// lines appear. Conversation starts the whole driver on virtual devices instead and drives it by
// time and frames.
std::vector<uint8_t> Msg(uint8_t cls, uint8_t b2, std::initializer_list<uint8_t> rest = {}, size_t length = 41) {
    std::vector<uint8_t> m = {2, cls, b2};
    m.insert(m.end(), rest);
    m.resize(length, 0);
    return m;
}

// Keeps only stamped lines, those with a colon at index 9, and cuts the 11 characters before the
// text. Lines without a stamp are left out.
std::vector<std::string> Texts(rig::Driver& d) {
    std::vector<std::string> out;
    for (auto& l : d.logLines())
        if (l.size() > 11 && l[9] == ':') out.push_back(l.substr(11));
    return out;
}

// One device record without threads, linked as the only device, whose ring
// the test fills directly.
class Pump : public ::testing::Test {
protected:
    void SetUp() override {
        d.installTethra();
        corv::BindTethra();
        corv::OpenLog();
        dev = std::make_unique<HidDevice>();
        dev->deviceNumber = 2;
        dev->inputReportLength = 64;
        // Marks every item as supported, so a test that needs an item missing has to clear it or
        // send a ReportSupported message.
        for (auto& set : dev->supportedItems)
            for (uint32_t& w : set) w = 0xFFFFFFFFu;
        // No thread is started for this record, so the fixture sets up and destroys the locks
        // itself.
        plat::LockInit(&dev->read.lock);
        plat::LockInit(&dev->write.lock);
        corv::g_devices.head = dev.get();
    }
    void TearDown() override {
        // Unlinked first, because dev is freed after this and the global list must not keep
        // pointing to it.
        corv::g_devices.head = nullptr;
        plat::LockDestroy(&dev->read.lock);
        plat::LockDestroy(&dev->write.lock);
    }
    // Appends at head and wraps at the ring's end. It takes no lock, as nothing else runs, and
    // does not look at tail: the caller must not feed more than the ring has room for.
    void feed(const std::vector<uint8_t>& report) {
        for (size_t i = 0; i < report.size(); ++i) dev->read.ring[(dev->read.head + i) % corv::kRingSize] = report[i];
        dev->read.head = (dev->read.head + report.size()) % corv::kRingSize;
    }
    // The pump takes whole reports of inputReportLength, so the 41-byte message is filled up to
    // 64. Fed alone it would be left waiting.
    void feedMessage(const std::vector<uint8_t>& m) {
        std::vector<uint8_t> report = m;
        report.resize(dev->inputReportLength, 0);
        feed(report);
    }
    // Adding 256 before the remainder covers a wrapped head: with head 3 and tail 250 the result
    // is 9.
    int queued() const { return static_cast<int>((dev->write.head - dev->write.tail + 256) % 256); }
    // Index 0 is the oldest message still queued. The slot is copied, so later queueing does not
    // change the result.
    std::vector<uint8_t> slot(int i) const {
        const uint8_t* s = dev->write.slots[(dev->write.tail + i) % 256];
        return std::vector<uint8_t>(s, s + 21);
    }
    rig::Driver d;
    std::unique_ptr<HidDevice> dev;
};

TEST_F(Pump, TheFirstFrameWritesTheFirstCallRecord) {
    corv::InputPump();
    corv::InputPump();
    auto writes = sim::TethraCalls(sim::TethraCall::Write);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].offset, 0u);
    // As wide as the module's own pointers, on any host: 8 bytes in the
    // 32-bit module, 16 in the 64-bit one.
    using Word = std::conditional_t<corv::variant::kIs32, uint32_t, uint64_t>;
    ASSERT_EQ(writes[0].count, corv::variant::kIs32 ? 8u : 16u);
    Word record[2];
    std::memcpy(record, writes[0].bytes.data(), sizeof record);
    EXPECT_EQ(record[0], static_cast<Word>(reinterpret_cast<uintptr_t>(&corv::InputPump)));
    EXPECT_EQ(record[1], 0x48414C56u);
}

TEST_F(Pump, ReportsStartingWithOneAreConsumedSilently) {
    // All these flags are on so that an empty log shows the report was skipped, not that logging
    // was off.
    g_settings.LogFlags = corv::kLogComms | corv::kLogData | corv::kLogDecode | corv::kLogDevices;
    std::vector<uint8_t> ignored(64, 0);
    ignored[0] = 1;
    feed(ignored);
    corv::InputPump();
    EXPECT_EQ(dev->read.tail, dev->read.head);
    EXPECT_TRUE(Texts(d).empty());
}

TEST_F(Pump, JunkIsReportedAndTheRestWaitsForTheNextFrame) {
    // A report has to start with 1 or 2 to be taken; 0x55 is neither.
    std::vector<uint8_t> junk(64, 0x55);
    feed(junk);
    feedMessage(Msg(0xFF, 12, {7}));  // TestDevice = 7
    g_settings.LogFlags = corv::kLogDecode;
    corv::InputPump();
    auto texts = Texts(d);
    // The junk line and a three-line dump: 41 bytes at 16 a line make 16, 16 and 9.
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], "Device #2 junk received, discarded 64 bytes:");
    EXPECT_EQ(texts[1].rfind("Device #2 Raw[41] = 55 55", 0), 0u) << "the dump holds the junk count (41)";
    EXPECT_EQ(dev->read.tail, 64u) << "one report discarded; the next one waits";
    corv::InputPump();
    EXPECT_EQ(Texts(d).back(), "Device #2 received: META TestDevice = 7");
}

TEST_F(Pump, JunkWithLogCommsPointsAtTheDumpAbove) {
    // With this flag the bytes count as logged already, so the junk line refers to them and no
    // dump follows.
    g_settings.LogFlags = corv::kLogComms;
    std::vector<uint8_t> junk(64, 0x00);
    feed(junk);
    corv::InputPump();
    EXPECT_EQ(Texts(d), std::vector<std::string>{"Device #2 junk received, discarded 64 bytes: See above"});
}

TEST_F(Pump, AnIncompleteReportWaits) {
    g_settings.LogFlags = corv::kLogDecode;
    auto m = Msg(0xFF, 12, {1});
    // Only 30 of the 64 bytes are there. The message's data is among them, yet the pump must leave
    // tail alone until the report is whole.
    m.resize(30);
    feed(m);
    corv::InputPump();
    EXPECT_EQ(dev->read.tail, 0u);
    // 30 + 34 = 64 completes the report.
    feed(std::vector<uint8_t>(34, 0));
    corv::InputPump();
    EXPECT_EQ(dev->read.tail, 64u);
    EXPECT_EQ(Texts(d), std::vector<std::string>{"Device #2 received: META TestDevice = 1"});
}

TEST_F(Pump, ReportsWrapAroundTheRingEnd) {
    // The raw dump shows every byte the pump took out of the ring.
    g_settings.LogFlags = corv::kLogDecode | corv::kLogData;
    // Numbers are sent low byte first: 34 12 is 0x1234 = 4660, and E1 07 is 0x07E1 = 2017.
    std::vector<uint8_t> m = Msg(0xFF, 9, {0x34, 0x12, 0, 0xE1, 0x07, 24, 12});
    // Gives neighbouring bytes different values, so a byte taken from the wrong place shows in the
    // dump. The last is 40 * 5 = 200, which still fits a byte.
    for (size_t i = 10; i < m.size(); ++i) m[i] = static_cast<uint8_t>(i * 5);
    // First where the ring does not wrap; then with its end after the
    // message's fields, inside them, right after the first byte and right
    // before the last.
    const uint32_t starts[] = {0, 1000, 1020, 1023, 984};
    // Holds the lines logged for each start position; the first, unwrapped run is what the others
    // are compared with.
    std::vector<std::vector<std::string>> seen;
    for (uint32_t start : starts) {
        const size_t before = Texts(d).size();
        // Equal head and tail mean an empty ring, so the report begins exactly at start.
        dev->read.head = dev->read.tail = start;
        feedMessage(m);
        corv::InputPump();
        // From 1000, for instance, tail ends at 1064 % 1024 = 40.
        EXPECT_EQ(dev->read.tail, (start + 64) % 1024) << start;
        const std::vector<std::string> texts = Texts(d);
        // The log keeps growing, so only the lines added by this round are kept.
        seen.emplace_back(texts.begin() + static_cast<std::ptrdiff_t>(before), texts.end());
    }
    ASSERT_EQ(seen[0].size(), 4u);  // three dump lines and the decoded one
    EXPECT_EQ(seen[0][2], "                    A0 A5 AA AF B4 B9 BE C3 C8");  // bytes 32..40
    EXPECT_EQ(seen[0].back(), "Device #2 received: META FirmwareDate = ID 4660, 2017-24-12");
    for (size_t k = 1; k < seen.size(); ++k) EXPECT_EQ(seen[k], seen[0]) << starts[k];
}

TEST_F(Pump, UnhandledClassesAreLoggedOnlyWithSomeFlag) {
    feedMessage(Msg(0xFE, 3, {0x10, 0x00}));
    corv::InputPump();
    EXPECT_TRUE(Texts(d).empty()) << "all flags off: nothing";
    g_settings.LogFlags = corv::kLogComms;
    feedMessage(Msg(0xFE, 3, {0x10, 0x00}));
    feedMessage(Msg(0x42, 1, {0x01, 0x01}));
    // One call handles both waiting messages. The class is printed in hex, while select and type
    // are decimal: 01 01 gives 257.
    corv::InputPump();
    EXPECT_EQ(Texts(d), (std::vector<std::string>{"Device #2: Unhandled Calibration (select 3, type 16)",
                                                 "Device #2: Unhandled class 42 (select 1, type 257)"}));
    g_settings.LogFlags = corv::kLogDecode;  // neither Comms nor Data: the message is dumped first
    feedMessage(Msg(0x04, 0, {}));
    corv::InputPump();
    auto texts = Texts(d);
    // The two lines from before are still in the log, so this message's dump starts at index 2 and
    // its own line is at 5.
    ASSERT_EQ(texts.size(), 6u) << "a three-line dump, then the line";
    EXPECT_EQ(texts[2].rfind("Device #2 Raw[41] = 02 04", 0), 0u);
    EXPECT_EQ(texts[5], "Device #2: Unhandled AnalogSender (select 0, type 0)");
}

TEST_F(Pump, UnhandledMetaDataWithLogData) {
    // This flag makes the routing dump each message, so the line for unhandled metadata must not
    // bring a second dump.
    g_settings.LogFlags = corv::kLogData;
    feedMessage(Msg(0xFF, 14, {}));
    corv::InputPump();
    auto texts = Texts(d);
    ASSERT_EQ(texts.size(), 4u) << "one dump of three lines from the routing, then the line";
    EXPECT_EQ(texts[0].rfind("Device #2 Raw[41] = 02 FF 0E", 0), 0u);
    EXPECT_EQ(texts[3], "Device #2 received: META Unhandled metadata 14 (EquipAddedRemoved)");
}

TEST_F(Pump, MetaDataDetails) {
    struct Case {
        std::vector<uint8_t> message;
        std::string line;
    };
    // Values are signed and sent low byte first: 80 FF is 0xFF80 = -128, F6 FF is -10 and 2C 01 is
    // 300.
    const Case cases[] = {
        {Msg(0xFF, 1, {0xE8, 0x03}), "FormatVersion = 1000"},
        {Msg(0xFF, 3, {0x80, 0xFF}), "ElevTrimPreset = -128"},
        {Msg(0xFF, 4, {0xF6, 0xFF, 0x2C, 0x01}), "ElevTrimLimits = -10 to 300"},
        {Msg(0xFF, 5, {1}), "FlowControl = 1"},
        {Msg(0xFF, 7, {4}), "BlankDevice = 4"},
        {Msg(0xFF, 11, {14}), "UnknownCommand = 14 (EquipAddedRemoved)"},
        {Msg(0xFF, 11, {40}), "UnknownCommand = 40 (?)"},
        {Msg(0xFF, 13, {7, 0, 0x2C, 0x01}), "ReportSupported = Class 07, Cmd 012C, Indx 0"},
    };
    g_settings.LogFlags = corv::kLogDecode;
    for (const Case& c : cases) {
        feedMessage(c.message);
        corv::InputPump();
        EXPECT_EQ(Texts(d).back(), "Device #2 received: META " + c.line);
    }
    // Beyond their log lines, the ElevTrimLimits and FlowControl messages must have changed the
    // driver's state. No later case overwrites either.
    EXPECT_EQ(g_settings.trimLimits.low, -10);
    EXPECT_EQ(g_settings.trimLimits.high, 300);
    EXPECT_EQ(g_start.writesPaused.load(), 1);
}

// Limits with low equal to high are taken as the device sends them, with no
// line of their own: the trim rescale guards a range of zero.
TEST_F(Pump, TrimLimitsWithoutARangeAreTakenAsWritten) {
    struct Case {
        int16_t low, high;
    };
    const Case cases[] = {{64, 64}, {0, 0}, {-300, -300}};
    g_settings.LogFlags = corv::kLogDecode;
    for (const Case& c : cases) {
        // Starts every case from limits that differ from the ones sent, so an ignored message
        // would be noticed.
        g_settings.trimLimits = corv::TrimLimits{0, 256};
        // The unsigned casts make the split into bytes well defined for negative limits: -300 is
        // 0xFED4, sent as D4 FE.
        const auto lo = static_cast<uint16_t>(c.low), hi = static_cast<uint16_t>(c.high);
        feedMessage(Msg(0xFF, 4, {static_cast<uint8_t>(lo), static_cast<uint8_t>(lo >> 8), static_cast<uint8_t>(hi),
                                  static_cast<uint8_t>(hi >> 8)}));
        corv::InputPump();
        EXPECT_EQ(g_settings.trimLimits.low, c.low);
        EXPECT_EQ(g_settings.trimLimits.high, c.high);
        EXPECT_EQ(Texts(d).back(), "Device #2 received: META ElevTrimLimits = " + std::to_string(c.low) + " to " +
                                       std::to_string(c.high));
        for (const std::string& t : Texts(d)) EXPECT_EQ(t.find("no range"), std::string::npos) << t;
    }
}

TEST_F(Pump, ReportSupportedClearsTheSetsOnceAndIgnoresItemsOutOfRange) {
    feedMessage(Msg(0xFF, 13, {7, 0, 0x2C, 0x01}));  // class 7, item 300
    corv::InputPump();
    EXPECT_TRUE(dev->deviceFlags & corv::kSupportedListReceived);
    // The first ReportSupported wipes the all-ones sets from SetUp. Item 300 lies outside a set
    // and is dropped, so every word must be zero.
    for (auto& set : dev->supportedItems)
        for (uint32_t w : set) EXPECT_EQ(w, 0u);
    feedMessage(Msg(0xFF, 13, {12, 0, 39, 0}));     // DigitalDisplay item 39
    // Names an item of the MetaData class, which is kept as a device flag. It also follows item
    // 39, which must survive it: the sets are cleared only for the first message.
    feedMessage(Msg(0xFF, 13, {0xFF, 0, 7, 0}));    // BlankDevice: can be blanked
    corv::InputPump();
    EXPECT_TRUE(corv::ItemSupported(dev.get(), 12, 39));
    EXPECT_FALSE(corv::ItemSupported(dev.get(), 12, 38));
    EXPECT_TRUE(dev->deviceFlags & corv::kCanBeBlanked);
}

TEST_F(Pump, FirmwareVersionFirstInitialisesOnlyOnce) {
    g_settings.LogFlags = corv::kLogDecode;
    feedMessage(Msg(0xFF, 10, {0x05, 0x00, 0, 2, 7}));
    corv::InputPump();
    EXPECT_TRUE(g_start.devicesReady);
    EXPECT_TRUE(dev->deviceFlags & corv::kDeviceInitialised);
    // The count after the first answer is the baseline; the repeated message must not queue the
    // reset again.
    int afterFirst = queued();
    EXPECT_GT(afterFirst, 0) << "outputs reset";
    feedMessage(Msg(0xFF, 10, {0x05, 0x00, 0, 2, 7}));
    corv::InputPump();
    EXPECT_EQ(queued(), afterFirst) << "the second one only logs";
    EXPECT_EQ(Texts(d).back(), "Device #2 received: META FirmwareVersion = ID 5, 2.7)");
}

TEST_F(Pump, AFullReportSendsTheTrimSetupToATrimDevice) {
    dev->deviceFlags = corv::kDeviceInitialised;  // already initialised: only the trim setup
    // Set away from 0 to 256 so that the driver putting its own limits in place becomes visible.
    g_settings.trimLimits = corv::TrimLimits{-5, 900};
    feedMessage(Msg(0xFF, 2));
    corv::InputPump();
    // SetUp marked every item as supported, which makes this a trim device. As it is initialised
    // already, no blanking is mixed into the queue.
    ASSERT_EQ(queued(), 2);
    // Low limit 0 and high limit 256, the latter as 00 01. The preset below, 128, is the middle of
    // that range.
    auto limits = std::vector<uint8_t>{3, 0xFF, 4, 0, 0, 0, 1};
    limits.resize(21, 0);
    auto preset = std::vector<uint8_t>{3, 0xFF, 3, 128, 0};
    preset.resize(21, 0);
    EXPECT_EQ(slot(0), limits);
    EXPECT_EQ(slot(1), preset);
    EXPECT_EQ(g_settings.trimLimits.high, 256);
}

TEST_F(Pump, TheFirstFullReportBlanksTheDeviceAndAsksForAFullRefresh) {
    // Without this the trim setup would be queued too, and a queue that is not empty would no
    // longer prove the blanking.
    for (uint32_t& w : dev->supportedItems[corv::SupportedSetOf(corv::kClassActuator)]) w = 0;  // no trim wheel
    corv::g_outputs.newDeviceRefresh = false;
    feedMessage(Msg(0xFF, 2));
    corv::InputPump();
    EXPECT_TRUE(dev->deviceFlags & corv::kDeviceInitialised);
    EXPECT_TRUE(corv::g_outputs.newDeviceRefresh) << "blanked by its start, it must get every output back";
    EXPECT_GT(queued(), 0) << "the blanking";
    // A later full report of the same device leaves its outputs alone.
    corv::g_outputs.newDeviceRefresh = false;
    // The first pass's messages are still in the queue, as no write thread empties it, so the test
    // compares with this count.
    const int before = queued();
    feedMessage(Msg(0xFF, 2));
    corv::InputPump();
    EXPECT_FALSE(corv::g_outputs.newDeviceRefresh);
    EXPECT_EQ(queued(), before);
}

TEST_F(Pump, TestInputsWithoutADeviceEveryFiveSeconds) {
    corv::g_devices.head = nullptr;
    g_settings.LogFlags = corv::kTestInputs;
    // The interval has to be exceeded, not just reached: 5001 ms after the start gives the first
    // input.
    sim::SetNow(corv::g_module.startTick + 5001);
    // The pump works with a stored time, so it must be refreshed after every change of the clock.
    corv::RefreshNowMs();
    corv::InputPump();
    corv::InputPump();  // no time passed: nothing more
    // Exactly 5000 ms after the last input nothing may come yet; the extra millisecond below
    // brings the second one.
    sim::Advance(5000);
    corv::RefreshNowMs();
    corv::InputPump();
    sim::Advance(1);
    corv::RefreshNowMs();
    corv::InputPump();
    // The row number depends on the build variant, so the expected name is taken from the table.
    const corv::FunctionRow* row = corv::FindSwitchRow(corv::variant::kIs32 ? 43 : 175);
    ASSERT_NE(row, nullptr);
    const std::string name = row->name;
    std::vector<std::string> received;
    for (auto& t : Texts(d))
        if (t.find("received:") != std::string::npos) received.push_back(t);
    // Two inputs for four calls. The number in brackets goes from 1 to 0 while the value counts
    // up, and -1 stands in for the missing device.
    EXPECT_EQ(received, (std::vector<std::string>{"Device #-1 received: " + name + "[1] = 1",
                                                  "Device #-1 received: " + name + "[0] = 2"}));
    corv::g_devices.head = dev.get();
}

// ---- the whole start conversation, on virtual devices --------------------

class Conversation : public ::testing::Test {
protected:
    // Runs a frame after each 20 ms step, because answers are handled in the pump and not by the
    // device threads. 100 steps allow 2 s of virtual time.
    bool advanceUntil(const std::function<bool()>& cond) {
        for (int step = 0; step < 100; ++step) {
            if (sim::WaitFor(cond, 10)) return true;
            sim::Advance(20);
            MyChainer(1);
        }
        return sim::WaitFor(cond, 2000);
    }
    HidDevice* device(const std::string& path) {
        for (HidDevice* x = corv::g_devices.head; x; x = x->next)
            if (path == x->path) return x;
        return nullptr;
    }
    rig::Driver d;
};

TEST_F(Conversation, FirstGroupThenSecondGroupToInitialised) {
    sim::VirtualDevice first, second;
    first.path = "\\\\?\\hid#vid_0689&pid_b200#1";
    first.productId = 0xB200;
    second.path = "\\\\?\\hid#vid_0689&pid_da40#1";
    second.productId = 0xDA40;
    sim::PlugDevice(first);
    sim::PlugDevice(second);
    d.start();
    ASSERT_TRUE(advanceUntil([&] { return sim::OutputReports(first.path).size() == 2; }));
    EXPECT_TRUE(sim::OutputReports(second.path).empty()) << "the second group waits";

    // The first device lists its items, then reports complete.
    const std::vector<uint8_t> replies[] = {Msg(0xFF, 13, {8, 0, 2, 0}), Msg(0xFF, 13, {7, 0, 1, 0}), Msg(0xFF, 2)};
    // Counts bytes, as readCount does. Waiting for the total after each reply makes sure it was
    // read before the next one is fed.
    uint32_t sent = 0;
    for (auto report : replies) {
        report.resize(first.inputReportLength, 0);
        ASSERT_TRUE(advanceUntil([&] { return sim::ReadPending(first.path); }));
        sim::FeedInput(first.path, report);
        sent += first.inputReportLength;
        ASSERT_TRUE(advanceUntil([&] { return device(first.path)->readCount.load() == sent; }));
    }
    // The Msg(0xFF, 2) reply ends the list and makes the device ready.
    ASSERT_TRUE(advanceUntil([&] { return corv::g_start.devicesReady; }));
    HidDevice* f = device(first.path);
    EXPECT_TRUE(f->deviceFlags & corv::kDeviceInitialised);
    EXPECT_TRUE(corv::ItemSupported(f, 8, 2));
    EXPECT_FALSE(corv::ItemSupported(f, 8, 3));
    // Outputs reset on the listed items only: Indicator 1 and Illuminator 2.
    ASSERT_TRUE(advanceUntil([&] { return sim::OutputReports(first.path).size() == 4; }));
    // Indices 0 and 1 are the start request, so the reset's reports begin at 2.
    auto out = sim::OutputReports(first.path);
    EXPECT_EQ(out[2][1], 7);
    EXPECT_EQ(out[2][3], 1);
    EXPECT_EQ(out[3][1], 8);
    EXPECT_EQ(out[3][3], 2);
    // Now the second group is counted and started.
    ASSERT_TRUE(advanceUntil([&] { return sim::OutputReports(second.path).size() == 2; }));
    // The first group's count must reach zero before the second group is counted, so both numbers
    // together show the hand-over.
    EXPECT_EQ(corv::g_start.pendingFirst, 0);
    EXPECT_EQ(corv::g_start.pendingSecond, 1);
}

}  // namespace
