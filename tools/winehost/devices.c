/*
 * corvane-devhost: the module on virtual HID devices under Wine.
 *
 * The host keeps a virtual bus (vhid.h) of devices, each a message-mode named
 * pipe it serves from a thread of its own: the module finds them through the
 * stand-in setupapi.dll, asks them through the stand-in hid.dll, and opens,
 * reads and writes them with its real Windows code (CreateFile, overlapped
 * ReadFile and WriteFile, CancelIoEx). A device answers the start request the
 * way a panel does; plugging and pulling reach the module through
 * WM_DEVICECHANGE on its notification window, as Windows sends it. The cases
 * that cancel I/O run a second time as on Windows XP (the *_xp cases).
 */
#include "host.h"

#include <dbt.h>
#include <stddef.h>
#include <tlhelp32.h>

#include "vhid.h"

/* ---- the bus -------------------------------------------------------------- */

/* What a device does with the pipe once the module has opened it. */
enum Mode {
    MODE_PANEL,      /* takes every report and answers the start request */
    MODE_STALL,      /* never takes a report: every write stays pending */
    MODE_FAIL_READS, /* drops the connection at once: every read and write fails */
};

#define REPORTS_KEPT 1024
#define REPORT_BYTES 32
#define INPUT_LENGTH 64
#define MAX_INPUT_LENGTH 1024
#define OUTPUT_LENGTH 21
#define PANEL_PIPE_BUFFER 4096
#define JOIN_MS 3000

#define OUTPUT_REPORT_ID 3
#define CLASS_INDICATOR 7
#define CLASS_ILLUMINATOR 8
#define CLASS_META 0xFF
#define META_FORMAT_VERSION 1
#define META_REQ_FULL_REPORT 2
#define INPUT_REPORT_ID 2
#define INPUT_DIGITAL 2

/* A device's pipe takes a second open while the module holds the first: the
 * module opens a device it already has again when it refreshes it. Each
 * open connects to an instance of its own, served by a thread of its own. */
#define PIPE_INSTANCES 4

typedef struct Dev Dev;

typedef struct Inst {
    Dev *dev;
    HANDLE pipe;                         /* the server end */
    HANDLE thread;
    volatile LONG connected;             /* the module opened this instance */
    volatile LONG gone;                  /* and closed it again */
    volatile LONG reports;               /* reports it took */
} Inst;

struct Dev {
    int mode;
    Inst inst[PIPE_INSTANCES];
    volatile LONG instances;             /* made so far; the newest is the module's to open */
    HANDLE stop;
    CRITICAL_SECTION lock;               /* guards the captured reports */
    unsigned char reports[REPORTS_KEPT][REPORT_BYTES];
    int report_count;
    volatile LONG connected;             /* the module opened the device */
    volatile LONG starts;                /* ReqFullReport requests received */
    volatile LONG answers;               /* full reports sent back */
    volatile LONG client_gone;           /* the module's handle on the newest instance was closed */
};

static VhidBus g_bus;
static Dev g_devs[VHID_MAX_DEVICES];

__declspec(dllexport) VhidBus *vhid_bus(void)
{
    return &g_bus;
}

static int is_report(const unsigned char *r, int cls, int b2)
{
    return r[0] == OUTPUT_REPORT_ID && r[1] == cls && r[2] == b2;
}

static void capture(Dev *d, const unsigned char *r, DWORD n)
{
    EnterCriticalSection(&d->lock);
    if (d->report_count < REPORTS_KEPT) {
        memset(d->reports[d->report_count], 0, REPORT_BYTES);
        memcpy(d->reports[d->report_count], r, n < REPORT_BYTES ? n : REPORT_BYTES);
        d->report_count++;
    }
    LeaveCriticalSection(&d->lock);
}

static Inst *newest(Dev *d)
{
    return &d->inst[d->instances - 1];
}

/* Sends one input report (padded to the device's input length) to the
 * module through one instance of the device's pipe. */
static int inst_send(Inst *in, const unsigned char *bytes, size_t n)
{
    Dev *d = in->dev;
    unsigned char buffer[MAX_INPUT_LENGTH];
    size_t length = g_bus.devices[d - g_devs].input_length;
    if (length == 0 || length > sizeof buffer)
        length = INPUT_LENGTH;
    unsigned char *report = buffer;
    memset(report, 0, length);
    memcpy(report, bytes, n < length ? n : length);
    OVERLAPPED ov;
    memset(&ov, 0, sizeof ov);
    ov.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    DWORD put = 0;
    BOOL ok = WriteFile(in->pipe, report, (DWORD)length, &put, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING)
        ok = WaitForSingleObject(ov.hEvent, JOIN_MS) == WAIT_OBJECT_0 && GetOverlappedResult(in->pipe, &ov, &put, FALSE);
    if (!ok)
        CancelIoEx(in->pipe, &ov);
    CloseHandle(ov.hEvent);
    return ok && put == length;
}

/* Through the instance the module opened last. */
static int dev_send(Dev *d, const unsigned char *bytes, size_t n)
{
    return inst_send(newest(d), bytes, n);
}

/* Waits for an overlapped operation or the stop event; 1 when it finished. */
static int wait_io(Inst *in, OVERLAPPED *ov)
{
    HANDLE both[2] = {ov->hEvent, in->dev->stop};
    if (WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0)
        return 1;
    CancelIoEx(in->pipe, ov);
    DWORD n;
    GetOverlappedResult(in->pipe, ov, &n, TRUE);
    return 0;
}

