// Encoders: the table, the dispatch with its log line and fast rule, and what
// a turn of each kind of knob does through the row executor.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "action_fixture.h"
#include "config/settings.h"
#include "hid/device.h"
#include "hid/protocol.h"
#include "host/input_pump.h"
#include "input/encoders.h"
#include "log/log.h"

namespace {

using actiontest::AngleOf;
using actiontest::DegreesOf;
using corv::EncoderTable;
using corv::FunctionKind;
using corv::g_settings;

class Encoders : public actiontest::ActionFixture {
protected:
    void SetUp() override {
        ActionFixture::SetUp();
        corv::OpenLog();
        g_settings = corv::DefaultSettings();
        g_settings.LogFlags = corv::kLogDevices;
        device = std::make_unique<corv::HidDevice>();
        device->deviceNumber = 2;
        power(true);
    }
    void power(bool on) {
        corv::SetWatchValue(42, on ? 1 : 0);  // 0x3103 avionics bus
        corv::SetWatchValue(55, on ? 1 : 0);  // 0x281C battery
        corv::SetWatchValue(54, 0);           // 0x0B6A no power failure
    }
    // One Encoder message from the device; the journal is cleared first.
    void turn(uint16_t function, int8_t count, bool fastBit = false, uint8_t unit = 0) {
        uint8_t m[41] = {2, corv::kClassEncoder, unit, static_cast<uint8_t>(function), static_cast<uint8_t>(function >> 8),
                         static_cast<uint8_t>(count)};
        m[10] = fastBit ? 1 : 0;
        sim::ClearTethraJournal();
        corv::HandleEncoderMessage(m, device.get());
    }
    // Well apart, so that no knob builds on its previous write.
    void later() { advance(1000); }
    std::string lastLine() const {
        const auto lines = d.logLines();
        return lines.empty() ? "" : lines.back();
    }
    std::unique_ptr<corv::HidDevice> device;
};

TEST_F(Encoders, TheTableHoldsItsRowsInOrderAndEndsWithAnEmptyName) {
    const uint32_t ids[] = {27, 28, 36, 37, 2, 3, 38, 39, 40, 41, 4, 5, 6, 7, 42, 43, 9, 10, 11, 12, 13, 14,
                            15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 29, 25, 26, 30, 31, 32, 33, 34, 35, 1, 8};
    static_assert(sizeof ids / sizeof ids[0] == corv::kEncoderTableRows);
    std::set<uint32_t> seen;
    for (int i = 0; i < corv::kEncoderTableRows; ++i) {
        EXPECT_EQ(EncoderTable[i].id, ids[i]) << i;
        EXPECT_NE(EncoderTable[i].name[0], '\0') << i;
        EXPECT_TRUE(seen.insert(EncoderTable[i].id).second) << EncoderTable[i].name;
        // A knob's behaviour is its kind and handler; nothing is written through offsets.
        EXPECT_EQ(EncoderTable[i].offsets[0], 0u) << EncoderTable[i].name;
        EXPECT_EQ(EncoderTable[i].kind == FunctionKind::HandlerStep, EncoderTable[i].handler != corv::HandlerId::None)
            << EncoderTable[i].name;
    }
    EXPECT_EQ(EncoderTable[corv::kEncoderTableRows].name[0], '\0');
    EXPECT_EQ(corv::FindEncoderRowIndex(44), -1);
    EXPECT_EQ(corv::FindEncoderRowIndex(0), -1);  // the end row is not a function
}

TEST_F(Encoders, TheLogLineShowsTheCountAsAByteAndTheFastBit) {
    struct Case {
        uint16_t function;
        int8_t count;
        bool fast;
        uint8_t unit;
        const char* line;
    } cases[] = {
        {4, 1, false, 0, "Device #2 received: Hdg[0] = 1"},
        {4, -1, false, 0, "Device #2 received: Hdg[0] = 255"},
        {4, -3, true, 1, "Device #2 received: Hdg[1] = 253 (fast)"},
        {40, 1, false, 0, "Device #2 received: RAencode[0] = 1"},
        {44, 2, false, 0, "Device #2 received: Unhandled encoder 44[0] = 2"},
    };
    for (const Case& c : cases) {
        later();
        turn(c.function, c.count, c.fast, c.unit);
        const std::string line = lastLine();
        ASSERT_GE(line.size(), 11u);
        EXPECT_EQ(line.substr(11), c.line);
    }
}

TEST_F(Encoders, AnUnknownFunctionIsDumpedRawThenLoggedAndChangesNothing) {
    const size_t before = d.logLines().size();
    turn(44, 2);
    const auto lines = d.logLines();
    ASSERT_GE(lines.size(), before + 2);
    EXPECT_NE(lines[before].find("Raw"), std::string::npos) << lines[before];
    EXPECT_TRUE(writes().empty());
    EXPECT_TRUE(sim::TethraCalls(sim::TethraCall::Send).empty());
    // With the data already logged, only the line; with logging off, nothing.
    g_settings.LogFlags = corv::kLogDevices | corv::kLogData;
    const size_t withData = d.logLines().size();
    turn(44, 2);
    EXPECT_EQ(d.logLines().size(), withData + 1);
    g_settings.LogFlags = 0;
    turn(44, 2);
    EXPECT_EQ(d.logLines().size(), withData + 1);
}

TEST_F(Encoders, HeadingKnobSlowAndFast) {
    struct Case {
        int fromDegrees;
        int8_t count;
        bool fastBit;
        int toDegrees;
    } cases[] = {
        {100, 1, false, 101}, {100, -1, false, 99},  // one slow detent: one degree
        {103, 1, true, 110},  {103, -1, true, 100},  // fast: to the next ten-degree mark
        {103, 2, false, 110}, {103, -2, false, 100}, // two detents in one message count as fast
        {355, 3, false, 0},   {0, -1, false, 359},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fromDegrees << " count " << int(c.count) << " fast " << c.fastBit);
        later();
        set16(0x07CC, AngleOf(c.fromDegrees));
        turn(4, c.count, c.fastBit);
        EXPECT_EQ(DegreesOf(u16(0x07CC)), c.toDegrees);
    }
}

