// The watched simulator state: direct pointers, change marks, conversions and
// the aircraft-change reload, on the stand-in interface module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "config/aircraft_change.h"
#include "config/settings.h"
#include "hid/device.h"
#include "base/module.h"
#include "base/watch_table.h"
#include "platform/sim/sim_faults.h"
#include "platform/sim/sim_hid.h"
#include "rig.h"

namespace {

using corv::WatchChanged;
using corv::WatchPrevious;
using corv::WatchValue;

// The product number goes in as four lower-case hex digits, so 0xB200 gives "pid_b200". device()
// compares whole paths, so a panel plugged by PlugPanel() can only be found again with a path
// built here.
std::string PathOf(uint16_t product) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "\\\\?\\hid#vid_0689&pid_%04x#1", product);
    return buf;
}

void PlugPanel(uint16_t product) {
    sim::VirtualDevice v;
    v.path = PathOf(product);
    v.productId = product;
    sim::PlugDevice(v);
}

// The watch table, the settings and the device list are globals, so the table is reset on both
// sides of a test. A test changes simulator bytes with the set helpers, calls pass(), then looks
// at the copied marks and at the values left in the table.
class Watch : public ::testing::Test {
protected:
    void SetUp() override { corv::ResetWatchTable(); }
    // The driver is ended first, because the thread count means something only after it has
    // stopped. The started check skips this for a test that never started it or has already called
    // MyEnder() itself.
    void TearDown() override {
        if (corv::g_module.started) MyEnder();
        EXPECT_EQ(sim::LiveThreads(), 0);
        corv::ResetWatchTable();
    }

    // Starts the driver (with this INI text, when given), takes the table's
    // pointers and raises the ready flag, so passes examine the rows; a first
    // pass takes in the start-up writes (0x0358 is row 27).
    void start(const std::string& ini = "") {
        if (!ini.empty()) {
            // Binary mode keeps the "\r\n" of the given text as written. The stream closes at the
            // end of this block, so the file is complete on disk before the driver starts.
            std::ofstream out(d.folder() + "/" + corv::variant::kModuleName + ".ini", std::ios::binary);
            out << ini;
        }
        d.start();
        corv::BuildWatchTable();
        setReady(1);
        pass();
    }
    void setReady(uint32_t v) { sim::SetState(0x11D4, &v, 4); }
    void set8(uint32_t offset, uint8_t v) { sim::SetState(offset, &v, 1); }
    void set16(uint32_t offset, uint16_t v) { sim::SetState(offset, &v, 2); }
    void set32(uint32_t offset, uint32_t v) { sim::SetState(offset, &v, 4); }
    // Always writes exactly length bytes: "Cessna 172" with length 256 becomes 10 characters and
    // 246 zeros, which wipes any longer text left there. A text of length bytes or more is cut and
    // gets no terminator.
    void setText(uint32_t offset, const std::string& text, uint32_t length) {
        std::vector<char> bytes(length, 0);
        std::memcpy(bytes.data(), text.data(), std::min<size_t>(text.size(), length));
        sim::SetState(offset, bytes.data(), length);
    }
    // One turn as the output refresh makes it: refresh, then clear the marks.
    void pass() {
        corv::RefreshWatchedState();
        marks.clear();
        // The marks have to be copied before they are cleared, since WatchChanged() reads zero
        // afterwards. Values and previous bytes stay in the table, so tests read those directly.
        for (int i = 0; i < corv::kWatchSlots; ++i) marks.push_back(WatchChanged(i));
        corv::SetAllWatchMarks(0);
    }
    // Works on the copy from the last pass, in ascending row order, so a test can compare the
    // whole list and also catch a neighbouring row marked by mistake.
    std::vector<int> changedRows() const {
        std::vector<int> rows;
        for (int i = 0; i < static_cast<int>(marks.size()); ++i)
            if (marks[i]) rows.push_back(i);
        return rows;
    }
    // Settings loads since the journal was cleared: each reads the aircraft
    // name once (the INI file has sections after the first load).
    size_t reloads() const {
        auto reads = sim::TethraCalls(sim::TethraCall::Read);
        return std::count_if(reads.begin(), reads.end(), [](const sim::TethraCall& c) { return c.offset == 0x3D00; });
    }
    // Counts lines, not occurrences, over the whole log. Expected numbers are therefore running
    // totals, not what the latest step added.
    int count(const std::string& needle) const {
        auto lines = d.logLines();
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(needle) != std::string::npos;
        }));
    }
    static corv::HidDevice* device(const std::string& path) {
        for (corv::HidDevice* x = corv::g_devices.head; x; x = x->next)
            if (path == x->path) return x;
        return nullptr;
    }
    // The condition is tested before the clock moves, so one that already holds costs no simulated
    // time. Otherwise the clock goes forward at most 50 times by 20, 1000 in all, and a longer
    // wait without moving it gives the driver's threads a last chance.
    bool advanceUntil(const std::function<bool()>& cond) {
        for (int step = 0; step < 50; ++step) {
            if (sim::WaitFor(cond, 20)) return true;
            sim::Advance(20);
        }
        return sim::WaitFor(cond, 2000);
    }

    // One entry per slot from the latest pass(), kept because the table's own marks are zero again
    // by the time a test looks. Empty until the first pass.
    std::vector<uint32_t> marks;
    rig::Driver d;
};

