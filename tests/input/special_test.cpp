// The behaviours beyond a generic write: command mailboxes, EICAS ENG/SYS
// buttons, radio, DME, ADF and transponder knobs, the ADF panel buttons,
// display-unit and panel buttons, the cowl-flap ratio and the magneto START.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/settings.h"
#include "hid/device.h"
#include "hid/protocol.h"
#include "base/tethra.h"
#include "base/variant.h"
#include "base/watch_table.h"
#include "output/command_queue.h"
#include "input/encoders.h"
#include "base/program_vars.h"
#include "input/row_executor.h"
#include "input/special.h"
#include "tables/switch_table.h"
#include "input/actions.h"
#include "output/displays.h"
#include "output/refresh.h"
#include "platform/platform.h"
#include "rig.h"
#include "state_writes.h"

namespace {

using corv::g_settings;
using corv::g_vars;
using sim::TethraCall;

using statewrites::LE;
using statewrites::Write;

class Special : public ::testing::Test {
protected:
    void SetUp() override {
        d.start();
        set(0x11D4, 1, 4);  // the simulator is ready: the watch rows refresh
        set(0x3103, 1, 1);
        set(0x281C, 1, 4);
        set(0x0B6A, 0, 1);
        corv::RefreshWatchTable();
        device = std::make_unique<corv::HidDevice>();
        sim::ClearTethraJournal();
    }
    void set(uint32_t offset, uint64_t v, int size) { sim::SetState(offset, LE(v, size).data(), size); }
    uint64_t get(uint32_t offset, int size) const {
        uint64_t v = 0;
        std::memcpy(&v, sim::TethraState() + offset, size);
        return v;
    }
    // Simulator state changed by the test reaches the watched items.
    void refresh() { corv::RefreshWatchTable(); }
    void press(uint16_t function, uint8_t value, uint8_t unit = 0) {
        const uint8_t m[41] = {2, 2, unit, static_cast<uint8_t>(function), static_cast<uint8_t>(function >> 8), value};
        corv::DigitalDispatch(m, nullptr);
    }
    void turn(uint16_t function, int8_t count, uint8_t unit = 0) {
        const uint8_t m[41] = {2, 3, unit, static_cast<uint8_t>(function), static_cast<uint8_t>(function >> 8),
                               static_cast<uint8_t>(count)};
        corv::HandleEncoderMessage(m, device.get());
    }
    std::vector<Write> writes() const {
        std::vector<Write> out;
        for (auto& c : sim::TethraCalls(TethraCall::Write)) out.push_back({c.offset, c.bytes});
        return out;
    }
    std::vector<Write> writesTo(uint32_t offset) const {
        std::vector<Write> out;
        for (auto& w : writes())
            if (w.offset == offset) out.push_back(w);
        return out;
    }
    void advance(uint32_t ms) {
        sim::Advance(ms);
        corv::RefreshNowMs();
    }
    std::vector<std::string> logTexts() const {
        std::vector<std::string> out;
        for (auto& l : d.logLines())
            if (l.size() > 11 && l[9] == ':') out.push_back(l.substr(11));
        return out;
    }
    rig::Driver d;
    std::unique_ptr<corv::HidDevice> device;
};

// ---- command mailboxes --------------------------------------------------------------------

TEST_F(Special, TheSameCommandTwiceReachesTheMailboxAsTwoNumbers) {
    corv::CommandQueuePut(corv::DuQueue, 60);
    EXPECT_EQ(get(0x04F4, 2), 3060u);
    set(0x04F4, 0, 2);  // the receiver took it
    corv::CommandQueuePut(corv::DuQueue, 60);
    EXPECT_EQ(get(0x04F4, 2), 4060u);
    set(0x04F4, 0, 2);
    corv::CommandQueuePut(corv::PanelQueue, 90);
    EXPECT_EQ(get(0x04F2, 2), 3090u);  // each mailbox alternates on its own
}

TEST_F(Special, AFullMailboxWaits250MsThenIsOverwritten) {
    corv::CommandQueuePut(corv::DuQueue, 5);
    ASSERT_EQ(get(0x04F4, 2), 3005u);
    corv::CommandQueuePut(corv::DuQueue, 6);  // the receiver has not taken 3005 yet
    EXPECT_EQ(get(0x04F4, 2), 3005u);
    advance(250);
    corv::CommandQueuePut(corv::DuQueue, 0);
    EXPECT_EQ(get(0x04F4, 2), 3005u);
    advance(1);
    corv::CommandQueuePut(corv::DuQueue, 0);
    EXPECT_EQ(get(0x04F4, 2), 4006u);
    EXPECT_EQ(corv::CommandQueueWaiting(corv::DuQueue), 0);
}

TEST_F(Special, AFullRingKeepsItsCommandsAndRefusesTheNewest) {
    set(0x04F4, 1, 2);  // a receiver that takes nothing for now
    for (uint16_t code = 1; code <= 17; ++code) corv::CommandQueuePut(corv::DuQueue, code);
    EXPECT_EQ(corv::CommandQueueWaiting(corv::DuQueue), 15);
    int refusals = 0;
    for (auto& t : logTexts()) refusals += t.find("Command queue 04F4 full") != std::string::npos;
    EXPECT_EQ(refusals, 1);
    // Every waiting command arrives, in order.
    std::vector<uint64_t> delivered;
    for (int i = 0; i < 15; ++i) {
        set(0x04F4, 0, 2);
        corv::CommandQueuePut(corv::DuQueue, 0);
        delivered.push_back(get(0x04F4, 2));
    }
    for (int i = 0; i < 15; ++i) EXPECT_EQ(delivered[i], (i % 2 == 0 ? 3000u : 4000u) + i + 1) << i;
    EXPECT_EQ(corv::CommandQueueWaiting(corv::DuQueue), 0);
}

TEST_F(Special, FlashingDisplayUnitsRepeatTheirCommandEverySecond) {
    auto pass = [&](uint32_t ms) {
        advance(ms);
        corv::OutputRefresh();
        const uint64_t v = get(0x04F4, 2);
        set(0x04F4, 0, 2);  // the receiver takes each command at once
        return v;
    };
    pass(0);  // the first pass: its keep-alive is behind us
    corv::DuFlash[0] = 1;    // unit 0 flashes
    corv::DuFlash[1] = -2;   // unit 1 owes two stop commands
    corv::g_outputRefresh.keepAliveMs = corv::nowMs.load() - 10001;
    EXPECT_EQ(pass(0), 3060u);  // unit 0's repeat; unit 1's 161 waits behind it
    EXPECT_EQ(pass(16), 4161u);
    EXPECT_EQ(pass(900), 0u);
    EXPECT_EQ(pass(100), 3060u);  // a second later
    EXPECT_EQ(pass(16), 4161u);   // the second and last stop
    EXPECT_EQ(corv::DuFlash[1], 0);
    EXPECT_EQ(pass(1001), 3060u);
    EXPECT_EQ(pass(16), 0u);
    corv::DuFlash[0] = 0;
    EXPECT_EQ(pass(1001), 0u);  // idle units: back to the 10 s keep-alive
}

// ---- EICAS ENG/SYS ------------------------------------------------------------------------

class EngSys : public Special {
protected:
    void SetUp() override {
        Special::SetUp();
        corv::g_outputRefresh.externalPanelData = 0x80;
        g_settings.psuChecklistTimer = 500;
    }
    // The external avionics program keeps its EICAS flags at a different
    // offset for the older simulators.
    static constexpr uint32_t kEicas = corv::variant::kIs32 ? 0x736C : 0x867F;
    uint32_t eicas() const { return static_cast<uint32_t>(get(kEicas, 1)); }
    void eng() { press(68, 1); }
    void sys() { press(69, 1); }
    void settle() {
        advance(501);
        corv::DelayedActionProcessing();
    }
};

TEST_F(EngSys, DoubleClicksAndPairs) {
    struct Case {
        const char* name;
        bool firstEng, secondEng;
        uint8_t before;
        uint8_t after;        // the flags byte after the pair
        int pageWrites;       // single presses carried out at 0x7104
    } cases[] = {
        {"ENG ENG", true, true, 0x00, 0x80, 0},
        {"ENG SYS", true, false, 0x00, 0x08, 0},
        {"SYS ENG", false, true, 0x00, 0x10, 0},
        {"SYS SYS, checklist shown", false, false, 0x80, 0x84, 0},
        {"SYS SYS, no checklist: two singles, the later one acts", false, false, 0x00, 0x00, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        corv::ResetSpecialBehaviours();
        set(kEicas, c.before, 1);
        set(0x7104, 0, 1);
        sim::ClearTethraJournal();
        c.firstEng ? eng() : sys();
        advance(200);
        c.secondEng ? eng() : sys();
        EXPECT_EQ(eicas(), c.after);
        settle();
        EXPECT_EQ(static_cast<int>(writesTo(0x7104).size()), c.pageWrites);
        if (c.pageWrites) {
            EXPECT_EQ(get(0x7104, 1), 2u);
        }
        EXPECT_EQ(corv::g_engSys.pending, nullptr);
    }
}

TEST_F(EngSys, ASinglePressActsAfterTheDoubleClickTime) {
    eng();
    advance(500);
    corv::DelayedActionProcessing();
    EXPECT_TRUE(writesTo(0x7104).empty());  // not yet: exactly T has passed
    advance(1);
    corv::DelayedActionProcessing();
    EXPECT_EQ(writesTo(0x7104), (std::vector<Write>{{0x7104, {1}}}));
    // With the checklist shown a single press toggles its page bit instead.
    corv::ResetSpecialBehaviours();
    set(kEicas, 0x80, 1);
    sys();
    settle();
    EXPECT_EQ(eicas(), 0x82u);
}

TEST_F(EngSys, WithoutADoubleClickTimeEachPressActsAtOnce) {
    g_settings.psuChecklistTimer = 0;
    eng();
    sys();
    EXPECT_EQ(writesTo(0x7104), (std::vector<Write>{{0x7104, {1}}, {0x7104, {2}}}));
    EXPECT_EQ(corv::g_engSys.pending, nullptr);
}

TEST_F(EngSys, TheLogSaysWhatHappenedOnlyWhenAsked) {
    g_settings.LogFlags |= corv::kLogSysEng;
    eng();
    advance(100);
    eng();
    const auto texts = logTexts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[texts.size() - 1], "SysEngCheck active: double-click, 736C now 80");
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Waiting to see if doubled ..."), texts.end());
    g_settings.LogFlags &= ~corv::kLogSysEng;
    const size_t before = logTexts().size();
    eng();
    advance(100);
    eng();
    // The two received-message lines only, each followed in the 64-bit
    // module by its value map's line (AutoBrakeEng carries map 1).
    const auto after = logTexts();
    EXPECT_EQ(after.size(), before + (corv::variant::kIs32 ? 2 : 4));
    for (size_t i = before; i < after.size(); ++i)
        EXPECT_TRUE(after[i].rfind("Device #", 0) == 0 || after[i] == "AutoBrakeEng value: changed 1 to 0") << after[i];
}

// GpwsSystemtest (kind 6, External) in the EICAS handling: a press and its
// release are one press, not a double-click.
TEST_F(EngSys, APressAndItsReleaseAreOnePress) {
    struct Case {
        uint8_t before;
        uint8_t afterRelease;  // the flags byte once released
        uint8_t afterT;        // and once the double-click time has passed
        int pageWrites;        // the single ENG press carried out at 0x7100
    } cases[] = {
        {0x00, 0x00, 0x00, 1},  // no checklist: ENG (1) to the page byte
        {0x80, 0x80, 0x81, 0},  // checklist shown: its ENG bit toggles
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << int(c.before));
        corv::ResetSpecialBehaviours();
        set(kEicas, c.before, 1);
        set(0x7100, 0, 1);
        sim::ClearTethraJournal();
        press(139, 1);
        advance(100);
        press(139, 0);
        EXPECT_EQ(eicas(), c.afterRelease);
        settle();
        EXPECT_EQ(eicas(), c.afterT);
        EXPECT_EQ(static_cast<int>(writesTo(0x7100).size()), c.pageWrites);
        if (c.pageWrites) {
            EXPECT_EQ(get(0x7100, 1), 1u);
        }
        EXPECT_EQ(corv::g_engSys.pending, nullptr);
    }
}

