// The receiving side of the device protocol: the per-frame input pump that
// empties every device's ring, and the routing of each message by class.
#pragma once

#include <cstdint>

namespace corv {

struct HidDevice;

void InputPump();
void RouteDeviceMessage(const uint8_t* message, HidDevice* device);

void ResetInputPump();

}  // namespace corv
