// One attached Halvex device, the device list, and the device layer's
// entry points.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace corv {

constexpr int kRingSize = 1024;
constexpr int kMaxInputReport = 128;   // also the spill area past the ring's end
constexpr int kMaxInputRead = 1024;    // longest input report the read thread takes in
constexpr int kQueueSlots = 256;
constexpr int kReportSize = 21;
constexpr int kMaxOutputReport = 1024;  // longest output report the write thread sends
constexpr int kDevicePathMax = 260;
constexpr int kDeviceStringMax = 128;

// Output item classes of the device protocol.
enum : uint8_t {
    kClassAnnunciator = 6,
    kClassIndicator = 7,
    kClassIlluminator = 8,
    kClassActuator = 9,
    kClassCircuitBreaker = 10,
    kClassAnalogDisplay = 11,
    kClassDigitalDisplay = 12,
    kClassMetaData = 0xFF,
};

// deviceFlags bits set at run time.
enum : uint16_t {
    kSupportedListReceived = 0x01,
    kCanBeBlanked = 0x08,
    kDeviceInitialised = 0x40,
    // What the device earned by answering; a refresh of a known device keeps it.
    kRunTimeFlags = kSupportedListReceived | kCanBeBlanked | kDeviceInitialised,
};

// outOfStep bits: what a device missed since it was last in step, set by
// its write thread; the frame brings it back (BringDevicesBackInStep).
enum : uint32_t {
    kMissedStartRequest = 0x01,  // a start request could not be sent
    kMissedOutput = 0x02,        // a lamp, display or other output report could not be sent
    kWroteSince = 0x04,          // a report went through after the miss: writes work again
};

// supportedItems sets, in this order.
enum SupportedSet { kSetDigitalDisplay, kSetIndicator, kSetActuator, kSetAnnunciator, kSetIlluminator, kSupportedSets };

struct ReadChannel {
    plat::RecursiveLock lock;    // the read thread's; the input pump takes no
                                 // lock: head and tail are published atomically
                                 // (release, acquire) after the bytes they cover
    plat::ThreadHandle thread;
    std::atomic<uint32_t> running;
    uint32_t head;               // moved only by the read thread
    uint32_t tail;               // moved only by the consumer
    plat::HidIo io;
    // Held from taking the device's handle until the read has started on it,
    // and by a refresh while it swaps the handle: the old one is never
    // closed under a read about to start on it.
    plat::RecursiveLock startLock;
    uint8_t ring[kRingSize + kMaxInputReport];
    // A report longer than the ring keeps of it is read whole here first:
    // Windows reads a device only through a buffer of its full report length.
    uint8_t whole[kMaxInputRead];
};

struct WriteChannel {
    plat::RecursiveLock lock;    // guards head, tail and the slots
    plat::ThreadHandle thread;
    std::atomic<uint32_t> running;
    uint32_t head;
    uint32_t tail;
    plat::HidIo io;
    // Held for a whole send on the device's handle, a pending write's wait
    // included, and by a refresh while it swaps the handle: a report under
    // way is never cut off by the old handle's close.
    plat::RecursiveLock sendLock;
    uint8_t slots[kQueueSlots][kReportSize];
    uint8_t report[kMaxOutputReport];  // the report being sent, padded with zeros
    // The output batch holds the lock (see OutputBatchBegin); read and
    // written only by the thread running the batch, under the lock.
    bool heldByBatch;
};

struct HidDevice {
    HidDevice* next;
    std::atomic<plat::HidHandle> handle;
    uint32_t typeNumber;
    // Atomic: a second arrival for the device re-reads its caps while its
    // threads run.
    std::atomic<uint16_t> inputReportLength;  // what the ring keeps of each report, at most 128
    std::atomic<uint16_t> inputReadLength;    // the device's own input report length, read whole
    std::atomic<uint16_t> featureReportLength;
    std::atomic<uint16_t> outputReportLength;
    uint32_t deviceNumber;
    // Names the hardware now behind the record to what its messages hold
    // down (held levers and buttons, recorded positions, the trims): renewed
    // when the device is found plugged in anew unheard, so that nothing the
    // panel before it held is taken for the new one's. Frame thread only.
    uint32_t holder;
    std::atomic<uint32_t> stopRequested;
    ReadChannel read;
    WriteChannel write;
    char path[kDevicePathMax];
    char manufacturer[kDeviceStringMax];
    char product[kDeviceStringMax];
    uint16_t deviceFlags;
    // Counted in pendingFirst / pendingSecond and not yet given back (by its
    // answer to a start request, or by its removal).
    bool countedFirst;
    bool countedSecond;
    // Its removal came while removals were held (inside a frame); and it was
    // plugged back after that, within the same hold.
    bool removalHeld;
    bool arrivalHeld;
    std::atomic<uint32_t> readCount;
    uint32_t readCountAtLastLog;
    std::atomic<uint32_t> outOfStep;  // kMissed*, kWroteSince
    // When a device that missed reports is tried again, nothing having gone
    // through since, and how long the wait after that one. Frame thread only.
    bool probeArmed;
    uint32_t probeAtMs;
    uint32_t probeDelayMs;
    // When its outputs were last sent again after a loss.
    bool outputsResent;
    uint32_t outputsResentMs;
    uint32_t supportedItems[kSupportedSets][8];
};