TEST_F(Watch, BuildTakesAPointerForEveryWatchedRowThenTheReadyFlag) {
    d.start();
    sim::ClearTethraJournal();
    corv::BuildWatchTable();
    auto asks = sim::TethraCalls(sim::TethraCall::Addr);
    // This has to be an assertion that stops the test: asks[i] and asks[76] are indexed below. The
    // journal was cleared after the start, so only the requests of the build are counted, in row
    // order.
    ASSERT_EQ(asks.size(), 77u) << "rows 0..75 and the ready flag";
    const uint8_t* state = sim::TethraState();
    for (int i = 0; i < 76; ++i) {
        const corv::WatchRow& r = corv::WatchTable[i];
        EXPECT_EQ(asks[i].offset, r.offset) << "row " << i;
        // Used only for rows whose size is 0. The short five-byte texts carry their size in the
        // table and ask for just that.
        const uint32_t text = i == 63 ? 256u : 252u;
        EXPECT_EQ(asks[i].count, r.size ? r.size : text) << "row " << i << ": a text row asks for its whole text";
        EXPECT_EQ(r.pointer, state + r.offset) << "row " << i;
    }
    EXPECT_EQ(asks[76].offset, 0x11D4u);
    EXPECT_EQ(asks[76].count, 4u);
    EXPECT_EQ(corv::ReadyFlagPointer, state + 0x11D4);
    for (int i = 76; i < corv::kWatchTableRows; ++i) EXPECT_EQ(corv::WatchTable[i].pointer, nullptr) << "row " << i;
}

TEST_F(Watch, ARowTheModuleCannotCoverFullyGetsNoPointerAndNeverChanges) {
    struct Case {
        uint32_t offset;
        uint32_t size;
        bool pointer;
    };
    // The edge is the end of the state at 0x10000. Four bytes at 0xFFFC end exactly there and fit;
    // four at 0xFFFE would end at 0x10002, and then the row gets nothing, not a shortened pointer.
    const Case cases[] = {
        {0xFFFC, 4, true}, {0xFFFE, 4, false}, {0xFFFF, 1, true},  {0xFFFF, 2, false},
        {0xFFFF, 0, true} /* a text row needs one byte */,          {0x10000, 1, false},
    };
    start();
    for (const Case& c : cases) {
        // The reset puts row 75 back and forgets the stored values, so each case starts from zero.
        // The row is altered before the build because the build is what turns offset and size into
        // a pointer.
        corv::ResetWatchTable();
        corv::WatchTable[75].offset = c.offset;
        corv::WatchTable[75].size = c.size;
        corv::BuildWatchTable();
        EXPECT_EQ(corv::WatchTable[75].pointer != nullptr, c.pointer) << std::hex << c.offset << " size " << c.size;
        // The value checks below suit rows of a fixed size only. Skipping offsets at or past the
        // end also keeps the unsigned kStateSize - offset from being zero or wrapping round.
        if (c.size == 0 || c.offset >= sim::kStateSize) continue;
        const uint8_t bytes[4] = {0x5A, 0x5A, 0x5A, 0x5A};
        // The write is cut at the end of the state: 0xFFFE gets two bytes, 0xFFFF one. The bytes
        // thus do change even for a row without a pointer, so a missing mark comes from the
        // missing pointer.
        sim::SetState(c.offset, bytes, std::min<uint32_t>(4, sim::kStateSize - c.offset));
        pass();
        EXPECT_EQ(marks[75], c.pointer ? 1u : 0u) << std::hex << c.offset << " size " << c.size;
        EXPECT_EQ(WatchValue(75) != 0, c.pointer);
        const uint8_t zeros[4] = {};
        sim::SetState(c.offset, zeros, std::min<uint32_t>(4, sim::kStateSize - c.offset));
    }
}

