// HID devices and device-change notification on the simulated platform.
//
// A device is a record per plug: pulling a panel out and plugging it in again
// gives a new record, so a handle opened before stays dead, as on Windows,
// where the old handle never comes back to life. Everything sits under one
// mutex; a read in flight waits on one condition variable until a report,
// a cancel, a close or an unplug completes it (in the scheduled mode, for
// its turn, woken with the operation as the key). A scheduled thread gives
// up its turn only with that mutex let go.
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/platform.h"
#include "platform/sim/sim_clock.h"
#include "platform/sim/sim_faults.h"
#include "platform/sim/sim_hid.h"

namespace sim {
namespace {

struct Io;

struct Device {
    VirtualDevice traits;
    bool plugged = true;
    std::deque<std::vector<uint8_t>> input;  // reports waiting for a read
    size_t inputLimit = kInputQueueLimit;     // HidSetInputBuffers changes it
    std::deque<Io*> reads;                   // reads in flight, oldest first
    std::deque<Io*> held;                    // read starts waiting for a cancel (readStartsAfterCancel)
    std::deque<std::vector<uint8_t>> outputs;
    uint64_t outputsWritten = 0;  // every capture into outputs, also those dropped since
    std::deque<std::vector<uint8_t>> features;
    uint64_t featuresWritten = 0;  // every capture into features, also those dropped since
    // Device-side faults: a device that stopped answering sends nothing
    // more; reports that come late wait here, in order, until their time.
    bool mute = false;
    std::deque<std::pair<uint32_t, std::vector<uint8_t>>> late;
};

struct Handle {
    Device* device = nullptr;  // null once a reset has dropped the device
};

struct Io {
    enum class State { Idle, InFlight, Completed } state = State::Idle;
    // A read start held back until a cancel (readStartsAfterCancel): Waiting,
    // then GoOn (a cancel came) or Fail (the device or the handle went).
    enum class Hold { None, Waiting, GoOn, Fail } hold = Hold::None;
    uint32_t holdError = 0;
    // While in flight:
    Handle* handle = nullptr;
    Device* device = nullptr;
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    bool blockedReader = false;  // a device thread waits for it in HidReadFinish
    // Once completed:
    bool ok = false;
    uint32_t count = 0;
    uint32_t error = 0;
};

struct Enumeration {
    std::vector<std::string> paths;
    std::vector<bool> sizeUnknown;  // failDetailSize, per member
};

struct HidState {
    std::mutex mutex;
    std::condition_variable readDone;
    // Every device plugged since the reset, in plug order; for a path, the
    // last one is the current one.
    std::vector<std::unique_ptr<Device>> devices;
    // Open handles, also those that outlived a reset (their device is null).
    std::vector<std::unique_ptr<Handle>> handles;
    bool windowExists = false;
    plat::DeviceChangeHandler handler = nullptr;
    bool registered = false;
    uint32_t failRegister = 0;
    std::function<void()> writeStartHook;
};

// Never destroyed: a device thread the driver failed to stop may still be
// inside a read while the process exits.
HidState& H() {
    static HidState* state = new HidState;
    return *state;
}

// Their addresses are the tokens handed out for the window and registration.
int s_windowTag;
int s_registrationTag;

// Device paths are names in the Windows object space: case does not matter.
bool SamePath(const std::string& a, const char* b) { return detail::SameNameNoCase(a, b); }

// The latest record under path, plugged or not.
Device* Latest(const std::string& path) {
    auto& devices = H().devices;
    for (auto it = devices.rbegin(); it != devices.rend(); ++it)
        if (SamePath((*it)->traits.path, path.c_str())) return it->get();
    return nullptr;
}

Device* Plugged(const char* path) {
    auto& devices = H().devices;
    for (auto it = devices.rbegin(); it != devices.rend(); ++it)
        if ((*it)->plugged && SamePath((*it)->traits.path, path)) return it->get();
    return nullptr;
}

Handle* FindHandle(plat::HidHandle device) {
    for (auto& h : H().handles)
        if (h.get() == device) return h.get();
    return nullptr;
}

// The device behind a handle, when it is still there to talk to.
Device* Reachable(Handle* handle) {
    return handle && handle->device && handle->device->plugged ? handle->device : nullptr;
}

void Complete(Io* io, bool ok, uint32_t count, uint32_t error) {
    auto& reads = io->device->reads;
    reads.erase(std::remove(reads.begin(), reads.end(), io), reads.end());
    io->state = Io::State::Completed;
    if (io->blockedReader) {
        io->blockedReader = false;
        detail::ReaderReleased();
    }
    io->handle = nullptr;
    io->device = nullptr;
    io->buffer = nullptr;
    io->ok = ok;
    io->count = count;
    io->error = error;
    H().readDone.notify_all();
    detail::SchedWake(io);
}

uint32_t CopyReport(Io* io, const std::vector<uint8_t>& report) {
    uint32_t n = std::min<uint32_t>(io->length, static_cast<uint32_t>(report.size()));
    if (n) std::memcpy(io->buffer, report.data(), n);
    return n;
}

void FailAll(Device* device, uint32_t error) {
    while (!device->reads.empty()) Complete(device->reads.front(), false, 0, error);
}

// Ends the wait of a held read start.
void Release(Io* io, Io::Hold outcome, uint32_t error) {
    auto& held = io->device->held;
    held.erase(std::remove(held.begin(), held.end(), io), held.end());
    io->hold = outcome;
    io->holdError = error;
    if (io->blockedReader) {
        io->blockedReader = false;
        detail::ReaderReleased();
    }
    H().readDone.notify_all();
    detail::SchedWake(io);
}

void Pull(Device* device) {
    device->plugged = false;
    device->input.clear();
    device->late.clear();
    while (!device->held.empty()) Release(device->held.front(), Io::Hold::Fail, kErrorDeviceNotConnected);
    FailAll(device, kErrorDeviceNotConnected);
}

void Capture(std::deque<std::vector<uint8_t>>& list, const void* data, uint32_t length) {
    if (list.size() >= kCaptureLimit) list.pop_front();
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    list.emplace_back(bytes, bytes + length);
}

std::vector<std::vector<uint8_t>> Copy(const std::deque<std::vector<uint8_t>>& list) {
    return std::vector<std::vector<uint8_t>>(list.begin(), list.end());
}

// Hands one report to the device's reader: the oldest read in flight takes
// it, or it waits in the device's queue. With the lock held.
void Deliver(Device* d, const std::vector<uint8_t>& report) {
    if (d->reads.empty()) {
        if (d->input.size() >= d->inputLimit) d->input.pop_front();
        d->input.push_back(report);
        return;
    }
    Io* io = d->reads.front();
    Complete(io, true, CopyReport(io, report), 0);
}

// A device pulled out by a fault inside a platform call: its removal is
// told by the host, as Windows' message loop would tell it.
void PullByFault(Device* d) {
    Pull(d);
    fault::NotePulled(d->traits.path);
}

// How late a late report comes.
constexpr uint32_t kLateMs = 500;
constexpr uint8_t kMetaDataClass = 0xFF;  // the class byte of the start conversation's reports

// The handler to call once the lock is gone (it may well enumerate and open).
plat::DeviceChangeHandler HandlerIfRegistered() {
    HidState& s = H();
    return s.windowExists && s.registered ? s.handler : nullptr;
}

}  // namespace

namespace detail {

void ResetDevices() {
    HidState& s = H();
    std::lock_guard<std::mutex> g(s.mutex);
    for (auto& d : s.devices) Pull(d.get());
    for (auto& h : s.handles) h->device = nullptr;
    s.devices.clear();
    s.windowExists = false;
    s.handler = nullptr;
    s.registered = false;
    s.failRegister = 0;
    s.writeStartHook = nullptr;
}

}  // namespace detail

void SetWriteStartHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> g(H().mutex);
    H().writeStartHook = std::move(hook);
}

