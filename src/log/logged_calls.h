// The logged gateways to the simulator's state: every write and control the
// driver makes on its own account goes through these, so that the log can
// show them (LogIPCwrites).
#pragma once

#include <cstdint>

namespace corv {

// Writes size bytes at a state offset; with LogIPCwrites set, logs the write.
void LoggedStateWrite(uint16_t offset, uint32_t size, const void* data);
// Sends a control with its parameter (flag 0); with LogIPCwrites set, logs it.
void LoggedSendEvent(uint32_t control, int32_t parameter);

}  // namespace corv
