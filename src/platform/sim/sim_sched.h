// The order in which the simulated platform runs threads.
//
// Two modes:
//
// - Scheduled (the default): the host thread (the one that called
//   sim::Reset) and every thread started by plat::ThreadStart run one at a
//   time. They are real threads, but only the one holding the turn runs;
//   it gives the turn up only inside a platform call that may block or that
//   another thread can observe: LockEnter and LockLeave, SleepMs, ThreadStart
//   and ThreadJoin, HidReadStart and HidReadFinish, HidWriteStart and
//   HidWriteWait, HidCancel, the device-change delivery, TimerSet and
//   TimerKill (and the host's sim::Advance, sim::SetNow, sim::Settle,
//   sim::WaitFor, sim::FeedInput, sim::PlugDevice, sim::UnplugDevice).
//   The virtual clock moves only when no thread can run without it, to the
//   earliest time a thread waits for; nothing waits in real time. The same
//   inputs and the same order give the same run, byte for byte.
//
//   The order is a fixed rule unless a seed is given: a thread that can go
//   on keeps the turn, except the host, which gives way at each of its
//   platform calls to every other thread that can run; when the running
//   thread blocks, the started thread with the lowest number that can run
//   goes next, the host only when none can. With a seed, a small generator
//   (SplitMix64) picks who goes next at every such call, among all threads
//   that can run, and now and then holds one back for a few turns, so that
//   rare orders come up; the same seed gives the same order again.
//
//   A deadlock is a finding: when no thread can run and none waits for
//   time, when a lock waited for is held by a thread that has ended or by
//   a thread waiting (round a circle) for the waiter, or when a thread has
//   waited a whole second of virtual time for a lock, the run stops: every
//   thread is printed with the platform call it is in and the holder of the
//   lock it waits for, and the process ends with exit status 1.
//
// - Free threads: the threads run as the machine's scheduler runs them, on
//   the virtual clock, with the host waiting (with real-time caps) for them
//   to block after each move of the clock; see sim_hid.h. This is what
//   ThreadSanitizer needs (threads that really overlap), and what the tests
//   that stress real threads use.
//
// The mode is taken at sim::Reset, from (first that applies) SetMode, the
// environment variable CORVANE_THREADS ("free" or "scheduled"), and the
// build: free threads under ThreadSanitizer, scheduled otherwise. The seed
// likewise, from SetSeed or CORVANE_SEED (decimal or 0x hex). A reset that
// finds threads of an earlier run still running keeps the mode they run in.
//
// Threads the simulation did not start (a test's own std::thread) take no
// part in the order: their platform calls behave as in free threads, and a
// lock one of them holds is waited for in real time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace sim::sched {

enum class Mode { Scheduled, FreeThreads };

// The mode the next resets take (until UseDefaultMode).
void SetMode(Mode mode);
void UseDefaultMode();
// The mode the simulation runs in now.
Mode ActiveMode();

// The order the next resets take: a seeded one, or the fixed rule (until
// UseDefaultOrder, which goes back to CORVANE_SEED or the fixed rule).
void SetSeed(uint64_t seed);
void UseFixedOrder();
void UseDefaultOrder();
// "12345" or "0x3039"; false for anything else.
bool ParseSeed(const char* text, uint64_t* seed);
// The order of the run since the last reset: whether seeded, and the seed.
bool Seeded();
uint64_t Seed();

// Since the last reset: how many times more than one thread could run, and
// a hash of who was chosen each time. Two runs with the same fingerprint
// went the same way.
uint64_t Decisions();
uint64_t Fingerprint();

// Every thread taking part, one a line, with what it is doing.
std::string Threads();

// Called with the whole report when a deadlock is found, before the process
// ends with exit status 1 (empty: the report goes to standard error).
void OnDeadlock(std::function<void(const std::string& report)> handler);

// For a test that exercises real concurrency: free threads from the next
// reset for as long as it lives, then the default again.
class FreeThreadsScope {
public:
    FreeThreadsScope() { SetMode(Mode::FreeThreads); }
    ~FreeThreadsScope() { UseDefaultMode(); }
    FreeThreadsScope(const FreeThreadsScope&) = delete;
    FreeThreadsScope& operator=(const FreeThreadsScope&) = delete;
};

}  // namespace sim::sched