// A grant the module refused at start (found by corvane-sim --explore: the
// aircraft name's, after which no aircraft change was ever noticed) is asked
// for again a second later - not on every pass - and the row then serves as
// if it had been granted at start.
TEST_F(Watch, ARowWhoseGrantWasRefusedAtStartIsAskedForAgain) {
    struct Case {
        const char* what;
        int row;
    };
    const Case cases[] = {{"the aircraft name", corv::kAircraftNameRow}, {"the right gear leg", 26}};
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t offset = corv::WatchTable[c.row].offset;
        // The row's ask among the build's, counted from 1.
        sim::ClearTethraJournal();
        corv::BuildWatchTable();
        const auto asks = sim::TethraCalls(sim::TethraCall::Addr);
        const auto at = std::find_if(asks.begin(), asks.end(), [&](const sim::TethraCall& a) { return a.offset == offset; });
        ASSERT_NE(at, asks.end());
        sim::fault::Plan plan;
        plan.rules.push_back(sim::fault::Rule{sim::fault::Site::TethraGrantNone, static_cast<uint64_t>(at - asks.begin()) + 1, 0});
        corv::ResetWatchTable();
        sim::fault::SetPlan(plan);
        corv::BuildWatchTable();
        sim::fault::ClearPlan();
        ASSERT_EQ(sim::fault::Injected(sim::fault::Site::TethraGrantNone), 1u);
        ASSERT_FALSE(corv::WatchResolved(c.row));
        setReady(1);
        pass();

        if (c.row == corv::kAircraftNameRow)
            setText(offset, "Boeing 737-800", 256);
        else
            set32(offset, 0x3FFF);  // down and locked
        sim::ClearTethraJournal();
        pass();
        EXPECT_TRUE(sim::TethraCalls(sim::TethraCall::Addr).empty()) << "not asked again on every pass";
        EXPECT_FALSE(corv::WatchResolved(c.row));

        sim::Advance(1000);
        corv::RefreshNowMs();
        sim::ClearTethraJournal();
        pass();
        ASSERT_TRUE(corv::WatchResolved(c.row)) << "asked again a second later";
        if (c.row == corv::kAircraftNameRow) {
            EXPECT_EQ(reloads(), 1u) << "the aircraft change is noticed";
            EXPECT_STREQ(corv::g_settings.aircraftName, "Boeing 737-800");
        } else {
            EXPECT_NE(marks[c.row], 0u);
            EXPECT_EQ(WatchValue(c.row), 0x3FFFu);
        }
        sim::ClearTethraJournal();
        pass();
        EXPECT_TRUE(sim::TethraCalls(sim::TethraCall::Addr).empty()) << "granted: not asked again";
    }
}

TEST_F(Watch, TheWalksStopAtTheFirstRowWithoutAnOffset) {
    start();
    corv::ResetWatchTable();
    // Zero is the offset of a storage row, so this makes row 10 look like the first of them. Rows
    // 11 to 75 keep their offsets but are out of reach for both the build and the refresh.
    corv::WatchTable[10].offset = 0;
    corv::BuildWatchTable();
    for (int i = 0; i < 10; ++i) EXPECT_NE(corv::WatchTable[i].pointer, nullptr) << "row " << i;
    for (int i = 10; i < corv::kWatchSlots; ++i) EXPECT_EQ(corv::WatchTable[i].pointer, nullptr) << "row " << i;

    // A row that has a pointer but stands after the first storage row is not
    // examined either.
    corv::WatchTable[12].pointer = sim::TethraState() + 0x0C2E;
    // Each write lies inside a watched row: 12, 15 and 9. Row 12 even has a pointer, set by hand,
    // so only the stop at row 10 explains why row 9 alone is marked.
    set8(0x0C2E, 0x41);
    set16(0x0354, 0x1234);  // row 15
    set8(0x034C, 0x77);     // row 9, before the storage row
    pass();
    EXPECT_EQ(changedRows(), std::vector<int>{9});
    set8(0x0C2E, 0);
}

TEST_F(Watch, StorageRowsKeepWhatOtherPartsStoreAndMarksCoverAllSlots) {
    start();
    // Rows 77 and 78 have offset 0, so a refresh neither overwrites nor marks them. Storing a
    // value does not raise a mark by itself, as the empty list below shows.
    corv::SetWatchValue(77, 0x0100);
    corv::SetWatchValue(78, 0x0001);
    pass();
    EXPECT_EQ(WatchValue(77), 0x0100u);
    EXPECT_EQ(WatchValue(78), 0x0001u);
    EXPECT_TRUE(changedRows().empty());

    // Unlike the refresh, setting all marks does not stop at the first storage row. It covers
    // every slot but must leave the end row, at index kWatchSlots, alone.
    corv::SetAllWatchMarks(255);
    for (int i = 0; i < corv::kWatchSlots; ++i) EXPECT_EQ(WatchChanged(i), 255u) << "row " << i;
    EXPECT_EQ(corv::WatchTable[corv::kWatchSlots].changed, 0u) << "the end row is not a slot";
    EXPECT_EQ(corv::WatchTable[corv::kWatchSlots].offset, corv::kWatchEndOffset);
    corv::SetAllWatchMarks(0);
    for (int i = 0; i < corv::kWatchSlots; ++i) EXPECT_EQ(WatchChanged(i), 0u) << "row " << i;
}

