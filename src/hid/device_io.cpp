// The two threads of every device and the write queue that feeds them.
// The simulator's thread only ever copies into a queue under a short lock.
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/module.h"
#include "base/settings.h"
#include "hid/builders.h"
#include "hid/device.h"
#include "log/log.h"

namespace corv {

namespace {

constexpr uint32_t kPumpIdleMs = 20;
constexpr uint32_t kBurstPaceMs = 5;
constexpr uint32_t kWriterWaitMs = 40;
constexpr uint32_t kWriteIntervalMs = 20;
constexpr uint32_t kPendingWriteWaitMs = 1000;
constexpr uint8_t kOutputReportId = 3;
// A device that missed reports, with none gone through since, is tried
// again after 1 s, then after twice as long each time, up to 4 s: one whose
// writes keep failing adds a line to the log every few seconds, and one
// whose faults have stopped is back within a few seconds.
constexpr uint32_t kProbeFirstMs = 1000;
constexpr uint32_t kProbeLongestMs = 4000;
// A device whose link keeps losing reports would otherwise be blanked and
// refreshed again as soon as one goes through, holding every device's
// outputs back each time: at most once in 5 s.
constexpr uint32_t kOutputsResendQuietMs = 5000;

bool Flag(uint32_t bits) { return (g_settings.LogFlags & bits) != 0; }

struct Locked {
    explicit Locked(plat::RecursiveLock* l) : lock(l) { plat::LockEnter(lock); }
    ~Locked() { plat::LockLeave(lock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    plat::RecursiveLock* lock;
};

// The supportedItems set of an output class, or -1 for classes not filtered.
constexpr int SetOfClass(uint8_t cls) {
    switch (cls) {
        case kClassDigitalDisplay: return kSetDigitalDisplay;
        case kClassIndicator: return kSetIndicator;
        case kClassActuator: return kSetActuator;
        case kClassAnnunciator: return kSetAnnunciator;
        case kClassIlluminator: return kSetIlluminator;
        default: return -1;
    }
}

// How a class's report is laid out.
enum class Form : uint8_t {
    None,      // no report layout: the message is refused
    Item,      // class, index, the item's two bytes, then the data
    Actuator,  // class, the item's low byte (the index is not carried), then the data
    Meta,      // class, the command's low byte, then the data
};
constexpr Form FormOfClass(uint8_t cls) {
    switch (cls) {
        case kClassAnnunciator:
        case kClassIndicator:
        case kClassIlluminator:
        case kClassDigitalDisplay: return Form::Item;
        case kClassActuator: return Form::Actuator;
        case kClassMetaData: return Form::Meta;
        default: return Form::None;
    }
}

// Both of a class, looked up once a message rather than switched on twice.
struct ClassLayout {
    int8_t set;
    Form form;
};
constexpr std::array<ClassLayout, 256> kLayouts = [] {
    std::array<ClassLayout, 256> t{};
    for (int cls = 0; cls < 256; ++cls)
        t[cls] = {static_cast<int8_t>(SetOfClass(static_cast<uint8_t>(cls))), FormOfClass(static_cast<uint8_t>(cls))};
    return t;
}();

[[gnu::always_inline]] inline bool Supported(const HidDevice* device, int set, uint16_t item) {
    if (set < 0) return true;
    if (item >= 256) return false;
    return (device->supportedItems[set][item / 32] >> (31 - item % 32)) & 1u;
}

// Fills a cleared slot; false when the class has no report layout.
[[gnu::always_inline]] inline bool FillSlot(uint8_t* slot, Form form, uint8_t cls, uint16_t cmd, uint8_t index, const void* data, int length) {
    std::memset(slot, 0, kReportSize);
    slot[0] = kOutputReportId;
    if (form == Form::None) return false;
    slot[1] = cls;
    int at = 5;
    if (form == Form::Item) {
        slot[2] = index;
        slot[3] = static_cast<uint8_t>(cmd);
        slot[4] = static_cast<uint8_t>(cmd >> 8);
    } else if (form == Form::Actuator) {
        slot[3] = static_cast<uint8_t>(cmd);
    } else {
        slot[2] = static_cast<uint8_t>(cmd);
        at = 3;
    }
    // Whatever a caller passes, no more than the slot holds. Most messages
    // carry one byte.
    if (!data || length <= 0) return true;
    if (length == 1) {
        slot[at] = *static_cast<const uint8_t*>(data);
        return true;
    }
    std::memcpy(slot + at, data, length < kReportSize - at ? length : kReportSize - at);
    return true;
}

// The two halves of a start request (FormatVersion, ReqFullReport).
bool IsStartRequest(uint8_t cls, uint16_t cmd) {
    return cls == kClassMetaData && (cmd == kMetaFormatVersion || cmd == kMetaReqFullReport);
}

// Under the write lock: empties the queue but for the start requests in it,
// kept in their order. Each kept slot moves towards the tail, never past a
// slot still to be looked at.
void DiscardAllButStartRequests(WriteChannel& w) {
    uint32_t kept = w.tail;
    for (uint32_t at = w.tail; at != w.head; at = (at + 1) % kQueueSlots) {
        const uint8_t* s = w.slots[at];
        if (!IsStartRequest(s[1], s[2])) continue;
        if (kept != at) std::memcpy(w.slots[kept], s, kReportSize);
        kept = (kept + 1) % kQueueSlots;
    }
    if (kept == w.tail) kept = w.tail = 0;
    w.head = kept;
}

// Reads one report into buffer; the bytes read, 0 when nothing came.
// *waited: the read had to wait for the report (none was waiting).
uint32_t ReadOneReport(HidDevice* d, uint8_t* buffer, uint32_t length, bool* waited) {
    *waited = false;
    if (d->stopRequested) return 0;
    plat::HidHandle handle;
    uint32_t n = 0, error = 0;
    const char* label = "RX";
    plat::IoStart started;
    {
        Locked hold(&d->read.startLock);
        handle = d->handle.load();
        started = plat::HidReadStart(handle, d->read.io, buffer, length, &n, &error);
    }
    switch (started) {
        case plat::IoStart::Done: break;
        case plat::IoStart::Failed: return 0;
        case plat::IoStart::Pending:
            if (!plat::HidReadFinish(handle, d->read.io, &n, &error)) {
                // Our own cancel - at close, or of the read on a handle a
                // refresh replaced - or an incomplete read: nothing to say.
                const bool ownCancel = d->stopRequested || d->handle.load() != handle;
                if (error == plat::kErrorIoIncomplete || (ownCancel && error == plat::kErrorOperationAborted))
                    return 0;
                LogLineF("Device #%d Overlapped Read Errors %d (%08X)", static_cast<int>(d->deviceNumber),
                         static_cast<int>(error), error);
                return 0;
            }
            label = "RX(O)";
            *waited = true;
            break;
    }
    if (n > length) n = length;
    if (n > 0 && Flag(kLogComms)) LogHexDump(static_cast<int>(d->deviceNumber), label, buffer, static_cast<int>(n));
    d->readCount += n;
    return n;
}

int FreeSpace(ReadChannel& r) {
    Locked hold(&r.lock);
    // The input pump publishes the tail once it has taken the bytes out.
    const uint32_t tail = std::atomic_ref<uint32_t>(r.tail).load(std::memory_order_acquire);
    int free = static_cast<int>(tail) - static_cast<int>(r.head) - 1;
    return free < 0 ? free + kRingSize : free;
}

void ReadPump(HidDevice* d) {
    ReadChannel& r = d->read;
    const uint32_t want = d->inputReportLength;  // what the ring keeps of a report
    // Windows reads a device only through a buffer as long as its own input
    // report: a longer report is read whole aside and its first bytes kept.
    const uint32_t whole = d->inputReadLength;
    int free = FreeSpace(r);
    while (free >= static_cast<int>(want)) {
        uint32_t head;
        {
            Locked hold(&r.lock);
            head = r.head;
        }
        uint32_t n;
        bool waited;
        if (whole <= want) {
            n = ReadOneReport(d, r.ring + head, want, &waited);
        } else {
            n = ReadOneReport(d, r.whole, whole <= kMaxInputRead ? whole : kMaxInputRead, &waited);
            if (n > want) n = want;
            std::memcpy(r.ring + head, r.whole, n);
        }
        if (n == 0) return;
        // A report that ran past the ring's end went into the spill area.
        if (head + n > kRingSize) std::memcpy(r.ring, r.ring + kRingSize, head + n - kRingSize);
        {
            Locked hold(&r.lock);
            // Published after the report's bytes: the input pump reads the
            // head without the lock.
            std::atomic_ref<uint32_t>(r.head).store((head + n) % kRingSize, std::memory_order_release);
        }
        free -= static_cast<int>(n);
        // Paced after a report that had to be waited for. Reports the HID
        // class driver already holds are taken at once: a sleep lasts at
        // least a timer tick (15.6 ms unless a program asks for finer), and
        // a panel sending axes and switches together fills the class
        // driver's buffer faster than one report a tick.
        if (waited) plat::SleepMs(kBurstPaceMs);
    }
}

// What a report lost or sent leaves in the device's outOfStep bits.
void NoteMissed(HidDevice* d, uint32_t missed) {
    // Writes do not work yet: whatever went through before this miss counts no more.
    d->outOfStep.fetch_and(~kWroteSince);
    d->outOfStep.fetch_or(missed);
    g_devices.reportsMissed.store(1);
}

void NoteLost(HidDevice* d, const uint8_t* slot) {
    NoteMissed(d, IsStartRequest(slot[1], slot[2]) ? kMissedStartRequest : kMissedOutput);
}

void NoteSent(HidDevice* d) {
    if (d->outOfStep.load() & (kMissedStartRequest | kMissedOutput)) d->outOfStep.fetch_or(kWroteSince);
}

// Sends the next queued report; 0 when the thread should go on at once.
int SendNextReport(HidDevice* d) {
    WriteChannel& w = d->write;
    uint8_t slot[kReportSize];
    {
        Locked hold(&w.lock);
        if (w.head == w.tail || g_start.writesPaused.load() != 0) return 1;
        std::memcpy(slot, w.slots[w.tail], kReportSize);
        w.tail = (w.tail + 1) % kQueueSlots;
    }
    if (slot[0] != kOutputReportId) return 1;

    const int number = static_cast<int>(d->deviceNumber);
    uint32_t length = d->outputReportLength;
    if (length > kMaxOutputReport) length = kMaxOutputReport;
    std::memset(w.report, 0, sizeof w.report);
    std::memcpy(w.report, slot, kReportSize);
    if (Flag(kLogComms)) LogHexDump(number, "TX", w.report, static_cast<int>(length));

    uint32_t error = 0;
    if (length == 0) {
        // Windows takes a feature report no shorter than the device's own:
        // the report goes padded with zeros to that length.
        uint32_t feature = d->featureReportLength;
        if (feature < kReportSize) feature = kReportSize;
        if (feature > kMaxOutputReport) feature = kMaxOutputReport;
        bool sent;
        {
            Locked hold(&w.sendLock);
            sent = plat::HidSetFeature(d->handle.load(), w.report, feature, &error);
        }
        if (sent) {
            NoteSent(d);
        } else {
            NoteLost(d, slot);
            if (Flag(kLogComms))
                LogLineF("**** ERROR: Device #%d command discarded due to \"SetFeature\" failure [%08X]", number, error);
        }
        return 1;
    }
    {
        // The whole write, a pending one's wait included, on the one handle.
        Locked hold(&w.sendLock);
        const plat::HidHandle handle = d->handle.load();
        switch (plat::HidWriteStart(handle, w.io, w.report, length, &error)) {
            case plat::IoStart::Done: NoteSent(d); return 1;
            case plat::IoStart::Pending:
                if (plat::HidWriteWait(w.io, kPendingWriteWaitMs)) {
                    NoteSent(d);
                } else {
                    // The next write reuses this operation record: end this one first.
                    plat::HidCancel(handle, w.io);
                    plat::HidWriteWait(w.io, kPendingWriteWaitMs);
                    // Cancelled, the report may never have reached the device.
                    NoteLost(d, slot);
                }
                return 0;
            case plat::IoStart::Failed: break;
        }
    }
    NoteLost(d, slot);
    LogLineF("**** ERROR: Device #%d command discarded due to \"WriteFile\" failure [%08X]", number, error);
    return 1;
}

// The output batch. t_inBatch is set only on the thread that opened it; the
// rest is touched only by that thread.
thread_local bool t_inBatch = false;
constexpr int kBatchDevices = 32;  // more devices lock per report, as outside a batch
struct Batch {
    bool listHeld;
    int held;
    HidDevice* devices[kBatchDevices];
};
Batch s_batch{};

// The device's write lock for one message: taken here, or already held by
// the batch (taken now for the rest of it when there is room to note it).
// True when the caller must leave it after the message.
[[gnu::always_inline]] inline bool EnterWriteLock(HidDevice* d) {
    WriteChannel& w = d->write;
    if (!t_inBatch) {
        plat::LockEnter(&w.lock);
        return true;
    }
    if (w.heldByBatch) return false;
    // The device is on the list, which stays as it is while the batch
    // holds its lock: lock order, list before write lock.
    OutputBatchHoldList();
    plat::LockEnter(&w.lock);
    if (s_batch.held == kBatchDevices) return true;
    w.heldByBatch = true;
    s_batch.devices[s_batch.held++] = d;
    return false;
}

bool QueueEmpty(HidDevice* d) {
    Locked hold(&d->write.lock);
    return d->write.head == d->write.tail;
}

void ThreadLine(const char* which, const char* what, const HidDevice* d) {
    if (!Flag(kLogComms | kLogData)) return;
    uint32_t id = plat::CurrentThreadId();
    LogLineF("%s Thread #%d (%X) %s for Device #%d", which, static_cast<int>(id), id, what,
             static_cast<int>(d->deviceNumber));
}

}  // namespace

int SupportedSetOf(uint8_t cls) { return SetOfClass(cls); }

bool ItemSupported(const HidDevice* device, uint8_t cls, uint16_t item) { return Supported(device, SetOfClass(cls), item); }

namespace {

enum class Queueing { Queued, Refused, Full };

// The line a queued message writes when the log asks for it, and the line of
// one refused or dropped.
[[gnu::noinline, gnu::cold]] void LogQueueing(const HidDevice* d, uint8_t cls, uint16_t cmd, uint8_t index,
                                              const void* data, int length, Queueing outcome) {
    char bytes[3 * kReportSize + 1] = "";
    int shown = (data && length > 0) ? (length < kReportSize ? length : kReportSize) : 0;
    for (int i = 0; i < shown; ++i)
        std::snprintf(bytes + 3 * i, sizeof bytes - 3 * i, " %02X", static_cast<const uint8_t*>(data)[i]);
    const char* suffix = outcome == Queueing::Queued  ? ""
                         : outcome == Queueing::Refused ? "**** Unsupported Class!"
                                                        : "**** FAILED: buffer full!";
    LogLineF("Device #%d Write: Class %02X, Cmd %04X, Indx %d, Data {%s }%s", static_cast<int>(d->deviceNumber), cls,
             cmd, index, bytes, suffix);
}

}  // namespace

// One message into one device's queue: inline in the broadcast's loop, where
// a refresh queues dozens of them.
[[gnu::always_inline]] inline void QueueOne(HidDevice* d, uint8_t cls, uint16_t cmd, uint8_t index, const void* data,
                                            int length) {
    const ClassLayout layout = kLayouts[cls];
    if (!Supported(d, layout.set, cmd)) return;
    Queueing outcome;
    {
        WriteChannel& w = d->write;
        const bool leave = EnterWriteLock(d);
        uint32_t next = (w.head + 1) % kQueueSlots;
        if (next == w.tail) {
            // Drop this one and everything waiting: the device starts over
            // from an empty queue.
            // A start request is the exception: nothing re-sends it, and a
            // device that never gets it is never started.
            outcome = Queueing::Full;
            DiscardAllButStartRequests(w);
            // The outputs discarded are lost as a failed write's are: once
            // the device takes reports again it is blanked and refreshed,
            // rather than left showing what it last got until each output
            // happens to change.
            NoteMissed(d, kMissedOutput);
            if (IsStartRequest(cls, cmd) && (w.head + 1) % kQueueSlots != w.tail &&
                FillSlot(w.slots[w.head], layout.form, cls, cmd, index, data, length))
                w.head = (w.head + 1) % kQueueSlots;
        } else if (FillSlot(w.slots[w.head], layout.form, cls, cmd, index, data, length)) {
            outcome = Queueing::Queued;
            w.head = next;
        } else {
            outcome = Queueing::Refused;
        }
        if (leave) plat::LockLeave(&w.lock);
    }
    if (outcome == Queueing::Queued && !Flag(kLogComms | kLogData | kLogTxData)) return;
    LogQueueing(d, cls, cmd, index, data, length, outcome);
}

void QueueDeviceMessage(HidDevice* d, uint8_t cls, uint16_t cmd, uint8_t index, const void* data, int length) {
    QueueOne(d, cls, cmd, index, data, length);
}

// Beside the queue rather than with the other builders, so that the loop
// queues without a call a device.
void OutputBroadcast(uint8_t cls, uint16_t cmd, uint8_t index, const void* data, int length) {
    // The service thread broadcasts too: walk under the list lock (held
    // for the whole of an output batch).
    if (OutputBatchHoldList()) {
        for (HidDevice* d = g_devices.head; d; d = d->next) QueueOne(d, cls, cmd, index, data, length);
        return;
    }
    plat::LockEnter(&g_devices.listLock);
    for (HidDevice* d = g_devices.head; d; d = d->next) QueueOne(d, cls, cmd, index, data, length);
    plat::LockLeave(&g_devices.listLock);
}

void DropQueuedMessages(HidDevice* d) {
    WriteChannel& w = d->write;
    Locked hold(&w.lock);
    w.head = w.tail = 0;
}

void OutputBatchBegin() {
    s_batch.listHeld = false;
    s_batch.held = 0;
    t_inBatch = true;
}

void OutputBatchEnd() {
    t_inBatch = false;
    for (int i = s_batch.held - 1; i >= 0; --i) {
        WriteChannel& w = s_batch.devices[i]->write;
        w.heldByBatch = false;
        plat::LockLeave(&w.lock);
    }
    s_batch.held = 0;
    if (s_batch.listHeld) plat::LockLeave(&g_devices.listLock);
    s_batch.listHeld = false;
}

bool OutputBatchHoldList() {
    if (!t_inBatch) return false;
    if (!s_batch.listHeld) {
        plat::LockEnter(&g_devices.listLock);
        s_batch.listHeld = true;
    }
    return true;
}

void BringBackInStep() {
    // Cleared first: a device that misses a report during the walk sets it
    // again, and so does each one left out of step.
    g_devices.reportsMissed.store(0);
    const uint32_t now = nowMs.load();
    for (HidDevice* d = g_devices.head; d; d = d->next) {
        uint32_t bits = d->outOfStep.load();
        const uint32_t missed = bits & (kMissedStartRequest | kMissedOutput);
        if (missed == 0) continue;
        g_devices.reportsMissed.store(1);
        // Only what is acted on is taken, and only as it was read here: a
        // report the write thread loses meanwhile is looked at next frame.
        auto take = [&](uint32_t taken) {
            const uint32_t left = missed & ~taken;
            return d->outOfStep.compare_exchange_strong(bits, left ? bits & ~taken : 0u);
        };
        // A device that answered a later start request needs none; one that
        // has not answered since, or still holds its place in the start
        // sequence, would otherwise never be started (nor the devices
        // waiting behind it).
        const bool waitsForAnswer = !(d->deviceFlags & kDeviceInitialised) || d->countedFirst || d->countedSecond;
        if (bits & kWroteSince) {
            // Writes work again.
            const bool outputsDue =
                (missed & kMissedOutput) && (!d->outputsResent || now - d->outputsResentMs >= kOutputsResendQuietMs);
            const uint32_t taken = (missed & kMissedStartRequest) | (outputsDue ? kMissedOutput : 0u);
            if (taken == 0 || !take(taken)) continue;
            d->probeArmed = false;
            d->probeDelayMs = kProbeFirstMs;
            if ((taken & kMissedStartRequest) && waitsForAnswer) SendStartRequest(d);
            // Lost lamps, displays or blankings: the device is taken back as
            // a newly started one is - blanked, then every output again (with
            // the bus powered; the battery's own lamps at once). One not
            // started yet gets that at its answer.
            if (outputsDue && (d->deviceFlags & kDeviceInitialised)) {
                d->outputsResent = true;
                d->outputsResentMs = now;
                ResetDeviceOutputs(d, 1);
                g_outputs.newDeviceRefresh = true;
            }
            continue;
        }
        // Nothing has gone through since: after a while the device is tried
        // again - with the start request it lost (a device never started is
        // sent nothing else), else with a keep-alive, which it takes at any
        // time.
        if (!d->probeArmed) {
            if (d->probeDelayMs == 0) d->probeDelayMs = kProbeFirstMs;
            d->probeAtMs = now + d->probeDelayMs;
            d->probeArmed = true;
        }
        if (static_cast<int32_t>(now - d->probeAtMs) < 0) continue;
        // A report still queued tries the device anyway; so does nothing
        // while the writes are paused.
        if (!QueueEmpty(d) || g_start.writesPaused.load() != 0) continue;
        if ((missed & kMissedStartRequest) && !take(kMissedStartRequest)) continue;
        d->probeArmed = false;
        if (d->probeDelayMs < kProbeLongestMs) d->probeDelayMs *= 2;
        if ((missed & kMissedStartRequest) && waitsForAnswer)
            SendStartRequest(d);
        else
            QueueDeviceMessage(d, kClassMetaData, kMetaKeepAlive, 0, nullptr, 0);
    }
}

void ReadThread(void* arg) {
    HidDevice* d = static_cast<HidDevice*>(arg);
    plat::ThreadRaisePriority();
    d->read.running = 1;
    ThreadLine("Read", "started", d);
    while (!d->stopRequested) {
        ReadPump(d);
        if (d->stopRequested) break;
        plat::SleepMs(kPumpIdleMs);
    }
    ThreadLine("Read", "ended", d);
    // The read thread finishes last, after the write thread.
    while (d->write.running) plat::SleepMs(kWriterWaitMs);
    d->read.running = 0;
}

void WriteThread(void* arg) {
    HidDevice* d = static_cast<HidDevice*>(arg);
    d->write.running = 1;
    ThreadLine("Write", "started", d);
    while (!d->stopRequested)
        if (SendNextReport(d)) plat::SleepMs(kWriteIntervalMs);
    ThreadLine("Write", "ended", d);
    d->write.running = 0;
}

bool StartDeviceThreads(HidDevice* d) {
    d->read.running = 0;
    d->write.running = 0;
    plat::LockInit(&d->read.startLock);
    plat::LockInit(&d->write.sendLock);
    plat::LockInit(&d->read.lock);
    plat::LockInit(&d->write.lock);
    d->read.io = plat::HidIoCreate();
    d->write.io = plat::HidIoCreate();
    if (!d->read.io || !d->write.io) return false;
    d->read.thread = plat::ThreadStart(ReadThread, d);
    d->write.thread = plat::ThreadStart(WriteThread, d);
    return d->read.thread && d->write.thread;
}

}  // namespace corv
