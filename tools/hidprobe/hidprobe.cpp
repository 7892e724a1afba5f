// hidprobe: exercises the Windows thread and HID calls of the platform layer
// on their own, outside the driver, so that they can be checked under Wine
// (which has no HID devices) and on a real machine (which may have some).
// Prints "ok ..." / "FAIL ..." / "info ..." lines; exits 1 when anything
// failed. Facts that depend on the machine are reported, not judged.
#include <windows.h>

#include <dbt.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

// Raised only by Check, which is called from the main thread and not from the thread bodies, so a
// plain int is enough. It decides the last line printed and the exit code.
int g_failures = 0;

// Counts a failure and returns, so the probe carries on and reports as much as it can. A caller
// must still test a handle itself before using it.
void Check(bool good, const char* what) {
    std::printf("%s %s\n", good ? "ok" : "FAIL", what);
    if (!good) ++g_failures;
}

// ---- enumeration and opening ---------------------------------------------------

void ProbeDevice(const char* path) {
    uint32_t error = 0;
    plat::HidHandle device = plat::HidOpen(path, &error);
    if (device == nullptr) {
        // Keyboards and mice are held exclusively by the system; that is normal.
        std::printf("info   open failed, error %lu\n", static_cast<unsigned long>(error));
        // Nothing was opened, so there is nothing to close, and no failure is counted.
        return;
    }
    plat::HidAttributes attributes{};
    if (plat::HidGetAttributes(device, &attributes, &error)) {
        std::printf("info   vendor %04x product %04x version %04x\n", attributes.vendorId, attributes.productId,
                    attributes.version);
    } else {
        std::printf("info   attributes failed, error %lu\n", static_cast<unsigned long>(error));
    }
    plat::HidCaps caps{};
    if (plat::HidGetCaps(device, &caps)) {
        std::printf("info   reports: input %u output %u feature %u\n", caps.inputReportLength, caps.outputReportLength,
                    caps.featureReportLength);
    } else {
        std::printf("info   caps unavailable\n");
    }
    char text[64];
    plat::HidGetString(device, plat::HidString::Manufacturer, 256, text, sizeof(text));
    std::printf("info   manufacturer \"%s\"\n", text);
    plat::HidGetString(device, plat::HidString::Product, 256, text, sizeof(text));
    std::printf("info   product \"%s\"\n", text);
    // A short destination must come back cut and terminated.
    char tiny[4];
    // Filled with a non-zero byte first, so that a zero left on the stack cannot pass for the
    // terminator the layer has to write.
    std::memset(tiny, 'x', sizeof(tiny));
    plat::HidGetString(device, plat::HidString::Product, 128, tiny, sizeof(tiny));
    Check(std::memchr(tiny, '\0', sizeof(tiny)) != nullptr, "  product string into 4 bytes is terminated");
    plat::HidClose(device);
}

