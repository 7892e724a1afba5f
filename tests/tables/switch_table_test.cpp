// The switch table's shape, its order, the lookup, and rows whose contents the
// behaviour of the driver depends on.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tables/function_row.h"
#include "tables/encoder_table.h"
#include "tables/switch_table.h"

namespace {

using corv::FunctionKind;
using corv::FunctionRow;
using corv::HandlerId;
using corv::SwitchTable;
using corv::VariableId;
namespace F = corv::FunctionFlags;

// Walks the rows in table order and returns the first exact, case-sensitive match. A missing name
// records a non-fatal failure and returns the end row, so the caller still holds a valid reference
// and the test runs on. A misspelt name therefore shows up as "no row named", usually followed by
// mismatches against the end row's empty fields.
const FunctionRow& RowNamed(const char* name) {
    for (int i = 0; i < corv::kSwitchTableRows; ++i) {
        if (std::strcmp(SwitchTable[i].name, name) == 0) return SwitchTable[i];
    }
    ADD_FAILURE() << "no row named " << name;
    return SwitchTable[corv::kSwitchTableRows];
}

// Gives the row's index, which tests use to pin the table's order, or -1 when no row has the name.
// Unlike RowNamed it records no failure itself, so the caller's comparison has to catch the -1.
int PositionOf(const char* name) {
    for (int i = 0; i < corv::kSwitchTableRows; ++i) {
        if (std::strcmp(SwitchTable[i].name, name) == 0) return i;
    }
    return -1;
}

// Collects the offsets up to the first 0, which ends the list, or up to kRowOffsets when the array
// is full. Battery's array, 0x281C followed by 0, gives a list of one. A value after a gap would
// be left out here; EveryRowIsWellFormedForItsKind checks that there is none.
std::vector<uint16_t> OffsetList(const FunctionRow& r) {
    std::vector<uint16_t> v;
    for (int i = 0; i < corv::kRowOffsets && r.offsets[i] != 0; ++i) v.push_back(r.offsets[i]);
    return v;
}

// Compares raw bytes so that one helper serves arrays of different element types. The length n is
// in bytes, so callers pass sizeof the array and not its element count.
bool AllZero(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != 0) return false;
    }
    return true;
}

// SwitchTable is a global that code can write to, as the reset test does. Resetting before a test
// gives it the load-time rows whatever ran earlier, and resetting afterwards keeps its changes
// from reaching other tests in the same program.
class SwitchTableTest : public ::testing::Test {
protected:
    void SetUp() override { corv::ResetSwitchTable(); }
    void TearDown() override { corv::ResetSwitchTable(); }
};

// The array holds 288 named rows plus the end row, hence 289 elements. kSwitchTableRows counts
// only the named ones, which makes it the end row's index as well.
TEST_F(SwitchTableTest, HasTwoHundredEightyEightNamedRowsThenAnEmptyEndRow) {
    for (int i = 0; i < corv::kSwitchTableRows; ++i) {
        const FunctionRow& r = SwitchTable[i];
        EXPECT_NE(r.name[0], '\0') << "row " << i;
        // A terminator must lie inside the name array itself. Without one, strcmp in the helpers
        // above would read on into the fields that follow.
        EXPECT_NE(std::memchr(r.name, '\0', sizeof r.name), nullptr) << "row " << i;
    }
    const FunctionRow& end = SwitchTable[corv::kSwitchTableRows];
    EXPECT_EQ(end.name[0], '\0');
    EXPECT_EQ(end.id, 0u);
    EXPECT_EQ(end.kind, FunctionKind::MacroOnly);
    EXPECT_EQ(end.flags, 0u);
    EXPECT_EQ(end.handler, HandlerId::None);
    EXPECT_EQ(std::size(SwitchTable), static_cast<size_t>(289));
}

