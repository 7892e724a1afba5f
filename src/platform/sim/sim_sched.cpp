// The scheduled mode of the simulated platform (the rules are in
// sim_sched.h).
//
// One turn is passed between real threads: each thread taking part has a
// fiber record with its own condition variable, and waits on it until the
// scheduler's `current` names it. Everything here sits under one mutex. The
// running thread makes every decision itself, inside the platform call that
// gave up the turn: it marks what it waits for, picks the next thread
// (moving the clock when nobody can run), hands the turn over and waits for
// it to come back.
//
// Nothing here waits in real time: a thread that has the turn runs, every
// other one waits for the turn.
#include "platform/sim/sim_sched.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/sim_clock.h"

// ThreadSanitizer needs threads that really overlap.
#if defined(__SANITIZE_THREAD__)
#define CORVANE_SIM_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORVANE_SIM_TSAN 1
#endif
#endif

namespace sim {
namespace {

// A thread that waits longer than this for a lock (virtual time) is stuck.
constexpr uint32_t kLockWaitLimitMs = 1000;
// Seeded order: one decision in kHoldBackOdds holds a thread back, for up
// to kHoldBackMax decisions.
constexpr uint64_t kHoldBackOdds = 8;
constexpr uint64_t kHoldBackMax = 16;
// How long a thread that gave up its turn looks for it before it sleeps.
constexpr int kTurnSpinUs = 50;

struct Fiber {
    int number = 0;              // 0 the host; 1, 2 ... in start order since the reset
    uint32_t id = 0;             // its plat::CurrentThreadId
    const void* body = nullptr;  // its entry function, for the report
    std::condition_variable turn;
    enum class State { Running, Ready, Waiting, Ended } state = State::Running;
    // Ready only when no other thread is (a settle, a sleep of zero).
    bool givingWay = false;
    const char* call = "";  // the platform call it is in
    // While waiting: woken by SchedWake(key), or by the clock at due.
    const void* key = nullptr;
    bool timed = false;
    uint32_t due = 0;
    const void* lock = nullptr;  // the lock it waits for, and its holder then
    uint32_t holder = 0;
    uint32_t since = 0;  // virtual time it began waiting
    uint64_t heldBack = 0;  // seeded: decisions it sits out while another can run
};

using State = Fiber::State;

struct Sched {
    std::mutex mutex;
    Fiber host;
    std::vector<std::unique_ptr<Fiber>> started;  // in start order; ended ones stay until the reset
    // Who has the turn: written under the mutex, read without it by the
    // threads spinning for their turn.
    std::atomic<Fiber*> current{&host};
    int nextNumber = 1;
    bool seeded = false;
    uint64_t seed = 0;
    uint64_t rng = 0;
    uint64_t decisions = 0;
    uint64_t fingerprint = 0;
    // Kept by Set, read without the mutex by the thread with the turn: those
    // waiting for a wake (the ready ones and the lock waiters are counted in
    // detail::g_sched). With none, a wake costs a load.
    std::atomic<int> waitingForWake{0};
    std::function<void(const std::string&)> onDeadlock;
    // What the next resets take; unset: the environment, then the build.
    enum class Choice { Default, Scheduled, Free } modeChoice = Choice::Default;
    enum class Order { Default, Fixed, Seeded } orderChoice = Order::Default;
    uint64_t chosenSeed = 0;
};

// Never destroyed: threads may wait for their turn while the process exits.
Sched* const s_sched = new Sched;
Sched& T() { return *s_sched; }

// Every change of a thread's state goes through here.
void Set(Sched& s, Fiber* f, State to) {
    detail::SchedCounts& c = detail::g_sched;
    if (f->state == State::Ready) --c.ready;
    if (f->state == State::Waiting && f->key) --s.waitingForWake;
    if (f->state == State::Waiting && f->lock) --c.lockWaiters;
    f->state = to;
    if (to == State::Ready) ++c.ready;
    if (to == State::Waiting && f->key) ++s.waitingForWake;
    if (to == State::Waiting && f->lock) ++c.lockWaiters;
}

std::atomic<bool>& s_on = detail::g_sched.on;
thread_local Fiber* t_fiber = nullptr;  // set on threads started in the scheduled mode

uint32_t Now() { return detail::s_now.load(); }
bool Reached(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) >= 0; }

// Which fiber the calling thread is, worked out once per reset: every lock
// the frame takes asks.
std::atomic<uint32_t> s_generation{1};  // bumped by each reset
thread_local uint32_t t_generation = 0;
thread_local Fiber* t_self = nullptr;

Fiber* Self() {
    if (!s_on.load(std::memory_order_relaxed)) return nullptr;
    const uint32_t generation = s_generation.load(std::memory_order_relaxed);
    if (t_generation != generation) {
        t_self = t_fiber ? t_fiber : detail::OnHostThread() ? &T().host : nullptr;
        t_generation = generation;
    }
    return t_fiber ? t_fiber : t_self;
}

template <typename F>
void ForEach(Sched& s, F&& f) {
    f(&s.host);
    for (auto& p : s.started) f(p.get());
}

Fiber* ById(Sched& s, uint32_t id) {
    Fiber* found = nullptr;
    ForEach(s, [&](Fiber* f) {
        if (f->id == id && id != 0) found = f;
    });
    return found;
}

// SplitMix64.
uint64_t NextRandom(Sched& s) {
    uint64_t z = (s.rng += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// ---- the report ----------------------------------------------------------------

std::string SymbolOf(const void* address) {
    char text[64];
    std::snprintf(text, sizeof text, "%p", address);
    Dl_info info{};
    if (!address || !dladdr(address, &info) || !info.dli_sname) return text;
    int status = 0;
    char* plain = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    std::string name = status == 0 && plain ? plain : info.dli_sname;
    std::free(plain);
    const auto offset = static_cast<const char*>(address) - static_cast<const char*>(info.dli_saddr);
    if (offset != 0) name += "+" + std::to_string(offset);
    return name;
}

std::string NameOf(Sched& s, const Fiber* f) {
    if (!f) return "a thread the simulation did not start";
    if (f == &s.host) return "the host (thread id " + std::to_string(f->id) + ")";
    return "thread #" + std::to_string(f->number) + " (thread id " + std::to_string(f->id) + ", " + SymbolOf(f->body) +
           ")";
}

std::string Ms(uint32_t tick) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%03u s", tick / 1000, tick % 1000);
    return text;
}

std::string LineOf(Sched& s, const Fiber* f) {
    std::string line = "  " + NameOf(s, f) + ": ";
    switch (f->state) {
        case State::Running: line += "running"; break;
        case State::Ended: line += "ended"; break;
        case State::Ready: line += std::string("ready, in ") + f->call; break;
        case State::Waiting:
            line += std::string("blocked in ") + f->call;
            if (f->lock) {
                line += " on lock " + SymbolOf(f->lock) + ", held by " + NameOf(s, ById(s, f->holder));
                line += ", since " + Ms(f->since);
            } else if (f->timed) {
                line += " until " + Ms(f->due);
            }
            break;
    }
    return line + "\n";
}

std::string ThreadsLocked(Sched& s) {
    std::string out;
    ForEach(s, [&](Fiber* f) { out += LineOf(s, f); });
    return out;
}

[[noreturn]] void Deadlock(Sched& s, const std::string& why) {
    std::string report = "deadlock in the simulation: " + why + ", at " + Ms(Now()) + " of virtual time (" +
                         (s.seeded ? "seed " + std::to_string(s.seed) : std::string("fixed order")) + ")\n" +
                         ThreadsLocked(s);
    std::fflush(nullptr);
    if (s.onDeadlock)
        s.onDeadlock(report);
    else
        std::fputs(report.c_str(), stderr);
    std::fflush(nullptr);
    std::_Exit(1);
}

// Lock waits that no amount of time will end, or that have gone on too long.
void CheckLockWaits(Sched& s) {
    bool any = false;
    ForEach(s, [&](Fiber* w) { any = any || (w->state == State::Waiting && w->lock); });
    if (!any) return;
    ForEach(s, [&](Fiber* w) {
        if (w->state != State::Waiting || !w->lock) return;
        Fiber* h = ById(s, w->holder);
        if (!h) return;
        if (h->state == State::Ended)
            Deadlock(s, NameOf(s, w) + " waits for a lock held by " + NameOf(s, h) + ", which has ended");
        // Round a circle of lock waits back to the waiter.
        Fiber* at = h;
        for (size_t steps = 0; at && at->state == State::Waiting && at->lock && steps <= s.started.size(); ++steps) {
            at = ById(s, at->holder);
            if (at == w) Deadlock(s, NameOf(s, w) + " waits for a lock in a circle of threads waiting for each other");
        }
        if (Now() - w->since >= kLockWaitLimitMs)
            Deadlock(s, NameOf(s, w) + " has waited " + Ms(Now() - w->since) + " for a lock held by " + NameOf(s, h));
    });
}

// Nobody can run: the clock goes to the earliest time a thread waits for,
// or sooner to the moment a lock wait becomes too long (the check before the
// next decision reports it then). False when no thread waits for time.
bool MoveClock(Sched& s) {
    bool found = false;
    uint32_t next = 0;
    auto earliest = [&](uint32_t due) {
        if (!found || static_cast<int32_t>(due - next) < 0) next = due;
        found = true;
    };
    ForEach(s, [&](Fiber* f) {
        if (f->state == State::Waiting && f->timed) earliest(f->due);
    });
    if (!found) return false;
    ForEach(s, [&](Fiber* f) {
        if (f->state == State::Waiting && f->lock) earliest(f->since + kLockWaitLimitMs);
    });
    if (static_cast<int32_t>(next - Now()) > 0) detail::StoreClock(next);
    ForEach(s, [&](Fiber* f) {
        if (f->state != State::Waiting || !f->timed || !Reached(Now(), f->due)) return;
        Set(s, f, State::Ready);
        // The host's move of the clock ends when the threads are done with
        // the moment it reached, whatever the order: sim::Advance promises it.
        if (f == &s.host) f->givingWay = true;
    });
    return true;
}

bool Candidate(const Fiber* f, bool givingWayToo) {
    return f->state == State::Ready && (givingWayToo || !f->givingWay);
}

// Picks the next to run among the candidates (at least one). self yielded:
// it gave up the turn at a call that did not block it.
Fiber* Choose(Sched& s, Fiber* self, bool yielded, bool givingWayToo) {
    int count = 0;
    ForEach(s, [&](Fiber* f) { count += Candidate(f, givingWayToo); });
    Fiber* chosen = nullptr;
    if (!s.seeded) {
        if (yielded && self != &s.host && Candidate(self, givingWayToo) && !self->givingWay) return self;
        ForEach(s, [&](Fiber* f) {
            if (!chosen && f != &s.host && Candidate(f, givingWayToo)) chosen = f;
        });
        if (!chosen) chosen = &s.host;
    } else {
        if (count > 1 && NextRandom(s) % kHoldBackOdds == 0) {
            // Hold one back: it sits out while any other can run.
            uint64_t k = NextRandom(s) % count;
            ForEach(s, [&](Fiber* f) {
                if (Candidate(f, givingWayToo) && k-- == 0) f->heldBack = 1 + NextRandom(s) % kHoldBackMax;
            });
        }
        int free = 0;
        ForEach(s, [&](Fiber* f) { free += Candidate(f, givingWayToo) && f->heldBack == 0; });
        const bool skipHeld = free > 0;
        uint64_t k = NextRandom(s) % static_cast<uint64_t>(skipHeld ? free : count);
        ForEach(s, [&](Fiber* f) {
            if (!Candidate(f, givingWayToo) || (skipHeld && f->heldBack)) return;
            if (!chosen && k-- == 0) chosen = f;
        });
        ForEach(s, [&](Fiber* f) {
            if (f->heldBack) --f->heldBack;
        });
    }
    if (count > 1) {
        ++s.decisions;
        s.fingerprint = (s.fingerprint ^ static_cast<uint64_t>(chosen->number + 1)) * 0x100000001B3ull;
    }
    return chosen;
}

// Who runs next, after self marked itself ready (yielded), waiting or ended.
Fiber* Next(Sched& s, Fiber* self, bool yielded) {
    for (;;) {
        CheckLockWaits(s);
        bool any = false, anyGivingWay = false;
        ForEach(s, [&](Fiber* f) {
            if (f->state != State::Ready) return;
            (f->givingWay ? anyGivingWay : any) = true;
        });
        if (any) return Choose(s, self, yielded, false);
        if (anyGivingWay) return Choose(s, self, yielded, true);
        if (!MoveClock(s)) Deadlock(s, "no thread can run, and none waits for time to pass");
    }
}

// Waits, with the mutex held on entry and on return, until self has the
// turn. The turn mostly comes back within microseconds (a device thread
// runs a short loop and blocks again), and going to sleep and being woken
// on another core costs tens of microseconds, most of a frame's worth of
// work. So the thread first looks for its turn a short while with the
// mutex let go (kTurnSpinUs at most of real time, giving the core away
// between looks, so that on a busy machine the thread with the turn gets
// it), and only then sleeps on its condition variable.
void AwaitTurn(Sched& s, std::unique_lock<std::mutex>& lock, Fiber* self) {
    if (s.current.load() == self) return;
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kTurnSpinUs);
    for (int look = 1; s.current.load(std::memory_order_acquire) != self; ++look) {
        if (look % 16 == 0 && std::chrono::steady_clock::now() >= until) break;
        std::this_thread::yield();
    }
    lock.lock();
    while (s.current.load() != self) self->turn.wait(lock);
}

// Hands the turn to next (unless that is self) and waits for it to come back.
void Switch(Sched& s, std::unique_lock<std::mutex>& lock, Fiber* self, Fiber* next) {
    if (next != self) {
        s.current.store(next);
        next->turn.notify_one();
        AwaitTurn(s, lock, self);
    }
    Set(s, self, State::Running);
    self->givingWay = false;
    self->key = nullptr;
    self->timed = false;
    self->lock = nullptr;
    self->call = "";
}

void GiveUp(Sched& s, std::unique_lock<std::mutex>& lock, Fiber* self, bool yielded) {
    Switch(s, lock, self, Next(s, self, yielded));
}

void WaitLocked(Sched& s, std::unique_lock<std::mutex>& lock, Fiber* self, const char* call, const void* key,
                bool timed, uint32_t due) {
    self->key = key;
    Set(s, self, State::Waiting);
    self->call = call;
    self->timed = timed;
    self->due = due;
    self->since = Now();
    GiveUp(s, lock, self, false);
}

void ReadyLocked(Sched& s, std::unique_lock<std::mutex>& lock, Fiber* self, const char* call, bool giveWay) {
    Set(s, self, State::Ready);
    self->call = call;
    self->givingWay = giveWay;
    GiveUp(s, lock, self, true);
}

bool EnvSeed(uint64_t* seed) {
    const char* text = std::getenv("CORVANE_SEED");
    return text && *text && sched::ParseSeed(text, seed);
}

bool EnvFree(bool* free) {
    const char* text = std::getenv("CORVANE_THREADS");
    if (!text) return false;
    if (std::strcmp(text, "free") == 0) *free = true;
    else if (std::strcmp(text, "scheduled") == 0) *free = false;
    else return false;
    return true;
}

}  // namespace