void PlugDevice(const VirtualDevice& device, bool notify) {
    plat::DeviceChangeHandler handler;
    {
        std::lock_guard<std::mutex> g(H().mutex);
        if (Device* old = Plugged(device.path.c_str())) Pull(old);
        auto d = std::make_unique<Device>();
        d->traits = device;
        H().devices.push_back(std::move(d));
        handler = notify ? HandlerIfRegistered() : nullptr;
    }
    if (handler) handler(plat::kDbtDeviceArrival, plat::kDbtDevtypDeviceInterface, device.path.c_str());
    detail::SettleAfterDeviceChange();
}

void UnplugDevice(const std::string& path, bool notify) {
    plat::DeviceChangeHandler handler;
    {
        std::lock_guard<std::mutex> g(H().mutex);
        Device* d = Plugged(path.c_str());
        if (!d) return;
        Pull(d);
        handler = notify ? HandlerIfRegistered() : nullptr;
    }
    if (handler) handler(plat::kDbtDeviceRemoveComplete, plat::kDbtDevtypDeviceInterface, path.c_str());
    detail::SettleAfterDeviceChange();
}

void FeedInput(const std::string& path, const std::vector<uint8_t>& report) {
    {
        std::lock_guard<std::mutex> g(H().mutex);
        Device* d = Plugged(path.c_str());
        if (!d || d->mute) return;
        if (report.size() > 1 && report[1] == kMetaDataClass && fault::Fail(fault::Site::DevicePulledMidStart)) {
            PullByFault(d);
        } else if (fault::Fail(fault::Site::DeviceStopsAnswering)) {
            d->mute = true;
        } else {
            if (fault::Fail(fault::Site::DeviceJunk)) {
                std::vector<uint8_t> junk(report.size());
                for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(0x55 + 37 * i);
                Deliver(d, junk);
            }
            // A report behind a late one waits behind it.
            if (!d->late.empty() || fault::Fail(fault::Site::DeviceAnswersLate))
                d->late.emplace_back(detail::s_now.load() + kLateMs, report);
            else
                Deliver(d, report);
        }
    }
    detail::SettleAfterDeviceChange();
}