// Names must be unique because RowNamed and PositionOf stop at the first match. Numbers may repeat
// only for 130, where the order of the two rows decides which one a lookup returns.
TEST_F(SwitchTableTest, NamesAreUniqueAndOnly130IsUsedTwice) {
    std::set<std::string> names;
    std::set<uint32_t> ids;
    std::vector<uint32_t> repeated;
    for (int i = 0; i < corv::kSwitchTableRows; ++i) {
        EXPECT_TRUE(names.insert(SwitchTable[i].name).second) << SwitchTable[i].name;
        // insert().second is false when the number was already in the set, so an id is listed once
        // for each use after its first. A third row with 130 would make the list {130, 130} and
        // fail the comparison below.
        if (!ids.insert(SwitchTable[i].id).second) repeated.push_back(SwitchTable[i].id);
    }
    EXPECT_EQ(repeated, std::vector<uint32_t>{130});
    EXPECT_EQ(RowNamed("EngineOverheatTest").id, 130u);
    EXPECT_EQ(RowNamed("BusStabTrim").id, 130u);
    // BusStabTrim has to stay above EngineOverheatTest, because a lookup of 130 takes the earlier
    // row. Swapping them would change what number 130 finds.
    EXPECT_LT(PositionOf("BusStabTrim"), PositionOf("EngineOverheatTest"));
}

// Pins both lookups: one returns a pointer to the row, the other its index, and a miss gives
// nullptr or -1.
TEST_F(SwitchTableTest, LookupTakesTheFirstMatchAndStopsAtTheEndRow) {
    const FunctionRow* r = corv::FindSwitchRow(130);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->name, "BusStabTrim");

    r = corv::FindSwitchRow(40);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->name, "Battery");
    // Subtracting the table's start from the row pointer gives the row's index, so this checks
    // that the two lookups agree on the same row.
    EXPECT_EQ(corv::FindSwitchRowIndex(40), static_cast<int>(r - SwitchTable));

    // Neither the end row's 0 nor numbers between the used ranges match.
    EXPECT_EQ(corv::FindSwitchRow(0), nullptr);
    // The end row's id is 0, so a search that went one row too far would return index 288 here
    // instead of -1.
    EXPECT_EQ(corv::FindSwitchRowIndex(0), -1);
    EXPECT_EQ(corv::FindSwitchRow(282), nullptr);
    EXPECT_EQ(corv::FindSwitchRow(294), nullptr);
    EXPECT_EQ(corv::FindSwitchRow(0xFFFF), nullptr);

    // The first and the last row are reachable.
    ASSERT_NE(corv::FindSwitchRow(41), nullptr);
    EXPECT_STREQ(corv::FindSwitchRow(41)->name, "Alternator");
    ASSERT_NE(corv::FindSwitchRow(293), nullptr);
    EXPECT_STREQ(corv::FindSwitchRow(293)->name, "AudPA");
}

// Compares each table's lookup with a plain linear search written out here. The search is the
// reference: it defines which row wins when a number occurs twice, so the lookup's index can be
// rebuilt differently as long as the answers stay the same.
TEST_F(SwitchTableTest, EveryNumberFindsTheRowAWalkDownEitherTableFinds) {
    // The look-ups answer from an index made at load; whatever the number,
    // it names the first row that carries it, or none.
    struct Table {
        const char* name;
        const FunctionRow* rows;
        int rowCount;
        int (*find)(uint32_t);
    };
    const Table tables[] = {
        {"switch", SwitchTable, corv::kSwitchTableRows, corv::FindSwitchRowIndex},
        {"encoder", corv::EncoderTable, corv::kEncoderTableRows, corv::FindEncoderRowIndex},
    };
    for (const Table& t : tables) {
        auto walk = [&t](uint32_t id) {
            // The walk ends at the row count or at an empty name, whichever comes first, so the
            // end row cannot match. Going from the top down makes the first of two equal ids win,
            // as with 130.
            for (int i = 0; i < t.rowCount && t.rows[i].name[0] != '\0'; ++i)
                if (t.rows[i].id == id) return i;
            return -1;
        };
        for (uint32_t id = 0; id < 0x1000; ++id) EXPECT_EQ(t.find(id), walk(id)) << t.name << " " << id;
        // Large numbers must miss without being shortened or used as an index out of range. For
        // example, 0x10000 cut to 16 bits would become 0, and 0xFFFFFFFF read as a signed int
        // would become -1.
        for (uint32_t id : {0xFFFFu, 0x10000u, 0xFFFFFFFFu}) EXPECT_EQ(t.find(id), -1) << t.name << " " << id;
    }
}

