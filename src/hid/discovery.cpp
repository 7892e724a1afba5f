// Finding, adding, following and closing devices.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <strings.h>

#include "base/settings.h"
#include "hid/device.h"
#include "hid/device_table.h"
#include "hid/protocol.h"
#include "base/tethra.h"
#include "log/log.h"
#include "hid/builders.h"

namespace corv {

DeviceListState g_devices{};
StartState g_start{};

namespace {

constexpr uint32_t kStopSettleMs = 10;
constexpr uint32_t kJoinTimeoutMs = 2000;
constexpr uint32_t kCancelAgainMs = 10;
constexpr uint32_t kCloseSettleMs = 100;
constexpr int kHidStringBytes = 256;

void LogError(uint32_t error, const char* operation, const char* detail) {
    LogLineF("Error %d [%08X] returned on %s (%s)", static_cast<int>(error), error, operation, detail);
}

HidDevice* FindByPath(const char* path) {
    for (HidDevice* d = g_devices.head; d; d = d->next)
        if (strcasecmp(d->path, path) == 0) return d;
    return nullptr;
}

void CopyBounded(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text); }

// Reports up to kMaxInputRead bytes can be read whole.
bool InputReadable(const HidDevice* d) { return d->inputReadLength <= kMaxInputRead; }

// The HID class driver keeps 32 input reports a handle while nobody reads
// and drops the oldest beyond; a panel sending axes and switches together
// can outrun the read thread for a while. As many as it will keep: a refusal
// leaves the default.
void EnlargeInputBuffer(plat::HidHandle handle) { plat::HidSetInputBuffers(handle, plat::kHidInputBuffersMax); }

// Starts a device of the start sequence: the start request, and a full
// output refresh on the next powered pass.
void StartDevice(HidDevice* d) {
    SendStartRequest(d);
    g_outputs.newDeviceRefresh = true;
}

// A device just added (or one taken for new, below) takes its place in the
// start sequence. firstOfSequence: no device was waiting for an answer.
void StartInSequence(HidDevice* d, bool firstOfSequence) {
    const uint16_t f = d->deviceFlags;
    if (!(f & kStartGroupSecond) && !(f & kDeviceInitialised)) {
        CountFirst(d);
        StartDevice(d);
    } else if (!(f & kDeviceInitialised) && g_start.pendingFirst == 0) {
        CountSecond(d);
        StartDevice(d);
    } else if (firstOfSequence) {
        StartDevice(d);
    }
}

}  // namespace

// A pause set by a device that is going away (or by any device, when the
// driver ends) would hold every other device's output for good.
void EndPauseOf(uint32_t deviceNumber) {
    if (deviceNumber != 0 && g_start.pausedBy != deviceNumber) return;
    g_start.writesPaused = 0;
    g_start.pausedBy = 0;
}

bool DeviceAttached(uint32_t deviceNumber) {
    for (const HidDevice* d = g_devices.head; d; d = d->next)
        if (d->deviceNumber == deviceNumber) return true;
    return false;
}

bool HolderAttached(uint32_t holder) {
    for (const HidDevice* d = g_devices.head; d; d = d->next)
        if (d->holder == holder) return true;
    return false;
}

void DeviceLayerInit() { plat::LockInit(&g_devices.listLock); }

void ResetDeviceLayer() {
    g_devices.head = nullptr;
    g_devices.deviceCounter = 0;
    g_devices.holders = 0;
    g_devices.notificationWindow = nullptr;
    g_devices.registration = nullptr;
    g_devices.removalsHeld = false;
    g_devices.reportsMissed = 0;
    g_start.devicesReady = false;
    g_start.pendingFirst = 0;
    g_start.pendingSecond = 0;
    g_start.writesPaused = 0;
    g_start.pausedBy = 0;
}

