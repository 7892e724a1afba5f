// The only door to the operating system. The portable driver calls these
// plain functions; exactly one implementation is linked into each build:
// platform/win32 (the real Windows calls) or platform/sim (a deterministic
// in-process simulation with a virtual clock).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/tethra_abi.h"  // CORV_CALL: the Windows callback convention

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
void LockDestroy(RecursiveLock* lock);

// ---- threads ---------------------------------------------------------------
using ThreadHandle = void*;
using ThreadBody = void (*)(void* arg);
// Starts a thread at normal priority; null on failure.
ThreadHandle ThreadStart(ThreadBody body, void* arg);
// Raises the calling thread to the highest normal priority.
void ThreadRaisePriority();
uint32_t CurrentThreadId();
// Waits until the thread has ended; false when it is still running after
// timeoutMs. Never kills it: a thread may hold a lock.
bool ThreadJoin(ThreadHandle thread, uint32_t timeoutMs);
void ThreadClose(ThreadHandle thread);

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

// File attributes as Windows numbers them. Saving a file sets its archive
// bit; clearing it (by setting the attributes to normal) lets a reader tell
// later whether the file has been saved again since it last looked.
constexpr uint32_t kFileAttributeReadOnly = 0x01;
constexpr uint32_t kFileAttributeHidden = 0x02;
constexpr uint32_t kFileAttributeDirectory = 0x10;
constexpr uint32_t kFileAttributeArchive = 0x20;
constexpr uint32_t kFileAttributeNormal = 0x80;
constexpr uint32_t kFileAttributeCompressed = 0x800;  // NTFS compression: SetFileAttributes cannot change it
constexpr uint32_t kFileAttributeEncrypted = 0x4000;  // EFS: nor this
// The bits SetFileAttributesA sets: read-only, hidden, system, archive,
// normal, temporary, offline, not content-indexed.
constexpr uint32_t kFileAttributesSettable = 0x31A7;
constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFF;
// GetFileAttributesA: the attributes, or kInvalidFileAttributes when the file
// does not exist (or cannot be examined).
uint32_t FileAttributes(const char* path);
// SetFileAttributesA. False on failure.
bool FileSetAttributes(const char* path, uint32_t attributes);

// ---- private-profile (INI) files ------------------------------------------
// The semantics are those of the Windows private-profile functions on real
// files, byte for byte: sections and keys matched without case, values
// trimmed, new keys at the end of their section, new sections at the end of
// the file, CR LF line ends, buffers truncated as Windows truncates them.
//
// GetPrivateProfileStringA: copies the value (or def when the key or section
// is missing) into out; returns the characters copied, without the NUL.
int ProfileGetString(const char* section, const char* key, const char* def, char* out, int size,
                     const char* path);
// GetPrivateProfileSectionNamesA: the names, each NUL-terminated, the list
// ended by an extra NUL; returns the characters copied without the last NUL.
int ProfileGetSectionNames(char* out, int size, const char* path);
// WritePrivateProfileStringA; value null deletes the key. False on failure.
bool ProfileWriteString(const char* section, const char* key, const char* value, const char* path);
// GetPrivateProfileSectionA: the section's entries as "key=value" strings
// (a bare key for a line without '='), each NUL-terminated, the list ended by
// an extra NUL; returns the characters copied without the last NUL. A list
// too long for out is cut and closed with two NULs, returning size - 2.
int ProfileGetSection(const char* section, char* out, int size, const char* path);

// ---- HID devices -------------------------------------------------------------
// Windows error codes the device layer tells apart.
constexpr uint32_t kErrorIoPending = 997;
constexpr uint32_t kErrorIoIncomplete = 996;
constexpr uint32_t kErrorOperationAborted = 995;

using HidHandle = void*;
struct HidAttributes {
    uint16_t vendorId;
    uint16_t productId;
    uint16_t version;
};
struct HidCaps {
    uint16_t inputReportLength;
    uint16_t outputReportLength;
    uint16_t featureReportLength;
};

// Enumeration of the present HID device interfaces. For each member the
// caller asks the size of its detail block, provides a block of that size,
// and gets the path from it (the path lives inside the block).
using HidEnumeration = void*;
HidEnumeration HidEnumBegin();
// False when there is no member at index.
bool HidEnumMember(HidEnumeration set, uint32_t index, uint32_t* detailSize);
// Fills block (detailSize bytes) and returns the device path within it, or null.
const char* HidEnumDetail(HidEnumeration set, uint32_t index, void* block, uint32_t detailSize);
void HidEnumEnd(HidEnumeration set);

