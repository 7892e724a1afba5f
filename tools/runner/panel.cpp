/*
 * Turns raw output reports into the state of a virtual panel and draws that state as text or SVG.
 * Reports enter through PanelState::Take, which decodes each one and stores the last value of
 * every output, the display blankings and the meta command counts; Find, BlankedBy, Flashing and
 * ValueWord answer from that store, and the two renderers read it through PanelView. CsvLine takes
 * another path and formats a single report without any state. Reports must be taken in arrival
 * order, since blanking is settled by report number, and Take and the renderers must share one
 * millisecond clock, since flashing is judged by time differences.
 */
#include "panel.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <set>

#include "hid/protocol.h"
#include "output/flashing.h"

namespace runner {

namespace {

constexpr uint8_t kOutputReportId = 3;
constexpr uint8_t kMeta = 0xFF;
constexpr uint8_t kActuator = 9;
constexpr uint8_t kClassIndicatorLamp = 7;  // the class the flash rows drive
constexpr uint8_t kDisplay = 12;
constexpr uint16_t kMetaReqFullReport = 2;
constexpr uint16_t kMetaKeepAlive = 16;
// Flashing looks at the third-last change, so at least three change times have to be kept for each
// value.
constexpr size_t kChangesKept = 4;
// Three changes have to fit in this window for a lamp to count as flashing, and the newest must be
// no older than the limit below. The second limit ends the flashing state soon after the toggling
// stops.
constexpr uint32_t kFlashWindowMs = 2000;
constexpr uint32_t kFlashRecentMs = 1000;
constexpr int32_t kAxisFull = 16384;  // a normalised axis value's end
constexpr uint16_t kMetaBlankDevice = 7;
constexpr int kDisplayPositions = 10;

// The virtual panel's displays: what each shows, and the display group that
// blanks it. The driver blanks groups 0 (COM1), 1 (COM2), 4 (DME) and 7
// (transponder) one at a time and every group from 0 to 14 when the power
// goes; the other groups of this panel only need to hold the remaining
// displays so that a power-off darkens all of them.
struct DisplayInfo {
    uint16_t display;
    const char* name;
    // Matched against the first data byte of a BlankDevice command; displays that share a number
    // go dark together.
    int group;
};
// clang-format off
constexpr DisplayInfo kDisplays[] = {
    { 1, "COM1 active",      0},
    { 2, "COM1 standby",     0},
    { 3, "COM2 active",      1},
    { 4, "COM2 standby",     1},
    { 5, "NAV1 active",      2},
    { 6, "NAV1 stby/radial", 2},
    { 7, "NAV2 active",      3},
    { 8, "NAV2 stby/radial", 3},
    { 9, "DME distance",     4},
    {10, "DME freq/speed",   4},
    {11, "ADF",              5},
    {12, "chronometer",      6},
    {13, "transponder",      7},
    {14, "altitude alerter", 8},
    {15, "ADF second head",  5},
};
// clang-format on
constexpr uint16_t kDisplayDmeDistance = 9;

// Where the point byte lights a decimal point: after which of the ten
// positions (0 is the high nibble of byte 1, 9 the low nibble of byte 5).
// The device's firmware places the points; the virtual panel places them so
// that every layout the driver sends reads as the value it stands for:
//   0x18  after position 7, two digits behind it: the frequencies 122.50,
//         and groundspeed and minutes in display 10 (120.61: 120 kt, 61 min)
//   0x10  after position 8, one digit behind it: DME distance 45.6, ADF
//         1234.5
//   0x08  after position 8 as well (the chronometer window's ADF standby
//         frequency, 1234.5), but in display 9 after position 9: the DME
//         distance window has three digits and 0x08 marks a distance of 100
//         or more, shown in whole miles (123.4 reads "123.")
//   0x00  no point
// Other bits of the byte light nothing.
int PointAfter(uint16_t display, uint8_t pointByte) {
    switch (pointByte & 0x18) {
        case 0x18: return 7;
        case 0x10: return 8;
        case 0x08: return display == kDisplayDmeDistance ? 9 : 8;
        // No cell has index -1, so DisplayCells marks no point.
        default: return -1;
    }
}

// Null for a display outside the table; DisplayName then falls back to "display" and DisplayGroup
// to -1, which BlankedBy treats as never blanked.
const DisplayInfo* FindDisplay(uint16_t display) {
    for (const DisplayInfo& d : kDisplays)
        if (d.display == display) return &d;
    return nullptr;
}

// Nibbles 0xA to 0xD have no symbol and come out as '?', so that odd data shows up in text. The
// SVG drawing leaves the same positions dark, because Segments gives 0 for them.
char CellChar(uint8_t nibble) {
    if (nibble <= 9) return static_cast<char>('0' + nibble);
    return nibble == 0xE ? '-' : nibble == 0xF ? ' ' : '?';
}

// Data bytes a class carries in a report.
size_t DataLength(uint8_t cls, uint16_t command) {
    switch (cls) {
        case 6:
        case 7:
        case 8: return 1;
        case kActuator: return 2;
        case kDisplay: return 6;
        case kMeta:
            switch (command) {
                case 1: return 2;   // FormatVersion
                case 3: return 2;   // ElevTrimPreset
                case 4: return 4;   // ElevTrimLimits
                case 7: return 1;   // BlankDevice: the display group
                default: return 0;
            }
        default: return 0;
    }
}

// The attribute lets the compiler check the arguments against the format string; it sits on a
// separate declaration because GCC does not take it in this position on a definition. The buffer
// holds 511 characters and the terminator, and vsnprintf cuts longer text there, so text of open
// length is better appended with += than passed through %s.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

// Reads up to four bytes as a little-endian number: {0x34, 0x12} gives 0x1234, which is 4660.
// Empty data gives 0 and bytes past the fourth are ignored.
uint32_t Number(const std::vector<uint8_t>& data) {
    uint32_t v = 0;
    for (size_t i = 0; i < data.size() && i < 4; ++i) v |= static_cast<uint32_t>(data[i]) << (8 * i);
    return v;
}

// The classes whose single data byte is read as on or off, and the ones that can flash.
bool IsLamp(uint8_t cls) { return cls == 6 || cls == 7 || cls == 8; }

// A few items whose meaning the driver fixes, for the drawing.
const char* ItemLabel(uint8_t cls, uint16_t item) {
    struct Label {
        uint8_t cls;
        uint16_t item;
        const char* text;
    };
    // clang-format off
    static constexpr Label kLabels[] = {
        {7, 1, "gear"}, {7, 13, "speedbrake armed"}, {7, 15, "speedbrake ext"}, {7, 68, "flaps"},
        {8, 1, "bank 1"}, {8, 2, "bank 2"}, {8, 3, "bank 3"}, {8, 4, "bank 4"},
        {9, 2, "trim"},
    };
    // clang-format on
    for (const Label& l : kLabels)
        if (l.cls == cls && l.item == item) return l.text;
    return nullptr;
}

// Works character by character into a new string, so the '&' of an inserted entity is not escaped
// again. Names, captions and values pass through here before they go into the SVG.
std::string XmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Every (class, item, index) the drawing shows for a device: the items it
// listed (index 0) and whatever else it was told, in class order.
std::vector<PanelState::Key> KeysOf(const PanelView& v) {
    // The set both sorts by class, item and index and merges an item that was listed and also told
    // a value, so each key is drawn once. The renderers rely on the order to keep a class
    // together.
    std::set<PanelState::Key> keys;
    // Listed items appear even if nothing was ever sent to them; their value then reads "none".
    for (const Item& i : v.items) keys.insert({i.cls, i.item, 0});
    if (v.state)
        for (const auto& [key, value] : v.state->values()) keys.insert(key);
    return std::vector<PanelState::Key>(keys.begin(), keys.end());
}

// Index 0 is left out because it is the usual case: item 5 reads "5", and its index 2 reads "5/2".
std::string ItemName(uint16_t item, uint8_t index) {
    return index == 0 ? Format("%u", item) : Format("%u/%u", item, index);
}

std::string MetaSummary(const PanelState& s) {
    std::string out = Format("start requests %d, keep-alives %d, reports %u", s.startRequests(), s.keepAlives(), s.reports());
    for (const auto& [command, data] : s.meta()) {
        // These two are already given as counts at the start of the line.
        if (command == kMetaReqFullReport || command == kMetaKeepAlive) continue;
        out += Format(", %s", corv::MetaDataName(static_cast<uint8_t>(command)));
        if (command == 1) out += Format(" %u", Number(data));
        // Two signed 16-bit limits, low byte first: 18 FC E8 03 reads as -1000..1000. The size
        // check matters because a short report is decoded with fewer bytes than its command should
        // have.
        if (command == 4 && data.size() == 4)
            out += Format(" %d..%d", static_cast<int16_t>(data[0] | data[1] << 8), static_cast<int16_t>(data[2] | data[3] << 8));
        if (command == 7 && !data.empty()) out += Format(" (last group %u)", data[0]);
    }
    return out;
}

// What a display shows for the panel view: the ten positions with their
// point between brackets, padded so that windows with and without a point
// line up; "-" when never told.
std::string DisplayWindow(const PanelState& s, uint16_t display) {
    std::string text;
    if (!s.DisplayNow(display, &text)) return "-";
    // The full width is eleven, ten positions and one point. Text without a point has ten
    // characters and gets one space in front, which keeps the closing brackets in one column.
    return "[" + std::string(text.size() < kDisplayPositions + 1 ? kDisplayPositions + 1 - text.size() : 0, ' ') + text + "]";
}

// The displays a device has or was told about, one a line:
//   Displays           1 COM1 active      [     122.50]
//                     13 transponder      [           ]  blanked with group 7 at 2.016 s
std::string DisplaysText(const PanelView& v) {
    std::string out;
    bool first = true;
    for (const auto& [cls, display, index] : KeysOf(v)) {
        if (cls != kDisplay) continue;
        std::string window = "-";
        const OutputValue* sent = v.state ? v.state->Find(kDisplay, display, index) : nullptr;
        // Blankings apply to index 0 only, so that index goes through DisplayNow; other indexes
        // show the last data sent to them as it is.
        if (v.state && index == 0) window = DisplayWindow(*v.state, display);
        if (sent && index != 0) window = "[" + DisplayText(display, sent->data) + "]";
        out += Format("  %-14s %5s %-16s %s", first ? "Displays" : "", ItemName(display, index).c_str(), DisplayName(display),
                      window.c_str());
        // The blanking time is split into seconds and milliseconds: 2016 ms prints as 2.016 s.
        if (const GroupBlank* b = v.state && index == 0 ? v.state->BlankedBy(display) : nullptr)
            out += Format("  blanked with group %d at %u.%03u s", DisplayGroup(display), b->atMs / 1000, b->atMs % 1000);
        out += "\n";
        first = false;
    }
    return out;
}

// The lamps that flash, one a line, with the driver's row that drives them:
//   Flashing       Indicator 3: inner marker, on 240 ms, off 160 ms
std::string FlashingText(const PanelView& v, uint32_t nowMs) {
    std::string out;
    bool first = true;
    for (const auto& [cls, item, index] : KeysOf(v)) {
        // Flashing is worked out from the values received, while the row name below comes from the
        // view's flash list. The two can disagree for a moment after a row stops, which is why a
        // missing row has its own text.
        if (!IsLamp(cls) || !v.state || !v.state->Flashing(cls, item, index, nowMs)) continue;
        const LampFlash* f = FlashOf(v, cls, item, index, nowMs);
        out += Format("  %-14s %s %s: %s\n", first ? "Flashing" : "", ClassWord(cls), ItemName(item, index).c_str(),
                      f ? (f->name + ", " + f->pattern).c_str() : "no flash row drives it now (it alternated within the last second)");
        first = false;
    }
    return out;
}

// ---- seven-segment drawing ----

// Segments a..g (bits 0..6) lit for each nibble: the digits, the dash (g
// alone) and nothing for a blank or a nibble without a symbol.
uint8_t Segments(uint8_t nibble) {
    // clang-format off
    static constexpr uint8_t kDigits[10] = {
        0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F,
    };
    // clang-format on
    if (nibble <= 9) return kDigits[nibble];
    return nibble == 0xE ? 0x40 : 0;
}

// Sizes in SVG units. The pitch leaves 6 units between digits, and the point is drawn in that gap,
// 2 units past the digit's right edge.
constexpr int kDigitWidth = 10, kDigitHeight = 20, kDigitPitch = 16, kSegment = 2;
constexpr const char* kLitColour = "#ff5a36";
constexpr const char* kDarkColour = "#3a211c";

// One position at (x, y), its top left corner: seven bars and the point,
// the lit ones bright, the others faint as on an unlit glass.
std::string DigitSvg(int x, int y, const DisplayCell& c) {
    struct Bar {
        int x, y, w, h;
    };
    const int w = kDigitWidth, h = kDigitHeight / 2, t = kSegment;
    // The order has to match the bits of Segments, since bar i is lit by bit i. With these sizes h
    // is 10 and t is 2, so a digit spans y to y + 20 and the middle bar starts at y + 9.
    const Bar bars[7] = {
        {x + t, y, w - 2 * t, t},                  // a: top
        {x + w - t, y + t, t, h - t},              // b: top right
        {x + w - t, y + h + 1, t, h - t - 1},      // c: bottom right
        {x + t, y + 2 * h - t, w - 2 * t, t},      // d: bottom
        {x, y + h + 1, t, h - t - 1},              // e: bottom left
        {x, y + t, t, h - t},                      // f: top left
        {x + t, y + h - t / 2, w - 2 * t, t},      // g: middle
    };
    const uint8_t lit = Segments(c.nibble);
    std::string out;
    for (int i = 0; i < 7; ++i)
        out += Format("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"/>", bars[i].x, bars[i].y, bars[i].w,
                      bars[i].h, (lit >> i) & 1 ? kLitColour : kDarkColour);
    out += Format("<circle cx=\"%d\" cy=\"%d\" r=\"1.5\" fill=\"%s\"/>", x + w + 2, y + 2 * h - 1,
                  c.point ? kLitColour : kDarkColour);
    return out + "\n";
}

// A display window: its number and name above, the ten positions below;
// a window never told anything is drawn empty with a dash as its caption.
std::string DisplaySvg(int x, int y, const PanelState* s, uint16_t display, uint8_t index) {
    const OutputValue* sent = s ? s->Find(kDisplay, display, index) : nullptr;
    const bool blanked = s && index == 0 && s->BlankedBy(display);
    // A blanking wins over the stored value, which stays in the state but is older. The pointer
    // may refer to the shared blank data or into the state, so nothing here owns or copies it.
    // Null means never told, and then only the empty frame is drawn.
    const std::vector<uint8_t>* data = blanked ? &BlankDisplayData() : sent ? &sent->data : nullptr;
    std::string caption = DisplayCaption(display, index) + (blanked ? " (blanked)" : data ? "" : " -");
    std::string out = Format("<text x=\"%d\" y=\"%d\" fill=\"#aaa\" font-size=\"10\">%s</text>\n", x, y,
                             XmlEscape(caption).c_str());
    out += Format("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#111\" stroke=\"#444\"/>\n", x, y + 4,
                  kDisplayPositions * kDigitPitch + 8, kDigitHeight + 8);
    if (!data) return out;
    const std::vector<DisplayCell> cells = DisplayCells(display, *data);
    for (size_t i = 0; i < cells.size(); ++i) out += DigitSvg(x + 5 + static_cast<int>(i) * kDigitPitch, y + 8, cells[i]);
    return out;
}

// The axes as centre-zero bar gauges, two a row, in a box of their own
// below the devices; *y moves past it.
std::string AxesSvg(const std::vector<AxisValue>& axes, int width, int* y) {
    constexpr int kRow = 22, kColumns = 2, kTrack = 160;
    // Rounds up, so three axes take two rows and the box is 40 + 2 * 22 = 84 high.
    const int rows = static_cast<int>((axes.size() + kColumns - 1) / kColumns);
    const int height = 40 + rows * kRow;
    const int column = (width - 44) / kColumns;
    std::string out = Format("<rect x=\"10\" y=\"%d\" width=\"%d\" height=\"%d\" rx=\"8\" fill=\"#26292e\" stroke=\"#555\"/>\n",
                             *y, width - 20, height);
    out += Format("<text x=\"22\" y=\"%d\" fill=\"#ddd\" font-size=\"15\">axes: last value each produced, "
                  "-%d..%d</text>\n", *y + 22, kAxisFull, kAxisFull);
    for (size_t i = 0; i < axes.size(); ++i) {
        const AxisValue& a = axes[i];
        const int x = 22 + static_cast<int>(i % kColumns) * column;
        const int cy = *y + 44 + static_cast<int>(i / kColumns) * kRow;
        const int centre = x + 120 + kTrack / 2;
        // Only the bar is clamped to the track; the number printed beside it is the unclamped
        // value, so an axis beyond its range can still be noticed.
        const int32_t v = std::clamp(a.value, -kAxisFull, kAxisFull);
        // Half the track, 80 units, stands for the full value: 8192 gives a bar of 40, and -16384
        // gives -80.
        const int bar = static_cast<int>(static_cast<int64_t>(v) * (kTrack / 2) / kAxisFull);
        out += Format("<text x=\"%d\" y=\"%d\" fill=\"#aaa\" font-size=\"11\">%s[%u]</text>\n", x, cy + 4,
                      XmlEscape(a.name).c_str(), a.unit);
        out += Format("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"10\" fill=\"#111\" stroke=\"#444\"/>\n",
                      centre - kTrack / 2, cy - 6, kTrack);
        // An SVG rectangle cannot have a negative width, so a negative bar starts left of the
        // centre and uses its length as the width: -40 is drawn from centre - 40, 40 wide.
        out += Format("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"10\" fill=\"#6cb4ff\"/>\n", bar < 0 ? centre + bar : centre,
                      cy - 6, bar < 0 ? -bar : bar);
        out += Format("<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#888\"/>\n", centre, cy - 8, centre, cy + 6);
        out += Format("<text x=\"%d\" y=\"%d\" fill=\"#ff5a36\" font-size=\"12\" font-family=\"monospace\">%d</text>\n",
                      centre + kTrack / 2 + 8, cy + 4, a.value);
    }
    *y += height + 12;
    return out;
}

}  // namespace

// Any row outside the table gives an empty string, never null. The assertion makes the build fail
// if the number of flash rows changes without the names.
const char* FlashRowName(int row) {
    // The driver's flash rows in its table order.
    // clang-format off
    static constexpr const char* kNames[] = {
        "outer marker",      "middle marker",        "inner marker",
        "NAV armed",         "APR armed",            "BC armed",
        "transponder reply", "ADF annunciator",      "ANT annunciator",
        "autopilot disconnect", "autopilot test",    "autopilot test warning",
    };
    // clang-format on
    static_assert(sizeof kNames / sizeof kNames[0] == corv::kFlashRows, "one name a flash row");
    return row >= 0 && row < corv::kFlashRows ? kNames[row] : "";
}

// Turns four step lengths in ticks into on and off times, beginning with a lit step whatever step
// the row is in now. Step and phase are the current position; with them the lit state of step 0
// follows, and the rest alternate.
std::string FlashPattern(const uint8_t steps[4], int step, int phase) {
    // The lamp shows what the last toggle sent: on while the phase is 1. Each
    // step ends with a toggle, so the steps alternate from there.
    auto lit = [&](int s) { return (phase == 1) != (((s - step) & 1) != 0); };
    const int first = lit(0) ? 0 : 1;
    uint32_t ms[4];
    // Wraps around, so a listing that starts at step 1 ends with step 0. Because the number of
    // steps is even, on and off still alternate across the wrap.
    for (int k = 0; k < 4; ++k) ms[k] = steps[(first + k) % 4] * corv::kFlashTickMs;
    // Two equal halves are written once: lengths 3, 2, 3, 2 are simply 3 ticks on and 2 off.
    if (ms[0] == ms[2] && ms[1] == ms[3]) return Format("on %u ms, off %u ms", ms[0], ms[1]);
    return Format("on %u ms, off %u ms, on %u ms, off %u ms", ms[0], ms[1], ms[2], ms[3]);
}

// Answers only for an indicator lamp at index 0 that the received values show to be flashing; a
// row in the list is not enough by itself. The first row with that indicator is returned, as a
// pointer into view.flashes that is valid only as long as that list is.
const LampFlash* FlashOf(const PanelView& view, uint8_t cls, uint16_t item, uint8_t index, uint32_t nowMs) {
    if (!view.state || cls != kClassIndicatorLamp || index != 0 || !view.state->Flashing(cls, item, index, nowMs)) return nullptr;
    for (const LampFlash& f : view.flashes)
        if (f.indicator == item) return &f;
    return nullptr;
}

// Splits a report by its class, because the classes place item, index and data differently. For
// example 03 07 00 44 00 01 is class 7, index 0, item 68 with data 01. A wrong report id, fewer
// than five bytes or an unknown class leaves ok unset, and callers have to check it before they
// use the other fields.
Decoded DecodeOutputReport(const std::vector<uint8_t>& r) {
    Decoded d;
    if (r.size() < 5 || r[0] != kOutputReportId) return d;
    d.cls = r[1];
    size_t at;
    switch (d.cls) {
        case 6:
        case 7:
        case 8:
        case kDisplay:
            d.index = r[2];
            d.item = static_cast<uint16_t>(r[3] | r[4] << 8);
            at = 5;
            break;
        case kActuator:
            // The item is a single byte here, and bytes 2 and 4 are not read; the index keeps its
            // default.
            d.item = r[3];
            at = 5;
            break;
        case kMeta:
            // The command number takes the place of the item, and the data starts two bytes
            // earlier than in the other classes: 03 FF 07 04 00 is command 7 with data 04.
            d.item = r[2];
            at = 3;
            break;
        default: return d;
    }
    const size_t n = DataLength(d.cls, d.item);
    // Takes no more than the class carries, so padding at the end of a report is dropped. A report
    // cut short still counts as decoded with the bytes it has, so readers of the data check its
    // size.
    for (size_t i = 0; i < n && at + i < r.size(); ++i) d.data.push_back(r[at + i]);
    d.ok = true;
    return d;
}

// The ten positions without their point, high nibble first. Byte 0 is skipped because it holds the
// point bits, not digits.
std::string DisplayDigits(const std::vector<uint8_t>& data) {
    std::string out;
    for (size_t i = 1; i < data.size() && i < 6; ++i)
        for (int shift : {4, 0}) out += CellChar(static_cast<uint8_t>((data[i] >> shift) & 0xF));
    return out;
}

// All ten positions blank and no point, in the same layout as sent data, so a blanked display runs
// through the same drawing code. The static object lives until the program ends, which lets
// callers keep its address.
const std::vector<uint8_t>& BlankDisplayData() {
    static const std::vector<uint8_t> blank = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return blank;
}

std::vector<DisplayCell> DisplayCells(uint16_t display, const std::vector<uint8_t>& data) {
    std::vector<DisplayCell> cells;
    if (data.empty()) return cells;
    // With 18 FF FF F1 22 50 the point comes after position 7, and DisplayText gives five spaces
    // and "122.50".
    const int point = PointAfter(display, data[0]);
    for (size_t i = 1; i < data.size() && i < 6; ++i)
        for (int shift : {4, 0}) {
            DisplayCell c;
            c.nibble = static_cast<uint8_t>((data[i] >> shift) & 0xF);
            // The number of cells so far is the position of the one being built, so this has to be
            // read before the push.
            c.point = static_cast<int>(cells.size()) == point;
            cells.push_back(c);
        }
    return cells;
}

std::string DisplayText(uint16_t display, const std::vector<uint8_t>& data) {
    std::string out;
    for (const DisplayCell& c : DisplayCells(display, data)) {
        out += CellChar(c.nibble);
        if (c.point) out += '.';
    }
    return out;
}

std::string TrimBlanks(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    // A window of blanks only gives an empty string; without this check, substr would throw for
    // the start position npos.
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

const char* DisplayName(uint16_t display) {
    const DisplayInfo* d = FindDisplay(display);
    return d ? d->name : "display";
}

int DisplayGroup(uint16_t display) {
    const DisplayInfo* d = FindDisplay(display);
    return d ? d->group : -1;
}

// One line for people to read, for instance DigitalDisplay 1 [0] = "     122.50" points 18. The
// quotation marks around the digits are the reason CsvLine has to double quotes.
std::string Describe(const Decoded& d) {
    if (!d.ok) return "not an output report the devices know";
    const char* cls = ClassWord(d.cls);
    if (d.cls == kMeta) {
        std::string out = Format("MetaData %s", corv::MetaDataName(static_cast<uint8_t>(d.item)));
        if (d.item == 16) out = "MetaData KeepAlive";
        if (!d.data.empty()) out += Format(" %u", Number(d.data));
        return out;
    }
    if (d.cls == kDisplay)
        return Format("DigitalDisplay %u [%u] = \"%s\" points %02X", d.item, d.index, DisplayText(d.item, d.data).c_str(),
                      d.data.empty() ? 0 : d.data[0]);
    if (d.cls == kActuator) return Format("Actuator %u = %u", d.item, Number(d.data));
    return Format("%s %u [%u] = %u", cls ? cls : "?", d.item, d.index, Number(d.data));
}

// Everything goes back to its initial value together. A blanking kept while the report count
// restarts would carry a higher number than new values and keep hiding them.
void PanelState::Clear() { *this = PanelState{}; }

// Records one report and returns true only for the request for a full report, so that the caller
// can react to it; false covers both ordinary values and reports that were not decoded.
bool PanelState::Take(const std::vector<uint8_t>& report, uint32_t nowMs) {
    // Counted before decoding, so unknown reports use up a number too. The count doubles as the
    // order stamp for values and blankings.
    ++reports_;
    const Decoded d = DecodeOutputReport(report);
    if (!d.ok) return false;
    if (d.cls == kMeta) {
        meta_[d.item] = d.data;
        // The stored values are left alone; only the report number of the blanking is kept. If
        // report 10 blanks group 0 and report 11 sends display 1, display 1 shows its new value
        // while display 2 stays dark.
        if (d.item == kMetaBlankDevice && !d.data.empty()) blanks_[d.data[0]] = GroupBlank{reports_, nowMs};
        if (d.item == kMetaKeepAlive) ++keepAlives_;
        if (d.item != kMetaReqFullReport) return false;
        ++startRequests_;
        return true;
    }
    OutputValue& v = values_[{d.cls, d.item, d.index}];
    // A repeat of the same data is no change, so a value sent again and again does not look like
    // flashing. The first send always counts, even if its data is empty and equals that of the
    // fresh entry. The comparison must come before the data is overwritten.
    if (v.sends == 0 || v.data != d.data) {
        v.changesMs.push_back(nowMs);
        if (v.changesMs.size() > kChangesKept) v.changesMs.erase(v.changesMs.begin());
    }
    v.data = d.data;
    v.setAtMs = nowMs;
    v.report = reports_;
    ++v.sends;
    return false;
}

// Gives the blanking that is in force for a display, or null if a newer value has replaced it or
// its group was never blanked. A display that was never sent a value still counts as blanked once
// its group is.
const GroupBlank* PanelState::BlankedBy(uint16_t display) const {
    const int group = DisplayGroup(display);
    if (group < 0) return nullptr;
    const auto it = blanks_.find(static_cast<uint8_t>(group));
    if (it == blanks_.end()) return nullptr;
    const OutputValue* v = Find(kDisplay, display, 0);
    // Reports are numbered in the order the device took them: a blanking
    // and a new value in the same frame keep their order.
    return !v || it->second.report > v->report ? &it->second : nullptr;
}

// Returns false and leaves *text untouched when the display was neither sent a value nor blanked.
bool PanelState::DisplayNow(uint16_t display, std::string* text) const {
    if (BlankedBy(display)) {
        *text = DisplayText(display, BlankDisplayData());
        return true;
    }
    const OutputValue* v = Find(kDisplay, display, 0);
    if (!v) return false;
    *text = DisplayText(display, v->data);
    return true;
}

// Returns a pointer to the entry kept in the state, not a copy, or null when nothing was sent.
// Looking up does not create an entry, so KeysOf is not affected.
const OutputValue* PanelState::Find(uint8_t cls, uint16_t item, uint8_t index) const {
    auto it = values_.find({cls, item, index});
    return it == values_.end() ? nullptr : &it->second;
}

bool PanelState::Flashing(uint8_t cls, uint16_t item, uint8_t index, uint32_t nowMs) const {
    const OutputValue* v = Find(cls, item, index);
    if (!v || !IsLamp(cls) || v->changesMs.size() < 3) return false;
    const uint32_t third = v->changesMs[v->changesMs.size() - 3];
    // Changes at 1000, 1240 and 1400 ms count as flashing at 1500: the third-last is 500 ms old
    // and the last 100. At 2500 the last change is 1100 ms old and the lamp reads as steady again.
    // The differences are unsigned, so nowMs must not lie before the recorded times.
    return nowMs - third <= kFlashWindowMs && nowMs - v->changesMs.back() <= kFlashRecentMs;
}

// One word or number for an output, which the renderers compare as text: "none", "on", "off" and
// "flashing" decide how an item is drawn, so changing a word here means changing it there as well.
std::string PanelState::ValueWord(uint8_t cls, uint16_t item, uint8_t index, uint32_t nowMs) const {
    if (cls == kMeta) {
        // The command's last data as a little-endian number; "sent" without data.
        auto it = meta_.find(item);
        if (it == meta_.end()) return "none";
        return it->second.empty() ? "sent" : std::to_string(Number(it->second));
    }
    if (cls == kDisplay && index == 0 && BlankedBy(item)) return DisplayDigits(BlankDisplayData());
    const OutputValue* v = Find(cls, item, index);
    if (!v) return "none";
    // Comes before the on and off words, since a flashing lamp holds one of those values at any
    // moment.
    if (Flashing(cls, item, index, nowMs)) return "flashing";
    if (cls == kDisplay) return DisplayDigits(v->data);
    const uint32_t n = Number(v->data);
    // A lamp value above 1 falls through and is given as a number.
    if (IsLamp(cls) && n <= 1) return n ? "on" : "off";
    return std::to_string(n);
}

std::string RenderPanelText(const std::vector<PanelView>& views, const std::vector<AxisValue>& axes, uint32_t nowMs) {
    std::string out = Format("--- panel at %u.%03u s ---\n", nowMs / 1000, nowMs % 1000);
    if (views.empty()) out += "  (no devices attached)\n";
    for (const PanelView& v : views) {
        out += Format("%s  [%04X:%04X]  ", v.name.c_str(), v.vendor, v.product);
        if (!v.plugged)
            out += "unplugged\n";
        else if (v.driverNumber > 0)
            out += Format("driver device #%d\n", v.driverNumber);
        else
            out += "not held by the driver\n";
        // A device without state gets its heading line only, without items or a summary.
        if (!v.state) continue;
        uint8_t cls = 0;
        std::string line;
        for (const auto& [c, item, index] : KeysOf(v)) {
            if (c == kDisplay) continue;  // below, as digits
            // Starts a new row at a change of class or once the row has passed 96 characters. A
            // continued row has spaces in place of the class name, so its items stay aligned below
            // the first.
            if (c != cls || line.size() > 96) {
                if (!line.empty()) out += line + "\n";
                const char* word = c == 8 ? "Backlight" : ClassWord(c);
                line = Format("  %-14s", c != cls ? (word ? word : "?") : "");
                cls = c;
            }
            std::string value = v.state->ValueWord(c, item, index, nowMs);
            if (value == "on") value = "ON";
            if (value == "none") value = "-";
            const char* label = ItemLabel(c, item);
            line += Format(" %s%s%s=%s", ItemName(item, index).c_str(), label ? ":" : "", label ? label : "", value.c_str());
        }
        // The last row is still pending after the loop, because rows are written only when the
        // next one starts.
        if (!line.empty()) out += line + "\n";
        out += FlashingText(v, nowMs);
        out += DisplaysText(v);
        out += "  " + MetaSummary(*v.state) + "\n";
    }
    if (!axes.empty()) out += Format("axes  last value each produced, -%d..%d, by unit\n", kAxisFull, kAxisFull);
    for (size_t i = 0; i < axes.size(); ++i) {
        // Neighbours with the same function share a line, so the axes should arrive grouped by
        // function; a function that turns up again later gets another line.
        if (i == 0 || axes[i].function != axes[i - 1].function) out += Format("  %-14s", axes[i].name.c_str());
        out += Format(" %u=%d", axes[i].unit, axes[i].value);
        if (i + 1 == axes.size() || axes[i + 1].function != axes[i].function) out += "\n";
    }
    return out;
}

std::string RenderPanelSvg(const std::vector<PanelView>& views, const std::vector<AxisValue>& axes, uint32_t nowMs,
                           const std::string& title) {
    constexpr int kWidth = 760, kCell = 86, kPerRow = 8, kRowHeight = 56;
    constexpr int kDisplaysPerRow = 4, kDisplayCell = 179, kDisplayRowHeight = 50;
    std::string body;
    int y = 40;
    for (const PanelView& v : views) {
        std::vector<PanelState::Key> keys, displays;
        // Displays need wider cells, so they go into a grid of their own below the other items.
        for (const PanelState::Key& k : KeysOf(v)) (std::get<0>(k) == kDisplay ? displays : keys).push_back(k);
        const int rows = static_cast<int>((keys.size() + kPerRow - 1) / kPerRow);
        const int displayRows = static_cast<int>((displays.size() + kDisplaysPerRow - 1) / kDisplaysPerRow);
        // A device with displays only needs no item grid; one with nothing at all keeps a single
        // empty row. With 9 items and 5 displays the grid is 112 high, and the box 46 + 112 + 100
        // + 20 = 278.
        const int gridHeight = (keys.empty() && !displays.empty() ? 0 : std::max(rows, 1) * kRowHeight);
        const int height = 46 + gridHeight + displayRows * kDisplayRowHeight + 20;
        body += Format("<rect x=\"10\" y=\"%d\" width=\"%d\" height=\"%d\" rx=\"8\" fill=\"#26292e\" stroke=\"#555\"/>\n", y,
                       kWidth - 20, height);
        std::string head = v.name + Format("  [%04X:%04X]  ", v.vendor, v.product) +
                           (!v.plugged ? "unplugged" : v.driverNumber > 0 ? Format("driver device #%d", v.driverNumber) : "not held by the driver");
        body += Format("<text x=\"22\" y=\"%d\" fill=\"#ddd\" font-size=\"15\">%s</text>\n", y + 22, XmlEscape(head).c_str());
        for (size_t k = 0; k < keys.size(); ++k) {
            const auto& [cls, item, index] = keys[k];
            const int cx = 22 + static_cast<int>(k % kPerRow) * kCell + kCell / 2 - 6;
            const int cy = y + 56 + static_cast<int>(k / kPerRow) * kRowHeight;
            const std::string value = v.state ? v.state->ValueWord(cls, item, index, nowMs) : "none";
            const std::string caption = LampCaption(cls, item, index);
            // Boxes are for numbers and circles for lamps. An actuator is boxed even before its
            // first value, so that it does not look like an unlit lamp.
            if (cls == kActuator || (value != "on" && value != "off" && value != "none" && value != "flashing")) {
                std::string shown = value == "none" ? "-" : value;
                body += Format("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"22\" fill=\"#111\" stroke=\"#444\"/>\n", cx - 38,
                               cy - 12, 76);
                body += Format("<text x=\"%d\" y=\"%d\" fill=\"#ff5a36\" font-size=\"14\" text-anchor=\"middle\" "
                               "font-family=\"monospace\" xml:space=\"preserve\">%s</text>\n",
                               cx, cy + 4, XmlEscape(shown).c_str());
            } else {
                const char* fill = value == "on" ? (cls == 8 ? "#ffe9a8" : cls == 6 ? "#ff9d2e" : "#6cff6c")
                                   : value == "flashing" ? "#ffb347"
                                                         : "#333";
                const char* stroke = value == "none" ? "#666" : "#999";
                body += Format("<circle cx=\"%d\" cy=\"%d\" r=\"11\" fill=\"%s\" stroke=\"%s\"%s>", cx, cy, fill, stroke,
                               value == "flashing" ? " stroke-dasharray=\"3,3\"" : value == "none" ? " fill-opacity=\"0.3\"" : "");
                // A flashing lamp blinks in the picture; its title names the
                // driver's flash row that drives it.
                if (value == "flashing") {
                    const LampFlash* f = FlashOf(v, cls, item, index, nowMs);
                    // The blinking has a fixed half-second period and does not follow the row's
                    // timing; the real on and off times are in the title.
                    body += Format("<title>%s</title><animate attributeName=\"fill\" values=\"%s;#333\" dur=\"%s\" "
                                   "repeatCount=\"indefinite\"/>",
                                   XmlEscape(f ? f->name + ": " + f->pattern : std::string("flashing")).c_str(), fill, "0.5s");
                }
                body += "</circle>\n";
            }
            body += Format("<text x=\"%d\" y=\"%d\" fill=\"#aaa\" font-size=\"10\" text-anchor=\"middle\">%s</text>\n", cx, cy + 26,
                           XmlEscape(caption).c_str());
        }
        for (size_t k = 0; k < displays.size(); ++k) {
            const auto& [cls, display, index] = displays[k];
            const int dx = 22 + static_cast<int>(k % kDisplaysPerRow) * kDisplayCell;
            const int dy = y + 44 + gridHeight + static_cast<int>(k / kDisplaysPerRow) * kDisplayRowHeight;
            body += DisplaySvg(dx, dy, v.state, display, index);
        }
        if (v.state)
            body += Format("<text x=\"22\" y=\"%d\" fill=\"#888\" font-size=\"11\">%s</text>\n", y + height - 10,
                           XmlEscape(MetaSummary(*v.state)).c_str());
        y += height + 12;
    }
    if (!axes.empty()) body += AxesSvg(axes, kWidth, &y);
    // Built after the body, because the picture's height is known only once all devices and axes
    // are placed. The doubled percent signs print as single ones.
    std::string svg = Format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
                             "font-family=\"sans-serif\">\n<rect width=\"100%%\" height=\"100%%\" fill=\"#15171a\"/>\n",
                             kWidth, y + 10);
    svg += Format("<text x=\"12\" y=\"26\" fill=\"#eee\" font-size=\"16\">%s at %u.%03u s</text>\n",
                  XmlEscape(title).c_str(), nowMs / 1000, nowMs % 1000);
    // The body is joined on here and not passed to Format, whose buffer would cut it.
    return svg + body + "</svg>\n";
}

// The class word is cut to five letters to fit the narrow cell: class 8, item 4 gives "Backl 4".
std::string LampCaption(uint8_t cls, uint16_t item, uint8_t index) {
    const char* word = cls == 8 ? "Backlight" : ClassWord(cls);
    return std::string(word ? word : "?").substr(0, 5) + " " + ItemName(item, index);
}

std::string DisplayCaption(uint16_t display, uint8_t index) { return ItemName(display, index) + " " + DisplayName(display); }

uint32_t ValueNumber(const std::vector<uint8_t>& data) { return Number(data); }

// The names must keep the order in which CsvLine writes its fields.
std::string CsvHeader() { return "time_ms,device,driver_number,class,item,index,data,meaning,report\n"; }

// The data column holds only the bytes that were decoded, while the last column has the whole
// report in hex, so a report that could not be decoded is still recorded in full with "?" as its
// class.
std::string CsvLine(uint32_t nowMs, const std::string& device, int driverNumber, const std::vector<uint8_t>& report) {
    const Decoded d = DecodeOutputReport(report);
    std::string data, bytes;
    for (uint8_t b : d.data) data += Format("%02X", b);
    for (uint8_t b : report) bytes += Format("%02X", b);
    const char* cls = d.ok ? ClassWord(d.cls) : nullptr;
    std::string meaning;
    // Inside a quoted CSV field a quotation mark is written twice; the field is quoted because the
    // display text contains such marks.
    for (char c : Describe(d)) meaning += c == '"' ? std::string("\"\"") : std::string(1, c);
    return Format("%u,%s,%d,%s,%u,%u,%s,\"%s\",%s\n", nowMs, device.c_str(), driverNumber, cls ? cls : "?", d.item, d.index,
                  data.c_str(), meaning.c_str(), bytes.c_str());
}

}  // namespace runner