void ScanDevices() {
    // A second start scans again but keeps its one window and registration.
    if (!g_devices.notificationWindow)
        g_devices.notificationWindow = plat::NotifyWindowCreate("Corvane.byQRN", "Corvane", OnDeviceChange);
    plat::HidEnumeration set = plat::HidEnumBegin();
    for (uint32_t index = 0; set; ++index) {
        uint32_t size = 0;
        if (!plat::HidEnumMember(set, index, &size)) break;
        // The size of this member's detail could not be read: it has no
        // path to give, and the members after it are still worth a look.
        if (size == 0) continue;
        void* block = TethraAlloc(size);
        if (!block) {
            LogLine("Failed to obtain enough memory!");
            break;
        }
        if (const char* path = plat::HidEnumDetail(set, index, block, size)) ExamineDevicePath(path);
        TethraFree(block);
    }
    if (set) plat::HidEnumEnd(set);
    uint32_t error = 0;
    if (g_devices.registration) plat::NotifyUnregister(g_devices.registration);
    g_devices.registration = plat::NotifyRegister(g_devices.notificationWindow, &error);
    if (!g_devices.registration) LogError(error, "RegisterDeviceNotification", "");
}

void ExamineDevicePath(const char* path) {
    uint32_t error = 0;
    plat::HidHandle handle = plat::HidOpen(path, &error);
    if (!handle) {
        LogError(error, "CreateFile: ", path);
        return;
    }
    plat::HidAttributes attributes{};
    if (!plat::HidGetAttributes(handle, &attributes, &error)) LogError(error, "HidD_GetAttributes: ", path);

    int row = FindSupportedDevice(attributes.vendorId, attributes.productId);
    if (row >= 0) {
        const SupportedDevice& s = SupportedDeviceTable[row];
        if (AddDevice(s.typeNumber, s.flags, handle, path, row)) return;
        // A known device whose refresh failed was closed together with this
        // handle: it must not be closed twice.
        if (RemoveDeviceByPath(path) == handle) handle = nullptr;
    }

    if (g_settings.LogFlags & kLogDevices) {
        LogTextF(false, "\r\nUnhandled device at \"%s\"", path);
        LogTextF(false, "Vendor=%04X, Product=%04X (Version %d.%d)", attributes.vendorId, attributes.productId,
                     attributes.version >> 8, attributes.version & 0xFF);
        if (handle) LogDeviceStrings(handle, nullptr, -1);
    }
    if (handle) plat::HidClose(handle);
}