// Fixes the split in the table: indexes 0 to 96 hold the rows with behaviour, apart from four
// macro rows, and 97 to the end are macro-only. Inserting or moving a row shifts the indexes below
// it, so the positions here must be updated together.
TEST_F(SwitchTableTest, BehaviourRowsComeFirstWithFourMacroRowsAmongThem) {
    EXPECT_EQ(PositionOf("Alternator"), 0);
    EXPECT_EQ(PositionOf("AudTest"), 71);
    EXPECT_EQ(PositionOf("SimCon"), 72);
    EXPECT_EQ(PositionOf("SimFreeze"), 73);
    EXPECT_EQ(PositionOf("SimPause"), 74);
    EXPECT_EQ(PositionOf("SimInstr"), 75);
    EXPECT_EQ(PositionOf("SimMap"), 76);
    EXPECT_EQ(PositionOf("SimReset"), 77);
    EXPECT_EQ(PositionOf("SimStart"), 78);
    EXPECT_EQ(PositionOf("GearInhibit"), 96);
    EXPECT_EQ(PositionOf("BusStabTrim"), 97);
    EXPECT_EQ(PositionOf("AudPA"), corv::kSwitchTableRows - 1);

    // These are the indexes of SimCon, SimInstr, SimMap and SimReset. Their neighbours SimFreeze
    // (73), SimPause (74) and SimStart (78) do have a behaviour and must not be added to the set.
    const std::set<int> interleaved = {72, 75, 76, 77};
    for (int i = 0; i < 97; ++i) {
        if (interleaved.count(i)) {
            EXPECT_EQ(SwitchTable[i].kind, FunctionKind::MacroOnly) << SwitchTable[i].name;
        } else {
            EXPECT_NE(SwitchTable[i].kind, FunctionKind::MacroOnly) << SwitchTable[i].name;
        }
    }
    for (int i = 97; i < corv::kSwitchTableRows; ++i) {
        EXPECT_EQ(SwitchTable[i].kind, FunctionKind::MacroOnly) << SwitchTable[i].name;
    }
}

// A macro-only row must leave its behaviour fields empty. The seven names listed are the
// exception, and only in their flags.
TEST_F(SwitchTableTest, MacroOnlyRowsCarryNothingButSevenNeedPower) {
    const std::set<std::string> needPower = {"AudTestAll", "AudCopilot", "AudCom12Mic", "AudPilot",
                                             "AudSens",    "AudSpkr",    "AdfAntennaMode"};
    int macroRows = 0;
    for (int i = 0; i < corv::kSwitchTableRows; ++i) {
        const FunctionRow& r = SwitchTable[i];
        if (r.kind != FunctionKind::MacroOnly) continue;
        ++macroRows;
        // The flags are compared whole, not just for the NeedsPower bit, so a macro row with some
        // other flag fails too, as does a listed row that has lost NeedsPower.
        const uint32_t wantFlags = needPower.count(r.name) ? F::NeedsPower : 0u;
        EXPECT_EQ(r.flags, wantFlags) << r.name;
        EXPECT_TRUE(AllZero(r.offsets, sizeof r.offsets)) << r.name;
        EXPECT_TRUE(AllZero(r.params, sizeof r.params)) << r.name;
        EXPECT_EQ(r.size, 0u) << r.name;
        EXPECT_EQ(r.mask, 0u) << r.name;
        EXPECT_EQ(r.variable, VariableId::None) << r.name;
        EXPECT_EQ(r.handler, HandlerId::None) << r.name;
        EXPECT_EQ(r.handlerArg, 0) << r.name;
    }
    // The count follows from the layout: 4 rows among the first 97, plus indexes 97 to 287, which
    // are 191 rows, make 195. Adding a macro row changes this number, the 288 and the positions
    // above.
    EXPECT_EQ(macroRows, 195);
}

