// State writes as the stand-in interface module journals them, in a form
// tests compare and print.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

namespace statewrites {

struct Write {
    uint32_t offset;
    std::vector<uint8_t> bytes;
    bool operator==(const Write& o) const { return offset == o.offset && bytes == o.bytes; }
};

inline std::ostream& operator<<(std::ostream& os, const Write& w) {
    os << std::hex << "0x" << w.offset << " [";
    for (uint8_t b : w.bytes) os << " " << int(b);
    return os << " ]" << std::dec;
}

// v as size little-endian bytes.
inline std::vector<uint8_t> LE(uint64_t v, int size) {
    std::vector<uint8_t> out;
    for (int i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

}  // namespace statewrites
