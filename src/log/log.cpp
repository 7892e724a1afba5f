#include "log/log.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/settings.h"
#include "base/module.h"
#include "base/variant.h"

namespace corv {

plat::RecursiveLock LogLock;

namespace {

struct LogState {
    plat::FileHandle file;
    plat::ConsoleHandle console;
    char line[kLogLineMax];  // the finished line being written, under LogLock
};
LogState s_log{};

constexpr int kConsoleColumns = 132;
constexpr int kConsoleLines = 500;

// Formats into a fixed buffer; a line too long is cut but keeps its line end.
int FormatLine(char* out, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int FormatLine(char* out, int size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(out, size, format, args);
    va_end(args);
    if (n < 0) n = 0;
    if (n >= size) {
        n = size - 1;
        out[n - 2] = '\r';
        out[n - 1] = '\n';
    }
    return n;
}

void ToFile(const char* text, int length) {
    if (s_log.file) plat::FileWrite(s_log.file, text, static_cast<uint32_t>(length));
}

void ToConsole(const char* text, int length) {
    if (s_log.console) plat::ConsoleWrite(s_log.console, text, static_cast<uint32_t>(length));
}

// Every ordinary line: debugger, file, console, in that order.
void ToOutputs(const char* text, int length) {
    if (g_settings.LogFlags & kLogToDebugger) plat::DebugOutput(text);
    ToFile(text, length);
    ToConsole(text, length);
}

// The time stamp that starts a line, as "% 9d: " would print nowMs taken as
// an int, without the general formatting machinery (every received message
// writes a line). Lines written in the same millisecond (the repetitions of
// one frame) share it: it is formatted once and copied after that. Called
// under LogLock, which guards the copy. Returns its length.
struct StampCache {
    bool valid;
    int now;
    int length;
    char text[24];
};
StampCache s_stamp{};

// Inline: it starts every stamped line.
[[gnu::always_inline]] inline int Stamp(char* out) {
    const int now = static_cast<int>(RefreshNowMs());
    StampCache& c = s_stamp;
    if (!c.valid || c.now != now) {
        // Blanks, then the sign's place and the digits where they end the
        // nine columns (or further, when there are more). The digits are
        // made aside and moved in one fixed-size copy: what it brings past
        // them is overwritten by ": " or lies past the stamp's length.
        const unsigned magnitude = now < 0 ? 0u - static_cast<unsigned>(now) : static_cast<unsigned>(now);
        char digits[16] = {};
        const int count = static_cast<int>(std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits);
        const int width = 1 + count;
        const int start = width < 9 ? 9 - width : 0;
        static_assert(sizeof c.text >= 8 + sizeof digits, "the copy of the digits fits behind the blanks");
        std::memset(c.text, ' ', sizeof c.text);
        c.text[start] = now < 0 ? '-' : ' ';
        std::memcpy(c.text + start + 1, digits, sizeof digits);
        char* const end = c.text + start + 1 + count;
        end[0] = ':';
        end[1] = ' ';
        c.length = static_cast<int>(end - c.text) + 2;
        c.now = now;
        c.valid = true;
    }
    std::memcpy(out, c.text, sizeof c.text);
    return c.length;
}

// Ends the stamped line whose text ends at length: CR LF, or a cut line that
// keeps them within the buffer. Returns the line's length.
int EndLine(char* line, int length) {
    if (length + 2 > kLogLineMax - 1) length = kLogLineMax - 3;
    line[length] = '\r';
    line[length + 1] = '\n';
    line[length + 2] = '\0';
    return length + 2;
}

void WriteStamped(const char* text) {
    const int stamp = Stamp(s_log.line);
    const size_t room = sizeof s_log.line - 1 - stamp;
    size_t length = strnlen(text, room);
    std::memcpy(s_log.line + stamp, text, length);
    ToOutputs(s_log.line, EndLine(s_log.line, stamp + static_cast<int>(length)));
}

}  // namespace

void LogLockInit() { plat::LockInit(&LogLock); }

bool LogFileOpen() { return s_log.file != nullptr; }

void OpenLog() {
    SetBasePathExtension(".log");
    plat::LockEnter(&LogLock);
    // A second start in the same run (MyStarter called again) keeps the log
    // it has open and goes on writing to it: our own handle shares only
    // reading, so creating the file anew would be refused, and the lines the
    // first start's threads are still writing belong to this run's log too.
    // Its banner marks where the second start begins.
    if (!s_log.file) s_log.file = plat::FileCreateAlways(g_module.BasePath);
    if (s_log.file) {
        int n = FormatLine(s_log.line, sizeof s_log.line, "%s %s *********\r\n", variant::kBannerHead,
                           variant::kBannerCredit);
        bool consoleRefused = false;
        if ((g_settings.LogFlags & kLogConsole) && !s_log.console) {
            s_log.console = plat::ConsoleOpen(kConsoleColumns, kConsoleLines, variant::kConsoleTitle);
            consoleRefused = !s_log.console;
        }
        ToFile(s_log.line, n);
        ToConsole(s_log.line, n);
        // The user asked for a console: say why there is none.
        if (consoleRefused) WriteStamped("Console window could not be opened; the log goes on without it");
    }
    plat::LockLeave(&LogLock);
    SetBasePathExtension(".ini");
}

void CloseLog() {
    plat::LockEnter(&LogLock);
    if (s_log.file) {
        const char* closing = variant::kClosingLine;
        ToFile(closing, static_cast<int>(std::strlen(closing)));
        plat::FileClose(s_log.file);
        if (s_log.console) {
            plat::ConsoleClose(s_log.console);
            s_log.console = nullptr;
        }
        s_log.file = nullptr;
    }
    plat::LockLeave(&LogLock);
}

void LogText(const char* text, bool stamped) {
    plat::LockEnter(&LogLock);
    if (stamped) {
        WriteStamped(text);
    } else {
        int n = FormatLine(s_log.line, sizeof s_log.line, "  %s\r\n", text);
        ToOutputs(s_log.line, n);
    }
    plat::LockLeave(&LogLock);
}

void LogLine(const char* text) { LogText(text, true); }

namespace {
// The format comes from LogLineF / LogTextF, whose callers the compiler checks.
__attribute__((format(printf, 2, 0))) void LogTextV(bool stamped, const char* format, va_list args) {
    if (!stamped) {
        char text[kLogLineMax];
        std::vsnprintf(text, sizeof text, format, args);
        LogText(text, false);
        return;
    }
    // Formatted once, straight behind its stamp.
    plat::LockEnter(&LogLock);
    const int stamp = Stamp(s_log.line);
    int length = std::vsnprintf(s_log.line + stamp, sizeof s_log.line - stamp, format, args);
    if (length < 0) length = 0;
    if (length > kLogLineMax - 1 - stamp) length = kLogLineMax - 1 - stamp;
    ToOutputs(s_log.line, EndLine(s_log.line, stamp + length));
    plat::LockLeave(&LogLock);
}
}  // namespace

void LogLineParts(std::initializer_list<LogPart> parts) {
    plat::LockEnter(&LogLock);
    char* out = s_log.line + Stamp(s_log.line);
    // As vsnprintf into the rest of the line: room is left for its terminator.
    char* const end = s_log.line + kLogLineMax - 1;
    for (const LogPart& part : parts) {
        const char* text = part.text;
        size_t length = part.length;
        char digits[16];
        if (!text) {
            const std::to_chars_result r = std::to_chars(out, end, part.number);
            if (r.ec == std::errc{}) {
                out = r.ptr;
                continue;
            }
            // Too long for what is left of the line: cut like any text.
            text = digits;
            length = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, part.number).ptr - digits);
        }
        if (length > static_cast<size_t>(end - out)) length = static_cast<size_t>(end - out);
        std::memcpy(out, text, length);
        out += length;
    }
    ToOutputs(s_log.line, EndLine(s_log.line, static_cast<int>(out - s_log.line)));
    plat::LockLeave(&LogLock);
}

