#include "hid/protocol.h"

#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "hid/device.h"
#include "hid/device_table.h"
#include "base/module.h"
#include "base/variant.h"
#include "input/actions.h"
#include "axes/axes.h"
#include "input/encoders.h"
#include "input/row_executor.h"
#include "log/log.h"
#include "macros/macros.h"
#include "hid/builders.h"

namespace corv {

namespace {

constexpr uint32_t kTestMessageEveryMs = 5000;
constexpr uint32_t kReadCountersEveryMs = 1000;
// Identifies the first-call record to the interface module ("HALV").
constexpr uint64_t kFirstCallMarker = 0x48414C56;
constexpr uint8_t kTestCommand = variant::kIs32 ? 43 : 175;

struct PumpState {
    bool firstCall = true;
    uint32_t lastTestMs = 0;
    uint32_t lastReadCountersMs = 0;
    uint8_t testMessage[kMessageSize] = {2, 2};
};
PumpState s_pump;

// clang-format off
const char* const kClassNames[13] = {
    nullptr, "Analog", "Digital", "Encoder", "AnalogSender", "DigitalSender", "Annunciator",
    "Indicator", "Illuminator", "Actuator", "CircuitBreaker", "AnalogDisplay", "DigitalDisplay",
};
const char* const kMetaNames[15] = {
    "?", "FormatVersion", "ReqFullReport", "ElevTrimPreset", "ElevTrimLimits", "FlowControl", "Debug",
    "BlankDevice", "ReInitialize", "FirmwareDate", "FirmwareVersion", "UnknownCommand", "TestDevice",
    "ReportSupported", "EquipAddedRemoved",
};
// clang-format on

uint16_t U16(const uint8_t* m, int at) { return static_cast<uint16_t>(m[at] | (m[at + 1] << 8)); }
int16_t I16(const uint8_t* m, int at) { return static_cast<int16_t>(U16(m, at)); }

int NumberOf(const HidDevice* d) { return d ? static_cast<int>(d->deviceNumber) : -1; }

bool Flags(uint32_t bits) { return (g_settings.LogFlags & bits) != 0; }

void WriteFirstCallRecord() {
    // The routine's address and the marker, each as wide as a pointer.
    uintptr_t record[2] = {reinterpret_cast<uintptr_t>(&InputPump), static_cast<uintptr_t>(kFirstCallMarker)};
    LoggedStateWrite(0x0000, sizeof record, record);
}

void SendTestMessage() {
    uint8_t* m = s_pump.testMessage;
    m[2] ^= 1;
    m[3] = kTestCommand;
    if (++m[5] > 4) {
        m[5] = 0;
        if (m[2] == 0) m[3] = 2;
    }
    RouteDeviceMessage(m, g_devices.head);
    s_pump.lastTestMs = nowMs.load();
}

void JunkReport(HidDevice* d, const uint8_t* message, int junkCount) {
    const bool comms = Flags(kLogComms);
    const int length = d->inputReportLength.load();
    LogLineF("Device #%d junk received, discarded %d bytes:%s", NumberOf(d), length, comms ? " See above" : "");
    if (!comms) {
        int n = junkCount < length ? junkCount : length;
        LogHexDump(NumberOf(d), "Raw", message, n);
    }
}

// Takes every complete report out of one device's ring.
void PumpDevice(HidDevice* d) {
    ReadChannel& r = d->read;
    const uint32_t length = d->inputReportLength;
    uint8_t message[kMessageSize];
    for (;;) {
        uint32_t head, tail;
        plat::LockEnter(&r.lock);
        head = r.head;
        tail = r.tail;
        plat::LockLeave(&r.lock);
        if (head == tail) return;
        const uint8_t first = r.ring[tail];
        const uint32_t available = (head + kRingSize - tail) % kRingSize;
        if (length == 0 || available < length) return;  // not complete yet
        const bool junk = first != 1 && first != 2;
        const int junkCount = available < kMessageSize ? static_cast<int>(available) : kMessageSize;

        // The message may wrap past the ring's end: at most two pieces.
        const uint32_t before = kRingSize - tail < kMessageSize ? kRingSize - tail : kMessageSize;
        std::memcpy(message, r.ring + tail, before);
        std::memcpy(message + before, r.ring, kMessageSize - before);
        plat::LockEnter(&r.lock);
        r.tail = (tail + length) % kRingSize;
        plat::LockLeave(&r.lock);

        if (junk) {
            JunkReport(d, message, junkCount);
            return;  // the rest waits for the next frame
        }
        if (first == 2) RouteDeviceMessage(message, d);
    }
}

void ReadCounters(bool* written) {
    if (!Flags(kLogReadCounts) || nowMs.load() - s_pump.lastReadCountersMs < kReadCountersEveryMs) return;
    plat::LockEnter(&g_devices.listLock);
    for (HidDevice* d = g_devices.head; d; d = d->next) {
        uint32_t count = d->readCount.load();
        LogLineF("Device #%d: Read Ctr = %d (%d/sec)", NumberOf(d), static_cast<int>(count),
                 static_cast<int>(count - d->readCountAtLastLog));
        d->readCountAtLastLog = count;
        *written = true;
    }
    plat::LockLeave(&g_devices.listLock);
}

void StartGroup(uint16_t group, bool countSecond) {
    for (HidDevice* d = g_devices.head; d; d = d->next) {
        if ((d->deviceFlags & kStartGroupMask) != group) continue;
        if (countSecond) ++g_start.pendingSecond;
        // What was queued to a device that has not answered yet is stale:
        // its answer blanks it and the next refresh sends it every output
        // again. Dropped, the start request goes out now rather than behind
        // a whole refresh.
        if (!(d->deviceFlags & kDeviceInitialised)) DropQueuedMessages(d);
        SendStartRequest(d);
    }
}

// The device has sent its full report: initialise it once, advance the
// start sequence, and (every time) send the trim setup.
void FullReport(HidDevice* d) {
    g_start.devicesReady = true;
    if (!(d->deviceFlags & kDeviceInitialised)) {
        ResetDeviceOutputs(d, 1);
        // The device has just been blanked: once the hold-off has passed, the
        // next powered refresh gives it every output again.
        g_outputs.newDeviceRefresh = true;
        d->deviceFlags |= kDeviceInitialised;
        switch (d->deviceFlags & kStartGroupMask) {
            case 0:
                d->countedFirst = false;
                GiveBackFirstCount();
                break;
            case kStartGroupSecond:
                if (g_start.pendingSecond > 0 && --g_start.pendingSecond == 0) StartGroup(kStartGroupThird, false);
                break;
            default:
                // A third-group device was counted with the first group when
                // it was added; kept, the count would hold the second group
                // back for as long as the device is attached.
                if (d->countedFirst) {
                    d->countedFirst = false;
                    GiveBackFirstCount();
                }
                break;
        }
    }
    if (ItemSupported(d, kClassActuator, 2)) {
        // The trim wheel: tell it its range and centre it.
        g_settings.trimLimits = TrimLimits{0, 256};
        const int16_t limits[2] = {g_settings.trimLimits.low, g_settings.trimLimits.high};
        uint8_t bytes[4];
        std::memcpy(bytes, limits, sizeof bytes);
        QueueDeviceMessage(d, kClassMetaData, kMetaElevTrimLimits, 0, bytes, 4);
        const uint8_t preset[2] = {128, 0};
        QueueDeviceMessage(d, kClassMetaData, kMetaElevTrimPreset, 0, preset, 2);
    }
}

void ReportSupported(HidDevice* d, const uint8_t* m) {
    if (!(d->deviceFlags & kSupportedListReceived)) {
        d->deviceFlags |= kSupportedListReceived;
        std::memset(d->supportedItems, 0, sizeof d->supportedItems);
    }
    const uint8_t cls = m[3];
    const uint16_t item = U16(m, 5);
    const int set = SupportedSetOf(cls);
    if (set >= 0 && item < 256) d->supportedItems[set][item / 32] |= 1u << (31 - item % 32);
    if (cls == kClassMetaData && item == kMetaBlankDevice) d->deviceFlags |= kCanBeBlanked;
}

}  // namespace

void GiveBackFirstCount() {
    if (g_start.pendingFirst > 0 && --g_start.pendingFirst == 0) StartGroup(kStartGroupSecond, true);
}

const char* ClassName(uint8_t cls) {
    if (cls == kClassCalibration) return "Calibration";
    if (cls == kClassMetaData) return "MetaData";
    return cls < 13 ? kClassNames[cls] : nullptr;
}

const char* MetaDataName(uint8_t n) { return n < 15 ? kMetaNames[n] : "?"; }

void ResetInputPump() { s_pump = PumpState{}; }

void InputPump() {
    if (s_pump.firstCall) {
        s_pump.firstCall = false;
        WriteFirstCallRecord();
    }
    if (Flags(kTestInputs) && nowMs.load() - s_pump.lastTestMs > kTestMessageEveryMs) SendTestMessage();

    bool countersWritten = false;
    ReadCounters(&countersWritten);
    // Only this thread links and unlinks devices, so the walk needs no lock;
    // the handlers it calls may take it.
    for (HidDevice* d = g_devices.head; d; d = d->next) PumpDevice(d);
    if (countersWritten) s_pump.lastReadCountersMs = nowMs.load();
}

void RouteDeviceMessage(const uint8_t* m, HidDevice* d) {
    MacroRefreshDue();
    if (Flags(kLogData)) LogHexDump(NumberOf(d), "Raw", m, kMessageSize);
    const uint8_t cls = m[1];
    if (cls == kClassMetaData) {
        if (d) HandleMetaData(m, d);
        return;
    }
    if (cls == kClassDigital) {
        DigitalDispatch(m, d);
        return;
    }
    if (cls == kClassAnalog) {
        if (d) HandleAnalogMessage(m, d);
        return;
    }
    if (cls == kClassEncoder) {
        if (d) HandleEncoderMessage(m, d);
        return;
    }
    if (g_settings.LogFlags == 0) return;
    if (!Flags(kLogComms | kLogData)) LogHexDump(NumberOf(d), "Raw", m, kMessageSize);
    char name[16];
    if (const char* known = ClassName(cls))
        std::snprintf(name, sizeof name, "%s", known);
    else
        std::snprintf(name, sizeof name, "class %02X", cls);
    LogLineF("Device #%d: Unhandled %s (select %d, type %d)", NumberOf(d), name, m[2], U16(m, 3));
}

void HandleMetaData(const uint8_t* m, HidDevice* d) {
    const uint8_t n = m[2];
    const bool logging = (g_settings.LogFlags & ~kLogSysEng) != 0;
    char detail[96] = "";
    bool handled = true;
    switch (n) {
        case kMetaFormatVersion:
            std::snprintf(detail, sizeof detail, " = %d", U16(m, 3));
            break;
        case kMetaReqFullReport:
            FullReport(d);
            break;
        case kMetaElevTrimPreset:
            std::snprintf(detail, sizeof detail, " = %d", I16(m, 3));
            break;
        case kMetaElevTrimLimits: {
            const int16_t low = I16(m, 3), high = I16(m, 5);
            std::snprintf(detail, sizeof detail, " = %d to %d", low, high);
            // An empty range would divide by zero wherever the trim is scaled.
            if (low != high)
                g_settings.trimLimits = TrimLimits{low, high};
            else
                LogLineF("Device #%d: trim limits %d to %d have no range and are ignored", NumberOf(d), low, high);
            break;
        }
        case kMetaFlowControl:
            g_start.writesPaused = m[3];
            std::snprintf(detail, sizeof detail, " = %d", m[3]);
            break;
        case kMetaBlankDevice:
        case kMetaTestDevice:
            std::snprintf(detail, sizeof detail, " = %d", m[3]);
            break;
        case kMetaFirmwareDate:
            std::snprintf(detail, sizeof detail, " = ID %d, %d-%d-%d", U16(m, 3), U16(m, 6), m[8], m[9]);
            break;
        case kMetaFirmwareVersion:
            std::snprintf(detail, sizeof detail, " = ID %d, %d.%d)", U16(m, 3), m[6], m[7]);
            if (!g_start.devicesReady) FullReport(d);
            break;
        case kMetaUnknownCommand:
            std::snprintf(detail, sizeof detail, " = %d (%s)", m[3], MetaDataName(m[3]));
            break;
        case kMetaReportSupported:
            ReportSupported(d, m);
            std::snprintf(detail, sizeof detail, " = Class %02X, Cmd %04X, Indx %d", m[3], U16(m, 5), m[4]);
            break;
        default:
            handled = false;
            break;
    }
    if (!logging) return;
    if (handled) {
        LogLineF("Device #%d received: META %s%s", NumberOf(d), MetaDataName(n), detail);
        return;
    }
    if (!Flags(kLogComms | kLogData)) LogHexDump(NumberOf(d), "Raw", m, kMessageSize);
    char text[64];
    std::snprintf(text, sizeof text, "Unhandled metadata %d (%s)", n, MetaDataName(n));
    LogLineF("Device #%d received: META %s%s", NumberOf(d), text, "");
}

}  // namespace corv