// Walks the interfaces by index until HidEnumMember returns false. Each member takes two steps:
// its size is asked for first, then a block of that size is allocated and filled. On a machine
// without HID devices the loop ends at once and only the checks outside it are made.
void ProbeEnumeration() {
    plat::HidEnumeration set = plat::HidEnumBegin();
    Check(set != nullptr, "HidEnumBegin returns a set");
    if (set == nullptr) return;
    uint32_t count = 0;
    // The limit keeps the loop finite even if HidEnumMember never returned false, which is one of
    // the things being probed.
    for (uint32_t index = 0; index < 256; ++index) {
        uint32_t size = 0;
        if (!plat::HidEnumMember(set, index, &size)) break;
        ++count;
        std::printf("info member %lu: detail size %lu\n", static_cast<unsigned long>(index),
                    static_cast<unsigned long>(size));
        // One try is enough, so only the first member is asked for with a block that is too small.
        // With no devices present this check does not appear in the output at all.
        if (index == 0) {
            char small[4];
            Check(plat::HidEnumDetail(set, index, small, sizeof(small)) == nullptr,
                  "HidEnumDetail refuses a block smaller than its header");
        }
        // Guards the allocation below against a nonsense size. The limit is 65536 bytes; such a
        // member counts as a failure and the loop moves on to the next.
        if (size == 0 || size > 64 * 1024) {
            Check(false, "member detail size is plausible");
            continue;
        }
        void* block = std::malloc(size);
        if (block == nullptr) continue;
        // The path returned points into the block, not to memory of its own, so the block must not
        // be freed before ProbeDevice has finished with it.
        const char* path = plat::HidEnumDetail(set, index, block, size);
        Check(path != nullptr, "HidEnumDetail returns the member's path");
        if (path != nullptr) {
            const char* begin = static_cast<const char*>(block);
            // The path must start after the block's beginning, since a header comes first. The
            // range tests have to precede memchr, because the number of bytes left is worked out
            // from the path's position: with size 100 and a path at byte 4, 96 bytes are searched.
            // A pointer outside the block would make that length meaningless.
            Check(path > begin && path < begin + size && std::memchr(path, '\0', size - (path - begin)) != nullptr,
                  "  path lies inside the block and is terminated");
            std::printf("info   path %s\n", path);
            ProbeDevice(path);
        }
        std::free(block);
    }
    std::printf("info %lu HID interface(s) present\n", static_cast<unsigned long>(count));
    uint32_t size = 0;
    // Far beyond the 256 indexes the loop can reach, so the answer does not depend on how many
    // devices are present.
    Check(!plat::HidEnumMember(set, 100000, &size), "HidEnumMember is false past the end");
    plat::HidEnumEnd(set);
    // The call gives no result to judge. Reaching this line is the test, as a crash inside
    // HidEnumEnd would leave it out of the output.
    Check(true, "HidEnumEnd");
}

void ProbeBogusOpen() {
    uint32_t error = 0;
    plat::HidHandle device = plat::HidOpen("\\\\?\\hid#vid_0689&pid_ffff#corvane-probe#{nothing}", &error);
    Check(device == nullptr, "HidOpen of a bogus path fails");
    // The variable started at 0, so a non-zero value shows that HidOpen itself reported a reason.
    Check(error != 0, "  with an error code");
    std::printf("info   error %lu\n", static_cast<unsigned long>(error));
    if (device != nullptr) plat::HidClose(device);
}

// ---- threads -----------------------------------------------------------------

struct ThreadProbe {
    // Lives on the stack of ProbeThreads and is filled in by the new thread. The results are meant
    // to be read after a join, which is what makes the thread's writes visible to the main thread.
    uint32_t id;
    int priority;
    HANDLE release;  // the waiting thread ends when this is set
    bool ran;
};

// The priority is raised and read back on the new thread because GetCurrentThread refers to
// whichever thread calls it. Results are left in the structure for ProbeThreads to judge, since
// Check's counter belongs to the main thread.
void QuickBody(void* arg) {
    auto* p = static_cast<ThreadProbe*>(arg);
    plat::ThreadRaisePriority();
    p->priority = GetThreadPriority(GetCurrentThread());
    p->id = plat::CurrentThreadId();
    p->ran = true;
}

void WaitingBody(void* arg) {
    auto* p = static_cast<ThreadProbe*>(arg);
    // Bounded, so that the thread ends by itself even if it is never released. The 10 seconds are
    // well beyond the 200 ms join that must time out, so the thread cannot finish early and spoil
    // that check.
    WaitForSingleObject(p->release, 10000);
    p->ran = true;
}