int AddDevice(uint32_t typeNumber, uint16_t flags, plat::HidHandle handle, const char* path, int rowIndex) {
    if (HidDevice* known = FindByPath(path)) {
        if (known->removalHeld) {
            // Pulled out and plugged back within one frame: a new device,
            // examined once the old record has gone at the frame's end.
            known->arrivalHeld = true;
            plat::HidClose(handle);
            return 1;
        }
        // A second arrival for a device we have: take the new handle. Its
        // threads go on. The swap waits for a write under way on the old
        // handle to finish, so that no report is lost; the read pending on
        // it is cancelled (the read thread takes that as ours, and reads on
        // through the new handle) before the old handle is closed.
        plat::HidHandle old;
        plat::LockEnter(&known->write.sendLock);
        plat::LockEnter(&known->read.startLock);
        old = known->handle.exchange(handle);
        plat::LockLeave(&known->read.startLock);
        plat::LockLeave(&known->write.sendLock);
        // The old handle no longer reaching the device: it was pulled out
        // and plugged back while the driver heard nothing (its device
        // notifications could not be registered). What answers now is fresh
        // hardware that knows nothing of the driver.
        bool pluggedAnew = false;
        if (old != handle) {
            plat::HidAttributes attributes{};
            uint32_t error = 0;
            pluggedAnew = !plat::HidGetAttributes(old, &attributes, &error);
            plat::HidCancel(old, known->read.io);
            plat::HidClose(old);
            EnlargeInputBuffer(handle);
        }
        known->typeNumber = typeNumber;
        // The table's flags, and what the device earned at its answer: no new
        // start request follows, so without them it would never again be
        // blanked at a power loss or at shutdown.
        known->deviceFlags = static_cast<uint16_t>(flags | (known->deviceFlags & kRunTimeFlags));
        CopyBounded(known->path, sizeof known->path, path);
        if (!ReadDeviceCaps(known) || !InputReadable(known)) return 0;
        // Fresh hardware is started again like a newly plugged device. The
        // levers and buttons of the panel before it are up: as at a removal,
        // the repeat lists see the count move and let go of what its
        // messages took.
        if (pluggedAnew) {
            known->holder = ++g_devices.holders;
            ++g_devices.removals;
            known->deviceFlags &= static_cast<uint16_t>(~kDeviceInitialised);
            StartInSequence(known, g_start.pendingFirst == 0 && g_start.pendingSecond == 0);
        }
        return 1;
    }

    void* block = TethraAlloc(sizeof(HidDevice));
    LogText("", false);
    HidDevice* d = nullptr;
    if (block) {
        d = new (block) HidDevice();
        for (auto& set : d->supportedItems)
            for (uint32_t& word : set) word = 0xFFFFFFFFu;
    }
    LogDeviceStrings(handle, d, rowIndex);
    if (!d) {
        LogLine("**** ERROR: Could not allocate memory to handle this device!");
        plat::HidClose(handle);
        return 1;
    }

    const bool firstOfSequence = g_start.pendingFirst == 0 && g_start.pendingSecond == 0;
    d->deviceNumber = ++g_devices.deviceCounter;
    d->holder = ++g_devices.holders;
    d->handle = handle;
    EnlargeInputBuffer(handle);
    d->typeNumber = typeNumber;
    d->deviceFlags = flags;
    CopyBounded(d->path, sizeof d->path, path);

    const bool capsRead = ReadDeviceCaps(d);
    // A device without input reports would never be read: it cannot be set
    // up, like one whose caps cannot be read.
    if (capsRead && d->inputReportLength == 0)
        LogLineF("Device #%d has no input report and cannot be used", static_cast<int>(d->deviceNumber));
    // Reading through a buffer shorter than the report fails at once.
    if (capsRead && !InputReadable(d))
        LogLineF("Device #%d has an input report of %d bytes and cannot be used", static_cast<int>(d->deviceNumber),
                 static_cast<int>(d->inputReadLength.load()));
    if (!capsRead || d->inputReportLength == 0 || !InputReadable(d)) {
        d->~HidDevice();
        TethraFree(block);
        return 0;
    }

    if (!StartDeviceThreads(d)) {
        LogLineF("**** ERROR: Device #%d: its threads could not be started", static_cast<int>(d->deviceNumber));
        CloseDevice(d);
        return 1;  // the handle went with the record
    }
    {
        DeviceListLock hold;
        d->next = g_devices.head;
        g_devices.head = d;
    }
    LogLineF("... Ok, added as device #%d", static_cast<int>(d->deviceNumber));

    StartInSequence(d, firstOfSequence);
    return 1;
}

bool ReadDeviceCaps(HidDevice* d) {
    plat::HidCaps caps{};
    if (!plat::HidGetCaps(d->handle.load(), &caps)) return false;
    d->inputReportLength = caps.inputReportLength > kMaxInputReport ? kMaxInputReport : caps.inputReportLength;
    d->inputReadLength = caps.inputReportLength;
    d->featureReportLength = caps.featureReportLength;
    d->outputReportLength = caps.outputReportLength;
    return true;
}

void LogDeviceStrings(plat::HidHandle handle, HidDevice* d, int rowIndex) {
    char text[kDeviceStringMax * 2];
    // Windows hands out a device string whole or not at all: every one is
    // read through a buffer for the longest a USB device can hold (126 wide
    // characters and the terminator), or a longer name would come out empty.
    plat::HidGetString(handle, plat::HidString::Manufacturer, kHidStringBytes, text, sizeof text);
    LogTextF(false, "Manufacturer= %s", text);
    if (d) std::snprintf(d->manufacturer, sizeof d->manufacturer, "%.127s", text);

    plat::HidGetString(handle, plat::HidString::Product, kHidStringBytes, text, sizeof text);
    LogTextF(false, "Product= %s", text);
    if (d) std::snprintf(d->product, sizeof d->product, "%.127s", text);

    if (rowIndex >= 0)
        LogTextF(false, "Vendor=%04X, Product=%04X", SupportedDeviceTable[rowIndex].vendorId,
                     SupportedDeviceTable[rowIndex].productId);

    plat::HidGetString(handle, plat::HidString::Serial, kHidStringBytes, text, sizeof text);
    LogTextF(false, "Serial Number= %s", text);
}