// Opens a path read/write, shared, existing only, overlapped; null and the
// error code on failure.
HidHandle HidOpen(const char* path, uint32_t* error);
void HidClose(HidHandle device);
bool HidGetAttributes(HidHandle device, HidAttributes* attributes, uint32_t* error);
// Preparsed data and caps; false when either cannot be had.
bool HidGetCaps(HidHandle device, HidCaps* caps);
enum class HidString { Manufacturer, Product, Serial };
// The string converted from wide characters, read through a buffer of
// bufferBytes bytes as the device layer asks; empty when the device has none.
void HidGetString(HidHandle device, HidString which, int bufferBytes, char* out, int outSize);
bool HidSetFeature(HidHandle device, const void* report, uint32_t length, uint32_t* error);
// HidD_SetNumInputBuffers: how many input reports the HID class driver keeps
// for this handle while nobody reads (32 by default, the oldest dropped
// beyond; 2 to 512). False when refused.
constexpr uint32_t kHidInputBuffersMax = 512;
bool HidSetInputBuffers(HidHandle device, uint32_t count);

// One overlapped operation in flight on a device, with its manual-reset event.
using HidIo = void*;
HidIo HidIoCreate();
void HidIoDestroy(HidIo io);
enum class IoStart { Done, Pending, Failed };
// Starts a read of length bytes into buffer: Done with *count, Pending, or
// Failed with *error.
IoStart HidReadStart(HidHandle device, HidIo io, void* buffer, uint32_t length, uint32_t* count, uint32_t* error);
// Waits for a pending read to finish; false with *error on failure
// (kErrorOperationAborted after HidCancel).
bool HidReadFinish(HidHandle device, HidIo io, uint32_t* count, uint32_t* error);
IoStart HidWriteStart(HidHandle device, HidIo io, const void* report, uint32_t length, uint32_t* error);
// Waits at most timeoutMs for a pending write; false when it is still in flight.
bool HidWriteWait(HidIo io, uint32_t timeoutMs);
// Cancels the device's own operation io, whichever thread started it.
void HidCancel(HidHandle device, HidIo io);

// ---- device-change notification ---------------------------------------------
constexpr uintptr_t kDbtDeviceArrival = 0x8000;
constexpr uintptr_t kDbtDeviceRemoveComplete = 0x8004;
constexpr uint32_t kDbtDevtypDeviceInterface = 5;
// What the window procedure receives for WM_DEVICECHANGE: the event, the
// broadcast's device type (0 without a broadcast) and, for a device
// interface, its path.
using DeviceChangeHandler = void (*)(uintptr_t event, uint32_t deviceType, const char* path);
// Registers the class and creates the message-only window; null on failure.
void* NotifyWindowCreate(const char* className, const char* windowName, DeviceChangeHandler handler);
void NotifyWindowDestroy(void* window);
// Registers window for HID interface arrival and removal; null and the
// error code on failure.
void* NotifyRegister(void* window, uint32_t* error);
void NotifyUnregister(void* registration);

// ---- debugger and console --------------------------------------------------
void DebugOutput(const char* text);
using ConsoleHandle = void*;
// Allocates a console and returns a handle on its screen buffer, with the
// buffer set to the given size and the window titled; null on failure (the
// process has a console already). Closing the window cannot end the process
// (its Close command is taken away), nor can Ctrl+C or Ctrl+Break typed
// into it.
ConsoleHandle ConsoleOpen(int columns, int lines, const char* title);
void ConsoleWrite(ConsoleHandle console, const void* data, uint32_t length);
// Closes the handle and frees the console: its window goes.
void ConsoleClose(ConsoleHandle console);

// ---- sounds -----------------------------------------------------------------
// PlaySoundA's flag bits, as Windows numbers them.
constexpr uint32_t kSndAsync = 0x0001;      // return at once, play in the background
constexpr uint32_t kSndNoDefault = 0x0002;  // a missing file plays nothing, not the default beep
constexpr uint32_t kSndNoWait = 0x2000;     // a busy sound device drops the call instead of waiting
constexpr uint32_t kSndFilename = 0x20000;  // name is a file path
// PlaySoundA without a module handle: plays the named sound with these flags;
// a null name stops the sound playing. No result: a sound that cannot be
// played is simply not heard.
void SoundPlay(const char* name, uint32_t flags);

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