// Checks rules that hold across the whole table, so a new row is covered without a test of its
// own. The messages carry the row's name, since a failure in the loop would otherwise not tell
// which row broke the rule.
TEST_F(SwitchTableTest, EveryRowIsWellFormedForItsKind) {
    for (int i = 0; i < corv::kSwitchTableRows; ++i) {
        const FunctionRow& r = SwitchTable[i];
        const uint32_t kind = static_cast<uint32_t>(r.kind);
        EXPECT_LE(kind, corv::kLastFunctionKind) << r.name;

        // Flag bits outside the named ones appear only where the low
        // half of the word is a command code or an alternate mask.
        uint32_t flagBits = r.flags;
        // When LowBitsAreData is set, the low bits hold a number whose bits may match no named
        // flag. They are cleared from the copy first, so that only real flag bits are held against
        // AllKnown.
        if (r.flags & F::LowBitsAreData) flagBits &= ~F::LowDataBits;
        EXPECT_EQ(flagBits & ~F::AllKnown, 0u) << r.name;

        // The offset list has no gaps, and its values have a size (the cowl
        // flap ratio is always a double and keeps size 0).
        const auto offsets = OffsetList(r);
        // Starts where OffsetList stopped and requires zeros from there on. With offsets 0x0892,
        // 0, 0x09C2 the list has one entry, and k = 2 then finds the stray value that a reader
        // stopping at the first 0 would miss.
        for (size_t k = offsets.size(); k < static_cast<size_t>(corv::kRowOffsets); ++k) {
            EXPECT_EQ(r.offsets[k], 0u) << r.name << " offset " << k;
        }
        EXPECT_TRUE(r.size == 0 || r.size == 1 || r.size == 2 || r.size == 4 || r.size == 8) << r.name;
        if (!offsets.empty() && r.kind != FunctionKind::StepRatio) {
            EXPECT_NE(r.size, 0u) << r.name;
        }
        // The converse of the check above: a row with nowhere to write must not state a size.
        // Apart from StepRatio, a row thus has a size exactly when it has offsets.
        if (offsets.empty()) {
            EXPECT_EQ(r.size, 0u) << r.name;
        }

        // Only the variable kinds name a variable, and they all do.
        const bool variableKind = r.kind == FunctionKind::SetVariable || r.kind == FunctionKind::VariableBits;
        // Comparing the two conditions for equality tests both directions at once: a variable kind
        // without a variable fails, and so does another kind that names one.
        EXPECT_EQ(r.variable != VariableId::None, variableKind) << r.name;
        EXPECT_LT(static_cast<uint32_t>(r.variable), static_cast<uint32_t>(VariableId::Count)) << r.name;

        // Handlers are run for SetValue and the handler kinds only.
        const bool handlerKind = r.kind == FunctionKind::HandlerStep || r.kind == FunctionKind::HandlerRepeat ||
                                 r.kind == FunctionKind::CallHandler;
        if (handlerKind) {
            EXPECT_NE(r.handler, HandlerId::None) << r.name;
        }
        // For SetValue a handler is optional: Battery has one and Alternator has none. The handler
        // kinds must have one, which the check before this covers.
        if (r.handler != HandlerId::None) {
            EXPECT_TRUE(handlerKind || r.kind == FunctionKind::SetValue) << r.name;
        }

        // Nothing is stored, nor any macro known, before the module runs.
        EXPECT_EQ(r.target, 0u) << r.name;
        EXPECT_EQ(r.macroMask, 0u) << r.name;
        // SetUp has just reset the table, so this and the two checks above also require that the
        // rows ResetSwitchTable puts back carry no run-time state.
        EXPECT_TRUE(AllZero(r.lastValue, sizeof r.lastValue)) << r.name;
    }
}

TEST_F(SwitchTableTest, BatteryIsFunction40WritingFourBytesAt281C) {
    const FunctionRow& r = RowNamed("Battery");
    EXPECT_EQ(r.id, 40u);
    EXPECT_EQ(r.kind, FunctionKind::SetValue);
    EXPECT_EQ(r.flags, F::UnitOr | F::Scan | F::Boolean);
    EXPECT_EQ(OffsetList(r), std::vector<uint16_t>{0x281C});
    EXPECT_EQ(r.size, 4u);
    EXPECT_EQ(r.handler, HandlerId::OutputsPowerOff);
    EXPECT_EQ(r.handlerArg, 1);
    // Battery must stay usable without power; it is what brings power back.
    EXPECT_EQ(r.flags & F::NeedsPower, 0u);

    // Avionics runs the same handler as Battery, and only handlerArg tells the two apart: 1 for
    // Battery, 0 for Avionics. Exchanging the arguments would exchange what the handler is told.
    const FunctionRow& avionics = RowNamed("Avionics");
    EXPECT_EQ(avionics.handler, HandlerId::OutputsPowerOff);
    EXPECT_EQ(avionics.handlerArg, 0);
}

