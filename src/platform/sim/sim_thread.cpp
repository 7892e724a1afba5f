// Threads and sleeping on the simulated platform.
//
// The device threads are real std::threads, but their notion of time is the
// virtual clock: a sleep on a device thread lasts until the clock has moved
// far enough, and only the host thread (the one that called sim::Reset last;
// before any reset, the thread that started the process) moves it - through
// sim::Advance, sim::SetNow, its own sleeps and its joins.
//
// Moving the clock forward on the host goes from one sleeper's due time to
// the next, and at each stop waits (with a real-time cap) until every thread
// started here is blocked again - sleeping towards a later time, waiting for
// a read - or has ended. So a 500 ms host sleep gives a 20 ms loop its 25
// turns, each at its own virtual time, and a test that advances the clock
// finds the device threads done with that moment when the call returns. A
// thread that blocks on anything else (a driver lock the host holds, say)
// only costs the cap.
//
// One mutex and one condition variable carry every change: the clock moved,
// a thread ended or blocked, a reset. Everybody re-checks their own condition
// on each wake, so sharing them costs spurious wakes only.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/sim_clock.h"
#include "platform/sim/sim_hid.h"

namespace sim {
namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// Real time the host gives the threads to block again after each move of
// the clock.
constexpr milliseconds kSettleCap{100};
// One step of a host-side join (and of the wait in sim::Reset): the clock
// moves 1 ms, then the host waits this long at most for the threads.
constexpr milliseconds kJoinStepCap{2};
// How long sim::Reset goes on stepping (real time) for threads left from an
// earlier run before it leaves them to sim::LiveThreads.
constexpr milliseconds kResetGrace{1000};

struct ThreadRecord {
    std::thread thread;
    plat::ThreadBody body = nullptr;
    void* arg = nullptr;
    uint32_t id = 0;  // its CurrentThreadId, fixed before it runs
    std::atomic<bool> raised{false};
    bool ended = false;   // under Shared().mutex
    bool closed = false;  // ThreadClose came first: the thread frees the record
};

struct Sleeper {
    uint32_t due;
    uint64_t epoch;
    bool counted;  // a thread started by ThreadStart: settling waits for it
};

struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    int live = 0;                    // started and not yet ended
    int readers = 0;                 // of those, waiting for a read still in flight
    std::vector<Sleeper*> sleepers;  // threads in SleepMs (other than the host)
    uint64_t epoch = 0;              // bumped by each reset: frees sleepers of an earlier run
};

// Never destroyed: a thread the driver failed to stop may still sleep on it
// while the process exits.
Shared& S() {
    static Shared* shared = new Shared;
    return *shared;
}

std::atomic<uint32_t> s_nextThreadId{1};
thread_local uint32_t t_threadId = 0;
thread_local ThreadRecord* t_record = nullptr;  // set on threads started by ThreadStart

uint32_t ThisThreadId() {
    if (t_threadId == 0) t_threadId = s_nextThreadId.fetch_add(1);
    return t_threadId;
}

// The host until the first reset is the thread that ran the static
// initialisers, i.e. the process's main thread.
std::atomic<uint32_t> s_hostThread{ThisThreadId()};

bool OnHostThread() { return ThisThreadId() == s_hostThread.load(); }

uint32_t Now() { return detail::s_now.load(); }

// "a is at or after b" on a clock that wraps.
bool Reached(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) >= 0; }

bool Asleep(const Shared& s, const Sleeper* sleeper) {
    return sleeper->epoch == s.epoch && !Reached(Now(), sleeper->due);
}

// Every thread started here is blocked until the clock moves or a read
// completes, or has ended.
bool AllBlocked(const Shared& s) {
    int blocked = s.readers;
    for (const Sleeper* sleeper : s.sleepers)
        if (sleeper->counted && Asleep(s, sleeper)) ++blocked;
    return blocked >= s.live;
}

