// The HID device and device-change calls of platform.h on the Windows API:
// SetupAPI for enumeration, the HID class driver's HidD_/HidP_ calls, and
// overlapped file I/O on the device handle.

// The module also loads on Windows XP, which the 32-bit simulators ran on:
// every call newer than XP is looked up at run time, never imported.

#include <windows.h>

#include <dbt.h>
#include <setupapi.h>

// The mingw HID headers carry no C++ linkage guard.
extern "C" {
#include <hidsdi.h>
}

#include <cstddef>
#include <cstring>

#include "platform/platform.h"

namespace plat {

// The block the caller sizes from HidEnumMember starts with this header;
// SetupAPI checks cbSize against the structure size of its own build, which
// is what the compiler gives here (packed to 1 on 32-bit, to 8 on 64-bit).
#ifdef _WIN64
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == 8, "64-bit SetupAPI detail header");
#else
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == 5, "32-bit SetupAPI detail header");
#endif

static_assert(kErrorIoPending == ERROR_IO_PENDING, "error code");
static_assert(kErrorIoIncomplete == ERROR_IO_INCOMPLETE, "error code");
static_assert(kErrorOperationAborted == ERROR_OPERATION_ABORTED, "error code");
static_assert(kDbtDeviceArrival == DBT_DEVICEARRIVAL, "device event");
static_assert(kDbtDeviceRemoveComplete == DBT_DEVICEREMOVECOMPLETE, "device event");
static_assert(kDbtDevtypDeviceInterface == DBT_DEVTYP_DEVICEINTERFACE, "device type");

namespace {

void SetError(uint32_t* error, DWORD code) {
    if (error != nullptr) *error = code;
}

// ---- enumeration -----------------------------------------------------------

// The device information set together with the interface class it lists,
// which every SetupDiEnumDeviceInterfaces call has to name again.
struct Enumeration {
    HDEVINFO set;
    GUID guid;
};

Enumeration* AsEnumeration(HidEnumeration e) { return static_cast<Enumeration*>(e); }

bool InterfaceAt(Enumeration* e, uint32_t index, SP_DEVICE_INTERFACE_DATA* data) {
    std::memset(data, 0, sizeof(*data));
    data->cbSize = sizeof(*data);
    return SetupDiEnumDeviceInterfaces(e->set, nullptr, &e->guid, index, data) != FALSE;
}

// ---- overlapped I/O ----------------------------------------------------------

// One operation and how to cancel it from another thread. CancelIoEx
// (Vista) cancels it from anywhere; without it (XP) only CancelIo from the
// thread that started it can, so a cancel from elsewhere signals that thread
// through the cancel event, which its wait watches beside the operation's.
using CancelIoExFn = BOOL(WINAPI*)(HANDLE, LPOVERLAPPED);

struct Io {
    OVERLAPPED ov;
    CancelIoExFn cancelIoEx;  // null on XP
    HANDLE cancel;            // manual-reset: another thread asks for a cancel
    HANDLE device;            // the handle the operation was started on
    DWORD starter;            // the thread that started it
};

Io* AsIo(HidIo io) { return static_cast<Io*>(io); }

// How long a cancel asked of another thread waits for that thread to carry
// it out: a scheduling delay on a busy machine, far beyond what it takes.
constexpr DWORD kCancelCarriedOutMs = 500;

// CancelIoEx where Windows has it, else null.
CancelIoExFn CancelIoExOrNull() {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (kernel == nullptr) return nullptr;
    return reinterpret_cast<CancelIoExFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "CancelIoEx")));
}

// Every operation starts from a clean OVERLAPPED: the status fields hold the
// previous result, and the event must not be left signalled by it or a wait
// would return before the new operation has done anything. A cancel asked
// for an earlier operation does not reach this one, as with CancelIoEx.
void Rearm(Io* io, HANDLE device) {
    ResetEvent(io->ov.hEvent);
    ResetEvent(io->cancel);
    io->ov.Internal = 0;
    io->ov.InternalHigh = 0;
    io->ov.Offset = 0;
    io->ov.OffsetHigh = 0;
    io->device = device;
    io->starter = GetCurrentThreadId();
}

