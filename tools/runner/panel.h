// The virtual panel: what each virtual device was last told by the driver,
// decoded from the output reports it received, and drawn as text or SVG.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "scenario.h"

namespace runner {

// One output report, decoded. Output reports are report id 3, class, then
// index and a 16-bit item (Actuator: the item in byte 3 only, no index;
// MetaData: the command in byte 2), then the data.
struct Decoded {
    bool ok = false;             // report id 3 and a class with a known layout
    uint8_t cls = 0;
    uint16_t item = 0;           // MetaData: the command
    uint8_t index = 0;
    std::vector<uint8_t> data;   // as many bytes as the class carries
};
Decoded DecodeOutputReport(const std::vector<uint8_t>& report);
// "Indicator 1 [0] = 21", "MetaData ReqFullReport", ...
std::string Describe(const Decoded& d);
// A DigitalDisplay's ten positions: digits, ' ' for a blank, '-' for the
// device's one other symbol; no points.
std::string DisplayDigits(const std::vector<uint8_t>& data);

// ---- seven-segment displays --------------------------------------------------
// The six data bytes of a DigitalDisplay message: the point byte, then ten
// positions, two a byte, high nibble first (0..9 a digit, 0xE the dash, 0xF
// blank). panel.cpp says where the virtual panel lights the points.
constexpr uint16_t kDisplayCount = 15;  // displays 1..15
const std::vector<uint8_t>& BlankDisplayData();  // 00 FF FF FF FF FF

// One position as the display lights it.
struct DisplayCell {
    uint8_t nibble = 0xF;
    bool point = false;  // the decimal point after this position
};
std::vector<DisplayCell> DisplayCells(uint16_t display, const std::vector<uint8_t>& data);
// The positions as text: a digit, ' ' for a blank, '-' for the dash, '?' for
// a nibble the device has no symbol for, and '.' after a position whose point
// is lit. COM1 with 18 FF FF F1 22 50 reads "     122.50".
std::string DisplayText(uint16_t display, const std::vector<uint8_t>& data);
// Without the blanks before and after: "122.50"; "" for a dark display.
std::string TrimBlanks(const std::string& text);
// "COM1 active", ... ; "display" for numbers outside 1..15.
const char* DisplayName(uint16_t display);
// The display group a BlankDevice message names to darken the display, or
// -1 when no group holds it.
int DisplayGroup(uint16_t display);

struct OutputValue {
    std::vector<uint8_t> data;
    uint32_t setAtMs = 0;
    uint32_t sends = 0;
    uint32_t report = 0;              // the number of the report that set it, counted from 1
    std::vector<uint32_t> changesMs;  // the last few times the value changed
};

// A display group the device was told to blank: when, and by which report.
struct GroupBlank {
    uint32_t report = 0;
    uint32_t atMs = 0;
};

// What one device was told since it was plugged in.
class PanelState {
public:
    using Key = std::tuple<uint8_t, uint16_t, uint8_t>;  // class, item, index

    void Clear();
    // Takes one output report at a virtual time. True when it was a start
    // request (MetaData ReqFullReport) the device must answer.
    bool Take(const std::vector<uint8_t>& report, uint32_t nowMs);

    const OutputValue* Find(uint8_t cls, uint16_t item, uint8_t index) const;
    // A lamp whose value went on and off at least three times in the last
    // two seconds and moved in the last second.
    bool Flashing(uint8_t cls, uint16_t item, uint8_t index, uint32_t nowMs) const;
    // The value as `expect output` compares it: "on", "off", a number,
    // "flashing", display digits (all blank once the display's group was
    // blanked), or "none" when never told.
    std::string ValueWord(uint8_t cls, uint16_t item, uint8_t index, uint32_t nowMs) const;
    // What a display shows now, as DisplayText renders it: the last data sent
    // to it, or all blank when its group was blanked after that. False when
    // the device was told neither.
    bool DisplayNow(uint16_t display, std::string* text) const;
    // The blanking of the display's group that darkened it after its last
    // data, or null.
    const GroupBlank* BlankedBy(uint16_t display) const;

    const std::map<Key, OutputValue>& values() const { return values_; }
    int startRequests() const { return startRequests_; }
    int keepAlives() const { return keepAlives_; }
    uint32_t reports() const { return reports_; }
    const std::map<uint16_t, std::vector<uint8_t>>& meta() const { return meta_; }

private:
    std::map<Key, OutputValue> values_;
    std::map<uint16_t, std::vector<uint8_t>> meta_;  // last data of each MetaData command
    std::map<uint8_t, GroupBlank> blanks_;           // the last BlankDevice of each display group
    int startRequests_ = 0;
    int keepAlives_ = 0;
    uint32_t reports_ = 0;
};

// A flash row of the driver that runs now, as the panel names it: the lamp
// it drives (Indicator N, index 0) and its pattern,
// "inner marker: on 160 ms, off 240 ms".
struct LampFlash {
    uint16_t indicator = 0;
    std::string name;     // "inner marker"
    std::string pattern;  // "on 160 ms, off 240 ms"
};

// The driver's flash row name for a row number, or "" outside the table.
const char* FlashRowName(int row);
// A row's cycle as the lamp shows it, from the lengths of its four steps (in
// 40 ms ticks), the step it is in and its phase (1: the last toggle lit the
// lamp): "on 160 ms, off 240 ms", or all four steps when the two on or the
// two off steps differ: "on 320 ms, off 160 ms, on 320 ms, off 480 ms".
std::string FlashPattern(const uint8_t steps[4], int step, int phase);

// One device as the panel drawing sees it.
struct PanelView {
    std::string name;
    uint16_t vendor = 0, product = 0;
    int driverNumber = 0;  // 0: the driver does not hold it
    bool plugged = false;
    std::vector<Item> items;
    const PanelState* state = nullptr;
    std::vector<LampFlash> flashes;  // the driver's running flash rows
};

// The running flash row that names the pattern of a device's lamp: the lamp
// must read "flashing" (the device saw it alternate) and a running row must
// drive it. Null otherwise.
const LampFlash* FlashOf(const PanelView& view, uint8_t cls, uint16_t item, uint8_t index, uint32_t nowMs);

// The last value the driver made of one axis function and unit
// (normalised, -16384..16384, as its log line says). Axes belong to no one
// device: the driver keeps one value per function and unit.
struct AxisValue {
    std::string name;
    uint32_t function = 0;
    uint8_t unit = 0;
    int32_t value = 0;
};

// The devices, then the axes that have produced a value (none: no axis part).
std::string RenderPanelText(const std::vector<PanelView>& views, const std::vector<AxisValue>& axes, uint32_t nowMs);
std::string RenderPanelSvg(const std::vector<PanelView>& views, const std::vector<AxisValue>& axes, uint32_t nowMs,
                           const std::string& title);

// What the picture writes under a lamp or value box ("Indic 1", "Backl 2/1")
// and above a display window ("5 NAV1 active"); a value's data as the
// number the panel shows (little-endian, at most four bytes).
std::string LampCaption(uint8_t cls, uint16_t item, uint8_t index);
std::string DisplayCaption(uint16_t display, uint8_t index);
uint32_t ValueNumber(const std::vector<uint8_t>& data);

// One CSV line (with its line end) for an output report; and the header.
std::string CsvHeader();
std::string CsvLine(uint32_t nowMs, const std::string& device, int driverNumber, const std::vector<uint8_t>& report);

}  // namespace runner