struct DeviceListState {
    HidDevice* head;              // newest first
    uint32_t deviceCounter;
    void* notificationWindow;
    void* registration;
    plat::RecursiveLock listLock;  // held for each walk by other threads, and while linking or unlinking
    uint32_t removals;            // devices taken out of the list so far, and devices found plugged in anew
    uint32_t holders;             // the last HidDevice::holder given
    bool removalsHeld;            // a frame runs: a removal waits for its end
    // Set by a write thread when its device missed a report: the frame looks
    // at the devices' outOfStep words only then, not on every frame.
    std::atomic<uint32_t> reportsMissed;
};

extern DeviceListState g_devices;

// Holds the device list's lock for a scope.
struct DeviceListLock {
    DeviceListLock() { plat::LockEnter(&g_devices.listLock); }
    ~DeviceListLock() { plat::LockLeave(&g_devices.listLock); }
    DeviceListLock(const DeviceListLock&) = delete;
    DeviceListLock& operator=(const DeviceListLock&) = delete;
};

// Start-sequence state shared with the message protocol.
struct StartState {
    bool devicesReady;
    int pendingFirst;
    int pendingSecond;
    std::atomic<uint8_t> writesPaused;  // read by every write thread
    uint32_t pausedBy;  // deviceNumber whose FlowControl set writesPaused; 0 when not paused
};

extern StartState g_start;

// Counts the device in pendingFirst / pendingSecond unless it already holds
// that count: a device is counted at most once per group.
void CountFirst(HidDevice* device);
void CountSecond(HidDevice* device);
// The device answered a start request, or is going away: it gives back the
// counts it holds; a count that reaches 0 starts the next group.
void GiveBackCounts(HidDevice* device);

// Whether a device of this number is in the list (frame thread).
bool DeviceAttached(uint32_t deviceNumber);
// Whether the hardware a HidDevice::holder names is still in the list
// (frame thread).
bool HolderAttached(uint32_t holder);
// Ends the pause of the writes when the device numbered deviceNumber set it,
// or whoever set it when deviceNumber is 0.
void EndPauseOf(uint32_t deviceNumber);

void DeviceLayerInit();   // once per process: the list lock
void ResetDeviceLayer();  // back to load-time values (tests)

void ScanDevices();
void ExamineDevicePath(const char* path);
int AddDevice(uint32_t typeNumber, uint16_t flags, plat::HidHandle handle, const char* path, int rowIndex);
bool ReadDeviceCaps(HidDevice* device);
void LogDeviceStrings(plat::HidHandle handle, HidDevice* device, int rowIndex);
// Removes and closes the device with that path; returns the device handle it
// closed (or will close, when removals are held), or null when no device had
// the path.
plat::HidHandle RemoveDeviceByPath(const char* path);
// Around the frame: the input pump walks the list and holds device records,
// and a call into the interface module inside it may pump sent messages,
// device-change notices among them. While held, a removal only marks its
// device; the release carries out every marked one (and examines again a
// path that was plugged back meanwhile).
void HoldDeviceRemovals();
void ReleaseDeviceRemovals();
void CloseDevice(HidDevice* device);
void OnDeviceChange(uintptr_t event, uint32_t deviceType, const char* path);

// Device I/O.
// An output batch: while one is open on a thread, that thread's messages
// take the device list lock and each device's write lock once, at the first
// message that needs them, and keep them until the batch ends, instead of
// taking and leaving them for every report. Queues, order and log lines are
// as without the batch; the write threads wait for the locks until it ends.
// Only the frame's output refresh opens one, and never two at once; other
// threads, and the frame outside the batch, lock as before. Lock order holds:
// the list lock is always taken before a write lock.
void OutputBatchBegin();
void OutputBatchEnd();
// Holds the device list lock for the batch; false when no batch is open on
// this thread (the caller locks for itself).
bool OutputBatchHoldList();
// Opens a batch for a scope.
struct OutputBatch {
    OutputBatch() { OutputBatchBegin(); }
    ~OutputBatch() { OutputBatchEnd(); }
    OutputBatch(const OutputBatch&) = delete;
    OutputBatch& operator=(const OutputBatch&) = delete;
};
void QueueDeviceMessage(HidDevice* device, uint8_t cls, uint16_t cmd, uint8_t index, const void* data, int length);
// Empties the device's output queue (reports not yet taken by its write
// thread are not sent).
void DropQueuedMessages(HidDevice* device);
// The supportedItems set of an output class, or -1 for classes not filtered.
int SupportedSetOf(uint8_t cls);
bool ItemSupported(const HidDevice* device, uint8_t cls, uint16_t item);
bool StartDeviceThreads(HidDevice* device);
// Once a frame: a device that missed reports is brought back in step once a
// report to it goes through again - a lost start request sent again, a
// device that lost outputs blanked and refreshed as a newly started one.
// Until then it is tried again (the start request, else a keep-alive) after
// a wait that grows while its writes keep failing.
void BringBackInStep();
inline void BringDevicesBackInStep() {
    if (g_devices.reportsMissed.load() != 0) BringBackInStep();
}
void ReadThread(void* device);
void WriteThread(void* device);

}  // namespace corv
