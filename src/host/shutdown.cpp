#include "host/shutdown.h"

#include "hid/builders.h"
#include "hid/device.h"
#include "output/service.h"
#include "platform/platform.h"

namespace corv {

namespace {

constexpr uint32_t kBlankingDrainMs = 500;
// A write pause lasts a timer tick longer than asked on Windows, so a
// blanking of a few dozen reports can outlast the drain; the wait goes on
// while reports are queued, up to this much in all.
constexpr uint32_t kBlankingDrainMaxMs = 2500;
constexpr uint32_t kDrainPollMs = 20;

bool QueuesEmpty() {
    DeviceListLock hold;
    for (HidDevice* d = g_devices.head; d; d = d->next) {
        plat::LockEnter(&d->write.lock);
        const bool empty = d->write.head == d->write.tail;
        plat::LockLeave(&d->write.lock);
        if (!empty) return false;
    }
    return true;
}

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
    for (uint32_t waited = kBlankingDrainMs; waited < kBlankingDrainMaxMs && !QueuesEmpty(); waited += kDrainPollMs)
        plat::SleepMs(kDrainPollMs);

    HidDevice* list;
    {
        DeviceListLock hold;
        list = g_devices.head;
        g_devices.head = nullptr;
    }
    while (list) {
        HidDevice* next = list->next;
        // Taken out like a removal: the repeat lists let go of what its
        // messages held, also when a second start follows in this process.
        ++g_devices.removals;
        CloseDevice(list);
        list = next;
    }
    // Counts held by panels that had not answered yet went with them: a
    // second start begins with none, or its later groups would never start.
    g_start.pendingFirst = 0;
    g_start.pendingSecond = 0;
    // The window's procedure lives in this module: it goes before the module can.
    if (g_devices.notificationWindow) plat::NotifyWindowDestroy(g_devices.notificationWindow);
    g_devices.notificationWindow = nullptr;
}

}  // namespace corv
