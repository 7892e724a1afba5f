// The About dialog behind the driver's menu entry.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace corv {

void ShowAboutDialog();
intptr_t CORV_CALL AboutDialogProc(void* dialog, unsigned message, uintptr_t wParam, intptr_t lParam);
// Moves window so that it is centred over parent, keeping its size.
void CentreWindow(void* window, void* parent);

}  // namespace corv