static DWORD WINAPI dev_thread(LPVOID arg)
{
    Inst *in = arg;
    Dev *d = in->dev;
    OVERLAPPED ov;
    memset(&ov, 0, sizeof ov);
    ov.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    BOOL ok = ConnectNamedPipe(in->pipe, &ov);
    DWORD err = ok ? 0 : GetLastError();
    if (err == ERROR_IO_PENDING)
        ok = wait_io(in, &ov);
    else if (err == ERROR_PIPE_CONNECTED)
        ok = TRUE;
    if (!ok) {
        CloseHandle(ov.hEvent);
        return 0;
    }
    InterlockedExchange(&in->connected, 1);
    InterlockedExchange(&d->connected, 1);
    if (d->mode == MODE_FAIL_READS)
        DisconnectNamedPipe(in->pipe);
    if (d->mode != MODE_PANEL) {
        WaitForSingleObject(d->stop, INFINITE);
        CloseHandle(ov.hEvent);
        return 0;
    }
    for (;;) {
        unsigned char r[256];
        DWORD n = 0;
        ResetEvent(ov.hEvent);
        ok = ReadFile(in->pipe, r, sizeof r, &n, &ov);
        if (!ok && GetLastError() == ERROR_IO_PENDING) {
            if (!wait_io(in, &ov))
                break;
            ok = GetOverlappedResult(in->pipe, &ov, &n, FALSE);
        }
        if (!ok) {
            err = GetLastError();
            if (err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED) {
                InterlockedExchange(&in->gone, 1);
                /* An instance left for a newer one is no device going. */
                if (in == newest(d))
                    InterlockedExchange(&d->client_gone, 1);
                WaitForSingleObject(d->stop, INFINITE);
                break;
            }
            if (err != ERROR_MORE_DATA)
                break;
        }
        /* Counted first: whoever finds the report captured finds it counted. */
        InterlockedIncrement(&in->reports);
        capture(d, r, n);
        if (n > 2 && is_report(r, CLASS_META, META_REQ_FULL_REPORT)) {
            InterlockedIncrement(&d->starts);
            const unsigned char done[] = {INPUT_REPORT_ID, CLASS_META, META_REQ_FULL_REPORT};
            if (inst_send(in, done, sizeof done))
                InterlockedIncrement(&d->answers);
        }
    }
    CloseHandle(ov.hEvent);
    return 0;
}

static HWND notification_window(void)
{
    return FindWindowExA(HWND_MESSAGE, NULL, "Corvane.byQRN", NULL);
}

/* WM_DEVICECHANGE for a HID interface, as Windows broadcasts it to the
 * module's registered window. */
static int notify(WPARAM event, const char *path)
{
    union {
        DEV_BROADCAST_DEVICEINTERFACE_A b;
        unsigned char bytes[sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) + VHID_PATH_BYTES];
    } u;
    HWND w = notification_window();
    if (!check(w != NULL, "the module's notification window exists"))
        return 0;
    memset(&u, 0, sizeof u);
    const size_t len = strlen(path);
    u.b.dbcc_size = (DWORD)(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + len + 1);
    u.b.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    u.b.dbcc_classguid = (GUID){0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    memcpy(u.b.dbcc_name, path, len + 1);
    return SendMessageA(w, WM_DEVICECHANGE, event, (LPARAM)&u) == TRUE;
}

/* A new instance of the device's pipe, served from a thread of its own, for
 * the module's next open of the device. */
static int open_instance(int slot)
{
    Dev *d = &g_devs[slot];
    const char *path = g_bus.devices[slot].path;
    if (!check(d->instances < PIPE_INSTANCES, "device %d has an instance left to offer", slot))
        return 0;
    Inst *in = &d->inst[d->instances];
    memset(in, 0, sizeof *in);
    in->dev = d;
    const DWORD buffer = d->mode == MODE_STALL ? 0 : PANEL_PIPE_BUFFER;
    in->pipe = CreateNamedPipeA(path, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_INSTANCES, buffer, buffer,
                                0, NULL);
    if (!check(in->pipe != INVALID_HANDLE_VALUE, "device pipe %s instance %ld created (error %lu)", path,
               (long)d->instances, (unsigned long)GetLastError()))
        return 0;
    InterlockedIncrement(&d->instances);
    in->thread = CreateThread(NULL, 0, dev_thread, in, 0, NULL);
    return check(in->thread != NULL, "device %d serves its pipe", slot);
}

/* Plugs a panel of the given product in at slot; notify: the module hears of
 * it (a device plugged in while it runs). */
static int plug(int slot, uint16_t product, int mode, int notify_module)
{
    VhidDevice *v = &g_bus.devices[slot];
    Dev *d = &g_devs[slot];
    EnterCriticalSection(&g_bus.lock);
    snprintf(v->path, sizeof v->path, VHID_PIPE_PREFIX "\\corvane-vhid-%lu-%d", (unsigned long)GetCurrentProcessId(),
             slot);
    v->vendor_id = 0x0689;
    v->product_id = product;
    v->version = 0x0100;
    v->input_length = INPUT_LENGTH;
    v->output_length = OUTPUT_LENGTH;
    v->feature_length = 0;
    snprintf(v->manufacturer, sizeof v->manufacturer, "Halvex");
    snprintf(v->product, sizeof v->product, "Virtual panel %d", slot);
    snprintf(v->serial, sizeof v->serial, "VH%04X-%d", product, slot);
    LeaveCriticalSection(&g_bus.lock);

    d->mode = mode;
    d->report_count = 0;
    d->connected = d->starts = d->answers = d->client_gone = 0;
    d->instances = 0;
    d->stop = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (!check(d->stop != NULL, "device %d has its stop event", slot) || !open_instance(slot))
        return 0;
    InterlockedExchange(&v->present, 1);
    return notify_module ? notify(DBT_DEVICEARRIVAL, v->path) : 1;
}

/* Pulls the device out: its pipe goes (the module's I/O on it fails), then,
 * when asked, the module hears of the removal. */
static int unplug(int slot, int notify_module)
{
    VhidDevice *v = &g_bus.devices[slot];
    Dev *d = &g_devs[slot];
    InterlockedExchange(&v->present, 0);
    SetEvent(d->stop);
    int ended = 1;
    for (int i = 0; i < d->instances; i++) {
        Inst *in = &d->inst[i];
        const int this_ended = WaitForSingleObject(in->thread, JOIN_MS) == WAIT_OBJECT_0;
        check(this_ended, "device %d's serving thread of instance %d ended", slot, i);
        CloseHandle(in->pipe);
        if (this_ended)
            CloseHandle(in->thread);
        in->pipe = in->thread = NULL;
        ended &= this_ended;
    }
    if (ended)
        CloseHandle(d->stop);
    d->stop = NULL;
    d->instances = 0;
    return notify_module ? notify(DBT_DEVICEREMOVECOMPLETE, v->path) : 1;
}

