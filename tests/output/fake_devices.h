// Device records without threads, linked as the attached devices, whose write
// queues a test reads back: for the output code, which only queues.
#pragma once

#include <memory>
#include <vector>

#include "hid/device.h"
#include "base/variant.h"

namespace rig {

// A queued message as (class, item, index, first data byte); MetaData as
// (0xFF, command, 0, first data byte).
using Message = std::vector<int>;
using Messages = std::vector<Message>;

class FakeDevices {
public:
    FakeDevices() = default;
    FakeDevices(const FakeDevices&) = delete;
    FakeDevices& operator=(const FakeDevices&) = delete;
    ~FakeDevices() {
        corv::g_devices.head = nullptr;
        for (auto& dev : devices_) plat::LockDestroy(&dev->write.lock);
    }

    // A device listing every output item, put at the head of the list.
    corv::HidDevice* attach(uint16_t flags) {
        devices_.push_back(std::make_unique<corv::HidDevice>());
        corv::HidDevice* dev = devices_.back().get();
        dev->deviceNumber = static_cast<uint32_t>(devices_.size());
        dev->deviceFlags = flags;
        for (auto& set : dev->supportedItems)
            for (uint32_t& w : set) w = 0xFFFFFFFFu;
        plat::LockInit(&dev->write.lock);
        dev->next = corv::g_devices.head;
        corv::g_devices.head = dev;
        return dev;
    }

    static Messages queued(const corv::HidDevice* dev) {
        Messages out;
        for (uint32_t i = dev->write.tail; i != dev->write.head; i = (i + 1) % corv::kQueueSlots) {
            const uint8_t* s = dev->write.slots[i];
            if (s[1] == 0xFF)
                out.push_back({0xFF, s[2], 0, s[3]});
            else
                out.push_back({s[1], s[3] | (s[4] << 8), s[2], s[5]});
        }
        return out;
    }
    // As queued(), but a DigitalDisplay message carries all six of its data
    // bytes: (12, display, index, b0, b1, b2, b3, b4, b5).
    static Messages queuedWithDisplays(const corv::HidDevice* dev) {
        Messages out;
        for (uint32_t i = dev->write.tail; i != dev->write.head; i = (i + 1) % corv::kQueueSlots) {
            const uint8_t* s = dev->write.slots[i];
            if (s[1] == 0xFF)
                out.push_back({0xFF, s[2], 0, s[3]});
            else if (s[1] == corv::kClassDigitalDisplay)
                out.push_back({s[1], s[3] | (s[4] << 8), s[2], s[5], s[6], s[7], s[8], s[9], s[10]});
            else
                out.push_back({s[1], s[3] | (s[4] << 8), s[2], s[5]});
        }
        return out;
    }
    // The 16-bit data of the n-th queued message (an actuator position).
    static int queuedWord(const corv::HidDevice* dev, uint32_t n) {
        const uint8_t* s = dev->write.slots[(dev->write.tail + n) % corv::kQueueSlots];
        return s[5] | (s[6] << 8);
    }
    static void drain(corv::HidDevice* dev) { dev->write.head = dev->write.tail = 0; }

    // What ResetDeviceOutputs sends to one backlight bank; the 32-bit module
    // drives only the first.
    static Messages Illuminators(int index, int value) {
        if (corv::variant::kIs32) return {{8, 2, index, value}};
        return {{8, 2, index, value}, {8, 3, index, value}, {8, 4, index, value}, {8, 1, index, value}};
    }

private:
    std::vector<std::unique_ptr<corv::HidDevice>> devices_;
};

}  // namespace rig
