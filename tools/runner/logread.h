// Reading a driver log back: the device lines, the message dumps and the
// logged writes and controls, in the order the log holds them. This is what
// `corvane-sim --replay` plays back and what the timeline page lists. The
// reader takes any bytes: a pilot's log may be cut short, edited or pasted
// into a mail; a line it cannot read is skipped and counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace runner {

// One logged write ("IPCwrite 281C[4] = 1, 0x1") or control ("SendEvent
// 66289, Param=0").
struct LoggedCall {
    uint32_t atMs = 0;
    bool control = false;
    uint32_t offset = 0;        // the state offset; the control number
    uint32_t size = 0;          // byte count; 0 for a control
    std::string value;          // what follows "= " (a write), or "Param=..." (a control)
    std::string text;           // the line's text from "IPCwrite"/"SendEvent" on
    size_t line = 0;            // 1-based line number in the log
};

// Two calls are the same call: same kind, offset, size and value. The
// first frame's record at offset 0 holds an address in the driver's memory,
// which differs from run to run: it matches by offset and size.
bool SameCall(const LoggedCall& a, const LoggedCall& b);

// What happened on the bus, in log order.
struct LogEvent {
    enum Kind { Plug, Unplug, Message } kind = Message;
    uint32_t atMs = 0;
    int device = 0;                 // the driver's device number in the log
    uint16_t vendor = 0, product = 0;  // Plug
    bool atStart = false;           // Plug: found by the scan at start, not hot-plugged
    std::vector<uint8_t> bytes;     // Message: the report or message as dumped
    size_t line = 0;
};

struct DriverLog {
    bool banner = false;            // the file begins with the driver's banner
    int variant = 0;                // 64 or 32 from the banner; 0 when unknown
    bool closed = false;            // the closing line is there
    size_t lines = 0;               // lines read
    size_t wellFormed = 0;          // lines in one of the log's own shapes
    size_t malformed = 0;           // lines skipped: not a log line, a cut dump, an unreadable device or call line
    size_t rawDumps = 0, rxDumps = 0;  // message dumps found, by kind
    bool fromRx = false;            // the messages are the RX dumps (whole reports), not the Raw ones
    std::vector<LogEvent> events;   // plugs, unplugs and the messages of the chosen kind, in log order
    std::vector<LoggedCall> calls;  // IPCwrite and SendEvent lines, in log order
    uint32_t firstMs = 0, lastMs = 0;  // the first and last stamped time
    bool anyStamp = false;
    // Every stamped or continuation line with the time it belongs to, for
    // the timeline page (kept only when asked).
    struct Line {
        uint32_t atMs;
        std::string text;
    };
    std::vector<Line> text;
};

// Reads a log from memory. keepText: also fill DriverLog::text.
DriverLog ReadDriverLog(std::string_view bytes, bool keepText = false);

// The log is one the driver wrote: its banner, or mostly the driver's line
// shapes with stamped lines among them.
bool LooksLikeDriverLog(const DriverLog& log);

// The number of message dumps the replay can feed.
size_t MessageCount(const DriverLog& log);

}  // namespace runner