// An operation that failed to start leaves its event as a completed one
// does: set, so that a cancel from another thread does not wait for it.
void NothingInFlight(Io* io) { SetEvent(io->ov.hEvent); }

// Waits at most timeoutMs for the operation, carrying out a cancel another
// thread asked for (the XP way) on the way; true once it has completed.
bool WaitForOperation(Io* io, DWORD timeoutMs) {
    HANDLE events[2] = {io->ov.hEvent, io->cancel};
    const DWORD woke = WaitForMultipleObjects(2, events, FALSE, timeoutMs);
    if (woke == WAIT_OBJECT_0) return true;
    if (woke != WAIT_OBJECT_0 + 1) return false;
    // Asked to cancel: this thread started the operation, so CancelIo
    // reaches it; the operation then completes, aborted.
    CancelIo(io->device);
    return WaitForSingleObject(io->ov.hEvent, timeoutMs) == WAIT_OBJECT_0;
}

// ---- device-change window --------------------------------------------------

DeviceChangeHandler g_handler = nullptr;

// Device paths run to a couple of hundred characters; anything longer than
// this is cut rather than trusted.
constexpr int kPathChars = 1024;

// The interface path of a device broadcast, copied into out (always
// terminated) and never read past the size the broadcast declares. The A form
// is expected for an ANSI window registered with the A call, but a wide name
// is recognised too (paths start with "\\?\", so a wide one has a zero second
// byte) and converted, rather than handed on as a one-character string.
const char* BroadcastPath(const DEV_BROADCAST_HDR* header, char* out, int outSize) {
    const auto* iface = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(header);
    const size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
    if (header->dbch_size <= nameOffset) return nullptr;
    const size_t nameBytes = header->dbch_size - nameOffset;
    const char* name = iface->dbcc_name;

    if (nameBytes >= 2 && name[0] != '\0' && name[1] == '\0') {
        const size_t wideChars = nameBytes / sizeof(WCHAR);
        const auto* wide = reinterpret_cast<const WCHAR*>(name);
        size_t length = 0;
        while (length < wideChars && wide[length] != 0) ++length;
        int written = 0;
        if (length > 0) {
            written = WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(length), out, outSize - 1, nullptr,
                                          nullptr);
        }
        // Conversion fails outright when the path does not fit; an empty path
        // is then more honest than a cut one.
        out[written > 0 ? written : 0] = '\0';
        return out;
    }

    size_t length = 0;
    while (length < nameBytes && name[length] != '\0') ++length;
    if (length > static_cast<size_t>(outSize - 1)) length = static_cast<size_t>(outSize - 1);
    std::memcpy(out, name, length);
    out[length] = '\0';
    return out;
}

LRESULT CALLBACK NotifyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_DEVICECHANGE) return DefWindowProcA(window, message, wParam, lParam);

    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    const uint32_t deviceType = header != nullptr ? header->dbch_devicetype : 0;
    char buffer[kPathChars];
    const char* path = nullptr;
    if (deviceType == DBT_DEVTYP_DEVICEINTERFACE) path = BroadcastPath(header, buffer, kPathChars);
    const DeviceChangeHandler handler = g_handler;
    if (handler != nullptr) handler(static_cast<uintptr_t>(wParam), deviceType, path);
    return TRUE;
}

// The driver's own module, whichever DLL name it was loaded under: the class
// belongs to it, not to the host executable.
HINSTANCE ThisModule() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&NotifyProc), &module)) {
        return nullptr;
    }
    return module;
}

}  // namespace

// ---- enumeration -------------------------------------------------------------

HidEnumeration HidEnumBegin() {
    GUID guid;
    HidD_GetHidGuid(&guid);
    HDEVINFO set = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return nullptr;
    void* memory = HeapAlloc(GetProcessHeap(), 0, sizeof(Enumeration));
    if (memory == nullptr) {
        SetupDiDestroyDeviceInfoList(set);
        return nullptr;
    }
    Enumeration* e = static_cast<Enumeration*>(memory);
    e->set = set;
    e->guid = guid;
    return e;
}

