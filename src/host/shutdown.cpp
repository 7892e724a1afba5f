#include "host/shutdown.h"

#include "hid/builders.h"
#include "hid/device.h"
#include "output/refresh.h"
#include "output/service.h"
#include "platform/platform.h"

namespace corv {

namespace {

constexpr uint32_t kBlankingDrainMs = 500;

}  // namespace

void ShutdownDevices() {
    // The blanking must reach every device, whoever paused the writes.
    EndPauseOf(0);
    StopAllFlashes(false);
    {
        DeviceListLock hold;
        for (HidDevice* d = g_devices.head; d; d = d->next) ResetDeviceOutputs(d, g_outputs.outputsBlanked ? -1 : 1);
    }
    // The lamps the battery alone lit, which the reset does not reach.
    PutOutBatteryLamps();
    g_outputs.outputsBlanked = true;
    plat::NotifyUnregister(g_devices.registration);
    g_devices.registration = nullptr;
    plat::SleepMs(kBlankingDrainMs);

    HidDevice* list;
    {
        DeviceListLock hold;
        list = g_devices.head;
        g_devices.head = nullptr;
    }
    while (list) {
        HidDevice* next = list->next;
        CloseDevice(list);
        list = next;
    }
    // The window's procedure lives in this module: it goes before the module can.
    if (g_devices.notificationWindow) plat::NotifyWindowDestroy(g_devices.notificationWindow);
    g_devices.notificationWindow = nullptr;
}

}  // namespace corv
