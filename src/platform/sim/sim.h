// Controls of the simulated platform: what a test or the runner uses to play
// the operating system around the driver. Deterministic: time moves only when
// the caller advances the virtual clock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace sim {

// Back to a freshly started process: clock, timers, modules, captures.
void Reset();

// ---- virtual clock -------------------------------------------------------------
uint32_t Now();
void SetNow(uint32_t tick);
// Moves the clock forward, running every timer that falls due on the calling
// thread in due order, as the host's message loop would.
void Advance(uint32_t ms);
// Timers currently armed.
int ArmedTimers();
// Every TimerSet so far (the delays asked for).
const std::vector<uint32_t>& TimerHistory();

// ---- loaded modules ------------------------------------------------------------
// Registers a module under its file name (matched without regard to case)
// with its exports.
void LoadModule(const std::string& name, const std::map<std::string, void*>& exports);
void UnloadModule(const std::string& name);
// The driver's own file name, as the DLL entry point will read it.
void SetModulePath(const std::string& path);
// Handle the simulated loader passes to the DLL entry point.
void* DriverInstance();

// ---- debugger and console ------------------------------------------------------
const std::vector<std::string>& DebugLines();
// A process has at most one console: ConsoleOpen fails, as AllocConsole
// does, while the console it gave is not closed yet, or while the process has
// one of its own (SetProcessConsole).
struct ConsoleRecord {
    int opened = 0;
    int closed = 0;
    int refused = 0;  // ConsoleOpen calls that failed
    int columns = 0;
    int lines = 0;
    std::string title;
    std::string text;
};
const ConsoleRecord& Console();
// The process was started with a console of its own (the simulator run from
// a command prompt): no other can be allocated.
void SetProcessConsole(bool has);

// ---- sounds ---------------------------------------------------------------------
// One SoundPlay call: the name (stop set for a null name), the flags and the
// virtual time of the call.
struct SoundCall {
    bool stop = false;
    std::string name;
    uint32_t flags = 0;
    uint32_t atMs = 0;
};
// The SoundPlay calls since the last Reset or ClearSoundCalls, oldest first
// (a copy: the service thread may play too). The first kSoundCallsKept are
// kept, names up to kSoundNameMax - 1 characters.
constexpr size_t kSoundCallsKept = 256;
constexpr size_t kSoundNameMax = 260;
std::vector<SoundCall> SoundCalls();
void ClearSoundCalls();

// ---- file attributes ---------------------------------------------------------------
// Gives a file attribute bits as a user (read-only, hidden) or the file system
// (compressed, encrypted) would: the settable ones until the next
// SetFileAttributes replaces them, the others for good. Until then the file
// shows the archive bit, as one nobody has set attributes on. False when the
// file cannot be read or no record is free.
bool MarkFileAttributes(const std::string& path, uint32_t bits);

// ---- settings files ---------------------------------------------------------------
// Called on the reading thread at the start of every ProfileGetString, with
// its section and key, to look at the driver in the middle of a settings
// load. Empty to remove; set it only while the driver reads nothing.
void SetProfileReadHook(std::function<void(const char* section, const char* key)> hook);

// One line of a profile file as the private-profile calls understand it: a
// section header or an entry (key and value trimmed, cut at a NUL), with its
// line number. Blank lines are left out; entries before the first header
// have named false. Entries of a section whose name came out empty carry the
// empty name, and the calls see them in no section.
struct ProfileLine {
    int line = 0;
    bool header = false;
    bool named = false;
    std::string section;
    std::string key;
    bool hasValue = false;  // false for a line without '='
    std::string value;
};
// The lines of the file at path in file order; false when it cannot be read.
bool ProfileLines(const std::string& path, std::vector<ProfileLine>* out);

// ---- windows and dialogs -------------------------------------------------------
void* CreateWindowAt(plat::Rect rect);
plat::Rect WindowRectOf(void* window);
std::string WindowTextOf(void* window);
struct DialogRun {
    std::string templateName;
    void* parent = nullptr;
    void* dialog = nullptr;
    bool ended = false;
    intptr_t result = 0;
};
// Messages (message, wParam) delivered to the next dialog after its
// WM_INITDIALOG; the dialog returns when ended or when the script runs out
// (result -1, left open).
void ScriptDialog(const std::vector<std::pair<unsigned, uintptr_t>>& messages);
const std::vector<DialogRun>& Dialogs();

}  // namespace sim
