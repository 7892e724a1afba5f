// corvane-sim's engine: scenario checking, the virtual devices' side of the
// start conversation, the stand-in simulator's electrics, expectations that
// must fail with their place, and the panel's decoding of output reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"
#include "hid/device.h"
#include "host/variant.h"
#include "panel.h"
#include "platform/sim/sim_tethra.h"
#include "scenario.h"

namespace {

namespace fs = std::filesystem;
using runner::Command;

std::vector<Command> Parse(const std::string& text) {
    std::vector<Command> commands;
    std::string error;
    EXPECT_TRUE(runner::ParseScenarioText(text, "t.scn", &commands, &error)) << error;
    return commands;
}

// A session in a private folder, writing its shows to a scratch file.
class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "corvane-runner-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        out = std::tmpfile();
        runner::SessionOptions o;
        o.dir = dir;
        o.out = out;
        session = std::make_unique<runner::Session>(o);
    }
    void TearDown() override {
        session.reset();
        std::fclose(out);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Runs the text; the first failure's message, or "" when all held.
    std::string run(const std::string& text) {
        for (const Command& c : Parse(text)) {
            std::string error;
            if (!session->Run(c, &error)) return error;
        }
        return "";
    }
    std::string dir;
    FILE* out = nullptr;
    std::unique_ptr<runner::Session> session;
};

TEST(Scenario, MalformedLinesAreAllReportedWithTheirPlace) {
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
        {"expect device panel number", "usage: expect device"},
        {"frames -1", "not a count"},
        {"show everything", "cannot be shown"},
        {"raw panel 02 1FF", "not a hex byte"},
        {"turn panel 5 200", "detents -128 to 127"},
        {"ini Sec]tion Key Value", "without ']'"},
        {"[64]", "needs a command"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<Command> commands;
        std::string error;
        const std::string text = std::string("# a comment\n\n") + c.line + "\nframes 1\n";
        EXPECT_FALSE(runner::ParseScenarioText(text, "bad.scn", &commands, &error));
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
    auto c = Parse("  aircraft \"Cessna \\\"172\\\" # not a comment\"  # a comment\n[32] frames 0x10\n");
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].op, runner::Op::Aircraft);
    EXPECT_EQ(c[0].text, "Cessna \"172\" # not a comment");
    EXPECT_EQ(c[0].where, "t.scn:1");
    EXPECT_EQ(c[1].op, runner::Op::Frames);
    EXPECT_EQ(c[1].variant, 32);
    EXPECT_EQ(c[1].count, 16u);
    auto a = Parse("attach p pid 0xB200 items Indicator:1,3-4 backlight:2 blank\npress p battery unit 2\n");
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(a[0].items.size(), 4u);
    EXPECT_EQ(a[0].items[2].item, 4);
    EXPECT_EQ(a[0].items[3].cls, 8);
    EXPECT_TRUE(a[0].canBlank);
    EXPECT_EQ(a[1].function, 40u) << "switch names do not depend on case";
    EXPECT_EQ(a[1].unit, 2);
}

TEST_F(Engine, TheVirtualDeviceListsExactlyItsItemsInTheStartConversation) {
    ASSERT_EQ(run("attach p pid 0xB200 items Indicator:1,68 Annunciator:31 blank\nframes 30\nexpect device p starts 1\n"), "");
    corv::HidDevice* d = corv::g_devices.head;
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->deviceFlags & corv::kDeviceInitialised) << "the driver took the full report";
    EXPECT_TRUE(d->deviceFlags & corv::kCanBeBlanked);
    EXPECT_TRUE(corv::ItemSupported(d, corv::kClassIndicator, 68));
    EXPECT_TRUE(corv::ItemSupported(d, corv::kClassAnnunciator, 31));
    EXPECT_FALSE(corv::ItemSupported(d, corv::kClassIndicator, 2));
    EXPECT_FALSE(corv::ItemSupported(d, corv::kClassIlluminator, 2));
    // A silent device is never initialised.
    ASSERT_EQ(run("attach q pid 0xB201 silent\nframes 30\nexpect device q starts 1\n"), "");
    EXPECT_FALSE(corv::g_devices.head->deviceFlags & corv::kDeviceInitialised);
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
        TearDown();
        SetUp();
        const std::string error = run(std::string("attach p pid 0xB200\naircraft Piper\npower on\nframes 30\n") + c.line + "\n");
        EXPECT_EQ(error.rfind("t.scn:5: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST_F(Engine, LinesForTheOtherBuildAreSkipped) {
    const std::string other = corv::variant::kIs32 ? "[64]" : "[32]";
    const std::string mine = corv::variant::kIs32 ? "[32]" : "[64]";
    EXPECT_EQ(run(other + " expect state 0 u8 99\n"), "");
    EXPECT_NE(run(mine + " expect state 0 u8 99\n"), "");
}

TEST_F(Engine, NothingRunsAfterStop) {
    EXPECT_EQ(run("frames 2\nstop\n"), "");
    EXPECT_NE(run("frames 1\n").find("stopped"), std::string::npos);
}

TEST(Panel, OutputReportsDecodeByClassLayout) {
    using B = std::vector<uint8_t>;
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
    EXPECT_FALSE(runner::DecodeOutputReport({2, 7, 0, 1, 0, 1}).ok) << "not report id 3";
    EXPECT_FALSE(runner::DecodeOutputReport({3, 5, 0, 1, 0, 1}).ok) << "an input class";
    EXPECT_FALSE(runner::DecodeOutputReport({3, 7}).ok) << "too short";
    EXPECT_EQ(runner::DisplayDigits({0x08, 0x12, 0x3F, 0xFF, 0xE0, 0x99}), "123   -099");
}

TEST(Panel, ALampIsFlashingOnlyWhileItAlternates) {
    runner::PanelState p;
    auto lamp = [&](uint8_t v, uint32_t at) { p.Take({3, 6, 0, 30, 0, v}, at); };
    lamp(1, 0);
    lamp(1, 100);  // the same value again is no change
    EXPECT_EQ(p.ValueWord(6, 30, 0, 200), "on");
    lamp(0, 500);
    lamp(1, 1000);
    EXPECT_EQ(p.ValueWord(6, 30, 0, 1100), "flashing");
    EXPECT_EQ(p.ValueWord(6, 30, 0, 2100), "on") << "no change for over a second: steady";
    EXPECT_EQ(p.ValueWord(6, 31, 0, 0), "none");
    EXPECT_TRUE(p.Take({3, 0xFF, 2, 0, 0}, 0)) << "a start request is to be answered";
    EXPECT_EQ(p.startRequests(), 1);
}

}  // namespace
