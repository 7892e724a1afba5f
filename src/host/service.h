// The service thread's run state, shared with the main thread.
#pragma once

#include <atomic>

namespace corv {

// > 0 the service thread works, 0 it ends, < 0 it idles.
extern std::atomic<int> serviceState;

// Suspends the service thread, stops every flash, then resumes it or leaves
// it stopped.
void StopAllFlashes(bool resume);

}  // namespace corv
