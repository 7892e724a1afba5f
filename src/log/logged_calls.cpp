/*
 * Passes state writes and controls on to ExGenWriteStateData and ExGenSendEvent, logging each one
 * first when kLogIPCwrites is set; what is sent is the same either way.
 */
#include "log/logged_calls.h"

#include <cstring>

#include "base/settings.h"
#include "base/tethra.h"
#include "log/log.h"

namespace corv {

void LoggedStateWrite(uint16_t offset, uint32_t size, const void* data) {
    if (g_settings.LogFlags & kLogIPCwrites) {
        if (size == 8) {
            double value;
            std::memcpy(&value, data, sizeof value);
            LogLineF("... IPCwrite %04X[%d] = %4f", offset, static_cast<int>(size), value);
        } else {
            // Zeroed first because a short write fills only the low bytes: the single byte FF logs
            // as 255, 0xFF. Of a longer block only the first four bytes are shown.
            uint32_t value = 0;
            std::memcpy(&value, data, size < 4 ? size : 4);
            LogLineF("... IPCwrite %04X[%d] = %d, 0x%X", offset, static_cast<int>(size), static_cast<int>(value),
                     value);
        }
    }
    ExGenWriteStateData(offset, size, data);
}

void LoggedSendEvent(uint32_t control, int32_t parameter) {
    if (g_settings.LogFlags & kLogIPCwrites)
        LogLineF("... SendEvent %d, Param=%d%s", static_cast<int>(control), parameter, "");
    ExGenSendEvent(control, parameter, 0);
}

}  // namespace corv
