/*
 * Resets the action files' state together and converts feet to metres × 65536.
 */
#include "input/actions.h"

#include <cmath>
#include <cstring>

#include "config/settings.h"
#include "base/tethra.h"
#include "input/action_support.h"
#include "log/log.h"

namespace corv {

void ResetActions() {
    actions::ResetSteps();
    actions::ResetAutopilotActions();
    actions::ResetTrimActions();
}

namespace actions {

uint32_t FeetToTarget(double feet, double feetPerMetre) {
    double raw = std::trunc(feet * 65536.0 / feetPerMetre);
    // Negated so that NaN also gives 0. For example, 1000 ft at 3.28084 gives 19975372.
    if (!(raw > 0.0)) return 0;
    if (raw >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(raw);
}

}  // namespace actions

}  // namespace corv
