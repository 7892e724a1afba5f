// The per-frame work the host drives through MyChainer.
#pragma once

namespace corv {

void FrameCycle();
bool FrameRunning();
void ResetFrameCycle();

}  // namespace corv