// ---- rows whose low flag bits are data ---------------------------------------------------

TEST_F(Special, ExternalRowsUseTheirAlternateOffsetsAndCodes) {
    corv::g_outputRefresh.externalSystemsData = 0x04;
    // ToggleBits: the low flag bits (0x02) toggle at the second offset.
    press(120, 1);  // BelowGSInh
    EXPECT_EQ(writes(), (std::vector<Write>{{0x7100, {0x02}}}));
    sim::ClearTethraJournal();
    // SetBits: set for a non-zero value, cleared for 0.
    press(140, 1);  // FlapInhibit, bits 0x08
    press(140, 0);
    EXPECT_EQ(writes(), (std::vector<Write>{{0x7100, {0x0A}}, {0x7100, {0x02}}}));
    sim::ClearTethraJournal();
    // A panel command becomes a bit at the second offset.
    press(121, 1);  // ApPRST, bit 0x04
    EXPECT_EQ(writes(), (std::vector<Write>{{0x6DB4, {0x04}}}));
    sim::ClearTethraJournal();
    // Without the external systems, the command goes to the panel mailbox.
    corv::g_outputRefresh.externalSystemsData = 0;
    press(123, 1);  // FmcPRST: code 92
    EXPECT_EQ(get(0x04F2, 2), 3092u);
}

