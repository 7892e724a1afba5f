// Log lines, hex dumps, outputs and their order.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>

#include "config/settings.h"
#include "log/log.h"
#include "rig.h"

namespace {

using corv::g_settings;

// Opens the log on a simulated driver, writes through the different log functions and compares the
// file, debugger and console output with exact text. The simulated clock supplies the stamps, so
// expected lines can be spelled out in full. The fixture opens the log with the settings the rig
// leaves in place; tests that need a console or a failing path use the rig directly, because those
// must be set before OpenLog. CloseLog ends file output, while the debugger can still be reached
// afterwards.
class Log : public ::testing::Test {
protected:
    void SetUp() override { corv::OpenLog(); }
    // Log lines after the banner.
    std::vector<std::string> body() {
        auto lines = d.logLines();
        if (!lines.empty()) lines.erase(lines.begin());
        return lines;
    }
    // Stamps count from startTick, so the time is given relative to it.
    void at(uint32_t ms) { sim::SetNow(corv::g_module.startTick + ms); }
    rig::Driver d;
};

TEST_F(Log, StampedLineHasTheClockInNineColumns) {
    at(1234);
    corv::LogLine("hello");
    // The blank flag of "% 9d" puts a blank before a positive number even
    // when its digits fill the width.
    at(123456789);
    corv::LogText("wide", true);
    corv::LogText("continued", false);
    EXPECT_EQ(body(), (std::vector<std::string>{"     1234: hello", " 123456789: wide", "  continued"}));
    // Writing a stamped line also brings nowMs up to date; nothing else in this test does so.
    EXPECT_EQ(corv::nowMs.load(), 123456789u);
}

TEST_F(Log, LinesOfOneMillisecondShareTheirStampAndTheNextGetsItsOwn) {
    // The stamp is formatted once a millisecond and copied for the lines
    // that follow in it, whichever way they are written.
    at(500);
    corv::LogLine("one");
    corv::LogLineParts({"two ", 2});
    corv::LogLineF("three %d", 3);
    at(501);
    corv::LogLineParts({"four"});
    at(99999);
    corv::LogLine("five");
    at(500);
    corv::LogLineF("six");
    EXPECT_EQ(body(), (std::vector<std::string>{"      500: one", "      500: two 2", "      500: three 3",
                                                "      501: four", "    99999: five", "      500: six"}));
}

TEST_F(Log, FormattedLinesAreStampedLikeTheirPlainText) {
    // Formatted lines are stamped without printf; they must read exactly as
    // "% 9d: " would have printed the clock, whatever its width or sign.
    const uint32_t clocks[] = {0, 7, 99999999, 100000000, 2147483647u, 2147483648u, 4294967295u};
    std::vector<std::string> expected;
    for (uint32_t ms : clocks) {
        at(ms);
        corv::LogLineF("Device #%d received: %s[%d] = %d", 2, "Hdg", 0, 255);
        char line[64];
        std::snprintf(line, sizeof line, "% 9d: Device #2 received: Hdg[0] = 255", static_cast<int>(ms));
        expected.push_back(line);
    }
    std::string text(2000, 'y');
    corv::LogLineF("%s", text.c_str());
    auto lines = body();
    ASSERT_EQ(lines.size(), expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]);
    EXPECT_EQ(lines.back().size(), 509u);  // cut to 511 with CR LF, as a plain line is
}

