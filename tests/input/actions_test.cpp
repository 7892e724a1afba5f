// The logged gateways for state writes and controls.
#include <gtest/gtest.h>

#include <cstring>

#include "config/settings.h"
#include "base/tethra.h"
#include "input/actions.h"
#include "log/log.h"
#include "rig.h"

namespace {

// Drives both gateways twice, first with the log switch untouched and then with kLogIPCwrites set.
// The journal must hold all four writes and both sends, while the log holds only the calls made
// after the switch was set.
TEST(LoggedGateways, WriteAndSendReachTheSimulatorAndAreLoggedOnlyWhenAsked) {
    rig::Driver d;
    d.installTethra();
    corv::BindTethra();
    corv::OpenLog();
    uint16_t v16 = 0xFFFE;
    corv::LoggedStateWrite(0x0D70, 2, &v16);
    corv::LoggedSendEvent(65536, -3);
    corv::g_settings.LogFlags = corv::kLogIPCwrites;
    corv::LoggedStateWrite(0x0D70, 2, &v16);
    double d8 = 2.5;
    corv::LoggedStateWrite(0x2EB8, 8, &d8);
    uint8_t block[6] = {1, 2, 3, 4, 5, 6};
    corv::LoggedStateWrite(0x3000, 6, block);
    corv::LoggedSendEvent(65536, -3);

    auto writes = sim::TethraCalls(sim::TethraCall::Write);
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[3].bytes, std::vector<uint8_t>(block, block + 6));
    auto sends = sim::TethraCalls(sim::TethraCall::Send);
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[1].offset, 65536u);
    // The journal keeps the parameter in an unsigned field, so the cast brings back the sign.
    EXPECT_EQ(static_cast<int32_t>(sends[1].count), -3);
    EXPECT_EQ(sends[1].flag, 0u);

    std::vector<std::string> texts;
    for (auto& l : d.logLines())
        if (l.size() > 11 && l[9] == ':') texts.push_back(l.substr(11));
    // A block of another size logs its first four bytes as a little-endian number: 01 02 03 04
    // gives 0x4030201, and bytes 5 and 6 do not show.
    EXPECT_EQ(texts, (std::vector<std::string>{"... IPCwrite 0D70[2] = 65534, 0xFFFE", "... IPCwrite 2EB8[8] = 2.500000",
                                               "... IPCwrite 3000[6] = 67305985, 0x4030201",
                                               "... SendEvent 65536, Param=-3"}));
}

}  // namespace