// The five rows write to the same two-byte word at 0x0D0C, so the mask alone separates them. Nav's
// 0x0023 is bits 0, 1 and 5, and bit 1 is also Beacon's 0x0002; the other three masks are single
// bits that no other row here uses.
TEST_F(SwitchTableTest, ExteriorLightsShareOneWordWithTheirOwnBits) {
    struct Light {
        const char* name;
        uint32_t id;
        uint16_t mask;
    };
    static constexpr Light kLights[] = {
        {"LandingLight", 18, 0x0004},
        {"Nav",           5, 0x0023},
        {"Strobe",        6, 0x0010},
        {"TaxiLight",    19, 0x0008},
        {"Beacon",        7, 0x0002},
    };
    for (const Light& l : kLights) {
        const FunctionRow& r = RowNamed(l.name);
        EXPECT_EQ(r.id, l.id) << l.name;
        EXPECT_EQ(r.kind, FunctionKind::SetBits) << l.name;
        EXPECT_EQ(OffsetList(r), std::vector<uint16_t>{0x0D0C}) << l.name;
        EXPECT_EQ(r.size, 2u) << l.name;
        EXPECT_EQ(r.mask, l.mask) << l.name;
        EXPECT_EQ(r.flags, F::Scan) << l.name;
    }
}

// The vectors are compared element by element, so the order of the six offsets is fixed along with
// their values. Sorting the list by address would fail this test.
TEST_F(SwitchTableTest, AntiIceWritesSixOffsetsInOrderToAllUnits) {
    const FunctionRow& r = RowNamed("AntiIce");
    EXPECT_EQ(r.id, 15u);
    EXPECT_EQ(r.kind, FunctionKind::SetValue);
    EXPECT_EQ(OffsetList(r), (std::vector<uint16_t>{0x337C, 0x337D, 0x08B2, 0x094A, 0x09E2, 0x0A7A}));
    EXPECT_EQ(r.size, 1u);
    EXPECT_EQ(r.flags, F::SlowScan | F::Scan | F::AllUnits | F::Boolean);
}

TEST_F(SwitchTableTest, AlternatorGangsFourEngines) {
    const FunctionRow& r = RowNamed("Alternator");
    EXPECT_EQ(r.id, 41u);
    EXPECT_EQ(r.kind, FunctionKind::SetValue);
    EXPECT_EQ(OffsetList(r), (std::vector<uint16_t>{0x3B78, 0x3AB8, 0x39F8, 0x3938}));
    EXPECT_EQ(r.size, 4u);
    // These three flags together are the 0x400090 that ResetRestoresTheLoadTimeRows expects for
    // this same row, so a change here has to be made there too.
    EXPECT_EQ(r.flags, F::Scan | F::AllUnits | F::Boolean);
    EXPECT_EQ(r.handler, HandlerId::None);
}

// A single one-byte offset serves the units through separate bits, which leaves room for eight.
// That is why this row has no list of offsets and no AllUnits flag, unlike Alternator.
TEST_F(SwitchTableTest, FuelBoostIsOneBitPerUnitInOneByte) {
    const FunctionRow& r = RowNamed("FuelBoost");
    EXPECT_EQ(r.id, 34u);
    EXPECT_EQ(r.kind, FunctionKind::UnitBit);
    EXPECT_EQ(OffsetList(r), std::vector<uint16_t>{0x3125});
    EXPECT_EQ(r.size, 1u);
    EXPECT_EQ(r.flags, F::Scan | F::Boolean);
}

