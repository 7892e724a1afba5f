/*
 * Runs the About box with AboutDialogProc as its procedure, which centres and titles it when it
 * opens and ends it on OK.
 */
#include "host/about.h"

#include "base/module.h"
#include "base/variant.h"

namespace corv {

void ShowAboutDialog() {
    plat::DialogRun(g_module.instance, "AboutBox", g_module.parentWindow, AboutDialogProc, 0);
}

void CentreWindow(void* window, void* parent) {
    plat::Rect own{}, over{};
    plat::WindowRect(window, &own);
    plat::WindowRect(parent, &over);
    int width = own.right - own.left;
    int height = own.bottom - own.top;
    // A parent from 100 to 900 and a window 300 wide give 100 + (400 - 150) = 350; a window wider
    // than its parent starts left of it.
    int left = over.left + ((over.right - over.left) / 2 - width / 2);
    int top = over.top + ((over.bottom - over.top) / 2 - height / 2);
    plat::WindowMove(window, left, top, width, height, true);
}

intptr_t CORV_CALL AboutDialogProc(void* dialog, unsigned message, uintptr_t wParam, intptr_t) {
    if (message == plat::kWmInitDialog) {
        CentreWindow(dialog, g_module.parentWindow);
        plat::WindowSetText(dialog, variant::kAboutTitle);
        return 1;
    }
    // Only the OK button closes the box; Esc (IDCANCEL) deliberately does not.
    if (message == plat::kWmCommand && wParam == plat::kIdOk) {
        // The whole wParam was compared, so a notification code in its high word must be 0, as for
        // a button click.
        plat::DialogEnd(dialog, 1);
        return 1;
    }
    return 0;
}

}  // namespace corv