TEST_F(Watch, RowsNamedByThePanelsSitAtTheirOffsets) {
    struct Case {
        int row;
        uint32_t offset;
        uint32_t size;
        uint32_t conversion;
    };
    // Neighbouring texts touch: row 11 starts at 0x0C29 and has 5 bytes, so row 12 starts at
    // 0x0C2E. A wrong size would make one row react to the next one's bytes.
    const Case cases[] = {
        {4, 0x034E, 2, 0},  {5, 0x0350, 2, 0},  {6, 0x0C50, 2, corv::kConvAngle},
        {7, 0x0352, 2, 0},  {8, 0x0C60, 2, corv::kConvAngle},                {9, 0x034C, 2, 0},
        {10, 0x0356, 2, 0}, {11, 0x0C29, 5, 0}, {12, 0x0C2E, 5, 0},           {13, 0x0C33, 5, 0},
        {14, 0x0C38, 5, 0}, {15, 0x0354, 2, 0}, {17, 0x07D0, 4, 0},           {24, 0x0BEC, 4, 0},
        {25, 0x0BF0, 4, 0}, {26, 0x0BF4, 4, 0}, {37, 0x3118, 2, 0},           {38, 0x311A, 2, 0},
        {39, 0x311C, 2, 0}, {40, 0x311E, 2, 0}, {41, 0x3120, 2, 0},           {42, 0x3103, 1, 0},
        {54, 0x0B6A, 1, 0}, {55, 0x281C, 4, 0}, {57, 0x07D4, 4, corv::kConvFixedMetres},
        {61, 0x3324, 4, corv::kConvMetres},     {63, 0x3D00, 0, 0},           {64, 0x3F04, 0, 0},
    };
    for (const Case& c : cases) {
        const corv::WatchRow& r = corv::WatchTable[c.row];
        EXPECT_EQ(r.offset, c.offset) << "row " << c.row;
        EXPECT_EQ(r.size, c.size) << "row " << c.row;
        EXPECT_EQ(r.conversion, c.conversion) << "row " << c.row;
    }
    int conversions = 0;
    // Counting over the whole table catches a conversion added to a row that the cases above do
    // not list.
    for (const corv::WatchRow& r : corv::WatchTable) conversions += r.conversion != 0;
    EXPECT_EQ(conversions, 4) << "rows 6, 8, 57 and 61 only";
    // The walks end at the first zero offset, so one before row 76 would silently cut off all rows
    // after it, and a nonzero one from 76 on would turn storage into a watched row.
    for (int i = 0; i < corv::kWatchSlots; ++i) EXPECT_EQ(corv::WatchTable[i].offset == 0, i >= 76) << "row " << i;
}

TEST_F(Watch, OnlyTheBytesOfARowMarkIt) {
    struct Case {
        uint32_t offset;
        std::vector<int> rows;
    };
    const Case cases[] = {
        {0x0BAD, {0}},   // high byte of a 2-byte row
        {0x0C2D, {11}},  // last byte of a 5-byte text
        {0x0C2E, {12}},  // first byte of the next one
        {0x0C4D, {}},    // just past a 1-byte row
        {0x3104, {}},    // just past another
        {0x07D7, {57}},  // top byte of the fixed-point altitude
        {0x0BEE, {24}},  // a gear leg's upper half counts too
        {0x0BF0, {25}},
        {0x43FF, {75}},
    };
    start();
    for (const Case& c : cases) {
        set8(c.offset, 0x5A);
        pass();
        EXPECT_EQ(changedRows(), c.rows) << std::hex << c.offset;
        set8(c.offset, 0);
        // Takes in the return to zero; without this pass the next case would find this row marked
        // as well.
        pass();
    }
    set8(0x0C2D, 0x5A);
    pass();
    // The byte at 0x0C2D is the fifth of row 11, index 4. It marks the row and shows in
    // WatchBytes(), yet lies outside the four bytes that WatchValue() returns.
    EXPECT_EQ(corv::WatchBytes(11)[4], 0x5A);
    EXPECT_EQ(WatchValue(11), 0u) << "val() of a text holds its first four bytes";
}

// A quiet pass compares the rows in stretches of adjacent bytes: a change in
// any byte of any row, at a stretch's start, inside it or where its last
// load overlaps the one before, still marks that row and no other.
TEST_F(Watch, EveryByteOfEveryPlainRowMarksItsRowAfterQuietPasses) {
    start();
    pass();
    ASSERT_TRUE(changedRows().empty());
    for (int row = 0; row < 76; ++row) {
        const corv::WatchRow r = corv::WatchTable[row];
        if (r.size == 0 || r.conversion != corv::kConvNone || (row >= 24 && row <= 26)) continue;
        for (uint32_t b = 0; b < r.size; ++b) {
            const uint32_t offset = r.offset + b;
            const uint8_t was = sim::TethraState()[offset];
            set8(offset, static_cast<uint8_t>(was ^ 0xA5));
            pass();
            EXPECT_EQ(changedRows(), std::vector<int>{row}) << "row " << row << " byte " << b;
            set8(offset, was);
            pass();
            EXPECT_EQ(changedRows(), std::vector<int>{row}) << "row " << row << " byte " << b << " put back";
            pass();
            EXPECT_TRUE(changedRows().empty()) << "row " << row << " byte " << b << " at rest";
        }
    }
}

