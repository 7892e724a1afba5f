// Device discovery, hot-plug, the device threads and shut-down, on virtual devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>

#include "config/settings.h"
#include "hid/answering_bus.h"
#include "hid/device.h"
#include "base/watch_table.h"
#include "config/aircraft_change.h"
#include "host/shutdown.h"
#include "log/log.h"
#include "hid/builders.h"
#include "platform/sim/sim_hid.h"
#include "platform/sim/sim_tethra.h"
#include "ready_panel.h"
#include "rig.h"

namespace {

using corv::g_devices;
using corv::g_settings;
using corv::HidDevice;

// Runs the driver against virtual HID devices and checks what it makes of them: which arrivals
// become records in g_devices, what gets logged, which reports go out, and what a close leaves
// behind. A test plugs devices into the simulator, starts the driver, then lets virtual time pass
// with advanceUntil or bus frames until the device threads have done the expected work. Records
// and start counters are driver globals, so a test that loops over cases resets the simulator and
// ends the driver in each pass. Paths built here must match between plug, unplug and lookup,
// because records are found by path.
std::string PathOf(uint16_t product, int unit) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "\\\\?\\hid#vid_0689&pid_%04x#%d", product, unit);
    return buf;
}

// The unit number only changes the path, so two panels of one product count as two devices.
// Everything not set here keeps VirtualDevice's defaults; tests then alter single fields before
// plugging.
sim::VirtualDevice Panel(uint16_t product = 0xB200, int unit = 1) {
    sim::VirtualDevice v;
    v.path = PathOf(product, unit);
    v.productId = product;
    return v;
}

