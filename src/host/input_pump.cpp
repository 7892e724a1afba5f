#include "host/input_pump.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "axes/axes.h"
#include "base/module.h"
#include "base/settings.h"
#include "base/variant.h"
#include "hid/device.h"
#include "hid/protocol.h"
#include "input/encoders.h"
#include "input/row_executor.h"
#include "log/log.h"
#include "log/logged_calls.h"
#include "macros/macros.h"

namespace corv {

namespace {

constexpr uint32_t kTestMessageEveryMs = 5000;
constexpr uint32_t kReadCountersEveryMs = 1000;
// Identifies the first-call record to the interface module ("HALV").
constexpr uint64_t kFirstCallMarker = 0x48414C56;
constexpr uint8_t kTestCommand = variant::kIs32 ? 43 : 175;

struct PumpState {
    bool firstCall = true;
    uint32_t lastTestMs = 0;
    uint32_t lastReadCountersMs = 0;
    uint8_t testMessage[kMessageSize] = {2, 2};
};
PumpState s_pump;

uint16_t U16(const uint8_t* m, int at) { return static_cast<uint16_t>(m[at] | (m[at + 1] << 8)); }

int NumberOf(const HidDevice* d) { return d ? static_cast<int>(d->deviceNumber) : -1; }

bool Flags(uint32_t bits) { return (g_settings.LogFlags & bits) != 0; }

// The record's two fields are as wide as the real module's pointers: 4 bytes
// in the 32-bit module, 8 in the 64-bit one, whatever the host this code is
// compiled for, so that the same flight writes the same record everywhere (a
// 32-bit module's log replayed on an x86-64 simulation matches it).
using FirstCallWord = std::conditional_t<variant::kIs32, uint32_t, uint64_t>;

void WriteFirstCallRecord() {
    // The routine's address (its low 32 bits where the host's pointers are
    // wider than the module's) and the marker.
    const FirstCallWord record[2] = {static_cast<FirstCallWord>(reinterpret_cast<uintptr_t>(&InputPump)),
                                     static_cast<FirstCallWord>(kFirstCallMarker)};
    LoggedStateWrite(0x0000, sizeof record, record);
}

// Byte 2 alternates 1, 0 and byte 5 counts 1 to 4, then 0. Both are 0 on every tenth call, and
// only then is the command 2 instead of kTestCommand.
void SendTestMessage() {
    uint8_t* m = s_pump.testMessage;
    m[2] ^= 1;
    m[3] = kTestCommand;
    if (++m[5] > 4) {
        m[5] = 0;
        if (m[2] == 0) m[3] = 2;
    }
    RouteDeviceMessage(m, g_devices.head);
    s_pump.lastTestMs = nowMs.load();
}

void JunkReport(HidDevice* d, const uint8_t* message, int junkCount) {
    const bool comms = Flags(kLogComms);
    const int length = d->inputReportLength.load();
    LogLineF("Device #%d junk received, discarded %d bytes:%s", NumberOf(d), length, comms ? " See above" : "");
    if (!comms) {
        int n = junkCount < length ? junkCount : length;
        LogHexDump(NumberOf(d), "Raw", message, n);
    }
}

// Takes every complete report out of one device's ring.
void PumpDevice(HidDevice* d) {
    ReadChannel& r = d->read;
    const uint32_t length = d->inputReportLength;
    uint8_t message[kMessageSize];
    for (;;) {
        // No lock: the read thread publishes the head after the bytes it
        // covers, and this thread, the only one to move the tail, publishes
        // it after taking the bytes out. An empty ring, as on nearly every
        // frame, costs this one look.
        const uint32_t head = std::atomic_ref<uint32_t>(r.head).load(std::memory_order_acquire);
        const uint32_t tail = r.tail;
        if (head == tail) return;
        const uint8_t first = r.ring[tail];
        const uint32_t available = (head + kRingSize - tail) % kRingSize;
        if (length == 0 || available < length) return;  // not complete yet
        const bool junk = first != 1 && first != 2;
        const int junkCount = available < kMessageSize ? static_cast<int>(available) : kMessageSize;

        // The message may wrap past the ring's end: at most two pieces.
        if (kRingSize - tail >= kMessageSize) {
            std::memcpy(message, r.ring + tail, kMessageSize);
        } else {
            const uint32_t before = kRingSize - tail;
            std::memcpy(message, r.ring + tail, before);
            std::memcpy(message + before, r.ring, kMessageSize - before);
        }
        std::atomic_ref<uint32_t>(r.tail).store((tail + length) % kRingSize, std::memory_order_release);

        if (junk) {
            JunkReport(d, message, junkCount);
            return;  // the rest waits for the next frame
        }
        if (first == 2) RouteDeviceMessage(message, d);
    }
}

void ReadCounterLine(HidDevice* d) {
    uint32_t count = d->readCount.load();
    // The unsigned difference stays right when the counter wraps. It is the count since the
    // previous line, so it is a rate only while lines come about a second apart.
    LogLineF("Device #%d: Read Ctr = %d (%d/sec)", NumberOf(d), static_cast<int>(count),
             static_cast<int>(count - d->readCountAtLastLog));
    d->readCountAtLastLog = count;
}

}  // namespace

void ResetInputPump() { s_pump = PumpState{}; }

void InputPump() {
    if (s_pump.firstCall) {
        s_pump.firstCall = false;
        WriteFirstCallRecord();
    }
    if (Flags(kTestInputs) && nowMs.load() - s_pump.lastTestMs > kTestMessageEveryMs) SendTestMessage();

    const bool countersDue =
        Flags(kLogReadCounts) && nowMs.load() - s_pump.lastReadCountersMs >= kReadCountersEveryMs;
    bool countersWritten = false;
    // Only this thread links and unlinks devices, so the walk needs no lock;
    // the handlers it calls may take it. Each device's counter line comes
    // right before its own reports.
    for (HidDevice* d = g_devices.head; d; d = d->next) {
        if (countersDue) {
            ReadCounterLine(d);
            countersWritten = true;
        }
        PumpDevice(d);
    }
    // With no devices the stamp stays old, so the first one to appear is logged at once.
    if (countersWritten) s_pump.lastReadCountersMs = nowMs.load();
}

// The device may be null, as for a test message with an empty list. Only digital messages are then
// still dispatched; the other known classes are dropped.
void RouteDeviceMessage(const uint8_t* m, HidDevice* d) {
    MacroRefreshDue();
    if (Flags(kLogData)) LogHexDump(NumberOf(d), "Raw", m, kMessageSize);
    const uint8_t cls = m[1];
    if (cls == kClassMetaData) {
        if (d) HandleMetaData(m, d);
        return;
    }
    if (cls == kClassDigital) {
        DigitalDispatch(m, d);
        return;
    }
    if (cls == kClassAnalog) {
        if (d) HandleAnalogMessage(m, d);
        return;
    }
    if (cls == kClassEncoder) {
        if (d) HandleEncoderMessage(m, d);
        return;
    }
    if (g_settings.LogFlags == 0) return;
    // With kLogData set the message was already dumped on entry.
    if (!Flags(kLogComms | kLogData)) LogHexDump(NumberOf(d), "Raw", m, kMessageSize);
    char name[16];
    if (const char* known = ClassName(cls))
        std::snprintf(name, sizeof name, "%s", known);
    else
        std::snprintf(name, sizeof name, "class %02X", cls);
    LogLineF("Device #%d: Unhandled %s (select %d, type %d)", NumberOf(d), name, m[2], U16(m, 3));
}

}  // namespace corv