// With an external systems program a panel command is a bit that follows
// the button: the release clears it, so the next press sets it again. To the
// panel mailbox only presses go.
TEST_F(Special, PanelCommandBitsAreClearedOnRelease) {
    struct Case {
        uint16_t function;
        uint8_t bit;
        uint16_t code;
    } cases[] = {{121, 0x04, 90}, {122, 0x08, 91}, {123, 0x10, 92}};  // ApPRST, AtPRST, FmcPRST
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        corv::g_outputRefresh.externalSystemsData = 0x04;
        set(0x6DB4, 0x40, 1);  // another program's bit, left alone
        for (int round = 0; round < 2; ++round) {
            press(c.function, 1);
            EXPECT_EQ(get(0x6DB4, 1), 0x40u | c.bit);
            press(c.function, 0);
            EXPECT_EQ(get(0x6DB4, 1), 0x40u);
        }
        corv::g_outputRefresh.externalSystemsData = 0;
        set(0x04F2, 0, 2);
        press(c.function, 1);
        const uint64_t sent = get(0x04F2, 2);
        EXPECT_EQ(sent % 1000, c.code);
        set(0x04F2, 0, 2);
        press(c.function, 0);
        EXPECT_EQ(get(0x04F2, 2), 0u) << "a release sends no command";
    }
}