namespace detail {

SchedCounts g_sched;

bool SchedulingOn() { return s_on.load(); }
bool Scheduled() { return Self() != nullptr; }

void SchedReset(int liveThreads) {
    Sched& s = T();
    std::lock_guard<std::mutex> g(s.mutex);
    if (liveThreads == 0) {
        bool free;
#ifdef CORVANE_SIM_TSAN
        free = true;
#else
        free = false;
#endif
        if (s.modeChoice != Sched::Choice::Default) free = s.modeChoice == Sched::Choice::Free;
        else EnvFree(&free);
        s_on.store(!free);
        // The ended threads of the earlier run are forgotten.
        s.started.clear();
        s.nextNumber = 1;
    }
    int ready = 0, waiting = 0, lockWaiters = 0;
    for (auto& f : s.started) {
        ready += f->state == State::Ready;
        waiting += f->state == State::Waiting && f->key;
        lockWaiters += f->state == State::Waiting && f->lock;
    }
    detail::g_sched.ready.store(ready);
    detail::g_sched.lockWaiters.store(lockWaiters);
    s.waitingForWake.store(waiting);
    ++s_generation;
    Fiber& h = s.host;
    h.id = plat::CurrentThreadId();
    h.state = State::Running;
    h.givingWay = false;
    h.call = "";
    h.key = nullptr;
    h.timed = false;
    h.lock = nullptr;
    h.heldBack = 0;
    s.current.store(&s.host);
    uint64_t seed = 0;
    s.seeded = s.orderChoice == Sched::Order::Seeded ||
               (s.orderChoice == Sched::Order::Default && EnvSeed(&seed));
    if (s.orderChoice == Sched::Order::Seeded) seed = s.chosenSeed;
    s.seed = s.seeded ? seed : 0;
    detail::g_sched.seeded.store(s.seeded);
    s.rng = seed;
    s.decisions = 0;
    s.fingerprint = 0xCBF29CE484222325ull;
}

void SchedYield(const char* call) {
    Sched& s = T();
    Fiber* self = Self();
    if (!self) return;
    // The fixed rule lets a started thread go on; only the host gives way.
    if (!s.seeded && self != &s.host) return;
    // Nobody else can run: nothing to decide (the many locks of a frame).
    if (!SchedMayYield()) return;
    std::unique_lock<std::mutex> lock(s.mutex);
    ReadyLocked(s, lock, self, call, !s.seeded);
}

void SchedGiveWay(const char* call) {
    Sched& s = T();
    std::unique_lock<std::mutex> lock(s.mutex);
    ReadyLocked(s, lock, Self(), call, true);
}

void SchedSetClock(uint32_t tick, const char* call) {
    Sched& s = T();
    Fiber* self = Self();
    std::unique_lock<std::mutex> lock(s.mutex);
    const auto ahead = static_cast<int32_t>(tick - Now());
    if (ahead <= 0 || self != &s.host) {
        // Set back, the clock leaves every sleeper the time it had left.
        if (ahead < 0)
            ForEach(s, [&](Fiber* f) {
                if (f->state == State::Waiting && f->timed) f->due += static_cast<uint32_t>(ahead);
            });
        detail::StoreClock(tick);
        ReadyLocked(s, lock, self, call, true);
        return;
    }
    WaitLocked(s, lock, self, call, nullptr, true, tick);
}

void SchedSleep(uint32_t ms, const char* call) {
    Sched& s = T();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (ms == 0)
        ReadyLocked(s, lock, Self(), call, true);
    else
        WaitLocked(s, lock, Self(), call, nullptr, true, Now() + ms);
}

void SchedWait(std::unique_lock<std::mutex>& outer, const void* key, const char* call) {
    Sched& s = T();
    Fiber* self = Self();
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        outer.unlock();
        WaitLocked(s, lock, self, call, key, false, 0);
    }
    outer.lock();
}