static void bus_init(void)
{
    InitializeCriticalSection(&g_bus.lock);
    for (int i = 0; i < VHID_MAX_DEVICES; i++)
        InitializeCriticalSection(&g_devs[i].lock);
}

/* ---- what the devices saw --------------------------------------------------- */

/* Index of the first captured report of the device from `from` on that
 * matches class/byte 2 (and, when item >= 0, item and value), or -1. */
static int find_report(Dev *d, int from, int cls, int b2, int item, int value)
{
    int at = -1;
    EnterCriticalSection(&d->lock);
    for (int i = from < 0 ? 0 : from; i < d->report_count && at < 0; i++) {
        const unsigned char *r = d->reports[i];
        if (!is_report(r, cls, b2))
            continue;
        if (item >= 0 && (r[3] != item || r[4] != 0 || r[5] != value))
            continue;
        at = i;
    }
    LeaveCriticalSection(&d->lock);
    return at;
}

static int report_count(Dev *d)
{
    EnterCriticalSection(&d->lock);
    int n = d->report_count;
    LeaveCriticalSection(&d->lock);
    return n;
}

static int log_has(Host *h, const char *text)
{
    size_t len = 0;
    char *log = read_file(h->log_path, &len);
    int found = log && strstr(log, text) != NULL;
    free(log);
    return found;
}

/* A state write the module made through the interface module, from journal
 * entry from on: offset, byte count and the first byte's value. */
static int wrote_state_from(Host *h, int from, uint32_t offset, uint32_t count, unsigned char first)
{
    int n = h->entry_count();
    for (int i = from; i < n; i++) {
        StandinEntry e;
        memset(&e, 0, sizeof e);
        if (h->get_entry(i, &e) && e.kind == SI_WRITE && e.a == offset && e.b == count && e.data[0] == first)
            return 1;
    }
    return 0;
}

static int wrote_state(Host *h, uint32_t offset, uint32_t count, unsigned char first)
{
    return wrote_state_from(h, 0, offset, count, first);
}

/* ---- frames ------------------------------------------------------------------ */

#define FRAME_MS 16
/* A frame that waited on a device would take the write thread's full wait
 * (1000 ms). A frame otherwise never waits (the power-off routine stops the
 * flashing without waiting); the margin is a busy machine's scheduling. */
#define FRAME_LIMIT_MS 500.0

static double g_worst_frame_ms;
static LARGE_INTEGER g_ticks_per_s;

/* One MyChainer, as the simulator calls it, with the host's messages
 * pumped around it; returns how long the call took. */
static double frame(Host *h)
{
    MSG m;
    while (PeekMessageA(&m, NULL, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    LARGE_INTEGER t0, t1;
    QueryPerformanceCounter(&t0);
    h->chainer(1);
    QueryPerformanceCounter(&t1);
    double ms = (double)(t1.QuadPart - t0.QuadPart) * 1000.0 / (double)g_ticks_per_s.QuadPart;
    if (ms > g_worst_frame_ms)
        g_worst_frame_ms = ms;
    MsgWaitForMultipleObjectsEx(0, NULL, FRAME_MS, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    return ms;
}

/* Frames until pred holds or ms of real time have gone; whether it held. */
static int frames_until(Host *h, int (*pred)(Host *, const void *), const void *arg, DWORD ms)
{
    ULONGLONG end = GetTickCount64() + ms;
    for (;;) {
        if (pred && pred(h, arg))
            return 1;
        if (GetTickCount64() >= end)
            return pred == NULL;
        frame(h);
    }
}

/* Every device of the list (slots, -1 ended) has answered a start request
 * and the module took the answer in ("received: META ReqFullReport"). */
static int pred_answered(Host *h, const void *arg)
{
    for (const int *slot = arg; *slot >= 0; slot++) {
        char line[64];
        snprintf(line, sizeof line, "Device #%d received: META ReqFullReport", slot[0] + 1);
        if (g_devs[*slot].answers < 1 || !log_has(h, line))
            return 0;
    }
    return 1;
}

static int pred_log(Host *h, const void *arg)
{
    return log_has(h, arg);
}

/* ---- setup ------------------------------------------------------------------- */

/* The module's imports resolved to the project's stand-ins, not Wine's. */
static void check_stand_ins(void)
{
    const char *names[] = {"hid.dll", "setupapi.dll"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; i++) {
        char path[MAX_PATH] = "";
        HMODULE m = GetModuleHandleA(names[i]);
        if (m)
            GetModuleFileNameA(m, path, sizeof path);
        check(m && GetProcAddress(m, VHID_STAND_IN_EXPORT) != NULL, "%s is the stand-in (loaded as \"%s\")",
              names[i], path);
    }
}

/* ---- Windows XP's kernel32 -------------------------------------------------------- */

/* Windows XP has no CancelIoEx. The module looks it up at run time and,
 * where it is missing, cancels the XP way: CancelIo, on the thread that
 * started the operation. Wine has CancelIoEx, so a case run "on XP" hides it
 * from the module alone: between LoadLibrary and MyStarter, the module's
 * import of GetProcAddress from kernel32 is pointed at a look-up that finds
 * everything but CancelIoEx, and its import of CancelIo at one that counts
 * the calls before it makes them. The module itself is the one shipped. */
static int g_on_xp;
static FARPROC(WINAPI *g_get_proc_address)(HMODULE, LPCSTR);
static BOOL(WINAPI *g_cancel_io)(HANDLE);
static volatile LONG g_cancel_io_ex_hidden; /* look-ups of CancelIoEx answered "not found" */
static volatile LONG g_lookups_forwarded;
static volatile LONG g_cancel_io_calls;

static FARPROC WINAPI xp_get_proc_address(HMODULE module, LPCSTR name)
{
    /* A name, not an ordinal (those are below 64 Ki). */
    if ((ULONG_PTR)name > 0xFFFF && strcmp(name, "CancelIoEx") == 0) {
        InterlockedIncrement(&g_cancel_io_ex_hidden);
        SetLastError(ERROR_PROC_NOT_FOUND);
        return NULL;
    }
    InterlockedIncrement(&g_lookups_forwarded);
    return g_get_proc_address(module, name);
}

static BOOL WINAPI xp_cancel_io(HANDLE file)
{
    InterlockedIncrement(&g_cancel_io_calls);
    return g_cancel_io(file);
}

/* Points the module's import of dll!name at with; *was gets what it held.
 * The number of slots changed (the module imports each name once). */
static int patch_import(HMODULE module, const char *dll, const char *name, ULONG_PTR with, ULONG_PTR *was)
{
    unsigned char *base = (unsigned char *)module;
    const IMAGE_NT_HEADERS *nt = (const IMAGE_NT_HEADERS *)(base + ((const IMAGE_DOS_HEADER *)base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY *dir = &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir->VirtualAddress == 0)
        return 0;
    int patched = 0;
    for (const IMAGE_IMPORT_DESCRIPTOR *imp = (const IMAGE_IMPORT_DESCRIPTOR *)(base + dir->VirtualAddress);
         imp->Name != 0; imp++) {
        /* The names stay in the lookup table; the address table holds what
         * the loader bound them to. */
        if (_stricmp((const char *)(base + imp->Name), dll) != 0 || imp->OriginalFirstThunk == 0)
            continue;
        const IMAGE_THUNK_DATA *names = (const IMAGE_THUNK_DATA *)(base + imp->OriginalFirstThunk);
        IMAGE_THUNK_DATA *slots = (IMAGE_THUNK_DATA *)(base + imp->FirstThunk);
        for (; names->u1.AddressOfData != 0; names++, slots++) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const IMAGE_IMPORT_BY_NAME *by = (const IMAGE_IMPORT_BY_NAME *)(base + names->u1.AddressOfData);
            if (strcmp((const char *)by->Name, name) != 0)
                continue;
            DWORD protect;
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protect))
                return -1;
            *was = (ULONG_PTR)slots->u1.Function;
            slots->u1.Function = with;
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protect, &protect);
            patched++;
        }
    }
    return patched;
}