TEST_F(Log, LinesOfPartsReadAsTheFormatTheySpell) {
    // Parts are written without printf: each line must read byte for byte as
    // the format it stands for, numbers of every sign and width included,
    // and be cut where that line would be cut, also inside a number.
    at(1234);
    // The smallest int is written as a subtraction because 2147483648 doesn't fit an int. Dividing
    // it by -2 below is fine, whereas -1 would overflow.
    const int numbers[] = {0, 7, -1, 255, 2147483647, -2147483647 - 1};
    for (int n : numbers) {
        corv::LogLineParts({"Device #", 2, " received: ", "Beacon", "[", n, "] = ", n / -2});
        corv::LogLineF("Device #%d received: %s[%d] = %d", 2, "Beacon", n, n / -2);
    }
    // The stamp takes 11 of the 509 columns, which leaves 498. Up to a fill of 483 all fits, from
    // 484 the tail is cut, from 489 the cut falls inside the ten characters of the number, and
    // from 499 in the text itself.
    for (size_t fill = 480; fill <= 500; ++fill) {
        const std::string text(fill, 'x');
        corv::LogLineParts({text.c_str(), -123456789, " tail"});
        corv::LogLineF("%s%d%s", text.c_str(), -123456789, " tail");
    }
    // The cast gives the null a string type, so that it is taken as a text part; it prints as
    // (null).
    corv::LogLineParts({"a", static_cast<const char*>(nullptr), "b"});
    auto lines = body();
    // Six numbers and 21 fill lengths write two lines each, and the null line stands alone at the
    // end: 2 * 27 + 1 = 55. The loop below stops before that odd line.
    ASSERT_EQ(lines.size(), 2 * (std::size(numbers) + 21) + 1);
    for (size_t i = 0; i + 1 < lines.size(); i += 2) EXPECT_EQ(lines[i], lines[i + 1]) << "pair " << i / 2;
    EXPECT_EQ(lines[2], "     1234: Device #2 received: Beacon[7] = -3");
    EXPECT_EQ(lines[lines.size() - 2].size(), 509u);  // the longest lines are cut
    EXPECT_EQ(lines.back(), "     1234: a(null)b");
}

TEST_F(Log, ValueChangedLinesReadAsPrintfWouldWriteThem) {
    // The mapped rows' line is made by hand: it must read byte for byte as
    // "% 9d: %s value: changed %d to %d" would, for names of every length
    // the table allows and numbers of every width and sign.
    struct Case {
        uint32_t ms;
        const char* name;
        int from, to;
    };
    const std::string longest(corv::kLogNameSize - 1, 'N');
    const Case cases[] = {
        {0, "Flaps", 0, 0},
        {7, "", 1, 2},
        {99999999, "F", 9, 10},
        {100000000, "CowlFlaps", 10, 9},
        {2147483647u, longest.c_str(), 2147483647, -2147483647 - 1},
        {2147483648u, "AutoBrakeEng", -1, -10},
        {4294967295u, "Gear", 123456789, 1000000000},
        {1234, "Spoilers", 99, 100},
        {1234, "Spoilers", -9, 999999999},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        at(c.ms);
        char name[corv::kLogNameSize];
        // What lies past the name's end in its array is not written.
        std::memset(name, 'z', sizeof name);
        std::memcpy(name, c.name, std::strlen(c.name) + 1);
        corv::LogValueChanged(name, c.from, c.to);
        char line[128];
        std::snprintf(line, sizeof line, "% 9d: %s value: changed %d to %d", static_cast<int>(c.ms), c.name, c.from,
                      c.to);
        expected.push_back(line);
    }
    EXPECT_EQ(body(), expected);
    EXPECT_EQ(corv::nowMs.load(), 1234u);  // each line refreshes the clock
}

TEST_F(Log, BannerIsTheFirstLineAndTheFileIsCreatedAnew) {
    corv::LogLine("from the first run");
    corv::CloseLog();
    corv::OpenLog();
    auto lines = d.logLines();
    // Reopening discards the first run's text, its closing line included.
    ASSERT_EQ(lines.size(), 1u);
    std::string head = corv::variant::kBannerHead;
    EXPECT_EQ(lines[0], head + " " + corv::variant::kBannerCredit + " *********");
}