// Rows with External or a code bit: their low flag bits are flags as well as
// the code base or alternate mask. A ValueMap field stops values above 2 and
// maps the rest (steps that take the raw value keep it); UnitsFromOne makes
// unit 1 the first unit. Each case runs on a fresh driver.
TEST(ExternalRowFlags, TheLowBitsActAsFlags) {
    struct Case {
        const char* what;
        uint16_t function;
        uint8_t unit, value;
        int mainDu;
        bool externalSystems;
        uint32_t presetOffset;  // 0: none
        uint8_t preset;
        std::vector<Write> writes;  // the press and any timed writes after it
    };
    auto selector = [](uint8_t parameter) {
        return Write{0x3110, {0xEE, 0x03, 0, 0, parameter, 0, 0, 0}};  // control 1006
    };
    const std::vector<Case> cases = {
        // MainDU (kind 28, UnitsFromOne): unit 1 is the first display unit,
        // unit 2 the second.
        {"MainDU unit 1", 127, 1, 2, 1, false, 0, 0, {{0x7120, {2}}, selector(3), selector(8)}},
        {"MainDU unit 2", 127, 2, 2, 1, false, 0, 0, {{0x7122, {2}}, selector(13), selector(18)}},
        // Without a MainDU setting the codes count the received unit (+20).
        {"MainDU unit 1, no MainDU setting", 127, 1, 2, 0, false, 0, 0, {{0x7120, {2}}, {0x04F4, LE(3622, 2)}}},
        // LowerDU (kind 26, map 2): the code takes the raw value; 3 stops.
        {"LowerDU 2", 128, 0, 2, 1, false, 0, 0, {{0x04F4, LE(3612, 2)}}},
        {"LowerDU 3", 128, 0, 3, 1, false, 0, 0, {}},
        {"FuelFlow 3", 138, 0, 3, 1, false, 0, 0, {}},
        {"RMI1 3", 203, 0, 3, 1, false, 0, 0, {}},
        // ApPRST (kind 27, map 4).
        {"ApPRST 3", 121, 0, 3, 1, false, 0, 0, {}},
        {"ApPRST 1", 121, 0, 1, 1, false, 0, 0, {{0x04F2, LE(3090, 2)}}},
        // GearInhibit (kind 6, map 4): a release maps to 2 and sets the bits.
        {"GearInhibit 0", 141, 0, 0, 1, false, 0, 0, {{0x5562, {0x02}}}},
        {"GearInhibit 3", 141, 0, 3, 1, false, 0, 0, {}},
        // At the alternate offset the raw value decides.
        {"GearInhibit 0, external systems", 141, 0, 0, 1, true, 0x7100, 0x04, {{0x7100, {0x00}}}},
        // BelowGSInh (kind 7, map 2).
        {"BelowGSInh 3", 120, 0, 3, 1, false, 0, 0, {}},
        {"BelowGSInh 1", 120, 0, 1, 1, false, 0, 0, {{0x5562, {0x01}}}},
        // AutoBrakeEng (kind 8, map 1): a press maps to 0 and clears the bits.
        {"AutoBrakeEng 1", 68, 0, 1, 1, false, 0x5424, 0x08, {{0x5424, {0x00}}}},
        {"AutoBrakeSys 1", 69, 0, 1, 1, false, 0, 0, {{0x5424, {0x01}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig::Driver d;
        d.start();
        auto set = [](uint32_t offset, uint64_t v, int size) { sim::SetState(offset, LE(v, size).data(), size); };
        set(0x11D4, 1, 4);
        set(0x3103, 1, 1);
        set(0x281C, 1, 4);
        set(0x0B6A, 0, 1);
        corv::RefreshWatchTable();
        g_settings.mainDu = c.mainDu;
        g_settings.useRmiSwitches = true;
        corv::g_outputRefresh.externalSystemsData = c.externalSystems ? 0x04 : 0;
        if (c.presetOffset != 0) set(c.presetOffset, c.preset, 1);
        sim::ClearTethraJournal();
        const uint8_t m[41] = {2, 2, c.unit, static_cast<uint8_t>(c.function), static_cast<uint8_t>(c.function >> 8),
                               c.value};
        corv::DigitalDispatch(m, nullptr);
        for (int t = 0; t < 50; ++t) {
            sim::Advance(10);
            corv::RefreshNowMs();
            corv::MainDuSelectTick();
        }
        std::vector<Write> seen;
        for (auto& w : sim::TethraCalls(TethraCall::Write)) seen.push_back({w.offset, w.bytes});
        EXPECT_EQ(seen, c.writes);
    }
}

TEST_F(Special, DisplayUnitButtons) {
    // LowerDU: code base 610 plus the value; the unit is the unit as received.
    press(128, 2);
    EXPECT_EQ(get(0x04F4, 2), 3612u);
    set(0x04F4, 0, 2);
    // FuelFlow: base 414 minus the value.
    press(138, 1);
    EXPECT_EQ(get(0x04F4, 2), 4413u);
    set(0x04F4, 0, 2);
    // RMI1: ignored with IgnoreRMIswitches.
    g_settings.useRmiSwitches = false;
    press(203, 1);
    EXPECT_EQ(get(0x04F4, 2), 0u);
    g_settings.useRmiSwitches = true;
    press(203, 1);
    EXPECT_EQ(get(0x04F4, 2), 3360u);  // 361 - 1
    set(0x04F4, 0, 2);

    // With the external panel: the flag bytes instead of the mailbox.
    corv::g_outputRefresh.externalPanelData = 0x80;
    sim::ClearTethraJournal();
    set(0x6DB3, 0xFF, 1);
    press(128, 1);  // LowerDU, mask 0x08, value 1: bits cleared, page 3
    EXPECT_EQ(writes(), (std::vector<Write>{{0x6DB3, {0xF7}}, {0x7104, {3}}}));
    sim::ClearTethraJournal();
    press(138, 0);  // FuelFlow: the byte becomes 3 for value 0, no page
    EXPECT_EQ(writes(), (std::vector<Write>{{0x7103, {3}}}));
    EXPECT_EQ(get(0x04F4, 2), 0u);
}

TEST_F(Special, MainDuSelectorWritesItsControlsOnLaterFrames) {
    g_settings.mainDu = 1;
    sim::ClearTethraJournal();
    const uint32_t before = sim::Now();
    press(127, 2);  // MainDU to position 2, display unit 0
    EXPECT_EQ(sim::Now(), before);  // the frame never waits
    EXPECT_EQ(writes(), (std::vector<Write>{{0x7120, {2}}}));
    const std::vector<uint8_t> first = {0xEE, 0x03, 0, 0, 3, 0, 0, 0};   // control 1006, MainDU + 2
    const std::vector<uint8_t> second = {0xEE, 0x03, 0, 0, 8, 0, 0, 0};  // and + 5
    // A second selector move queues behind the first one's 450 ms. The
    // selector counts its units from 1: unit 2 is the second display unit.
    press(127, 1, 2);
    sim::ClearTethraJournal();
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> seen;
    for (uint32_t t = 0; t <= 1000; t += 10) {
        corv::MainDuSelectTick();
        for (auto& w : writesTo(0x3110)) seen.push_back({t, w.bytes});
        sim::ClearTethraJournal();
        advance(10);
    }
    const std::vector<uint8_t> third = {0xEE, 0x03, 0, 0, 12, 0, 0, 0};  // 1 + 1 + 10 for unit 1
    const std::vector<uint8_t> fourth = {0xEE, 0x03, 0, 0, 17, 0, 0, 0};
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, std::vector<uint8_t>>>{
                        {150, first}, {300, second}, {600, third}, {750, fourth}}));
}

// Turned through ten positions, one a frame: the writes keep their order and
// spacing, and the last two carry the last position.
TEST_F(Special, AQuicklyTurnedMainDuSelectorEndsOnItsLastPosition) {
    g_settings.mainDu = 1;
    const uint8_t positions[10] = {1, 2, 3, 0, 1, 2, 3, 0, 1, 2};
    std::vector<std::pair<uint32_t, uint8_t>> seen;  // time, parameter
    uint32_t t = 0;
    auto tick = [&] {
        sim::ClearTethraJournal();
        corv::MainDuSelectTick();
        for (auto& w : writesTo(0x3110)) {
            ASSERT_EQ(w.bytes.size(), 8u);
            EXPECT_EQ(w.bytes[0] | w.bytes[1] << 8, 1006);
            seen.push_back({t, w.bytes[4]});
        }
    };
    for (uint8_t position : positions) {
        press(127, position);
        tick();
        advance(16);
        t += 16;
    }
    EXPECT_EQ(get(0x7120, 1), 2u);
    for (; t < 10000; t += 16) {
        tick();
        advance(16);
    }
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2].second, 1 + 2);
    EXPECT_EQ(seen[seen.size() - 1].second, 1 + 2 + 5);
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].first - seen[i - 1].first, 150u) << i;
    int merged = 0;
    for (auto& text : logTexts()) merged += text.rfind("MainDU selector", 0) == 0;
    EXPECT_EQ(merged, 1);
}