void SchedWake(const void* key) {
    if (!s_on.load()) return;
    Sched& s = T();
    if (s.waitingForWake.load() == 0) return;
    std::lock_guard<std::mutex> g(s.mutex);
    ForEach(s, [&](Fiber* f) {
        if (f->state == State::Waiting && f->key == key) Set(s, f, State::Ready);
    });
}

bool SchedWaitLock(const void* lockObject, uint32_t holder) {
    Sched& s = T();
    Fiber* self = Self();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!ById(s, holder)) return false;
    self->lock = lockObject;
    self->holder = holder;
    WaitLocked(s, lock, self, "LockEnter", lockObject, false, 0);
    return true;
}

void* SchedThreadNew(uint32_t id, const void* body) {
    Sched& s = T();
    std::lock_guard<std::mutex> g(s.mutex);
    auto f = std::make_unique<Fiber>();
    f->number = s.nextNumber++;
    f->id = id;
    f->body = body;
    Set(s, f.get(), State::Ready);
    f->call = "its start";
    s.started.push_back(std::move(f));
    return s.started.back().get();
}

void SchedThreadForget(void* fiber) {
    Sched& s = T();
    std::lock_guard<std::mutex> g(s.mutex);
    Set(s, static_cast<Fiber*>(fiber), State::Ended);  // out of the counts
    std::erase_if(s.started, [&](const std::unique_ptr<Fiber>& f) { return f.get() == fiber; });
}