TEST_F(Log, HexDumpsBreakAfterSixteenBytesAndIndentContinuations) {
    uint8_t bytes[41];
    // Values wrap at 256: index 37 gives 259, which is dumped as 03.
    for (int i = 0; i < 41; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    at(5);
    // The lengths cover a full row, which must not be followed by an empty continuation, one byte
    // over, and three rows of 16, 16 and 9. Continuations repeat the stamp and are indented by the
    // width of the heading, so the bytes line up whatever the device number.
    corv::LogHexDump(3, "RX", bytes, 16);
    corv::LogHexDump(-1, "TX", bytes, 17);
    corv::LogHexDump(12, "Raw", bytes, 41);
    const std::string stamp = "        5: ";
    const std::string tx = "Device #-1 TX[17] =", raw = "Device #12 Raw[41] =";
    const std::vector<std::string> expected = {
        stamp + "Device #3 RX[16] = 00 07 0E 15 1C 23 2A 31 38 3F 46 4D 54 5B 62 69",
        stamp + tx + " 00 07 0E 15 1C 23 2A 31 38 3F 46 4D 54 5B 62 69",
        stamp + std::string(tx.size(), ' ') + " 70",
        stamp + raw + " 00 07 0E 15 1C 23 2A 31 38 3F 46 4D 54 5B 62 69",
        stamp + std::string(raw.size(), ' ') + " 70 77 7E 85 8C 93 9A A1 A8 AF B6 BD C4 CB D2 D9",
        stamp + std::string(raw.size(), ' ') + " E0 E7 EE F5 FC 03 0A 11 18",
    };
    EXPECT_EQ(body(), expected);
}

TEST_F(Log, HexDumpOfNothingWritesNothing) {
    uint8_t b = 1;
    corv::LogHexDump(1, "RX", &b, 0);
    // A negative length counts as empty too; not even the heading is written.
    corv::LogHexDump(1, "RX", &b, -5);
    EXPECT_TRUE(body().empty());
}

TEST_F(Log, DebuggerGetsEveryLineFirstAndTheBareDumpLineAgain) {
    g_settings.LogFlags = corv::kLogToDebugger;
    at(7);
    corv::LogLine("line");
    uint8_t bytes[2] = {0xAB, 0xCD};
    corv::LogHexDump(2, "RX(O)", bytes, 2);
    // The dump reaches the debugger twice, first as the stamped line with its line end and then
    // bare, without either. The file holds the two stamped lines alone.
    const std::vector<std::string> expected = {
        "        7: line\r\n",
        "        7: Device #2 RX(O)[2] = AB CD\r\n",
        "Device #2 RX(O)[2] = AB CD",
    };
    EXPECT_EQ(sim::DebugLines(), expected);
    EXPECT_EQ(body().size(), 2u);
}

TEST_F(Log, WithoutTheDebuggerFlagTheDebuggerGetsNothing) {
    // LogFlags is global, so this relies on the rig leaving the debugger flag clear after tests
    // that set it.
    corv::LogLine("quiet");
    EXPECT_TRUE(sim::DebugLines().empty());
}

TEST_F(Log, AfterClosingOnlyTheDebuggerIsReached) {
    g_settings.LogFlags = corv::kLogToDebugger | corv::kLogConsole;
    corv::CloseLog();
    // Read after CloseLog, so the closing line is already in it and any growth would come from the
    // later LogLine.
    std::string closed = d.logText();
    corv::LogLine("after close");
    EXPECT_EQ(d.logText(), closed);
    ASSERT_EQ(sim::DebugLines().size(), 1u);
    EXPECT_NE(sim::DebugLines()[0].find("after close"), std::string::npos);
    EXPECT_EQ(sim::Console().text, "");
}

TEST_F(Log, OverlongLinesAreCutButKeepTheirLineEnd) {
    std::string text(2000, 'x');
    corv::LogLine(text.c_str());
    corv::LogText(text.c_str(), false);
    corv::LogLine("next");
    auto lines = body();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].size(), 509u);  // 511 characters with CR LF
    EXPECT_EQ(lines[1].size(), 509u);
    // The next line starts with its own stamp, which shows that the cut lines before it kept their
    // CR LF. Without it the texts would run together.
    EXPECT_EQ(lines[2].substr(9), ": next");
}