TEST_F(Special, MainDuSelectorFlashesThroughTheKeepAlive) {
    g_settings.mainDu = 1;
    press(127, 0);  // position 0: the unit flashes
    EXPECT_EQ(get(0x04F4, 2), 3060u);
    EXPECT_EQ(corv::DuFlash[0], 1);
    set(0x04F4, 0, 2);
    press(127, 2);  // away from it: stop, repeated five times by the keep-alive
    EXPECT_EQ(get(0x04F4, 2), 4061u);
    EXPECT_EQ(corv::DuFlash[0], -5);
    // Without a MainDU setting the selector is a display-unit button: 600 + value.
    g_settings.mainDu = 0;
    corv::DuFlash[0] = 0;
    set(0x04F4, 0, 2);
    press(127, 2);
    EXPECT_EQ(get(0x04F4, 2), 3602u);
}

// ---- radio, DME and transponder knobs -----------------------------------------------------

TEST_F(Special, ComAndNavFrequencies) {
    struct Case {
        const char* what;
        uint16_t function;
        uint32_t offset;
        uint16_t from;
        int8_t count;
        uint16_t to;
        uint16_t spacing;  // 0x0358: non-zero tunes COM in 25 kHz steps
    } cases[] = {
        {"COM1 coarse wraps 136 -> 118", 9, 0x311A, 0x3650, 1, 0x1850, 1},
        {"COM1 coarse down wraps 118 -> 136", 9, 0x311A, 0x1850, -1, 0x3650, 1},
        {"COM1 coarse BCD carry", 9, 0x311A, 0x1925, 1, 0x2025, 1},
        {"COM1 fine 122.97 up -> 122.00", 10, 0x311A, 0x2297, 1, 0x2200, 1},
        {"COM1 fine 122.00 down -> 122.97", 10, 0x311A, 0x2200, -1, 0x2297, 1},
        {"COM1 fine 50 kHz", 10, 0x311A, 0x2250, 1, 0x2255, 0},
        {"COM2 fine", 12, 0x311C, 0x2472, 1, 0x2475, 1},
        {"NAV1 coarse 117 -> 108", 13, 0x311E, 0x1750, 1, 0x0850, 1},
        {"NAV1 fine always 50 kHz", 14, 0x311E, 0x1030, 1, 0x1035, 1},
        {"NAV2 fine down", 16, 0x3120, 0x1030, -3, 0x1025, 1},  // one step a message
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set(0x0358, c.spacing, 2);
        set(c.offset, c.from, 2);
        refresh();
        sim::ClearTethraJournal();
        turn(c.function, c.count);
        EXPECT_EQ(writes(), (std::vector<Write>{{c.offset, LE(c.to, 2)}}));
    }
}

