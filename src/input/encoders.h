// Rotary knobs: the dispatch of Encoder messages to the row executor.
#pragma once

#include <cstdint>

#include "tables/encoder_table.h"

namespace corv {

struct HidDevice;

// Encoder message: unit at byte 2, function number at 3-4, the detents
// turned at 5 (a signed byte), flags at 10 (bit 0: turned fast).
void HandleEncoderMessage(const uint8_t* message, HidDevice* device);

}  // namespace corv