TEST_F(Log, OutsideTextIsNeverAFormat) {
    // Had the text been used as a format, %s and %n would look for arguments that were not passed.
    // The second call checks the same for text that arrives as an argument.
    corv::LogLine("%s%n%x %d");
    corv::LogLineF("path \"%s\"", "C:\\%n%s");
    auto lines = body();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(9), ": %s%n%x %d");
    EXPECT_EQ(lines[1].substr(9), ": path \"C:\\%n%s\"");
}

TEST(LogConsole, OpensWithTheLogAndGetsTheBannerAndLines) {
    rig::Driver d;
    g_settings.LogFlags = corv::kLogConsole;
    corv::OpenLog();
    corv::LogLine("to both");
    const sim::ConsoleRecord& c = sim::Console();
    EXPECT_EQ(c.opened, 1);
    EXPECT_EQ(c.columns, 132);
    EXPECT_EQ(c.lines, 500);
    EXPECT_EQ(c.title, "Corvane Console Log");
    // Compared while the log is open, since the closing line goes to the file and would make the
    // two differ.
    EXPECT_EQ(c.text, d.logText());
    corv::CloseLog();
    EXPECT_EQ(sim::Console().closed, 1);
    EXPECT_EQ(d.logLines().back().find("Log file closed"), std::string(corv::variant::kClosingLine).find("Log file closed"));
    EXPECT_EQ(sim::Console().text.find("Log file closed"), std::string::npos) << "closing line goes to the file only";
}

TEST(LogConsole, NoConsoleWhenTheFileCannotBeCreated) {
    rig::Driver d;
    sim::SetModulePath(d.folder() + "/missing-folder/Corvane64.dll");
    // Runs the attach step again so that the module takes up the path just set; it has to come
    // before OpenLog.
    corv::DllEntry(sim::DriverInstance(), plat::kProcessAttach, nullptr);
    g_settings.LogFlags = corv::kLogConsole | corv::kLogToDebugger;
    corv::OpenLog();
    EXPECT_FALSE(corv::LogFileOpen());
    EXPECT_EQ(sim::Console().opened, 0);
    corv::LogLine("still reaches the debugger");
    EXPECT_EQ(sim::DebugLines().size(), 1u);
    // The extension in the shared path must be .ini again even when the log could not be created.
    EXPECT_EQ(std::string(corv::g_module.BasePath + corv::g_module.extensionAt), ".ini");
}

// The console cannot be had - the process has one, or the last one was not
// given back: the log says so once and goes on without a console. Given
// back at MyEnder, a second start has a working one.
TEST(LogConsole, AConsoleThatCannotBeOpenedIsLoggedAndTheLogGoesOn) {
    rig::Driver d;
    std::FILE* ini = std::fopen((d.folder() + "/" + corv::variant::kModuleName + ".ini").c_str(), "wb");
    ASSERT_NE(ini, nullptr);
    std::fputs("[Debug]\r\nConsole=Yes\r\n", ini);
    std::fclose(ini);
    sim::SetProcessConsole(true);
    d.start();
    corv::LogLine("without a console");
    EXPECT_EQ(sim::Console().opened, 0);
    EXPECT_EQ(sim::Console().refused, 1);
    auto has = [&](const std::string& text) {
        for (const std::string& l : d.logLines())
            if (l.size() > 11 && l.substr(11) == text) return true;
        return false;
    };
    EXPECT_TRUE(has("Console window could not be opened; the log goes on without it"));
    EXPECT_TRUE(has("without a console"));
    MyEnder();

    sim::SetProcessConsole(false);
    for (int run = 1; run <= 2; ++run) {
        MyStarter(nullptr);
        corv::LogLine("to the console");
        EXPECT_EQ(sim::Console().opened, run);
        EXPECT_EQ(sim::Console().refused, 1) << "run " << run;
        EXPECT_NE(sim::Console().text.rfind("to the console"), std::string::npos);
        MyEnder();
        EXPECT_EQ(sim::Console().closed, run) << "given back at MyEnder";
    }
}