/* The driver loaded, and on XP's kernel32 when the case runs on XP. */
static int load_module(Host *h)
{
    if (!load_driver(h))
        return 0;
    if (!g_on_xp)
        return 1;
    ULONG_PTR get = 0, cancel = 0;
    const int got = patch_import(h->drv, "kernel32.dll", "GetProcAddress", (ULONG_PTR)xp_get_proc_address, &get);
    g_get_proc_address = (FARPROC(WINAPI *)(HMODULE, LPCSTR))get;
    const int cancels = patch_import(h->drv, "kernel32.dll", "CancelIo", (ULONG_PTR)xp_cancel_io, &cancel);
    g_cancel_io = (BOOL(WINAPI *)(HANDLE))cancel;
    return check(got == 1 && get != 0 && cancels == 1 && cancel != 0,
                 "the module's kernel32 imports GetProcAddress and CancelIo point at the XP stand-ins (%d, %d slot(s))",
                 got, cancels);
}

/* Runs a case on XP's kernel32; it shows the module ran without CancelIoEx
 * and cancelled the XP way. */
static int run_on_xp(Host *h, int (*run)(Host *))
{
    g_on_xp = 1;
    const int ran = run(h);
    note("the module looked up %ld other function(s)", (long)g_lookups_forwarded);
    check(g_cancel_io_ex_hidden > 0, "the module looked up CancelIoEx %ld time(s) and was told it is not there",
          (long)g_cancel_io_ex_hidden);
    check(g_cancel_io_calls > 0, "its threads cancelled their own operations with CancelIo (%ld call(s))",
          (long)g_cancel_io_calls);
    return ran;
}

/* Stand-in interface module, driver, panels at the given slots (each mode
 * given), then MyStarter; the panels answer and the module takes them in. */
static int start_with_panels(Host *h, const int *slots, const int *modes, const uint16_t *products)
{
    if (!load_standin(h, STANDIN_FULL, PROBED_NAME) || !load_module(h))
        return 0;
    check_stand_ins();
    for (int i = 0; slots[i] >= 0; i++)
        if (!plug(slots[i], products[i], modes[i], 0))
            return 0;
    h->starter(h->main_wnd);
    check(g_bus.enumerations >= 1, "the module enumerated HID interfaces through SetupAPI (%ld time(s))",
          (long)g_bus.enumerations);
    return 1;
}

static int start_panels(Host *h, int count)
{
    static const int slots[] = {0, 1, 2, -1};
    static const int modes[] = {MODE_PANEL, MODE_PANEL, MODE_PANEL};
    static const uint16_t products[] = {0xB200, 0xB201, 0xC200};
    int list[4];
    for (int i = 0; i < count; i++)
        list[i] = slots[i];
    list[count] = -1;
    if (!start_with_panels(h, list, modes, products))
        return 0;
    return check(frames_until(h, pred_answered, list, 8000),
                 "%d panel(s) took the start request, answered, and the module took the answers in", count);
}

/* The module's first words to a panel: FormatVersion 1000, then ReqFullReport. */
static void check_start_request(int slot)
{
    Dev *d = &g_devs[slot];
    unsigned char first[REPORT_BYTES] = {0}, second[REPORT_BYTES] = {0};
    EnterCriticalSection(&d->lock);
    if (d->report_count >= 2) {
        memcpy(first, d->reports[0], REPORT_BYTES);
        memcpy(second, d->reports[1], REPORT_BYTES);
    }
    LeaveCriticalSection(&d->lock);
    check(is_report(first, CLASS_META, META_FORMAT_VERSION) && first[3] == 0xE8 && first[4] == 0x03,
          "panel %d got MetaData FormatVersion 1000 first (%02X %02X %02X %02X %02X)", slot, first[0], first[1],
          first[2], first[3], first[4]);
    check(is_report(second, CLASS_META, META_REQ_FULL_REPORT), "panel %d got MetaData ReqFullReport second", slot);
}

static void end_and_check(Host *h)
{
    h->ender();
    note("MyEnder returned");
    char *log = check_closed_log(h);
    free(log);
    check_allocations(h);
    check(h->live_blocks() == 0, "every MyAllocMem block was freed (%d live)", h->live_blocks());
}

/* ---- cases ------------------------------------------------------------------- */