TEST_F(Watch, GearLegsFollowTheThreeStateRule) {
    struct Step {
        uint32_t raw;
        uint32_t changed;
        uint32_t value;
        uint8_t previous;
    };
    struct Sequence {
        const char* name;
        std::vector<Step> steps;
    };
    // 0 and 16383 are settled positions and are marked once. At 8000 every pass marks the row: the
    // stored value goes 0, 0x0FFF, 8000, 0x0FFF, 8000, so it differs each time though the raw
    // value stands still. The previous byte is the low byte of the value replaced: 0xFF from
    // 0x0FFF, 0x40 from 8000 (0x1F40). It stays as it was on a pass without a change. With only
    // the upper half set, the row behaves like a plain value.
    const Sequence sequences[] = {
        {"up, up, down", {{0, 0, 0, 0}, {0, 0, 0, 0}, {16383, 1, 0x3FFF, 0}, {16383, 0, 0x3FFF, 0}}},
        {"in transit", {{8000, 1, 0x0FFF, 0}, {8000, 1, 8000, 0xFF}, {8000, 1, 0x0FFF, 0x40}, {8000, 1, 8000, 0xFF}}},
        {"transit, then down", {{8000, 1, 0x0FFF, 0}, {16383, 1, 0x3FFF, 0xFF}, {16383, 0, 0x3FFF, 0xFF}}},
        {"down, then up", {{16383, 1, 0x3FFF, 0}, {0, 1, 0, 0xFF}, {0, 0, 0, 0xFF}}},
        {"upper half only", {{0x00010000, 1, 0x00010000, 0}, {0x00010000, 0, 0x00010000, 0}}},
    };
    start();
    for (int row = 24; row <= 26; ++row) {
        const uint32_t offset = corv::WatchTable[row].offset;
        for (const Sequence& s : sequences) {
            // Each sequence assumes a stored value and a previous byte of zero. The reset also
            // drops the pointers, so the table must be built again before the next pass.
            corv::ResetWatchTable();
            corv::BuildWatchTable();
            for (size_t k = 0; k < s.steps.size(); ++k) {
                const Step& step = s.steps[k];
                set32(offset, step.raw);
                pass();
                EXPECT_EQ(marks[row], step.changed) << "row " << row << ", " << s.name << ", pass " << k;
                EXPECT_EQ(WatchValue(row), step.value) << "row " << row << ", " << s.name << ", pass " << k;
                EXPECT_EQ(WatchPrevious(row), step.previous) << "row " << row << ", " << s.name << ", pass " << k;
            }
            set32(offset, 0);
        }
    }
    // Any other 4-byte row just follows the value.
    set32(0x07BC, 8000);
    // The same 8000 that keeps a gear leg changing is marked once here and then stays quiet.
    pass();
    EXPECT_EQ(marks[23], 1u);
    pass();
    EXPECT_EQ(marks[23], 0u);
    EXPECT_EQ(WatchValue(23), 8000u);
}

TEST_F(Watch, AValueStoredFromOutsideIsPutRightByTheNextPass) {
    // A part that stores into a watched row's value (SetWatchValue) leaves
    // it unlike the simulator: the next pass sees that, marks the row and
    // takes the simulator's value back, whatever kind of row it is, also
    // when nothing moved in the simulator.
    struct Case {
        int row;
        std::vector<uint8_t> raw;  // at the row's offset
        uint32_t value;            // what the row holds for it
        uint32_t stored;           // what is stored from outside
    };
    const Case cases[] = {
        {19, {0x21}, 0x21, 0x07},                                  // 1 byte
        {0, {0x34, 0x12}, 0x1234, 0x1235},                         // 2 bytes
        {16, {1, 2, 3, 4}, 0x04030201, 0},                         // 4 bytes
        {11, {1, 2, 3, 4, 5}, 0x04030201, 0x04030201 ^ 0x100},     // 5 bytes
        {24, {0xFF, 0x3F, 0, 0}, 0x3FFF, 0},                       // gear leg, down
        {6, {0x00, 0x40}, 90, 91},                                 // heading
        {57, {0x00, 0x00, 0x0A, 0x00}, 33, 34},                    // fixed-point metres
    };
    start();
    for (const Case& c : cases) {
        const uint32_t offset = corv::WatchTable[c.row].offset;
        sim::SetState(offset, c.raw.data(), static_cast<uint32_t>(c.raw.size()));
        pass();
        pass();
        ASSERT_EQ(WatchValue(c.row), c.value) << "row " << c.row;
        ASSERT_EQ(marks[c.row], 0u) << "row " << c.row;
        corv::SetWatchValue(c.row, c.stored);
        pass();
        EXPECT_EQ(marks[c.row], 1u) << "row " << c.row;
        EXPECT_EQ(WatchValue(c.row), c.value) << "row " << c.row;
        pass();
        EXPECT_EQ(marks[c.row], 0u) << "row " << c.row;
        const std::vector<uint8_t> zeros(c.raw.size(), 0);
        sim::SetState(offset, zeros.data(), static_cast<uint32_t>(zeros.size()));
        pass();
    }
}