void ProbeThreads() {
    ThreadProbe quick{};
    plat::ThreadHandle t = plat::ThreadStart(QuickBody, &quick);
    Check(t != nullptr, "ThreadStart");
    if (t != nullptr) {
        Check(plat::ThreadJoin(t, 5000), "ThreadJoin of a finished thread");
        // Joining waits for the thread, and closing gives up the handle, so the two are separate
        // calls and the join comes first.
        plat::ThreadClose(t);
        Check(quick.ran, "  the body ran with its argument");
        Check(quick.id != 0 && quick.id != plat::CurrentThreadId(), "  on a thread of its own");
        Check(quick.priority == THREAD_PRIORITY_HIGHEST, "  ThreadRaisePriority gives the highest normal priority");
    }

    ThreadProbe waiting{};
    // A manual-reset event that starts unset. Once set it stays set, so the release works whether
    // or not the thread has already begun to wait.
    waiting.release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    t = plat::ThreadStart(WaitingBody, &waiting);
    Check(t != nullptr, "ThreadStart of a waiting thread");
    if (t != nullptr) {
        const DWORD before = GetTickCount();
        Check(!plat::ThreadJoin(t, 200), "ThreadJoin times out on a running thread");
        // Unsigned subtraction gives the right span even if the tick counter wraps to 0 in
        // between.
        const DWORD waited = GetTickCount() - before;
        std::printf("info   waited %lu ms\n", static_cast<unsigned long>(waited));
        // Less than the 200 ms asked for, because GetTickCount moves in steps of several
        // milliseconds and a correct wait can measure a little short.
        Check(waited >= 150, "  after about the timeout");
        Check(!waiting.ran, "  and the thread is untouched");
        // Must follow the check that the thread has not run; the second join then ends as soon as
        // the body returns.
        SetEvent(waiting.release);
        Check(plat::ThreadJoin(t, 5000), "ThreadJoin once released");
        Check(waiting.ran, "  the thread ended on its own");
        plat::ThreadClose(t);
    }
    CloseHandle(waiting.release);
}

// ---- overlapped I/O, on a named pipe standing in for a device ---------------

struct CancelProbe {
    // Handed to CancelBody by pointer. It borrows the handles of ProbeIo, which closes them only
    // after the cancelling thread has been joined.
    plat::HidHandle device;
    plat::HidIo io;
};

void CancelBody(void* arg) {
    auto* p = static_cast<CancelProbe*>(arg);
    // Gives the main thread time to enter HidReadFinish, so the cancel normally meets a read that
    // is already being waited for.
    Sleep(150);
    plat::HidCancel(p->device, p->io);
}

