// The device protocol's classes and commands, and the MetaData start-up
// conversation (the pump and the routing by class are the host's).
#pragma once

#include <cstdint>

namespace corv {

struct HidDevice;

constexpr int kMessageSize = 41;

// Input message classes.
enum : uint8_t {
    kClassAnalog = 0x01,
    kClassDigital = 0x02,
    kClassEncoder = 0x03,
    kClassCalibration = 0xFE,
};

// MetaData commands received from a device (and sent, where builders.h says).
enum : uint8_t {
    kMetaElevTrimPreset = 3,
    kMetaElevTrimLimits = 4,
    kMetaFlowControl = 5,
    kMetaFirmwareDate = 9,
    kMetaFirmwareVersion = 10,
    kMetaUnknownCommand = 11,
    kMetaTestDevice = 12,
    kMetaReportSupported = 13,
};

void HandleMetaData(const uint8_t* message, HidDevice* device);

const char* ClassName(uint8_t cls);    // null for codes without a name
const char* MetaDataName(uint8_t n);   // "?" for numbers without a name


}  // namespace corv
