#include "log/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "host/module.h"
#include "host/variant.h"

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

void WriteStamped(const char* text) {
    uint32_t now = RefreshNowMs();
    int n = FormatLine(s_log.line, sizeof s_log.line, "% 9d: %s\r\n", static_cast<int>(now), text);
    ToOutputs(s_log.line, n);
}

}  // namespace

void LogLockInit() { plat::LockInit(&LogLock); }

bool LogFileOpen() { return s_log.file != nullptr; }

void OpenLog() {
    SetBasePathExtension(".log");
    plat::LockEnter(&LogLock);
    s_log.file = plat::FileCreateAlways(g_module.BasePath);
    if (s_log.file) {
        int n = FormatLine(s_log.line, sizeof s_log.line, "%s %s *********\r\n", variant::kBannerHead,
                           variant::kBannerCredit);
        if (g_settings.LogFlags & kLogConsole)
            s_log.console = plat::ConsoleOpen(kConsoleColumns, kConsoleLines, variant::kConsoleTitle);
        ToFile(s_log.line, n);
        ToConsole(s_log.line, n);
    }
    plat::LockLeave(&LogLock);
    // The macro index listing is written here once the macro subsystem exists.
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
    char text[kLogLineMax];
    std::vsnprintf(text, sizeof text, format, args);
    LogText(text, stamped);
}
}  // namespace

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