TEST_F(SwitchTableTest, FlapsRepeatTheirControlThroughMapThree) {
    const FunctionRow& r = RowNamed("Flaps");
    EXPECT_EQ(r.id, 11u);
    EXPECT_EQ(r.kind, FunctionKind::RepeatControl);
    // ValueMap is a field of several bits holding a map number, so it is masked out and compared
    // with 3; a test for non-zero would accept another map. Map 3 sends 0, 1, 2 to 0, 1, 2, so the
    // three positions pass through unchanged.
    EXPECT_EQ(r.flags & F::ValueMap, 3u);
    EXPECT_NE(r.flags & F::QuickRepeat, 0u);
    EXPECT_TRUE(OffsetList(r).empty());
    EXPECT_EQ(r.params[0], 0x100DFu);
    EXPECT_EQ(r.params[4], 0x100DEu);
    // Only slots 0 and 4 are filled. The others must stay 0, so moving a value to a neighbouring
    // slot fails even though the value itself is right.
    for (int k : {1, 2, 3, 5, 6, 7}) EXPECT_EQ(r.params[k], 0u) << k;
}

TEST_F(SwitchTableTest, RadioRowsNameTheirVariablesAndWatchItems) {
    const FunctionRow& com1On = RowNamed("Com1On");
    EXPECT_EQ(com1On.kind, FunctionKind::VariableBits);
    EXPECT_EQ(com1On.variable, VariableId::radioOffBits);
    EXPECT_EQ(com1On.mask, 0x0001u);
    EXPECT_EQ(com1On.params[0], 4u);
    EXPECT_EQ(com1On.params[1], 38u);

    // Com1On and Com2On share the variable radioOffBits and differ by mask, bit 0 and bit 1. Equal
    // masks would make the two rows act on the same bit.
    const FunctionRow& com2On = RowNamed("Com2On");
    EXPECT_EQ(com2On.variable, VariableId::radioOffBits);
    EXPECT_EQ(com2On.mask, 0x0002u);

    // Swapping stays possible while the radio is off: no ComRadio here.
    const FunctionRow& com1Swap = RowNamed("Com1Swap");
    EXPECT_EQ(com1Swap.kind, FunctionKind::SwapFrequencies);
    EXPECT_EQ(com1Swap.flags & F::ComRadio, 0u);

    EXPECT_EQ(RowNamed("Nav2Radial").variable, VariableId::navRadialBits);
    EXPECT_EQ(RowNamed("DmeRmi").variable, VariableId::dmeRmiSelect);
    EXPECT_EQ(RowNamed("TxpndrMode").variable, VariableId::transponderMode);
    EXPECT_EQ(RowNamed("AdfBfo").variable, VariableId::adfBfo);
}

// Gathers the names of the rows that carry each flag and compares the complete lists, so the test
// fails both when a flag is lost and when it turns up on another row. The names are in table
// order, which puts DmeMode1 before DmeRmi.
TEST_F(SwitchTableTest, SingleUseFlagsSitOnTheirOwnRows) {
    std::vector<std::string> altitudeSync, dmeGroup, magneto, unitOr;
    for (int i = 0; i < corv::kSwitchTableRows; ++i) {
        const FunctionRow& r = SwitchTable[i];
        // In these rows the low bits are a number, and a bit of it could coincide with one of the
        // flags below. Without this skip such a row could be listed by accident.
        if (r.flags & F::LowBitsAreData) continue;
        if (r.flags & F::AltitudeSync) altitudeSync.push_back(r.name);
        if (r.flags & F::DmeGroup) dmeGroup.push_back(r.name);
        if (r.flags & F::Magneto) magneto.push_back(r.name);
        if (r.flags & F::UnitOr) unitOr.push_back(r.name);
    }
    EXPECT_EQ(altitudeSync, std::vector<std::string>{"ApAltitude"});
    EXPECT_EQ(RowNamed("ApAltitude").id, 48u);
    EXPECT_EQ(dmeGroup, (std::vector<std::string>{"DmeMode1", "DmeRmi"}));
    EXPECT_EQ(magneto, std::vector<std::string>{"Magneto"});
    EXPECT_EQ(unitOr, std::vector<std::string>{"Battery"});

    const FunctionRow& mag = RowNamed("Magneto");
    EXPECT_EQ(mag.id, 43u);
    EXPECT_EQ(mag.kind, FunctionKind::SetValue);
    EXPECT_EQ(mag.flags, F::Scan | F::Magneto | F::AllUnits | F::QuickRepeat);
    EXPECT_EQ(OffsetList(mag), (std::vector<uint16_t>{0x0892, 0x092A, 0x09C2, 0x0A5A}));
    EXPECT_EQ(mag.size, 2u);
}

