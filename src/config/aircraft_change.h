// The aircraft change: the watch pass notices a new aircraft in its text
// rows, and the settings are loaded again for it.
#pragma once

namespace corv {

// One pass over the watch table, then its aircraft texts, in that order (as
// the output refresh makes it each frame).
void RefreshWatchedState();
// For row 63 or 64: when its text differs from our copy, takes the new text,
// reloads the settings and restarts the first-group devices.
void AircraftChangeCheck(int row);

}  // namespace corv