TEST_F(Encoders, HandlerArgumentsByDirectionSpeedAndCourseTwo) {
    struct Case {
        uint16_t function;
        uint8_t unit;
        int8_t count;
        bool fastBit;
        int32_t arg;
    } cases[] = {
        {4, 0, 1, false, 1},   {4, 0, -1, false, -1}, {4, 0, 5, false, 2},  {4, 0, -1, true, -2},
        {4, 0, 0, false, 1},   // no detents still counts as up
        {39, 0, -1, true, -2}, {39, 1, -1, true, -32}, {39, 1, 1, false, 16},
        {6, 1, -1, true, -2},  // only the course encoder multiplies by unit
    };
    for (const Case& c : cases) {
        later();
        turn(c.function, c.count, c.fastBit, c.unit);
        const int index = corv::FindEncoderRowIndex(c.function);
        ASSERT_GE(index, 0);
        EXPECT_EQ(EncoderTable[index].handlerArg, c.arg)
            << c.function << " unit " << int(c.unit) << " count " << int(c.count) << " fast " << c.fastBit;
    }
}

TEST_F(Encoders, CoursesWrapAndTheCourseEncoderTurnsCourseTwoOnUnitOne) {
    set16(0x0C4E, 359);
    turn(6, 1);  // Obs1
    EXPECT_EQ(u16(0x0C4E), 0);
    later();
    set16(0x0C5E, 5);
    turn(7, -1, true);  // Obs2 fast down
    EXPECT_EQ(u16(0x0C5E), 355);
    later();
    set16(0x0C4E, 100);
    set16(0x0C5E, 200);
    turn(39, -1, true, 1);  // CRSencode unit 1, fast down: -32 to its handler
    EXPECT_EQ(u16(0x0C5E), 190);
    EXPECT_EQ(u16(0x0C4E), 100);
    later();
    turn(39, 1, false, 0);
    EXPECT_EQ(u16(0x0C4E), 101);
}