static int case_devices_start(Host *h)
{
    if (!start_panels(h, 2))
        return 0;
    for (int slot = 0; slot < 2; slot++) {
        char line[64];
        snprintf(line, sizeof line, "... Ok, added as device #%d", slot + 1);
        check(log_has(h, line), "log says \"%s\"", line);
        snprintf(line, sizeof line, "Product= Virtual panel %d", slot);
        check(log_has(h, line), "log names the device: \"%s\"", line);
        check_start_request(slot);
        check(g_devs[slot].starts == 1, "panel %d was asked to start once (got %ld)", slot, (long)g_devs[slot].starts);
    }
    /* Taken in: the module resets the panel's outputs, Indicator 1 first. */
    for (int slot = 0; slot < 2; slot++)
        check(frames_until(h, NULL, NULL, 500) &&
                  find_report(&g_devs[slot], 2, CLASS_INDICATOR, 0, 1, 0) >= 0,
              "panel %d's outputs were reset after its answer (Indicator 1 off)", slot);
    check(g_bus.unknown_handles == 0, "every HidD_ call came on an open device handle (%ld did not)",
          (long)g_bus.unknown_handles);
    end_and_check(h);
    return 1;
}

static int pred_battery_written(Host *h, const void *arg)
{
    (void)arg;
    return wrote_state(h, 0x281C, 4, 1);
}

static int case_devices_switch(Host *h)
{
    if (!start_panels(h, 1))
        return 0;
    check(!wrote_state(h, 0x281C, 4, 1), "no battery write before the switch");
    /* Digital message: Battery (function 40), unit 0, value 1. */
    const unsigned char battery[] = {INPUT_REPORT_ID, INPUT_DIGITAL, 0, 40, 0, 1};
    check(dev_send(&g_devs[0], battery, sizeof battery), "the panel reports its Battery switch on");
    check(frames_until(h, pred_battery_written, NULL, 3000),
          "the switch reached its state write: 4 bytes of 1 at 0x281C");
    check(log_has(h, "Battery[0] = 1"), "log says \"Battery[0] = 1\"");
    end_and_check(h);
    return 1;
}

static int pred_backlight_on(Host *h, const void *arg)
{
    (void)h;
    return find_report(&g_devs[*(const int *)arg], 2, CLASS_ILLUMINATOR, 0, 2, 1) >= 0;
}

static void set_u32(Host *h, uint32_t offset, uint32_t value, uint32_t count)
{
    h->set_state(offset, &value, count);
}

/* The aircraft's bus with power or without. */
static void set_power(Host *h, int on)
{
    set_u32(h, 0x11D4, 1, 4);
    set_u32(h, 0x281C, on ? 1 : 0, 4);
    set_u32(h, 0x0B6A, 0, 1);
    set_u32(h, 0x3103, on ? 1 : 0, 1);
}

static int case_devices_lamps(Host *h)
{
    if (!start_panels(h, 1))
        return 0;
    const int slot = 0;
    /* Past the hold-off after the start's blanking: still dark without power. */
    frames_until(h, NULL, NULL, 2500);
    check(!pred_backlight_on(h, &slot), "no backlight while the aircraft has no power");
    /* The simulator runs and the aircraft's bus gets power. */
    set_power(h, 1);
    check(frames_until(h, pred_backlight_on, &slot, 5000),
          "after the power change the panel got its lamp report: Illuminator 2 on");
    end_and_check(h);
    return 1;
}

static int case_devices_replug(Host *h)
{
    if (!start_panels(h, 2))
        return 0;
    check(unplug(0, 1), "the module's window took the removal");
    check(frames_until(h, pred_log, "Device #1 removed: Halvex : Virtual panel 0", 2000),
          "log says \"Device #1 removed: Halvex : Virtual panel 0\"");
    check(plug(0, 0xB200, MODE_PANEL, 1), "the module's window took the arrival");
    check(frames_until(h, pred_log, "... Ok, added as device #3", 2000),
          "the panel back at its path is a new device: \"... Ok, added as device #3\"");
    check(frames_until(h, pred_log, "Device #3 received: META ReqFullReport", 5000),
          "it was asked to start again and the module took its answer in");
    check_start_request(0);
    check(g_devs[1].client_gone == 0, "the other panel stayed open");
    end_and_check(h);
    return 1;
}

static int pred_started_again(Host *h, const void *arg)
{
    (void)h;
    for (const int *slot = arg; *slot >= 0; slot++)
        if (g_devs[*slot].starts < 1 || g_devs[*slot].answers < 1)
            return 0;
    return 1;
}

/* MyEnder before the module took in its panels' answers, then MyStarter in
 * the same process: the second start begins with no start counts, so both
 * groups are asked to start, the second after the first has answered. */
static int case_devices_restart(Host *h)
{
    static const int slots[] = {0, 1, -1};
    static const int modes[] = {MODE_PANEL, MODE_PANEL};
    static const uint16_t products[] = {0xB200, 0xDA40}; /* first and second start group */
    if (!start_with_panels(h, slots, modes, products))
        return 0;
    /* No frame: the first group's answer is never taken in. */
    h->ender();
    note("MyEnder returned before any frame");
    /* The panels stay; their pipes are served afresh for the new handles. */
    for (int i = 0; slots[i] >= 0; i++)
        if (!unplug(slots[i], 0) || !plug(slots[i], products[i], modes[i], 0))
            return 0;
    h->starter(h->main_wnd);
    const int started = frames_until(h, pred_started_again, slots, 8000);
    check(started, "the second start asked both panels to start and both answered (starts %ld, %ld)",
          (long)g_devs[0].starts, (long)g_devs[1].starts);
    end_and_check(h);
    return 1;
}

/* The threads of this process, by id. */
#define THREADS_KEPT 256
static int thread_ids(DWORD *ids, int max)
{
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return -1;
    THREADENTRY32 t;
    memset(&t, 0, sizeof t);
    t.dwSize = sizeof t;
    int n = 0;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Thread32First(snap, &t); more; more = Thread32Next(snap, &t))
        if (t.th32OwnerProcessID == self && n < max)
            ids[n++] = t.th32ThreadID;
    CloseHandle(snap);
    return n;
}

/* Whether the thread starts inside module: 1, 0, or -1 when that cannot be
 * read; *where names the module it starts in. */
