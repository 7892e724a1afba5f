#include "logread.h"

#include <cstring>

namespace runner {

namespace {

constexpr size_t kStampWidth = 9;      // "% 9d: "
constexpr size_t kDumpMax = 4096;      // no report or message is longer
constexpr std::string_view kBanner64 = "********* Corvane64, Version";
constexpr std::string_view kBanner32 = "********* Corvane, Version";
constexpr std::string_view kClosed64 = "********* Corvane64 Log file closed";
constexpr std::string_view kClosed32 = "********* Corvane Log file closed";

bool Starts(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool Digit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A decimal number at s[*at], at most max; moves *at past it.
bool Decimal(std::string_view s, size_t* at, uint64_t max, uint64_t* out) {
    uint64_t v = 0;
    const size_t from = *at;
    while (*at < s.size() && Digit(s[*at])) {
        v = v * 10 + static_cast<uint64_t>(s[*at] - '0');
        if (v > max) return false;
        ++*at;
    }
    *out = v;
    return *at > from;
}

bool Hex(std::string_view s, size_t* at, size_t digits, uint32_t* out) {
    uint32_t v = 0;
    for (size_t i = 0; i < digits; ++i, ++*at) {
        if (*at >= s.size() || HexValue(s[*at]) < 0) return false;
        v = v << 4 | static_cast<uint32_t>(HexValue(s[*at]));
    }
    *out = v;
    return true;
}

bool Literal(std::string_view s, size_t* at, std::string_view word) {
    if (s.substr(*at, word.size()) != word) return false;
    *at += word.size();
    return true;
}

// "% 9d: text": the time (nowMs is unsigned, printed signed) and the text.
bool Stamped(std::string_view line, uint32_t* atMs, std::string_view* text) {
    size_t at = 0;
    while (at < line.size() && line[at] == ' ') ++at;
    const bool negative = at < line.size() && line[at] == '-';
    if (negative) ++at;
    uint64_t v;
    if (!Decimal(line, &at, 0xFFFFFFFFull, &v) || at < kStampWidth || !Literal(line, &at, ": ")) return false;
    *atMs = negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(v)) : static_cast<uint32_t>(v);
    *text = line.substr(at);
    return true;
}

// " 02 FF 0D ..." appended to *bytes; false unless the text is exactly that.
bool HexBytes(std::string_view s, std::vector<uint8_t>* bytes) {
    size_t at = 0;
    if (s.empty()) return false;
    while (at < s.size()) {
        uint32_t b;
        if (s[at] != ' ' || !(++at, Hex(s, &at, 2, &b))) return false;
        bytes->push_back(static_cast<uint8_t>(b));
    }
    return true;
}

// A line whose time stands where a stamp's does but lacks the ": " after
// it: a stamped line cut or mangled, not a continuation line's text.
bool BrokenStamp(std::string_view line) {
    size_t at = line.find_first_not_of(' ');
    if (at == std::string_view::npos) return false;
    if (line[at] == '-') ++at;
    const size_t digits = at;
    while (at < line.size() && Digit(line[at])) ++at;
    return at > digits && at >= kStampWidth && line.substr(at, 2) != ": ";
}

enum class Label { None, Rx, Tx, Raw };

struct Dump {
    Label label = Label::None;
    int device = 0;
    size_t count = 0;
    std::vector<uint8_t> bytes;
    uint32_t atMs = 0;
    size_t line = 0;
};

// "Device #1 Raw[41] = 02 FF ..." (the bytes may wrap onto further lines).
bool DumpHeader(std::string_view text, Dump* d) {
    size_t at = 0;
    if (!Literal(text, &at, "Device #")) return false;
    const bool negative = Literal(text, &at, "-");
    uint64_t n;
    if (!Decimal(text, &at, 1000000, &n) || !Literal(text, &at, " ")) return false;
    d->device = negative ? -static_cast<int>(n) : static_cast<int>(n);
    if (Literal(text, &at, "RX(O)[") || Literal(text, &at, "RX["))
        d->label = Label::Rx;
    else if (Literal(text, &at, "TX["))
        d->label = Label::Tx;
    else if (Literal(text, &at, "Raw["))
        d->label = Label::Raw;
    else
        return false;
    if (!Decimal(text, &at, kDumpMax, &n) || n == 0 || !Literal(text, &at, "] =")) return false;
    d->count = n;
    d->bytes.clear();
    return HexBytes(text.substr(at), &d->bytes) && d->bytes.size() <= d->count;
}

bool IsDumpHeader(std::string_view text) {
    if (!Starts(text, "Device #")) return false;
    for (std::string_view label : {" RX[", " RX(O)[", " TX[", " Raw["})
        if (text.find(label) != std::string_view::npos && text.find("] =") != std::string_view::npos) return true;
    return false;
}

// "... IPCwrite 281C[4] = 1, 0x1" and "... SendEvent 66289, Param=0".
bool CallLine(std::string_view text, LoggedCall* c) {
    size_t at = 0;
    if (!Literal(text, &at, "... ")) return false;
    const size_t from = at;
    if (Literal(text, &at, "IPCwrite ")) {
        uint64_t size;
        if (!Hex(text, &at, 4, &c->offset) || !Literal(text, &at, "[") || !Decimal(text, &at, 0xFFFF, &size) ||
            !Literal(text, &at, "] = "))
            return false;
        c->control = false;
        c->size = static_cast<uint32_t>(size);
        c->value = std::string(text.substr(at));
    } else if (Literal(text, &at, "SendEvent ")) {
        uint64_t control;
        if (!Decimal(text, &at, 0xFFFFFFFFull, &control) || !Literal(text, &at, ", ") || !Starts(text.substr(at), "Param="))
            return false;
        c->control = true;
        c->offset = static_cast<uint32_t>(control);
        c->size = 0;
        c->value = std::string(text.substr(at));
    } else {
        return false;
    }
    c->text = std::string(text.substr(from));
    return true;
}

// "Vendor=0689, Product=B200", as the device strings give a table row's ids
// (an unhandled device's line goes on with its version and is not one).
bool VendorProduct(std::string_view text, uint32_t* vendor, uint32_t* product) {
    size_t at = 0;
    return Literal(text, &at, "Vendor=") && Hex(text, &at, 4, vendor) && Literal(text, &at, ", Product=") &&
           Hex(text, &at, 4, product) && at == text.size();
}

bool DeviceNumberAfter(std::string_view text, std::string_view prefix, int* number, size_t* end) {
    size_t at = 0;
    uint64_t n;
    if (!Literal(text, &at, prefix) || !Decimal(text, &at, 1000000, &n) || n == 0) return false;
    *number = static_cast<int>(n);
    *end = at;
    return true;
}

struct Reader {
    DriverLog log;
    bool keepText = false;
    Dump dump;                      // a dump whose bytes are still coming
    bool inDump = false;
    bool changeSeen = false;        // a device-change notification came (no longer the start scan)
    bool idsKnown = false;
    uint32_t vendor = 0, product = 0;
    uint32_t now = 0;
    std::vector<LogEvent> raw, rx;  // message candidates of each kind
    std::vector<LogEvent> bus;      // plugs and unplugs
    std::vector<size_t> order;      // for merging back into log order: line numbers

