#include "base/watch_table.h"

#include "base/module.h"
#include "base/settings.h"

#include <bit>
#include <cstring>
#include <utility>

#include "base/tethra.h"
#include "platform/platform.h"

namespace corv {

namespace {

constexpr WatchRow Row(uint32_t offset, uint32_t size, uint32_t conversion) {
    return WatchRow{offset, size, conversion, nullptr, 0, {}, 0, WatchValueMask(size)};
}

// The rows as the module loads them. Rows 24..26 (the gear legs) follow the
// three-state rule, chosen by row number below, not by a conversion bit.
constexpr std::array<WatchRow, kWatchTableRows> kWatchTableAtLoad = {{
    //  item   offset  size  conversion
    /*  0 */ Row(0x0BAC, 2, kConvNone),
    /*  1 */ Row(0x0BAE, 2, kConvNone),
    /*  2 */ Row(0x0BB0, 2, kConvNone),
    /*  3 */ Row(0x3300, 2, kConvNone),
    /*  4 */ Row(0x034E, 2, kConvNone),
    /*  5 */ Row(0x0350, 2, kConvNone),
    /*  6 */ Row(0x0C50, 2, kConvAngle),
    /*  7 */ Row(0x0352, 2, kConvNone),
    /*  8 */ Row(0x0C60, 2, kConvAngle),
    /*  9 */ Row(0x034C, 2, kConvNone),
    /* 10 */ Row(0x0356, 2, kConvNone),
    /* 11 */ Row(0x0C29, 5, kConvNone),
    /* 12 */ Row(0x0C2E, 5, kConvNone),
    /* 13 */ Row(0x0C33, 5, kConvNone),
    /* 14 */ Row(0x0C38, 5, kConvNone),
    /* 15 */ Row(0x0354, 2, kConvNone),
    /* 16 */ Row(0x2EE0, 4, kConvNone),
    /* 17 */ Row(0x07D0, 4, kConvNone),
    /* 18 */ Row(0x07C8, 4, kConvNone),
    /* 19 */ Row(0x0C4C, 1, kConvNone),
    /* 20 */ Row(0x07C4, 4, kConvNone),
    /* 21 */ Row(0x0800, 4, kConvNone),
    /* 22 */ Row(0x0804, 4, kConvNone),
    /* 23 */ Row(0x07BC, 4, kConvNone),
    /* 24 */ Row(0x0BEC, 4, kConvNone),        // 3-state
    /* 25 */ Row(0x0BF0, 4, kConvNone),        // 3-state
    /* 26 */ Row(0x0BF4, 4, kConvNone),        // 3-state
    /* 27 */ Row(0x0358, 2, kConvNone),
    /* 28 */ Row(0x0C4A, 1, kConvNone),
    /* 29 */ Row(0x0C5A, 1, kConvNone),
    /* 30 */ Row(0x02A0, 2, kConvNone),
    /* 31 */ Row(0x0264, 2, kConvNone),
    /* 32 */ Row(0x0609, 1, kConvNone),
    /* 33 */ Row(0x0AEC, 2, kConvNone),
    /* 34 */ Row(0x0AF0, 2, kConvNone),
    /* 35 */ Row(0x0784, 2, kConvNone),
    /* 36 */ Row(0x0BE8, 2, kConvNone),
    /* 37 */ Row(0x3118, 2, kConvNone),
    /* 38 */ Row(0x311A, 2, kConvNone),
    /* 39 */ Row(0x311C, 2, kConvNone),
    /* 40 */ Row(0x311E, 2, kConvNone),
    /* 41 */ Row(0x3120, 2, kConvNone),
    /* 42 */ Row(0x3103, 1, kConvNone),
    /* 43 */ Row(0x0BC0, 2, kConvNone),
    /* 44 */ Row(0x036C, 2, kConvNone),
    /* 45 */ Row(0x0366, 2, kConvNone),
    /* 46 */ Row(0x07DC, 4, kConvNone),
    /* 47 */ Row(0x07E4, 4, kConvNone),
    /* 48 */ Row(0x080C, 4, kConvNone),
    /* 49 */ Row(0x0810, 4, kConvNone),
    /* 50 */ Row(0x3BCC, 4, kConvNone),
    /* 51 */ Row(0x07FC, 4, kConvNone),
    /* 52 */ Row(0x02D4, 2, kConvNone),
    /* 53 */ Row(0x02D6, 2, kConvNone),
    /* 54 */ Row(0x0B6A, 1, kConvNone),
    /* 55 */ Row(0x281C, 4, kConvNone),
    /* 56 */ Row(0x3364, 2, kConvNone),
    /* 57 */ Row(0x07D4, 4, kConvFixedMetres),
    /* 58 */ Row(0x07F2, 2, kConvNone),
    /* 59 */ Row(0x3122, 1, kConvNone),
    /* 60 */ Row(0x07EC, 4, kConvNone),
    /* 61 */ Row(0x3324, 4, kConvMetres),
    /* 62 */ Row(0x0C18, 2, kConvNone),
    /* 63 */ Row(0x3D00, 0, kConvNone),        // aircraft name text
    /* 64 */ Row(0x3F04, 0, kConvNone),        // second aircraft text
    /* 65 */ Row(0x0BE0, 2, kConvNone),
    /* 66 */ Row(0x0BD0, 2, kConvNone),
    /* 67 */ Row(0x55EC, 2, kConvNone),
    /* 68 */ Row(0x04FE, 2, kConvNone),
    /* 69 */ Row(0x556D, 1, kConvNone),
    /* 70 */ Row(0x5784, 1, kConvNone),
    /* 71 */ Row(0x6DC0, 1, kConvNone),
    /* 72 */ Row(0x6DCA, 1, kConvNone),
    /* 73 */ Row(0x6DCF, 1, kConvNone),
    /* 74 */ Row(0x5528, 1, kConvNone),
    /* 75 */ Row(0x43FF, 1, kConvNone),
    /* 76 */ Row(0, 0, kConvNone),
    /* 77 */ Row(0, 0, kConvNone),             // ADF standby frequency
    /* 78 */ Row(0, 0, kConvNone),             // its extension
    /* 79 */ Row(0, 0, kConvNone),
    /* 80 */ Row(0, 0, kConvNone),
    /* 81 */ Row(0, 0, kConvNone),
    /* 82 */ Row(0, 0, kConvNone),
    /* 83 */ Row(0, 0, kConvNone),
    /* 84 */ Row(0, 0, kConvNone),
    /* 85 */ Row(0, 0, kConvNone),
    /* end */ Row(kWatchEndOffset, 0, kConvNone),
}};

constexpr int kGearRowFirst = 24;
constexpr int kGearRowLast = 26;
constexpr uint16_t kGearUp = 0;
constexpr uint16_t kGearDown = 0x3FFF;
constexpr uint16_t kGearInTransit = 0x0FFF;

// The rows the whole-table check covers: every row with a value of its own
// at load time but the metres row (worked out again on every pass) and the
// aircraft texts (compared by their own reader).
constexpr bool InWholeCheck(int i) {
    const WatchRow& r = kWatchTableAtLoad[i];
    return r.offset != 0 && r.offset != kWatchEndOffset && r.size != 0 && r.conversion != kConvMetres;
}

// The whole-table check. With the rows as loaded and every pointer into one
// state area at its offset (what the interface module gives when its state
// area is one block), a pass without marks compares the rows' bytes as they
// lie in the state area with an image of what each row last took, in
// stretches of up to 8 adjacent bytes at offsets known when the driver is
// built: no pointer to load and no branch a row. Only bytes of the rows
// themselves are read. A difference sends the pass through the loops of
// each width, as without the check.
struct WholeChunk {
    uint32_t offset;  // into the state area
    uint32_t at;      // into the image
    uint32_t width;   // 1, 2, 4 or 8
};
struct WholeLayout {
    uint32_t rowAt[kWatchSlots];  // a row's place in the image; kImageScratch for rows outside the check
    WholeChunk chunks[kWatchSlots];
    int chunkCount;
    uint32_t imageBytes;
};
constexpr uint32_t kImageScratch = 0;  // rows outside the check write here, never compared

constexpr WholeLayout MakeWholeLayout() {
    WholeLayout l{};
    // The rows by offset.
    int order[kWatchSlots] = {};
    int n = 0;
    for (int i = 0; i < kWatchSlots; ++i)
        if (InWholeCheck(i)) order[n++] = i;
    for (int a = 1; a < n; ++a)
        for (int b = a; b > 0 && kWatchTableAtLoad[order[b]].offset < kWatchTableAtLoad[order[b - 1]].offset; --b) {
            const int t = order[b];
            order[b] = order[b - 1];
            order[b - 1] = t;
        }
    uint32_t at = 8;  // the scratch place comes first
    for (int i = 0; i < kWatchSlots; ++i) l.rowAt[i] = kImageScratch;
    for (int k = 0; k < n;) {
        // A stretch of rows whose bytes follow one another.
        const uint32_t start = kWatchTableAtLoad[order[k]].offset;
        uint32_t end = start;
        const uint32_t runAt = at;
        while (k < n && kWatchTableAtLoad[order[k]].offset == end) {
            l.rowAt[order[k]] = runAt + (end - start);
            end += kWatchTableAtLoad[order[k]].size;
            ++k;
        }
        // Its bytes in as few loads as fit inside it, the last one
        // overlapping the one before where the length is not a sum of them.
        const uint32_t length = end - start;
        uint32_t width = length >= 8 ? 8 : length >= 4 ? 4 : length >= 2 ? 2 : 1;
        for (uint32_t from = 0; from < length; from += width) {
            const uint32_t put = from + width <= length ? from : length - width;
            l.chunks[l.chunkCount++] = WholeChunk{start + put, runAt + put, width};
            if (put != from) break;
        }
        at += length;
    }
    l.imageBytes = at;
    return l;
}
constexpr WholeLayout kWhole = MakeWholeLayout();
// Room behind the last place for a full 8-byte write of any row.
alignas(8) uint8_t s_image[kWhole.imageBytes + 8];

template <uint32_t Width>
uint64_t LoadWidth(const uint8_t* p) {
    if constexpr (Width == 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    } else if constexpr (Width == 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    } else if constexpr (Width == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    } else {
        return *p;
    }
}

template <size_t I>
uint64_t ChunkMoved(const uint8_t* area) {
    constexpr WholeChunk c = kWhole.chunks[I];
    return LoadWidth<c.width>(area + c.offset) ^ LoadWidth<c.width>(s_image + c.at);
}

template <size_t... I>
bool WholeQuiet(const uint8_t* area, std::index_sequence<I...>) {
    const uint64_t moved = (ChunkMoved<I>(area) | ...);
    return moved == 0;
}

// What a row last took, in its place in the image.
template <size_t Bytes, typename T>
void ToImage(uint32_t at, T v) {
    static_assert(Bytes <= sizeof(T) && Bytes <= 8);
    std::memcpy(s_image + at, &v, Bytes);
}

// A storage row has no size of its own; its value holds 4 bytes.
constexpr uint32_t kStorageBytes = 4;

void StoreLE(uint8_t* bytes, uint32_t v, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) bytes[k] = static_cast<uint8_t>(v >> (8 * k));
}

// Count (at most 4) little-endian bytes, zero-extended, and back: the state
// area and the value field are both little-endian, and read as bytes an
// unaligned offset is no concern.
template <uint32_t Count>
uint32_t Load(const void* bytes) {
    static_assert(Count <= 4 && std::endian::native == std::endian::little);
    uint32_t v = 0;
    std::memcpy(&v, bytes, Count);
    return v;
}

template <uint32_t Count>
void Store(uint8_t* bytes, uint32_t v) {
    static_assert(Count <= 4 && std::endian::native == std::endian::little);
    std::memcpy(bytes, &v, Count);
}

// The first size bytes (1 to 8) of a value field taken as a number.
uint64_t SizeMask(uint32_t size) { return size >= sizeof(uint64_t) ? ~uint64_t{0} : (uint64_t{1} << (8 * size)) - 1; }

// A row's bytes as a number, zero-extended; the value field holds the same
// bytes in the same order, zeros past the row's size.
static_assert(std::endian::native == std::endian::little, "the state area and the value field are little-endian");
static_assert(kWatchValueSize == sizeof(uint64_t));
uint64_t ReadRaw(const void* pointer, uint32_t size) {
    switch (size) {
        case 1: return *static_cast<const uint8_t*>(pointer);
        case 2: {
            uint16_t v;
            std::memcpy(&v, pointer, 2);
            return v;
        }
        case 4: {
            uint32_t v;
            std::memcpy(&v, pointer, 4);
            return v;
        }
        default: {
            uint64_t v = 0;
            std::memcpy(&v, pointer, size);
            return v;
        }
    }
}

// (raw × 360 + 32768) >> 16: the nearest whole degree of a 65536-step angle;
// 0xFFFF rounds up to 360, not back to 0.
uint16_t AngleToDegrees(uint16_t raw) {
    return static_cast<uint16_t>((static_cast<uint32_t>(raw) * 360u + 32768u) >> 16);
}

// Truncates a rounded altitude in feet to a 32-bit integer; below zero reads
// as 0. A result past the 32-bit range (only garbage in the metres row gets
// there) also reads as 0 rather than wrapping into a large altitude.
uint32_t FeetFrom(double feet) {
    if (!(feet > -1.0 && feet < 2147483648.0)) return 0;
    return static_cast<uint32_t>(static_cast<int32_t>(feet));
}

constexpr double kFeetPerMetre = 3.28084;

uint32_t FixedMetresToFeet(int32_t raw) {
    return FeetFrom(static_cast<double>(raw) * kFeetPerMetre * (1.0 / 65536) + 0.5);
}

uint32_t MetresToFeet(int32_t raw) {
    return FeetFrom(static_cast<double>(raw) * kFeetPerMetre + 0.5);
}

uint32_t ValueBytes(const WatchRow& r) {
    if (r.size == 0) return kStorageBytes;
    return r.size < 4 ? r.size : 4;
}

bool InTable(int row) { return row >= 0 && row < kWatchSlots; }

uint32_t TextLength(int row) {
    return row == kAircraftNameRow ? kAircraftNameSize : kSecondAircraftTextSize;
}

}  // namespace