// Plays both ends of a connection: the server end of a pipe acts as the device, and the client
// end, opened through HidOpen, is what the driver would hold. A report goes one way, a read is
// cancelled, a report goes back through the same io, and finally the device end is closed. Each
// step relies on the one before having left the pipe empty.
void ProbeIo() {
    {
        // A device whose threads never started has no io; the layer shrugs.
        uint32_t error = 0;
        uint32_t count = 0;
        unsigned char byte = 0;
        plat::HidCancel(nullptr, nullptr);
        plat::HidWriteWait(nullptr, 10);
        Check(plat::HidReadStart(nullptr, nullptr, &byte, 1, &count, &error) == plat::IoStart::Failed && error != 0,
              "calls without an io fail instead of crashing");
    }
    plat::HidIo io = plat::HidIoCreate();
    Check(io != nullptr, "HidIoCreate");
    if (io == nullptr) return;
    const DWORD before = GetTickCount();
    plat::HidWriteWait(io, 100);  // nothing in flight: the event must stay unset
    // An event that was created set would let the wait return at once. The 80 ms allow for the
    // coarse tick counter when 100 were asked for.
    Check(GetTickCount() - before >= 80, "HidWriteWait waits out its timeout with nothing in flight");

    char name[64];
    // The process id keeps two probes running at the same time from meeting on one pipe name.
    std::snprintf(name, sizeof(name), "\\\\.\\pipe\\corvane-hidprobe-%lu", static_cast<unsigned long>(GetCurrentProcessId()));
    // Opened as overlapped because both the layer's calls and the ReadFile below use this end
    // asynchronously. The pipe carries bytes in both directions and allows a single instance.
    HANDLE server = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                     4096, 4096, 0, nullptr);
    if (server == INVALID_HANDLE_VALUE) {
        std::printf("info named pipe unavailable (error %lu); overlapped I/O not exercised\n",
                    static_cast<unsigned long>(GetLastError()));
        // This early return skips the clean-up at the end, so the io has to be released here.
        plat::HidIoDestroy(io);
        return;
    }
    uint32_t error = 0;
    // No ConnectNamedPipe is needed first: a client may open the pipe as soon as the server end
    // exists.
    plat::HidHandle client = plat::HidOpen(name, &error);
    Check(client != nullptr, "HidOpen of a pipe as a stand-in device");
    // Each end gets an io of its own, so the write on the device side cannot disturb the state of
    // the client's read.
    plat::HidIo serverIo = plat::HidIoCreate();
    if (client != nullptr && serverIo != nullptr) {
        // Device to driver: the "device" writes a report, the driver reads it.
        const unsigned char report[5] = {0x00, 0x11, 0x22, 0x33, 0x44};
        plat::IoStart s = plat::HidWriteStart(server, serverIo, report, sizeof(report), &error);
        Check(s != plat::IoStart::Failed, "HidWriteStart");
        if (s == plat::IoStart::Pending) plat::HidWriteWait(serverIo, 1000);

        // Larger than the 5-byte report, so the read finishes with fewer bytes than it asked for,
        // and count has to say how many arrived.
        unsigned char in[16];
        uint32_t count = 0;
        s = plat::HidReadStart(client, io, in, sizeof(in), &count, &error);
        Check(s != plat::IoStart::Failed, "HidReadStart with data waiting");
        // Finishing is only for a read that was left pending. One that completed at once has
        // already filled in count, and the check below covers both cases.
        if (s == plat::IoStart::Pending) Check(plat::HidReadFinish(client, io, &count, &error), "  HidReadFinish");
        Check(count == sizeof(report) && std::memcmp(in, report, sizeof(report)) == 0, "  the report arrives whole");

        // Nothing more to read: the read stays pending until another thread
        // cancels it.
        count = 0;
        error = 0;
        s = plat::HidReadStart(client, io, in, sizeof(in), &count, &error);
        Check(s == plat::IoStart::Pending, "HidReadStart with no data is pending");
        if (s == plat::IoStart::Pending) {
            CancelProbe cancel{client, io};
            plat::ThreadHandle t = plat::ThreadStart(CancelBody, &cancel);
            // Blocks until the read ends. The pipe is empty, so it is CancelBody, about 150 ms
            // after its start, that brings this call back.
            const bool finished = plat::HidReadFinish(client, io, &count, &error);
            Check(!finished, "HidCancel from another thread ends the pending read");
            std::printf("info   error %lu\n", static_cast<unsigned long>(error));
            Check(error == plat::kErrorOperationAborted, "  with ERROR_OPERATION_ABORTED");
            if (t != nullptr) {
                // The cancelling thread uses a structure on this block's stack, so it is waited
                // for before the block ends.
                plat::ThreadJoin(t, 5000);
                plat::ThreadClose(t);
            }
        }

        // Driver to device, through the same io once more.
        s = plat::HidWriteStart(client, io, report, sizeof(report), &error);
        Check(s != plat::IoStart::Failed, "HidWriteStart after a cancelled read");
        if (s == plat::IoStart::Pending) plat::HidWriteWait(io, 1000);
        DWORD got = 0;
        OVERLAPPED ov{};
        ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        // The device side is read with plain Win32 calls, so the layer's write is judged by
        // something other than its own code. If no data is ready yet the read is pending, and the
        // TRUE below waits for it.
        if (!ReadFile(server, in, sizeof(in), &got, &ov) && GetLastError() == ERROR_IO_PENDING) {
            GetOverlappedResult(server, &ov, &got, TRUE);
        }
        CloseHandle(ov.hEvent);
        Check(got == sizeof(report), "  the device side receives it");

        // Closing the other end makes a read fail at once or on completion.
        CloseHandle(server);
        // Marks the handle as closed, so the clean-up at the end does not close it a second time.
        server = INVALID_HANDLE_VALUE;
        s = plat::HidReadStart(client, io, in, sizeof(in), &count, &error);
        // Both outcomes are correct: the system may refuse the read at once, or accept it and
        // report the failure on completion. Exactly one of the two checks is made.
        if (s == plat::IoStart::Pending) {
            Check(!plat::HidReadFinish(client, io, &count, &error), "a read on a vanished device fails");
        } else {
            Check(s == plat::IoStart::Failed, "a read on a vanished device fails");
        }
        std::printf("info   error %lu\n", static_cast<unsigned long>(error));
    }
    // Each handle is tested, because this point is also reached when the client or its counterpart
    // io could not be created.
    if (serverIo != nullptr) plat::HidIoDestroy(serverIo);
    if (client != nullptr) plat::HidClose(client);
    if (server != INVALID_HANDLE_VALUE) CloseHandle(server);
    plat::HidIoDestroy(io);
    Check(true, "HidIoDestroy");
}