void ReleaseLateInput() {
    {
        std::lock_guard<std::mutex> g(H().mutex);
        const uint32_t now = detail::s_now.load();
        for (auto& d : H().devices)
            while (d->plugged && !d->late.empty() && static_cast<int32_t>(now - d->late.front().first) >= 0) {
                Deliver(d.get(), d->late.front().second);
                d->late.pop_front();
            }
    }
    detail::SettleAfterDeviceChange();
}

std::vector<std::vector<uint8_t>> OutputReports(const std::string& path) {
    std::lock_guard<std::mutex> g(H().mutex);
    Device* d = Latest(path);
    return d ? Copy(d->outputs) : std::vector<std::vector<uint8_t>>{};
}

namespace {
// The reports of list from number `from` on; list holds the last
// list.size() of `written` captures.
std::vector<std::vector<uint8_t>> CapturedFrom(const std::deque<std::vector<uint8_t>>& list, uint64_t written,
                                               uint64_t from) {
    std::vector<std::vector<uint8_t>> out;
    const uint64_t first = written - list.size();
    for (uint64_t n = from > first ? from : first; n < written; ++n) out.push_back(list[n - first]);
    return out;
}
}  // namespace

std::vector<std::vector<uint8_t>> OutputReportsFrom(const std::string& path, uint64_t from, uint64_t* next) {
    std::lock_guard<std::mutex> g(H().mutex);
    Device* d = Latest(path);
    if (next) *next = d ? d->outputsWritten : 0;
    return d ? CapturedFrom(d->outputs, d->outputsWritten, from) : std::vector<std::vector<uint8_t>>{};
}