std::array<WatchRow, kWatchTableRows> WatchTable = kWatchTableAtLoad;
bool g_watchMarksSet = false;
uint32_t WatchTextGrantedBytes[2];

namespace {
// A grant the module refused at start (a busy or short-of-memory module)
// would leave its row, and what it drives, dead for the whole session - the
// aircraft name among them, so that no aircraft change would be noticed.
// Such rows are asked for again once a second until granted.
bool s_grantsMissing = false;
uint32_t s_grantsAskedMs = 0;

// The rows a pass visits, sorted once when the pointers are taken. Plain
// rows (no conversion, not gear) of 1, 2, 4 and 5 bytes are compared in loops
// of their own width, without a switch per row; so are the gear legs of 4
// bytes, the angles of 2 and the altitudes of 4, each with its conversion.
// The aircraft texts come last; every other row with a pointer takes the
// full path.
//
// A plain width's rows also keep, side by side, the pointers they were
// planned with and a copy of the compared part of their value fields: a pass
// over a width in which nothing moved reads each row and compares it with
// its copy, with nothing else to load and no branch a row. Any difference
// sends the width through the full loop, which then takes the copies again.
template <typename T>
struct PlainRows {
    WatchRow* rows[kWatchSlots];
    const void* source[kWatchSlots];  // rows[k]->pointer when the plan was made
    T copy[kWatchSlots];              // what rows[k]->value holds, as compared
    uint32_t at[kWatchSlots];         // rows[k]'s place in the image
    int n;
};
// The gear legs keep copies of their value fields too (see GearQuiet). The
// angles and the fixed-point altitudes, whose value is worked out from their
// raw bytes alone, keep the raw bytes the full loop last read instead: while
// those stay, so does the value the loop took from them.
struct ConvertedRows {
    WatchRow* rows[kWatchSlots];
    const void* source[kWatchSlots];
    uint32_t raw[kWatchSlots];  // what the full loop last read through rows[k]->pointer
    uint32_t at[kWatchSlots];   // rows[k]'s place in the image
    int n;
    bool known;                 // raw holds it, and no value was written since
};
struct PassPlan {
    PlainRows<uint8_t> plain1;
    PlainRows<uint16_t> plain2;
    PlainRows<uint32_t> plain4;
    PlainRows<uint64_t> plain5;
    PlainRows<uint32_t> gear;
    ConvertedRows angle;
    ConvertedRows fixedMetres;
    WatchRow* metres[kWatchSlots];
    uint8_t other[kWatchSlots];
    uint8_t texts[2];
    int nMetres, nOther, nTexts;
};
PassPlan s_plan{};
// A value field was written outside the pass (SetWatchValue): the copies
// are taken again before the next pass compares with them.
bool s_copiesStale = false;
// The whole-table check may stand for the width loops: the rows are as
// loaded and their pointers lie at their offsets from wholeArea.
bool s_wholeCheck = false;
const uint8_t* s_wholeArea = nullptr;
// Every gear leg's value field holds a resting position (up, down or the
// transit state): with its bytes unchanged such a leg needs no pass.
bool s_gearResting = false;

constexpr uint32_t kFiveBytes = 5;  // the radio rows 11..14

// A plain row's Bytes bytes as a T, zero-extended; the state area and the
// value field are both little-endian.
template <typename T, size_t Bytes>
T ReadPlain(const void* bytes) {
    T v = 0;
    std::memcpy(&v, bytes, Bytes);
    return v;
}

// A plain row whose value moved, or that carries a mark, takes the new value.
template <typename T>
void TakePlain(WatchRow& r, T raw) {
    r.previous = r.value[0];
    const uint64_t wide = raw;  // zeros past the row's size
    std::memcpy(r.value, &wide, sizeof wide);
    if (r.changed == 0) r.changed = 1;
    g_watchMarksSet = true;
}

template <typename T, size_t Bytes = sizeof(T)>
void TakeCopies(PlainRows<T>& p) {
    for (int k = 0; k < p.n; ++k) {
        std::memcpy(&p.copy[k], p.rows[k]->value, sizeof(T));
        ToImage<Bytes>(p.at[k], p.copy[k]);
    }
}

// Whether every row of the width reads as its copy.
template <typename T, size_t Bytes>
bool Quiet(const PlainRows<T>& p) {
    T moved = 0;
#pragma GCC unroll 4
    for (int k = 0; k < p.n; ++k) moved |= ReadPlain<T, Bytes>(p.source[k]) ^ p.copy[k];
    return moved == 0;
}

// One width's rows. T is as wide as the part of the value field compared:
// the row's size, or the whole field for the 5-byte rows. Unmarked (no row
// carried a mark when the pass began, so every mark read here would be 0)
// leaves the marks out, and a width in which nothing moved ends at its quiet
// check: an idle pass is a read and a compare a row.
template <typename T, size_t Bytes = sizeof(T)>
void PlainPass(PlainRows<T>& p, bool unmarked) {
    static_assert(Bytes <= sizeof(T));
    if (unmarked && Quiet<T, Bytes>(p)) return;
    // A row taken here takes its copy along; the others' copies still hold
    // their values.
    WatchRow* const* rows = p.rows;
    const int count = p.n;
    for (int k = 0; k < count; ++k) {
        WatchRow& r = *rows[k];
        if (!r.pointer) continue;
        const T raw = ReadPlain<T, Bytes>(r.pointer);
        T stored;
        std::memcpy(&stored, r.value, sizeof stored);
        if (raw == stored && (unmarked || r.changed == 0)) continue;
        TakePlain(r, raw);
        p.copy[k] = raw;
        ToImage<Bytes>(p.at[k], raw);
    }
}

bool IsGearRow(int i) { return i >= kGearRowFirst && i <= kGearRowLast; }

// A row whose value moved, or that carries a mark, is marked; previous holds
// the low byte from before the update.
void MarkMoved(WatchRow& r, uint8_t before) {
    r.previous = before;
    if (r.changed == 0) r.changed = 1;
    g_watchMarksSet = true;
}

// Gear legs of 4 bytes. A leg is up, down, or in transit; in transit the row
// flips between the transit state and the raw position, so it reports a
// change on every pass until the leg stops.
//
// A leg whose four bytes read as its value field and whose position is up,
// down or the transit state itself keeps its value and needs no mark: the
// quiet check of a pass without marks.
bool Resting(uint16_t position) {
    return position == kGearUp || position == kGearDown || position == kGearInTransit;
}

bool CopiesResting(const PlainRows<uint32_t>& p) {
    bool resting = true;
    for (int k = 0; k < p.n; ++k) resting &= Resting(static_cast<uint16_t>(p.copy[k]));
    return resting;
}

bool GearQuiet(const PlainRows<uint32_t>& p) {
    uint32_t moved = 0;
    bool resting = true;
    for (int k = 0; k < p.n; ++k) {
        const uint32_t raw = Load<4>(p.source[k]);
        const uint16_t position = static_cast<uint16_t>(raw);
        moved |= raw ^ p.copy[k];
        resting &= Resting(position);
    }
    return moved == 0 && resting;
}

void GearPass(PlainRows<uint32_t>& p, bool unmarked) {
    if (unmarked && GearQuiet(p)) return;
    WatchRow* const* rows = p.rows;
    const int count = p.n;
    for (int k = 0; k < count; ++k) {
        WatchRow& r = *rows[k];
        if (!r.pointer) continue;
        const uint8_t before = r.value[0];
        const uint16_t raw = static_cast<uint16_t>(Load<2>(r.pointer));
        const uint16_t state = (raw == kGearUp || raw == kGearDown) ? raw : kGearInTransit;
        if (state != Load<2>(r.value)) {
            Store<2>(r.value, state);
        } else {
            const uint32_t fresh = Load<4>(r.pointer);
            if (fresh == Load<4>(r.value) && (unmarked || r.changed == 0)) continue;
            Store<4>(r.value, fresh);
        }
        MarkMoved(r, before);
        p.copy[k] = Load<4>(r.value);
        ToImage<4>(p.at[k], p.copy[k]);
    }
    s_gearResting = CopiesResting(p);
}

enum class Conversion { Angle, FixedMetres, Metres };

// The raw bytes a conversion reads.
template <Conversion C>
constexpr uint32_t kRawBytes = C == Conversion::Angle ? 2 : 4;

// The value of an angle or a fixed-point altitude: its raw bytes alone decide it.
template <Conversion C>
uint32_t FromRaw(uint32_t raw) {
    static_assert(C != Conversion::Metres, "the metres row depends on its own value too");
    if constexpr (C == Conversion::Angle) return AngleToDegrees(static_cast<uint16_t>(raw));
    return FixedMetresToFeet(static_cast<int32_t>(raw));
}

// A converted row's new value, Bytes bytes of it.
template <Conversion C>
uint32_t Converted(const WatchRow& r) {
    if constexpr (C != Conversion::Metres) return FromRaw<C>(Load<kRawBytes<C>>(r.pointer));
    // Kept as found in both builds: the metres conversion runs only while
    // the row's own stored value is 2, which ties it to the converted value
    // rather than to a unit setting. It looks like a slip, but which unit
    // indicator should decide (row 62 at 0x0C18 is watched and read nowhere)
    // is not known, and guessing one would change what display 14 and the
    // alerter show.
    if (Load<2>(r.value) == 2) return MetresToFeet(static_cast<int32_t>(Load<4>(r.pointer)));
    return Load<4>(r.pointer);
}

// Converted rows of Bytes bytes, each worked out again on every pass: the
// metres row (its value depends on its own value, so no copy can stand for
// it).
template <Conversion C, uint32_t Bytes>
void ConvertedPass(WatchRow* const* rows, int count, bool unmarked) {
    for (int k = 0; k < count; ++k) {
        WatchRow& r = *rows[k];
        if (!r.pointer) continue;
        const uint32_t fresh = Converted<C>(r);
        if (fresh == Load<Bytes>(r.value) && (unmarked || r.changed == 0)) continue;
        const uint8_t before = r.value[0];
        Store<Bytes>(r.value, fresh);
        MarkMoved(r, before);
    }
}

// The angles and the fixed-point altitudes: without marks, and with every
// row's raw bytes as the full loop last read them, every value stands.
template <Conversion C, uint32_t Bytes>
void ConvertedPass(ConvertedRows& p, bool unmarked) {
    if (unmarked && p.known) {
        uint32_t moved = 0;
        for (int k = 0; k < p.n; ++k) moved |= Load<kRawBytes<C>>(p.source[k]) ^ p.raw[k];
        if (moved == 0) return;
    }
    // As the loop above, each row's raw bytes read once and kept.
    for (int k = 0; k < p.n; ++k) {
        WatchRow& r = *p.rows[k];
        if (!r.pointer) continue;
        const uint32_t raw = Load<kRawBytes<C>>(r.pointer);
        p.raw[k] = raw;
        ToImage<kRawBytes<C>>(p.at[k], raw);
        const uint32_t fresh = FromRaw<C>(raw);
        if (fresh == Load<Bytes>(r.value) && (unmarked || r.changed == 0)) continue;
        const uint8_t before = r.value[0];
        Store<Bytes>(r.value, fresh);
        MarkMoved(r, before);
    }
    p.known = true;
}

uint32_t ImageAt(const WatchRow& r) { return kWhole.rowAt[&r - WatchTable.data()]; }

void Plan(ConvertedRows& p, WatchRow& r) {
    p.rows[p.n] = &r;
    p.source[p.n] = r.pointer;
    p.at[p.n] = ImageAt(r);
    ++p.n;
    p.known = false;
}

template <typename T>
void Plan(PlainRows<T>& p, WatchRow& r) {
    p.rows[p.n] = &r;
    p.source[p.n] = r.pointer;
    std::memcpy(&p.copy[p.n], r.value, sizeof(T));
    p.at[p.n] = ImageAt(r);
    ++p.n;
}

// Whether the rows are as loaded and each row of the whole-table check lies
// at its offset from one area's start.
bool WholeCheckHolds() {
    s_wholeArea = nullptr;
    const WatchRow& first = WatchTable[0];
    if (!first.pointer || first.offset != kWatchTableAtLoad[0].offset) return false;
    const uintptr_t area = reinterpret_cast<uintptr_t>(first.pointer) - first.offset;
    for (int i = 0; i < kWatchTableRows; ++i) {
        const WatchRow& r = WatchTable[i];
        const WatchRow& load = kWatchTableAtLoad[i];
        if (r.offset != load.offset || r.size != load.size || r.conversion != load.conversion) return false;
        if (!InWholeCheck(i)) continue;
        if (!r.pointer || reinterpret_cast<uintptr_t>(r.pointer) != area + r.offset) return false;
    }
    s_wholeArea = static_cast<const uint8_t*>(first.pointer) - first.offset;
    return true;
}

}  // namespace
const void* ReadyFlagPointer = nullptr;
char SecondAircraftText[kSecondAircraftTextSize + 1];

