// Interim flashing: steady until the flash service exists. StartFlash lights
// the row's indicator at once and leaves it lit, StopFlash and
// SetFlashCountdown do nothing yet. The real flash table, with its phases,
// option bits and the 40 ms service tick, replaces this file.
#include "output/flashing.h"

#include "hid/device.h"
#include "output/builders.h"

namespace corv {

namespace {

// The rows this interim version knows: row, indicator, value when lit.
struct SteadyRow {
    int row;
    uint16_t indicator;
    uint8_t onValue;
};

constexpr SteadyRow kSteadyRows[] = {
    {kFlashTransponderReply, 30, 1},
    {kFlashAdfAnnunciator,   28, 1},
    {kFlashAntAnnunciator,   27, 1},
};

}  // namespace

void StartFlash(int row) {
    for (const SteadyRow& r : kSteadyRows) {
        if (r.row != row) continue;
        OutputBroadcast(kClassIndicator, r.indicator, 0, &r.onValue, 1);
        return;
    }
}

void StopFlash(int /*row*/) {}

void SetFlashCountdown(int /*row*/, uint16_t /*ticks*/) {}

}  // namespace corv
