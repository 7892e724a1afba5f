// Rotary knobs: the dispatch of Encoder messages to the row executor.
#include "input/encoders.h"

#include <cstdio>

#include "config/settings.h"
#include "hid/device.h"
#include "input/row_executor.h"
#include "log/log.h"

namespace corv {

namespace {

constexpr int kMessageBytes = 41;
constexpr uint8_t kFastTurn = 0x01;

}  // namespace

void HandleEncoderMessage(const uint8_t* m, HidDevice* device) {
    const uint16_t function = static_cast<uint16_t>(m[3] | (m[4] << 8));
    const uint8_t unit = m[2], count = m[5], flags = m[10];
    const int index = FindEncoderRowIndex(function);
    FunctionRow* row = index >= 0 ? &EncoderTable[index] : nullptr;
    if (g_settings.LogFlags != 0) {
        const int number = device ? static_cast<int>(device->deviceNumber) : -1;
        // A row is named straight from the table (a knob turned quickly logs
        // a line every frame; copying the name first costs a formatting pass).
        const char* name = row ? row->name : nullptr;
        char unhandled[32];
        if (!row) {
            if (!(g_settings.LogFlags & (kLogComms | kLogData))) LogHexDump(number, "Raw", m, kMessageBytes);
            std::snprintf(unhandled, sizeof unhandled, "Unhandled encoder %d", function);
            name = unhandled;
        }
        // "Device #%d received: %s[%d] = %d%s"
        LogLineParts({"Device #", number, " received: ", name, "[", unit, "] = ", count,
                      (flags & kFastTurn) ? " (fast)" : ""});
    }
    if (!row) return;
    const int step = static_cast<int8_t>(count);
    const int32_t fast = ((flags & kFastTurn) || step > 1 || step < -1) ? 1 : 0;
    RowExecutor(row, unit, count, fast, 0);
}

}  // namespace corv
