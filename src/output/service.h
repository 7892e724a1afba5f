// The service thread's run state, shared with the main thread.
#pragma once

#include <atomic>

#include "platform/platform.h"

namespace corv {

// > 0 the service thread works, 0 it ends, < 0 it idles.
extern std::atomic<int> serviceState;
extern plat::ThreadHandle serviceThread;

// Ticks every 40 ms for the flashing lights and warning sequences.
void ServiceThread(void*);
void StartServiceThread();
// Ends the loop and waits (bounded) for the thread to leave it.
void StopServiceThread();

// Stops every flash and puts out its lamp, without waiting; with resume
// false the service thread is also told to end, and given the time to.
void StopAllFlashes(bool resume);

}  // namespace corv
