// Internal to the simulated platform: how its parts share the virtual clock
// and the reset. Tests and the driver use sim.h / sim_hid.h instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace sim::detail {

// Windows matches module names and device paths without regard to case
// (sim_platform.cpp).
bool SameNameNoCase(const std::string& a, const char* b);

// The virtual clock (sim_platform.cpp). Read it freely; every store goes
// through SetClock so that threads sleeping on it see the move.
extern std::atomic<uint32_t> s_now;

// Stores the clock and wakes every sleeper whose time has come
// (sim_thread.cpp).
void SetClock(uint32_t tick);

// Whether the calling thread was started by plat::ThreadStart: only those
// count when the host waits for the threads to settle.
bool OnSimThread();
// sim_hid.cpp keeps the count of such threads waiting in HidReadFinish for a
// read still in flight: one more (it is about to wait), one less (its read
// completed). Called with the device lock held; they take the thread lock,
// never the other way round.
void ReaderBlocked();
void ReaderReleased();
// On the host, after a test made a device do something (fed it, plugged or
// pulled it): waits, with a real-time cap, until the threads are blocked
// again.
void SettleAfterDeviceChange();

// sim::Reset's first step (sim_thread.cpp): makes the calling thread the host
// thread, resets the devices and notifications, and gives threads left
// running by an earlier run a bounded chance to end.
void ResetThreadsAndDevices();

// The device half of that reset (sim_hid.cpp): every device unplugged
// without notification, pending reads failed, captures and notification
// state cleared. Handles the driver still holds stay safe to use and close.
void ResetDevices();

// Forgets every file's remembered attributes (sim_files.cpp).
void ResetFileAttributes();

// ---- the host and the clock (sim_thread.cpp) -----------------------------------
bool OnHostThread();
// Stores the clock (moved back, every free sleeper keeps the time it had
// left) and wakes the free sleepers whose time has come; never waits.
void StoreClock(uint32_t tick);

// ---- the scheduled mode (sim_sched.cpp; the order is told in sim_sched.h) -------
// What the platform calls look at before they go to the scheduler, kept by
// it: whether the simulation runs scheduled, the threads ready to run, those
// waiting for a lock, whether the order is seeded. A lock taken and left
// with nobody else ready and nobody waiting costs a few loads more than in
// free threads (the frame takes hundreds; the benchmarks count them).
struct SchedCounts {
    std::atomic<bool> on{false};
    std::atomic<int> ready{0};
    std::atomic<int> lockWaiters{0};
    std::atomic<bool> seeded{false};
};
extern SchedCounts g_sched;
// A yield point has something to decide.
inline bool SchedMayYield() {
    return g_sched.ready.load(std::memory_order_relaxed) != 0 || g_sched.seeded.load(std::memory_order_relaxed);
}

// The simulation runs scheduled; the calling thread takes part in the order
// (the host, or a thread started while it runs scheduled).
bool SchedulingOn();
bool Scheduled();
// sim::Reset, on the host, once the threads of the earlier run had their
// chance to end: takes the mode and the order for the run that begins
// (the mode only when no thread is left), and starts counting afresh.
void SchedReset(int liveThreads);

// The calls below are made only where Scheduled() holds, and never with a
// simulation mutex held unless they take it (outer).
//
// A platform call another thread can observe: the turn may go elsewhere.
void SchedYield(const char* call);
// Every other thread that can run goes first (the host's settle; a sleep of
// zero).
void SchedGiveWay(const char* call);
// Until the clock has reached tick (the clock moves only when no thread
// can run); set back, the clock is just set.
void SchedSetClock(uint32_t tick, const char* call);
// Until the clock has moved ms on from now; 0 gives way.
void SchedSleep(uint32_t ms, const char* call);
// Until SchedWake(key); outer (held on entry) is let go while waiting and
// taken again before the return. SchedWake may be called with it held.
void SchedWait(std::unique_lock<std::mutex>& outer, const void* key, const char* call);
void SchedWake(const void* key);
// Waits, as LockEnter, for the lock to be left by holder (a thread id);
// false, at once, when the holder takes no part in the order.
bool SchedWaitLock(const void* lock, uint32_t holder);

// Threads started while the simulation runs scheduled. New: its place in the
// order (ready to run) before its std::thread starts; Forget when that
// fails. Begin, on the new thread, waits for its first turn. End, on the
// thread after its body: runs underLock with the scheduler's mutex held
// (where the record is marked ended), wakes the joiners waiting on key and
// passes the turn on for good.
void* SchedThreadNew(uint32_t id, const void* body);
void SchedThreadForget(void* fiber);
void SchedThreadBegin(void* fiber);
void SchedThreadEnd(void* fiber, const void* key, const std::function<void()>& underLock);
// Until *ended (read under the scheduler's mutex; set in underLock) or
// timeoutMs of virtual time; whether it ended.
bool SchedJoin(const bool* ended, const void* key, uint32_t timeoutMs);

}  // namespace sim::detail