bool HidEnumMember(HidEnumeration set, uint32_t index, uint32_t* detailSize) {
    if (set == nullptr) return false;
    Enumeration* e = AsEnumeration(set);
    SP_DEVICE_INTERFACE_DATA data;
    if (!InterfaceAt(e, index, &data)) return false;
    // Asked with no buffer, this call "fails" with ERROR_INSUFFICIENT_BUFFER
    // and reports the size; only the size matters here.
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailA(e->set, &data, nullptr, 0, &required, nullptr);
    if (detailSize != nullptr) *detailSize = required;
    return true;
}

const char* HidEnumDetail(HidEnumeration set, uint32_t index, void* block, uint32_t detailSize) {
    if (set == nullptr || block == nullptr) return nullptr;
    // Room for the header and at least the path's terminator.
    if (detailSize < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return nullptr;
    Enumeration* e = AsEnumeration(set);
    SP_DEVICE_INTERFACE_DATA data;
    if (!InterfaceAt(e, index, &data)) return nullptr;
    std::memset(block, 0, detailSize);
    auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(block);
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(e->set, &data, detail, detailSize, nullptr, nullptr)) return nullptr;
    // The path comes from the system; keep it inside the block regardless.
    static_cast<char*>(block)[detailSize - 1] = '\0';
    return detail->DevicePath;
}

void HidEnumEnd(HidEnumeration set) {
    if (set == nullptr) return;
    Enumeration* e = AsEnumeration(set);
    SetupDiDestroyDeviceInfoList(e->set);
    HeapFree(GetProcessHeap(), 0, e);
}

// ---- device handle -------------------------------------------------------------

HidHandle HidOpen(const char* path, uint32_t* error) {
    if (path == nullptr) {
        SetError(error, ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        SetError(error, GetLastError());
        return nullptr;
    }
    return h;
}

void HidClose(HidHandle device) {
    if (device != nullptr) CloseHandle(static_cast<HANDLE>(device));
}

bool HidGetAttributes(HidHandle device, HidAttributes* attributes, uint32_t* error) {
    HIDD_ATTRIBUTES a;
    std::memset(&a, 0, sizeof(a));
    a.Size = sizeof(a);
    if (!HidD_GetAttributes(static_cast<HANDLE>(device), &a)) {
        SetError(error, GetLastError());
        return false;
    }
    if (attributes != nullptr) {
        attributes->vendorId = a.VendorID;
        attributes->productId = a.ProductID;
        attributes->version = a.VersionNumber;
    }
    return true;
}

bool HidGetCaps(HidHandle device, HidCaps* caps) {
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!HidD_GetPreparsedData(static_cast<HANDLE>(device), &preparsed)) return false;
    HIDP_CAPS c;
    std::memset(&c, 0, sizeof(c));
    const NTSTATUS status = HidP_GetCaps(preparsed, &c);
    HidD_FreePreparsedData(preparsed);
    if (status != HIDP_STATUS_SUCCESS) return false;
    if (caps != nullptr) {
        caps->inputReportLength = c.InputReportByteLength;
        caps->outputReportLength = c.OutputReportByteLength;
        caps->featureReportLength = c.FeatureReportByteLength;
    }
    return true;
}