TEST_F(SwitchTableTest, PoweredAutopilotAndAudioRows) {
    const FunctionRow& apFd = RowNamed("ApFd");
    EXPECT_EQ(apFd.kind, FunctionKind::ToggleValue);
    EXPECT_NE(apFd.flags & F::NeedsPower, 0u);

    const FunctionRow& apHdg = RowNamed("ApHdg");
    EXPECT_EQ(apHdg.kind, FunctionKind::ToggleValue);
    EXPECT_EQ(OffsetList(apHdg), std::vector<uint16_t>{0x07C8});
    EXPECT_EQ(apHdg.size, 4u);

    for (const char* name : {"AudCom1Mic", "AudCom2", "AudNav1", "AudAdf", "AudTest"}) {
        EXPECT_NE(RowNamed(name).flags & F::NeedsPower, 0u) << name;
    }
    // Comparing the masked value with the whole of MicSelect demands that its full set of bits is
    // present, where a test for non-zero would be satisfied by one of them. ReceiveSelect is
    // checked the same way.
    EXPECT_EQ(RowNamed("AudCom1Mic").flags & F::MicSelect, F::MicSelect);
    EXPECT_EQ(RowNamed("AudCom1").flags & F::ReceiveSelect, F::ReceiveSelect);
    EXPECT_EQ(RowNamed("AutoBrake").handler, HandlerId::StoreAutoBrake);
}

// Each entry lists what the inputs 0, 1 and 2 become. Map 1, for example, turns 0 into 2, 1 into 0
// and 2 into 1, while map 7 gives 2 for all three.
TEST_F(SwitchTableTest, ValueMapsReorderThreePositions) {
    struct Expect {
        uint32_t map;
        uint8_t out0, out1, out2;
    };
    static constexpr Expect kMaps[] = {
        {1, 2, 0, 1},
        {2, 0, 2, 1},
        {3, 0, 1, 2},
        {4, 2, 1, 0},
        {5, 1, 2, 0},
        {6, 1, 0, 2},
        {7, 2, 2, 2},
    };
    // An ASSERT, because the loop indexes ValueMapTable by map number; with fewer rows it would
    // read past the end, so the test has to stop here.
    ASSERT_EQ(std::size(corv::ValueMapTable), std::size(kMaps));
    for (const Expect& e : kMaps) {
        // Map numbers start at 1, so map 1 sits at index 0 and map 7 at index 6. The row's own
        // number is checked to keep position and number in step.
        EXPECT_EQ(corv::ValueMapTable[e.map - 1].map, e.map);
        EXPECT_EQ(corv::MapValue(e.map, 0), e.out0) << "map " << e.map;
        EXPECT_EQ(corv::MapValue(e.map, 1), e.out1) << "map " << e.map;
        EXPECT_EQ(corv::MapValue(e.map, 2), e.out2) << "map " << e.map;
    }
}

TEST_F(SwitchTableTest, ResetRestoresTheLoadTimeRows) {
    // Takes a reference into the global table itself, so the writes below change the live row that
    // the lookups return. They touch a flag, the target, the macro mask and one stored value, so a
    // reset that restored only some of these fields would fail.
    FunctionRow& alt = SwitchTable[corv::FindSwitchRowIndex(41)];
    alt.flags &= ~F::AllUnits;
    alt.target = 7;
    alt.macroMask = 0x3;
    alt.lastValue[2] = 9;
    // Changes a second row as well, so that a reset limited to one row would not pass.
    SwitchTable[corv::FindSwitchRowIndex(64)].handlerArg = -1;

    // Called inside the test because the fixture's own reset in TearDown runs only after the
    // checks below.
    corv::ResetSwitchTable();

    const FunctionRow* r = corv::FindSwitchRow(41);
    ASSERT_NE(r, nullptr);
    // Written as a number and not as flag names, so the expected value does not depend on the
    // constants. It includes AllUnits, which was cleared above and must be back.
    EXPECT_EQ(r->flags, 0x400090u);
    EXPECT_EQ(r->target, 0u);
    EXPECT_EQ(r->macroMask, 0u);
    EXPECT_EQ(r->lastValue[2], 0u);
    EXPECT_EQ(corv::FindSwitchRow(64)->handlerArg, 0);
}

}  // namespace
