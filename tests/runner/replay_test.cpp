// Reading a driver log back and replaying it on the simulation: the lines
// the reader takes (and the broken ones it skips), the order in which logged
// and replayed writes are matched, and a flight's log replayed in a fresh
// run that must make every logged write and control again.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "base/variant.h"
#include "logread.h"
#include "replay.h"
#include "scenario.h"

namespace {

namespace fs = std::filesystem;
using runner::DriverLog;
using runner::LogEvent;
using runner::LoggedCall;

// A short flight as the driver logs it: a panel found at start, its
// messages dumped (one over three lines), a write and a control, a second
// panel plugged in later and the first pulled out.
const char* const kFlight =
    "********* Corvane64, Version 5.143 Halvex hardware driver *********\r\n"
    "        0: INI section \"Config\" selected\r\n"
    "  \r\n"
    "  Manufacturer= Halvex\r\n"
    "  Product= Panel\r\n"
    "  Vendor=0689, Product=B201\r\n"
    "  Serial Number= 0001\r\n"
    "        0: ... Ok, added as device #1\r\n"
    "       16: ... IPCwrite 0000[16] = -562034095, 0xDE800A51\r\n"
    "       50: Device #1 Raw[41] = 02 FF 02 00 00 00 00 00 00 00 00 00 00 00 00 00\r\n"
    "       50:                     00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\r\n"
    "       50:                     00 00 00 00 00 00 00 00 00\r\n"
    "       50: Device #1 received: META ReqFullReport\r\n"
    "     2016: Device #1 Raw[3] = 02 02 00\r\n"
    "     2016: ... IPCwrite 281C[4] = 1, 0x1\r\n"
    "     2100: ... SendEvent 66289, Param=0\r\n"
    "     2500: Device change detected ...\r\n"
    "  \r\n"
    "***** A device has been attached!\r\n"
    "  Vendor=0689, Product=C200\r\n"
    "     2500: ... Ok, added as device #2\r\n"
    "     2600: Device #-1 Raw[3] = 02 02 01\r\n"
    "     3000: Device #1 removed: Halvex : Panel\r\n"
    "********* Corvane64 Log file closed *********\r\n";

TEST(LogReader, ReadsDevicesMessagesWritesAndControlsInLogOrder) {
    const DriverLog log = runner::ReadDriverLog(kFlight);
    EXPECT_TRUE(log.banner);
    EXPECT_EQ(log.variant, 64);
    EXPECT_TRUE(log.closed);
    EXPECT_EQ(log.malformed, 0u);
    EXPECT_FALSE(log.fromRx);
    EXPECT_EQ(log.firstMs, 0u);
    EXPECT_EQ(log.lastMs, 3000u);
    ASSERT_EQ(log.events.size(), 5u) << "plug, two messages, plug, unplug; the driver's own test message is not the bus's";
    EXPECT_EQ(log.events[0].kind, LogEvent::Plug);
    EXPECT_EQ(log.events[0].product, 0xB201);
    EXPECT_TRUE(log.events[0].atStart);
    EXPECT_EQ(log.events[1].kind, LogEvent::Message);
    EXPECT_EQ(log.events[1].atMs, 50u);
    ASSERT_EQ(log.events[1].bytes.size(), 41u);
    EXPECT_EQ(log.events[1].bytes[1], 0xFF);
    EXPECT_EQ(log.events[1].bytes[2], 0x02);
    EXPECT_EQ(log.events[2].bytes, (std::vector<uint8_t>{2, 2, 0}));
    EXPECT_EQ(log.events[3].kind, LogEvent::Plug);
    EXPECT_EQ(log.events[3].device, 2);
    EXPECT_EQ(log.events[3].product, 0xC200);
    EXPECT_FALSE(log.events[3].atStart) << "plugged in after a device-change notification";
    EXPECT_EQ(log.events[4].kind, LogEvent::Unplug);
    EXPECT_EQ(log.events[4].device, 1);
    EXPECT_EQ(log.events[4].atMs, 3000u);
    ASSERT_EQ(log.calls.size(), 3u);
    EXPECT_EQ(log.calls[1].offset, 0x281Cu);
    EXPECT_EQ(log.calls[1].size, 4u);
    EXPECT_EQ(log.calls[1].value, "1, 0x1");
    EXPECT_EQ(log.calls[1].text, "IPCwrite 281C[4] = 1, 0x1");
    EXPECT_TRUE(log.calls[2].control);
    EXPECT_EQ(log.calls[2].offset, 66289u);
    EXPECT_EQ(log.calls[2].atMs, 2100u);
    EXPECT_EQ(runner::MessageCount(log), 2u);
}

// A broken line is skipped and counted; the lines around it still count.
TEST(LogReader, MalformedAndCutLinesAreSkippedAndCounted) {
    const std::string head = "********* Corvane64, Version 5.143 x *********\r\n  Vendor=0689, Product=B200\r\n"
                             "        0: ... Ok, added as device #1\r\n";
    const std::string good = "      100: Device #1 Raw[2] = 02 02\r\n";
    const struct {
        const char* name;
        std::string middle;
        size_t malformed;
        size_t messages;
    } cases[] = {
        {"a dump cut by a line of its own", "       50: Device #1 Raw[20] = 02 02 00\r\n       60: Device #1 received: x\r\n", 1, 1},
        {"a byte that is not hex", "       50: Device #1 Raw[2] = 02 G2\r\n", 1, 1},
        {"more bytes than the header says", "       50: Device #1 Raw[1] = 02 02\r\n", 1, 1},
        {"a line that is no log line", "hello there\r\n", 1, 1},
        {"a NUL in a line", std::string("       50: Device #1\0 Raw\r\n", 27), 1, 1},
        {"a time without its text", "       50:\r\n", 1, 1},
        {"a stamp without its colon", "       50 Device #1 Raw[2] = 02 02\r\n", 1, 1},
        {"a write without its size", "       50: ... IPCwrite 281C = 1, 0x1\r\n", 1, 1},
        {"an added device without its ids", "  Vendor=0689\r\n       70: ... Ok, added as device #2\r\n", 1, 1},
    };
    for (const auto& c : cases) {
        const DriverLog log = runner::ReadDriverLog(head + c.middle + good);
        EXPECT_EQ(log.malformed, c.malformed) << c.name;
        EXPECT_EQ(runner::MessageCount(log), c.messages) << c.name;
        EXPECT_TRUE(runner::LooksLikeDriverLog(log)) << c.name;
    }
    const DriverLog cut = runner::ReadDriverLog(head + good + "      200: Device #1 Raw[41] = 02 02 00 28");
    EXPECT_EQ(cut.malformed, 1u);
    EXPECT_EQ(runner::MessageCount(cut), 1u);
}

// With LogComms the whole reports are dumped as they were read; those are
// the messages then (a LogData dump of the same message is a second copy).
TEST(LogReader, ReceivedReportsAreTakenOverRawDumpsWhenTheLogHasThem) {
    const std::string text = "********* Corvane, Version 1.49 x *********\r\n  Vendor=0689, Product=B200\r\n"
                             "        0: ... Ok, added as device #1\r\n"
                             "       40: Device #1 RX[4] = 02 02 00 28\r\n"
                             "       41: Device #1 RX(O)[4] = 02 02 00 29\r\n"
                             "       50: Device #1 Raw[4] = 02 02 00 28\r\n"
                             "       55: Device #1 TX[2] = 03 07\r\n";
    const DriverLog log = runner::ReadDriverLog(text);
    EXPECT_EQ(log.variant, 32);
    EXPECT_TRUE(log.fromRx);
    EXPECT_EQ(log.rxDumps, 2u);
    EXPECT_EQ(log.rawDumps, 1u);
    ASSERT_EQ(runner::MessageCount(log), 2u);
    EXPECT_EQ(log.events[2].bytes, (std::vector<uint8_t>{2, 2, 0, 0x29}));
}

TEST(LogReader, OnlyADriverLogIsTakenForOne) {
    EXPECT_FALSE(runner::LooksLikeDriverLog(runner::ReadDriverLog("# Corvane\n\nSome text.\nMore text: here\n")));
    EXPECT_FALSE(runner::LooksLikeDriverLog(runner::ReadDriverLog(std::string("\x7f" "ELF\0\0\x02\x01", 8))));
    EXPECT_FALSE(runner::LooksLikeDriverLog(runner::ReadDriverLog("")));
    // An excerpt pasted without its banner is still a log.
    EXPECT_TRUE(runner::LooksLikeDriverLog(
        runner::ReadDriverLog("     2016: Device #1 Raw[3] = 02 02 00\r\n     2016: Device #1 received: Battery[0] = 1\r\n")));
}

LoggedCall Write(uint32_t offset, uint32_t size, const std::string& value) {
    LoggedCall c;
    c.offset = offset;
    c.size = size;
    c.value = value;
    c.text = "IPCwrite " + std::to_string(offset) + " = " + value;
    return c;
}

TEST(ReplayCompare, CallsMatchInOrderAndTheFirstFrameRecordByOffsetAndSize) {
    EXPECT_TRUE(runner::SameCall(Write(0, 16, "1, 0x1"), Write(0, 16, "7, 0x7")));
    EXPECT_FALSE(runner::SameCall(Write(0, 16, "1, 0x1"), Write(0, 8, "1, 0x1")));
    EXPECT_FALSE(runner::SameCall(Write(0x281C, 4, "1, 0x1"), Write(0x281C, 4, "0, 0x0")));
    LoggedCall control = Write(66289, 0, "Param=0");
    control.control = true;
    EXPECT_FALSE(runner::SameCall(control, Write(66289, 0, "Param=0")));

    // The replay made one extra call (the simulator's state) and missed one.
    const std::vector<LoggedCall> logged = {Write(0, 16, "1, 0x1"), Write(0x281C, 4, "1, 0x1"), Write(0x07CC, 2, "5, 0x5"),
                                            Write(0x281C, 4, "0, 0x0")};
    const std::vector<LoggedCall> made = {Write(0, 16, "9, 0x9"), Write(0x281C, 4, "1, 0x1"), Write(0x7B91, 1, "1, 0x1"),
                                          Write(0x281C, 4, "0, 0x0")};
    runner::ReplayReport r;
    runner::CompareCalls(logged, made, &r);
    EXPECT_EQ(r.logged, 4u);
    EXPECT_EQ(r.matched, 3u);
    EXPECT_EQ(r.differ, 1u);
    ASSERT_EQ(r.differences.size(), 1u);
    EXPECT_NE(r.differences[0].find("logged: IPCwrite 1996 = 5, 0x5"), std::string::npos) << r.differences[0];
    const std::string summary = runner::ReplaySummary(r);
    EXPECT_EQ(summary.substr(0, summary.find('\n')),
              "replay: 0 messages from 0 devices; writes and controls: 4 logged, 3 matched, 1 differ");
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A flight run in one session, its log replayed in a fresh one.
class Replay : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "corvane-replay-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        out = std::tmpfile();
    }
    void TearDown() override {
        std::fclose(out);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // Runs a scenario text in a folder of its own; the failure or "".
    std::string fly(const std::string& folder, const std::string& text, const DriverLog* replay = nullptr,
                    runner::ReplayReport* report = nullptr) {
        fs::create_directories(root / folder);
        runner::SessionOptions o;
        o.dir = (root / folder).string();
        o.out = out;
        runner::Session session(o);
        std::vector<runner::Command> commands;
        std::string error;
        if (!runner::ParseScenarioText(text, folder, &commands, &error)) return error;
        for (const runner::Command& c : commands)
            if (!session.Run(c, &error)) return error;
        if (replay && !runner::Replay(session, *replay, report, &error)) return error;
        session.Finish();
        return "";
    }
    std::string log(const std::string& folder) {
        return ReadText((root / folder / (std::string(corv::variant::kModuleName) + ".log")).string());
    }
    fs::path root;
    FILE* out = nullptr;
};

const char* const kSettings =
    "ini Debug LogData Yes\n"
    "ini Debug LogIPCwrites Yes\n";

TEST_F(Replay, AFlightsLogReplayedMakesEveryLoggedWriteAndControlAgain) {
    ASSERT_EQ(fly("flight", std::string(kSettings) +
                                "attach panel pid 0xB200\npower on\nadvance 1500\n"
                                "press panel Battery\nadvance 300\nturn panel Hdg 3\nadvance 200\nturn panel Alt -2 fast\n"
                                "axis panel Rudder 30000\nadvance 300\nswitch panel LandingGear 1\nadvance 400\n"
                                "attach second pid 0xC200\nadvance 800\nhold second Avionics 300\ndetach panel\nadvance 500\n"
                                "release second Avionics\nadvance 500\n"),
              "");
    const DriverLog flown = runner::ReadDriverLog(log("flight"));
    ASSERT_EQ(flown.malformed, 0u);
    ASSERT_GE(flown.calls.size(), 6u) << "the flight wrote and sent";
    const size_t dumps = runner::MessageCount(flown);
    ASSERT_GE(dumps, 20u);

    // The pilot's settings beside the log; the replay sets the power first.
    fs::create_directories(root / "replay");
    fs::copy_file(root / "flight" / (std::string(corv::variant::kModuleName) + ".ini"),
                  root / "replay" / (std::string(corv::variant::kModuleName) + ".ini"));
    runner::ReplayReport r;
    ASSERT_EQ(fly("replay", "power on\n", &flown, &r), "");
    EXPECT_EQ(r.messages, dumps);
    EXPECT_EQ(r.devices, 2u);
    EXPECT_EQ(r.logged, flown.calls.size());
    EXPECT_EQ(r.differ, 0u) << runner::ReplaySummary(r);
    EXPECT_EQ(r.matched, r.logged);

    // The same replay from a folder whose settings log no writes: the
    // comparison is of what the replay did, not of what its log says.
    fs::create_directories(root / "quiet");
    fs::copy_file(root / "flight" / (std::string(corv::variant::kModuleName) + ".ini"),
                  root / "quiet" / (std::string(corv::variant::kModuleName) + ".ini"));
    runner::ReplayReport quiet;
    ASSERT_EQ(fly("quiet", "ini Debug LogIPCwrites No\npower on\n", &flown, &quiet), "");
    EXPECT_EQ(log("quiet").find("IPCwrite"), std::string::npos) << "the folder's settings log no writes";
    EXPECT_EQ(quiet.logged, flown.calls.size());
    EXPECT_EQ(quiet.differ, 0u) << runner::ReplaySummary(quiet);
    EXPECT_EQ(quiet.matched, quiet.logged);

    // The replay's own log says the same about the devices: the second
    // panel came later and the first went.
    const std::string replayed = log("replay");
    EXPECT_NE(replayed.find("... Ok, added as device #2"), std::string::npos);
    EXPECT_NE(replayed.find("Device #1 removed:"), std::string::npos);
    EXPECT_NE(replayed.find("Product=C200"), std::string::npos);

    // Without the power the simulator's state differs, and so do the lamps'
    // writes that followed it: the differences show, with their times.
    runner::ReplayReport dark;
    ASSERT_EQ(fly("dark", "", &flown, &dark), "");
    EXPECT_GT(dark.differ, 0u);
    EXPECT_EQ(dark.matched + dark.differ, dark.logged);
    ASSERT_FALSE(dark.differences.empty());
    EXPECT_NE(dark.differences[0].find("logged: IPCwrite"), std::string::npos) << dark.differences[0];
}

// A stamp mangled into a time days later does not keep the replay running
// for days: a quiet stretch is replayed as a minute at most.
TEST_F(Replay, AHugeGapInTheLogIsShortenedToAMinute) {
    const std::string text = std::string("********* Corvane64, Version 5.143 x *********\r\n") +
                             "  Vendor=0689, Product=B200\r\n        0: ... Ok, added as device #1\r\n" +
                             "      100: Device #1 Raw[6] = 02 02 00 28 00 01\r\n" +
                             "3000000100: Device #1 Raw[6] = 02 02 00 28 00 00\r\n";
    const DriverLog flown = runner::ReadDriverLog(text);
    ASSERT_EQ(runner::MessageCount(flown), 2u);
    runner::ReplayReport r;
    ASSERT_EQ(fly("replay", "", &flown, &r), "");
    EXPECT_EQ(r.messages, 2u);
    EXPECT_EQ(r.quietCut, 1u);
    EXPECT_NE(runner::ReplaySummary(r).find("1 quiet stretch(es)"), std::string::npos);
}

// With LogComms alone the whole reports are logged as read; the replay feeds
// them and the driver splits them itself.
TEST_F(Replay, ALogOfWholeReportsReplaysToo) {
    ASSERT_EQ(fly("flight", "ini Debug LogComms Yes\nini Debug LogIPCwrites Yes\nattach panel pid 0xB200\npower on\n"
                            "advance 1000\npress panel Battery\nadvance 200\nturn panel Hdg 2\nadvance 500\n"),
              "");
    const DriverLog flown = runner::ReadDriverLog(log("flight"));
    ASSERT_TRUE(flown.fromRx);
    fs::create_directories(root / "replay");
    fs::copy_file(root / "flight" / (std::string(corv::variant::kModuleName) + ".ini"),
                  root / "replay" / (std::string(corv::variant::kModuleName) + ".ini"));
    runner::ReplayReport r;
    ASSERT_EQ(fly("replay", "power on\n", &flown, &r), "");
    EXPECT_EQ(r.messages, runner::MessageCount(flown));
    EXPECT_GE(r.logged, 2u);
    EXPECT_EQ(r.differ, 0u) << runner::ReplaySummary(r);
}

}  // namespace