void HidGetString(HidHandle device, HidString which, int bufferBytes, char* out, int outSize) {
    if (out == nullptr || outSize <= 0) return;
    out[0] = '\0';

    // The call fails outright when the whole string and its terminator do
    // not fit. The device layer asks for 256 bytes, room for the longest
    // string a USB descriptor holds; more is clamped to that. One spare character past the
    // buffer handed to the call keeps the string terminated even when the
    // device fills every byte of it.
    constexpr int kMaxBytes = 256;
    WCHAR wide[kMaxBytes / sizeof(WCHAR) + 1];
    std::memset(wide, 0, sizeof(wide));
    int bytes = bufferBytes < kMaxBytes ? bufferBytes : kMaxBytes;
    bytes &= ~1;
    if (bytes <= 0) return;

    HANDLE h = static_cast<HANDLE>(device);
    BOOLEAN ok = FALSE;
    switch (which) {
        case HidString::Manufacturer: ok = HidD_GetManufacturerString(h, wide, static_cast<ULONG>(bytes)); break;
        case HidString::Product: ok = HidD_GetProductString(h, wide, static_cast<ULONG>(bytes)); break;
        case HidString::Serial: ok = HidD_GetSerialNumberString(h, wide, static_cast<ULONG>(bytes)); break;
    }
    if (!ok) return;

    // Converted in full first (a double-byte code page needs up to two bytes a
    // character), then cut to the caller's room without splitting a character.
    char narrow[sizeof(wide) * 2 + 2];
    const int converted = WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, static_cast<int>(sizeof(narrow)),
                                              nullptr, nullptr);
    if (converted <= 0) return;
    narrow[sizeof(narrow) - 1] = '\0';
    int n = 0;
    while (narrow[n] != '\0' && n < outSize - 1) {
        if (IsDBCSLeadByte(static_cast<BYTE>(narrow[n]))) {
            if (narrow[n + 1] == '\0' || n + 2 > outSize - 1) break;
            out[n] = narrow[n];
            out[n + 1] = narrow[n + 1];
            n += 2;
            continue;
        }
        out[n] = narrow[n];
        ++n;
    }
    out[n] = '\0';
}

bool HidSetFeature(HidHandle device, const void* report, uint32_t length, uint32_t* error) {
    // HidD_SetFeature wants a writable buffer, so the report goes through a
    // local copy, as long as the longest report the device layer sends.
    unsigned char copy[1024];
    if (report == nullptr || length == 0 || length > sizeof(copy)) {
        SetError(error, ERROR_INVALID_PARAMETER);
        return false;
    }
    std::memcpy(copy, report, length);
    if (!HidD_SetFeature(static_cast<HANDLE>(device), copy, length)) {
        SetError(error, GetLastError());
        return false;
    }
    return true;
}

bool HidSetInputBuffers(HidHandle device, uint32_t count) {
    return HidD_SetNumInputBuffers(static_cast<HANDLE>(device), count) != FALSE;
}

// ---- overlapped I/O --------------------------------------------------------------

HidIo HidIoCreate() {
    void* memory = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Io));
    if (memory == nullptr) return nullptr;
    Io* io = static_cast<Io*>(memory);
    io->ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    io->cancel = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    io->cancelIoEx = CancelIoExOrNull();
    if (io->ov.hEvent == nullptr || io->cancel == nullptr) {
        if (io->ov.hEvent != nullptr) CloseHandle(io->ov.hEvent);
        if (io->cancel != nullptr) CloseHandle(io->cancel);
        HeapFree(GetProcessHeap(), 0, io);
        return nullptr;
    }
    return io;
}

void HidIoDestroy(HidIo handle) {
    if (handle == nullptr) return;
    Io* io = AsIo(handle);
    CloseHandle(io->ov.hEvent);
    CloseHandle(io->cancel);
    HeapFree(GetProcessHeap(), 0, io);
}

IoStart HidReadStart(HidHandle device, HidIo handle, void* buffer, uint32_t length, uint32_t* count,
                     uint32_t* error) {
    if (handle == nullptr) {
        SetError(error, ERROR_INVALID_PARAMETER);
        return IoStart::Failed;
    }
    Io* io = AsIo(handle);
    Rearm(io, static_cast<HANDLE>(device));
    DWORD n = 0;
    if (ReadFile(static_cast<HANDLE>(device), buffer, length, &n, &io->ov)) {
        if (count != nullptr) *count = n;
        return IoStart::Done;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_IO_PENDING) return IoStart::Pending;
    NothingInFlight(io);
    SetError(error, code);
    return IoStart::Failed;
}

bool HidReadFinish(HidHandle device, HidIo handle, uint32_t* count, uint32_t* error) {
    if (handle == nullptr) {
        SetError(error, ERROR_INVALID_PARAMETER);
        return false;
    }
    Io* io = AsIo(handle);
    // Without CancelIoEx a cancel from another thread comes as the cancel
    // event, and this thread, which started the read, carries it out.
    if (io->cancelIoEx == nullptr) WaitForOperation(io, INFINITE);
    DWORD n = 0;
    if (!GetOverlappedResult(static_cast<HANDLE>(device), &io->ov, &n, TRUE)) {
        SetError(error, GetLastError());
        return false;
    }
    if (count != nullptr) *count = n;
    return true;
}

