// The devices' end, when the simulator unloads the driver.
#pragma once

namespace corv {

// Stops the flashing, blanks every device, lets the blanking drain, then
// closes every device and the notification window.
void ShutdownDevices();

}  // namespace corv
