/*
 * Hands each loader call to DllEntry and returns its result as BOOL.
 */
#include <windows.h>

#include "host/entry.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return corv::DllEntry(instance, static_cast<int>(reason), reserved) ? TRUE : FALSE;
}