class Devices : public ::testing::Test {
protected:
    // Several tests end the driver themselves, so it is ended here only if still started. The
    // thread count comes afterwards, because the device threads run until the driver is ended.
    void TearDown() override {
        if (corv::g_module.started) MyEnder();
        EXPECT_EQ(sim::LiveThreads(), 0) << "every device thread ended";
    }
    // Starts the driver with the given [Debug] flags in its INI file.
    void start(const std::string& debug = "") {
        // The INI file has to be complete before d.start(), which is when the driver runs with
        // these flags. Binary mode keeps the \r\n endings exactly as given; a text-mode write on
        // Windows would turn them into \r\r\n.
        std::string ini = d.folder() + "/" + corv::variant::kModuleName + ".ini";
        std::FILE* f = std::fopen(ini.c_str(), "wb");
        std::string text = "[Debug]\r\n" + debug;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        d.start();
    }
    // Returns borrowed pointers in list order. They are good only while the driver keeps the
    // records: a removal or a shutdown frees them.
    std::vector<HidDevice*> devices() const {
        std::vector<HidDevice*> out;
        for (HidDevice* x = g_devices.head; x; x = x->next) out.push_back(x);
        return out;
    }
    // The path must match exactly, case included. The result is null when no record has it, so
    // tests use it to check for absence as well.
    HidDevice* device(const std::string& path) const {
        for (HidDevice* x = g_devices.head; x; x = x->next)
            if (path == x->path) return x;
        return nullptr;
    }
    // Log lines without their stamps, from the first line containing from.
    std::vector<std::string> logFrom(const std::string& from) {
        std::vector<std::string> out;
        // An empty string switches the output on from the first line, which is how count() gets
        // the whole log.
        bool on = from.empty();
        for (auto& l : d.logLines()) {
            // A stamped line has a colon at index 9 and its text from index 11. The length is
            // tested first so that l[9] and substr stay in range; lines without a stamp pass
            // through unchanged.
            std::string t = (l.size() > 11 && l[9] == ':') ? l.substr(11) : l;
            if (!on && t.find(from) != std::string::npos) on = true;
            // Tested after the switch, so the matching line itself is part of the result.
            if (on) out.push_back(t);
        }
        return out;
    }
    // Moves virtual time in write-thread steps until cond holds (or 1 s passed).
    bool advanceUntil(const std::function<bool()>& cond) {
        // The condition is tried before each step, so one that already holds moves no virtual
        // time. 50 steps of 20 ms make up the second.
        for (int step = 0; step < 50; ++step) {
            if (sim::WaitFor(cond, 20)) return true;
            sim::Advance(20);
        }
        // No more virtual time is added here; the longer wait lets the threads finish what the
        // last step set off.
        return sim::WaitFor(cond, 2000);
    }
    // Counts lines, not occurrences: a line holding the text twice adds one.
    int count(const std::string& needle) {
        auto all = logFrom("");
        return static_cast<int>(std::count_if(all.begin(), all.end(),
                                              [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
    }
    rig::Driver d;
};

TEST_F(Devices, ASupportedDeviceIsAddedStartedAndLogged) {
    // Plugged before the start, so the driver finds it in its own scan and not through an arrival
    // notice.
    sim::PlugDevice(Panel(0xB200));
    start();
    auto list = devices();
    ASSERT_EQ(list.size(), 1u);
    HidDevice* dev = list[0];
    EXPECT_EQ(dev->deviceNumber, 1u);
    EXPECT_EQ(dev->typeNumber, 1u);
    EXPECT_STREQ(dev->manufacturer, "Halvex");
    EXPECT_STREQ(dev->product, "Panel");
    // logFrom returns everything to the end of the log, so the comparison also shows that nothing
    // was logged after the "added" line.
    EXPECT_EQ(logFrom("Manufacturer="), (std::vector<std::string>{"  Manufacturer= Halvex", "  Product= Panel",
                                                                  "  Vendor=0689, Product=B200",
                                                                  "  Serial Number= 0001",
                                                                  "... Ok, added as device #1"}));
    EXPECT_EQ(corv::g_start.pendingFirst, 1);
    // The start request: FormatVersion 1000, then ReqFullReport.
    ASSERT_TRUE(advanceUntil([&] { return sim::OutputReports(dev->path).size() == 2; }));
    auto reports = sim::OutputReports(dev->path);
    // Both reports are 21 bytes with zeros after the fields set below.
    std::vector<uint8_t> format(21, 0), full(21, 0);
    // Byte 1 is the class and byte 2 the item. The value follows low byte first: 1000 is 0x03E8,
    // so E8 goes to byte 3 and 03 to byte 4.
    format[0] = 3, format[1] = 0xFF, format[2] = 1, format[3] = 0xE8, format[4] = 0x03;
    full[0] = 3, full[1] = 0xFF, full[2] = 2;
    EXPECT_EQ(reports[0], format);
    EXPECT_EQ(reports[1], full);
    EXPECT_TRUE(sim::NotificationRegistered());
}

TEST_F(Devices, UnhandledDevicesAreLoggedOnlyWithLogDevices) {
    for (const char* flag : {"LogDevices=Yes\r\n", "LogDevices=No\r\n"}) {
        sim::Reset();
        // Each flag needs a driver of its own, since the INI file is written before the start. The
        // fixture's d stays unstarted here; devices() still works because it walks the global
        // list.
        rig::Driver fresh;
        sim::VirtualDevice other = Panel(0xB202);
        // The log prints high and low byte as decimal numbers: 0x03 and 0x12 become 3.18.
        other.version = 0x0312;
        sim::PlugDevice(other);
        sim::VirtualDevice keyboard;
        keyboard.path = "\\\\?\\hid#vid_046d&pid_c31c#kbd";
        keyboard.vendorId = 0x046D;
        keyboard.productId = 0xC31C;
        sim::PlugDevice(keyboard);
        std::string ini = fresh.folder() + "/" + corv::variant::kModuleName + ".ini";
        std::FILE* f = std::fopen(ini.c_str(), "wb");
        std::string text = std::string("[Debug]\r\n") + flag;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        fresh.start();
        EXPECT_TRUE(devices().empty());
        std::string log = fresh.logText();
        bool logged = std::string(flag) == "LogDevices=Yes\r\n";
        EXPECT_EQ(log.find("Unhandled device at \"" + other.path + "\"") != std::string::npos, logged) << flag;
        EXPECT_EQ(log.find("Vendor=0689, Product=B202 (Version 3.18)") != std::string::npos, logged) << flag;
        EXPECT_EQ(log.find("Vendor=046D, Product=C31C (Version 1.0)") != std::string::npos, logged) << flag;
        // A handled device's line ends right after the product, while an unhandled one goes on
        // with its version. The line end in the search text therefore tells the two apart.
        EXPECT_EQ(log.find("Vendor=0689, Product=B202\r\n"), std::string::npos) << "no table line";
        EXPECT_EQ(sim::OpenHandlesTotal(), 0) << "unhandled devices are closed";
        // Ends this pass's driver while fresh still exists, and leaves TearDown nothing to end.
        MyEnder();
    }
}

TEST_F(Devices, ADeviceThatCannotBeOpenedGivesOneLine) {
    // The product is a supported one, so the failed open alone keeps it off the list.
    sim::VirtualDevice keyboard = Panel(0xB200);
    keyboard.failOpen = true;
    keyboard.openError = 5;
    sim::PlugDevice(keyboard);
    start("LogDevices=Yes\r\n");
    // The log is compared from the error line to its end, so any further line about this device
    // would fail the test.
    EXPECT_EQ(logFrom("Error 5"), (std::vector<std::string>{
                                      "Error 5 [00000005] returned on CreateFile:  (" + keyboard.path + ")"}));
    EXPECT_TRUE(devices().empty());
}

// An interface whose detail size cannot be read comes first; the panels
// after it are still found.
TEST_F(Devices, AMemberWhoseDetailSizeCannotBeReadIsSkipped) {
    sim::VirtualDevice odd = Panel(0xB201);
    odd.failDetailSize = true;
    sim::PlugDevice(odd);
    sim::PlugDevice(Panel(0xB200));
    std::string ini = d.folder() + "/" + corv::variant::kModuleName + ".ini";
    std::FILE* f = std::fopen(ini.c_str(), "wb");
    std::fclose(f);
    sim::TethraOptions o;
    o.refuseEmptyAlloc = true;
    d.installTethra(o);
    MyStarter(nullptr);
    EXPECT_EQ(count("Failed to obtain enough memory!"), 0);
    ASSERT_EQ(devices().size(), 1u);
    EXPECT_EQ(std::string(devices()[0]->path), PathOf(0xB200, 1));
}

// Windows hands out a device string whole or not at all: every string up to
// the longest a USB device can hold (126 characters) is logged in full.
TEST_F(Devices, LongDeviceStringsAreLoggedWhole) {
    for (size_t length : {63u, 64u, 100u, 126u}) {
        SCOPED_TRACE(length);
        sim::Reset();
        rig::Driver fresh;
        sim::VirtualDevice v = Panel();
        v.manufacturer = std::string(length, 'M');
        v.product = std::string(length, 'P');
        v.serial = std::string(length, 'S');
        sim::PlugDevice(v);
        fresh.start();
        auto lines = fresh.logLines();
        auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
        EXPECT_TRUE(has("  Manufacturer= " + v.manufacturer));
        EXPECT_TRUE(has("  Product= " + v.product));
        EXPECT_TRUE(has("  Serial Number= " + v.serial));
        ASSERT_EQ(devices().size(), 1u);
        EXPECT_EQ(std::string(devices()[0]->product), v.product);
        EXPECT_EQ(std::string(devices()[0]->manufacturer), v.manufacturer);
        MyEnder();
    }
}

TEST_F(Devices, NumbersAreNeverReusedAfterReplug) {
    sim::PlugDevice(Panel(0xC200, 1));
    sim::PlugDevice(Panel(0xC200, 2));
    start();
    ASSERT_EQ(devices().size(), 2u);
    EXPECT_EQ(device(PathOf(0xC200, 1))->deviceNumber, 1u);
    EXPECT_EQ(device(PathOf(0xC200, 2))->deviceNumber, 2u);
    // Number 1 is free from here on, yet the same path gets 3 when it comes back.
    sim::UnplugDevice(PathOf(0xC200, 1));
    EXPECT_EQ(devices().size(), 1u);
    EXPECT_EQ(count("Device #1 removed: Halvex : Panel"), 1);
    sim::PlugDevice(Panel(0xC200, 1));
    ASSERT_NE(device(PathOf(0xC200, 1)), nullptr);
    EXPECT_EQ(device(PathOf(0xC200, 1))->deviceNumber, 3u);
    // One notice for the unplug and one for the replug. The two devices found at the start gave
    // none.
    EXPECT_EQ(count("Device change detected ..."), 2);
    // A count of 2 would mean that the handle of the first connection outlived its removal.
    EXPECT_EQ(sim::OpenHandles(PathOf(0xC200, 1)), 1);
}

TEST_F(Devices, ASecondArrivalForAKnownPathCreatesNoSecondRecord) {
    sim::PlugDevice(Panel());
    start();
    // Only the notice is delivered; the panel was there all along and already has a record and an
    // open handle.
    sim::DeliverDeviceChange(plat::kDbtDeviceArrival, plat::kDbtDevtypDeviceInterface, PathOf(0xB200, 1));
    EXPECT_EQ(devices().size(), 1u);
    EXPECT_EQ(sim::OpenHandles(PathOf(0xB200, 1)), 1) << "the old handle was closed";
    // The one line comes from the start; the repeated arrival must not log an addition.
    EXPECT_EQ(count("... Ok, added as device"), 1);
}

TEST_F(Devices, OtherDeviceChangesAreOnlyNoted) {
    start("LogDeviceChanges=Yes\r\n");
    sim::DeliverDeviceChange(0x0007, 0, "");                                    // DBT_DEVNODES_CHANGED
    sim::DeliverDeviceChange(plat::kDbtDeviceArrival, 2, "\\\\.\\COM3");          // a volume or port
    sim::DeliverDeviceChange(plat::kDbtDeviceRemoveComplete, 5, PathOf(0xB200, 9));  // unknown path
    // Each of the three notices gives this line, whatever its event or device type.
    EXPECT_EQ(count("Device change detected ..."), 3);
    EXPECT_EQ(count("A device has been attached!"), 0);
    // The removal is logged although no record has that path; there is simply nothing to take off
    // the list.
    EXPECT_EQ(count("This device has been removed:"), 1);
    EXPECT_TRUE(devices().empty());
}

TEST_F(Devices, ReportLengthsFromTheCaps) {
    sim::VirtualDevice wide = Panel(0xB200, 1);
    // Longer than the driver's limit: the record's length is capped at 128.
    wide.inputReportLength = 200;
    sim::VirtualDevice featureOnly = Panel(0xB201, 1);
    // With no output report the driver has to send through feature reports instead.
    featureOnly.outputReportLength = 0;
    featureOnly.featureReportLength = 21;
    sim::PlugDevice(wide);
    sim::PlugDevice(featureOnly);
    start();
    ASSERT_EQ(devices().size(), 2u);
    EXPECT_EQ(device(wide.path)->inputReportLength, 128);
    HidDevice* f = device(featureOnly.path);
    EXPECT_EQ(f->outputReportLength, 0);
    ASSERT_TRUE(advanceUntil([&] { return sim::FeatureReports(featureOnly.path).size() == 2; }));
    // Index 1 is the second report of the start request, and byte 2 is its item.
    EXPECT_EQ(sim::FeatureReports(featureOnly.path)[1][2], 2) << "ReqFullReport as a feature report";
    EXPECT_TRUE(sim::OutputReports(featureOnly.path).empty());
}

TEST_F(Devices, DevicesThatCannotBeSetUpAreClosed) {
    sim::VirtualDevice noCaps = Panel(0xB200, 1);
    noCaps.failCaps = true;
    sim::VirtualDevice noInput = Panel(0xB201, 1);
    noInput.inputReportLength = 0;
    sim::PlugDevice(noCaps);
    sim::PlugDevice(noInput);
    start("LogDevices=Yes\r\n");
    EXPECT_TRUE(devices().empty());
    EXPECT_EQ(sim::OpenHandlesTotal(), 0);
    // Both devices end up logged as unhandled; only the one without an input report gets the extra
    // line tested next.
    EXPECT_EQ(count("Unhandled device at"), 2);
    EXPECT_EQ(count("has no input report and cannot be used"), 1);
    // A device that was closed again must not stay in the count, because the second group waits
    // for the first group's count to run down.
    EXPECT_EQ(corv::g_start.pendingFirst, 0);
}

TEST_F(Devices, StartGroupsWaitForTheFirstGroup) {
    sim::PlugDevice(Panel(0xB200));  // first group
    sim::PlugDevice(Panel(0xDA40));  // second group: waits
    sim::PlugDevice(Panel(0xD000));  // third group: counted with the first, started at once
    start();
    // 0xB200 and 0xD000 make 2. 0xDA40 is in neither count until its group is started.
    EXPECT_EQ(corv::g_start.pendingFirst, 2);
    EXPECT_EQ(corv::g_start.pendingSecond, 0);
    // Both prompt devices must have their two reports before the emptiness of the third means
    // anything.
    ASSERT_TRUE(advanceUntil([&] { return sim::OutputReports(PathOf(0xD000, 1)).size() == 2; }));
    ASSERT_TRUE(advanceUntil([&] { return sim::OutputReports(PathOf(0xB200, 1)).size() == 2; }));
    EXPECT_TRUE(sim::OutputReports(PathOf(0xDA40, 1)).empty());
    // Equal head and tail show that the start request was not even queued, rather than queued and
    // still unsent.
    EXPECT_EQ(device(PathOf(0xDA40, 1))->write.head, device(PathOf(0xDA40, 1))->write.tail);
}

TEST_F(Devices, ASecondGroupDeviceAloneStartsAtOnce) {
    sim::PlugDevice(Panel(0xDA42));
    start();
    // With no first-group device to wait for, the second group is counted during the start itself.
    EXPECT_EQ(corv::g_start.pendingSecond, 1);
    EXPECT_TRUE(corv::g_outputs.newDeviceRefresh);
}

TEST_F(Devices, InputReportsReachTheRing) {
    sim::PlugDevice(Panel());
    start("LogComms=Yes\r\n");
    HidDevice* dev = devices().at(0);
    // Feeds the report only once the read thread has a read outstanding to receive it.
    ASSERT_TRUE(sim::WaitFor([&] { return sim::ReadPending(dev->path); }));
    std::vector<uint8_t> report(64, 0);
    report[0] = 2;
    report[1] = 0x11;
    sim::FeedInput(dev->path, report);
    ASSERT_TRUE(sim::WaitFor([&] {
        // The read thread moves head under this lock, so the test takes it too. The ring starts
        // empty, so head equals 64 once the whole report is stored.
        plat::LockEnter(&dev->read.lock);
        uint32_t head = dev->read.head;
        plat::LockLeave(&dev->read.lock);
        return head == 64;
    }));
    EXPECT_EQ(dev->read.ring[1], 0x11);
    // The counter runs in bytes, not in reports.
    EXPECT_EQ(dev->readCount.load(), 64u);
    EXPECT_EQ(count("Device #1 RX(O)[64] = 02 11"), 1);
}

TEST_F(Devices, WritesPausedHoldsReportsAndReleasesThemInOrder) {
    // Set before the start so that the start request is held as well, not just the message queued
    // later.
    corv::g_start.writesPaused = 1;
    sim::PlugDevice(Panel());
    start();
    HidDevice* dev = devices().at(0);
    const uint8_t on = 1;
    corv::QueueDeviceMessage(dev, 7, 9, 0, &on, 1);
    // 200 ms of virtual time, ten write-thread steps in which a report could have slipped out.
    for (int i = 0; i < 10; ++i) sim::Advance(20);
    // The device is still reading: a report fed now is taken; the writes stay held.
    std::vector<uint8_t> report(64, 1);
    sim::FeedInput(dev->path, report);
    ASSERT_TRUE(sim::WaitFor([&] { return dev->readCount.load() == 64; }));
    EXPECT_TRUE(sim::OutputReports(dev->path).empty());
    corv::g_start.writesPaused = 0;
    // The two reports of the start request plus the Indicator message queued above.
    ASSERT_TRUE(advanceUntil([&] { return sim::OutputReports(dev->path).size() == 3; }));
    auto out = sim::OutputReports(dev->path);
    ASSERT_EQ(out.size(), 3u);
    // The order of queueing survives the pause: the start request was queued during the start, the
    // Indicator after it.
    EXPECT_EQ(out[0][2], 1);  // FormatVersion
    EXPECT_EQ(out[1][2], 2);  // ReqFullReport
    EXPECT_EQ(out[2][1], 7);  // the Indicator
    EXPECT_EQ(out[2][3], 9);
}

TEST_F(Devices, WriteFailuresAreLoggedAndDropped) {
    sim::VirtualDevice v = Panel();
    v.write = sim::VirtualDevice::Write::Fails;
    // 31 is 0x1F, which the log line shows as eight hex digits.
    v.writeError = 31;
    sim::PlugDevice(v);
    start();
    ASSERT_TRUE(advanceUntil([&] { return count("WriteFile") == 2; }));
    // One line for each of the two reports of the start request.
    EXPECT_EQ(count("**** ERROR: Device #1 command discarded due to \"WriteFile\" failure [0000001F]"), 2);
}

TEST_F(Devices, ShutdownWithoutDevicesStillWaitsAndMarksTheOutputsBlanked) {
    start();
    // Cleared first, so that finding it set afterwards is the work of ShutdownDevices.
    corv::g_outputs.outputsBlanked = false;
    uint32_t before = sim::Now();
    corv::ShutdownDevices();
    EXPECT_GE(sim::Now() - before, 600u) << "100 ms of flash stop and the 500 ms drain";
    EXPECT_TRUE(corv::g_outputs.outputsBlanked);
    EXPECT_FALSE(sim::NotificationRegistered());
}

TEST_F(Devices, ShutdownBlanksEveryDeviceAndEndsItsThreads) {
    sim::PlugDevice(Panel(0xB200));
    sim::PlugDevice(Panel(0xD016));  // second illuminator bank
    start();
    ASSERT_EQ(devices().size(), 2u);
    // Set by hand because this virtual device never answers with a list that names BlankDevice.
    // The second panel goes without the flag and so gets no BlankDevice groups.
    device(PathOf(0xB200, 1))->deviceFlags |= corv::kCanBeBlanked;
    corv::g_outputs.outputsBlanked = false;
    MyEnder();
    EXPECT_TRUE(devices().empty());
    EXPECT_EQ(sim::LiveThreads(), 0);
    EXPECT_EQ(sim::OpenHandlesTotal(), 0);
    EXPECT_EQ(sim::TethraLiveBlocks(), 0) << "every record freed";
    auto blanked = sim::OutputReports(PathOf(0xB200, 1));
    auto bank2 = sim::OutputReports(PathOf(0xD016, 1));
    // Start request (2), then Indicator 1, 15 BlankDevice groups, Indicator 3, four Illuminators.
    const size_t illuminators = corv::variant::kIs32 ? 1 : 4;
    // 23 reports in the 64-bit variant (2 + 1 + 15 + 1 + 4) and 20 in the 32-bit one.
    EXPECT_EQ(blanked.size(), 2 + 1 + 15 + 1 + illuminators);
    // No BlankDevice groups and no Indicator 3, but the Illuminators for two banks: 11 reports in
    // the 64-bit variant, 5 in the 32-bit one.
    EXPECT_EQ(bank2.size(), 2 + 1 + 2 * illuminators);
    // The size checks above do not stop the test, so this keeps the indexing inside the vector
    // when they fail.
    if (blanked.size() > 3) {
        EXPECT_EQ(blanked[2][1], 7);
        EXPECT_EQ(blanked[2][3], 1);
        EXPECT_EQ(blanked[3][1], 0xFF);
        EXPECT_EQ(blanked[3][2], 7);
    }
}

// ---- a pause, a second start, a close, and report lengths ------------------

// An input report of the given length carrying a message.
std::vector<uint8_t> Report(size_t length, std::initializer_list<uint8_t> message) {
    std::vector<uint8_t> r(message);
    // Pads with zeros, and would cut a message longer than the report.
    r.resize(length, 0);
    return r;
}

// The aircraft's battery, as the simulator shows it.
void SetBattery(uint32_t on) {
    const corv::WatchRow& r = corv::WatchTable[55];
    // At most the four bytes of on are copied, even if the table row is wider.
    sim::SetState(r.offset, &on, r.size < 4 ? r.size : 4);
}

void RunFrames(rig::AnsweringBus& b, uint32_t ms) {
    // Counts a frame as 16 ms and rounds up: 100 ms gives 7 frames, 500 ms gives 32.
    for (uint32_t t = 0; t < ms; t += 16) b.frame();
}

// Three lit panels; the first pauses every write with FlowControl.
class Paused : public Devices {
protected:
    void SetUp() override {
        for (const auto* v : {&a, &b, &c}) bus.plug(*v);
        start();
        rig::PowerOn();
        ASSERT_TRUE(bus.runUntilAllStarted(5000, true));
        RunFrames(bus, 500);
        // Byte 1 is the MetaData class, byte 2 the FlowControl item and byte 3 its value.
        sim::FeedInput(a.path, Report(a.inputReportLength, {2, 0xFF, 5, 1}));  // FlowControl = 1
        RunFrames(bus, 100);
        ASSERT_EQ(corv::g_start.writesPaused.load(), 1);
        // Taken once the pause is in force, so any report beyond this count got past it. The tests
        // below compare with the same number.
        held = sim::OutputReports(c.path).size();
        const uint8_t on = 1;
        // Goes to c although a asked for the pause, which shows that the pause is global and not
        // per device.
        corv::QueueDeviceMessage(device(c.path), 7, 9, 0, &on, 1);
        RunFrames(bus, 500);
        ASSERT_EQ(sim::OutputReports(c.path).size(), held) << "the pause holds every device's writes";
    }
    rig::AnsweringBus bus;
    // a asks for the pause, b is a bystander whose removal must change nothing, and c is the panel
    // whose output is watched.
    const sim::VirtualDevice a = rig::AnsweringBus::Panel(0xB200, 1);
    const sim::VirtualDevice b = rig::AnsweringBus::Panel(0xB201, 1);
    const sim::VirtualDevice c = rig::AnsweringBus::Panel(0xC200, 1);
    size_t held = 0;
};

TEST_F(Paused, ThePauseEndsWhenThePausingDeviceGoesAway) {
    // The bystander goes first, while the pausing panel is still attached, so the two removals can
    // be told apart.
    bus.unplug(b.path);
    RunFrames(bus, 500);
    EXPECT_EQ(sim::OutputReports(c.path).size(), held) << "another device's going leaves the pause";
    bus.unplug(a.path);
    // With the battery off the lamps have to go dark, and c can only learn of it through a report
    // that the pause would hold back.
    SetBattery(0);
    // Gives up after 100 frames; the check below then reports the lamp still lit.
    for (int i = 0; i < 100 && bus.lit(c.path); ++i) bus.frame();
    EXPECT_FALSE(bus.lit(c.path)) << "the remaining panel's lamps follow the simulator again";
    EXPECT_EQ(corv::g_start.writesPaused.load(), 0);
}

TEST_F(Paused, ShutdownSendsTheBlankingAnyway) {
    MyEnder();
    auto out = sim::OutputReports(c.path);
    ASSERT_GT(out.size(), held) << "the blanking went out";
    bool indicatorOff = false;
    // Starts at held to skip what was sent before the pause. Byte 1 is the class, byte 3 the item
    // and byte 5 the value.
    for (size_t i = held; i < out.size(); ++i) indicatorOff = indicatorOff || (out[i][1] == 7 && out[i][3] == 1 && out[i][5] == 0);
    EXPECT_TRUE(indicatorOff) << "Indicator 1 off";
    EXPECT_EQ(out.back()[1], 8) << "an Illuminator off last";
    EXPECT_EQ(out.back()[5], 0);
}

TEST_F(Devices, ASecondStartKeepsWhatAKnownDeviceEarnedAtItsAnswer) {
    rig::AnsweringBus bus;
    const sim::VirtualDevice panel = rig::AnsweringBus::Panel(0xB200, 1);
    bus.plug(panel);
    start();
    rig::PowerOn();
    ASSERT_TRUE(bus.runUntilAllStarted(5000, true));
    // The panel lists BlankDevice: it can be blanked.
    sim::FeedInput(panel.path, Report(panel.inputReportLength, {2, 0xFF, 13, 0xFF, 0, 7, 0}));
    RunFrames(bus, 100);
    HidDevice* dev = device(panel.path);
    ASSERT_NE(dev, nullptr);
    // The first and last flag come from the answers during the start, the middle one from the
    // BlankDevice item just fed.
    const uint16_t earned = corv::kDeviceInitialised | corv::kCanBeBlanked | corv::kSupportedListReceived;
    ASSERT_EQ(dev->deviceFlags & earned, earned);

    MyStarter(nullptr);  // scans again and refreshes the known panel
    // The same pointer proves that the second scan kept the record instead of making a new one,
    // which would have lost the flags.
    ASSERT_EQ(device(panel.path), dev);
    EXPECT_EQ(dev->deviceFlags & earned, earned) << "initialised, can be blanked, items listed";
    // Everything queued so far sent, so that the shutdown's reports go out.
    auto queueEmpty = [&] {
        // Head and tail are compared under the queue's lock because the write thread works on the
        // same queue.
        plat::LockEnter(&dev->write.lock);
        const bool empty = dev->write.head == dev->write.tail;
        plat::LockLeave(&dev->write.lock);
        return empty;
    };
    for (int i = 0; i < 500 && !queueEmpty(); ++i) bus.frame();
    ASSERT_TRUE(queueEmpty());
    // Leaves out everything sent before the shutdown, so only its own BlankDevice groups are
    // counted.
    const size_t before = sim::OutputReports(panel.path).size();
    MyEnder();
    auto out = sim::OutputReports(panel.path);
    int blankings = 0;
    for (size_t i = before; i < out.size(); ++i)
        if (out[i][1] == 0xFF && out[i][2] == 7) ++blankings;
    // These go only to a device that still has kCanBeBlanked, so the count shows the flag at work
    // and not just present.
    EXPECT_EQ(blankings, 15) << "its displays were blanked at shutdown";
}

// A second start refreshes the known panel with a new handle. Its own cancel
// of the read pending on the old handle is no error, and the panel goes on
// being read through the new one.
TEST_F(Devices, ARefreshAtASecondStartLogsNoReadErrorAndReadsOn) {
    sim::VirtualDevice panel = Panel();
    sim::PlugDevice(panel);
    start();
    HidDevice* dev = device(panel.path);
    ASSERT_NE(dev, nullptr);
    ASSERT_TRUE(advanceUntil([&] { return sim::ReadPending(panel.path); }));
    MyStarter(nullptr);
    sim::Advance(100);
    EXPECT_EQ(count("Overlapped Read Errors"), 0);
    EXPECT_EQ(sim::OpenHandles(panel.path), 1) << "the old handle was closed";
    const uint32_t read = dev->readCount;
    sim::FeedInput(panel.path, Report(panel.inputReportLength, {1}));
    EXPECT_TRUE(advanceUntil([&] { return dev->readCount == read + panel.inputReportLength; }));
}

// The write thread has taken the device's handle for a report when a second
// start refreshes the device: the handle it took is not closed under it, and
// the report goes out.
TEST_F(Devices, AWriteUnderWayWhenTheDeviceIsRefreshedIsNotLost) {
    sim::VirtualDevice panel = Panel();
    sim::PlugDevice(panel);
    start();
    HidDevice* dev = device(panel.path);
    ASSERT_NE(dev, nullptr);
    ASSERT_TRUE(advanceUntil([&] { return sim::OutputReports(panel.path).size() == 2; })) << "the start request";
    std::atomic<bool> held{false}, refreshed{false};
    sim::SetWriteStartHook([&] {
        if (held.exchange(true)) return;
        // Between taking its handle and writing; a refresh that waits for
        // the write lets it go on after a while of real time.
        sim::WaitFor([&] { return refreshed.load(); }, 300);
    });
    const uint8_t on = 1;
    corv::QueueDeviceMessage(dev, 7, 9, 0, &on, 1);
    sim::Advance(20);
    ASSERT_TRUE(sim::WaitFor([&] { return held.load(); }, 2000));
    MyStarter(nullptr);
    refreshed = true;
    const auto sent = [&] {
        auto out = sim::OutputReports(panel.path);
        return std::count_if(out.begin(), out.end(), [](const std::vector<uint8_t>& r) {
                   return r.size() >= 6 && r[1] == 7 && r[3] == 9 && r[5] == 1;
               }) == 1;
    };
    EXPECT_TRUE(advanceUntil(sent)) << "Indicator 9 on went out once";
    sim::SetWriteStartHook(nullptr);
    EXPECT_EQ(count("WriteFile"), 0);
}

// A call into the interface module inside the frame pumps sent messages
// (out-of-process variants do), and the panel's removal notice arrives
// there, while the input pump is still walking the panel's reports. The
// removal waits for the frame's end; a panel plugged back in the same frame
// comes back as a new device.
TEST_F(Devices, ARemovalDuringTheFrameIsCarriedOutWhenTheFrameEnds) {
    for (bool back : {false, true}) {
        SCOPED_TRACE(back ? "plugged back in the same frame" : "removed");
        rig::ReadyPanel p;
        ASSERT_TRUE(p.ready());
        const std::string path = p.panel().path;
        const uint32_t number = g_devices.head->deviceNumber;
        int removals = 0;
        bool attachedInside = false;
        sim::SetWriteHook([&](uint32_t) {
            if (plat::CurrentThreadId() != sim::HostThreadId() || removals++) return;
            sim::UnplugDevice(path);
            if (back) sim::PlugDevice(p.panel());
            attachedInside = corv::DeviceAttached(number);
        });
        // Two switch reports: the first one's state write brings the notice.
        ASSERT_TRUE(p.feed(p.digital(40, 0, 1)));
        ASSERT_TRUE(p.feed(p.digital(40, 0, 0)));
        p.frame();
        sim::SetWriteHook(nullptr);
        EXPECT_EQ(removals > 0, true) << "the frame wrote to the simulator";
        EXPECT_TRUE(attachedInside) << "still there while the frame ran";
        EXPECT_FALSE(corv::DeviceAttached(number)) << "gone once it ended";
        EXPECT_EQ(g_devices.head != nullptr, back);
        if (back) {
            EXPECT_EQ(std::string(g_devices.head->path), path);
            EXPECT_GT(g_devices.head->deviceNumber, number) << "a new device";
        }
        MyEnder();
        EXPECT_EQ(sim::LiveThreads(), 0);
    }
}

// A panel sends axes and switches together at 1 kHz, 300 reports, while
// Windows wakes a sleeping thread only at its timer's tick: no switch message
// is lost.
TEST_F(Devices, ABurstOfReportsLosesNoSwitchMessage) {
    sim::SetTimerResolution(16);
    sim::VirtualDevice panel = Panel();
    sim::PlugDevice(panel);
    start("LogData=Yes\r\n");
    ASSERT_TRUE(advanceUntil([&] { return sim::ReadPending(panel.path); }));
    const size_t length = panel.inputReportLength;
    for (int i = 0; i < 300; ++i) {
        // Every tenth a switch (its number in the unit byte), the others an axis.
        const uint8_t n = static_cast<uint8_t>(i / 10);
        sim::FeedInput(panel.path, i % 10 == 0 ? Report(length, {2, 2, n, 0xFF, 0xFF, 1})
                                               : Report(length, {2, 1, 0, 0xFF, 0xFF, static_cast<uint8_t>(i)}));
        sim::Advance(1);
        if (i % 16 == 15) MyChainer(1);
    }
    for (int i = 0; i < 60; ++i) {
        sim::Advance(16);
        MyChainer(1);
    }
    // Each switch message routed shows in the log as its Raw dump.
    std::set<int> seen;
    const std::string dump = "Device #1 Raw[41] = 02 02 ";
    for (const std::string& l : logFrom(""))
        if (l.rfind(dump, 0) == 0) seen.insert(std::stoi(l.substr(dump.size(), 2), nullptr, 16));
    EXPECT_EQ(seen.size(), 30u) << "switch messages routed";
    EXPECT_EQ(sim::InputWaiting(panel.path), 0u) << "and nothing left behind";
}

// The shutdown blanking of a panel that takes feature reports, one every
// write pause, each pause a timer tick longer than asked: every report goes
// out before the panel is closed.
TEST_F(Devices, TheShutdownBlankingOfAFeatureReportPanelGoesOutWhole) {
    sim::SetTimerResolution(16);
    sim::VirtualDevice panel = Panel();
    panel.outputReportLength = 0;
    panel.featureReportLength = 21;
    sim::PlugDevice(panel);
    start();
    HidDevice* dev = device(panel.path);
    ASSERT_NE(dev, nullptr);
    ASSERT_TRUE(advanceUntil([&] { return sim::FeatureReports(panel.path).size() == 2; })) << "the start request";
    dev->deviceFlags |= corv::kCanBeBlanked;
    corv::g_outputs.outputsBlanked = false;
    MyEnder();
    // Indicator 1, 15 BlankDevice groups, Indicator 3, the illuminators.
    const size_t illuminators = corv::variant::kIs32 ? 1 : 4;
    EXPECT_EQ(sim::FeatureReports(panel.path).size(), 2 + 1 + 15 + 1 + illuminators);
}

// The device never sends; its read thread passed its stop check just before
// the close cancelled, so its read goes out after the cancel.
TEST_F(Devices, ClosingADeviceEndsAReadStartedAfterTheCancel) {
    // Both ways to close a device are tried. In the second the notice arrives without an unplug,
    // so the device stays there and its silence cannot end the read.
    const struct {
        const char* how;
        bool shutdown;
    } cases[] = {{"shutdown", true}, {"a removal notice while the device is still there", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        sim::Reset();
        rig::Driver fresh;
        sim::VirtualDevice quiet = Panel();
        quiet.readStartsAfterCancel = true;
        sim::PlugDevice(quiet);
        fresh.start();
        ASSERT_EQ(devices().size(), 1u);
        if (c.shutdown)
            MyEnder();
        else
            sim::DeliverDeviceChange(plat::kDbtDeviceRemoveComplete, plat::kDbtDevtypDeviceInterface, quiet.path);
        EXPECT_TRUE(devices().empty());
        EXPECT_EQ(sim::OpenHandles(quiet.path), 0) << "the device was closed";
        // A line with these words would mean that the close gave up waiting for a thread.
        EXPECT_EQ(fresh.logText().find("did not stop"), std::string::npos);
        // Ends the driver in the removal case; after the shutdown case it is a second call, which
        // must do no harm.
        MyEnder();
        EXPECT_EQ(sim::LiveThreads(), 0) << "its threads ended";
        EXPECT_EQ(sim::TethraLiveBlocks(), 0) << "its record was freed";
    }
}

// Windows reads a device's input reports only through a buffer of at least
// their length, and takes a feature report only as long as the device's.
TEST_F(Devices, ReportsAreReadAndSentAtTheDevicesOwnLengths) {
    // An output length of 0 forces feature reports. Their lengths lie below, at and above the 21
    // bytes of a driver report, and the input lengths lie below, at and above the ring's 128-byte
    // share.
    const struct {
        uint16_t input, output, feature;
    } cases[] = {
        {64, 21, 0}, {128, 21, 0}, {200, 21, 0}, {200, 0, 64}, {64, 0, 21}, {64, 0, 8}, {32, 0, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "input " << c.input << ", output " << c.output << ", feature " << c.feature);
        sim::Reset();
        rig::Driver fresh;
        sim::VirtualDevice v = Panel();
        v.inputReportLength = c.input;
        v.outputReportLength = c.output;
        v.featureReportLength = c.feature;
        sim::PlugDevice(v);
        fresh.start();
        HidDevice* dev = device(v.path);
        ASSERT_NE(dev, nullptr);

        // The start request, as output reports or as feature reports of the
        // device's feature length (never shorter than the 21-byte report).
        ASSERT_TRUE(advanceUntil([&] {
            return (c.output ? sim::OutputReports(v.path) : sim::FeatureReports(v.path)).size() == 2;
        }));
        if (!c.output) {
            auto features = sim::FeatureReports(v.path);
            // A length of 8 or 21 gives 21, while 64 and 300 stay as they are and are filled up
            // with zeros.
            const size_t length = c.feature > 21 ? c.feature : 21;
            for (const auto& f : features) EXPECT_EQ(f.size(), length);
            EXPECT_EQ(features[1][1], 0xFF);
            EXPECT_EQ(features[1][2], 2) << "ReqFullReport";
            for (size_t i = 21; i < features[1].size(); ++i) EXPECT_EQ(features[1][i], 0) << "padded at " << i;
        }

        // The Battery switch, in a report as long as the device's; its first
        // 128 bytes go into the ring.
        ASSERT_TRUE(advanceUntil([&] { return sim::ReadPending(v.path); }));
        // Drops the calls made during the start, so the write found below must come from the
        // switch.
        sim::ClearTethraJournal();
        sim::FeedInput(v.path, Report(c.input, {2, 2, 0, 40, 0, 1}));
        // The counter shows the full length even for 200 bytes, of which the ring gets only 128.
        ASSERT_TRUE(advanceUntil([&] { return dev->readCount.load() == c.input; })) << "read whole";
        sim::Advance(20);
        // Runs one frame, in which the report is taken from the ring and acted on.
        MyChainer(1);
        bool written = false;
        for (const auto& w : sim::TethraCalls(sim::TethraCall::Write))
            written = written || (w.offset == 0x281C && !w.bytes.empty() && w.bytes[0] == 1);
        EXPECT_TRUE(written) << "the switch reached its state write";
        MyEnder();
    }
}

// Each device's read-counter line comes right before its own reports.
TEST_F(Devices, EachReadCounterLineComesBeforeItsDevicesReports) {
    sim::PlugDevice(Panel(0xB200, 1));
    sim::PlugDevice(Panel(0xB201, 1));
    start("LogReadCounts=Yes\r\n");
    ASSERT_EQ(devices().size(), 2u);
    // Every report is in its ring before the single frame below, so that one frame has to log both
    // devices.
    for (HidDevice* dev : devices()) {
        ASSERT_TRUE(advanceUntil([&] { return sim::ReadPending(dev->path); }));
        sim::FeedInput(dev->path, Report(64, {2, 2, 0, 40, 0, 1}));
        ASSERT_TRUE(advanceUntil([&] { return dev->readCount.load() == 64; }));
    }
    sim::Advance(1000);
    MyChainer(1);
    // Keeps just the first nine characters, "Device #" and one digit, which is enough for the
    // order of two devices.
    std::vector<std::string> order;
    for (const auto& line : logFrom(""))
        if (line.find(": Read Ctr = ") != std::string::npos || line.find("received: Battery") != std::string::npos)
            order.push_back(line.substr(0, 9));
    EXPECT_EQ(order, (std::vector<std::string>{"Device #2", "Device #2", "Device #1", "Device #1"}))
        << "the list runs newest first: counter, then that device's message, for each device";
}

}  // namespace
