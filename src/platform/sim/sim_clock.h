// Internal to the simulated platform: how its parts share the virtual clock
// and the reset. Tests and the driver use sim.h / sim_hid.h instead.
#pragma once

#include <atomic>
#include <cstdint>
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

// When a device thread's sleep of ms from now ends, rounded up to the timer
// resolution (sim_platform.cpp).
uint32_t SleepDue(uint32_t now, uint32_t ms);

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

}  // namespace sim::detail
