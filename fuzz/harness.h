// Shared harness of the fuzz targets: the real driver on the simulated
// platform, started the way a simulator starts it, with virtual devices on a
// virtual bus. Every input gets a freshly loaded driver in the same private
// folder, so an input's effect never depends on the inputs before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sim/sim_hid.h"

namespace fuzzh {

// Reads bytes from the fuzz input; past its end every read gives zeros.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    size_t left() const { return empty() ? 0 : size_ - at_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t u16() {
        uint16_t lo = byte();
        return static_cast<uint16_t>(lo | (byte() << 8));
    }
    std::vector<uint8_t> bytes(size_t n) {
        n = n < left() ? n : left();
        std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }
    std::string text(size_t n) {
        std::vector<uint8_t> b = bytes(n);
        return std::string(b.begin(), b.end());
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// A freshly loaded driver module (no interface module yet) in the harness's
// folder, emptied first. The folder is made once per process and removed at
// exit.
void Load();
// The folder, and the files of the driver in it.
const std::string& Folder();
std::string IniPath();

// Installs the stand-in interface module (fresh state area), then calls
// MyStarter; Start does both.
void InstallTethra();
void CallStarter();
void Start();
// One frame: the clock moves on by ms, then MyChainer(1).
void Frame(uint32_t ms = 20);
// MyEnder, and whatever a stopped driver still leaves behind.
void Stop();

// A Halvex panel of the first start group (product 0xB200) at path.
sim::VirtualDevice Panel(const std::string& path);

// Runs frames until the device has received its start request (two
// reports) and has a read waiting; false when that did not happen.
bool AwaitStartRequest(const sim::VirtualDevice& device);
// Answers the start request with "full report done" (no item list, so the
// driver keeps every output item) and runs frames until the devices are
// ready; false when they did not become ready.
bool CompleteStart(const sim::VirtualDevice& device);

// Limits every target keeps per input, so that one input stays small work.
constexpr size_t kMaxInputBytes = 4096;

}  // namespace fuzzh