TEST_F(Special, NavRadialTunesTheActiveFrequencyAndAComUnitOffIgnoresItsKnobs) {
    set(0x0350, 0x1000, 2);
    refresh();
    g_vars.navRadialBits = 0x01;
    turn(13, 1);
    EXPECT_EQ(get(0x0350, 2), 0x1100u);
    g_vars.radioOffBits = 0x01;
    sim::ClearTethraJournal();
    turn(9, 1);
    EXPECT_TRUE(writes().empty());
    turn(11, 1);  // COM2 is on
    EXPECT_EQ(writes().size(), 1u);
}

TEST_F(Special, DmeKnobsTuneTheSelectedNavRadioOnly) {
    set(0x0350, 0x1000, 2);
    set(0x0352, 0x1200, 2);
    refresh();
    g_vars.dmeSource = 1;
    struct Case {
        uint32_t rmiSelect;
        uint32_t offset;  // 0: nothing
    } cases[] = {{1, 0x0350}, {2, 0x0352}, {3, 0}, {4, 0}, {9, 0}, {0, 0}};
    for (const Case& c : cases) {
        g_vars.dmeRmiSelect = c.rmiSelect;
        sim::ClearTethraJournal();
        turn(17, 1);  // DmeCrseFreq
        if (c.offset == 0) {
            EXPECT_TRUE(writes().empty()) << c.rmiSelect;  // never the autopilot master or beyond the list
        } else {
            ASSERT_EQ(writes().size(), 1u) << c.rmiSelect;
            EXPECT_EQ(writes()[0].offset, c.offset);
        }
    }
    g_vars.dmeRmiSelect = 1;
    g_vars.dmeMode = 2;  // groundspeed/time: the knob rests
    sim::ClearTethraJournal();
    turn(18, 1);
    EXPECT_TRUE(writes().empty());
}

TEST_F(Special, DmeGroupMarksOnlyForRadiosOneAndTwo) {
    // DmeRmi (a DmeGroup row) with a value that selects no radio marks nothing.
    g_vars.dmeSource = 1;
    corv::SetAllWatchMarks(0);
    const corv::FunctionRow* row = corv::FindSwitchRow(92);  // DmeRmi: the value plus 1
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->flags & corv::FunctionFlags::DmeGroup);
    press(92, 3);
    EXPECT_EQ(g_vars.dmeRmiSelect, 4u);
    for (int item = 0; item < corv::kWatchSlots; ++item) EXPECT_EQ(corv::WatchChanged(item), 0u) << item;
}

TEST_F(Special, TransponderDigitsWrapOnTheirOwn) {
    struct Case {
        uint16_t function;
        uint16_t from;
        int8_t count;
        uint16_t to;
    } cases[] = {{21, 0x7777, 1, 0x0777}, {22, 0x1234, 1, 0x1334}, {23, 0x1204, -1, 0x1274},
                 {24, 0x1237, 1, 0x1230},  {24, 0x1230, -1, 0x1237}};
    g_vars.transponderMode = 2;
    for (const Case& c : cases) {
        set(0x0354, c.from, 2);
        refresh();
        turn(c.function, c.count);
        EXPECT_EQ(get(0x0354, 2), c.to) << c.function;
    }
    // Two turns in one frame build on each other.
    set(0x0354, 0x1200, 2);
    refresh();
    turn(24, 1);
    turn(24, 1);
    EXPECT_EQ(get(0x0354, 2), 0x1202u);
    // Standby and test modes do not tune.
    for (uint32_t mode : {0u, 4u}) {
        g_vars.transponderMode = mode;
        sim::ClearTethraJournal();
        turn(21, 1);
        EXPECT_TRUE(writes().empty()) << mode;
    }
}

