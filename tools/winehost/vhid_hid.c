/*
 * Stand-in hid.dll for corvane-devhost.exe: the HID class driver's calls the
 * module makes, answered from the host's virtual bus (vhid.h). A handle is
 * matched to its device by the name of the pipe it is open on.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <string.h>

#include <hidsdi.h>

#include "vhid.h"

#define EXPORT __declspec(dllexport)

/* Tells the host that this module, not the system's, was loaded. */
EXPORT int vhid_stand_in(void)
{
    return 1;
}

/* What HidD_GetPreparsedData hands out: a copy of the caps, marked so a
 * stray pointer is refused rather than read. */
#define PREPARSED_MAGIC 0x56484944u /* "VHID" */
typedef struct Preparsed {
    uint32_t magic;
    uint16_t input_length, output_length, feature_length;
} Preparsed;

/* The bus device whose pipe the handle is open on, copied into *out; 0 when
 * the handle is on nothing the bus knows or the device has gone. */
static int device_of(HANDLE handle, VhidDevice *out)
{
    VhidBus *bus = vhid_find_bus();
    if (!bus)
        return 0;
    union {
        FILE_NAME_INFO info;
        unsigned char bytes[sizeof(FILE_NAME_INFO) + 2 * VHID_PATH_BYTES];
    } name;
    char narrow[VHID_PATH_BYTES];
    if (!GetFileInformationByHandleEx(handle, FileNameInfo, &name, sizeof name)) {
        InterlockedIncrement(&bus->unknown_handles);
        return 0;
    }
    DWORD chars = name.info.FileNameLength / sizeof(WCHAR);
    if (chars >= sizeof narrow)
        chars = sizeof narrow - 1;
    for (DWORD i = 0; i < chars; i++)
        narrow[i] = name.info.FileName[i] < 0x80 ? (char)name.info.FileName[i] : '?';
    narrow[chars] = '\0';

    int found = 0;
    const size_t prefix = strlen(VHID_PIPE_PREFIX);
    EnterCriticalSection(&bus->lock);
    for (int i = 0; i < VHID_MAX_DEVICES && !found; i++) {
        const VhidDevice *d = &bus->devices[i];
        if (d->present && strlen(d->path) > prefix && lstrcmpiA(d->path + prefix, narrow) == 0) {
            *out = *d;
            found = 1;
        }
    }
    LeaveCriticalSection(&bus->lock);
    if (!found) {
        InterlockedIncrement(&bus->unknown_handles);
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    }
    return found;
}

/* A device string as the HID class driver gives it: wide, terminated when
 * it fits, refused when the buffer cannot hold a character. */
static BOOLEAN device_string(const char *text, PVOID buffer, ULONG bytes)
{
    if (!buffer || bytes < sizeof(WCHAR)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    WCHAR *out = buffer;
    ULONG room = bytes / sizeof(WCHAR), n = 0;
    while (text[n] && n < room) {
        out[n] = (unsigned char)text[n];
        n++;
    }
    if (n < room)
        out[n] = 0;
    return TRUE;
}

EXPORT void NTAPI HidD_GetHidGuid(LPGUID guid)
{
    static const GUID hid = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    if (guid)
        *guid = hid;
}

EXPORT BOOLEAN NTAPI HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes)
{
    VhidDevice d;
    if (!attributes || attributes->Size != sizeof(HIDD_ATTRIBUTES)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!device_of(device, &d))
        return FALSE;
    attributes->VendorID = d.vendor_id;
    attributes->ProductID = d.product_id;
    attributes->VersionNumber = d.version;
    return TRUE;
}

EXPORT BOOLEAN NTAPI HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA *preparsed)
{
    VhidDevice d;
    if (!preparsed || !device_of(device, &d))
        return FALSE;
    Preparsed *p = HeapAlloc(GetProcessHeap(), 0, sizeof *p);
    if (!p)
        return FALSE;
    p->magic = PREPARSED_MAGIC;
    p->input_length = d.input_length;
    p->output_length = d.output_length;
    p->feature_length = d.feature_length;
    *preparsed = (PHIDP_PREPARSED_DATA)p;
    return TRUE;
}

EXPORT BOOLEAN NTAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsed)
{
    Preparsed *p = (Preparsed *)preparsed;
    if (!p || p->magic != PREPARSED_MAGIC)
        return FALSE;
    p->magic = 0;
    return HeapFree(GetProcessHeap(), 0, p) ? TRUE : FALSE;
}

EXPORT NTSTATUS NTAPI HidP_GetCaps(PHIDP_PREPARSED_DATA preparsed, PHIDP_CAPS caps)
{
    const Preparsed *p = (const Preparsed *)preparsed;
    if (!p || p->magic != PREPARSED_MAGIC || !caps)
        return HIDP_STATUS_INVALID_PREPARSED_DATA;
    memset(caps, 0, sizeof *caps);
    caps->InputReportByteLength = p->input_length;
    caps->OutputReportByteLength = p->output_length;
    caps->FeatureReportByteLength = p->feature_length;
    return HIDP_STATUS_SUCCESS;
}

EXPORT BOOLEAN NTAPI HidD_GetManufacturerString(HANDLE device, PVOID buffer, ULONG bytes)
{
    VhidDevice d;
    return device_of(device, &d) && device_string(d.manufacturer, buffer, bytes);
}

EXPORT BOOLEAN NTAPI HidD_GetProductString(HANDLE device, PVOID buffer, ULONG bytes)
{
    VhidDevice d;
    return device_of(device, &d) && device_string(d.product, buffer, bytes);
}

EXPORT BOOLEAN NTAPI HidD_GetSerialNumberString(HANDLE device, PVOID buffer, ULONG bytes)
{
    VhidDevice d;
    return device_of(device, &d) && device_string(d.serial, buffer, bytes);
}

/* Every call is counted. A device without a feature report refuses it; one
 * with a feature report refuses a buffer shorter than that report, as the HID
 * class driver does, and takes the others. */
EXPORT BOOLEAN NTAPI HidD_SetFeature(HANDLE device, PVOID report, ULONG length)
{
    VhidBus *bus = vhid_find_bus();
    VhidDevice d;
    if (!device_of(device, &d))
        return FALSE;
    VhidDevice *v = NULL;
    for (int i = 0; bus && i < VHID_MAX_DEVICES; i++)
        if (strcmp(bus->devices[i].path, d.path) == 0)
            v = &bus->devices[i];
    if (v)
        InterlockedIncrement(&v->feature_reports);
    if (d.feature_length == 0) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    if (!report || length < d.feature_length) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (v) {
        EnterCriticalSection(&bus->lock);
        LONG n = v->features_taken;
        if (n < VHID_FEATURES_KEPT) {
            v->feature_lengths[n] = length;
            memcpy(v->features[n], report, length < VHID_FEATURE_BYTES ? length : VHID_FEATURE_BYTES);
        }
        v->features_taken = n + 1;
        LeaveCriticalSection(&bus->lock);
    }
    return TRUE;
}

/* Takes 2 to 512, as the HID class driver does, and remembers the count. */
EXPORT BOOLEAN NTAPI HidD_SetNumInputBuffers(HANDLE device, ULONG count)
{
    VhidBus *bus = vhid_find_bus();
    VhidDevice d;
    if (!device_of(device, &d))
        return FALSE;
    if (count < 2 || count > 512) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (int i = 0; bus && i < VHID_MAX_DEVICES; i++)
        if (strcmp(bus->devices[i].path, d.path) == 0)
            InterlockedExchange(&bus->devices[i].input_buffers, (LONG)count);
    return TRUE;
}
