// The auto-brake position: kept in the settings file, set in the simulator.
#pragma once

namespace corv {

// [Systems] AutoBrake: read and applied on the output refresh's first pass.
void LoadAutoBrake();
// Stores an auto-brake position in the INI file and sets it in the simulator.
void StoreAutoBrake(int position);

}  // namespace corv
