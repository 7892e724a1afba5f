// The fixed output message sequences: the start request of a new device and
// the blanking of a device.
#pragma once

#include <cstdint>

namespace corv {

struct HidDevice;

// MetaData commands the driver sends.
enum : uint16_t {
    kMetaFormatVersion = 1,
    kMetaReqFullReport = 2,
    kMetaBlankDevice = 7,
    kMetaKeepAlive = 16,  // no data: tells the devices every 10 s that the driver runs
};

struct OutputFlags {
    bool outputsBlanked;        // the next powered refresh re-sends everything
    bool newDeviceRefresh;      // a device was started: the same
    uint32_t lastOutputResetMs; // the refresh holds off 2000 ms after a reset
    // A reset put out the gear lights (and what the battery alone lights):
    // the next pass with the battery on sends those again, with or without
    // the bus.
    bool batteryOutputsBlanked;
};

extern OutputFlags g_outputs;
OutputFlags InitialOutputFlags();

// Queues the same message to every attached device, newest first; a device
// that did not list the item drops it itself.
void OutputBroadcast(uint8_t cls, uint16_t cmd, uint8_t index, const void* data, int length);
// MetaData BlankDevice for one display group, to the devices that can blank.
void BlankDisplayGroup(uint8_t group);

void SendStartRequest(HidDevice* device);
// mode 1: everything; 0: everything but the gear lights; -1: the gear lights only.
void ResetDeviceOutputs(HidDevice* device, int mode);

}  // namespace corv
