// The watched simulator state: a fixed list of state offsets read through
// direct pointers into the interface module's state area, with a change mark
// per row that the output refresh consumes.
#pragma once

#include <array>
#include <bit>
#include <cstring>
#include <cstdint>

namespace corv {

// conversion bits of a row.
enum : uint32_t {
    kConvNone = 0,
    kConvAngle = 1,        // 16-bit angle to whole degrees
    kConvFixedMetres = 2,  // 16.16 fixed-point metres to feet
    kConvMetres = 4,       // metres to feet, only while the row's value is 2 (see the .cpp)
};

constexpr int kWatchSlots = 86;                     // rows 0..85; 76..85 are storage rows
constexpr int kWatchTableRows = kWatchSlots + 1;    // and the end row
constexpr uint32_t kWatchEndOffset = 0xFFFFFFFF;    // offset of the end row
constexpr int kWatchValueSize = 8;

constexpr int kAircraftNameRow = 63;         // 0x3D00, 256-byte text
constexpr int kSecondAircraftTextRow = 64;   // 0x3F04, 252-byte text
constexpr int kSecondAircraftTextSize = 252;
constexpr uint32_t kReadyFlagOffset = 0x11D4;

struct WatchRow {
    uint32_t offset;       // state offset; 0 for a storage row
    uint32_t size;         // bytes at the offset; 0 for a text row
    uint32_t conversion;   // kConv* bits
    const void* pointer;   // into the interface module's state area; null when unavailable
    uint32_t changed;      // 0 unchanged, 1 changed since last cleared, 255 forced by the refresh
    uint8_t value[kWatchValueSize];  // last value seen, after conversion, little-endian
    uint8_t previous;      // low byte of value before the last update
    uint32_t valueMask;    // the bytes of value that WatchValue gives: the size's, at most 4
};

// WatchValue's mask for a row of that size (a storage or text row: 0).
constexpr uint32_t WatchValueMask(uint32_t size) {
    return size == 0 || size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
}

// Rows 0..85 and the end row. Touched by the frame thread only.
extern std::array<WatchRow, kWatchTableRows> WatchTable;

// Direct pointer to the 32-bit flag at 0x11D4; while it reads 0 no row is
// examined. Null: every pass examines the rows.
extern const void* ReadyFlagPointer;

// Our copy of the text at 0x3F04, plus a terminator of our own.
extern char SecondAircraftText[kSecondAircraftTextSize + 1];

// Takes the direct pointers, once at start.
void BuildWatchTable();
// One pass over the rows: re-reads values and marks the rows that moved.
// False when the ready flag held the pass back (no row examined). The
// aircraft texts (rows 63 and 64) are the caller's: RefreshWatchedState.
bool RefreshWatchTable();
// Everything back to load-time values (tests).
void ResetWatchTable();

// val(n): the low bytes of the row's value, little-endian, zero-extended;
// as many bytes as the row's size, at most 4 (a storage row holds 4). Read
// many times in every pass, so it is kept inline.
inline uint32_t WatchValue(int row) {
    if (static_cast<unsigned>(row) >= static_cast<unsigned>(kWatchSlots)) return 0;
    const WatchRow& r = WatchTable[row];
    uint32_t v;
    std::memcpy(&v, r.value, sizeof v);
    static_assert(std::endian::native == std::endian::little, "the value field is little-endian");
    return v & r.valueMask;
}
// The bytes of each aircraft text (rows 63 and 64) the interface module
// granted at start: at most the text's length, fewer when the module vouches
// for fewer. No byte past them is compared or copied. Read every frame, so
// kept inline.
extern uint32_t WatchTextGrantedBytes[2];
inline uint32_t WatchTextGranted(int row) {
    if (row == kAircraftNameRow) return WatchTextGrantedBytes[0];
    if (row == kSecondAircraftTextRow) return WatchTextGrantedBytes[1];
    return 0;
}
// The whole value field, for the rows longer than 4 bytes.
const uint8_t* WatchBytes(int row);
// Stores v the way WatchValue reads it back.
void SetWatchValue(int row, uint32_t v);
// True when the row's offset was resolved to a direct pointer at start.
inline bool WatchResolved(int row) {
    return static_cast<unsigned>(row) < static_cast<unsigned>(kWatchSlots) && WatchTable[row].pointer != nullptr;
}
// Whether any row may carry a mark (never false while one does): every pass
// ends by clearing the marks, and a pass in which nothing moved then need
// not visit the rows again, nor the outputs that only marks drive.
extern bool g_watchMarksSet;
inline bool WatchMarksSet() { return g_watchMarksSet; }
inline uint32_t WatchChanged(int row) {
    return static_cast<unsigned>(row) < static_cast<unsigned>(kWatchSlots) ? WatchTable[row].changed : 0;
}
void SetWatchChanged(int row, uint32_t mark);
// Marks the row changed unless it already carries a mark (a forced 255 stays).
void MarkWatchItem(int row);
uint8_t WatchPrevious(int row);
// Sets the mark of every slot up to the end row (255 forces a full re-send,
// 0 clears after use).
void SetAllWatchMarks(uint32_t mark);

}  // namespace corv
