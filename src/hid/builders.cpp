/*
 * Turns a device's start or blanking into a fixed run of queued messages, which its write thread
 * sends later. Items the device did not list are dropped at the queue, so nothing here checks for
 * them. A reset also marks g_outputs, which is shared by all devices.
 */
#include "hid/builders.h"

#include "hid/device.h"
#include "base/module.h"
#include "base/variant.h"

namespace corv {

OutputFlags g_outputs = InitialOutputFlags();

OutputFlags InitialOutputFlags() { return OutputFlags{true, true, 0, true, false}; }

namespace {

void Set(HidDevice* d, uint8_t cls, uint16_t item, uint8_t index, uint8_t value) {
    // The byte is copied into the queue slot before the call returns, so a parameter's address
    // will do.
    QueueDeviceMessage(d, cls, item, index, &value, 1);
}

// The backlight banks; the 32-bit module drives only the first.
void BlankIlluminators(HidDevice* d, uint8_t index) {
    Set(d, kClassIlluminator, 2, index, 0);
    if (variant::kIs32) return;
    Set(d, kClassIlluminator, 3, index, 0);
    Set(d, kClassIlluminator, 4, index, 0);
    Set(d, kClassIlluminator, 1, index, 0);
}

}  // namespace

// OutputBroadcast is in device_io.cpp, beside the queue it fills.

void BlankDisplayGroup(uint8_t group) {
    // List lock first, then each device's write lock inside the call.
    plat::LockEnter(&g_devices.listLock);
    for (HidDevice* d = g_devices.head; d; d = d->next)
        if (d->deviceFlags & kCanBeBlanked) QueueDeviceMessage(d, kClassMetaData, kMetaBlankDevice, 0, &group, 1);
    plat::LockLeave(&g_devices.listLock);
}

void SendStartRequest(HidDevice* d) {
    // Low byte first: 0xE8 + 3 * 256.
    const uint8_t formatVersion[2] = {0xE8, 0x03};  // 1000
    QueueDeviceMessage(d, kClassMetaData, kMetaFormatVersion, 0, formatVersion, 2);
    QueueDeviceMessage(d, kClassMetaData, kMetaReqFullReport, 0, nullptr, 0);
}

void ResetDeviceOutputs(HidDevice* d, int mode) {
    if (mode != 0) {
        Set(d, kClassIndicator, 1, 0, 0);  // gear lights
        g_outputs.batteryOutputsBlanked = true;
    }
    if (mode >= 0) {
        if (d->deviceFlags & kCanBeBlanked) {
            // One message per group, 15 in all.
            for (uint8_t group = 0; group <= 14; ++group)
                QueueDeviceMessage(d, kClassMetaData, kMetaBlankDevice, 0, &group, 1);
            Set(d, kClassIndicator, 3, 0, 0);  // marker light
        }
        BlankIlluminators(d, 0);
        if (d->deviceFlags & 0x80) BlankIlluminators(d, 1);
    }
    g_outputs.lastOutputResetMs = nowMs.load();
    g_outputs.outputResetMade = true;
}

}  // namespace corv