TEST_F(Watch, HeadingRowsHoldWholeDegrees) {
    struct Case {
        uint16_t raw;
        uint32_t degrees;
    };
    // The result is raw * 360 / 65536 rounded to the nearest degree: 91 gives 0.4999 and so 0, 92
    // gives 0.505 and so 1. 0xFFFF gives 359.99, which becomes 360 and is not folded back to 0.
    const Case cases[] = {{0x4000, 90}, {0xFFFF, 360}, {0x8000, 180}, {0xC000, 270}, {91, 0}, {92, 1}, {0, 0}};
    start();
    for (int row : {6, 8}) {
        for (const Case& c : cases) {
            set16(corv::WatchTable[row].offset, c.raw);
            pass();
            EXPECT_EQ(WatchValue(row), c.degrees) << "row " << row << ", raw " << c.raw;
        }
    }
    // A move within the same degree changes nothing.
    set16(0x0C50, 0x4000);
    pass();
    // 0x4010 is 90.09 degrees and still rounds to 90. The comparison is made on the converted
    // value, so small movements of the raw heading cause no output.
    set16(0x0C50, 0x4010);
    pass();
    EXPECT_EQ(marks[6], 0u);
}

TEST_F(Watch, TheTargetAltitudeIsFixedPointMetresInFeet) {
    struct Case {
        int32_t raw;
        uint32_t feet;
    };
    // 65536 is one metre, 3.28 feet, giving 3; ten metres are 32.8, giving 33. Results round to
    // the nearest foot: 9988 is just over half a foot, 9987 just under, and 19975 is 0.99998.
    // Negative altitudes give 0.
    const Case cases[] = {
        {65536, 3},   {655360, 33},  {9988, 1},          {9987, 0},       {19975, 1}, {1, 0},
        {-1, 0},      {-9988, 0},    {-65536, 0},        {0x7FFFFFFF, 107507},       {0, 0},
    };
    start();
    for (const Case& c : cases) {
        set32(0x07D4, static_cast<uint32_t>(c.raw));
        pass();
        EXPECT_EQ(WatchValue(57), c.feet) << c.raw;
    }
}

TEST_F(Watch, TheMetresRowConvertsOnlyWhileItsOwnValueIsTwo) {
    struct Step {
        int32_t raw;
        uint32_t value;
    };
    // The order matters, because the value stored by the previous step decides. 100 after 2 is
    // converted, but that stores 328, so the next 100 is taken as it is. -5 after 2 gives 0; the
    // same -5 after that 0 is stored unconverted as 0xFFFFFFFB. After 0x00010002 the low half is
    // 2, so 10 becomes 33.
    const Step steps[] = {
        {100, 100},
        {2, 2},
        {100, 328},  // 328.584 after rounding, truncated
        {100, 100},
        {2, 2},
        {-5, 0},
        {-5, 0xFFFFFFFB},
        {2, 2},
        {0x7FFFFFFF, 0},  // past the 32-bit range
        {0x00010002, 0x00010002},
        {10, 33},  // the low 16 bits decide
    };
    start();
    for (size_t k = 0; k < std::size(steps); ++k) {
        set32(0x3324, static_cast<uint32_t>(steps[k].raw));
        pass();
        EXPECT_EQ(WatchValue(61), steps[k].value) << "step " << k;
    }
}

TEST_F(Watch, MarksAndPreviousBytes) {
    start();
    set32(0x2EE0, 0x11223344);
    pass();
    EXPECT_EQ(marks[16], 1u);
    EXPECT_EQ(WatchPrevious(16), 0);

    // Marks already set are kept: 255 stays 255, and the row is updated even
    // when the value did not move.
    struct Case {
        uint32_t mark;
        uint32_t raw;
        uint32_t after;
        uint8_t previous;
    };
    // Starting from 0x11223344, the first case leaves 0x44 as the previous byte. The second brings
    // the same value again, but the mark is set, so the row is stored anew and its own 0x88
    // becomes the previous byte. Only a row with mark 0 is compared first: an equal value leaves
    // it alone, a different one sets the mark to 1.
    const Case cases[] = {
        {255, 0x55667788, 255, 0x44},
        {255, 0x55667788, 255, 0x88},
        {1, 0x556677AA, 1, 0x88},
        {1, 0x556677AA, 1, 0xAA},
        {0, 0x556677AA, 0, 0xAA},
        {0, 0x556677BB, 1, 0xAA},
    };
    for (const Case& c : cases) {
        corv::SetWatchChanged(16, c.mark);
        set32(0x2EE0, c.raw);
        // Refreshes the table directly, not through pass(), so the mark is still in the row when
        // it is checked.
        corv::RefreshWatchTable();
        EXPECT_EQ(WatchChanged(16), c.after) << std::hex << c.mark << " " << c.raw;
        EXPECT_EQ(WatchValue(16), c.raw);
        EXPECT_EQ(WatchPrevious(16), c.previous) << std::hex << c.mark << " " << c.raw;
    }
}