IoStart HidWriteStart(HidHandle device, HidIo handle, const void* report, uint32_t length, uint32_t* error) {
    if (handle == nullptr) {
        SetError(error, ERROR_INVALID_PARAMETER);
        return IoStart::Failed;
    }
    Io* io = AsIo(handle);
    Rearm(io, static_cast<HANDLE>(device));
    DWORD n = 0;
    if (WriteFile(static_cast<HANDLE>(device), report, length, &n, &io->ov)) return IoStart::Done;
    const DWORD code = GetLastError();
    if (code == ERROR_IO_PENDING) return IoStart::Pending;
    NothingInFlight(io);
    SetError(error, code);
    return IoStart::Failed;
}

bool HidWriteWait(HidIo handle, uint32_t timeoutMs) {
    if (handle == nullptr) return true;
    return WaitForOperation(AsIo(handle), timeoutMs);
}

void HidCancel(HidHandle device, HidIo handle) {
    // A device whose threads never started has no operation to cancel.
    if (device == nullptr || handle == nullptr) return;
    Io* io = AsIo(handle);
    if (io->cancelIoEx != nullptr) {
        io->cancelIoEx(static_cast<HANDLE>(device), &io->ov);
        return;
    }
    // XP: CancelIo reaches only what the calling thread started. The
    // starter cancels its own operation at once; any other thread asks it
    // to, and it does so in its wait. Only an operation on this very
    // handle is meant, as with CancelIoEx.
    if (io->device != static_cast<HANDLE>(device)) return;
    if (io->starter == GetCurrentThreadId()) {
        CancelIo(static_cast<HANDLE>(device));
        return;
    }
    SetEvent(io->cancel);
    // The caller may close the handle next: had the starter not carried the
    // cancel out by then, its operation would end on a closed handle, in an
    // error of its own instead of the cancel. The operation's event is set
    // once it has completed (and already is when none is in flight). Bounded:
    // a starter that has moved on to a new operation drops the request.
    WaitForSingleObject(io->ov.hEvent, kCancelCarriedOutMs);
}

// ---- device-change notification ------------------------------------------------

void* NotifyWindowCreate(const char* className, const char* windowName, DeviceChangeHandler handler) {
    if (className == nullptr) return nullptr;
    HINSTANCE instance = ThisModule();
    g_handler = handler;

    WNDCLASSA wc;
    std::memset(&wc, 0, sizeof(wc));
    wc.lpfnWndProc = NotifyProc;
    wc.hInstance = instance;
    wc.lpszClassName = className;
    // A second start in the same process finds the class already there:
    // classes outlive their windows, and it is the same procedure.
    if (RegisterClassA(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;

    // Message-only: never shown and left out of broadcasts, but it still gets
    // what RegisterDeviceNotification directs to it.
    HWND window = CreateWindowExA(0, className, windowName, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    return window;
}

void NotifyWindowDestroy(void* window) {
    if (window != nullptr) DestroyWindow(static_cast<HWND>(window));
}

void* NotifyRegister(void* window, uint32_t* error) {
    // Reached after a failed NotifyWindowCreate too; say why plainly.
    if (window == nullptr) {
        SetError(error, ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    DEV_BROADCAST_DEVICEINTERFACE_A filter;
    std::memset(&filter, 0, sizeof(filter));
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    HidD_GetHidGuid(&filter.dbcc_classguid);
    HDEVNOTIFY registration = RegisterDeviceNotificationA(static_cast<HWND>(window), &filter,
                                                          DEVICE_NOTIFY_WINDOW_HANDLE);
    if (registration == nullptr) {
        SetError(error, GetLastError());
        return nullptr;
    }
    return registration;
}

void NotifyUnregister(void* registration) {
    if (registration != nullptr) UnregisterDeviceNotification(static_cast<HDEVNOTIFY>(registration));
}

}  // namespace plat