void SchedThreadBegin(void* fiber) {
    Sched& s = T();
    auto* self = static_cast<Fiber*>(fiber);
    t_fiber = self;
    std::unique_lock<std::mutex> lock(s.mutex);
    AwaitTurn(s, lock, self);
    Set(s, self, State::Running);
    self->call = "";
}

void SchedThreadEnd(void* fiber, const void* key, const std::function<void()>& underLock) {
    Sched& s = T();
    auto* self = static_cast<Fiber*>(fiber);
    std::unique_lock<std::mutex> lock(s.mutex);
    Set(s, self, State::Ended);
    underLock();
    ForEach(s, [&](Fiber* f) {
        if (f->state == State::Waiting && f->key == key) Set(s, f, State::Ready);
    });
    Fiber* next = Next(s, self, false);
    s.current.store(next);
    next->turn.notify_one();
    t_fiber = nullptr;
}

bool SchedJoin(const bool* ended, const void* key, uint32_t timeoutMs) {
    Sched& s = T();
    Fiber* self = Self();
    std::unique_lock<std::mutex> lock(s.mutex);
    const uint32_t start = Now();
    ReadyLocked(s, lock, self, "ThreadJoin", !s.seeded && self == &s.host);
    while (!*ended) {
        if (Now() - start >= timeoutMs) return false;
        WaitLocked(s, lock, self, "ThreadJoin", key, true, start + timeoutMs);
    }
    return true;
}

}  // namespace detail