TEST_F(Watch, AZeroReadyFlagHidesEveryChange) {
    start();
    pass();
    setReady(0);
    sim::ClearTethraJournal();
    // Three kinds of change under a zero flag: a plain byte, a gear leg in transit, which would
    // otherwise be marked each pass, and an aircraft text, which would otherwise reload the
    // settings.
    set8(0x3103, 0x21);
    set32(0x0BEC, 8000);
    setText(0x3D00, "Boeing 737", 256);
    pass();
    EXPECT_TRUE(changedRows().empty());
    EXPECT_EQ(WatchValue(42), 0u);
    EXPECT_EQ(reloads(), 0u) << "no aircraft change noticed either";
    EXPECT_STREQ(corv::g_settings.aircraftName, "");

    struct Case {
        uint32_t ready;
        bool examined;
    };
    // The last two values have a zero low byte, so they fail if only one byte of the flag is
    // tested: any nonzero bit of the four bytes counts.
    const Case cases[] = {{0, false}, {1, true}, {0x01000000, true}, {0x00000100, true}};
    uint8_t v = 0x30;
    for (const Case& c : cases) {
        setReady(c.ready);
        // A new value for each case, 0x31 to 0x34, so that a missing mark can only come from the
        // flag.
        set8(0x3103, ++v);
        pass();
        EXPECT_EQ(marks[42], c.examined ? 1u : 0u) << std::hex << c.ready;
    }
    // The name was written while the flag was zero and not again since. Changes made in that time
    // are held back, not lost: the first examined pass finds them.
    EXPECT_STREQ(corv::g_settings.aircraftName, "Boeing 737");

    // Without a pointer for the flag every pass examines the rows.
    setReady(0);
    // The flag in the state still reads zero, so the mark below can only come from the missing
    // pointer.
    corv::ReadyFlagPointer = nullptr;
    set8(0x3103, 0x40);
    pass();
    EXPECT_EQ(marks[42], 1u);
    EXPECT_EQ(WatchValue(42), 0x40u);
}

TEST_F(Watch, AnAircraftChangeReloadsOnceAndRestartsTheFirstGroup) {
    PlugPanel(0xB200);  // first group
    PlugPanel(0xDA40);  // second group: waits for the first
    setText(0x3D00, "Cessna 172", 256);
    start("[Config.737]\r\nTrimRange=700\r\n");
    corv::HidDevice* first = device(PathOf(0xB200));
    corv::HidDevice* second = device(PathOf(0xDA40));
    ASSERT_TRUE(first && second);
    // The two start-up reports must be out before the loop takes its baselines, or they would be
    // counted as the answer to the first aircraft change.
    ASSERT_TRUE(advanceUntil([&] { return sim::OutputReports(first->path).size() == 2; }));
    pass();
    EXPECT_EQ(count("INI section \"Config\" selected"), 1);

    struct Case {
        const char* aircraft;
        int sectionLines;  // "Config.737" lines after this step
    };
    // A change, a repeat and a second change. Both 737 names select the same section, so the last
    // one reloads the settings but logs no new selection, and the total stays 1.
    const Case cases[] = {{"Boeing 737-800", 1}, {"Boeing 737-800", 1}, {"Boeing 737-700", 1}};
    const char* last = "Cessna 172";
    for (const Case& c : cases) {
        const bool change = std::strcmp(c.aircraft, last) != 0;
        last = c.aircraft;
        const int pending = corv::g_start.pendingFirst;
        const uint32_t head1 = first->write.head, head2 = second->write.head;
        const size_t sent = sim::OutputReports(first->path).size();
        sim::ClearTethraJournal();
        setText(0x3D00, c.aircraft, 256);
        pass();
        EXPECT_EQ(reloads(), change ? 1u : 0u) << c.aircraft;
        // The panel has not answered yet: asked again, it is still counted once.
        EXPECT_EQ(corv::g_start.pendingFirst, pending) << c.aircraft;
        // The write position runs round a ring of kQueueSlots entries; adding the size before the
        // remainder keeps the count right across the wrap. From the last slot to slot 1 is 2
        // entries.
        EXPECT_EQ((first->write.head - head1 + corv::kQueueSlots) % corv::kQueueSlots, change ? 2u : 0u) << c.aircraft;
        EXPECT_EQ(second->write.head, head2) << c.aircraft;
        EXPECT_EQ(count("INI section \"Config.737\" selected"), c.sectionLines) << c.aircraft;
        EXPECT_STREQ(corv::g_settings.aircraftName, c.aircraft);
        EXPECT_STREQ(corv::g_settings.selectedSection, "Config.737");
        EXPECT_EQ(corv::g_settings.trimLimits.high, 700);
        if (change) {
            // Waits for both reports and stops the test if they do not come, since reports[sent]
            // and reports[sent + 1] are read next.
            ASSERT_TRUE(advanceUntil([&] { return sim::OutputReports(first->path).size() == sent + 2; }));
            auto reports = sim::OutputReports(first->path);
            std::vector<uint8_t> format(21, 0), full(21, 0);
            format[0] = 3, format[1] = 0xFF, format[2] = 1, format[3] = 0xE8, format[4] = 0x03;
            full[0] = 3, full[1] = 0xFF, full[2] = 2;
            EXPECT_EQ(reports[sent], format);
            EXPECT_EQ(reports[sent + 1], full);
        }
    }
    EXPECT_EQ(count("INI section"), 2) << "the second change kept the section";
    EXPECT_TRUE(sim::OutputReports(second->path).empty());
}