    void EndDump() {
        inDump = false;
        if (dump.label == Label::Tx) return;
        if (dump.label == Label::Raw) ++log.rawDumps;
        if (dump.label == Label::Rx) ++log.rxDumps;
        // A dump of no device (the driver's own test message) is the
        // driver's doing, not the bus's: a replay makes it again itself.
        if (dump.device <= 0) return;
        LogEvent e;
        e.kind = LogEvent::Message;
        e.atMs = dump.atMs;
        e.device = dump.device;
        e.bytes = std::move(dump.bytes);
        e.line = dump.line;
        (dump.label == Label::Rx ? rx : raw).push_back(std::move(e));
    }

    void Stamp(uint32_t atMs) {
        now = atMs;
        if (!log.anyStamp) log.firstMs = atMs;
        log.anyStamp = true;
        log.lastMs = atMs;
    }

    void Keep(std::string_view text) {
        if (keepText) log.text.push_back(DriverLog::Line{now, std::string(text)});
    }

    // A stamped line's text; *known false when it is not one the reader
    // understood where it should have (a broken dump, device or call line).
    void StampedText(std::string_view text, size_t number) {
        LoggedCall call;
        int device;
        size_t at;
        if (Starts(text, "Device #") && IsDumpHeader(text)) {
            if (!DumpHeader(text, &dump)) {
                ++log.malformed;
                return;
            }
            dump.atMs = now;
            dump.line = number;
            inDump = true;
            if (dump.bytes.size() == dump.count) EndDump();
        } else if (Starts(text, "... IPCwrite ") || Starts(text, "... SendEvent ")) {
            if (!CallLine(text, &call)) {
                ++log.malformed;
                return;
            }
            call.atMs = now;
            call.line = number;
            log.calls.push_back(std::move(call));
        } else if (DeviceNumberAfter(text, "... Ok, added as device #", &device, &at)) {
            if (at != text.size() || !idsKnown) {
                ++log.malformed;
                return;
            }
            LogEvent e;
            e.kind = LogEvent::Plug;
            e.atMs = now;
            e.device = device;
            e.vendor = static_cast<uint16_t>(vendor);
            e.product = static_cast<uint16_t>(product);
            e.atStart = !changeSeen;
            e.line = number;
            bus.push_back(std::move(e));
            idsKnown = false;
        } else if (DeviceNumberAfter(text, "Device #", &device, &at) && Literal(text, &at, " removed: ")) {
            LogEvent e;
            e.kind = LogEvent::Unplug;
            e.atMs = now;
            e.device = device;
            e.line = number;
            bus.push_back(std::move(e));
        } else if (Starts(text, "Device change detected")) {
            changeSeen = true;
        }
        ++log.wellFormed;
    }