typedef LONG(NTAPI *query_thread_fn)(HANDLE, int, PVOID, ULONG, PULONG);
static int thread_in_module(DWORD id, HMODULE module, char *where, size_t size)
{
    snprintf(where, size, "(unknown)");
    query_thread_fn query = (query_thread_fn)(void (*)(void))GetProcAddress(GetModuleHandleA("ntdll.dll"),
                                                                           "NtQueryInformationThread");
    HANDLE t = OpenThread(THREAD_QUERY_INFORMATION, FALSE, id);
    if (!query || !t) {
        if (t)
            CloseHandle(t);
        return -1;
    }
    void *start = NULL;
    const int kThreadQuerySetWin32StartAddress = 9;
    LONG status = query(t, kThreadQuerySetWin32StartAddress, &start, sizeof start, NULL);
    CloseHandle(t);
    if (status != 0)
        return -1;
    HMODULE owner = NULL;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           (LPCSTR)start, &owner) && owner) {
        char path[MAX_PATH] = "";
        GetModuleFileNameA(owner, path, sizeof path);
        snprintf(where, size, "%s", path);
    }
    return owner == module;
}

static int pred_clients_gone(Host *h, const void *arg)
{
    (void)h;
    for (int i = 0; i < *(const int *)arg; i++)
        if (!g_devs[i].client_gone)
            return 0;
    return 1;
}

static int case_devices_ender(Host *h)
{
    static DWORD before[THREADS_KEPT], after[THREADS_KEPT];
    if (!load_standin(h, STANDIN_FULL, PROBED_NAME) || !load_module(h))
        return 0;
    const int count = 2;
    for (int slot = 0; slot < count; slot++)
        if (!plug(slot, slot ? 0xB201 : 0xB200, MODE_PANEL, 0))
            return 0;
    const int n_before = thread_ids(before, THREADS_KEPT);
    h->starter(h->main_wnd);
    const int list[] = {0, 1, -1};
    if (!check(frames_until(h, pred_answered, list, 8000), "both panels started"))
        return 0;
    frames_until(h, NULL, NULL, 300);
    const int n_running = thread_ids(after, THREADS_KEPT);
    check(n_running >= n_before + 2 * count, "the module runs a read and a write thread a panel (%d -> %d threads)",
          n_before, n_running);

    /* Nothing comes from the panels: both read threads wait in a pending read. */
    ULONGLONG t0 = GetTickCount64();
    h->ender();
    ULONGLONG took = GetTickCount64() - t0;
    check(took < 1000, "MyEnder with reads pending returned within 1 s (took %lu ms)", (unsigned long)took);
    /* Closed before MyEnder returned; the serving threads see it as soon as
     * they are scheduled. */
    int gone = 0;
    for (int i = 0; i < 200 && !(gone = pred_clients_gone(h, &count)); i++)
        Sleep(10);
    check(gone, "every panel's handle was closed by MyEnder");

    /* Threads started during the run and still there: the module's own run
     * start in the module's image; Wine may keep helpers of its own. */
    const int n_after = thread_ids(after, THREADS_KEPT);
    int left = 0;
    for (int i = 0; i < n_after; i++) {
        int known = 0;
        for (int j = 0; j < n_before && !known; j++)
            known = after[i] == before[j];
        if (known)
            continue;
        char where[MAX_PATH];
        const int ours = thread_in_module(after[i], h->drv, where, sizeof where);
        note("thread %lu started during the run is still there, starting in %s", (unsigned long)after[i], where);
        left += ours != 0; /* one that cannot be told apart counts as the module's */
    }
    check(n_before > 0 && left == 0, "every thread the module started has ended (%d left)", left);
    char *log = check_closed_log(h);
    free(log);
    check_allocations(h);
    return 1;
}

/* A write of the module waits in the device's pipe, not taken. */
static int pred_write_waiting(Host *h, const void *arg)
{
    (void)h;
    DWORD avail = 0;
    return PeekNamedPipe(newest(&g_devs[*(const int *)arg])->pipe, NULL, 0, NULL, &avail, NULL) && avail > 0;
}

static int case_devices_stall(Host *h)
{
    /* Panel 0 answers; panel 1 never takes a report, so each write stays
     * pending; panel 2's reads and writes fail at once. */
    static const int slots[] = {0, 1, 2, -1};
    static const int modes[] = {MODE_PANEL, MODE_STALL, MODE_FAIL_READS};
    static const uint16_t products[] = {0xB200, 0xB201, 0xC200};
    if (!start_with_panels(h, slots, modes, products))
        return 0;
    const int first[] = {0, -1};
    g_worst_frame_ms = 0;
    check(frames_until(h, pred_answered, first, 8000), "the good panel started beside the stalled and failing ones");
    check(g_devs[1].connected && g_devs[2].connected, "the module opened the stalled and the failing device");
    const int stalled = 1;
    check(frames_until(h, pred_write_waiting, &stalled, 3000), "the module's write to the stalled device was left pending");
    frames_until(h, NULL, NULL, 2500);
    const unsigned char battery[] = {INPUT_REPORT_ID, INPUT_DIGITAL, 0, 40, 0, 1};
    check(dev_send(&g_devs[0], battery, sizeof battery), "the good panel reports its Battery switch on");
    check(frames_until(h, pred_battery_written, NULL, 3000), "its switch reached the state write meanwhile");
    check(report_count(&g_devs[1]) == 0, "the stalled device took no report");
    check(g_worst_frame_ms < FRAME_LIMIT_MS, "no frame waited on a device (longest MyChainer %.1f ms)",
          g_worst_frame_ms);
    ULONGLONG t0 = GetTickCount64();
    h->ender();
    ULONGLONG took = GetTickCount64() - t0;
    check(took < 2000, "MyEnder returned with a write pending (took %lu ms)", (unsigned long)took);
    char *log = check_closed_log(h);
    free(log);
    check_allocations(h);
    return 1;
}

/* A flight with every received message and every write and control logged:
 * a switch, a knob and two levers. run.sh replays the log this leaves in the
 * work folder on the simulation (corvane-sim --replay) and requires every
 * logged write and control to be made again. */
#define INPUT_ENCODER 3
#define INPUT_ANALOG 1

