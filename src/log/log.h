// The driver's log: a file beside the DLL, optionally mirrored to a console
// window and to the debugger. Callers decide optional lines from LogFlags
// before formatting anything.
#pragma once

#include <cstdint>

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
// "Device #%d %s[%d] =" and the bytes, 16 to a line. count <= 0 writes nothing.
void LogHexDump(int deviceNumber, const char* label, const uint8_t* bytes, int count);

}  // namespace corv
