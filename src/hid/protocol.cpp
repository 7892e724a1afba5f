#include "hid/protocol.h"

#include <cstdio>
#include <cstring>

#include "base/settings.h"
#include "hid/device.h"
#include "hid/device_table.h"
#include "base/module.h"
#include "base/variant.h"
#include "log/logged_calls.h"
#include "log/log.h"
#include "hid/builders.h"

namespace corv {

namespace {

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

void StartGroup(uint16_t group, bool countSecond) {
    for (HidDevice* d = g_devices.head; d; d = d->next) {
        if ((d->deviceFlags & kStartGroupMask) != group) continue;
        if (countSecond) CountSecond(d);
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
    }
    // Whatever the device was counted for - its first start, a restart for a
    // new aircraft, its group's turn - its answer gives it back, also when it
    // was initialised before. A third-group device was counted with the first
    // group when it was added; kept, that count would hold the second group
    // back for as long as the device is attached.
    GiveBackCounts(d);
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

void CountFirst(HidDevice* d) {
    if (d->countedFirst) return;
    d->countedFirst = true;
    ++g_start.pendingFirst;
}

void CountSecond(HidDevice* d) {
    if (d->countedSecond) return;
    d->countedSecond = true;
    ++g_start.pendingSecond;
}

void GiveBackCounts(HidDevice* d) {
    if (d->countedFirst) {
        d->countedFirst = false;
        if (g_start.pendingFirst > 0 && --g_start.pendingFirst == 0) StartGroup(kStartGroupSecond, true);
    }
    if (d->countedSecond) {
        d->countedSecond = false;
        if (g_start.pendingSecond > 0 && --g_start.pendingSecond == 0) StartGroup(kStartGroupThird, false);
    }
}

const char* ClassName(uint8_t cls) {
    if (cls == kClassCalibration) return "Calibration";
    if (cls == kClassMetaData) return "MetaData";
    return cls < 13 ? kClassNames[cls] : nullptr;
}

const char* MetaDataName(uint8_t n) { return n < 15 ? kMetaNames[n] : "?"; }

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
            // Taken as the device sends them, an empty range too: the trim
            // rescale guards a range of zero.
            g_settings.trimLimits = TrimLimits{low, high};
            break;
        }
        case kMetaFlowControl:
            // The pause is everyone's, but it belongs to the device that set
            // it: its removal ends it.
            g_start.writesPaused = m[3];
            g_start.pausedBy = m[3] ? d->deviceNumber : 0;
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