TEST_F(Encoders, RowsWithoutABuiltInActionOnlyLog) {
    // The macro-only knobs.
    const uint16_t functions[] = {40, 29, 25, 26, 30, 31, 32, 33, 34, 35};
    for (uint16_t f : functions) {
        const int index = corv::FindEncoderRowIndex(f);
        ASSERT_GE(index, 0);
        const size_t before = d.logLines().size();
        turn(f, 1, true);
        EXPECT_TRUE(writes().empty()) << f;
        EXPECT_TRUE(sim::TethraCalls(sim::TethraCall::Send).empty()) << f;
        const auto lines = d.logLines();
        ASSERT_EQ(lines.size(), before + 1) << f;
        EXPECT_NE(lines.back().find(std::string(EncoderTable[index].name) + "[0] = 1 (fast)"), std::string::npos);
    }
}

TEST_F(Encoders, AutopilotKnobsNeedPowerAndRestDuringControlWheelSteering) {
    set16(0x07F2, 500);
    power(false);
    turn(27, 1);  // AltPreSetVs
    EXPECT_TRUE(writes().empty());
    power(true);
    corv::CwsState = 1;
    later();
    turn(27, 1);
    EXPECT_TRUE(writes().empty());
    corv::CwsState = 0;
    later();
    turn(27, 1);
    EXPECT_EQ(static_cast<int16_t>(u16(0x07F2)), 600);
    later();
    turn(36, -1);  // AltPreSetVsC: ten times the step
    EXPECT_EQ(static_cast<int16_t>(u16(0x07F2)), -400);
}

TEST_F(Encoders, KnobsReachTheirActions) {
    // One slow detent up on each knob of a step action, and where it lands.
    struct Case {
        uint16_t function;
        uint32_t offset;
        int width;
        int32_t from;
        int32_t to;
    } cases[] = {
        {2, 0x0C6C, 2, 10, 11},       // AdfRa: ADF card
        {38, 0x0C6C, 2, 360, 1},      // ADFencode: the card wraps past 360
        {42, 0x07E2, 2, 120, 121},    // Airspeed
        {5, 0x0330, 2, 16208, 16212}, // Alt: altimeter in millibar × 16
        {1, 0x550C, 2, 80, 81},       // N1IncDec
        {8, 0x5508, 1, 130, 131},     // SpdRefIncDec
        {3, 0x0C3E, 2, 1000, 1182},   // CrsDg: heading indicator
        {41, 0x0C3E, 2, 1000, 1182},  // DGencode
    };
    for (const Case& c : cases) {
        later();
        if (c.width == 1)
            set8(c.offset, c.from);
        else
            set16(c.offset, c.from);
        turn(c.function, 1);
        EXPECT_EQ(c.width == 1 ? u8(c.offset) : u16(c.offset), c.to) << c.function;
    }
    later();
    turn(43, -1);  // AttitudeRef sends a control
    const auto sends = sim::TethraCalls(sim::TethraCall::Send);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].offset, 66319u);
}

TEST_F(Encoders, MessagesFromADeviceAreRoutedToTheKnobs) {
    set16(0x07CC, AngleOf(40));
    const uint8_t m[41] = {2, corv::kClassEncoder, 0, 4, 0, 1};
    corv::RouteDeviceMessage(m, device.get());
    EXPECT_EQ(DegreesOf(u16(0x07CC)), 41);
    // Without a device (the test input path) encoders are not handled.
    later();
    corv::RouteDeviceMessage(m, nullptr);
    EXPECT_EQ(DegreesOf(u16(0x07CC)), 41);
}

}  // namespace
