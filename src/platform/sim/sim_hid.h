// Controls of the simulated HID devices, device-change notifications and
// device threads: what a test uses to plug panels in and out, feed them input,
// see what the driver sent them, and check on the threads serving them.
//
// Time on the simulation. What follows is the free-threaded mode; in the
// scheduled mode (sim_sched.h, the default) the same calls move the clock to
// the same stops, but the threads run one at a time and nothing waits in
// real time: a move of the clock, a join, FeedInput, PlugDevice,
// UnplugDevice, Settle and WaitFor let every other thread run until it
// blocks, and the clock moves only when nobody can run.
//
// The host thread is the one that called
// sim::Reset() last (before any reset, the process's main thread). Only it
// moves the virtual clock: sim::Advance, sim::SetNow, its own plat::SleepMs
// (which runs no timers) and its plat::ThreadJoin. plat::SleepMs on any other
// thread blocks until the clock has moved by that much from the call.
//
// A forward move on the host stops at every sleeper's due time on the way and
// at each stop waits - up to 100 ms of real time - until every thread started
// by plat::ThreadStart is blocked again (asleep towards a later time, or in
// HidReadFinish on a read still in flight) or has ended. So Advance(100) gives
// a 20 ms loop five turns, each at its own virtual time, and when the call
// returns the threads are done with that moment. FeedInput, PlugDevice and
// UnplugDevice wait the same way for the threads they woke.
//
// A host-side plat::ThreadJoin moves the clock 1 ms at a time, waiting up to
// 2 ms of real time per step for the threads to block or end, until the
// thread has ended or timeoutMs of virtual time has gone. Off the host it
// waits timeoutMs of real time and leaves the clock alone.
//
// Set back (SetNow to an earlier tick, a reset), the clock leaves every
// sleeper the time it had left. sim::Reset pulls every device first (failing
// reads in flight), then, should threads still be running - a driver that did
// not stop them - moves the clock on for up to a second of real time to let
// them end, and leaves whatever is still running to LiveThreads().
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace sim {

// ---- devices -------------------------------------------------------------------
struct VirtualDevice {
    std::string path;  // e.g. "\\\\?\\hid#vid_0689&pid_b200#1"
    uint16_t vendorId = 0x0689, productId = 0xB200, version = 0x0100;
    uint16_t inputReportLength = 64, outputReportLength = 21, featureReportLength = 0;
    // "" = the device has none. A USB string holds at most 126 characters;
    // asked through a buffer too small for all of it and its terminator, the
    // call fails, as Windows' HidD_Get...String do.
    std::string manufacturer = "Halvex", product = "Panel", serial = "0001";
    // SetupAPI cannot tell the size of this interface's detail: the size
    // query gives 0.
    bool failDetailSize = false;
    bool failOpen = false;
    uint32_t openError = 5;  // ERROR_ACCESS_DENIED, as a keyboard answers
    bool failAttributes = false;
    uint32_t attributesError = 31;
    bool failCaps = false;
    bool failSetFeature = false;
    uint32_t setFeatureError = 31;
    enum class Write { Done, Pending, Fails } write = Write::Done;
    uint32_t writeError = 31;
    // Every read started on the device waits, before it goes in flight,
    // until a cancel is made on its operation: the reading thread passed its
    // last look at a stop flag just before a close cancelled, and its read
    // goes out after the cancel. Pulling the device or closing the handle
    // fails the waiting start instead. (A device with this set never sends.)
    bool readStartsAfterCancel = false;
};

// Windows error codes the simulated devices answer with.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorBusy = 170;  // a second read started on a HidIo still in flight
constexpr uint32_t kErrorDeviceNotConnected = 1167;
// A read through a buffer shorter than the device's input report, or a
// feature report shorter than its feature report: Windows' HID class driver
// refuses both at once, and so does the simulation.
constexpr uint32_t kErrorInvalidUserBuffer = 1784;
constexpr uint32_t kErrorInvalidWindowHandle = 1400;

// Called on the writing thread at the start of every HidWriteStart, before
// the handle is looked at, to hold a writer between taking its handle and
// using it. Empty to remove; set it only while no device writes.
void SetWriteStartHook(std::function<void()> hook);

// Input reports a device holds while nobody reads; like the HID class
// driver's default ring, a full queue drops its oldest report. A
// plat::HidSetInputBuffers on one of its handles sets another count.
constexpr size_t kInputQueueLimit = 32;
// Output and feature reports kept per device; beyond that the oldest go.
constexpr size_t kCaptureLimit = 65536;

// Plugs a device in (at the end of the enumeration order). Plugging a path
// that is already present replaces that device as if it had been pulled out
// silently first. notify: when a notification window exists and is
// registered, its handler gets DBT_DEVICEARRIVAL for the path, on the
// calling thread.
void PlugDevice(const VirtualDevice& device, bool notify = true);
// Pulls a device out: pending reads on it fail with 1167, later opens with 2,
// later reads, writes and queries with 1167; then, if notify, the handler
// gets DBT_DEVICEREMOVECOMPLETE. Its captures stay readable until it is
// plugged again or the sim is reset.
void UnplugDevice(const std::string& path, bool notify = true);
// One input report: completes the oldest pending read on the device
// (min(read length, report size) bytes), or waits for the next read start,
// which then finishes at once. Ignored for a device that is not plugged in.
void FeedInput(const std::string& path, const std::vector<uint8_t>& report);
// The same for the feature reports of the device under path.
std::vector<std::vector<uint8_t>> FeatureReportsFrom(const std::string& path, uint64_t from, uint64_t* next);
// Reports a device-side fault made late whose time has come go to their
// devices now (the runner calls it every frame).
void ReleaseLateInput();
// Every write started on the device (length bytes each, also the pending
// ones), in order; and every successful feature report.
std::vector<std::vector<uint8_t>> OutputReports(const std::string& path);
std::vector<std::vector<uint8_t>> FeatureReports(const std::string& path);
// The output reports of the device under path from write number `from` on
// (its writes counted from 0 since it was plugged), oldest first, without
// those the capture limit has already dropped; *next gets the number the
// next write will have. For a caller following a long run a piece at a time.
std::vector<std::vector<uint8_t>> OutputReportsFrom(const std::string& path, uint64_t from, uint64_t* next);
// Whether a device-side fault made the plugged device stop answering.
bool DeviceStoppedAnswering(const std::string& path);
// Input reports the device holds that no read has taken yet.
size_t InputWaiting(const std::string& path);
// Handles opened since the last reset and not closed yet: on any device
// plugged in under path (also one pulled out since); on all devices.
int OpenHandles(const std::string& path);
int OpenHandlesTotal();
// A read is in flight on the device.
bool ReadPending(const std::string& path);
// Whether the handle is open on the device plugged in under path now (false
// for one opened on an earlier plug of it, which the pull left dead).
bool HandleReaches(plat::HidHandle handle, const std::string& path);

// ---- device-change notification -------------------------------------------------
// The driver's notification window, or null; whether it is registered.
// There is one window at a time: a second NotifyWindowCreate before
// NotifyWindowDestroy fails. Destroying the window leaves the registration
// alone (undoing it is NotifyUnregister's job).
void* NotificationWindow();
bool NotificationRegistered();
// The next NotifyRegister fails with this error.
void FailNotifyRegister(uint32_t error);
// A raw WM_DEVICECHANGE as the window procedure receives it (an empty path is
// passed as null); nothing happens without a window.
void DeliverDeviceChange(uintptr_t event, uint32_t deviceType, const std::string& path);

// ---- threads --------------------------------------------------------------------
// Windows wakes a sleeping thread only at a tick of its timer (every 15.6 ms
// unless a program asks for finer): a sleep on a thread started by
// plat::ThreadStart lasts until the first multiple of resolutionMs at or
// after its due time. 1 (the default, also after a reset) wakes it exactly.
void SetTimerResolution(uint32_t resolutionMs);

// Polls condition with short real waits until it holds or realTimeoutMs of
// real time have passed; its last answer.
bool WaitFor(const std::function<bool()>& condition, uint32_t realTimeoutMs = 5000);
// Threads started by plat::ThreadStart that have not ended yet.
int LiveThreads();
// Handles plat::ThreadStart gave that plat::ThreadClose has not closed yet.
int OpenThreadHandles();
// Waits, up to realTimeoutMs of real time, until every thread started by
// plat::ThreadStart is blocked until the clock moves or a read completes, or
// has ended; whether that happened. (Moving the clock on the host, FeedInput,
// PlugDevice and UnplugDevice already do this, with a 100 ms cap.)
bool Settle(uint32_t realTimeoutMs = 5000);
// For a thread handle not yet closed: whether the thread asked for a raised
// priority, and the plat::CurrentThreadId it runs under.
bool RaisedPriority(plat::ThreadHandle thread);
uint32_t ThreadIdOf(plat::ThreadHandle thread);
// The plat::CurrentThreadId of the host thread.
uint32_t HostThreadId();

}  // namespace sim