namespace {
// n as "%d" prints it, at out (room for 11 characters); returns its end.
// Most values are a single digit. Inline: two of them end every mapped
// row's line.
[[gnu::always_inline]] inline char* PutInt(char* out, int n) {
    unsigned magnitude = static_cast<unsigned>(n);
    if (n < 0) {
        *out++ = '-';
        magnitude = 0u - magnitude;
    }
    if (magnitude < 10) {
        *out = static_cast<char>('0' + magnitude);
        return out + 1;
    }
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (count > 0) *out++ = digits[--count];
    return out;
}
}  // namespace

void LogValueChanged(const char (&name)[kLogNameSize], int from, int to) {
    static constexpr char kChanged[] = " value: changed ";
    static constexpr char kTo[] = " to ";
    // The longest line: a stamp of 13, the name, both parts and two numbers
    // of 11, with CR LF and the terminator.
    static_assert(24 + kLogNameSize + sizeof kChanged + sizeof kTo + 2 * 11 + 3 < kLogLineMax,
                  "the line always fits");
    plat::LockEnter(&LogLock);
    char* out = s_log.line + Stamp(s_log.line);
    // The whole array is copied at once; what lies past the name's end is
    // overwritten by what follows it.
    std::memcpy(out, name, kLogNameSize);
    out += strnlen(name, kLogNameSize);
    std::memcpy(out, kChanged, sizeof kChanged - 1);
    out = PutInt(out + sizeof kChanged - 1, from);
    std::memcpy(out, kTo, sizeof kTo - 1);
    out = PutInt(out + sizeof kTo - 1, to);
    ToOutputs(s_log.line, EndLine(s_log.line, static_cast<int>(out - s_log.line)));
    plat::LockLeave(&LogLock);
}

void LogLineF(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogTextV(true, format, args);
    va_end(args);
}

void LogTextF(bool stamped, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogTextV(stamped, format, args);
    va_end(args);
}

void LogHexDump(int deviceNumber, const char* label, const uint8_t* bytes, int count) {
    if (count <= 0) return;
    // Header plus 16 bytes of " %02X" fits easily; the label is cut if absurd.
    char dump[160];
    plat::LockEnter(&LogLock);
    int header = std::snprintf(dump, 96, "Device #%d %s[%d] =", deviceNumber, label, count);
    if (header < 0) header = 0;
    if (header > 95) header = 95;
    int length = header;
    for (int i = 0; i < count; ++i) {
        length += std::snprintf(dump + length, sizeof dump - length, " %02X", bytes[i]);
        bool lineFull = (i + 1) % 16 == 0 || i + 1 == count;
        if (!lineFull) continue;
        WriteStamped(dump);
        if (g_settings.LogFlags & kLogToDebugger) plat::DebugOutput(dump);
        // Continuation lines are indented under the first byte.
        std::memset(dump, ' ', header);
        length = header;
        dump[length] = '\0';
    }
    plat::LockLeave(&LogLock);
}

}  // namespace corv