bool SettleLocked(std::unique_lock<std::mutex>& lock, milliseconds cap) {
    Shared& s = S();
    return s.changed.wait_for(lock, cap, [&] { return AllBlocked(s); });
}

void StoreLocked(uint32_t tick) {
    // Set back (a test's SetNow, a reset), the clock keeps to every sleeper
    // the time it had left, rather than the whole way back.
    const uint32_t back = Now() - tick;
    if (static_cast<int32_t>(back) > 0)
        for (Sleeper* sleeper : S().sleepers) sleeper->due -= back;
    detail::s_now.store(tick);
    S().changed.notify_all();
}

// With the lock held. On the host a forward move stops at every due time on
// the way and lets the threads settle there; anywhere else, and backwards,
// the clock is just set.
void MoveClockLocked(std::unique_lock<std::mutex>& lock, uint32_t target, milliseconds cap) {
    Shared& s = S();
    if (!OnHostThread() || static_cast<int32_t>(target - Now()) <= 0) {
        StoreLocked(target);
        return;
    }
    // A thread just started, or just released by a read, has yet to say
    // when it sleeps next; without that the first stop could be missed.
    SettleLocked(lock, cap);
    for (;;) {
        const uint32_t now = Now();
        bool found = false;
        uint32_t next = target;
        for (const Sleeper* sleeper : s.sleepers) {
            if (!Asleep(s, sleeper)) continue;
            const auto ahead = static_cast<int32_t>(sleeper->due - now);
            if (ahead > 0 && static_cast<int32_t>(next - sleeper->due) > 0) {
                next = sleeper->due;
                found = true;
            }
        }
        StoreLocked(next);
        SettleLocked(lock, cap);
        if (!found) return;
    }
}

void RunThread(ThreadRecord* record) {
    t_threadId = record->id;
    t_record = record;
    record->body(record->arg);
    bool freeRecord;
    {
        std::lock_guard<std::mutex> g(S().mutex);
        record->ended = true;
        --S().live;
        freeRecord = record->closed;
        S().changed.notify_all();
    }
    // Closed while it ran: nobody else holds the record any more, and the
    // std::thread inside it is detached, so the thread tidies up after itself.
    if (freeRecord) delete record;
}

ThreadRecord* AsRecord(plat::ThreadHandle thread) { return static_cast<ThreadRecord*>(thread); }

}  // namespace

namespace detail {

void SetClock(uint32_t tick) {
    std::unique_lock<std::mutex> lock(S().mutex);
    MoveClockLocked(lock, tick, kSettleCap);
}

bool OnSimThread() { return t_record != nullptr; }

void ReaderBlocked() {
    std::lock_guard<std::mutex> g(S().mutex);
    ++S().readers;
    S().changed.notify_all();
}

void ReaderReleased() {
    std::lock_guard<std::mutex> g(S().mutex);
    --S().readers;
}

void SettleAfterDeviceChange() {
    if (!OnHostThread()) return;
    std::unique_lock<std::mutex> lock(S().mutex);
    SettleLocked(lock, kSettleCap);
}

void ResetThreadsAndDevices() {
    s_hostThread.store(ThisThreadId());
    // Devices first: unplugging fails pending reads, which is what a read
    // thread of an earlier run is most likely blocked in.
    ResetDevices();
    Shared& s = S();
    std::unique_lock<std::mutex> lock(s.mutex);
    ++s.epoch;
    s.changed.notify_all();
    // Threads still running here are a driver bug; give them the same help a
    // join would (time moving on) for a bounded while, then leave them to
    // LiveThreads() so the caller can see it.
    const auto deadline = SteadyClock::now() + kResetGrace;
    while (s.live > 0 && SteadyClock::now() < deadline) MoveClockLocked(lock, Now() + 1, kJoinStepCap);
}

}  // namespace detail

int LiveThreads() {
    std::lock_guard<std::mutex> g(S().mutex);
    return S().live;
}

bool Settle(uint32_t realTimeoutMs) {
    std::unique_lock<std::mutex> lock(S().mutex);
    return SettleLocked(lock, milliseconds(realTimeoutMs));
}

