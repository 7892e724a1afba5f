// The only door to the operating system. The portable driver calls these
// plain functions; exactly one implementation is linked into each build:
// platform/win32 (the real Windows calls) or platform/sim (a deterministic
// in-process simulation with a virtual clock).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/tethra_abi.h"  // CORV_CALL: the Windows callback convention

namespace plat {

// ---- time ------------------------------------------------------------------
uint32_t TickCount();
void SleepMs(uint32_t ms);

// ---- locks -----------------------------------------------------------------
// A re-entrant lock kept in place (no allocation); large enough for a
// CRITICAL_SECTION or a std::recursive_mutex on every target.
struct RecursiveLock {
    alignas(16) unsigned char opaque[64];
};
void LockInit(RecursiveLock* lock);
void LockEnter(RecursiveLock* lock);
void LockLeave(RecursiveLock* lock);

// ---- modules ---------------------------------------------------------------
constexpr int kProcessAttach = 1;  // DLL entry reason for loading into a process

// Handle of a module already loaded in the process, by file name, or null.
void* FindLoadedModule(const char* name);
// Address of an export of a loaded module, or null.
void* FindSymbol(void* module, const char* name);
// Full file name of the given module; returns its length (0 on failure).
// The result is always NUL-terminated within size.
int ModuleFileName(void* instance, char* buffer, int size);
void DisableThreadNotifications(void* instance);

// ---- files -----------------------------------------------------------------
using FileHandle = void*;
// Creates or truncates a file for writing, shared for reading; null on failure.
FileHandle FileCreateAlways(const char* path);
void FileWrite(FileHandle file, const void* data, uint32_t length);
void FileClose(FileHandle file);

// ---- debugger and console --------------------------------------------------
void DebugOutput(const char* text);
using ConsoleHandle = void*;
// Allocates a console and returns its standard-error handle, with the screen
// buffer set to the given size and the window titled; null on failure.
ConsoleHandle ConsoleOpen(int columns, int lines, const char* title);
void ConsoleWrite(ConsoleHandle console, const void* data, uint32_t length);
void ConsoleClose(ConsoleHandle console);

// ---- thread timers ---------------------------------------------------------
// The standard timer-procedure signature; run by the arming thread's
// message loop.
using TimerProc = void(CORV_CALL*)(void* window, unsigned message, uintptr_t id, uint32_t time);
// One-shot use is up to the caller (it kills the timer when it fires).
uintptr_t TimerSet(uint32_t ms, TimerProc proc);
void TimerKill(uintptr_t id);

// ---- windows and dialogs ---------------------------------------------------
constexpr unsigned kWmInitDialog = 0x0110;
constexpr unsigned kWmCommand = 0x0111;
constexpr uintptr_t kIdOk = 1;
constexpr uintptr_t kIdCancel = 2;

struct Rect {
    int left, top, right, bottom;
};
using DialogProc = intptr_t(CORV_CALL*)(void* dialog, unsigned message, uintptr_t wParam, intptr_t lParam);
intptr_t DialogRun(void* instance, const char* templateName, void* parent, DialogProc proc, intptr_t param);
void DialogEnd(void* dialog, intptr_t result);
bool WindowRect(void* window, Rect* rect);
void WindowMove(void* window, int x, int y, int width, int height, bool repaint);
void WindowSetText(void* window, const char* text);

}  // namespace plat