void ResetWatchTable() {
    WatchTable = kWatchTableAtLoad;
    g_watchMarksSet = false;
    s_plan = PassPlan{};
    s_copiesStale = false;
    s_wholeCheck = false;
    s_wholeArea = nullptr;
    s_gearResting = false;
    ReadyFlagPointer = nullptr;
    std::memset(SecondAircraftText, 0, sizeof SecondAircraftText);
    WatchTextGrantedBytes[0] = WatchTextGrantedBytes[1] = 0;
    s_grantsMissing = false;
    s_grantsAskedMs = 0;
}

namespace {

constexpr uint32_t kGrantAskAgainMs = 1000;

bool TakeGrant(int i) {
    WatchRow& r = WatchTable[i];
    if (i == kAircraftNameRow || i == kSecondAircraftTextRow) {
        // A text row asks for the whole text it compares and copies, and
        // keeps a shorter grant: those bytes are then all it reads.
        r.pointer = GetAddrUpTo(r.offset, TextLength(i), &WatchTextGrantedBytes[i - kAircraftNameRow]);
    } else {
        // The wrapper asks for one byte when the size is 0 (a text row) and
        // gives null when the module reports fewer bytes than asked for.
        r.pointer = GetAddr(r.offset, r.size);
    }
    return r.pointer != nullptr;
}

// We read 4 bytes through this pointer every pass, so it too is taken only
// when the module vouches for all 4; without it every pass runs.
void TakeReadyFlagGrant() { ReadyFlagPointer = GetAddr(kReadyFlagOffset, 4); }

void BuildPassPlan() {
    PassPlan& p = s_plan;
    p = PassPlan{};
    for (int i = 0; i < kWatchSlots && WatchTable[i].offset != 0; ++i) {
        WatchRow& r = WatchTable[i];
        if (!r.pointer) continue;
        const bool plain = r.size != 0 && !IsGearRow(i) && r.conversion == kConvNone;
        const bool gear = IsGearRow(i) && r.size == 4;
        if (plain && r.size == 1)
            Plan(p.plain1, r);
        else if (plain && r.size == 2)
            Plan(p.plain2, r);
        else if (plain && r.size == 4)
            Plan(p.plain4, r);
        else if (plain && r.size == kFiveBytes)
            Plan(p.plain5, r);
        else if (gear)
            Plan(p.gear, r);
        else if (!IsGearRow(i) && r.conversion == kConvAngle && r.size == 2)
            Plan(p.angle, r);
        else if (!IsGearRow(i) && r.conversion == kConvFixedMetres && r.size == 4)
            Plan(p.fixedMetres, r);
        else if (!IsGearRow(i) && r.conversion == kConvMetres && r.size == 4)
            p.metres[p.nMetres++] = &r;
        else if (r.size != 0)
            p.other[p.nOther++] = static_cast<uint8_t>(i);
        else if (i == kAircraftNameRow || i == kSecondAircraftTextRow)
            p.texts[p.nTexts++] = static_cast<uint8_t>(i);
    }
    // The image starts as the copies stand; the angles and altitudes have
    // no raw bytes yet, and their first full loop takes them.
    s_copiesStale = true;
    s_wholeCheck = WholeCheckHolds();
}

void AskAgainForMissingGrants() {
    const uint32_t now = nowMs.load();
    if (now - s_grantsAskedMs < kGrantAskAgainMs) return;
    s_grantsAskedMs = now;
    bool missing = false, granted = false;
    for (int i = 0; i < kWatchSlots && WatchTable[i].offset != 0; ++i) {
        if (WatchTable[i].pointer) continue;
        if (TakeGrant(i)) {
            // Its value is news: whatever it drives is sent on this pass.
            WatchTable[i].changed = 255;
            g_watchMarksSet = true;
            granted = true;
        } else {
            missing = true;
        }
    }
    if (!ReadyFlagPointer) {
        TakeReadyFlagGrant();
        missing = missing || !ReadyFlagPointer;
    }
    if (granted) BuildPassPlan();
    s_grantsMissing = missing;
}

}  // namespace

