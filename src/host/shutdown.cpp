#include "host/shutdown.h"

#include "hid/builders.h"
#include "hid/device.h"
#include "output/refresh.h"
#include "output/service.h"
#include "platform/platform.h"

namespace corv {

namespace {

constexpr uint32_t kBlankingDrainMs = 500;
// A write pause lasts up to a timer tick longer than asked on Windows, so a
// blanking of a few dozen reports can outlast the drain. The wait goes on
// while the queues still go down from one look to the next (a device that
// takes nothing does not hold the end up), up to this much in all.
constexpr uint32_t kBlankingDrainMaxMs = 2500;
constexpr uint32_t kDrainLookMs = 100;

// Reports still queued to any device.
uint32_t QueuedReports() {
    DeviceListLock hold;
    uint32_t queued = 0;
    for (HidDevice* d = g_devices.head; d; d = d->next) {
        plat::LockEnter(&d->write.lock);
        queued += (d->write.head + kQueueSlots - d->write.tail) % kQueueSlots;
        plat::LockLeave(&d->write.lock);
    }
    return queued;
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
    // The lamps the battery alone lit, which the reset does not reach.
    PutOutBatteryLamps();
    g_outputs.outputsBlanked = true;
    plat::NotifyUnregister(g_devices.registration);
    g_devices.registration = nullptr;
    plat::SleepMs(kBlankingDrainMs);
    uint32_t queued = QueuedReports();
    for (uint32_t waited = kBlankingDrainMs; queued > 0 && waited < kBlankingDrainMaxMs; waited += kDrainLookMs) {
        plat::SleepMs(kDrainLookMs);
        const uint32_t now = QueuedReports();
        if (now >= queued) break;
        queued = now;
    }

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