bool RaisedPriority(plat::ThreadHandle thread) { return thread && AsRecord(thread)->raised.load(); }

uint32_t ThreadIdOf(plat::ThreadHandle thread) { return thread ? AsRecord(thread)->id : 0; }

uint32_t HostThreadId() { return s_hostThread.load(); }

bool WaitFor(const std::function<bool()>& condition, uint32_t realTimeoutMs) {
    const auto deadline = SteadyClock::now() + milliseconds(realTimeoutMs);
    for (;;) {
        if (condition()) return true;
        if (SteadyClock::now() >= deadline) return condition();
        std::this_thread::sleep_for(milliseconds(1));
    }
}

}  // namespace sim

namespace plat {

void SleepMs(uint32_t ms) {
    sim::Shared& s = sim::S();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (sim::OnHostThread()) {
        // The host sleeping is time passing for everyone else. Timers are
        // not run: on Windows they wait for the host's message loop too.
        sim::MoveClockLocked(lock, sim::Now() + ms, sim::kSettleCap);
        return;
    }
    if (ms == 0) {
        lock.unlock();
        std::this_thread::yield();
        return;
    }
    // Only threads started here count for settling; any other thread just
    // waits for the clock.
    sim::Sleeper self{sim::detail::SleepDue(sim::Now(), ms), s.epoch, sim::t_record != nullptr};
    s.sleepers.push_back(&self);
    s.changed.notify_all();
    s.changed.wait(lock, [&] { return !sim::Asleep(s, &self); });
    std::erase(s.sleepers, &self);
}

ThreadHandle ThreadStart(ThreadBody body, void* arg) {
    if (!body) return nullptr;
    auto* record = new sim::ThreadRecord;
    record->body = body;
    record->arg = arg;
    record->id = sim::s_nextThreadId.fetch_add(1);
    {
        std::lock_guard<std::mutex> g(sim::S().mutex);
        ++sim::S().live;
    }
    try {
        record->thread = std::thread(sim::RunThread, record);
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> g(sim::S().mutex);
        --sim::S().live;
        delete record;
        return nullptr;
    }
    return record;
}

void ThreadRaisePriority() {
    // Only the request is kept, for tests to check; the machine's scheduler
    // is left alone. A thread the sim did not start has nowhere to keep it.
    if (sim::t_record) sim::t_record->raised.store(true);
}

uint32_t CurrentThreadId() { return sim::ThisThreadId(); }

bool ThreadJoin(ThreadHandle thread, uint32_t timeoutMs) {
    sim::ThreadRecord* record = sim::AsRecord(thread);
    if (!record) return false;
    sim::Shared& s = sim::S();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (sim::OnHostThread()) {
        // The host waiting is time passing: move the clock a millisecond at a
        // time, so a thread that sleeps between loop turns gets to see its
        // stop flag, until it ends or timeoutMs of virtual time has gone.
        const uint32_t start = sim::Now();
        while (!record->ended) {
            if (sim::Now() - start >= timeoutMs) return false;
            sim::MoveClockLocked(lock, sim::Now() + 1, sim::kJoinStepCap);
        }
    } else if (!s.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return record->ended; })) {
        return false;
    }
    lock.unlock();
    // It has ended; what is left of it is the return from its entry function.
    if (record->thread.joinable()) record->thread.join();
    return true;
}

void ThreadClose(ThreadHandle thread) {
    sim::ThreadRecord* record = sim::AsRecord(thread);
    if (!record) return;
    {
        std::lock_guard<std::mutex> g(sim::S().mutex);
        if (!record->ended) {
            // Still running (a join that timed out): like closing a Windows
            // thread handle, that leaves the thread alone. It frees the
            // record itself when its body returns, so nothing it can still
            // touch goes away under it.
            record->closed = true;
            record->thread.detach();
            return;
        }
    }
    if (record->thread.joinable()) record->thread.join();
    delete record;
}

}  // namespace plat