void BuildWatchTable() {
    // WatchValue masks with the sizes as they stand when the pointers are taken.
    for (WatchRow& r : WatchTable) r.valueMask = WatchValueMask(r.size);
    bool missing = false;
    for (int i = 0; i < kWatchSlots && WatchTable[i].offset != 0; ++i) missing = !TakeGrant(i) || missing;
    TakeReadyFlagGrant();
    s_grantsMissing = missing || !ReadyFlagPointer;
    s_grantsAskedMs = nowMs.load();
    BuildPassPlan();
}

bool RefreshWatchTable() {
    if (s_grantsMissing) AskAgainForMissingGrants();
    if (ReadyFlagPointer && Load<4>(ReadyFlagPointer) == 0) return false;

    PassPlan& p = s_plan;
    // Marks set from here on belong to rows already visited.
    const bool unmarked = !g_watchMarksSet;
    if (s_copiesStale) {
        TakeCopies(p.plain1);
        TakeCopies(p.plain2);
        TakeCopies(p.plain4);
        TakeCopies<uint64_t, kFiveBytes>(p.plain5);
        TakeCopies(p.gear);
        s_gearResting = CopiesResting(p.gear);
        p.angle.known = p.fixedMetres.known = false;
        s_copiesStale = false;
    }
    // Without marks and with every row's bytes as it last took them, no
    // width loop would take or mark anything.
    const bool whole = s_wholeCheck && unmarked && s_gearResting && p.angle.known && p.fixedMetres.known &&
                       WholeQuiet(s_wholeArea, std::make_index_sequence<kWhole.chunkCount>{});
    if (!whole) {
        PlainPass<uint8_t>(p.plain1, unmarked);
        PlainPass<uint16_t>(p.plain2, unmarked);
        PlainPass<uint32_t>(p.plain4, unmarked);
        PlainPass<uint64_t, kFiveBytes>(p.plain5, unmarked);
        GearPass(p.gear, unmarked);
        ConvertedPass<Conversion::Angle, 2>(p.angle, unmarked);
        ConvertedPass<Conversion::FixedMetres, 4>(p.fixedMetres, unmarked);
    }
    ConvertedPass<Conversion::Metres, 4>(p.metres, p.nMetres, unmarked);
    for (int k = 0; k < p.nOther; ++k) {
        const int i = p.other[k];
        WatchRow& r = WatchTable[i];
        if (!r.pointer) continue;
        const uint32_t size = r.size < kWatchValueSize ? r.size : kWatchValueSize;
        const bool gear = IsGearRow(i);
        if (!gear && r.conversion == kConvNone) {
            // A plain row of a width without a loop of its own: the raw
            // bytes, compared as one number.
            const uint64_t raw = ReadRaw(r.pointer, size);
            uint64_t stored;
            std::memcpy(&stored, r.value, sizeof stored);
            if (r.changed == 0 && raw == stored) continue;
            r.previous = r.value[0];
            std::memcpy(r.value, &raw, sizeof raw);
            if (r.changed == 0) r.changed = 1;
            g_watchMarksSet = true;
            continue;
        }

        // The new value's bytes as a number, zeros past the row's size.
        uint64_t fresh = 0;
        bool stateStored = false;
        const uint8_t before = r.value[0];

        if (gear) {
            // A leg is up, down, or in transit; in transit the row flips
            // between the transit state and the raw position, so it reports
            // a change on every pass until the leg stops.
            const uint16_t raw = static_cast<uint16_t>(Load<2>(r.pointer));
            const uint16_t state = (raw == kGearUp || raw == kGearDown) ? raw : kGearInTransit;
            if (state != Load<2>(r.value)) {
                Store<2>(r.value, state);
                stateStored = true;
            } else {
                fresh = ReadRaw(r.pointer, size);
            }
        } else if (r.conversion & kConvAngle) {
            fresh = AngleToDegrees(static_cast<uint16_t>(Load<2>(r.pointer)));
        } else if (r.conversion & kConvFixedMetres) {
            fresh = FixedMetresToFeet(static_cast<int32_t>(Load<4>(r.pointer)));
        } else if ((r.conversion & kConvMetres) && Load<2>(r.value) == 2) {
            // Kept as found in both builds: the metres conversion runs only
            // while the row's own stored value is 2, which ties it to the
            // converted value rather than to a unit setting. It looks like a
            // slip, but which unit indicator should decide (row 62 at 0x0C18
            // is watched and read nowhere) is not known, and guessing one
            // would change what display 14 and the alerter show.
            fresh = MetresToFeet(static_cast<int32_t>(Load<4>(r.pointer)));
        } else {
            fresh = ReadRaw(r.pointer, size);
        }

        // Only the row's own bytes are compared and taken; those past its
        // size stay as they were.
        const uint64_t mask = SizeMask(size);
        uint64_t stored;
        std::memcpy(&stored, r.value, sizeof stored);
        if (!stateStored && r.changed == 0 && ((fresh ^ stored) & mask) == 0) continue;

        // previous always holds the low byte from before this update, also
        // when the gear state was stored above.
        r.previous = before;
        if (!stateStored) {
            stored = (stored & ~mask) | (fresh & mask);
            std::memcpy(r.value, &stored, sizeof stored);
        }
        if (r.changed == 0) r.changed = 1;
        g_watchMarksSet = true;
    }
    return true;
}

