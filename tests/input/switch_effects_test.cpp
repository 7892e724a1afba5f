// Double entry for the switch table's built-in behaviour: the effect of a
// press (value 1, unit 0) and of a release (value 0, unit 0) of every row of
// the generic kinds, written down independently of the table's source from
// the row's kind, flags, offsets, size, mask and params. Each line runs on a
// fresh driver with the aircraft powered and every other offset at 0, so a
// slip in the table, in the executor or in this data shows up as a failure.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "base/watch_table.h"
#include "input/row_executor.h"
#include "tables/switch_table.h"
#include "rig.h"

namespace {

using sim::TethraCall;

struct Write {
    uint32_t offset;
    std::vector<uint8_t> bytes;  // byte count = bytes.size()
    bool operator==(const Write& o) const { return offset == o.offset && bytes == o.bytes; }
};

struct Send {
    uint32_t control;
    uint32_t param;
    bool operator==(const Send& o) const { return control == o.control && param == o.param; }
};

std::ostream& operator<<(std::ostream& os, const Write& w) {
    os << std::hex << "{0x" << w.offset << " n=" << std::dec << w.bytes.size() << std::hex << " [";
    for (uint8_t b : w.bytes) os << " " << int(b);
    return os << " ]}" << std::dec;
}

std::ostream& operator<<(std::ostream& os, const Send& s) {
    return os << std::hex << "{control 0x" << s.control << " param 0x" << s.param << "}" << std::dec;
}

std::vector<uint8_t> LE(uint64_t v, int size) {
    std::vector<uint8_t> out;
    for (int i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

// An unsigned value of `size` bytes at `offset`.
Write W(uint32_t offset, int size, uint64_t v) { return {offset, LE(v, size)}; }

// A double at `offset` (8 bytes, machine byte order).
Write D(uint32_t offset, double v) {
    std::vector<uint8_t> b(8);
    std::memcpy(b.data(), &v, 8);
    return {offset, b};
}

// The same unsigned value of `size` bytes at each offset, in order.
std::vector<Write> Each(std::initializer_list<uint32_t> offsets, int size, uint64_t v) {
    std::vector<Write> out;
    for (uint32_t o : offsets) out.push_back(W(o, size, v));
    return out;
}

std::vector<Write> EachD(std::initializer_list<uint32_t> offsets, double v) {
    std::vector<Write> out;
    for (uint32_t o : offsets) out.push_back(D(o, v));
    return out;
}

struct Effect {
    std::vector<Write> writes;
    std::vector<Send> sends;
};

Effect Writes(std::vector<Write> w) { return {std::move(w), {}}; }
Effect Sends(std::vector<Send> s) { return {{}, std::move(s)}; }
const Effect kNothing{};

struct Line {
    uint32_t id;
    const char* name;
    uint32_t kind;
    Effect press;     // value 1, unit 0
    Effect release;   // value 0, unit 0
    const char* skip; // non-null: the line is listed but not run (reason)
};

constexpr uint32_t kSetValue = 1, kUnitBit = 3, kWriteStored = 4, kToggleValue = 5, kSetBits = 6,
                   kToggleBits = 7, kPressBits = 8, kChooseValue = 9, kRepeatControl = 12, kSendControl = 13;

const std::set<uint32_t> kCoveredKinds = {kSetValue,  kUnitBit,   kWriteStored, kToggleValue,   kSetBits,
                                          kToggleBits, kPressBits, kChooseValue, kRepeatControl, kSendControl};

// Engine offset groups used by several rows.
#define ENG4_ALT 0x3B78, 0x3AB8, 0x39F8, 0x3938
#define ENG4_AIR 0x3800, 0x3740, 0x3680, 0x35C0
#define ENG4_ICE 0x08B2, 0x094A, 0x09E2, 0x0A7A
#define ENG4_FUEL 0x3880, 0x37C0, 0x3700, 0x3640
#define ENG4_MAG 0x0892, 0x092A, 0x09C2, 0x0A5A

// clang-format off
const std::vector<Line> kLines = {
    // SetValue, Boolean | AllUnits | Scan: every offset gets 1 / 0.
    {41, "Alternator", kSetValue, Writes(Each({ENG4_ALT}, 4, 1)), Writes(Each({ENG4_ALT}, 4, 0)), nullptr},
    // size 8: a double 1.0 / 0.0 at every offset.
    {13, "AltAir", kSetValue, Writes(EachD({ENG4_AIR}, 1.0)), Writes(EachD({ENG4_AIR}, 0.0)), nullptr},
    {15, "AntiIce", kSetValue, Writes(Each({0x337C, 0x337D, ENG4_ICE}, 1, 1)),
                               Writes(Each({0x337C, 0x337D, ENG4_ICE}, 1, 0)), nullptr},
    {72, "EngineAntiIce", kSetValue, Writes(Each({ENG4_ICE}, 1, 1)), Writes(Each({ENG4_ICE}, 1, 0)), nullptr},
    {44, "EngineDeice", kSetValue, Writes(Each({ENG4_ICE}, 1, 1)), Writes(Each({ENG4_ICE}, 1, 0)), nullptr},
    // Without AllUnits: the one offset.
    {73, "WingAntiIce", kSetValue, Writes({W(0x337D, 1, 1)}), Writes({W(0x337D, 1, 0)}), nullptr},
    {23, "WingDeice", kSetValue, Writes({W(0x337D, 1, 1)}), Writes({W(0x337D, 1, 0)}), nullptr},
    {16, "PropDeice", kSetValue, Writes({W(0x337C, 1, 1)}), Writes({W(0x337C, 1, 0)}), nullptr},
    // WriteStored (press only), AllUnits: its stored value 0 to both offsets.
    {26, "ApDisconnect", kWriteStored, Writes(Each({0x07BC, 0x0808}, 4, 0)), kNothing, nullptr},
    // Handler rows: only the write is compared here.
    {2, "Avionics", kSetValue, Writes({W(0x2E80, 4, 1)}), Writes({W(0x2E80, 4, 0)}), nullptr},
    // UnitOr: the one unit on gives 1, off gives 0 (written even though
    // powering the rig already put 1 there).
    {40, "Battery", kSetValue, Writes({W(0x281C, 4, 1)}), Writes({W(0x281C, 4, 0)}), nullptr},
    // UnitBit: unit 0 sets bit 0x01; a release from 0 changes nothing.
    {34, "FuelBoost", kUnitBit, Writes({W(0x3125, 1, 0x01)}), kNothing, nullptr},
    // RepeatControl, map 3 (0->0, 1->1): params[4] for 1, params[0] for 0.
    {11, "Flaps", kRepeatControl, Sends({{0x100DE, 0}}), Sends({{0x100DF, 0}}), nullptr},
    // SwapOneTwo: 1 becomes 2; AllUnits.
    {36, "FuelSelect", kSetValue, Writes(Each({ENG4_FUEL}, 4, 2)), Writes(Each({ENG4_FUEL}, 4, 0)), nullptr},
    // TankMap only changes values 2 and above.
    {175, "TankSelect", kSetValue, Writes(Each({ENG4_FUEL}, 4, 1)), Writes(Each({ENG4_FUEL}, 4, 0)), nullptr},
    {4, "LandingGear", kSendControl, Sends({{0x10220, 0}}), Sends({{0x1021F, 0}}), nullptr},
    // SetBits: the mask on press; a release from 0 changes nothing.
    {18, "LandingLight", kSetBits, Writes({W(0x0D0C, 2, 0x0004)}), kNothing, nullptr},
    // Magneto, position 1 and 0 (engine type 0, not START): plain SetValue
    // without Boolean, AllUnits, 2 bytes.
    {43, "Magneto", kSetValue, Writes(Each({ENG4_MAG}, 2, 1)), Writes(Each({ENG4_MAG}, 2, 0)), nullptr},
    {5, "Nav", kSetBits, Writes({W(0x0D0C, 2, 0x0023)}), kNothing, nullptr},
    // ChooseValue: params[4] = 32767 on press; params[0] = 0 equals the current 0.
    {12, "ParkingBrake", kChooseValue, Writes({W(0x0BC8, 2, 32767)}), kNothing, nullptr},
    {1, "PropSync", kSetValue, Writes({W(0x2EC8, 4, 1)}), Writes({W(0x2EC8, 4, 0)}), nullptr},
    {6, "Strobe", kSetBits, Writes({W(0x0D0C, 2, 0x0010)}), kNothing, nullptr},
    {19, "TaxiLight", kSetBits, Writes({W(0x0D0C, 2, 0x0008)}), kNothing, nullptr},
    {7, "Beacon", kSetBits, Writes({W(0x0D0C, 2, 0x0002)}), kNothing, nullptr},
    {14, "PitotHeat", kSendControl, Sends({{0x10218, 0}}), Sends({{0x10219, 0}}), nullptr},
    // PressToggle: params[0..3] on press, value 0 ignored.
    {85, "Nav1Ident", kSendControl, Sends({{0x10132, 0}}), kNothing, nullptr},
    {88, "Nav2Ident", kSendControl, Sends({{0x10133, 0}}), kNothing, nullptr},
    {95, "AdfIdent", kSendControl, Sends({{0x10136, 0}}), kNothing, nullptr},
    // AutopilotEngage while the autopilot has not been seen engaged: no action.
    {57, "ApEngage", kToggleValue, kNothing, kNothing, nullptr},
    // ToggleValue (press only) from 0: 1.
    {63, "ApFd", kToggleValue, Writes({W(0x2EE0, 4, 1)}), kNothing, nullptr},
    // AltitudeSync with 0x07D0 at 0: altitude 0 -> 0x07D4 = 0, 0x07EC = 0,
    // then the toggle.
    {48, "ApAltitude", kToggleValue, Writes({W(0x07D4, 4, 0), W(0x07EC, 4, 0), W(0x07D0, 4, 1)}), kNothing,
     nullptr},
    {53, "ApHdg", kToggleValue, Writes({W(0x07C8, 4, 1)}), kNothing, nullptr},
    {56, "ApNav", kToggleValue, Writes({W(0x07C4, 4, 1)}), kNothing, nullptr},
    // AllUnits: both offsets get the new value.
    {50, "ApApr", kToggleValue, Writes(Each({0x0800, 0x07FC}, 4, 1)), kNothing, nullptr},
    {52, "ApBc", kToggleValue, Writes({W(0x0804, 4, 1)}), kNothing, nullptr},
    // ToggleBits with MicSelect from 0: mask bit clear -> XOR 0xC0.
    {185, "AudCom1Mic", kToggleBits, Writes({W(0x3122, 1, 0xC0)}), kNothing, nullptr},
    {186, "AudCom2Mic", kToggleBits, Writes({W(0x3122, 1, 0xC0)}), kNothing, nullptr},
    // ReceiveSelect from 0: mask bit clear -> XOR 0x20.
    {177, "AudCom1", kToggleBits, Writes({W(0x3122, 1, 0x20)}), kNothing, nullptr},
    {178, "AudCom2", kToggleBits, Writes({W(0x3122, 1, 0x20)}), kNothing, nullptr},
    // Plain ToggleBits from 0: the mask.
    {179, "AudNav1", kToggleBits, Writes({W(0x3122, 1, 0x10)}), kNothing, nullptr},
    {180, "AudNav2", kToggleBits, Writes({W(0x3122, 1, 0x08)}), kNothing, nullptr},
    {176, "AudMkrMute", kToggleBits, Writes({W(0x3122, 1, 0x04)}), kNothing, nullptr},
    {181, "AudDme", kToggleBits, Writes({W(0x3122, 1, 0x02)}), kNothing, nullptr},
    {182, "AudAdf", kToggleBits, Writes({W(0x3122, 1, 0x01)}), kNothing, nullptr},
    {171, "SimFreeze", kToggleValue, Writes({W(0x0262, 2, 1)}), kNothing, nullptr},
    {9, "SimPause", kToggleValue, Writes({W(0x0262, 2, 1)}), kNothing, nullptr},
    {170, "SimStart", kToggleValue, Writes({W(0x0B20, 2, 1)}), kNothing, nullptr},
    // PressBits at 0x560D: the ground guard stops while 0x0BF4 reads 0.
    {126, "AnnTest", kPressBits, kNothing, kNothing, nullptr},
    {124, "N1set", kSetValue, Writes({W(0x550A, 2, 1)}), Writes({W(0x550A, 2, 0)}), nullptr},
    {125, "SpeedRef", kSetValue, Writes({W(0x5509, 1, 1)}), Writes({W(0x5509, 1, 0)}), nullptr},
    // External rows with the external avionics flags clear. Their low flag
    // bits are also a ValueMap field (step 5 applies to any non-zero field).
    // AutoBrakeEng, map 1: 1 -> 0, so PressBits leaves the bits clear.
    {68, "AutoBrakeEng", kPressBits, kNothing, kNothing, nullptr},
    // AutoBrakeSys, map 2: 1 -> 2, non-zero: the mask.
    {69, "AutoBrakeSys", kPressBits, Writes({W(0x5424, 1, 0x01)}), kNothing, nullptr},
    // Mask 0: nothing can change.
    {139, "GpwsSystemtest", kSetBits, kNothing, kNothing, nullptr},
    // ToggleBits ignores the mapped value: XOR the mask on press.
    {120, "BelowGSInh", kToggleBits, Writes({W(0x5562, 1, 0x01)}), kNothing, nullptr},
    // Low bits 0x8: QuickRepeat, no map.
    {140, "FlapInhibit", kSetBits, Writes({W(0x5562, 1, 0x04)}), kNothing, nullptr},
    // Map 4: 1 -> 1 sets the mask; 0 -> 2 also sets it.
    {141, "GearInhibit", kSetBits, Writes({W(0x5562, 1, 0x02)}), Writes({W(0x5562, 1, 0x02)}), nullptr},
};
// clang-format on

class SwitchEffects : public ::testing::Test {
protected:
    static void Set(uint32_t offset, uint64_t v, int size) { sim::SetState(offset, LE(v, size).data(), size); }

    // A fresh driver, powered, then one Digital message: what it wrote and sent.
    static Effect Run(uint32_t function, uint8_t value) {
        rig::Driver d;
        d.start();
        Set(0x11D4, 1, 4);  // the simulator is ready: the watch rows refresh
        Set(0x3103, 1, 1);
        Set(0x281C, 1, 4);
        Set(0x0B6A, 0, 1);
        corv::RefreshWatchTable();
        sim::ClearTethraJournal();
        const uint8_t m[41] = {2, 2, 0, static_cast<uint8_t>(function), static_cast<uint8_t>(function >> 8), value};
        corv::DigitalDispatch(m, nullptr);
        Effect out;
        for (auto& c : sim::TethraCalls(TethraCall::Write)) out.writes.push_back({c.offset, c.bytes});
        for (auto& c : sim::TethraCalls(TethraCall::Send)) out.sends.push_back({c.offset, c.count});
        return out;
    }
};

TEST_F(SwitchEffects, EveryLineNamesItsRowAndKind) {
    for (const Line& l : kLines) {
        SCOPED_TRACE(l.name);
        const corv::FunctionRow* row = corv::FindSwitchRow(l.id);
        ASSERT_NE(row, nullptr) << "no row for " << l.id;
        EXPECT_STREQ(row->name, l.name) << "function " << l.id;
        EXPECT_EQ(static_cast<uint32_t>(row->kind), l.kind) << "function " << l.id;
    }
}

TEST_F(SwitchEffects, EveryRowOfTheseKindsHasALine) {
    std::set<uint32_t> data;
    for (const Line& l : kLines) EXPECT_TRUE(data.insert(l.id).second) << "duplicate line " << l.id;
    std::set<uint32_t> table;
    std::string missing;
    for (int i = 0; i < corv::kSwitchTableRows && corv::SwitchTable[i].name[0] != '\0'; ++i) {
        const corv::FunctionRow& r = corv::SwitchTable[i];
        if (!kCoveredKinds.count(static_cast<uint32_t>(r.kind))) continue;
        table.insert(r.id);
        if (!data.count(r.id)) missing += " " + std::to_string(r.id) + " " + r.name + ";";
    }
    EXPECT_EQ(missing, "") << "rows of the covered kinds without a line";
    std::string extra;
    for (uint32_t id : data)
        if (!table.count(id)) extra += " " + std::to_string(id) + ";";
    EXPECT_EQ(extra, "") << "lines without a row of the covered kinds";
    EXPECT_EQ(table.size(), kLines.size());
}

TEST_F(SwitchEffects, PressAndReleaseFromZero) {
    int skipped = 0;
    for (const Line& l : kLines) {
        SCOPED_TRACE(l.name);
        if (l.skip) {
            ++skipped;
            std::cout << "[ skipped  ] " << l.name << ": " << l.skip << "\n";
            continue;
        }
        Effect p = Run(l.id, 1);
        EXPECT_EQ(p.writes, l.press.writes) << "press writes";
        EXPECT_EQ(p.sends, l.press.sends) << "press sends";
        Effect r = Run(l.id, 0);
        EXPECT_EQ(r.writes, l.release.writes) << "release writes";
        EXPECT_EQ(r.sends, l.release.sends) << "release sends";
    }
    RecordProperty("skipped", skipped);
}

}  // namespace
