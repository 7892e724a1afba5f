// The run as a timeline: one self-contained HTML page (inline SVG, CSS and
// script, nothing fetched) with the panels at any moment of the run, marks
// where outputs changed, devices came and went and sounds played, and the
// log lines, writes, controls and sounds around the chosen moment.
//
// The page holds changes, not frames: each device's output values only when
// they change (a display also when it is sent again after its group was
// blanked, which lights it again), plugs and unplugs, the driver's numbers
// for the devices, and the calls and sounds with their times. The script
// rebuilds a panel at a moment from the changes before it, drawing it as the
// SVG snapshot does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "logread.h"
#include "scenario.h"

namespace sim {
struct TethraCall;
struct SoundCall;
}  // namespace sim

namespace runner {

class Timeline {
public:
    // A device of the run (its index in the session), when first attached.
    void Device(size_t unit, const std::string& name, uint16_t vendor, uint16_t product, const std::vector<Item>& items);
    void Plugged(size_t unit, uint32_t atMs, bool plugged);
    void DriverNumber(size_t unit, uint32_t atMs, int number);
    // An output report the device took.
    void Output(size_t unit, uint32_t atMs, const std::vector<uint8_t>& report);
    // After each frame: how many calls the simulator's journal holds, so
    // that each call gets the time of the frame it came in.
    void JournalSize(uint32_t atMs, size_t size);

    // The page. journal: the simulator's whole journal; sounds with their
    // times on the sim's clock (clockAtStart is the run's 0); log: the
    // driver's log read with its text.
    std::string Html(const std::string& title, uint32_t endMs, const std::vector<sim::TethraCall>& journal,
                     const std::vector<sim::SoundCall>& sounds, uint32_t clockAtStart, const DriverLog& log) const;

private:
    struct Key {
        uint8_t cls;
        uint16_t item;
        uint8_t index;
        bool operator<(const Key& o) const {
            return cls != o.cls ? cls < o.cls : item != o.item ? item < o.item : index < o.index;
        }
    };
    struct Event {
        uint32_t atMs;
        char kind;          // p plug/unplug, n driver number, o value, d display, b group blanked
        Key key{};
        int number = 0;     // p: 1 plugged; n: the number; o: the value; b: the group
        std::string text;   // d: the display's positions as DisplayText gives them
    };
    struct Unit {
        std::string name;
        uint16_t vendor = 0, product = 0;
        std::vector<Item> items;
        std::vector<Event> events;
        std::map<Key, std::vector<uint8_t>> last;      // last value recorded since plugged
        std::map<uint8_t, uint32_t> blanks;            // blankings of each group since plugged
        std::map<Key, uint32_t> blanksAtSend;          // a display's group blankings when it was last recorded
        int number = 0;
    };
    Unit& At(size_t unit);

    std::vector<Unit> units_;
    std::vector<std::pair<size_t, uint32_t>> journalAt_;  // journal size after a frame, and its time
};

}  // namespace runner