// ---- ADF -------------------------------------------------------------------------------

class Adf : public Special {
protected:
    void SetUp() override {
        Special::SetUp();
        corv::g_outputRefresh.hostVersionCode = 8;
    }
    // The active frequency: thousands, hundreds, tens and units, tenths.
    void active(int thousands, int hundreds, int tensUnits, int tenths = 0) {
        set(0x034C, static_cast<uint64_t>(hundreds << 8 | tensUnits), 2);
        set(0x0356, static_cast<uint64_t>(thousands << 8 | tenths), 2);
        refresh();
        g_vars.adfStandbyInClock = 0;
    }
    std::string shown() const {
        char s[16];
        const uint64_t f = get(0x034C, 2), x = get(0x0356, 2);
        std::snprintf(s, sizeof s, "%d%d%02X.%d", int(x >> 8), int((f >> 8) & 0xF), int(f & 0xFF), int(x & 0xFF));
        return s;
    }
};

TEST_F(Adf, CoarseStepsTheHundredsWithinTheBand) {
    struct Case {
        int th, h, tu;
        int8_t count;
        uint32_t hostVersion;
        const char* to;
    } cases[] = {
        {0, 9, 0x99, 1, 8, "1099.0"},   // past 9: into the thousands, tens and units kept
        {1, 7, 0x99, 1, 8, "0299.0"},   // the top of the band: back to 200
        {1, 6, 0x50, 1, 7, "0250.0"},   // the older hosts stop at 1699
        {1, 6, 0x50, 1, 8, "1750.0"},
        {0, 7, 0x50, 1, 8, "0850.0"},   // below 1000 the hundreds run to 9
        {0, 2, 0x00, -1, 8, "1700.0"},  // below 200: to the top of the band
        {0, 2, 0x00, -1, 7, "1600.0"},
        {1, 0, 0x50, -1, 8, "0950.0"},
        {0, 5, 0x50, -1, 8, "0450.0"},
    };
    for (const Case& c : cases) {
        corv::g_outputRefresh.hostVersionCode = c.hostVersion;
        active(c.th, c.h, c.tu);
        turn(19, c.count);
        EXPECT_EQ(shown(), c.to) << c.th << c.h << std::hex << c.tu << " " << int(c.count);
    }
}

TEST_F(Adf, SteppingTheActiveFrequencyWritesItsExtensionBothWays) {
    active(0, 9, 0x99);
    sim::ClearTethraJournal();
    turn(19, 1);
    EXPECT_EQ(writes(), (std::vector<Write>{{0x034C, {0x99, 0x00}}, {0x0356, {0x00, 0x01}}}));
    // BFO: the tenths digit, wrapping.
    g_vars.adfBfo = 1;
    active(0, 3, 0x50, 9);
    turn(20, 1);
    EXPECT_EQ(shown(), "0350.0");
    turn(20, -1);
    EXPECT_EQ(shown(), "0350.9");
    g_vars.adfBfo = 0;
    active(0, 3, 0x99);
    turn(20, 1);
    EXPECT_EQ(shown(), "0300.0");
    turn(20, -1);
    EXPECT_EQ(shown(), "0399.0");
}

TEST_F(Adf, TheStandbyFrequencyIsTunedInTheWindowAndSwapped) {
    corv::SetWatchValue(77, 0x0345);
    corv::SetWatchValue(78, 0x0100);
    active(0, 2, 0x10);
    g_vars.adfStandbyInClock = 1;
    sim::ClearTethraJournal();
    turn(20, 1);
    EXPECT_EQ(corv::WatchValue(77), 0x0346u);
    EXPECT_TRUE(writes().empty());  // the standby frequency lives in the driver only
    press(94, 1);                   // AdfSwap
    EXPECT_EQ(shown(), "1346.0");
    EXPECT_EQ(corv::WatchValue(77), 0x0210u);
    EXPECT_EQ(corv::WatchValue(78), 0x0000u);
}

