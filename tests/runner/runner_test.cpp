// corvane-sim's engine: scenario checking, the virtual devices' side of the
// start conversation, the stand-in simulator's electrics, expectations that
// must fail with their place, and the panel's decoding of output reports.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <strings.h>

#include "commands.h"
#include "hid/device.h"
#include "output/flashing.h"
#include "base/variant.h"
#include "panel.h"
#include "platform/sim/sim_tethra.h"
#include "scenario.h"

namespace {

namespace fs = std::filesystem;
using runner::Command;

// A parse failure is recorded with EXPECT_TRUE and does not end the calling test, so callers check
// the size of the result before they index it. The name "t.scn" given here is the place that the
// engine tests look for in their messages, as in "t.scn:5: ".
std::vector<Command> Parse(const std::string& text) {
    std::vector<Command> commands;
    std::string error;
    EXPECT_TRUE(runner::ParseScenarioText(text, "t.scn", &commands, &error)) << error;
    return commands;
}

// A session in a private folder, writing its shows to a scratch file.
class Engine : public ::testing::Test {
protected:
    // Some tests also call TearDown and SetUp by hand between table rows, so this has to build
    // everything from nothing: a new folder, a new scratch file and a new session.
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "corvane-runner-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so the template must be a writable
        // string, and dir can be set only after the call has succeeded.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        // A tmpfile has no name to clean up: it disappears when TearDown closes it.
        out = std::tmpfile();
        runner::SessionOptions o;
        o.dir = dir;
        o.out = out;
        session = std::make_unique<runner::Session>(o);
    }
    void TearDown() override {
        // The session goes first, because it was handed both the FILE pointer and the folder.
        // Closing the file or removing the folder while it still existed would leave it with a
        // stale handle and path.
        session.reset();
        std::fclose(out);
        std::error_code ec;
        // The overload with an error_code does not throw when removal fails, so a leftover file
        // cannot turn a passing test into an exception.
        fs::remove_all(dir, ec);
    }
    // Runs the text; the first failure's message, or "" when all held.
    std::string run(const std::string& text) {
        // Each call parses its own text, so line numbers start again at 1, while the session and
        // its devices carry on from the previous call. Execution ends at the first command that
        // fails; the commands before it have already taken effect.
        for (const Command& c : Parse(text)) {
            std::string error;
            if (!session->Run(c, &error)) return error;
        }
        return "";
    }
    // Everything the session printed so far.
    std::string printed() {
        // The session writes through the same FILE, so buffered output is flushed before the
        // position is moved back to the start.
        std::fflush(out);
        std::rewind(out);
        std::string text;
        char buf[4096];
        // Reading runs to end of file, which leaves the position at the end and makes it legal to
        // write to the stream again without a seek. The session can therefore go on appending, and
        // a later call returns the old text together with the new.
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
        return text;
    }
    std::string dir;
    FILE* out = nullptr;
    std::unique_ptr<runner::Session> session;
};

TEST(Scenario, MalformedLinesAreAllReportedWithTheirPlace) {
    // The second member is a fragment of the expected message, not the whole of it. The place in
    // front of it is checked separately for every row.
    const struct {
        const char* line;
        const char* says;
    } cases[] = {
        {"fly away", "unknown command 'fly'"},
        {"state 0x10000 u8 1", "not a state offset"},
        {"state 0x3103 u8 256", "'256' is not a u8 value"},
        {"state 0x3103 i16 -40000", "not a i16 value"},
        {"state 0x3103 f32 1", "'f32' is not a type"},
        {"press panel Batery", "no switch function is named 'Batery'"},
        {"press panel Battery unit", "unexpected 'unit'"},
        {"aircraft \"Cessna", "a quote is not closed"},
        {"print ab\"c\"", "a quote in the middle of a word"},
        {"attach panel", "attach NAME pid"},
        {"attach pa/nel pid 0xB200", "attach NAME pid"},
        {"attach panel pid 0xB200 items Lamp:1", "is not CLASS:ITEMS"},
        {"attach panel pid 0xB200 items Indicator:3-1", "not an item number or range"},
        {"attach panel type 99", "not a device type"},
        {"expect output panel Lamp 1 on", "not an output class"},
        {"expect output panel Indicator 1 bright", "not an output value"},
        {"expect state 0x3103 u8", "usage: expect state"},
        {"expect weather fine", "cannot be expected"},
        {"expect display 1", "usage: expect display [NAME] N \"DIGITS\""},
        {"macros", "macros \"ENTRY\""},
        {"macros \"1=Bat\ttery=x\"", "cannot hold control characters"},
        {"expect display 0 \"122.50\"", "'0' is not a display number (1 to 15)"},
        {"expect display panel 16 \"122.50\"", "'16' is not a display number (1 to 15)"},
        {"expect display pa/nel 1 \"122.50\"", "'pa/nel' is not a device name"},
        {"expect display 1 \"12A.50\"", "'12A.50' is not what a display can read"},
        {"expect display 1 \"122..50\"", "'122..50' is not what a display can read"},
        {"expect display 1 \"12345678901\"", "'12345678901' is not what a display can read"},
        {"expect device panel number", "usage: expect device"},
        {"frames -1", "not a count"},
        {"unplug-all panel", "unplug-all|replug-all (no words after it)"},
        {"replug-all now", "unplug-all|replug-all (no words after it)"},
        {"show everything", "cannot be shown"},
        {"raw panel 02 1FF", "not a hex byte"},
        {"turn panel 5 200", "'200' is not a count of detents (-128 to 127)"},
        {"turn panel Hdgx 1", "no encoder function is named 'Hdgx'"},
        {"turn panel Hdg 1 format 0x10", "unexpected 'format'"},
        {"turn panel Battery 1", "no encoder function is named 'Battery'"},
        {"axis panel Rudderr 500", "no axis function is named 'Rudderr'"},
        {"axis panel Hdg 500", "no axis function is named 'Hdg'"},
        {"axis panel Rudder 65536", "'65536' is not a raw value"},
        {"axis panel Rudder -32769", "'-32769' is not a raw value"},
        {"axis panel Rudder 500 fast", "unexpected 'fast'"},
        {"axis panel Rudder 500 format 0x100", "'0x100' is not a format byte"},
        {"axis panel Rudder 500 format", "unexpected 'format'"},
        {"axis panel Rudder 500 format 0x44 cal 0 1000 450", "cal needs four calibration values"},
        {"axis panel Rudder 500 format 0x44 cal 0 1000 450 x", "'x' is not a calibration value"},
        {"axis panel Rudder 500 format 0x44 cal 0 70000 450 550", "'70000' is not a calibration value"},
        {"axis panel Rudder 500 cal 0 1000 450 550", "cal values count only with a calibrated format"},
        {"axis panel Rudder 500 format 0x90 cal 0 1000 450 550", "cal values count only with a calibrated format"},
        {"ini Sec]tion Key Value", "without ']'"},
        {"[64]", "needs a command"},
    };
    // The comment line and the empty line in front put the bad line at number 3, which shows that
    // skipped lines still count. The good line after it must not rescue the parse.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<Command> commands;
        std::string error;
        const std::string text = std::string("# a comment\n\n") + c.line + "\nframes 1\n";
        EXPECT_FALSE(runner::ParseScenarioText(text, "bad.scn", &commands, &error));
        // rfind with start position 0 can match only at the beginning, so this asks whether the
        // message starts with the place.
        EXPECT_EQ(error.rfind("bad.scn:3: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    std::vector<Command> commands;
    std::string error;
    EXPECT_FALSE(runner::ParseScenarioText("frames x\nframes 1\nshow nothing\n", "two.scn", &commands, &error));
    EXPECT_NE(error.find("two.scn:1: "), std::string::npos) << error;
    EXPECT_NE(error.find("two.scn:3: "), std::string::npos) << "every bad line is listed: " << error;
}

TEST(Scenario, WordsQuotesCommentsAndBuildMarkers) {
    // The first # lies inside the quotes and stays in the text, while the one after the closing
    // quote starts a comment. The backslashes before the inner quotes are dropped. The [32] marker
    // is not part of the command word: it ends up in the command's variant.
    auto c = Parse("  aircraft \"Cessna \\\"172\\\" # not a comment\"  # a comment\n[32] frames 0x10\n");
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].op, runner::Op::Aircraft);
    EXPECT_EQ(c[0].text, "Cessna \"172\" # not a comment");
    EXPECT_EQ(c[0].where, "t.scn:1");
    EXPECT_EQ(c[1].op, runner::Op::Frames);
    EXPECT_EQ(c[1].variant, 32);
    EXPECT_EQ(c[1].count, 16u);
    // The item list is flattened in the order written: 1, then the range 3-4 as 3 and 4, then
    // backlight 2. That makes four entries, with item 4 at position 2 and the backlight, class 8,
    // at position 3.
    auto a = Parse("attach p pid 0xB200 items Indicator:1,3-4 backlight:2 blank\npress p battery unit 2\n");
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(a[0].items.size(), 4u);
    EXPECT_EQ(a[0].items[2].item, 4);
    EXPECT_EQ(a[0].items[3].cls, 8);
    EXPECT_TRUE(a[0].canBlank);
    EXPECT_EQ(a[1].function, 40u) << "switch names do not depend on case";
    EXPECT_EQ(a[1].unit, 2);
}

