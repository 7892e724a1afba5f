/*
 * The virtual HID bus of corvane-devhost.exe, shared with the stand-in
 * hid.dll and setupapi.dll that the host's folder holds in place of the
 * system ones (loaded through Wine's DLL overrides).
 *
 * Each virtual device is a message-mode named pipe the host serves: the
 * driver opens its path with CreateFile and reads and writes it with
 * overlapped ReadFile and WriteFile, one report a message, as it would a
 * HID device. The stand-ins answer the enumeration and the HidD_/HidP_
 * queries from the table below, which lives in the host; they find it through
 * the host's export VHID_BUS_EXPORT. Host and stand-ins are built by the same
 * compiler for the same bitness, so the layout is shared as it is.
 */
#ifndef CORVANE_WINEHOST_VHID_H
#define CORVANE_WINEHOST_VHID_H

#include <windows.h>
#include <stdint.h>

#define VHID_MAX_DEVICES 8
#define VHID_PATH_BYTES 128
#define VHID_TEXT_BYTES 64
#define VHID_FEATURES_KEPT 8
#define VHID_FEATURE_BYTES 32
#define VHID_BUS_EXPORT "vhid_bus"
/* Exported by both stand-ins and by neither system DLL. */
#define VHID_STAND_IN_EXPORT "vhid_stand_in"
/* Every pipe path starts with this; the file name the pipe reports for a
 * handle (FileNameInfo) is the rest of the path from its last backslash. */
#define VHID_PIPE_PREFIX "\\\\.\\pipe"

typedef struct VhidDevice {
    volatile LONG present;             /* listed by SetupAPI, answered by HidD_ */
    char path[VHID_PATH_BYTES];
    uint16_t vendor_id;
    uint16_t product_id;
    uint16_t version;
    uint16_t input_length;             /* caps: report byte lengths */
    uint16_t output_length;
    uint16_t feature_length;
    char manufacturer[VHID_TEXT_BYTES];
    char product[VHID_TEXT_BYTES];
    char serial[VHID_TEXT_BYTES];
    volatile LONG feature_reports;     /* HidD_SetFeature calls */
    volatile LONG input_buffers;       /* the last HidD_SetNumInputBuffers count taken; 0 when none */
    /* Feature reports the device took (a device with a feature report takes
     * those no shorter than it): their count, and the length and first
     * bytes of the first VHID_FEATURES_KEPT. */
    volatile LONG features_taken;
    ULONG feature_lengths[VHID_FEATURES_KEPT];
    unsigned char features[VHID_FEATURES_KEPT][VHID_FEATURE_BYTES];
} VhidDevice;

typedef struct VhidBus {
    CRITICAL_SECTION lock;             /* held while a device's fields are read or changed */
    VhidDevice devices[VHID_MAX_DEVICES];
    volatile LONG enumerations;        /* SetupDiGetClassDevsA calls */
    volatile LONG unknown_handles;     /* HidD_ calls on a handle that is no device */
} VhidBus;

typedef VhidBus *(*vhid_bus_fn)(void);

/* The bus of the process, or NULL when the program has none. */
static inline VhidBus *vhid_find_bus(void)
{
    vhid_bus_fn get = (vhid_bus_fn)(void (*)(void))GetProcAddress(GetModuleHandleA(NULL), VHID_BUS_EXPORT);
    return get ? get() : NULL;
}

#endif