TEST_F(Watch, AircraftTextsAreComparedAndCopiedWithinTheirLength) {
    struct Case {
        int row;
        uint32_t offset;
        uint32_t length;
    };
    const Case cases[] = {{63, 0x3D00, 256}, {64, 0x3F04, 252}};
    start();
    pass();
    for (const Case& c : cases) {
        const char* copy = c.row == 63 ? corv::g_settings.aircraftName : corv::SecondAircraftText;
        // Fills the text to its last byte, so the state holds no terminator. The copy needs one
        // byte more than the text, and the driver has to put the zero there itself.
        std::string full(c.length, 'A');
        sim::SetState(c.offset, full.data(), c.length);
        set8(c.offset + c.length, 'x');  // the byte after the text is none of its business
        sim::ClearTethraJournal();
        pass();
        EXPECT_EQ(reloads(), 1u) << "row " << c.row;
        EXPECT_EQ(std::string(copy), full) << "row " << c.row << ": copied whole and terminated";
        pass();
        // Only the byte behind the text changes here. The journal is not cleared again, so the
        // count must stay at 1, and then reach 2 when the last byte of the text changes.
        set8(c.offset + c.length, 'y');
        pass();
        EXPECT_EQ(reloads(), 1u) << "row " << c.row;
        set8(c.offset + c.length - 1, 'B');
        pass();
        EXPECT_EQ(reloads(), 2u) << "row " << c.row;
        EXPECT_EQ(copy[c.length - 1], 'B');
        EXPECT_EQ(copy[c.length], '\0');
    }
}

// A module may grant fewer bytes of a text than the driver compares and
// copies: only the granted bytes are the text's. The rows ask for the whole
// text, and with a short grant nothing past it is looked at.
TEST_F(Watch, AnAircraftTextGrantedShortIsReadOnlyWithinTheGrant) {
    struct Case {
        int row;
        uint32_t offset;
        uint32_t length;  // what the row reads when all is granted
    };
    const Case cases[] = {{63, 0x3D00, 256}, {64, 0x3F04, 252}};
    constexpr uint32_t kGranted = 16;
    for (const Case& c : cases) {
        // Each round needs its own driver, because the limited grant has to be installed before
        // MyStarter() runs. The table is global and would otherwise keep pointers and values from
        // the round before.
        rig::Driver fresh;
        corv::ResetWatchTable();
        sim::TethraOptions o;
        o.grants = {{c.offset, kGranted}};
        fresh.installTethra(o);
        MyStarter(nullptr);
        ASSERT_TRUE(corv::g_module.started);
        sim::ClearTethraJournal();
        corv::BuildWatchTable();
        for (const sim::TethraCall& a : sim::TethraCalls(sim::TethraCall::Addr))
            if (a.offset == c.offset) {
                EXPECT_EQ(a.count, c.length) << "row " << c.row << " asks for its whole text";
            }
        ASSERT_TRUE(corv::WatchResolved(c.row)) << "row " << c.row << ": a short grant still serves";
        setReady(1);
        pass();

        setText(c.offset, "Cessna 172 Skyhawk II of the flying club", c.length);
        sim::ClearTethraJournal();
        pass();
        EXPECT_EQ(reloads(), 1u) << "row " << c.row << ": the granted bytes changed";
        const char* copy = c.row == 63 ? corv::g_settings.aircraftName : corv::SecondAircraftText;
        if (c.row == 64) {  // row 63's copy is then read whole through the read call by the reload
            EXPECT_EQ(std::string(copy), "Cessna 172 Skyha") << "copied within the grant";
        }

        set8(c.offset + kGranted + 4, '#');  // past the grant: not the text's
        sim::ClearTethraJournal();
        pass();
        EXPECT_EQ(reloads(), 0u) << "row " << c.row << ": a byte past the grant is not compared";

        // Index 15 is the last of the 16 granted bytes, while the write above went to index 20.
        // Together they pin the compared length to the grant.
        set8(c.offset + kGranted - 1, '#');
        sim::ClearTethraJournal();
        pass();
        EXPECT_EQ(reloads(), 1u) << "row " << c.row << ": the last granted byte is";
        // Ends this round's driver before it goes out of scope and before the next round starts
        // another.
        MyEnder();
    }
}

}  // namespace