namespace sched {

void SetMode(Mode mode) {
    std::lock_guard<std::mutex> g(T().mutex);
    T().modeChoice = mode == Mode::Scheduled ? Sched::Choice::Scheduled : Sched::Choice::Free;
}

void UseDefaultMode() {
    std::lock_guard<std::mutex> g(T().mutex);
    T().modeChoice = Sched::Choice::Default;
}

Mode ActiveMode() { return s_on.load() ? Mode::Scheduled : Mode::FreeThreads; }

void SetSeed(uint64_t seed) {
    std::lock_guard<std::mutex> g(T().mutex);
    T().orderChoice = Sched::Order::Seeded;
    T().chosenSeed = seed;
}

void UseFixedOrder() {
    std::lock_guard<std::mutex> g(T().mutex);
    T().orderChoice = Sched::Order::Fixed;
}

void UseDefaultOrder() {
    std::lock_guard<std::mutex> g(T().mutex);
    T().orderChoice = Sched::Order::Default;
}

bool ParseSeed(const char* text, uint64_t* seed) {
    if (!text || !*text) return false;
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = hex ? text + 2 : text;
    if (!*digits) return false;
    uint64_t v = 0;
    for (const char* p = digits; *p; ++p) {
        int d;
        if (*p >= '0' && *p <= '9') d = *p - '0';
        else if (hex && *p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
        else if (hex && *p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
        else return false;
        const uint64_t base = hex ? 16 : 10;
        if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / base) return false;
        v = v * base + static_cast<uint64_t>(d);
    }
    *seed = v;
    return true;
}

bool Seeded() {
    std::lock_guard<std::mutex> g(T().mutex);
    return T().seeded;
}

uint64_t Seed() {
    std::lock_guard<std::mutex> g(T().mutex);
    return T().seed;
}

uint64_t Decisions() {
    std::lock_guard<std::mutex> g(T().mutex);
    return T().decisions;
}

uint64_t Fingerprint() {
    std::lock_guard<std::mutex> g(T().mutex);
    return T().fingerprint;
}

std::string Threads() {
    std::lock_guard<std::mutex> g(T().mutex);
    return ThreadsLocked(T());
}

void OnDeadlock(std::function<void(const std::string& report)> handler) {
    std::lock_guard<std::mutex> g(T().mutex);
    T().onDeadlock = std::move(handler);
}

}  // namespace sched
}  // namespace sim
