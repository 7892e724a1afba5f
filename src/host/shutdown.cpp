#include "host/shutdown.h"

#include "hid/builders.h"
#include "hid/device.h"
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
    g_outputs.outputsBlanked = true;
    plat::NotifyUnregister(g_devices.registration);
    g_devices.registration = nullptr;
    plat::SleepMs(kBlankingDrainMs);

    HidDevice* list;
    {
        DeviceListLock hold;
        list = g_devices.head;
        g_devices.head = nullptr;
        // Taken out as surely as pulled out: what their messages held is let
        // go, or a switch held at MyEnder would go on acting after the next
        // MyStarter, with no device left to release it.
        if (list) ++g_devices.removals;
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