// ---- device-change window ------------------------------------------------------

struct Seen {
    // What the callback saw of the latest messages. It is cleared before each message, so calls
    // has to be exactly 1 afterwards, or 0 where the handler must stay out of it.
    int calls;
    uintptr_t event;
    uint32_t deviceType;
    bool hasPath;
    char path[300];
};
Seen g_seen;

// Runs inside SendMessageA, because the window belongs to the calling thread; g_seen is therefore
// complete when that call returns and needs no lock. The path is copied for comparison afterwards,
// and hasPath keeps a null path apart from an empty one.
void OnDeviceChange(uintptr_t event, uint32_t deviceType, const char* path) {
    ++g_seen.calls;
    g_seen.event = event;
    g_seen.deviceType = deviceType;
    g_seen.hasPath = path != nullptr;
    g_seen.path[0] = '\0';
    if (path != nullptr) std::snprintf(g_seen.path, sizeof(g_seen.path), "%s", path);
}

// An array rather than a pointer, so sizeof gives the length including the terminator. The
// broadcasts below depend on that for their sizes and copies.
constexpr char kProbePath[] = "\\\\?\\HID#VID_0689&PID_0001#7&probe&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// Sends hand-made messages to the window, so the translation into callback arguments can be
// checked without plugging anything in.
void ProbeSyntheticMessages(HWND window) {
    // No broadcast at all, as with DBT_DEVNODES_CHANGED.
    g_seen = Seen{};
    LRESULT r = SendMessageA(window, WM_DEVICECHANGE, 0x0007, 0);
    Check(r == TRUE && g_seen.calls == 1 && g_seen.event == 7 && g_seen.deviceType == 0 && !g_seen.hasPath,
          "WM_DEVICECHANGE without a broadcast: type 0, no path");

    // The ANSI interface broadcast.
    union {
        DEV_BROADCAST_DEVICEINTERFACE_A a;
        unsigned char raw[1024];
    } ansi;
    std::memset(&ansi, 0, sizeof(ansi));
    // The declared size runs from the start of the structure to the end of the name, terminator
    // included, and not to the end of the 1024-byte union.
    ansi.a.dbcc_size = static_cast<DWORD>(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + sizeof(kProbePath));
    ansi.a.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    std::memcpy(ansi.a.dbcc_name, kProbePath, sizeof(kProbePath));
    g_seen = Seen{};
    r = SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&ansi));
    Check(r == TRUE && g_seen.calls == 1 && g_seen.event == plat::kDbtDeviceArrival &&
              g_seen.deviceType == plat::kDbtDevtypDeviceInterface && std::strcmp(g_seen.path, kProbePath) == 0,
          "WM_DEVICECHANGE arrival, ANSI broadcast: path handed on");

    // The same broadcast in the wide form.
    union {
        DEV_BROADCAST_DEVICEINTERFACE_W w;
        unsigned char raw[2048];
    } wide;
    std::memset(&wide, 0, sizeof(wide));
    // Widens one character at a time, which is exact because the path is plain ASCII. The loop
    // runs to sizeof, so the terminator is copied too.
    for (size_t i = 0; i < sizeof(kProbePath); ++i) wide.w.dbcc_name[i] = static_cast<WCHAR>(kProbePath[i]);
    wide.w.dbcc_size =
        static_cast<DWORD>(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + sizeof(kProbePath) * sizeof(WCHAR));
    wide.w.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    g_seen = Seen{};
    r = SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&wide));
    Check(r == TRUE && g_seen.calls == 1 && g_seen.event == plat::kDbtDeviceRemoveComplete &&
              std::strcmp(g_seen.path, kProbePath) == 0,
          "WM_DEVICECHANGE removal, wide broadcast: path converted");

    // A name not terminated within the size the broadcast declares.
    std::memset(ansi.raw, 'A', sizeof(ansi.raw));
    // Declares 10 characters of name. Exactly 10 must come through: more would mean that the
    // handler read beyond the declared size.
    ansi.a.dbcc_size = static_cast<DWORD>(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + 10);
    ansi.a.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    ansi.a.dbcc_reserved = 0;
    g_seen = Seen{};
    SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&ansi));
    Check(g_seen.calls == 1 && std::strlen(g_seen.path) == 10, "unterminated broadcast name is cut at its size");

    // Another device type: no path.
    DEV_BROADCAST_HDR volume{};
    volume.dbch_size = sizeof(volume);
    volume.dbch_devicetype = DBT_DEVTYP_VOLUME;
    g_seen = Seen{};
    SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume));
    Check(g_seen.calls == 1 && g_seen.deviceType == DBT_DEVTYP_VOLUME && !g_seen.hasPath,
          "WM_DEVICECHANGE for a volume: its type, no path");

    g_seen = Seen{};
    SendMessageA(window, WM_USER + 7, 0, 0);
    Check(g_seen.calls == 0, "other messages do not reach the handler");
}

