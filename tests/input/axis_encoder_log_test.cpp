// The log lines of Analog and Encoder messages: the text of a handled and an
// unhandled function, the raw bytes before an unhandled one unless LogComms
// or LogData already dumped them, and nothing at all for a message the
// change filter drops or while every log switch is off.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "config/settings.h"
#include "hid/device.h"
#include "base/tethra.h"
#include "axes/axes.h"
#include "input/encoders.h"
#include "log/log.h"
#include "rig.h"

namespace {

using corv::g_settings;

constexpr uint32_t kDevices = corv::kLogDevices;
constexpr uint32_t kComms = corv::kLogComms | corv::kLogDevices;
constexpr uint32_t kData = corv::kLogData | corv::kLogDevices;

std::vector<uint8_t> Analog(uint16_t function, uint8_t unit, uint16_t raw, uint8_t format,
                            std::vector<uint16_t> calibration = {0, 0, 0, 0}) {
    std::vector<uint8_t> m(41, 0);
    m[0] = 2;
    m[1] = 1;
    m[2] = unit;
    m[3] = static_cast<uint8_t>(function);
    m[4] = static_cast<uint8_t>(function >> 8);
    m[5] = static_cast<uint8_t>(raw);
    m[6] = static_cast<uint8_t>(raw >> 8);
    m[10] = format;
    for (size_t i = 0; i < 4; ++i) {
        m[11 + 2 * i] = static_cast<uint8_t>(calibration[i]);
        m[12 + 2 * i] = static_cast<uint8_t>(calibration[i] >> 8);
    }
    return m;
}

std::vector<uint8_t> Encoder(uint16_t function, uint8_t unit, int8_t count, uint8_t flags) {
    std::vector<uint8_t> m(41, 0);
    m[0] = 2;
    m[1] = 3;
    m[2] = unit;
    m[3] = static_cast<uint8_t>(function);
    m[4] = static_cast<uint8_t>(function >> 8);
    m[5] = static_cast<uint8_t>(count);
    m[10] = flags;
    return m;
}

struct Case {
    const char* what;
    bool analog;
    std::vector<uint8_t> message;
    uint32_t logFlags;
    bool rawDump;      // the 41 bytes are dumped before the line
    std::string line;  // after the time stamp; empty: no line at all
};

// What the test names and failure messages show of a case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class InputLogLines : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        d.installTethra();
        corv::BindTethra();
        corv::OpenLog();
        dev.deviceNumber = 2;
    }
    // The texts of the stamped lines, time stamps removed.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (auto& l : d.logLines())
            if (l.size() > 11 && l[9] == ':') out.push_back(l.substr(11));
        return out;
    }
    rig::Driver d;
    corv::HidDevice dev{};
};

TEST_P(InputLogLines, TextAndRawBytes) {
    const Case& c = GetParam();
    g_settings.LogFlags = c.logFlags;
    if (c.analog)
        corv::HandleAnalogMessage(c.message.data(), &dev);
    else
        corv::HandleEncoderMessage(c.message.data(), &dev);

    const std::vector<std::string> t = texts();
    if (c.line.empty()) {
        EXPECT_TRUE(t.empty()) << t.size() << " lines, the last: " << (t.empty() ? "" : t.back());
        return;
    }
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back(), c.line);
    char head[40];
    std::snprintf(head, sizeof head, "Device #2 Raw[41] = 02 %02X %02X %02X %02X", c.message[1], c.message[2],
                  c.message[3], c.message[4]);
    const bool dumped = !t.empty() && t.front().rfind(head, 0) == 0;
    EXPECT_EQ(dumped, c.rawDump) << t.front();
    // The dump is three lines (16 + 16 + 9 bytes), then the line itself.
    EXPECT_EQ(t.size(), c.rawDump ? 4u : 1u);
}

// Raw values are shown unsigned; the normalised value is v as routed (before
// the negation of Rudder, Ailerons and Elevator).
const Case kCases[] = {
    {"handled axis", true, Analog(11, 0, 0x2000, 16), kDevices, false,
     "Device #2 received: Rudder[0] = 8192 (-12288 normalised)"},
    {"signed axis shows its raw value unsigned", true, Analog(18, 1, 0xFFFF, 0x80 | 16), kDevices, false,
     "Device #2 received: Elevator[1] = 65535 (0 normalised)"},
    {"calibrated axis", true, Analog(13, 1, 1000, 0x40 | 4, {0, 1000, 450, 550}), kDevices, false,
     "Device #2 received: Throttles[1] = 1000 (16384 normalised)"},
    {"axis that is Off", true, Analog(4, 0, 100, 0), kDevices, true,
     "Device #2 received: Unhandled analog 4 (ApPitchTrim)[0] = 100 (-16384 normalised)"},
    {"axis outside the table", true, Analog(30, 3, 5000, 0x80 | 15), kDevices, true,
     "Device #2 received: Unhandled analog 30 (?)[3] = 5000 (5000 normalised)"},
    {"unhandled axis, LogComms on", true, Analog(4, 0, 100, 0), kComms, false,
     "Device #2 received: Unhandled analog 4 (ApPitchTrim)[0] = 100 (-16384 normalised)"},
    {"unhandled axis, LogData on", true, Analog(4, 0, 100, 0), kData, false,
     "Device #2 received: Unhandled analog 4 (ApPitchTrim)[0] = 100 (-16384 normalised)"},
    {"axis dropped by the change filter", true, Analog(11, 0, 1, 16), kDevices, false, ""},
    {"axis with every log switch off", true, Analog(11, 0, 0x2000, 16), 0, false, ""},
    {"encoder turned up", false, Encoder(4, 0, 1, 0), kDevices, false, "Device #2 received: Hdg[0] = 1"},
    {"encoder turned down fast", false, Encoder(4, 1, -1, 1), kDevices, false,
     "Device #2 received: Hdg[1] = 255 (fast)"},
    {"encoder of a macro-only row", false, Encoder(40, 0, 3, 0), kDevices, false,
     "Device #2 received: RAencode[0] = 3"},
    {"encoder without a row", false, Encoder(44, 0, 1, 0), kDevices, true,
     "Device #2 received: Unhandled encoder 44[0] = 1"},
    {"encoder without a row, LogComms on", false, Encoder(44, 2, -128, 1), kComms, false,
     "Device #2 received: Unhandled encoder 44[2] = 128 (fast)"},
    {"encoder without a row, LogData on", false, Encoder(44, 0, 127, 0), kData, false,
     "Device #2 received: Unhandled encoder 44[0] = 127"},
    {"encoder with every log switch off", false, Encoder(4, 0, 1, 0), 0, false, ""},
};

INSTANTIATE_TEST_SUITE_P(Messages, InputLogLines, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             std::string name;
                             for (const char* p = param.param.what; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

}  // namespace
