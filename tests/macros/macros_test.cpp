// User macros: masks from the macro file, the requests they lead to, the
// periodic refresh with its reload rule, and the diversion of switches.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/aircraft_change.h"
#include "config/settings.h"
#include "hid/protocol.h"
#include "host/input_pump.h"
#include "base/module.h"
#include "base/variant.h"
#include "base/watch_table.h"
#include "input/encoders.h"
#include "input/row_executor.h"
#include "tables/switch_table.h"
#include "macros/macros.h"
#include "platform/platform.h"
#include "rig.h"

namespace {

using sim::TethraCall;

// What one request wrote: the parameter at 0x0D6C and the name at 0x0D70.
struct Request {
    // Starts as 0xFFFFFFFF in requests(), so a name written with no parameter before it shows up
    // as 4294967295 and fails the comparison.
    uint32_t param;
    std::string name;
    bool operator==(const Request& o) const { return param == o.param && name == o.name; }
};
// GoogleTest finds this through the namespace of Request and prints a failed comparison as
// "Halvex:Battery,1" instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Request& r) { return os << r.name << "," << r.param; }

// Tests act through route(), RowExecutor or MacroRequest, then read the outcome back from the
// journal of simulated writes and from the log. The journal keeps growing until
// ClearTethraJournal, so a test clears it just before the step it judges.
class Macros : public ::testing::Test {
protected:
    void SetUp() override {
        d.start();
        // The length is passed because the bytes hold NULs; together they are a little-endian 1.
        // The value is in place before the watch table is refreshed.
        sim::SetState(0x11D4, "\x01\0\0\0", 4);
        corv::RefreshWatchTable();
    }
    std::string macroPath(const char* base = "Halvex") const { return d.folder() + "/" + base + ".mcro"; }
    // Mode "wb" replaces the whole file, so a second call drops the earlier entries. It also
    // leaves the archive bit set, which the reload test relies on. A failed ASSERT here leaves
    // just this helper, not the calling test.
    void writeMacros(const std::string& entries, const char* base = "Halvex") const {
        std::FILE* f = std::fopen(macroPath(base).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::string text = "[Macros]\r\n" + entries;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    // The driver's clock moved to ms after its start.
    void at(uint32_t ms) {
        // Times count from the driver's start tick, not from zero, so the 3 s limits in the tests
        // can be written as plain numbers.
        sim::SetNow(corv::g_module.startTick + ms);
        corv::RefreshNowMs();
    }
    // Builds a device message by hand: unit in byte 2, function in bytes 3 and 4 with the low byte
    // first, value in byte 5, the rest zero. Function 40 becomes 28 00 in hex. Function 0xFFFF
    // serves as a message that triggers the file check without acting on a switch.
    void route(uint16_t function, uint8_t unit, uint8_t value) {
        const uint8_t m[41] = {2, 2, unit, static_cast<uint8_t>(function), static_cast<uint8_t>(function >> 8), value};
        corv::RouteDeviceMessage(m, nullptr);
    }
    // Walks the writes in order: a parameter write is remembered, and a name write completes a
    // request with the last parameter seen. The parameter must therefore be written before the
    // name; in the other order the request would carry an older value.
    std::vector<Request> requests() const {
        std::vector<Request> out;
        uint32_t param = 0xFFFFFFFF;
        for (const TethraCall& c : sim::TethraCalls(TethraCall::Write)) {
            if (c.offset == corv::kMacroParamOffset && c.bytes.size() == 4) std::memcpy(&param, c.bytes.data(), 4);
            if (c.offset == corv::kMacroNameOffset) {
                EXPECT_FALSE(c.bytes.empty());
                EXPECT_EQ(c.bytes.back(), 0) << "the name is written with its NUL";
                out.push_back({param, std::string(c.bytes.begin(), c.bytes.end() - 1)});
            }
        }
        return out;
    }
    // Offsets written outside the macro request. An empty result shows that a diverted function
    // did not also perform its own action.
    std::vector<uint32_t> otherWrites() const {
        std::vector<uint32_t> out;
        for (const TethraCall& c : sim::TethraCalls(TethraCall::Write))
            if (c.offset != corv::kMacroParamOffset && c.offset != corv::kMacroNameOffset) out.push_back(c.offset);
        return out;
    }
    // Counts over the whole log since it was opened, so a test that repeats a message has to
    // compare with an earlier count.
    int countLines(const std::string& text) const {
        int n = 0;
        for (const std::string& l : d.logLines())
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }
    // Reads the mask stored in the table row, which is what the diversion works from, while
    // MacroMask works one out for a name. Both tables end at a row with an empty name. An unknown
    // name fails the test, so its 0 cannot pass for "no macro".
    static uint32_t maskOf(const char* name) {
        for (corv::FunctionRow* r = corv::SwitchTable; r->name[0]; ++r)
            if (std::strcmp(r->name, name) == 0) return r->macroMask;
        for (corv::FunctionRow* r = corv::EncoderTable; r->name[0]; ++r)
            if (std::strcmp(r->name, name) == 0) return r->macroMask;
        ADD_FAILURE() << "no row " << name;
        return 0;
    }
    rig::Driver d;
};

TEST_F(Macros, MasksFromTheFileEntries) {
    struct Case {
        const char* entries;
        const char* name;
        uint32_t mask;
    };
    // The bits as these cases show them: 0x1 for the plain name, digit + 1 for a unit digit (0
    // gives 0x2, 1 gives 0x4, 4 gives 0x20), 0x40 for "+", 0x80 for "-", 0x100 and 0x200 for ">"
    // and "<", and bit 16 + n for position "/n". So Battery, Battery0 and Battery4 together make
    // 0x1 + 0x2 + 0x20 = 0x23.
    const Case cases[] = {
        {"1=Battery=C66241,0\r\n", "Battery", 0x1},
        {"1=battery=C66241,0\r\n", "Battery", 0x1},                        // names match without case
        {"1=Battery+=x\r\n2=Battery-=y\r\n", "Battery", 0xC0},
        {"1=Battery1=x\r\n", "Battery", 0x4},
        {"1=Battery1+=x\r\n", "Battery", 0x44},                           // unit and sign together
        {"1=Battery=x\r\n2=Battery0=x\r\n3=Battery4=x\r\n", "Battery", 0x23},
        {"1=Flaps/2=x\r\n", "Flaps", 1u << 18},
        {"1=Flaps/0=x\r\n2=Flaps/9=x\r\n", "Flaps", (1u << 16) | (1u << 25)},
        {"1=Flaps/x=y\r\n", "Flaps", 0},                                  // no digit: nothing
        {"1=Flaps/=y\r\n", "Flaps", 0},
        {"1=Hdg>=x\r\n2=Hdg<=y\r\n", "Hdg", 0x300},
        {"1=EngineIgnition=x\r\n", "EngineIgnitionStart", 0x1},           // fourteen characters
        {"1=EngineIgnitionStart=x\r\n", "EngineIgnitionStart", 0x1},      // longer names too: a prefix
        {"1=NavFlip=x\r\n", "Nav", 0x1},                                  // a prefix gives the plain bit
        {"1=Battery=RX1.2\r\n", "Battery", 0},                            // a '.' after the name's '='
        {"1.5=Battery=x\r\n", "Battery", 0x1},                            // a '.' before it is fine
        {"Battery\r\n", "Battery", 0},                                    // no '='
        {"1=Batter=x\r\n", "Battery", 0},
        {"1=Battery\r\n", "Battery", 0x1},                                // the name ends the line
        {"", "Battery", 0},
    };
    for (const Case& c : cases) {
        writeMacros(c.entries);
        // The clock stands still between the cases, yet each rewritten file must be loaded: called
        // with 1, the check is not held to the 3 s wait. The ASSERT keeps a case from being judged
        // by the previous file's entries.
        ASSERT_EQ(corv::MacroFileCheck(1), 1) << c.entries;
        EXPECT_EQ(corv::MacroMask(c.name), c.mask) << c.entries << " for " << c.name;
    }
}

TEST_F(Macros, RequestsNameTheVariationTheInputAsksFor) {
    struct Case {
        uint32_t mask;
        const char* name;
        uint32_t unit, value;
        // -1 for a switch, 0 for a slow encoder turn, 1 for a fast one. It decides whether a value
        // of 1 or 255 is a sign, and whether ">" and "<" come into play.
        int32_t fast;
        std::vector<Request> expected;
    };
    const uint32_t pos2 = 1u << 18;
    // The mask is passed in directly, so no macro file is needed. With a unit bit set, unit n gets
    // the suffix n + 1: unit 3 asks for Battery4. A position goes into the name and the parameter
    // becomes 0. A fast turn with a matching bit is sent as 2 or 254, so 3 becomes 2 and 0xFD
    // becomes 254; without that bit the value passes unchanged under the plain name.
    const Case cases[] = {
        {0x1, "Battery", 0, 1, -1, {{1, "Halvex:Battery"}}},
        {0x1, "Battery", 0, 0, -1, {{0, "Halvex:Battery"}}},
        {0xC0, "Battery", 0, 1, -1, {{1, "Halvex:Battery+"}}},
        {0xC0, "Battery", 0, 0, -1, {{0, "Halvex:Battery-"}}},
        {0x40, "Battery", 0, 0, -1, {{0, "Halvex:Battery"}}},            // no "-" macro: the plain name
        {0x4, "Battery", 0, 1, -1, {{1, "Halvex:Battery1"}}},
        {0x4, "Battery", 1, 1, -1, {{1, "Halvex:Battery2"}}},
        {0x4, "Battery", 3, 1, -1, {{1, "Halvex:Battery4"}}},
        {0x1, "Battery", 1, 1, -1, {{1, "Halvex:Battery2"}}},            // a unit other than 0 always
        {pos2, "Flaps", 0, 2, -1, {{0, "Halvex:Flaps/2"}}},
        {pos2, "Flaps", 0, 1, -1, {{0, "Halvex:Flaps/1"}}},              // whether or not it exists
        {pos2, "Flaps", 0, 12, -1, {{12, "Halvex:Flaps"}}},              // no digit for 12
        {0x1, "EngineIgnitionStart", 0, 1, -1, {{1, "Halvex:EngineIgnition"}}},
        {0xC0, "Hdg", 0, 1, 0, {{1, "Halvex:Hdg+"}}},        // slow turns
        {0xC0, "Hdg", 0, 255, 0, {{255, "Halvex:Hdg-"}}},
        {0xC0, "Hdg", 0, 3, 0, {{3, "Halvex:Hdg"}}},
        {0x300, "Hdg", 0, 3, 1, {{2, "Halvex:Hdg>"}}},       // fast turns
        {0x300, "Hdg", 0, 0xFD, 1, {{254, "Halvex:Hdg<"}}},
        {0x100, "Hdg", 0, 0xFD, 1, {{0xFD, "Halvex:Hdg"}}},
        {0x0, "Battery", 0, 1, -1, {}},                                  // no macro: nothing written
        // Sixteen characters after the colon still fit.
        {pos2, "EngineIgnitionStart", 0, 1, -1, {{0, "Halvex:EngineIgnition/1"}}},
        {0x44, "EngineIgnitionStart", 0, 1, -1, {{1, "Halvex:EngineIgnition1+"}}},
    };
    for (const Case& c : cases) {
        sim::ClearTethraJournal();
        const int result = corv::MacroRequest(c.mask, c.name, c.unit, c.value, c.fast);
        EXPECT_EQ(result, c.expected.empty() ? 0 : 1) << c.name << " mask " << c.mask;
        EXPECT_EQ(requests(), c.expected) << c.name << " mask " << c.mask << " value " << c.value;
        EXPECT_TRUE(otherWrites().empty());
    }
}

TEST_F(Macros, ARequestThatCannotBeNamedIsRefusedAndReportedOnce) {
    struct Case {
        uint32_t mask, unit;
        const char* why;
    };
    const uint32_t pos2 = 1u << 18;
    // Unit 3 is the last with a suffix, "4", so unit 4 is the first one refused.
    const Case cases[] = {
        // Fourteen characters, a unit, a sign and a position: 18 characters
        // where the request holds 16.
        {0x4 | 0x40 | pos2, 0, "name too long"},
        {0x4 | pos2, 0, "name too long"},                 // 17
        // Units from the device past the four suffixes "1".."4".
        {0x4, 4, "unit 4 out of range"},
        {0x4, 8, "unit 8 out of range"},
        {0x4, 200, "unit 200 out of range"},
    };
    for (const Case& c : cases) {
        sim::ClearTethraJournal();
        // Two cases share the text "name too long" with different masks, and each must add its own
        // line. The count is therefore taken anew per case, and three attempts may raise it by
        // just one.
        const int before = countLines(c.why);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(corv::MacroRequest(c.mask, "EngineIgnitionStart", c.unit, 1, -1), 0) << c.why;
        EXPECT_TRUE(sim::TethraCalls(TethraCall::Write).empty()) << c.why;
        EXPECT_EQ(countLines(c.why), before + 1) << c.why;
    }
}

TEST_F(Macros, ASwitchWithAMacroRequestsItInsteadOfItsOwnAction) {
    writeMacros("1=Battery=C66241,0\r\n");
    // The file check needs more than 3000 ms since the start, so 3001 is the first moment at which
    // the new file is picked up.
    at(3001);
    sim::ClearTethraJournal();
    route(40, 0, 1);  // the first message after 3 s loads the file first
    EXPECT_EQ(maskOf("Battery"), 0x1u);
    EXPECT_EQ(requests(), (std::vector<Request>{{1, "Halvex:Battery"}}));
    EXPECT_TRUE(otherWrites().empty()) << "the battery itself is not switched";
    sim::ClearTethraJournal();
    route(40, 0, 0);
    EXPECT_EQ(requests(), (std::vector<Request>{{0, "Halvex:Battery"}}));
    EXPECT_TRUE(otherWrites().empty());
    // A function without a macro keeps its own behaviour.
    sim::ClearTethraJournal();
    route(5, 0, 1);  // Nav lights
    EXPECT_TRUE(requests().empty());
    EXPECT_FALSE(otherWrites().empty());
}

TEST_F(Macros, TheUnitIsCheckedBeforeTheDiversion) {
    writeMacros("1=Battery1=x\r\n");
    at(3001);
    route(0xFFFF, 0, 0);  // an unknown function: only the refresh
    // Without this mask the battery would be switched directly and the cases below would test
    // something else.
    ASSERT_EQ(maskOf("Battery"), 0x4u);
    struct Case {
        uint8_t unit;
        std::vector<Request> expected;
    };
    // For units 8 and 200 neither a request nor the battery's own write may appear: a bad unit
    // must not fall through to the normal action.
    const Case cases[] = {
        {0, {{1, "Halvex:Battery1"}}},
        {3, {{1, "Halvex:Battery4"}}},
        {8, {}},
        {200, {}},
    };
    for (const Case& c : cases) {
        sim::ClearTethraJournal();
        route(40, c.unit, 1);
        EXPECT_EQ(requests(), c.expected) << "unit " << int(c.unit);
        EXPECT_TRUE(otherWrites().empty()) << "unit " << int(c.unit);
    }
}

TEST_F(Macros, EncoderTurnsAreDivertedWithTheirSpeed) {
    writeMacros("1=Hdg+=x\r\n2=Hdg-=y\r\n3=Hdg>=z\r\n4=Hdg<=w\r\n");
    at(3001);
    route(0xFFFF, 0, 0);
    // 0x40 + 0x80 + 0x100 + 0x200, one bit for each of the four entries.
    ASSERT_EQ(maskOf("Hdg"), 0x3C0u);
    corv::FunctionRow* row = nullptr;
    for (corv::FunctionRow* r = corv::EncoderTable; r->name[0]; ++r)
        if (std::strcmp(r->name, "Hdg") == 0) row = r;
    ASSERT_NE(row, nullptr);
    sim::ClearTethraJournal();
    // The row is run directly so that the fourth argument, the fast flag, can be chosen. Turns to
    // the left are negative bytes, 0xFF for -1 and 0xFE for -2, and reach the request as 255 and
    // 254 without sign extension.
    corv::RowExecutor(row, 0, 1, 0, 0);
    corv::RowExecutor(row, 0, 0xFF, 0, 0);
    corv::RowExecutor(row, 0, 2, 1, 0);
    corv::RowExecutor(row, 0, 0xFE, 1, 0);
    EXPECT_EQ(requests(), (std::vector<Request>{{1, "Halvex:Hdg+"},
                                                {255, "Halvex:Hdg-"},
                                                {2, "Halvex:Hdg>"},
                                                {254, "Halvex:Hdg<"}}));
    EXPECT_TRUE(otherWrites().empty()) << "the heading bug is not moved";
}

TEST_F(Macros, TheFileIsReloadedOnlyAfterASaveAndNotBeforeThreeSeconds) {
    writeMacros("1=Battery=x\r\n");
    at(3000);
    route(0xFFFF, 0, 0);
    EXPECT_EQ(maskOf("Battery"), 0u) << "not yet 3 s after start";
    at(3001);
    route(0xFFFF, 0, 0);
    EXPECT_EQ(maskOf("Battery"), 0x1u);
    EXPECT_EQ(countLines("Using macros from \"" + macroPath() + "\" selected"), 1);
    EXPECT_EQ(plat::FileAttributes(macroPath().c_str()), plat::kFileAttributeNormal) << "archive bit cleared";

    // Unchanged: examined again, not read again.
    at(6100);
    route(0xFFFF, 0, 0);
    EXPECT_EQ(countLines("Using macros from"), 1);

    // Saved again: the archive bit is set; the next check reloads, but not
    // within 3 s of the last one.
    writeMacros("1=Battery+=x\r\n2=Battery-=y\r\n");
    EXPECT_NE(plat::FileAttributes(macroPath().c_str()) & plat::kFileAttributeArchive, 0u);
    // The wait runs from the last check, not the last load: 9000 is 5999 ms after the load at 3001
    // but just 2900 ms after the check at 6100, so the saved file has to wait. At 9101 the gap is
    // 3001 ms.
    at(9000);
    route(0xFFFF, 0, 0);
    EXPECT_EQ(maskOf("Battery"), 0x1u);
    at(9101);
    route(0xFFFF, 0, 0);
    EXPECT_EQ(maskOf("Battery"), 0xC0u);
    EXPECT_EQ(countLines("Using macros from"), 2);

    // Deleted: every mask goes, and the driver's own behaviour comes back.
    std::remove(macroPath().c_str());
    at(12200);
    route(0xFFFF, 0, 0);
    EXPECT_EQ(maskOf("Battery"), 0u);
    sim::ClearTethraJournal();
    route(40, 0, 1);
    EXPECT_TRUE(requests().empty());
    EXPECT_FALSE(otherWrites().empty());
}

TEST_F(Macros, AMissingFileIsReportedOncePerPath) {
    const std::string line = "Macros not found: \"" + macroPath() + "\"";
    // The listing at start looked for it already.
    EXPECT_EQ(countLines(line), 1);
    // Steps of 3001 ms make a check due on every pass: nine passes up to 27009, and still the one
    // line from the start.
    for (uint32_t t = 3001; t < 30000; t += 3001) {
        at(t);
        route(0xFFFF, 0, 0);
    }
    EXPECT_EQ(countLines(line), 1);
    // Found, then gone again: reported again, once.
    writeMacros("1=Battery=x\r\n");
    // Finding the file resets the report. The five checks after its removal, from 36001 to 48005,
    // then add one line, which makes two in total.
    at(33000);
    route(0xFFFF, 0, 0);
    std::remove(macroPath().c_str());
    for (uint32_t t = 36001; t < 50000; t += 3001) {
        at(t);
        route(0xFFFF, 0, 0);
    }
    EXPECT_EQ(countLines(line), 2);
}

TEST_F(Macros, AFolderInThePlaceOfTheFileIsNotRead) {
    ASSERT_EQ(::mkdir(macroPath().c_str(), 0755), 0);
    at(3001);
    route(0xFFFF, 0, 0);
    EXPECT_EQ(maskOf("Battery"), 0u);
    // This one line dates from the start, before the folder existed. The folder counts as the same
    // missing path and is not reported again.
    EXPECT_EQ(countLines("Macros not found: \"" + macroPath() + "\""), 1);
    ::rmdir(macroPath().c_str());
}

// Aircraft A's file, then aircraft B naming a file that cannot be read (a
// folder: no macros for B), then A again: A's unchanged file is read again
// and its macros act.
TEST_F(Macros, SwitchingBackAfterAnUnreadableFileReadsTheFirstFileAgain) {
    // Appended, so the settings already in the file stay. The driver has started by now; the new
    // sections take effect through the aircraft change.
    std::FILE* ini = std::fopen((d.folder() + "/" + corv::variant::kModuleName + ".ini").c_str(), "ab");
    ASSERT_NE(ini, nullptr);
    const std::string sections = "[Config.Alpha]\r\nMacroFilename=A\r\n[Config.Bravo]\r\nMacroFilename=B\r\n";
    std::fwrite(sections.data(), 1, sections.size(), ini);
    std::fclose(ini);
    writeMacros("1=Battery=x\r\n", "A");
    ASSERT_EQ(::mkdir(macroPath("B").c_str(), 0755), 0);
    // The whole zero-filled 256-byte field is written, so nothing of a longer earlier title can
    // remain behind a shorter one.
    auto aircraft = [](const char* title) {
        char text[256] = {};
        std::snprintf(text, sizeof text, "%s", title);
        sim::SetState(0x3D00, text, sizeof text);
        corv::AircraftChangeCheck(63);
    };
    // Presses the battery switch and returns what that press alone requested. The clock does not
    // move, so no further file check falls due in between.
    auto battery = [&]() {
        sim::ClearTethraJournal();
        route(40, 0, 1);
        return requests();
    };

    aircraft("Alpha");
    at(3001);
    route(0xFFFF, 0, 0);
    EXPECT_EQ(battery(), (std::vector<Request>{{1, "A:Battery"}}));

    aircraft("Bravo");
    at(6100);
    route(0xFFFF, 0, 0);
    EXPECT_EQ(maskOf("Battery"), 0u);
    EXPECT_TRUE(battery().empty());
    EXPECT_EQ(countLines("Macros not found: \"" + macroPath("B") + "\""), 1);

    aircraft("Alpha");
    at(9200);
    route(0xFFFF, 0, 0);
    // A's archive bit was cleared by the first load and the file has not been saved since, so that
    // bit alone would not bring a reload. The change of path has to, and the second "Using macros"
    // line shows that the file was really read.
    EXPECT_EQ(maskOf("Battery"), 0x1u);
    EXPECT_EQ(battery(), (std::vector<Request>{{1, "A:Battery"}}));
    EXPECT_EQ(countLines("Using macros from \"" + macroPath("A") + "\" selected"), 2);
}

TEST_F(Macros, LogLinesOfARequestInEachBuild) {
    corv::g_settings.LogFlags |= corv::kLogIPCwrites | corv::kLogMacroNames;
    writeMacros("1=Battery+=x\r\n");
    at(3001);
    route(0xFFFF, 0, 0);
    EXPECT_EQ(countLines("Macroflag mask for \"Battery\" = 00000040"), 1);
    // Remembers where the log stands, so that the lines from loading the file are left out. The 11
    // characters cut from each line below are the nine-column clock and ": ".
    const size_t before = d.logLines().size();
    EXPECT_EQ(corv::MacroRequest(0x40, "Battery", 0, 1, -1), 1);
    std::vector<std::string> lines = d.logLines();
    std::vector<std::string> texts;
    for (size_t i = before; i < lines.size(); ++i) texts.push_back(lines[i].substr(11));
    std::vector<std::string> expected = {"Full macroname for decoded switch = \"Halvex:Battery+\", mask = X00000040"};
    // The two builds differ in order and content: the 32-bit one logs the parameter write and then
    // "Requested", the other announces "Requesting" first and then logs both writes. The 16 in
    // 0D70[16] is the 15 characters of "Halvex:Battery+" plus the NUL.
    if (corv::variant::kIs32) {
        expected.push_back("... IPCwrite 0D6C[4] = 1, 0x1");
        expected.push_back("Requested macro \"Halvex:Battery+\",01 via offset 0D70");
    } else {
        expected.push_back("Requesting macro \"Halvex:Battery+\",01 via offset 0D70:");
        expected.push_back("... IPCwrite 0D6C[4] = 1, 0x1");
        expected.push_back("... IPCwrite 0D70[16] = Halvex:Battery+");
    }
    EXPECT_EQ(texts, expected);
}

TEST_F(Macros, WithMacroNamesLoggedAFunctionWithoutMacroShowsItsNameAndActs) {
    corv::g_settings.LogFlags |= corv::kLogMacroNames;
    sim::ClearTethraJournal();
    // Unit 1 gives the suffix 2 even with an empty mask: the name is built for the log, but no
    // request follows from it.
    route(40, 1, 1);
    EXPECT_EQ(countLines("Full macroname for decoded switch = \"Halvex:Battery2\", mask = X00000000"), 1);
    EXPECT_TRUE(requests().empty());
    EXPECT_FALSE(otherWrites().empty()) << "no macro: the battery is switched";
}

}  // namespace