static int pred_log_count(Host *h, const void *arg)
{
    size_t len = 0;
    char *log = read_file(h->log_path, &len);
    int n = 0;
    for (const char *p = log; p && (p = strstr(p, "... IPCwrite ")) != NULL; p++)
        n++;
    free(log);
    return n >= *(const int *)arg;
}

static int case_devices_replay_log(Host *h)
{
    char ini[MAX_PATH];
    const size_t stem = strlen(h->log_path) - 4; /* without ".log" */
    if (!check(snprintf(ini, sizeof ini, "%.*s.ini", (int)stem, h->log_path) < (int)sizeof ini, "INI path fits"))
        return 0;
    check(WritePrivateProfileStringA("Debug", "LogData", "Yes", ini) && WritePrivateProfileStringA("Debug", "LogIPCwrites", "Yes", ini),
          "LogData and LogIPCwrites switched on in %s", ini);
    if (!start_panels(h, 1))
        return 0;
    const unsigned char battery_on[] = {INPUT_REPORT_ID, INPUT_DIGITAL, 0, 40, 0, 1};
    const unsigned char hdg_knob[] = {INPUT_REPORT_ID, INPUT_ENCODER, 0, 4, 0, 3};
    const unsigned char gear_lever[] = {INPUT_REPORT_ID, INPUT_DIGITAL, 0, 4, 0, 1};
    const unsigned char throttle_lever[] = {INPUT_REPORT_ID, INPUT_ANALOG, 0, 13, 0, 0x30, 0x75, 0, 0, 0, 16};
    const unsigned char battery_off[] = {INPUT_REPORT_ID, INPUT_DIGITAL, 0, 40, 0, 0};
    const struct {
        const unsigned char *bytes;
        size_t n;
        const char *what;
    } sends[] = {
        {battery_on, sizeof battery_on, "the Battery switch on"},
        {hdg_knob, sizeof hdg_knob, "the heading knob three detents"},
        {gear_lever, sizeof gear_lever, "the gear lever down"},
        {throttle_lever, sizeof throttle_lever, "the throttle lever"},
        {battery_off, sizeof battery_off, "the Battery switch off"},
    };
    for (size_t i = 0; i < sizeof sends / sizeof sends[0]; i++) {
        check(dev_send(&g_devs[0], sends[i].bytes, sends[i].n), "the panel reports %s", sends[i].what);
        frames_until(h, NULL, NULL, 300);
    }
    const int writes = 3; /* the first frame's record and the two battery writes at least */
    check(frames_until(h, pred_log_count, &writes, 3000), "the log holds the writes (%d or more IPCwrite lines)", writes);
    check(log_has(h, "Raw[41] = 02 02 00 28 00 01"), "the log holds the Battery message's dump");
    check(log_has(h, "Raw[41] = 02 03 00 04 00 03"), "the log holds the knob message's dump");
    end_and_check(h);
    /* run.sh finds the log by this line. */
    note("replay log: %s", h->log_path);
    return 1;
}

/* ---- report lengths ----------------------------------------------------------- */

/* The report lengths the device's caps give, set before the module opens it. */
static void set_lengths(int slot, uint16_t input, uint16_t output, uint16_t feature)
{
    EnterCriticalSection(&g_bus.lock);
    g_bus.devices[slot].input_length = input;
    g_bus.devices[slot].output_length = output;
    g_bus.devices[slot].feature_length = feature;
    LeaveCriticalSection(&g_bus.lock);
}

static int pred_features(Host *h, const void *arg)
{
    (void)h;
    return g_bus.devices[*(const int *)arg].features_taken >= 2;
}

/* Windows reads a device only through a buffer of its whole input report,
 * and takes a feature report only as long as the device's own: a panel whose
 * input reports are 200 bytes is read and heard; a panel without an output
 * report, whose feature report is 64 bytes, gets its start request. */
static int case_devices_lengths(Host *h)
{
    static const int slots[] = {0, 1, -1};
    static const int modes[] = {MODE_PANEL, MODE_PANEL};
    static const uint16_t products[] = {0xB200, 0xB201};
    if (!load_standin(h, STANDIN_FULL, PROBED_NAME) || !load_module(h))
        return 0;
    check_stand_ins();
    for (int i = 0; slots[i] >= 0; i++)
        if (!plug(slots[i], products[i], modes[i], 0))
            return 0;
    set_lengths(0, 200, OUTPUT_LENGTH, 0);
    set_lengths(1, INPUT_LENGTH, 0, 64);
    h->starter(h->main_wnd);

    const int wide[] = {0, -1};
    check(frames_until(h, pred_answered, wide, 8000),
          "the panel with 200-byte input reports answered its start request and the module took the answer in");
    const unsigned char battery[] = {INPUT_REPORT_ID, INPUT_DIGITAL, 0, 40, 0, 1};
    check(dev_send(&g_devs[0], battery, sizeof battery), "that panel reports its Battery switch on (200 bytes)");
    check(frames_until(h, pred_battery_written, NULL, 3000), "the switch reached its state write: 4 bytes of 1 at 0x281C");

    const int feature_only = 1;
    check(frames_until(h, pred_features, &feature_only, 3000),
          "the feature-only panel took two feature reports (%ld of %ld calls taken)",
          (long)g_bus.devices[1].features_taken, (long)g_bus.devices[1].feature_reports);
    unsigned char first[VHID_FEATURE_BYTES] = {0}, second[VHID_FEATURE_BYTES] = {0};
    ULONG lengths[2] = {0, 0};
    EnterCriticalSection(&g_bus.lock);
    memcpy(first, g_bus.devices[1].features[0], sizeof first);
    memcpy(second, g_bus.devices[1].features[1], sizeof second);
    lengths[0] = g_bus.devices[1].feature_lengths[0];
    lengths[1] = g_bus.devices[1].feature_lengths[1];
    LeaveCriticalSection(&g_bus.lock);
    check(lengths[0] == 64 && lengths[1] == 64, "both as long as the device's feature report (%lu, %lu bytes)",
          (unsigned long)lengths[0], (unsigned long)lengths[1]);
    check(is_report(first, CLASS_META, META_FORMAT_VERSION) && first[3] == 0xE8 && first[4] == 0x03,
          "the first is MetaData FormatVersion 1000");
    check(is_report(second, CLASS_META, META_REQ_FULL_REPORT) && second[21] == 0 && second[31] == 0,
          "the second MetaData ReqFullReport, padded with zeros");
    end_and_check(h);
    return 1;
}

