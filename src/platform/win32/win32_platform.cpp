// The real Windows calls behind platform.h.
#include <windows.h>
#include <mmsystem.h>

#include <new>

#include "platform/platform.h"

namespace plat {

// LockInit builds the CRITICAL_SECTION in place inside the opaque bytes, so the build must stop if
// a Windows header ever makes it larger than that storage.
static_assert(sizeof(CRITICAL_SECTION) <= sizeof(RecursiveLock::opaque), "lock storage");

// The count wraps to 0 after about 49.7 days, so measure elapsed time by unsigned subtraction:
// from 0xFFFFFFF0 to 0x10 gives 0x20, or 32 ms.
uint32_t TickCount() { return GetTickCount(); }
void SleepMs(uint32_t ms) { Sleep(ms); }

static CRITICAL_SECTION* Section(RecursiveLock* lock) { return reinterpret_cast<CRITICAL_SECTION*>(lock->opaque); }
void LockInit(RecursiveLock* lock) { InitializeCriticalSection(Section(lock)); }
// The owning thread may enter again without blocking, but needs one LockLeave for each LockEnter
// before another thread gets in.
void LockEnter(RecursiveLock* lock) { EnterCriticalSection(Section(lock)); }
void LockLeave(RecursiveLock* lock) { LeaveCriticalSection(Section(lock)); }
void LockDestroy(RecursiveLock* lock) { DeleteCriticalSection(Section(lock)); }

// The lookup adds no reference to the module, so the handle is good only while something else
// keeps the module loaded.
void* FindLoadedModule(const char* name) { return GetModuleHandleA(name); }
void* FindSymbol(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
int ModuleFileName(void* instance, char* buffer, int size) {
    if (size <= 0) return 0;
    // A failed call gives 0 and ends as an empty string. With size 4 and a longer path the call
    // reports 4, n becomes 3, and the terminator goes into the last byte.
    DWORD n = GetModuleFileNameA(static_cast<HMODULE>(instance), buffer, static_cast<DWORD>(size));
    // On truncation Windows XP leaves the buffer unterminated.
    if (n >= static_cast<DWORD>(size)) n = static_cast<DWORD>(size - 1);
    buffer[n] = '\0';
    return static_cast<int>(n);
}
void DisableThreadNotifications(void* instance) { DisableThreadLibraryCalls(static_cast<HMODULE>(instance)); }

FileHandle FileCreateAlways(const char* path) {
    HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    // CreateFileA reports failure as INVALID_HANDLE_VALUE, which is not null; it is mapped here so
    // that callers can test for null.
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}
void FileWrite(FileHandle file, const void* data, uint32_t length) {
    DWORD written = 0;
    WriteFile(file, data, length, &written, nullptr);
}
void FileClose(FileHandle file) { CloseHandle(file); }

// A path that can't be queried gives INVALID_FILE_ATTRIBUTES, which has all bits set, so compare
// against that value before testing single bits.
uint32_t FileAttributes(const char* path) { return GetFileAttributesA(path); }

bool FileSetAttributes(const char* path, uint32_t attributes) {
    return SetFileAttributesA(path, attributes) != FALSE;
}

void DebugOutput(const char* text) { OutputDebugStringA(text); }

namespace {

// The console belongs to the whole process: Ctrl+C or Ctrl+Break typed into
// it would reach the default handler, which ends the process - the
// simulator. They are swallowed here; every other event goes on.
BOOL WINAPI SwallowBreaks(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE; }

}  // namespace

ConsoleHandle ConsoleOpen(int columns, int lines, const char* title) {
    // Fails when the process has a console already.
    if (!AllocConsole()) return nullptr;
    // Closing the console window ends the process whatever a control handler
    // answers: the window loses its Close command instead.
    if (HWND window = GetConsoleWindow()) {
        if (HMENU menu = GetSystemMenu(window, FALSE)) DeleteMenu(menu, SC_CLOSE, MF_BYCOMMAND);
    }
    SetConsoleCtrlHandler(SwallowBreaks, TRUE);
    // A handle of our own on the screen buffer: the standard handles are the
    // process's, and closing one of them would leave a dead (or later
    // reused) handle behind for everybody.
    HANDLE h = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        SetConsoleCtrlHandler(SwallowBreaks, FALSE);
        FreeConsole();
        return nullptr;
    }
    COORD size{static_cast<SHORT>(columns), static_cast<SHORT>(lines)};
    SetConsoleScreenBufferSize(h, size);
    SetConsoleTitleA(title);
    return h;
}
void ConsoleWrite(ConsoleHandle console, const void* data, uint32_t length) {
    DWORD written = 0;
    WriteFile(console, data, length, &written, nullptr);
}
void ConsoleClose(ConsoleHandle console) {
    CloseHandle(console);
    // The handler lives in this module, which may be unloaded next.
    SetConsoleCtrlHandler(SwallowBreaks, FALSE);
    // The window goes, and a later start can allocate a console again.
    FreeConsole();
}

void SoundPlay(const char* name, uint32_t flags) { ::PlaySoundA(name, nullptr, flags); }

uintptr_t TimerSet(uint32_t ms, TimerProc proc) {
    // Without a window the id argument is ignored and Windows picks a new one; that return value
    // is what TimerKill needs. The callback runs only while the calling thread dispatches
    // messages.
    return SetTimer(nullptr, 0, ms, reinterpret_cast<TIMERPROC>(reinterpret_cast<void*>(proc)));
}
void TimerKill(uintptr_t id) { KillTimer(nullptr, id); }

intptr_t DialogRun(void* instance, const char* templateName, void* parent, DialogProc proc, intptr_t param) {
    // Blocks until the dialog procedure calls DialogEnd, whose result is returned here; param
    // reaches the procedure as the lParam of WM_INITDIALOG.
    return DialogBoxParamA(static_cast<HINSTANCE>(instance), templateName, static_cast<HWND>(parent),
                           reinterpret_cast<DLGPROC>(reinterpret_cast<void*>(proc)), param);
}
void DialogEnd(void* dialog, intptr_t result) { EndDialog(static_cast<HWND>(dialog), result); }
bool WindowRect(void* window, Rect* rect) {
    // Filled first and copied only on success, so a failed call leaves the caller's rect as it
    // was.
    RECT r{};
    if (!GetWindowRect(static_cast<HWND>(window), &r)) return false;
    *rect = Rect{r.left, r.top, r.right, r.bottom};
    return true;
}
void WindowMove(void* window, int x, int y, int width, int height, bool repaint) {
    MoveWindow(static_cast<HWND>(window), x, y, width, height, repaint ? TRUE : FALSE);
}
void WindowSetText(void* window, const char* text) { SetWindowTextA(static_cast<HWND>(window), text); }

}  // namespace plat