TEST(Scenario, AxisAndTurnTakeNamesFormatAndCalibration) {
    // For an axis the amount is kept as the 16 bits that will be sent, so -1 becomes 0xFFFF and
    // -32768 becomes 0x8000, and a raw value may be written either signed or unsigned. For a turn
    // the amount keeps its sign, so -128 stays -128. Calibration values are stored as 16 bits too:
    // -1000 becomes 0xFC18 and -50 becomes 0xFFCE. A row without a format expects 16.
    const struct {
        const char* line;
        uint32_t function;
        int32_t amount;
        uint8_t unit;
        bool fast;
        uint8_t format;
        std::array<uint16_t, 4> calibration;
    } cases[] = {
        {"axis p Rudder 500", 11, 500, 0, false, 16, {}},
        {"axis p throttlequad 0xFFFF unit 5", 9, 0xFFFF, 5, false, 16, {}},
        {"axis p 21 7", 21, 7, 0, false, 16, {}},  // a number no row has is sent as it is
        {"axis p ElevatorTrim -1 format 0x90", 1, 0xFFFF, 0, false, 0x90, {}},
        {"axis p ELEVATORTRIM -32768 format 0x90", 1, 0x8000, 0, false, 0x90, {}},
        {"axis p Rudder 500 format 0x44 cal 0 1000 450 550 unit 2", 11, 500, 2, false, 0x44, {0, 1000, 450, 550}},
        {"axis p Rudder 0 unit 1 format 0xC4 cal -1000 1000 -50 0xFFFF", 11, 0, 1, false, 0xC4, {0xFC18, 1000, 0xFFCE, 0xFFFF}},
        {"turn p Hdg 1", 4, 1, 0, false, 16, {}},
        {"turn p hdg -1 fast", 4, -1, 0, true, 16, {}},
        {"turn p Com1FineFreq -128 unit 1", 10, -128, 1, false, 16, {}},
        {"turn p 44 2", 44, 2, 0, false, 16, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto commands = Parse(c.line);
        // A wrong count ends the whole test here, before commands[0] could be read from an empty
        // vector.
        ASSERT_EQ(commands.size(), 1u);
        const Command& k = commands[0];
        EXPECT_EQ(k.function, c.function);
        EXPECT_EQ(k.amount, c.amount);
        EXPECT_EQ(k.unit, c.unit);
        EXPECT_EQ(k.fast, c.fast);
        EXPECT_EQ(k.format, c.format);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(k.calibration[i], c.calibration[i]) << "c" << i + 1;
    }
}

// Every name of the driver's tables, in any case, reaches its own number.
TEST(Scenario, EveryTableNameResolvesToItsFunction) {
    // The words before and after a name make a complete command for that table: a turn needs a
    // count and an axis needs a raw value, while press needs nothing more.
    const struct {
        runner::FunctionTable table;
        const char* before;
        const char* after;
        size_t rows;  // 0: the switch table, whose length the build decides
    } tables[] = {
        {runner::FunctionTable::Switch, "press p ", "", 0},
        {runner::FunctionTable::Encoder, "turn p ", " 1", 43},
        {runner::FunctionTable::Axis, "axis p ", " 5", 20},
    };
    for (const auto& t : tables) {
        const auto names = runner::FunctionNames(t.table);
        ASSERT_GT(names.size(), 0u);
        // The encoder and axis tables have fixed lengths, so a row added to either must be matched
        // here. For the switch table it is enough that it is not empty.
        if (t.rows != 0) {
            EXPECT_EQ(names.size(), t.rows);
        }
        for (const runner::FunctionName& f : names) {
            std::string lower = f.name, mixed = f.name;
            for (size_t i = 0; i < lower.size(); ++i) {
                // The cast matters because tolower and toupper are undefined for a negative char.
                // In the mixed spelling even positions are upper case and odd ones lower, so
                // Battery becomes BaTtErY.
                const auto ch = static_cast<unsigned char>(f.name[i]);
                lower[i] = static_cast<char>(std::tolower(ch));
                mixed[i] = static_cast<char>(i % 2 ? std::tolower(ch) : std::toupper(ch));
            }
            // A name used twice in a table resolves to its first row.
            uint32_t first = 0;
            // The search for the first row ignores case, as the parser does. Comparing with
            // f.number instead would fail for the later of two rows that share a name.
            for (const runner::FunctionName& g : names)
                if (strcasecmp(g.name, f.name) == 0) {
                    first = g.number;
                    break;
                }
            for (const std::string& word : {std::string(f.name), lower, mixed}) {
                const std::string line = t.before + word + t.after;
                std::vector<Command> commands;
                std::string error;
                // This has to be an ASSERT, since commands[0] does not exist when the parse fails.
                ASSERT_TRUE(runner::ParseScenarioText(line, "t.scn", &commands, &error)) << error;
                EXPECT_EQ(commands[0].function, first) << line;
            }
        }
    }
}

TEST(Scenario, DeviceCommandsBuildTheirInputMessages) {
    using B = std::vector<uint8_t>;
    // Byte 0 is 2 in every message and byte 1 tells the kind: 1 for an axis, 2 for a switch, 3 for
    // an encoder. Then come the unit and the function, low byte first, so 0x1234 is sent as 0x34,
    // 0x12. A turn of -1 puts 0xFF in byte 5 and leaves the four bytes after it zero; its last
    // byte is the fast flag.
    const struct {
        const char* line;
        B message;
    } cases[] = {
        {"press p 0x1234 unit 3", {2, 2, 3, 0x34, 0x12, 1}},
        {"switch p Battery 4", {2, 2, 0, 40, 0, 4}},
        {"turn p Hdg -1 fast unit 1", {2, 3, 1, 4, 0, 0xFF, 0, 0, 0, 0, 1}},
        {"turn p Alt 2", {2, 3, 0, 5, 0, 2, 0, 0, 0, 0, 0}},
        {"axis p ThrottleQuad 0xABCD unit 5", {2, 1, 5, 9, 0, 0xCD, 0xAB, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"axis p ElevatorTrim -2 format 0x90", {2, 1, 0, 1, 0, 0xFE, 0xFF, 0, 0, 0, 0x90, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"axis p Rudder 500 format 0xC4 cal 0x0102 0x0304 -1 0x0708",
         {2, 1, 0, 11, 0, 0xF4, 0x01, 0, 0, 0, 0xC4, 0x02, 0x01, 0x04, 0x03, 0xFF, 0xFF, 0x08, 0x07}},
    };
    // The axis rows fix the rest of the layout: the raw value sits low byte first in bytes 5 and
    // 6, the format in byte 10, and four calibration values of two bytes each follow. -2 is sent
    // as 0xFE, 0xFF with zeros after it, so the sign is not carried into the upper bytes. Without
    // a cal part those eight bytes are still sent, as zeros.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto commands = Parse(c.line);
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(runner::InputMessage(commands[0]), c.message);
    }
}

TEST(Scenario, TheListingShowsSwitchesAxesWithTheirRoutingsAndEncoders) {
    const std::string list = runner::FunctionListing();
    // Each string ends with its newline, so anything extra at the end of a listed row fails as
    // well. The number 4 appears for both ApPitchTrim and Hdg, because axes and encoders are
    // numbered separately.
    for (const char* line : {
             "   40  Battery\n",
             "    1  ElevatorTrim   Direct Tethra Control  Direct\n",
             "    4  ApPitchTrim    (none: never handled)  Off\n",
             "    7  Flaps          Direct Control         Tethra (acts as Direct)\n",
             "    9  ThrottleQuad   Tethra                 Tethra\n",
             "   17  Ailerons       Direct Tethra Control  Control\n",
             "    4  Hdg\n",
             "    8  SpdRefIncDec\n",
         })
        EXPECT_NE(list.find(line), std::string::npos) << "missing: " << line << list;
    // Each part under its heading, in the order switches, axes, encoders.
    const size_t axes = list.find("Axis functions"), encoders = list.find("Encoder functions");
    // The headings must be found before positions are compared. A missing one would be npos, the
    // largest value, and some of the comparisons below would then pass for the wrong reason.
    ASSERT_NE(axes, std::string::npos);
    ASSERT_NE(encoders, std::string::npos);
    EXPECT_LT(list.find("   40  Battery\n"), axes);
    EXPECT_GT(list.find("    9  ThrottleQuad"), axes);
    EXPECT_LT(list.find("    9  ThrottleQuad"), encoders);
    EXPECT_GT(list.find("    4  Hdg\n"), encoders);
}

TEST_F(Engine, TheVirtualDeviceListsExactlyItsItemsInTheStartConversation) {
    // The 30 frames give the driver time to ask for a start and to take in the device's answer.
    // The expectation of exactly one start also catches a driver that keeps asking a device which
    // has already replied.
    ASSERT_EQ(run("attach p pid 0xB200 items Indicator:1,68 Annunciator:31 blank\nframes 30\nexpect device p starts 1\n"), "");
    corv::HidDevice* d = corv::g_devices.head;
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->deviceFlags & corv::kDeviceInitialised) << "the driver took the full report";
    EXPECT_TRUE(d->deviceFlags & corv::kCanBeBlanked);
    EXPECT_TRUE(corv::ItemSupported(d, corv::kClassIndicator, 68));
    EXPECT_TRUE(corv::ItemSupported(d, corv::kClassAnnunciator, 31));
    // Item 2 was listed under neither class, so both lookups must say no. Support is kept by class
    // and item together.
    EXPECT_FALSE(corv::ItemSupported(d, corv::kClassIndicator, 2));
    EXPECT_FALSE(corv::ItemSupported(d, corv::kClassIlluminator, 2));
    // A silent device is never initialised.
    ASSERT_EQ(run("attach q pid 0xB201 silent\nframes 30\nexpect device q starts 1\n"), "");
    // This reads q's flags because the device attached last stands at the head of the list. p is
    // still plugged in and initialised, so its flag would make the check fail. q was asked to
    // start once, like p, but did not answer.
    EXPECT_FALSE(corv::g_devices.head->deviceFlags & corv::kDeviceInitialised);
}

// A sleep takes every plugged device and only those; waking brings exactly
// those back, each as a new driver device asked to start again.
TEST_F(Engine, UnplugAllAndReplugAllAreASleepAndAResume) {
    // On a fresh session there is nothing to pull out and nothing to bring back. Both commands
    // report that as a failure instead of passing silently.
    EXPECT_NE(run("unplug-all\n").find("no device is plugged in"), std::string::npos);
    EXPECT_NE(run("replug-all\n").find("no device was pulled out by unplug-all"), std::string::npos);
    // The devices get the numbers 1, 2 and 3. c is pulled out by hand before the sleep, so it does
    // not belong to the group that unplug-all takes and replug-all must leave it out.
    ASSERT_EQ(run("attach a pid 0xB200\nattach b pid 0xB201\nattach c pid 0xC200\nframes 30\n"
                  "detach c\nframes 5\nunplug-all\nframes 5\n"
                  "expect device a gone\nexpect device b gone\nexpect device c gone\n"),
              "");
    EXPECT_NE(run("unplug-all\n").find("no device is plugged in"), std::string::npos);
    // Numbers are not used again: after 1 to 3, a returns as 4 and b as 5. Each shows one start
    // although it had been started before the sleep, so the count begins again with every plugging
    // in.
    ASSERT_EQ(run("replug-all\nframes 30\n"
                  "expect device a number 4\nexpect device b number 5\nexpect device a starts 1\n"
                  "expect device b starts 1\nexpect device c gone\n"),
              "");
    EXPECT_NE(run("replug-all\n").find("no device was pulled out by unplug-all"), std::string::npos);
    // A device brought back by hand is no longer waiting for the wake-up.
    ASSERT_EQ(run("unplug-all\nreplug a\nreplug-all\nframes 30\nexpect device a number 6\n"
                  "expect device b number 7\n"),
              "");
}

TEST_F(Engine, TheStandInPowersTheBusFromBatteryAndAvionicsMaster) {
    // The Battery switch's own write moves the bus, unless electrics are off.
    EXPECT_EQ(run("state 0x2E80 u32 1\nattach p pid 0xB200\nframes 20\npress p Battery\nframes 3\n"
                  "expect state 0x281C u32 1\nexpect state 0x3103 u8 1\n"
                  "release p Battery\nframes 3\nexpect state 0x3103 u8 0\n"
                  "electrics off\npress p Battery\nframes 3\nexpect state 0x281C u32 1\nexpect state 0x3103 u8 0\n"),
              "");
}

TEST_F(Engine, AFailedExpectationNamesItsLineAndWhatWasFound) {
    const struct {
        const char* line;
        const char* says;
    } cases[] = {
        {"expect state 0x281C u32 7", "t.scn:5: expected state 0x281C u32 to be 7, found 1"},
        {"expect state 0x3D00 text \"Cub\"", "t.scn:5: expected state 0x3D00 text to be \"Cub\", found \"Piper\""},
        {"expect output p Illuminator 2 on", "t.scn:5: expected Illuminator 2 [0] of 'p' to be on, found "},
        {"expect output p Indicator 99 off", "found none (never sent to it since it was plugged in)"},
        {"expect log \"no such line\"", "t.scn:5: no log line contains \"no such line\""},
        {"expect no-log \"added as device\"", "t.scn:5: the log holds \"added as device\""},
        {"expect device p number 5", "t.scn:5: expected 'p' to be driver device #5, found #1"},
        {"expect device p gone", "it holds it as device #1"},
        {"expect output ghost Indicator 1 on", "no device is named 'ghost'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Each row gets a fresh session, so p is device #1 every time and the log holds nothing
        // from the row before. The framework's own TearDown later closes whatever the last SetUp
        // opened.
        TearDown();
        SetUp();
        const std::string error = run(std::string("attach p pid 0xB200\naircraft Piper\npower on\nframes 30\n") + c.line + "\n");
        EXPECT_EQ(error.rfind("t.scn:5: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// The format byte and calibration values reach the driver as sent: a
// calibrated mode-4 rudder with its centre band, a signed 16-bit one left of
// centre, a signed trim wheel, and the panel lists what each produced.
TEST_F(Engine, AxesReachTheDriverWithTheirFormatAndThePanelShowsTheirValues) {
    // The calibration gives the two ends, then the edges of the centre band. 225 is halfway from 0
    // to the band's lower edge 450, which makes half of the negative range, -8192. 500 lies inside
    // 450 to 550 and gives 0. In format 0x90 the raw -8192 is logged as its unsigned reading
    // 57344, yet it is normalised as a signed value, to -4096.
    ASSERT_EQ(run("attach p pid 0xB200\nframes 30\n"
                  "axis p rudder 225 format 0x44 cal 0 1000 450 550 unit 1\nframes 3\n"
                  "expect log \"Rudder[1] = 225 (-8192 normalised)\"\n"
                  "axis p Rudder 500 format 0x44 cal 0 1000 450 550\nframes 3\n"
                  "expect log \"Rudder[0] = 500 (0 normalised)\"\n"
                  "expect state 0x3BAC u16 64\n"
                  "axis p Rudder -8192 format 0x90 unit 2\nframes 3\n"
                  "expect log \"Rudder[2] = 57344 (-4096 normalised)\"\n"
                  "axis p ElevatorTrim 64 format 0x90\nframes 3\n"
                  "expect state 0x0BC0 i16 -8192\n"),
              "");
    // The values come back ordered by function and then by unit, not in the order they were sent:
    // unit 1 of the rudder moved first and the trim last, yet the trim leads the list.
    const std::vector<runner::AxisValue> axes = session->AxisValues();
    const struct {
        const char* name;
        uint32_t function;
        uint8_t unit;
        int32_t value;
    } want[] = {{"ElevatorTrim", 1, 0, -8192}, {"Rudder", 11, 0, 0}, {"Rudder", 11, 1, -8192}, {"Rudder", 11, 2, -4096}};
    // The size must match before the loop, which indexes axes by the length of the expected table.
    ASSERT_EQ(axes.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(axes[i].name, want[i].name);
        EXPECT_EQ(axes[i].function, want[i].function);
        EXPECT_EQ(axes[i].unit, want[i].unit);
        EXPECT_EQ(axes[i].value, want[i].value);
    }
    const std::string text = runner::RenderPanelText(session->Views(), axes, session->virtualMs());
    // The panel gives each function one row and lists its units on it as unit=value, so three
    // rudder units share a single line.
    EXPECT_NE(text.find("  ElevatorTrim   0=-8192\n  Rudder         0=0 1=-8192 2=-4096\n"), std::string::npos) << text;
}

TEST(Panel, AxisValuesAreDrawnOnlyOnceAnAxisMoved) {
    const std::vector<runner::AxisValue> axes = {{"ThrottleQuad", 9, 0, -16383}, {"ThrottleQuad", 9, 5, 16383},
                                                 {"Tiller", 19, 0, 40000}};
    // With no axis values both renderings leave the section out altogether, heading included.
    EXPECT_EQ(runner::RenderPanelText({}, {}, 0).find("axes"), std::string::npos);
    EXPECT_EQ(runner::RenderPanelSvg({}, {}, 0, "t").find("axes"), std::string::npos);
    // The text shows 40000 as it is, although it lies outside the range of the gauge. Only the
    // drawing is limited.
    const std::string text = runner::RenderPanelText({}, axes, 0);
    EXPECT_NE(text.find("\n  ThrottleQuad   0=-16383 5=16383\n  Tiller         0=40000\n"), std::string::npos) << text;
    const std::string svg = runner::RenderPanelSvg({}, axes, 0, "t");
    EXPECT_NE(svg.find(">ThrottleQuad[5]</text>"), std::string::npos) << svg;
    EXPECT_NE(svg.find(">-16383</text>"), std::string::npos) << svg;
    // The gauge's bar runs from the centre: left for a negative value, right
    // for a positive one, never past the track's end.
    EXPECT_NE(svg.find("width=\"79\" height=\"10\" fill=\"#6cb4ff\""), std::string::npos) << svg;
    EXPECT_NE(svg.find("width=\"80\" height=\"10\" fill=\"#6cb4ff\""), std::string::npos) << "40000 is drawn as the end";
}

TEST_F(Engine, LinesForTheOtherBuildAreSkipped) {
    // The expectation used here is false in either build. When it passes under the other build's
    // marker it was skipped, and when it fails under this build's own marker it really ran.
    const std::string other = corv::variant::kIs32 ? "[64]" : "[32]";
    const std::string mine = corv::variant::kIs32 ? "[32]" : "[64]";
    EXPECT_EQ(run(other + " expect state 0 u8 99\n"), "");
    EXPECT_NE(run(mine + " expect state 0 u8 99\n"), "");
}

TEST_F(Engine, NothingRunsAfterStop) {
    // Stopping is itself a success. The refusal comes with the next command, even in a separate
    // call, because the stopped state belongs to the session and not to the parsed text.
    EXPECT_EQ(run("frames 2\nstop\n"), "");
    EXPECT_NE(run("frames 1\n").find("stopped"), std::string::npos);
}

TEST(Panel, OutputReportsDecodeByClassLayout) {
    using B = std::vector<uint8_t>;
    // Byte 0 is the report id and byte 1 the class. In most rows bytes 3 and 4 hold the item, low
    // byte first, and the data starts at byte 5; for an Indicator byte 2 is the index. MetaData
    // differs: byte 2 becomes the item and the data starts at byte 3, so {3, 0xFF, 4, 0, 0, 0, 1}
    // gives item 4 with the data 0, 0, 0, 1.
    const struct {
        B report;
        uint8_t cls;
        uint16_t item;
        uint8_t index;
        B data;
    } cases[] = {
        {{3, 7, 1, 0x44, 0, 1}, 7, 68, 1, {1}},                         // Indicator 68, index 1
        {{3, 9, 0, 2, 0, 0x80, 0x00}, 9, 2, 0, {0x80, 0}},              // Actuator: no index
        {{3, 0xFF, 4, 0, 0, 0, 1}, 0xFF, 4, 0, {0, 0, 0, 1}},           // MetaData: command in byte 2
        {{3, 12, 0, 1, 0, 0x08, 0x12, 0x3F, 0xFF, 0xE0, 0x99}, 12, 1, 0, {0x08, 0x12, 0x3F, 0xFF, 0xE0, 0x99}},
    };
    for (const auto& c : cases) {
        runner::Decoded d = runner::DecodeOutputReport(c.report);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.cls, c.cls);
        EXPECT_EQ(d.item, c.item);
        EXPECT_EQ(d.index, c.index);
        EXPECT_EQ(d.data, c.data);
    }
    // Reports that cannot be decoded come back with ok false, and callers must look at it before
    // they use the other members.
    EXPECT_FALSE(runner::DecodeOutputReport({2, 7, 0, 1, 0, 1}).ok) << "not report id 3";
    EXPECT_FALSE(runner::DecodeOutputReport({3, 5, 0, 1, 0, 1}).ok) << "an input class";
    EXPECT_FALSE(runner::DecodeOutputReport({3, 7}).ok) << "too short";
    // The first data byte is not a digit. The other five hold ten half-bytes, high half first: 1 2
    // 3 F F F E 0 9 9, where F is a blank and E a dash. No point is placed here, although the
    // first byte is not zero.
    EXPECT_EQ(runner::DisplayDigits({0x08, 0x12, 0x3F, 0xFF, 0xE0, 0x99}), "123   -099");
}

TEST(Panel, ALampIsFlashingOnlyWhileItAlternates) {
    runner::PanelState p;
    // Builds a whole report for item 30 of class 6 with one value byte, and passes it in together
    // with the time at which it arrives.
    auto lamp = [&](uint8_t v, uint32_t at) { p.Take({3, 6, 0, 30, 0, v}, at); };
    lamp(1, 0);
    lamp(1, 100);  // the same value again is no change
    EXPECT_EQ(p.ValueWord(6, 30, 0, 200), "on");
    // The value now goes from 1 to 0 at 500 and back to 1 at 1000. At 1100 both changes are
    // recent, so the lamp counts as flashing. At 2100 the last change is 1100 ms old and the
    // current value, on, is reported.
    lamp(0, 500);
    lamp(1, 1000);
    EXPECT_EQ(p.ValueWord(6, 30, 0, 1100), "flashing");
    EXPECT_EQ(p.ValueWord(6, 30, 0, 2100), "on") << "no change for over a second: steady";
    // An item that was never sent reads as none, which is kept apart from off.
    EXPECT_EQ(p.ValueWord(6, 31, 0, 0), "none");
    // The return value of Take tells the caller that an answer is due. Command 2 of the MetaData
    // class is the start request, and it is counted as well.
    EXPECT_TRUE(p.Take({3, 0xFF, 2, 0, 0}, 0)) << "a start request is to be answered";
    EXPECT_EQ(p.startRequests(), 1);
}

TEST(Scenario, ExpectDisplayTakesAnOptionalDeviceTheNumberAndTheDigits) {
    // The device name may be left out, in which case the device stays empty. The number may be
    // hexadecimal, so 0x0F is display 15. Digits without blanks need no quotes, and an empty pair
    // of quotes is a valid expectation.
    const struct {
        const char* line;
        const char* device;
        uint16_t display;
        const char* digits;
    } cases[] = {
        {"expect display 1 \"122.50\"", "", 1, "122.50"},
        {"expect display radio 13 7000", "radio", 13, "7000"},
        {"expect display 0x0F \"1234.5\"", "", 15, "1234.5"},
        {"expect display 9 \"123.\"", "", 9, "123."},
        {"expect display radio 12 \"-01 30\"", "radio", 12, "-01 30"},
        {"expect display 13 \"\"", "", 13, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto commands = Parse(c.line);
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].op, runner::Op::ExpectDisplay);
        EXPECT_EQ(commands[0].device, c.device);
        // The command reuses its general members: the display number is in item and the digits are
        // in value, with the blanks inside them kept as written.
        EXPECT_EQ(commands[0].item, c.display);
        EXPECT_EQ(commands[0].value, c.digits);
    }
}

// Every layout the driver sends, read the way the device lights it.
TEST(Panel, DisplaysReadWithTheirBlanksDashesAndPoints) {
    using B = std::vector<uint8_t>;
    // The first data byte places the point and the rest are digits, two to a byte. {0x18, FF, FF,
    // F1, 22, 50} gives five blanks, 122, the point after the eighth position, then 50. The same
    // bits can light different points: 0x08 puts it behind the last digit on display 9 but before
    // the last digit on display 12. This is why the display number is needed to read the data.
    const struct {
        uint16_t display;
        B data;
        const char* reads;  // the ten positions and the lit point
    } cases[] = {
        {1, {0x18, 0xFF, 0xFF, 0xF1, 0x22, 0x50}, "     122.50"},  // a frequency
        {6, {0x00, 0xFF, 0xFF, 0xFF, 0xF3, 0x45}, "       345"},   // a radial
        {6, {0x00, 0xFF, 0xFF, 0xFF, 0xFE, 0xEE}, "       ---"},   // no radial
        {9, {0x08, 0xFF, 0xFF, 0xFF, 0xF1, 0x23}, "       123."},  // 123.4 nm: whole miles
        {9, {0x10, 0xFF, 0xFF, 0xFF, 0xF4, 0x56}, "       45.6"},
        {9, {0x08, 0xFF, 0xFF, 0xFF, 0xF0, 0x45}, "       045."},  // " 45.6": the blank reads 0
        {10, {0x18, 0xFF, 0xFF, 0xF1, 0x20, 0x61}, "     120.61"}, // 120 kt, 61 minutes
        {10, {0x18, 0xFF, 0xFF, 0xF0, 0x60, 0xEE}, "     060.--"}, // too far for the minutes
        {10, {0x18, 0xFF, 0xFF, 0xFE, 0xEE, 0xEE}, "     ---.--"},
        {11, {0x10, 0xFF, 0xFF, 0xF1, 0x23, 0x45}, "     1234.5"}, // ADF with its tenths
        {11, {0x10, 0xFF, 0xFF, 0xFF, 0x35, 0x02}, "      350.2"},  // no thousands
        {11, {0x00, 0xFF, 0xFF, 0xFF, 0x12, 0x34}, "      1234"},  // ANT: no tenths
        {12, {0x08, 0xFF, 0xFF, 0xFF, 0x10, 0x00}, "      100.0"},  // the ADF standby frequency
        {12, {0x08, 0xFF, 0xFF, 0xF1, 0x23, 0x45}, "     1234.5"},
        {12, {0x00, 0xFF, 0xFF, 0xFF, 0x12, 0x34}, "      1234"},  // 12 min 34 s of flight
        {12, {0x00, 0xFF, 0xFF, 0xFE, 0x00, 0x15}, "     -0015"},  // the elapsed timer
        {13, {0x00, 0xFF, 0xFF, 0xFF, 0x88, 0x88}, "      8888"},  // transponder test
        {14, {0x00, 0xFF, 0xFF, 0xF0, 0x95, 0x00}, "     09500"},
        {5, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "          "},  // dark
        {5, {0x00, 0x12, 0x3F, 0xFF, 0xE0, 0x99}, "123   -099"},  // blanks inside count
        {5, {0x18, 0xAB, 0xCD, 0xFF, 0xFF, 0xFF}, "????    .  "},  // nibbles without a symbol; the point of a blank
        {5, {0x20, 0xFF, 0xFF, 0xF1, 0x22, 0x50}, "     12250"},  // a bit that lights no point
        {1, {0x18, 0xFF, 0xF1}, "   1"},                          // a short message: what it holds
    };
    for (const auto& c : cases) {
        // Two rows may share a display number, so the trace also carries the expected reading, in
        // quotes that make its blanks visible.
        SCOPED_TRACE(testing::Message() << "display " << c.display << " reads '" << c.reads << "'");
        // In the short message only four half-bytes are present, F F F 1. The text therefore ends
        // after four positions, and the point due after the eighth is not reached.
        EXPECT_EQ(runner::DisplayText(c.display, c.data), c.reads);
        EXPECT_EQ(runner::TrimBlanks(runner::DisplayText(c.display, c.data)), runner::TrimBlanks(c.reads));
    }
    // Only the blanks at the two ends are removed. Those between digits are part of the reading
    // and stay.
    EXPECT_EQ(runner::TrimBlanks("   "), "");
    EXPECT_EQ(runner::TrimBlanks(" 12 3 "), "12 3");
}

TEST(Panel, ABlankedGroupDarkensItsDisplaysUntilEachIsSentAgain) {
    runner::PanelState p;
    // Puts the five header bytes for display n in front of the digits, so that each call goes
    // through the same report path as a device's output.
    auto display = [&](uint16_t n, std::vector<uint8_t> data, uint32_t at) {
        std::vector<uint8_t> r = {3, 12, 0, static_cast<uint8_t>(n), 0};
        r.insert(r.end(), data.begin(), data.end());
        p.Take(r, at);
    };
    // Blanking travels as MetaData command 7, with the group number as the first data byte.
    auto blank = [&](uint8_t group, uint32_t at) { p.Take({3, 0xFF, 7, group, 0, 0, 0, 0}, at); };
    // A dark display and one that was never sent both show nothing, but they are different
    // answers: DisplayNow returns true with blanks for the first and false for the second. The
    // words returned here keep them apart.
    auto reads = [&](uint16_t n) {
        std::string text;
        return p.DisplayNow(n, &text) ? runner::TrimBlanks(text) : std::string("(never told)");
    };
    display(9, {0x08, 0xFF, 0xFF, 0xFF, 0xF1, 0x23}, 100);
    display(10, {0x18, 0xFF, 0xFF, 0xF1, 0x10, 0x90}, 100);
    display(5, {0x18, 0xFF, 0xFF, 0xF1, 0x10, 0x90}, 100);
    EXPECT_EQ(reads(9), "123.");
    EXPECT_EQ(reads(13), "(never told)");

    // Group 4 is the DME: displays 9 and 10, not NAV1.
    blank(4, 200);
    EXPECT_EQ(reads(9), "");
    EXPECT_EQ(reads(10), "");
    // Display 5 was sent the same digits as display 10 but lies in another group, so it shows that
    // only the blanked group goes dark.
    EXPECT_EQ(reads(5), "110.90");
    ASSERT_NE(p.BlankedBy(9), nullptr);
    EXPECT_EQ(p.BlankedBy(9)->atMs, 200u);
    EXPECT_EQ(p.BlankedBy(5), nullptr);
    EXPECT_EQ(p.ValueWord(12, 9, 0, 200), "          ") << "expect output sees the dark display too";

    // Blanked and redrawn within one frame: the order of the reports counts.
    display(10, {0x18, 0xFF, 0xFF, 0xF1, 0x13, 0x00}, 200);
    EXPECT_EQ(reads(10), "113.00");
    EXPECT_EQ(reads(9), "");
    EXPECT_EQ(p.BlankedBy(10), nullptr);

    // A group blanked before its display was ever sent reads dark.
    blank(7, 300);
    EXPECT_EQ(reads(13), "");
    // A group no display belongs to changes nothing.
    blank(14, 400);
    EXPECT_EQ(reads(5), "110.90");
    // Clearing drops the digits and the blankings together: display 9 was dark through its group
    // and now counts as never told.
    p.Clear();
    EXPECT_EQ(reads(9), "(never told)") << "fresh hardware after a replug";
}

TEST(Panel, ThePanelViewShowsDisplaysAsDigitsAndBlankedGroupsAsDark) {
    runner::PanelState p;
    p.Take({3, 12, 0, 1, 0, 0x18, 0xFF, 0xFF, 0xF1, 0x22, 0x50}, 100);
    p.Take({3, 0xFF, 7, 7, 0, 0, 0, 0}, 1500);
    // The three items cover the three states a display can be in: 1 was sent digits, 2 is listed
    // but was never told anything, and 13 is dark because its group was blanked before it was
    // sent.
    std::vector<runner::Item> items = {{12, 1, 0}, {12, 2, 0}, {12, 13, 0}};
    // The view points at p and holds no copy of its state, so p must live until both renderings
    // are done.
    const std::vector<runner::PanelView> views = {{"radio", 0x0689, 0xB200, 1, true, items, &p, {}}};
    const std::string text = runner::RenderPanelText(views, {}, 2000);
    // The whole block is matched with its columns. The never told display gets a dash instead of a
    // window, and the dark one gets an empty window with the reason and the time, 1500 ms written
    // as 1.500 s.
    EXPECT_NE(text.find("  Displays           1 COM1 active      [     122.50]\n"
                        "                     2 COM1 standby     -\n"
                        "                    13 transponder      [           ]  blanked with group 7 at 1.500 s\n"),
              std::string::npos)
        << text;
    const std::string svg = runner::RenderPanelSvg(views, {}, 2000, "t");
    EXPECT_NE(svg.find(">1 COM1 active</text>"), std::string::npos) << svg;
    EXPECT_NE(svg.find(">2 COM1 standby -</text>"), std::string::npos) << svg;
    EXPECT_NE(svg.find(">13 transponder (blanked)</text>"), std::string::npos) << svg;
    // Ten positions a window that was told something, seven bars and a point
    // each. 122.50 lights 2 + 5 + 5 + 6 + 5 = 23 bars and one point.
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = svg.find(what); at != std::string::npos; at = svg.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("fill=\"#ff5a36\"/>"), 24u);
    // A point is drawn for each position whether it is lit or not, so two windows of ten make 20.
    // The never told display has no window and adds none.
    EXPECT_EQ(count("<circle cx="), 20u) << "the COM1 window and the dark transponder window";
}

TEST(Sounds, EachCallIsListedWithItsTimeNameOrStopAndFlags) {
    std::vector<sim::SoundCall> calls(3);
    calls[0].name = "sound\\AltAlert";
    calls[0].flags = 0x22003;
    // Times are listed relative to the start given as the last argument: 13016 - 1000 is 12016 ms,
    // printed as 12.016 s.
    calls[0].atMs = 1000 + 12016;
    calls[1].stop = true;
    calls[1].flags = 0x22003;
    calls[1].atMs = 1000 + 12056;
    calls[2].name = "%s%n \"odd\"";  // a name from the INI file is never a format
    calls[2].flags = 0x1;
    calls[2].atMs = 1000 + 3600000;
    EXPECT_EQ(runner::SoundLines(calls, 0, 1000),
              "       12.016 s  play \"sound\\AltAlert\"  flags 0x00022003\n"
              "       12.056 s  stop  flags 0x00022003\n"
              "     3600.000 s  play \"%s%n \"odd\"\"  flags 0x00000001\n");
    // The second argument is the index of the first call to list. Passing the number of calls
    // already shown gives just the new ones, and an index equal to the size gives an empty text.
    EXPECT_EQ(runner::SoundLines(calls, 2, 1000), "     3600.000 s  play \"%s%n \"odd\"\"  flags 0x00000001\n");
    EXPECT_EQ(runner::SoundLines(calls, 3, 1000), "");
}

// The altitude alert plays as the aircraft climbs into 1000 ft of its
// target: show sounds lists it once, and only new calls the second time.
TEST_F(Engine, ShowSoundsListsWhatTheDriverPlayed) {
    // The first show comes before the altitude values are set and must find nothing. Of the three
    // after them, the first lists the alert, the second has nothing new, and the one with all
    // starts from the beginning again.
    ASSERT_EQ(run("attach p pid 0xB200\npower on\nadvance 3000\nshow sounds\n"
                  "state 0x07D0 u32 1\nstate 0x07D4 u32 189766036\nstate 0x3324 u32 8700\nstate 0x07F2 u16 700\n"
                  "frames 3\nshow sounds\nshow sounds\nshow sounds all\n"),
              "");
    const std::string text = printed();
    const std::string play = " s  play \"sound\\AltAlert\"  flags 0x00022003\n";
    // The second heading is still the plain one, because nothing had been listed up to then. The
    // words about the last showing appear once a call has been listed.
    EXPECT_NE(text.find("--- sounds ---\n  (none)\n--- sounds ---\n"), std::string::npos) << text;
    const size_t first = text.find(play);
    ASSERT_NE(first, std::string::npos) << text;
    // Steps back to the start of the line that holds the call. Its time is printed in 13
    // characters and the first 11 are compared, so anything from 3.000 to 3.099 s is accepted and
    // the test does not depend on the exact frame.
    const size_t line = text.rfind('\n', first) + 1;
    EXPECT_EQ(text.substr(line, 11), "        3.0") << "about 3 s into the run: " << text;
    EXPECT_NE(text.find("--- sounds (since last shown) ---\n  (none)\n--- sounds ---\n"), std::string::npos) << text;
    // The search starts after the first hit, so it needs a second listing of the same call.
    EXPECT_NE(text.find(play, first + 1), std::string::npos) << "show sounds all lists it again: " << text;
}

// Displays through the whole way: knobs, the driver's refresh, the device's
// reports, read as digits; a failing expectation names its line and what
// the display read.
TEST_F(Engine, DisplayExpectationsHoldOrNameTheirLineAndWhatTheDisplayReads) {
    // radio lists all fifteen displays and plain lists none, so an expectation without a name is
    // answered by radio alone. The state values hold the digits without their leading 1: 0x2250 is
    // read as 122.50 and 0x1895 as 118.95.
    const std::string setup =
        "attach radio pid 0xB200 items DigitalDisplay:1-15 blank\n"
        "attach plain pid 0xB201\n"
        "state 0x034E u16 0x2250\n"
        "state 0x311A u16 0x1895\n"
        "power on\n"
        "advance 3000\n";  // lines 1-6
    // Blanks at the ends of the expected digits do not count, so "  118.95 " holds. One step of
    // the knob then moves the standby display from 118.95 to 119.95, within three frames.
    EXPECT_EQ(run(setup + "expect display 1 \"122.50\"\nexpect display radio 2 \"  118.95 \"\nexpect display 13 \"\"\n"
                          "turn radio Com1CrseFreq 1\nframes 3\nexpect display 2 \"119.95\"\n"),
              "");
    // The messages are cut off before the times, which depend on the frame in which the report was
    // sent. A wrong reading also shows the bytes received, a dark display names its group, and a
    // display that was never sent is reported as such.
    const struct {
        const char* line;
        const char* says;
    } cases[] = {
        {"expect display 1 \"122.5\"", "t.scn:7: expected display 1 (COM1 active) of 'radio' to read \"122.5\", found \"122.50\" "
                                       "(sent 18 FF FF F1 22 50 at "},
        {"expect display 13 \"1200\"", "t.scn:7: expected display 13 (transponder) of 'radio' to read \"1200\", found \"\" "
                                       "(its group 7 was blanked at "},
        {"expect display plain 1 \"122.50\"", "t.scn:7: expected display 1 (COM1 active) of 'plain' to read \"122.50\", found "
                                              "nothing: never sent to it since it was plugged in"},
        {"expect display ghost 1 \"122.50\"", "t.scn:7: no device is named 'ghost'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        TearDown();
        SetUp();
        const std::string error = run(setup + c.line + "\n");
        // The fragment must stand at the very start of the message, so nothing may come before the
        // place.
        EXPECT_EQ(error.find(c.says), 0u) << error;
    }
    // Without a name, only devices that list the display are asked, and
    // there must be one.
    TearDown();
    SetUp();
    // plain is plugged in but lists no displays. That has to fail with advice on how to attach
    // one, since a search that asks no device would otherwise pass without checking anything.
    EXPECT_EQ(run("attach plain pid 0xB201\npower on\nadvance 3000\nexpect display 1 \"122.50\"\n"),
              "t.scn:4: no plugged device lists display 1 (attach one with items DigitalDisplay:1, or name the device)");
}

}  // namespace

TEST(Scenario, FlashingMayNameTheFlashRowAndSoundsAreCounted) {
    // The flash row's name is optional and goes into key, which stays empty without it. The index
    // may be left out or given as 0, and a name is accepted in both forms.
    const auto commands = Parse("expect output panel Indicator 3 flashing \"inner marker\"\n"
                                "expect output panel Indicator 3 0 flashing \"outer marker\"\n"
                                "expect output panel Indicator 3 flashing\n"
                                "expect sounds played 4 stopped 3\n");
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[0].op, runner::Op::ExpectOutput);
    EXPECT_EQ(commands[0].item, 3);
    EXPECT_EQ(commands[0].value, "flashing");
    EXPECT_EQ(commands[0].key, "inner marker");
    EXPECT_EQ(commands[1].index, 0);
    EXPECT_EQ(commands[1].key, "outer marker");
    EXPECT_EQ(commands[2].key, "");
    EXPECT_EQ(commands[3].op, runner::Op::ExpectSounds);
    EXPECT_EQ(commands[3].count, 4u);
    EXPECT_EQ(commands[3].stops, 3u);

    // Besides the rows explained at their ends, an empty name is refused rather than taken as no
    // name, and the sound counts must both be given, played before stopped.
    const char* bad[] = {
        "expect output panel Indicator 3 on \"inner marker\"",        // a name only after flashing
        "expect output panel Annunciator 3 flashing \"inner marker\"",  // flash rows drive Indicators
        "expect output panel Indicator 3 1 flashing \"inner marker\"",  // ... at index 0
        "expect output panel Indicator 3 flashing \"\"",
        "expect sounds played 4",
        "expect sounds stopped 4 played 3",
    };
    for (const char* line : bad) {
        std::vector<Command> out;
        std::string error;
        EXPECT_FALSE(runner::ParseScenarioText(line, "t.scn", &out, &error)) << line;
    }
}

TEST(Panel, AFlashPatternReadsAsTheLampShowsIt) {
    // The four numbers are the lengths of successive steps in units of 40 ms, so 6 is 240 ms and 4
    // is 160 ms. The other two arguments are the step the row has reached and the lamp's phase
    // there.
    const uint8_t inner[4] = {6, 4, 6, 4};
    // With phase 0 the first step is a dark one, and the text begins with the first lit step: on
    // 160 ms, then off 240 ms. The row holds this pair twice, and it is written once.
    EXPECT_EQ(runner::FlashPattern(inner, 0, 0), "on 160 ms, off 240 ms");
    EXPECT_EQ(runner::FlashPattern(inner, 1, 1), "on 160 ms, off 240 ms") << "the same cycle one step on";
    EXPECT_EQ(runner::FlashPattern(inner, 0, 1), "on 240 ms, off 160 ms") << "a phase carried over inverts it";
    const uint8_t middle[4] = {12, 8, 4, 8};
    // All four steps differ from a plain repeat, so they are all listed, starting from the first
    // lit one: 8, 4, 8 and then 12 gives 320, 160, 320 and 480 ms.
    EXPECT_EQ(runner::FlashPattern(middle, 0, 0), "on 320 ms, off 160 ms, on 320 ms, off 480 ms");
    EXPECT_STREQ(runner::FlashRowName(corv::kFlashInnerMarker), "inner marker");
    EXPECT_STREQ(runner::FlashRowName(corv::kFlashApDisconnect), "autopilot disconnect");
    // A value that is not a row gives an empty string and not a null pointer, so the result can be
    // used as text without a check.
    EXPECT_STREQ(runner::FlashRowName(corv::kFlashRows), "");
}

// The marker lamp through the whole way: the simulator's marker value, the
// driver's flash row, the device's reports, the panel text, the SVG and the
// expectations; the lamp dark again once the marker is passed.
TEST_F(Engine, AFlashingLampIsNamedByItsFlashRowAndExpectedSo) {
    // The lamp is first seen off, so the flashing found later is caused by the marker value. 2000
    // ms leave room for several changes. The row's name is given in capitals here because case
    // does not count.
    ASSERT_EQ(run("attach p pid 0xB200 items Indicator:3-4\npower on\nadvance 3000\n"
                  "expect output p Indicator 3 off\n"
                  "state 0x0BAC u16 1\nadvance 2000\nshow panel\n"
                  "expect output p Indicator 3 flashing\n"
                  "expect output p Indicator 3 flashing \"INNER MARKER\"\n"),
              "");
    EXPECT_NE(printed().find("  Flashing       Indicator 3: inner marker, on 240 ms, off 160 ms\n"), std::string::npos)
        << printed();
    const std::vector<runner::PanelView> views = session->Views();
    // The session's only device must be present, or the SVG below would be drawn from an empty
    // list and fail without saying why.
    ASSERT_EQ(views.size(), 1u);
    const std::string svg = runner::RenderPanelSvg(views, {}, session->virtualMs(), "t");
    EXPECT_NE(svg.find("<title>inner marker: on 240 ms, off 160 ms</title><animate attributeName=\"fill\""),
              std::string::npos)
        << svg;

    // The lamp does flash, so the failure must come from the name alone, and the message gives the
    // row it really follows.
    const std::string wrong = run("expect output p Indicator 3 flashing \"outer marker\"\n");
    EXPECT_NE(wrong.find("to flash as \"outer marker\", found it flashing as \"inner marker\" (on 240 ms, off 160 ms)"),
              std::string::npos)
        << wrong;
    // Indicator 4 is listed by the device but not driven by the marker. It was sent a value, so it
    // is found off and not reported as never sent.
    const std::string steady = run("expect output p Indicator 4 flashing\n");
    EXPECT_NE(steady.find("to be flashing, found off"), std::string::npos) << steady;

    // 1500 ms is longer than the second without change after which a lamp counts as steady, so off
    // can be expected and not flashing.
    ASSERT_EQ(run("state 0x0BAC u16 0\nadvance 1500\nexpect output p Indicator 3 off\nshow panel\n"
                  "expect sounds played 0 stopped 0\n"),
              "");
    const std::string text = printed();
    // The printed text still holds the earlier panel with its Flashing line, so the search starts
    // at the heading of the last panel.
    EXPECT_EQ(text.find("Flashing", text.rfind("--- panel at")), std::string::npos) << "nothing flashes now: " << text;
    EXPECT_NE(run("expect sounds played 1 stopped 0\n").find("found 0 and 0"), std::string::npos);
}

namespace {

// The user's macro file in the working folder takes a switch over; the
// journal names the macro and its parameter; without the file the switch is
// the driver's again.
TEST_F(Engine, AMacroFileInTheWorkingFolderTakesASwitchOver) {
    // The file is written before the device is attached, and 3100 ms pass before the switch is
    // pressed, so that the driver can pick it up. 0x281C staying at 0 shows that the switch's
    // usual action did not run as well as the macro.
    ASSERT_EQ(run("macros \"1=Battery=C66241,0\"\nattach p pid 0xB200\nadvance 3100\npress p Battery\nframes 3\n"
                  "expect state 0x0D70 text \"Halvex:Battery\"\nexpect state 0x0D6C u32 1\nexpect state 0x281C u32 0\n"
                  "show journal\n"),
              "");
    EXPECT_NE(printed().find("macro \"Halvex:Battery\" parameter 1"), std::string::npos) << printed();
    std::string file;
    // Binary mode keeps the line ends as they are on disk, so the CR LF pairs can be compared. If
    // the file cannot be opened, file stays empty and the comparison below fails.
    if (std::FILE* f = std::fopen((dir + "/Halvex.mcro").c_str(), "rb")) {
        char buf[256];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) file.append(buf, n);
        std::fclose(f);
    }
    EXPECT_EQ(file, "[Macros]\r\n1=Battery=C66241,0\r\n");
    // The switch is still down from the first part, so it is released before it can be pressed
    // again. The same wait lets the driver notice that the file is gone.
    ASSERT_EQ(run("macros none\nrelease p Battery\nadvance 3100\npress p Battery\nframes 3\nexpect state 0x281C u32 1\n"), "");
    EXPECT_FALSE(fs::exists(dir + "/Halvex.mcro"));
}

}  // namespace