plat::HidHandle RemoveDeviceByPath(const char* path) {
    HidDevice* d = FindByPath(path);
    if (!d) return nullptr;
    if (g_devices.removalsHeld) {
        d->removalHeld = true;
        d->arrivalHeld = false;
        return d->handle.load();
    }
    if (d->read.thread)
        LogLineF("Device #%d removed: %s : %s", static_cast<int>(d->deviceNumber), d->manufacturer, d->product);
    {
        DeviceListLock hold;
        for (HidDevice** link = &g_devices.head; *link; link = &(*link)->next)
            if (*link == d) {
                *link = d->next;
                break;
            }
    }
    // Levers and buttons it held are up now, and what it set is no longer
    // its to keep asserting: the repeat lists see the count move and let go
    // of what its messages took.
    ++g_devices.removals;
    plat::HidHandle handle = d->handle.load();
    EndPauseOf(d->deviceNumber);
    // A device pulled out before it answered gives its counts back, or the
    // devices waiting behind it would never be started.
    GiveBackCounts(d);
    CloseDevice(d);
    return handle;
}

void CloseDevice(HidDevice* d) {
    d->stopRequested = 1;
    plat::SleepMs(kStopSettleMs);
    // Stop, join, then close: a handle is never closed under a thread that
    // is still reading or writing on it. A thread that looked at the stop
    // flag just before it was set starts its read after a single cancel and
    // would wait for a device that may never send: cancel again until both
    // threads have left.
    plat::HidHandle handle = d->handle.load();
    const uint32_t since = plat::TickCount();
    bool ended;
    for (;;) {
        if (d->read.io) plat::HidCancel(handle, d->read.io);
        if (d->write.io) plat::HidCancel(handle, d->write.io);
        ended = true;
        for (plat::ThreadHandle* thread : {&d->read.thread, &d->write.thread}) {
            if (!*thread) continue;
            if (!plat::ThreadJoin(*thread, kCancelAgainMs)) {
                ended = false;
                continue;
            }
            plat::ThreadClose(*thread);
            *thread = nullptr;
        }
        if (ended || plat::TickCount() - since >= kJoinTimeoutMs) break;
    }
    if (!ended) {
        // Freeing the record under a live thread would be worse than keeping it.
        LogLineF("**** ERROR: Device #%d: its threads did not stop; the device is left open",
                 static_cast<int>(d->deviceNumber));
        return;
    }
    plat::HidClose(handle);
    if (d->read.io) plat::HidIoDestroy(d->read.io);
    if (d->write.io) plat::HidIoDestroy(d->write.io);
    plat::SleepMs(kCloseSettleMs);
    plat::LockDestroy(&d->read.startLock);
    plat::LockDestroy(&d->write.sendLock);
    plat::LockDestroy(&d->read.lock);
    plat::LockDestroy(&d->write.lock);
    d->~HidDevice();
    TethraFree(d);
}

void HoldDeviceRemovals() { g_devices.removalsHeld = true; }

void ReleaseDeviceRemovals() {
    g_devices.removalsHeld = false;
    for (;;) {
        HidDevice* d = g_devices.head;
        while (d && !d->removalHeld) d = d->next;
        if (!d) return;
        char path[kDevicePathMax];
        CopyBounded(path, sizeof path, d->path);
        const bool back = d->arrivalHeld;
        RemoveDeviceByPath(path);
        if (back) ExamineDevicePath(path);
    }
}

void OnDeviceChange(uintptr_t event, uint32_t deviceType, const char* path) {
    LogLine("Device change detected ...");
    if (event != plat::kDbtDeviceArrival && event != plat::kDbtDeviceRemoveComplete) return;
    if (deviceType != plat::kDbtDevtypDeviceInterface || !path) return;
    const bool logChanges = g_settings.LogFlags & kLogDeviceChanges;
    if (event == plat::kDbtDeviceRemoveComplete) {
        if (logChanges) {
            LogText("\r\n***** This device has been removed:", false);
            LogTextF(false, "Device at \"%s\"", path);
        }
        RemoveDeviceByPath(path);
        return;
    }
    if (logChanges) LogText("\r\n***** A device has been attached!", false);
    ExamineDevicePath(path);
}

}  // namespace corv