std::vector<std::vector<uint8_t>> FeatureReportsFrom(const std::string& path, uint64_t from, uint64_t* next) {
    std::lock_guard<std::mutex> g(H().mutex);
    Device* d = Latest(path);
    if (next) *next = d ? d->featuresWritten : 0;
    return d ? CapturedFrom(d->features, d->featuresWritten, from) : std::vector<std::vector<uint8_t>>{};
}

bool DeviceStoppedAnswering(const std::string& path) {
    std::lock_guard<std::mutex> g(H().mutex);
    Device* d = Plugged(path.c_str());
    return d && d->mute;
}

size_t InputWaiting(const std::string& path) {
    std::lock_guard<std::mutex> g(H().mutex);
    Device* d = Latest(path);
    return d && d->plugged ? d->input.size() : 0;
}

std::vector<std::vector<uint8_t>> FeatureReports(const std::string& path) {
    std::lock_guard<std::mutex> g(H().mutex);
    Device* d = Latest(path);
    return d ? Copy(d->features) : std::vector<std::vector<uint8_t>>{};
}

int OpenHandles(const std::string& path) {
    std::lock_guard<std::mutex> g(H().mutex);
    int n = 0;
    for (auto& h : H().handles)
        if (h->device && SamePath(h->device->traits.path, path.c_str())) ++n;
    return n;
}

int OpenHandlesTotal() {
    std::lock_guard<std::mutex> g(H().mutex);
    int n = 0;
    for (auto& h : H().handles)
        if (h->device) ++n;
    return n;
}

bool HandleReaches(plat::HidHandle handle, const std::string& path) {
    std::lock_guard<std::mutex> g(H().mutex);
    const Handle* h = FindHandle(handle);
    const Device* d = Plugged(path.c_str());
    return h && d && h->device == d;
}

bool ReadPending(const std::string& path) {
    std::lock_guard<std::mutex> g(H().mutex);
    Device* d = Latest(path);
    return d && !d->reads.empty();
}

void* NotificationWindow() {
    std::lock_guard<std::mutex> g(H().mutex);
    return H().windowExists ? &s_windowTag : nullptr;
}

bool NotificationRegistered() {
    std::lock_guard<std::mutex> g(H().mutex);
    return H().registered;
}

void FailNotifyRegister(uint32_t error) {
    std::lock_guard<std::mutex> g(H().mutex);
    H().failRegister = error;
}

void DeliverDeviceChange(uintptr_t event, uint32_t deviceType, const std::string& path) {
    if (detail::Scheduled()) detail::SchedYield("the device-change delivery");
    plat::DeviceChangeHandler handler;
    {
        std::lock_guard<std::mutex> g(H().mutex);
        handler = H().windowExists ? H().handler : nullptr;
    }
    if (handler) handler(event, deviceType, path.empty() ? nullptr : path.c_str());
}

}  // namespace sim

