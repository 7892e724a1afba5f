// The devices the driver accepts, by USB vendor and product id.
#pragma once

#include <cstdint>

namespace corv {

constexpr uint16_t kHalvexVendorId = 0x0689;

// Start flags of a device type; they become its initial deviceFlags.
enum : uint16_t {
    kStartGroupSecond = 0x10,
    kStartGroupThird = 0x20,
    kStartGroupMask = 0x30,
    kSecondIlluminatorBank = 0x80,
};

struct SupportedDevice {
    uint32_t typeNumber;
    uint16_t flags;
    uint16_t vendorId;
    uint16_t productId;
};

// Rows in table order, ended by a row whose vendor id is 0.
extern const SupportedDevice SupportedDeviceTable[];

// Index of the first row for vendor/product, or -1.
int FindSupportedDevice(uint16_t vendorId, uint16_t productId);

}  // namespace corv