    void Line(std::string_view line, size_t number) {
        ++log.lines;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        uint32_t atMs;
        std::string_view text;
        const bool stamped = line.find('\0') == std::string_view::npos && Stamped(line, &atMs, &text);
        if (inDump) {
            // The rest of a dump: stamped lines of blanks, then bytes.
            if (stamped && !text.empty() && text[0] == ' ') {
                const size_t first = text.find_first_not_of(' ');
                std::vector<uint8_t>& b = dump.bytes;
                const size_t had = b.size();
                if (first != std::string_view::npos && first > 0 && HexBytes(text.substr(first - 1), &b) &&
                    b.size() <= dump.count) {
                    Stamp(atMs);
                    Keep(text);
                    ++log.wellFormed;
                    if (b.size() == dump.count) EndDump();
                    return;
                }
                b.resize(had);
            }
            // Cut short: the dump is dropped, the line read on its own.
            inDump = false;
            ++log.malformed;
        }
        if (line.find('\0') != std::string_view::npos) {
            ++log.malformed;
            return;
        }
        if (stamped) {
            Stamp(atMs);
            Keep(text);
            StampedText(text, number);
            return;
        }
        if (Starts(line, "*****")) {
            if (number == 1 && (Starts(line, kBanner64) || Starts(line, kBanner32))) {
                log.banner = true;
                log.variant = Starts(line, kBanner64) ? 64 : 32;
            }
            if (Starts(line, kClosed64) || Starts(line, kClosed32)) log.closed = true;
            Keep(line);
            ++log.wellFormed;
            return;
        }
        if (Starts(line, "  ") && !BrokenStamp(line)) {
            uint32_t v, p;
            if (VendorProduct(line.substr(2), &v, &p)) {
                vendor = v;
                product = p;
                idsKnown = true;
            }
            Keep(line.substr(2));
            ++log.wellFormed;
            return;
        }
        // What follows an unstamped line that began a new line of its own
        // ("\r\nUnhandled device at ..."), and the blank lines around it.
        if (line.empty() || Starts(line, "Unhandled device at \"")) {
            if (!line.empty()) Keep(line);
            ++log.wellFormed;
            return;
        }
        ++log.malformed;
    }

    void Finish() {
        if (inDump) {
            inDump = false;
            ++log.malformed;
        }
        log.fromRx = !rx.empty();
        std::vector<LogEvent>& messages = log.fromRx ? rx : raw;
        // Both lists are in log order; merged by line number.
        log.events.reserve(bus.size() + messages.size());
        size_t i = 0, j = 0;
        while (i < bus.size() || j < messages.size()) {
            const bool takeBus = j == messages.size() || (i < bus.size() && bus[i].line < messages[j].line);
            log.events.push_back(std::move(takeBus ? bus[i++] : messages[j++]));
        }
    }
};

}  // namespace

bool SameCall(const LoggedCall& a, const LoggedCall& b) {
    if (a.control != b.control || a.offset != b.offset || a.size != b.size) return false;
    if (!a.control && a.offset == 0) return true;
    return a.value == b.value;
}

DriverLog ReadDriverLog(std::string_view bytes, bool keepText) {
    Reader r;
    r.keepText = keepText;
    size_t at = 0, number = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find('\n', at);
        if (end == std::string_view::npos) end = bytes.size();
        r.Line(bytes.substr(at, end - at), ++number);
        at = end + 1;
    }
    r.Finish();
    return std::move(r.log);
}

bool LooksLikeDriverLog(const DriverLog& log) {
    if (log.banner) return true;
    return log.anyStamp && log.wellFormed >= 2 * log.malformed && log.wellFormed > 0;
}

size_t MessageCount(const DriverLog& log) {
    size_t n = 0;
    for (const LogEvent& e : log.events) n += e.kind == LogEvent::Message;
    return n;
}

}  // namespace runner