const uint8_t* WatchBytes(int row) { return InTable(row) ? WatchTable[row].value : WatchTable[kWatchSlots].value; }

void SetWatchValue(int row, uint32_t v) {
    if (!InTable(row)) return;
    WatchRow& r = WatchTable[row];
    StoreLE(r.value, v, ValueBytes(r));
    s_copiesStale = true;
}


void SetWatchChanged(int row, uint32_t mark) {
    if (!InTable(row)) return;
    WatchTable[row].changed = mark;
    if (mark != 0) g_watchMarksSet = true;
}

void MarkWatchItem(int row) {
    if (!InTable(row)) return;
    if (WatchTable[row].changed == 0) WatchTable[row].changed = 1;
    g_watchMarksSet = true;
}

uint8_t WatchPrevious(int row) { return InTable(row) ? WatchTable[row].previous : 0; }

void SetAllWatchMarks(uint32_t mark) {
    if (mark == 0 && !g_watchMarksSet) return;
    // Every slot: the end row is the one after them, and no other row
    // carries its offset.
    static_assert(kWatchTableAtLoad[kWatchSlots].offset == kWatchEndOffset);
#pragma GCC unroll 8
    for (int i = 0; i < kWatchSlots; ++i) WatchTable[i].changed = mark;
    g_watchMarksSet = mark != 0;
}

}  // namespace corv
