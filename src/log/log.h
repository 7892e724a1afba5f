// The driver's log: a file beside the DLL, optionally mirrored to a console
// window and to the debugger. Callers decide optional lines from LogFlags
// before formatting anything.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/platform.h"

namespace corv {

constexpr int kLogLineMax = 512;

// Re-entrant: a thread holding it may log again. Lock order: device list,
// device write lock, LogLock.
extern plat::RecursiveLock LogLock;

void LogLockInit();
void OpenLog();
void CloseLog();
bool LogFileOpen();

// One time-stamped line.
void LogLine(const char* text);
// Stamped (as LogLine) or a continuation line indented by two blanks.
void LogText(const char* text, bool stamped);
// Format a fixed-text line into a local buffer, then LogLine / LogText.
// Outside strings go only into %s arguments, never into the format.
void LogLineF(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogTextF(bool stamped, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A piece of a stamped line made without the printf machinery: a text as
// "%s" prints it, or a whole number as "%d" does. A text's length is taken
// here, where a literal's is known when the line is compiled.
struct LogPart {
    LogPart(const char* t) : text(t ? t : "(null)"), length(std::char_traits<char>::length(text)) {}
    LogPart(int n) : number(n) {}
    const char* text = nullptr;  // null: the part is the number
    size_t length = 0;
    int number = 0;
};
// One stamped line of parts in order: the same bytes LogLineF writes for the
// format they spell, cut at the same length. For the lines written on every
// message or repetition.
void LogLineParts(std::initializer_list<LogPart> parts);
// "%s value: changed %d to %d", the line a mapped row writes on every
// message and every repetition: made in place behind its stamp, without a
// list of parts. name is a table row's name, NUL-terminated within its
// kLogNameSize characters; the line always fits, so it is never cut.
constexpr int kLogNameSize = 32;
void LogValueChanged(const char (&name)[kLogNameSize], int from, int to);
// "Device #%d %s[%d] =" and the bytes, 16 to a line. count <= 0 writes nothing.
void LogHexDump(int deviceNumber, const char* label, const uint8_t* bytes, int count);

}  // namespace corv