TEST_F(Adf, TimerButtons) {
    g_vars.adfStandbyInClock = 1;
    press(98, 1);  // FLT/ET: the window shows the flight time
    EXPECT_EQ(g_vars.adfStandbyInClock, 0);
    EXPECT_EQ(g_vars.showTimer, 0);
    press(98, 1);  // and now the elapsed timer
    EXPECT_EQ(g_vars.showTimer, 1);

    // SET/RST pressed briefly with the elapsed timer counting up: it restarts.
    g_vars.timerSeconds = 42;
    press(99, 1);
    EXPECT_EQ(g_vars.chronoMode, ~0);
    EXPECT_EQ(g_vars.timerSeconds, 0);
    advance(500);
    press(99, 0);
    EXPECT_EQ(g_vars.chronoMode, 0);

    // Held for 2 s: set mode, where the knobs set the count-down.
    press(99, 1);
    advance(2000);
    press(99, 0);
    EXPECT_EQ(g_vars.chronoMode, 3);
    EXPECT_EQ(g_vars.chronoPassCounter, 5);
    turn(19, 1);   // a minute up
    turn(19, 1);
    turn(20, -1);  // a second down, within the minute
    EXPECT_EQ(g_vars.timerSeconds, 120 + 59);
    turn(20, 1);
    EXPECT_EQ(g_vars.timerSeconds, 120);
    g_vars.timerSeconds = 3599;
    turn(19, 1);
    EXPECT_EQ(g_vars.timerSeconds, 59);  // above an hour only the seconds stay

    // A short press in set mode starts the count-down.
    g_vars.timerSeconds = 90;
    press(99, 1);
    advance(100);
    press(99, 0);
    EXPECT_EQ(g_vars.chronoMode, 1);
    // A count-down that ended is acknowledged with one press.
    g_vars.chronoMode = 4;
    press(99, 1);
    EXPECT_EQ(g_vars.chronoMode, 0);
}

// ---- levers and positions --------------------------------------------------------------

TEST_F(Special, CowlFlapsStepTheirRatio) {
    auto ratio = [&](uint32_t offset) {
        double v;
        std::memcpy(&v, sim::TethraState() + offset, 8);
        return v;
    };
    // Value 0 opens (mapped to 1), value 1 closes; unit 0 moves all engines.
    press(35, 0);
    for (uint32_t offset : {0x37F0u, 0x3730u, 0x3670u, 0x35B0u}) EXPECT_DOUBLE_EQ(ratio(offset), 0.05) << offset;
    press(35, 1);
    EXPECT_DOUBLE_EQ(ratio(0x37F0), 0.0);
    sim::ClearTethraJournal();
    press(35, 1);  // already closed: nothing written
    EXPECT_TRUE(writes().empty());
    const double open = 1.0;
    sim::SetState(0x3670, &open, 8);
    press(35, 0, 2);  // a second unit: per-engine from now on
    EXPECT_EQ(writes().size(), 0u);  // engine 3 is fully open already
    press(35, 1, 2);
    EXPECT_DOUBLE_EQ(ratio(0x3670), 0.95);
    EXPECT_DOUBLE_EQ(ratio(0x35B0), 0.0);
    // A value the simulator holds outside 0..1 is only held at the end the
    // step moves towards.
    const double wide = 1.2;
    sim::SetState(0x3730, &wide, 8);
    press(35, 1, 1);  // closing
    EXPECT_DOUBLE_EQ(ratio(0x3730), 1.15);
    press(35, 0, 1);  // opening: capped at fully open
    EXPECT_DOUBLE_EQ(ratio(0x3730), 1.0);
}

TEST_F(Special, MagnetoStartOnStarterOnlyEngines) {
    set(0x0609, 1, 1);  // an engine type with a starter only
    refresh();
    press(43, 3);  // BOTH means nothing to it
    EXPECT_EQ(get(0x0892, 2), 0u);
    press(43, 4);  // START engages the starter
    EXPECT_EQ(get(0x0892, 2), 1u);
    set(0x0609, 0, 1);
    refresh();
    press(43, 3);
    EXPECT_EQ(get(0x0892, 2), 3u);
    // While cranking, a repeat of START leaves the position alone.
    corv::FunctionRow* row = &corv::SwitchTable[corv::FindSwitchRowIndex(43)];
    set(0x0894, 0, 1);
    sim::ClearTethraJournal();
    corv::RowExecutor(row, 0, 4, -1, 1);
    EXPECT_TRUE(writes().empty());
    set(0x0894, 1, 1);  // the engine runs: the position is written
    corv::RowExecutor(row, 0, 4, -1, 1);
    EXPECT_FALSE(writes().empty());
}

TEST_F(Special, TheAltitudePreselectorSwitchesTheAlerterAtOnce) {
    press(115, 1);  // AltPreAltVs to VS
    EXPECT_EQ(corv::AltPreselectShowsVs, 1u);
    EXPECT_EQ(corv::g_displays.alerterShownMode, 1);  // redrawn by the switch, not the next pass
    press(115, 0);
    EXPECT_EQ(corv::AltPreselectShowsVs, 0u);
    EXPECT_EQ(corv::g_displays.alerterShownMode, 0);
}

TEST_F(Special, OnlyThe64BitModuleSaysWhyAMagnetoRepeats) {
    g_settings.LogFlags |= corv::kLogLoopActions;
    set(0x0894, 0, 1);
    press(43, 4);
    const auto texts = logTexts();
    const bool said = std::find(texts.begin(), texts.end(), "Adding Magneto to Repeat List because MAGS") != texts.end();
    EXPECT_EQ(said, !corv::variant::kIs32);
}

}  // namespace
