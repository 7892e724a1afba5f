// Fuzz target: what devices tell the driver about themselves at discovery -
// vendor and product ids, report lengths, manufacturer, product and serial
// strings, device paths - and devices failing to open, to answer or to take
// writes. Some are on the bus at start, some arrive and some leave while
// frames run; those that are read answer the start request.
//
// Input: a device count byte, then per device: a byte choosing a row of the
// supported-device table (or, with its top bit, two raw 16-bit ids), the
// input, output and feature report lengths (16 bits each), a byte of
// behaviour flags, and four length-prefixed strings (manufacturer, product,
// serial, path tail).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "harness.h"
#include "hid/device_table.h"

namespace {

constexpr int kMaxDevices = 3;
constexpr size_t kMaxString = 300;  // beyond every buffer the driver keeps

enum : uint8_t {
    kFailOpen = 0x01,
    kFailAttributes = 0x02,
    kFailCaps = 0x04,
    kFailSetFeature = 0x08,
    kWritePending = 0x10,
    kWriteFails = 0x20,
    kArriveLater = 0x40,
    kLeaveLater = 0x80,
};

int TableRows() {
    int n = 0;
    while (corv::SupportedDeviceTable[n].vendorId != 0) ++n;
    return n;
}

struct Planned {
    sim::VirtualDevice device;
    uint8_t flags;
};

Planned Plan(fuzzh::Input& in, int number) {
    static const int rows = TableRows();
    Planned p;
    sim::VirtualDevice& d = p.device;
    const uint8_t choice = in.byte();
    if (choice & 0x80) {
        d.vendorId = in.u16();
        d.productId = in.u16();
    } else {
        const corv::SupportedDevice& row = corv::SupportedDeviceTable[choice % rows];
        d.vendorId = row.vendorId;
        d.productId = row.productId;
    }
    d.inputReportLength = in.u16();
    d.outputReportLength = in.u16();
    d.featureReportLength = in.u16();
    p.flags = in.byte();
    d.failOpen = p.flags & kFailOpen;
    d.failAttributes = p.flags & kFailAttributes;
    d.failCaps = p.flags & kFailCaps;
    d.failSetFeature = p.flags & kFailSetFeature;
    d.write = (p.flags & kWriteFails) ? sim::VirtualDevice::Write::Fails
              : (p.flags & kWritePending) ? sim::VirtualDevice::Write::Pending
                                          : sim::VirtualDevice::Write::Done;
    d.manufacturer = in.text(in.byte() % (kMaxString + 1));
    d.product = in.text(in.byte() % (kMaxString + 1));
    d.serial = in.text(in.byte() % (kMaxString + 1));
    char head[64];
    std::snprintf(head, sizeof head, "\\\\?\\hid#vid_%04x&pid_%04x#%d", d.vendorId, d.productId, number);
    d.path = head + in.text(in.byte() % (kMaxString + 1));
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzzh::kMaxInputBytes) return -1;
    fuzzh::Input in(data, size);
    std::vector<Planned> devices;
    const int count = 1 + in.byte() % kMaxDevices;
    for (int i = 0; i < count; ++i) devices.push_back(Plan(in, i));

    fuzzh::Load();
    for (const Planned& p : devices)
        if (!(p.flags & kArriveLater)) sim::PlugDevice(p.device);
    fuzzh::Start();
    for (int i = 0; i < 3; ++i) fuzzh::Frame();
    for (const Planned& p : devices)
        if (p.flags & kArriveLater) sim::PlugDevice(p.device);
    for (int i = 0; i < 3; ++i) fuzzh::Frame();

    // Every device being read answers "full report done".
    for (const Planned& p : devices) {
        if (!sim::ReadPending(p.device.path)) continue;
        std::vector<uint8_t> done = {2, 0xFF, 2};
        done.resize(p.device.inputReportLength < 128 ? p.device.inputReportLength : 128, 0);
        sim::FeedInput(p.device.path, done);
    }
    for (int i = 0; i < 3; ++i) fuzzh::Frame();
    for (const Planned& p : devices)
        if (p.flags & kLeaveLater) sim::UnplugDevice(p.device.path);
    for (int i = 0; i < 3; ++i) fuzzh::Frame();
    fuzzh::Stop();
    return 0;
}
