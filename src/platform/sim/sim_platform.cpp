// platform.h on the simulation.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "platform/sim/sim.h"
#include "platform/sim/sim_clock.h"
#include "platform/sim/sim_faults.h"
#include "platform/sim/sim_hid.h"

namespace sim {

namespace detail {
std::atomic<uint32_t> s_now{1000};

namespace {
std::atomic<uint32_t> s_timerResolution{1};
}  // namespace

uint32_t SleepDue(uint32_t now, uint32_t ms) {
    const uint32_t due = now + ms;
    const uint32_t r = s_timerResolution.load();
    if (r <= 1 || due % r == 0) return due;
    return due + (r - due % r);
}
}  // namespace detail

void SetTimerResolution(uint32_t resolutionMs) { detail::s_timerResolution.store(resolutionMs ? resolutionMs : 1); }
using detail::s_now;

namespace {

struct Timer {
    uintptr_t id;
    // Tick of the next firing. It may wrap past 2^32, so it is compared by signed difference, not
    // by size.
    uint32_t due;
    uint32_t period;
    plat::TimerProc proc;
};

struct Module {
    // Matched without regard to case, while the names in exports must match exactly.
    std::string name;
    std::map<std::string, void*> exports;
};

struct Window {
    plat::Rect rect{};
    std::string text;
};

// A file handle FileCreateAlways gave out, and the file it is open on.
struct OpenFile {
    // Null marks a free slot. Device and inode identify the open file, so two paths to one file
    // count as the same.
    void* file = nullptr;
    dev_t device = 0;
    ino_t inode = 0;
};

struct SimState {
    std::mutex mutex;  // guards everything below but the clock
    std::vector<Timer> timers;
    std::vector<uint32_t> timerHistory;
    uintptr_t nextTimerId = 1;
    std::vector<std::unique_ptr<Module>> modules;
    std::string modulePath = "Corvane64.dll";
    std::vector<std::string> debugLines;
    ConsoleRecord console;
    bool processConsole = false;
    // Sound calls in fixed records: a frame that plays a sound must not
    // allocate in the simulation either, or the allocation checks would
    // count the simulator's bookkeeping against the driver.
    struct SoundRecord {
        bool stop;
        char name[kSoundNameMax];
        uint32_t flags;
        uint32_t atMs;
    };
    // Only the first soundCount records are valid; what lies beyond is left over from earlier
    // calls.
    SoundRecord sounds[kSoundCallsKept];
    size_t soundCount = 0;
    std::vector<std::unique_ptr<Window>> windows;
    // Messages for the next DialogRun, which takes the whole list and leaves this empty.
    std::vector<std::pair<unsigned, uintptr_t>> dialogScript;
    std::vector<DialogRun> dialogs;
    OpenFile openFiles[32];
};

SimState& S() {
    // Built on first use, so a call made during static initialisation still finds a constructed
    // state.
    static SimState state;
    return state;
}
int s_instanceTag;  // its address is the driver's module handle

bool SameName(const std::string& a, const char* b) { return detail::SameNameNoCase(a, b); }

Window* AsWindow(void* w) {
    // The handle is only compared, never dereferenced, so null or an unknown pointer simply gives
    // null.
    SimState& s = S();
    for (auto& p : s.windows)
        if (p.get() == w) return p.get();
    return nullptr;
}

}  // namespace

bool detail::SameNameNoCase(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

void Reset() {
    SetTimerResolution(1);
    detail::ResetThreadsAndDevices();
    detail::ResetFileAttributes();
    SetProfileReadHook(nullptr);
    SimState& s = S();
    std::lock_guard<std::mutex> g(s.mutex);
    detail::SetClock(1000);
    s.timers.clear();
    s.timerHistory.clear();
    s.nextTimerId = 1;
    s.modules.clear();
    s.modulePath = "Corvane64.dll";
    s.debugLines.clear();
    s.console = ConsoleRecord{};
    s.processConsole = false;
    s.soundCount = 0;
    s.windows.clear();
    s.dialogScript.clear();
    s.dialogs.clear();
}

uint32_t Now() { return s_now.load(); }
void SetNow(uint32_t tick) { detail::SetClock(tick); }

// Steps the clock from one due timer to the next instead of jumping to the end, so each callback
// sees its own due tick. With a timer of period 16 set at 1000, Advance(40) fires at 1016 and
// 1032, leaves the timer due at 1048 and ends at 1040.
void Advance(uint32_t ms) {
    const uint32_t target = s_now.load() + ms;
    for (;;) {
        Timer next{};
        {
            std::lock_guard<std::mutex> g(S().mutex);
            auto& timers = S().timers;
            auto due = std::min_element(timers.begin(), timers.end(), [](const Timer& a, const Timer& b) {
                // The signed difference keeps the order right across the wrap: 0xFFFFFFF0 comes
                // before 0x00000010, as the difference is -32. This holds while the ticks compared
                // lie less than 2^31 apart.
                return static_cast<int32_t>(a.due - b.due) < 0;
            });
            if (due == timers.end() || static_cast<int32_t>(due->due - target) > 0) break;
            // A copy, because the callback may set or kill timers and so move or erase the entry.
            // The entry is moved on to its next due tick before the callback runs, so a kill from
            // inside it is final.
            next = *due;
            // A Windows timer keeps firing every period until it is killed.
            due->due += due->period;
        }
        // The mutex is released by now; a callback that calls TimerSet or TimerKill would
        // otherwise deadlock.
        detail::SetClock(next.due);
        next.proc(nullptr, 0x0113 /* WM_TIMER */, next.id, next.due);
    }
    detail::SetClock(target);
}

int ArmedTimers() {
    std::lock_guard<std::mutex> g(S().mutex);
    return static_cast<int>(S().timers.size());
}

const std::vector<uint32_t>& TimerHistory() { return S().timerHistory; }

void LoadModule(const std::string& name, const std::map<std::string, void*>& exports) {
    // Must come before the lock below, as UnloadModule takes the same mutex.
    UnloadModule(name);  // loading again under the same name replaces it
    std::lock_guard<std::mutex> g(S().mutex);
    auto m = std::make_unique<Module>();
    m->name = name;
    m->exports = exports;
    S().modules.push_back(std::move(m));
}

void UnloadModule(const std::string& name) {
    std::lock_guard<std::mutex> g(S().mutex);
    auto& mods = S().modules;
    mods.erase(std::remove_if(mods.begin(), mods.end(),
                              [&](const std::unique_ptr<Module>& m) { return SameName(m->name, name.c_str()); }),
               mods.end());
}

void SetModulePath(const std::string& path) {
    std::lock_guard<std::mutex> g(S().mutex);
    S().modulePath = path;
}

void* DriverInstance() { return &s_instanceTag; }

const std::vector<std::string>& DebugLines() { return S().debugLines; }
const ConsoleRecord& Console() { return S().console; }
void SetProcessConsole(bool has) {
    std::lock_guard<std::mutex> g(S().mutex);
    S().processConsole = has;
}

// Returns copies, so the result stays as it is when more sounds are played or the records are
// cleared.
std::vector<SoundCall> SoundCalls() {
    std::lock_guard<std::mutex> g(S().mutex);
    std::vector<SoundCall> out;
    for (size_t k = 0; k < S().soundCount; ++k) {
        const SimState::SoundRecord& r = S().sounds[k];
        out.push_back(SoundCall{r.stop, r.name, r.flags, r.atMs});
    }
    return out;
}

void ClearSoundCalls() {
    std::lock_guard<std::mutex> g(S().mutex);
    S().soundCount = 0;
}

void* CreateWindowAt(plat::Rect rect) {
    std::lock_guard<std::mutex> g(S().mutex);
    auto w = std::make_unique<Window>();
    w->rect = rect;
    S().windows.push_back(std::move(w));
    return S().windows.back().get();
}

plat::Rect WindowRectOf(void* window) {
    Window* w = AsWindow(window);
    return w ? w->rect : plat::Rect{};
}

std::string WindowTextOf(void* window) {
    Window* w = AsWindow(window);
    return w ? w->text : std::string();
}

void ScriptDialog(const std::vector<std::pair<unsigned, uintptr_t>>& messages) { S().dialogScript = messages; }
const std::vector<DialogRun>& Dialogs() { return S().dialogs; }

}  // namespace sim

namespace plat {

using sim::S;

uint32_t TickCount() { return sim::s_now.load(); }

// Free threads take a real recursive mutex. In the scheduled mode a lock is
// its holder's thread id, taken with a compare-and-swap: the thread with the
// turn is the only one running, a thread that finds the lock taken waits for
// its turn rather than on a mutex (the holder could not run otherwise), and
// a deadlock report names the holder. A thread the simulation did not start
// takes the same word, giving its core away until the lock is free. (The
// mode changes only at a reset, with no lock held.) Only the holder writes
// depth.
struct SimLock {
    std::recursive_mutex mutex;
    std::atomic<uint32_t> owner{0};  // plat::CurrentThreadId, 0 when free (scheduled mode)
    uint32_t depth = 0;
};
static_assert(sizeof(SimLock) <= sizeof(RecursiveLock::opaque), "lock storage");
static_assert(alignof(SimLock) <= alignof(RecursiveLock), "lock alignment");

static SimLock* AsLock(RecursiveLock* lock) { return std::launder(reinterpret_cast<SimLock*>(lock->opaque)); }

void LockInit(RecursiveLock* lock) { new (lock->opaque) SimLock(); }
void LockEnter(RecursiveLock* lock) {
    SimLock* l = AsLock(lock);
    if (!sim::detail::g_sched.on.load(std::memory_order_relaxed)) {
        l->mutex.lock();
        return;
    }
    const uint32_t me = CurrentThreadId();
    if (l->owner.load(std::memory_order_relaxed) == me) {
        ++l->depth;  // entered again: nothing another thread can see
        return;
    }
    if (sim::detail::SchedMayYield()) sim::detail::SchedYield("LockEnter");
    for (;;) {
        uint32_t holder = 0;
        if (l->owner.compare_exchange_strong(holder, me, std::memory_order_acquire)) break;
        // Held by a thread outside the order (a test's own thread), or asked
        // for by one: that thread needs no turn, so giving the core away ends.
        if (!sim::detail::Scheduled() || !sim::detail::SchedWaitLock(l, holder)) std::this_thread::yield();
    }
    l->depth = 1;
}
void LockLeave(RecursiveLock* lock) {
    SimLock* l = AsLock(lock);
    if (!sim::detail::g_sched.on.load(std::memory_order_relaxed)) {
        l->mutex.unlock();
        return;
    }
    if (--l->depth != 0) return;
    l->owner.store(0, std::memory_order_release);
    if (sim::detail::g_sched.lockWaiters.load(std::memory_order_relaxed) != 0) sim::detail::SchedWake(l);
    if (sim::detail::SchedMayYield()) sim::detail::SchedYield("LockLeave");
}
void LockDestroy(RecursiveLock* lock) { AsLock(lock)->~SimLock(); }

void* FindLoadedModule(const char* name) {
    if (sim::fault::Fail(sim::fault::Site::FindLoadedModule)) return nullptr;
    std::lock_guard<std::mutex> g(S().mutex);
    for (auto& m : S().modules)
        if (sim::SameName(m->name, name)) return m.get();
    return nullptr;
}

void* FindSymbol(void* module, const char* name) {
    if (sim::fault::Fail(sim::fault::Site::FindSymbol)) return nullptr;
    std::lock_guard<std::mutex> g(S().mutex);
    for (auto& m : S().modules) {
        if (m.get() != module) continue;
        auto it = m->exports.find(name);
        return it == m->exports.end() ? nullptr : it->second;
    }
    return nullptr;
}

int ModuleFileName(void* instance, char* buffer, int size) {
    if (size <= 0) return 0;
    if (instance != sim::DriverInstance() || sim::fault::Fail(sim::fault::Site::ModuleFileName)) {
        buffer[0] = '\0';
        return 0;
    }
    std::lock_guard<std::mutex> g(S().mutex);
    // Like Windows: cut to the buffer, always terminated.
    int n = std::min<int>(static_cast<int>(S().modulePath.size()), size - 1);
    std::memcpy(buffer, S().modulePath.data(), n);
    buffer[n] = '\0';
    return n;
}

void DisableThreadNotifications(void*) {}

// Every handle FileCreateAlways gives asks for write access and shares only
// reading. Windows refuses another such create of a file while one is open
// (a sharing violation) and leaves the file as it is; so does this.
FileHandle FileCreateAlways(const char* path) {
    if (sim::fault::Fail(sim::fault::Site::FileCreateAlways)) return nullptr;
    std::lock_guard<std::mutex> g(S().mutex);
    struct stat st;
    if (::stat(path, &st) == 0)
        for (const sim::OpenFile& o : S().openFiles)
            if (o.file && o.device == st.st_dev && o.inode == st.st_ino) return nullptr;
    sim::OpenFile* slot = nullptr;
    for (sim::OpenFile& o : S().openFiles)
        if (!o.file) {
            slot = &o;
            break;
        }
    if (!slot) return nullptr;  // as many handles as the simulation keeps track of
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return nullptr;
    std::setvbuf(f, nullptr, _IONBF, 0);  // written through, as WriteFile is
    if (::fstat(fileno(f), &st) != 0) {
        std::fclose(f);
        return nullptr;
    }
    *slot = sim::OpenFile{f, st.st_dev, st.st_ino};
    return f;
}
// Straight to the file, as WriteFile writes: the stream is unbuffered, and
// its own layer would only add work to every log line.
void FileWrite(FileHandle file, const void* data, uint32_t length) {
    const int fd = fileno(static_cast<std::FILE*>(file));
    const char* at = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd, at, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += n;
        length -= static_cast<uint32_t>(n);
    }
}
void FileClose(FileHandle file) {
    {
        std::lock_guard<std::mutex> g(S().mutex);
        for (sim::OpenFile& o : S().openFiles)
            if (o.file == file) o = sim::OpenFile{};
    }
    std::fclose(static_cast<std::FILE*>(file));
}

void DebugOutput(const char* text) {
    std::lock_guard<std::mutex> g(S().mutex);
    S().debugLines.emplace_back(text);
}

ConsoleHandle ConsoleOpen(int columns, int lines, const char* title) {
    if (sim::fault::Fail(sim::fault::Site::ConsoleOpen)) return nullptr;
    std::lock_guard<std::mutex> g(S().mutex);
    sim::ConsoleRecord& c = S().console;
    if (S().processConsole || c.opened > c.closed) {
        ++c.refused;
        return nullptr;
    }
    ++c.opened;
    c.columns = columns;
    c.lines = lines;
    c.title = title;
    return &c;
}
void ConsoleWrite(ConsoleHandle, const void* data, uint32_t length) {
    std::lock_guard<std::mutex> g(S().mutex);
    S().console.text.append(static_cast<const char*>(data), length);
}
void ConsoleClose(ConsoleHandle) {
    std::lock_guard<std::mutex> g(S().mutex);
    ++S().console.closed;
}

void SoundPlay(const char* name, uint32_t flags) {
    std::lock_guard<std::mutex> g(S().mutex);
    // Once the table is full, later calls are dropped and the earliest ones kept.
    if (S().soundCount == sim::kSoundCallsKept) return;
    auto& r = S().sounds[S().soundCount++];
    // A null name is recorded as a stop with an empty name. Longer names are cut to fit the
    // record.
    r.stop = name == nullptr;
    std::snprintf(r.name, sizeof r.name, "%s", name ? name : "");
    r.flags = flags;
    r.atMs = sim::s_now.load();
}

uintptr_t TimerSet(uint32_t ms, TimerProc proc) {
    if (sim::detail::Scheduled()) sim::detail::SchedYield("TimerSet");
    if (sim::fault::Fail(sim::fault::Site::TimerSet)) return 0;
    std::lock_guard<std::mutex> g(S().mutex);
    uintptr_t id = S().nextTimerId++;
    S().timers.push_back(sim::Timer{id, sim::s_now.load() + ms, ms ? ms : 1, proc});
    S().timerHistory.push_back(ms);
    return id;
}
void TimerKill(uintptr_t id) {
    if (sim::detail::Scheduled()) sim::detail::SchedYield("TimerKill");
    std::lock_guard<std::mutex> g(S().mutex);
    auto& t = S().timers;
    t.erase(std::remove_if(t.begin(), t.end(), [&](const sim::Timer& x) { return x.id == id; }), t.end());
}

intptr_t DialogRun(void* instance, const char* templateName, void* parent, DialogProc proc, intptr_t param) {
    if (instance != sim::DriverInstance() || sim::fault::Fail(sim::fault::Site::DialogRun)) return -1;
    void* dialog = sim::CreateWindowAt(plat::Rect{0, 0, 246, 233});
    size_t index;
    std::vector<std::pair<unsigned, uintptr_t>> script;
    {
        std::lock_guard<std::mutex> g(S().mutex);
        S().dialogs.push_back(sim::DialogRun{templateName, parent, dialog, false, 0});
        index = S().dialogs.size() - 1;
        script.swap(S().dialogScript);
    }
    proc(dialog, kWmInitDialog, 0, param);
    for (auto& [message, wParam] : script) {
        if (S().dialogs[index].ended) break;
        proc(dialog, message, wParam, 0);
    }
    const sim::DialogRun& run = S().dialogs[index];
    return run.ended ? run.result : -1;
}

// The first result stands; a second call for the same dialog changes nothing.
void DialogEnd(void* dialog, intptr_t result) {
    std::lock_guard<std::mutex> g(S().mutex);
    for (auto& d : S().dialogs)
        if (d.dialog == dialog && !d.ended) {
            d.ended = true;
            d.result = result;
        }
}

bool WindowRect(void* window, Rect* rect) {
    if (sim::fault::Fail(sim::fault::Site::WindowRect)) return false;
    sim::Window* w = sim::AsWindow(window);
    if (!w) return false;
    *rect = w->rect;
    return true;
}

void WindowMove(void* window, int x, int y, int width, int height, bool) {
    // Takes a size but stores edges: x 10, y 20, width 100 and height 50 give {10, 20, 110, 70}.
    // An unknown window is ignored.
    if (sim::Window* w = sim::AsWindow(window)) w->rect = Rect{x, y, x + width, y + height};
}

void WindowSetText(void* window, const char* text) {
    if (sim::Window* w = sim::AsWindow(window)) w->text = text;
}

}  // namespace plat