namespace plat {

using sim::H;

HidEnumeration HidEnumBegin() {
    if (sim::fault::Fail(sim::fault::Site::HidEnumBegin)) return nullptr;
    auto* set = new sim::Enumeration;
    std::lock_guard<std::mutex> g(H().mutex);
    for (auto& d : H().devices)
        if (d->plugged) {
            set->paths.push_back(d->traits.path);
            set->sizeUnknown.push_back(d->traits.failDetailSize);
        }
    return set;
}

bool HidEnumMember(HidEnumeration set, uint32_t index, uint32_t* detailSize) {
    auto* e = static_cast<sim::Enumeration*>(set);
    if (!e || index >= e->paths.size() || sim::fault::Fail(sim::fault::Site::HidEnumMember)) return false;
    if (detailSize) *detailSize = e->sizeUnknown[index] ? 0 : static_cast<uint32_t>(4 + e->paths[index].size() + 1);
    return true;
}

const char* HidEnumDetail(HidEnumeration set, uint32_t index, void* block, uint32_t detailSize) {
    auto* e = static_cast<sim::Enumeration*>(set);
    if (!e || !block || index >= e->paths.size() || sim::fault::Fail(sim::fault::Site::HidEnumDetail)) return nullptr;
    const std::string& path = e->paths[index];
    const uint32_t need = static_cast<uint32_t>(4 + path.size() + 1);
    if (detailSize < need) return nullptr;
    char* bytes = static_cast<char*>(block);
    std::memcpy(bytes, &need, 4);
    std::memcpy(bytes + 4, path.c_str(), path.size() + 1);
    return bytes + 4;
}

void HidEnumEnd(HidEnumeration set) { delete static_cast<sim::Enumeration*>(set); }

HidHandle HidOpen(const char* path, uint32_t* error) {
    uint32_t dummy;
    if (!error) error = &dummy;
    std::lock_guard<std::mutex> g(H().mutex);
    sim::Device* d = path ? sim::Plugged(path) : nullptr;
    if (!d) {
        *error = sim::kErrorFileNotFound;
        return nullptr;
    }
    if (d->traits.failOpen) {
        *error = d->traits.openError;
        return nullptr;
    }
    if (sim::fault::Fail(sim::fault::Site::HidOpen)) {
        *error = 5;  // ERROR_ACCESS_DENIED: another program holds it
        return nullptr;
    }
    auto h = std::make_unique<sim::Handle>();
    h->device = d;
    H().handles.push_back(std::move(h));
    return H().handles.back().get();
}

void HidClose(HidHandle device) {
    std::lock_guard<std::mutex> g(H().mutex);
    auto& handles = H().handles;
    auto it = std::find_if(handles.begin(), handles.end(), [&](const auto& h) { return h.get() == device; });
    if (it == handles.end()) return;
    // A read still in flight through this handle fails rather than waiting
    // on a handle that no longer exists.
    if (sim::Device* d = (*it)->device) {
        std::vector<sim::Io*> mine;
        for (sim::Io* io : d->reads)
            if (io->handle == it->get()) mine.push_back(io);
        for (sim::Io* io : mine) sim::Complete(io, false, 0, sim::kErrorInvalidHandle);
        mine.clear();
        for (sim::Io* io : d->held)
            if (io->handle == it->get()) mine.push_back(io);
        for (sim::Io* io : mine) sim::Release(io, sim::Io::Hold::Fail, sim::kErrorInvalidHandle);
    }
    handles.erase(it);
}

// The device behind a handle, or null with the error Windows gives for a
// bad handle or a device that is gone. Called with the device lock held.
static sim::Device* DeviceOf(HidHandle device, uint32_t* error) {
    sim::Handle* h = sim::FindHandle(device);
    if (!h) {
        *error = sim::kErrorInvalidHandle;
        return nullptr;
    }
    sim::Device* d = sim::Reachable(h);
    if (!d) *error = sim::kErrorDeviceNotConnected;
    return d;
}

bool HidGetAttributes(HidHandle device, HidAttributes* attributes, uint32_t* error) {
    uint32_t dummy;
    if (!error) error = &dummy;
    std::lock_guard<std::mutex> g(H().mutex);
    sim::Device* d = DeviceOf(device, error);
    if (!d) return false;
    if (d->traits.failAttributes || sim::fault::Fail(sim::fault::Site::HidGetAttributes)) {
        *error = d->traits.failAttributes ? d->traits.attributesError : 31;
        return false;
    }
    *attributes = HidAttributes{d->traits.vendorId, d->traits.productId, d->traits.version};
    return true;
}

bool HidGetCaps(HidHandle device, HidCaps* caps) {
    std::lock_guard<std::mutex> g(H().mutex);
    sim::Device* d = sim::Reachable(sim::FindHandle(device));
    if (!d || d->traits.failCaps || sim::fault::Fail(sim::fault::Site::HidGetCaps)) return false;
    *caps = HidCaps{d->traits.inputReportLength, d->traits.outputReportLength, d->traits.featureReportLength};
    return true;
}

void HidGetString(HidHandle device, HidString which, int bufferBytes, char* out, int outSize) {
    if (!out || outSize <= 0) return;
    out[0] = '\0';
    std::lock_guard<std::mutex> g(H().mutex);
    sim::Device* d = sim::Reachable(sim::FindHandle(device));
    if (!d || sim::fault::Fail(sim::fault::Site::HidGetString)) return;
    const std::string& text = which == HidString::Manufacturer ? d->traits.manufacturer
                              : which == HidString::Product    ? d->traits.product
                                                               : d->traits.serial;
    // The HID class driver hands out a string whole or not at all: a wide
    // buffer without room for every character and the terminator fails the
    // call. The narrow result is then cut to out.
    size_t n = text.size();
    if (bufferBytes < 0 || (n + 1) * 2 > static_cast<size_t>(bufferBytes)) return;
    n = std::min<size_t>(n, static_cast<size_t>(outSize - 1));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

bool HidSetFeature(HidHandle device, const void* report, uint32_t length, uint32_t* error) {
    uint32_t dummy;
    if (!error) error = &dummy;
    std::lock_guard<std::mutex> g(H().mutex);
    sim::Device* d = DeviceOf(device, error);
    if (!d) return false;
    if (length < d->traits.featureReportLength) {
        *error = sim::kErrorInvalidUserBuffer;
        return false;
    }
    if (d->traits.failSetFeature || sim::fault::Fail(sim::fault::Site::HidSetFeature)) {
        *error = d->traits.failSetFeature ? d->traits.setFeatureError : 31;
        return false;
    }
    sim::Capture(d->features, report, length);
    ++d->featuresWritten;
    return true;
}

bool HidSetInputBuffers(HidHandle device, uint32_t count) {
    std::lock_guard<std::mutex> g(H().mutex);
    sim::Device* d = sim::Reachable(sim::FindHandle(device));
    if (!d || count < 2 || count > kHidInputBuffersMax) return false;
    d->inputLimit = count;
    while (d->input.size() > d->inputLimit) d->input.pop_front();
    return true;
}

HidIo HidIoCreate() { return sim::fault::Fail(sim::fault::Site::HidIoCreate) ? nullptr : new sim::Io; }

void HidIoDestroy(HidIo io) {
    auto* x = static_cast<sim::Io*>(io);
    if (!x) return;
    {
        std::lock_guard<std::mutex> g(H().mutex);
        if (x->state == sim::Io::State::InFlight) {
            auto& reads = x->device->reads;
            reads.erase(std::remove(reads.begin(), reads.end(), x), reads.end());
        }
        if (x->hold == sim::Io::Hold::Waiting) {
            auto& held = x->device->held;
            held.erase(std::remove(held.begin(), held.end(), x), held.end());
        }
    }
    delete x;
}

IoStart HidReadStart(HidHandle device, HidIo io, void* buffer, uint32_t length, uint32_t* count, uint32_t* error) {
    uint32_t dummy;
    if (!error) error = &dummy;
    if (!count) count = &dummy;
    auto* x = static_cast<sim::Io*>(io);
    const bool scheduled = sim::detail::Scheduled();
    if (scheduled) sim::detail::SchedYield("HidReadStart");
    std::unique_lock<std::mutex> lock(H().mutex);
    sim::Handle* h = sim::FindHandle(device);
    if (!h || !x) {
        *error = sim::kErrorInvalidHandle;
        return IoStart::Failed;
    }
    if (x->state == sim::Io::State::InFlight || x->hold == sim::Io::Hold::Waiting) {
        *error = sim::kErrorBusy;
        return IoStart::Failed;
    }
    sim::Device* d = sim::Reachable(h);
    if (!d) {
        *error = sim::kErrorDeviceNotConnected;
        return IoStart::Failed;
    }
    if (length < d->traits.inputReportLength) {
        *error = sim::kErrorInvalidUserBuffer;
        return IoStart::Failed;
    }
    if (sim::fault::Fail(sim::fault::Site::HidReadStart)) {
        *error = 31;  // ERROR_GEN_FAILURE
        return IoStart::Failed;
    }
    if (d->traits.readStartsAfterCancel) {
        x->hold = sim::Io::Hold::Waiting;
        x->handle = h;
        x->device = d;
        d->held.push_back(x);
        if (scheduled) {
            while (x->hold == sim::Io::Hold::Waiting)
                sim::detail::SchedWait(lock, x, "HidReadStart (held until a cancel)");
        } else {
            if (sim::detail::OnSimThread()) {
                x->blockedReader = true;
                sim::detail::ReaderBlocked();
            }
            H().readDone.wait(lock, [&] { return x->hold != sim::Io::Hold::Waiting; });
        }
        const sim::Io::Hold outcome = x->hold;
        x->hold = sim::Io::Hold::None;
        x->handle = nullptr;
        x->device = nullptr;
        if (outcome == sim::Io::Hold::Fail) {
            *error = x->holdError;
            return IoStart::Failed;
        }
        // The handle may have been closed since the cancel woke this start.
        h = sim::FindHandle(device);
        d = h ? sim::Reachable(h) : nullptr;
        if (!d) {
            *error = h ? sim::kErrorDeviceNotConnected : sim::kErrorInvalidHandle;
            return IoStart::Failed;
        }
    }
    x->state = sim::Io::State::Idle;
    x->buffer = static_cast<uint8_t*>(buffer);
    x->length = buffer ? length : 0;
    if (!d->input.empty()) {
        *count = sim::CopyReport(x, d->input.front());
        d->input.pop_front();
        x->buffer = nullptr;
        return IoStart::Done;
    }
    x->state = sim::Io::State::InFlight;
    x->handle = h;
    x->device = d;
    d->reads.push_back(x);
    // Pulled out with the read in flight: the read fails as it is waited for.
    if (sim::fault::Fail(sim::fault::Site::DevicePulledMidRead)) sim::PullByFault(d);
    *error = kErrorIoPending;
    return IoStart::Pending;
}

bool HidReadFinish(HidHandle, HidIo io, uint32_t* count, uint32_t* error) {
    uint32_t dummy;
    if (!error) error = &dummy;
    if (!count) count = &dummy;
    auto* x = static_cast<sim::Io*>(io);
    const bool scheduled = sim::detail::Scheduled();
    if (scheduled) sim::detail::SchedYield("HidReadFinish");
    std::unique_lock<std::mutex> lock(H().mutex);
    if (!x || x->state == sim::Io::State::Idle) {
        // Nothing was started on it: there is nothing to wait for.
        *error = kErrorIoIncomplete;
        return false;
    }
    if (sim::fault::Fail(sim::fault::Site::HidReadFinish)) {
        if (x->state == sim::Io::State::InFlight) sim::Complete(x, false, 0, 31);
        x->state = sim::Io::State::Idle;
        *error = 31;
        return false;
    }
    if (scheduled) {
        while (x->state != sim::Io::State::Completed) sim::detail::SchedWait(lock, x, "HidReadFinish");
    } else {
        if (x->state == sim::Io::State::InFlight && sim::detail::OnSimThread()) {
            x->blockedReader = true;
            sim::detail::ReaderBlocked();
        }
        H().readDone.wait(lock, [&] { return x->state == sim::Io::State::Completed; });
    }
    x->state = sim::Io::State::Idle;
    if (!x->ok) {
        *error = x->error;
        return false;
    }
    *count = x->count;
    return true;
}

IoStart HidWriteStart(HidHandle device, HidIo, const void* report, uint32_t length, uint32_t* error) {
    uint32_t dummy;
    if (!error) error = &dummy;
    if (sim::detail::Scheduled()) sim::detail::SchedYield("HidWriteStart");
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> g(H().mutex);
        hook = H().writeStartHook;
    }
    if (hook) hook();
    std::lock_guard<std::mutex> g(H().mutex);
    sim::Handle* h = sim::FindHandle(device);
    if (!h) {
        *error = sim::kErrorInvalidHandle;
        return IoStart::Failed;
    }
    sim::Device* d = sim::Reachable(h);
    if (!d) {
        *error = sim::kErrorDeviceNotConnected;
        return IoStart::Failed;
    }
    if (d->traits.write == sim::VirtualDevice::Write::Fails || sim::fault::Fail(sim::fault::Site::HidWriteStart)) {
        *error = d->traits.write == sim::VirtualDevice::Write::Fails ? d->traits.writeError : 31;
        return IoStart::Failed;
    }
    if (sim::fault::Fail(sim::fault::Site::DevicePulledMidWrite)) {
        sim::PullByFault(d);
        *error = sim::kErrorDeviceNotConnected;
        return IoStart::Failed;
    }
    // A pending write is captured as it starts, like a finished one.
    sim::Capture(d->outputs, report, length);
    ++d->outputsWritten;
    if (d->traits.write == sim::VirtualDevice::Write::Done) return IoStart::Done;
    *error = kErrorIoPending;
    return IoStart::Pending;
}

// A pending write never completes on the sim, and nothing waits for it: a
// pending write here has already been captured. A fault keeps it in flight
// past the wait.
bool HidWriteWait(HidIo, uint32_t) {
    if (sim::detail::Scheduled()) sim::detail::SchedYield("HidWriteWait");
    return !sim::fault::Fail(sim::fault::Site::HidWriteWait);
}

void HidCancel(HidHandle device, HidIo io) {
    auto* x = static_cast<sim::Io*>(io);
    {
        std::lock_guard<std::mutex> g(H().mutex);
        // Only the operation started through this very handle is cancelled, as
        // CancelIoEx does; anything else is left as it is.
        if (x && x->state == sim::Io::State::InFlight && x->handle == sim::FindHandle(device))
            sim::Complete(x, false, 0, kErrorOperationAborted);
        // A held read start: the cancel came first, so the read goes out after it.
        else if (x && x->hold == sim::Io::Hold::Waiting && x->handle == sim::FindHandle(device))
            sim::Release(x, sim::Io::Hold::GoOn, 0);
    }
    if (sim::detail::Scheduled()) sim::detail::SchedYield("HidCancel");
}

void* NotifyWindowCreate(const char*, const char*, DeviceChangeHandler handler) {
    std::lock_guard<std::mutex> g(H().mutex);
    // One window at a time: a second one is a leak in the driver, and the
    // sim says so by refusing it.
    if (H().windowExists || !handler || sim::fault::Fail(sim::fault::Site::NotifyWindowCreate)) return nullptr;
    H().windowExists = true;
    H().handler = handler;
    return &sim::s_windowTag;
}

void NotifyWindowDestroy(void* window) {
    std::lock_guard<std::mutex> g(H().mutex);
    if (window != &sim::s_windowTag || !H().windowExists) return;
    // The registration is the driver's to undo; destroying the window does
    // not do it for it.
    H().windowExists = false;
    H().handler = nullptr;
}

void* NotifyRegister(void* window, uint32_t* error) {
    uint32_t dummy;
    if (!error) error = &dummy;
    std::lock_guard<std::mutex> g(H().mutex);
    if (sim::fault::Fail(sim::fault::Site::NotifyRegister)) {
        *error = 8;  // ERROR_NOT_ENOUGH_MEMORY
        return nullptr;
    }
    if (H().failRegister) {
        *error = H().failRegister;
        H().failRegister = 0;
        return nullptr;
    }
    if (window != &sim::s_windowTag || !H().windowExists) {
        *error = sim::kErrorInvalidWindowHandle;
        return nullptr;
    }
    H().registered = true;
    return &sim::s_registrationTag;
}

void NotifyUnregister(void* registration) {
    std::lock_guard<std::mutex> g(H().mutex);
    if (registration == &sim::s_registrationTag) H().registered = false;
}

}  // namespace plat