TEST(LogThreads, LinesFromManyThreadsNeverMix) {
    rig::Driver d;
    corv::OpenLog();
    auto worker = [](char c) {
        std::string text(100, c);
        uint8_t bytes[40];
        std::memset(bytes, c, sizeof bytes);
        for (int i = 0; i < 200; ++i) {
            corv::LogLine(text.c_str());
            // The letter also serves as the device number, from 97 to 100, so heading widths
            // differ between threads.
            corv::LogHexDump(c, "RX", bytes, 40);
        }
    };
    std::vector<std::thread> threads;
    for (char c : {'a', 'b', 'c', 'd'}) threads.emplace_back(worker, c);
    for (auto& t : threads) t.join();
    auto lines = d.logLines();
    // Four threads, 200 rounds and four lines a round, one plain and three of the dump, since 40
    // bytes break into 16, 16 and 8; the banner adds one.
    ASSERT_EQ(lines.size(), 1u + 4 * 200 * 4);
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.find("RX[40]") != std::string::npos) {
            // A dump's three lines stay together.
            ASSERT_LT(i + 2, lines.size());
            EXPECT_EQ(lines[i + 1].find("Device"), std::string::npos);
            EXPECT_EQ(lines[i + 2].find("Device"), std::string::npos);
            // Compared with the first line of the same dump, whose heading has the same width: 8
            // bytes fewer at three characters each make it 24 shorter.
            EXPECT_EQ(lines[i + 2].size(), l.size() - 8 * 3) << "third line holds 8 bytes";
            // Together with the loop's own step this passes over the two continuations, which
            // would fail the plain line check.
            i += 2;
        } else {
            // The text starts after the 11 columns of the stamp; its first letter tells which
            // thread wrote it, and the rest must match.
            EXPECT_EQ(l.substr(11), std::string(100, l[11])) << "a plain line is one thread's text";
        }
    }
}

// A host may call MyStarter again while the first start's log is open. The
// second start goes on writing to the same file (Windows would refuse to
// create it anew while our own handle holds it), so its lines and the
// closing line are all in the file.
TEST(LogRestart, ASecondStartKeepsWritingTheLog) {
    struct Case {
        const char* name;
        uint32_t flags;
    };
    const Case cases[] = {
        {"file only", 0},
        {"with the console", corv::kLogConsole},
    };
    for (const Case& c : cases) {
        rig::Driver d;
        if (c.flags) {
            // The file must exist before d.start(), as the console is asked for through the
            // settings file here and not through g_settings. Binary mode keeps the CR LF as
            // written.
            std::FILE* ini = std::fopen((d.folder() + "/" + corv::variant::kModuleName + ".ini").c_str(), "wb");
            ASSERT_NE(ini, nullptr);
            std::fputs("[Debug]\r\nConsole=Yes\r\n", ini);
            std::fclose(ini);
        }
        d.start();
        corv::LogLine("from the first start");
        MyStarter(nullptr);
        corv::LogLine("from the second start");
        MyEnder();
        auto lines = d.logLines();
        ASSERT_GE(lines.size(), 3u) << c.name;
        // Searching backwards from position 0 can match at the start alone, so this is a prefix
        // test.
        EXPECT_EQ(lines[0].rfind(corv::variant::kBannerHead, 0), 0u) << c.name;
        auto has = [&](const std::string& text) {
            for (const std::string& l : lines)
                if (l.size() > 11 && l.substr(11) == text) return true;
            return false;
        };
        // This line would be lost if the second start had created the file anew.
        EXPECT_TRUE(has("from the first start")) << c.name;
        EXPECT_TRUE(has("from the second start")) << c.name;
        // logLines() returns lines without their CR LF, so it is added back for the comparison. A
        // single MyEnder has to close the log after both starts.
        EXPECT_EQ(lines.back() + "\r\n", corv::variant::kClosingLine) << c.name;
        EXPECT_FALSE(corv::LogFileOpen()) << c.name;
        EXPECT_EQ(sim::Console().opened, c.flags ? 1 : 0) << c.name << ": one console for the run";
    }
}

}  // namespace
