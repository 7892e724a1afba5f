/*
 * Stand-in setupapi.dll for corvane-devhost.exe: the enumeration of HID
 * device interfaces, listing the devices present on the host's virtual bus
 * (vhid.h) at the time of SetupDiGetClassDevsA.
 */
#define WIN32_LEAN_AND_MEAN
#define _SETUPAPI_ /* these are the definitions, not imports */
#include <windows.h>
#include <stddef.h>
#include <string.h>

#include <setupapi.h>

#include "vhid.h"

#define EXPORT __declspec(dllexport)

/* Tells the host that this module, not the system's, was loaded. */
EXPORT int vhid_stand_in(void)
{
    return 1;
}

/* A device information set: the paths present when it was made. */
#define SET_MAGIC 0x56534554u /* "VSET" */
typedef struct Snapshot {
    uint32_t magic;
    int count;
    char paths[VHID_MAX_DEVICES][VHID_PATH_BYTES];
} Snapshot;

static Snapshot *snapshot_of(HDEVINFO set)
{
    Snapshot *s = (Snapshot *)set;
    return (set && set != INVALID_HANDLE_VALUE && s->magic == SET_MAGIC) ? s : NULL;
}

EXPORT HDEVINFO WINAPI SetupDiGetClassDevsA(CONST GUID *guid, PCSTR enumerator, HWND parent, DWORD flags)
{
    (void)enumerator;
    (void)parent;
    if (!guid || !(flags & DIGCF_DEVICEINTERFACE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    Snapshot *s = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof *s);
    if (!s) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    s->magic = SET_MAGIC;
    VhidBus *bus = vhid_find_bus();
    if (bus) {
        InterlockedIncrement(&bus->enumerations);
        EnterCriticalSection(&bus->lock);
        for (int i = 0; i < VHID_MAX_DEVICES; i++)
            if (bus->devices[i].present)
                memcpy(s->paths[s->count++], bus->devices[i].path, VHID_PATH_BYTES);
        LeaveCriticalSection(&bus->lock);
    }
    return (HDEVINFO)s;
}

EXPORT WINBOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA info, CONST GUID *guid,
                                                  DWORD index, PSP_DEVICE_INTERFACE_DATA data)
{
    (void)info;
    Snapshot *s = snapshot_of(set);
    if (!s || !guid || !data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (index >= (DWORD)s->count) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    data->InterfaceClassGuid = *guid;
    data->Flags = SPINT_ACTIVE;
    data->Reserved = (ULONG_PTR)index + 1;
    return TRUE;
}

/* Like the real call: the required size with no buffer or too small a one
 * (ERROR_INSUFFICIENT_BUFFER), and cbSize must be this build's header size. */
EXPORT WINBOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                                       PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size,
                                                       PDWORD required, PSP_DEVINFO_DATA info)
{
    (void)info;
    Snapshot *s = snapshot_of(set);
    if (!s || !data || data->Reserved == 0 || data->Reserved > (ULONG_PTR)s->count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const char *path = s->paths[data->Reserved - 1];
    const DWORD need = (DWORD)(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + strlen(path) + 1);
    if (required)
        *required = need;
    if (!detail) {
        SetLastError(size ? ERROR_INVALID_USER_BUFFER : ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (size < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(detail->DevicePath, path, strlen(path) + 1);
    return TRUE;
}

EXPORT WINBOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO set)
{
    Snapshot *s = snapshot_of(set);
    if (!s) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    s->magic = 0;
    return HeapFree(GetProcessHeap(), 0, s);
}