void ProbeNotification() {
    uint32_t noWindowError = 0;
    // The error is read after the call because && evaluates from left to right, so it shows what
    // NotifyRegister stored.
    Check(plat::NotifyRegister(nullptr, &noWindowError) == nullptr && noWindowError != 0,
          "NotifyRegister without a window fails");
    const char* const kClass = "CorvaneHidProbeNotify";
    // Creates and destroys the window twice, because a window class outlives the windows made from
    // it and registering it again must not make the second creation fail.
    for (int round = 1; round <= 2; ++round) {
        // The second round finds the class registered by the first.
        void* window = plat::NotifyWindowCreate(kClass, "Corvane hidprobe", OnDeviceChange);
        Check(window != nullptr, round == 1 ? "NotifyWindowCreate" : "NotifyWindowCreate again, class already there");
        if (window == nullptr) {
            std::printf("info   error %lu\n", static_cast<unsigned long>(GetLastError()));
            continue;
        }
        HWND hwnd = static_cast<HWND>(window);
        Check(IsWindow(hwnd) && GetParent(hwnd) == nullptr && !IsWindowVisible(hwnd), "  a hidden message-only window");
        char title[64];
        GetWindowTextA(hwnd, title, sizeof(title));
        Check(std::strcmp(title, "Corvane hidprobe") == 0, "  with its name");
        // Once is enough, as both rounds use the same callback.
        if (round == 1) ProbeSyntheticMessages(hwnd);

        uint32_t error = 0;
        void* registration = plat::NotifyRegister(window, &error);
        // Whether registration works depends on the system, so either result is only printed.
        if (registration != nullptr) {
            std::printf("info NotifyRegister succeeded\n");
            plat::NotifyUnregister(registration);
        } else {
            std::printf("info NotifyRegister failed, error %lu\n", static_cast<unsigned long>(error));
        }
        // Passing null must do nothing. There is no result to check; getting past the call is the
        // test.
        plat::NotifyUnregister(nullptr);
        // Comes after the registration has been given up, since that registration refers to this
        // window.
        plat::NotifyWindowDestroy(window);
        Check(!IsWindow(hwnd), "NotifyWindowDestroy");
    }
}

}  // namespace

int main() {
    // Turns buffering off, so that after a crash the last line printed still shows how far the
    // probe got.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // Pointer size times 8: 4 bytes print as 32-bit and 8 bytes as 64-bit.
    std::printf("info hidprobe, %d-bit\n", static_cast<int>(sizeof(void*) * 8));
    // Threads are probed before I/O because ProbeIo needs a working ThreadStart and ThreadJoin for
    // its cancel step.
    ProbeThreads();
    ProbeEnumeration();
    ProbeBogusOpen();
    ProbeIo();
    ProbeNotification();
    std::printf("%s: %d failure(s)\n", g_failures == 0 ? "PASS" : "FAIL", g_failures);
    return g_failures == 0 ? 0 : 1;
}