/* ---- a known device examined again ---------------------------------------------- */

typedef struct Refresh {
    int slot;
    int old;           /* the instance the module had open */
    int entries;       /* journal entries before the refresh */
    int reports;       /* reports the device had taken */
    unsigned char value; /* the switch position and power sent after it */
} Refresh;

/* The module opened the newest instance and closed the one it had. */
static int pred_refreshed(Host *h, const void *arg)
{
    (void)h;
    const Refresh *r = arg;
    const Dev *d = &g_devs[r->slot];
    return d->inst[d->instances - 1].connected && d->inst[r->old].gone;
}

static int pred_switch_since(Host *h, const void *arg)
{
    const Refresh *r = arg;
    return wrote_state_from(h, r->entries, 0x281C, 4, r->value);
}

static int pred_backlight_since(Host *h, const void *arg)
{
    (void)h;
    const Refresh *r = arg;
    return find_report(&g_devs[r->slot], r->reports, CLASS_ILLUMINATOR, 0, 2, r->value) >= 0;
}

/* A panel the module has open is examined again: at a second MyStarter (its
 * scan finds the path in the list) and at an arrival notification for its
 * path. Each time the module opens it anew, cancels the read pending on the
 * old handle and closes that: the cancel is its own, no error is logged, and
 * the panel is read and written through the new handle. Then the removal
 * notice comes while the panel is still there, its read pending: the read is
 * cancelled, the device's threads end and its handle is closed at once. */
static int case_devices_refresh(Host *h)
{
    static const struct {
        const char *how;
        int by_arrival;
    } ways[] = {
        {"a second MyStarter", 0},
        {"an arrival notification for its path", 1},
    };
    if (!start_panels(h, 1))
        return 0;
    const int slot = 0;
    Dev *d = &g_devs[slot];
    const char *path = g_bus.devices[slot].path;
    /* Past the start's blanking; nothing comes from the panel, so its read waits. */
    frames_until(h, NULL, NULL, 2500);
    for (size_t i = 0; i < sizeof ways / sizeof ways[0]; i++) {
        Refresh r = {slot, (int)d->instances - 1, h->entry_count(), report_count(d), (unsigned char)(i % 2 == 0)};
        if (!open_instance(slot))
            return 0;
        if (ways[i].by_arrival)
            check(notify(DBT_DEVICEARRIVAL, path), "the module's window took the arrival");
        else
            h->starter(h->main_wnd);
        if (!check(frames_until(h, pred_refreshed, &r, 3000),
                   "after %s the module opened the panel anew and closed its old handle", ways[i].how))
            return 0;
        frames_until(h, NULL, NULL, 200);
        check(!log_has(h, "Overlapped Read Errors"), "its cancel of the read on the old handle logged no error");
        check(!d->client_gone, "the panel is still open");
        const unsigned char battery[] = {INPUT_REPORT_ID, INPUT_DIGITAL, 0, 40, 0, r.value};
        check(dev_send(d, battery, sizeof battery), "the panel reports its Battery switch %s through the new handle",
              r.value ? "on" : "off");
        check(frames_until(h, pred_switch_since, &r, 3000), "the switch reached its state write (%u)", r.value);
        set_power(h, r.value);
        check(frames_until(h, pred_backlight_since, &r, 5000) && newest(d)->reports > 0,
              "the module's lamp report went out through the new handle: Illuminator 2 %s (%ld report(s) there)",
              r.value ? "on" : "off", (long)newest(d)->reports);
    }
    check(!log_has(h, "Overlapped Read Errors"), "no read error was logged");

    frames_until(h, NULL, NULL, 300);
    ULONGLONG t0 = GetTickCount64();
    check(notify(DBT_DEVICEREMOVECOMPLETE, path), "the module's window took the removal of the panel still there");
    ULONGLONG took = GetTickCount64() - t0;
    check(took < 1000, "the removal with the read pending was done within 1 s (took %lu ms)", (unsigned long)took);
    check(log_has(h, "Device #1 removed: Halvex : Virtual panel 0"),
          "log says \"Device #1 removed: Halvex : Virtual panel 0\"");
    check(!log_has(h, "its threads did not stop"), "its threads ended");
    int gone = 0;
    for (int i = 0; i < 200 && !(gone = d->client_gone); i++)
        Sleep(10);
    check(gone, "its handle was closed");
    end_and_check(h);
    return 1;
}

/* The cases that cancel, once more on XP's kernel32. */
#define ON_XP(name)                    \
    static int name##_xp(Host *h)      \
    {                                  \
        return run_on_xp(h, name);     \
    }
ON_XP(case_devices_start)
ON_XP(case_devices_switch)
ON_XP(case_devices_lamps)
ON_XP(case_devices_replug)
ON_XP(case_devices_ender)
ON_XP(case_devices_stall)
ON_XP(case_devices_restart)
ON_XP(case_devices_refresh)

const Case k_device_cases[] = {
    {"devices_start", case_devices_start},
    {"devices_switch", case_devices_switch},
    {"devices_lamps", case_devices_lamps},
    {"devices_replug", case_devices_replug},
    {"devices_ender", case_devices_ender},
    {"devices_stall", case_devices_stall},
    {"devices_replay_log", case_devices_replay_log},
    {"devices_lengths", case_devices_lengths},
    {"devices_restart", case_devices_restart},
    {"devices_refresh", case_devices_refresh},
    {"devices_start_xp", case_devices_start_xp},
    {"devices_switch_xp", case_devices_switch_xp},
    {"devices_lamps_xp", case_devices_lamps_xp},
    {"devices_replug_xp", case_devices_replug_xp},
    {"devices_ender_xp", case_devices_ender_xp},
    {"devices_stall_xp", case_devices_stall_xp},
    {"devices_restart_xp", case_devices_restart_xp},
    {"devices_refresh_xp", case_devices_refresh_xp},
};
const size_t k_device_case_count = sizeof k_device_cases / sizeof k_device_cases[0];

/* Called by main before any case of this program. */
void devices_init(void)
{
    QueryPerformanceFrequency(&g_ticks_per_s);
    bus_init();
}
