// The frame cycle's cost on the simulation, one frame (MyChainer) at a time:
//   idle          devices ready, aircraft powered, nothing changed
//   switch        a Digital message (Beacon, on and off in turn) routed to
//                 its state write, with its log line (LogDevices is on by
//                 default)
//   axis          an Analog message (Rudder, a 16-bit lever, far left and far
//                 right in turn so that the change filter lets each through)
//                 routed to its Tethra offset, with its log line
//   encoder       an Encoder message (Hdg, one detent up and one down in
//                 turn) stepping the autopilot heading, with its log line
//   held          32 held functions repeating (flaps and cowl-flap levers,
//                 control wheel steering) and 64 written positions compared
//                 with the simulator
//   full_refresh  a pass that re-sends every output: every watched row
//                 marked, and the refresh a new device asks for (backlights),
//                 with every display showing something
// The work between frames (feeding the report, emptying the device's queue
// as its write thread would) is not measured.
//
// Without arguments: Google Benchmark, wall time per frame; --iterations N
// first sets the frames of each case that prepares its frame (0 keeps each
// case's own count).
// --callgrind CASE FRAMES [--log-off]: runs FRAMES frames of CASE with
// callgrind's collection switched on for the frames alone (run it under
// valgrind --tool=callgrind --collect-atstart=no); scripts/bench.sh does.
// --log-off clears every log switch first, to see what the log lines cost.
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/settings.h"
#include "hid/device.h"
#include "input/repeat_list.h"
#include "base/watch_table.h"
#include "hid/builders.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_tethra.h"
#include "ready_panel.h"

namespace {

constexpr uint16_t kBeacon = 7;

// Rudder (axis 11) is routed to Tethra by default: t = (v + 16384) / 256 to
// 0x3BAC, with v the raw value halved once (16 bits to 15) less 16384.
constexpr uint16_t kRudder = 11;
constexpr uint8_t kSixteenBits = 16;  // format: not calibrated, unsigned, 16 bits
constexpr uint32_t kRudderTethra = 0x3BAC;
struct RudderStep {
    uint16_t raw;
    uint16_t tethra;
};
// 0x2000 -> v -12288 -> t 16; 0xE000 -> v 12288 -> t 112.
constexpr RudderStep kRudderSteps[2] = {{0x2000, 16}, {0xE000, 112}};

// Hdg (encoder 4) steps the autopilot heading at 0x07CC; a slow detent is
// one degree (182 in the 65536-to-a-turn angle). Up then down from 0.
constexpr uint16_t kHdg = 4;
constexpr uint32_t kApHeading = 0x07CC;
constexpr uint16_t kOneDegree = 182;
int8_t HdgCount(long frame) { return frame & 1 ? -1 : 1; }

uint16_t StateU16(uint32_t offset) {
    const uint8_t* s = sim::TethraState();
    return static_cast<uint16_t>(s[offset] | (s[offset + 1] << 8));
}

// What the device's write thread would have done by the next frame.
void EmptyQueue() {
    for (corv::HidDevice* d = corv::g_devices.head; d; d = d->next) {
        plat::LockEnter(&d->write.lock);
        d->write.tail = d->write.head;
        plat::LockLeave(&d->write.lock);
    }
}

uint8_t BeaconValue(long frame) { return frame & 1 ? 0 : 1; }

int QueuedReports() {
    int n = 0;
    for (corv::HidDevice* d = corv::g_devices.head; d; d = d->next) {
        plat::LockEnter(&d->write.lock);
        n += static_cast<int>((d->write.head + corv::kQueueSlots - d->write.tail) % corv::kQueueSlots);
        plat::LockLeave(&d->write.lock);
    }
    return n;
}

void Feed(rig::ReadyPanel& rig, const std::vector<uint8_t>& report) {
    if (!rig.feed(report)) {
        std::fprintf(stderr, "frame_bench: the panel's report did not reach the driver\n");
        std::exit(1);
    }
}

struct Case {
    const char* name;
    void (*prepare)(rig::ReadyPanel& rig, long frame);
    // Whether the frame just run did its case's work.
    bool (*done)(long frame);
    // Wall-time iterations (0: Google Benchmark decides); the preparation of
    // the cases that feed a report moves device threads and costs far more
    // than the frame.
    int iterations;
};

const Case kCases[] = {
    {"idle", [](rig::ReadyPanel&, long) {}, [](long) { return QueuedReports() == 0; }, 0},
    {"switch",
     [](rig::ReadyPanel& rig, long frame) {
         EmptyQueue();
         sim::Advance(20);  // the read thread is ready for the next report
         Feed(rig, rig.digital(kBeacon, 0, BeaconValue(frame)));
     },
     // The Beacon bit of the lights word at 0x0D0C follows the message.
     [](long frame) { return ((sim::TethraState()[0x0D0C] >> 1) & 1) == BeaconValue(frame); }, 5000},
    {"axis",
     [](rig::ReadyPanel& rig, long frame) {
         EmptyQueue();
         sim::Advance(20);
         Feed(rig, rig.analog(kRudder, 0, kRudderSteps[frame & 1].raw, kSixteenBits));
     },
     [](long frame) { return StateU16(kRudderTethra) == kRudderSteps[frame & 1].tethra; }, 5000},
    {"encoder",
     [](rig::ReadyPanel& rig, long frame) {
         EmptyQueue();
         sim::Advance(20);
         Feed(rig, rig.encoder(kHdg, 0, HdgCount(frame)));
     },
     [](long frame) { return StateU16(kApHeading) == (HdgCount(frame) > 0 ? kOneDegree : 0); }, 5000},
    {"held",
     [](rig::ReadyPanel&, long frame) {
         if (frame == 0) rig::HoldEverything();
         EmptyQueue();
         sim::Advance(20);
     },
     // Every slot and entry is still taken: the held functions re-registered.
     [](long) {
         for (const auto& slot : corv::g_repeatLists.slots)
             if (!slot.row) return false;
         return true;
     },
     5000},
    {"full_refresh",
     [](rig::ReadyPanel&, long frame) {
         if (frame == 0) rig::ShowEveryDisplay();
         EmptyQueue();
         corv::SetAllWatchMarks(255);
         corv::g_outputs.newDeviceRefresh = true;
     },
     [](long) { return QueuedReports() > 0 && !corv::g_outputs.newDeviceRefresh; }, 20000},
};

const Case* FindCase(const char* name) {
    for (const Case& c : kCases)
        if (std::strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

std::unique_ptr<rig::ReadyPanel> Ready() {
    auto rig = std::make_unique<rig::ReadyPanel>();
    if (!rig->ready()) {
        std::fprintf(stderr, "frame_bench: the driver did not reach its steady state\n");
        std::exit(1);
    }
    return rig;
}

void Frames(benchmark::State& state, const Case* c) {
    auto rig = Ready();
    long frame = 0;
    const bool idle = c->prepare == kCases[0].prepare;
    for (auto _ : state) {
        if (!idle) {
            state.PauseTiming();
            c->prepare(*rig, frame++);
            state.ResumeTiming();
        }
        MyChainer(1);
    }
    if (!c->done(frame - 1)) state.SkipWithError("the last frame did not do its work");
}

int Callgrind(const char* name, long frames, bool logOff) {
    const Case* c = FindCase(name);
    if (!c || frames <= 0) {
        std::fprintf(stderr, "frame_bench: --callgrind idle|switch|axis|encoder|held|full_refresh FRAMES [--log-off]\n");
        return 2;
    }
    auto rig = Ready();
    if (logOff) corv::g_settings.LogFlags = 0;
    for (long i = 0; i < frames; ++i) {
        c->prepare(*rig, i);
        CALLGRIND_TOGGLE_COLLECT;
        MyChainer(1);
        CALLGRIND_TOGGLE_COLLECT;
        if (!c->done(i)) {
            std::fprintf(stderr, "frame_bench: frame %ld of %s did not do its work\n", i, name);
            return 1;
        }
    }
    std::printf("%s: %ld frames\n", name, frames);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--callgrind") == 0) {
        const bool logOff = argc == 5 && std::strcmp(argv[4], "--log-off") == 0;
        if (argc == 5 && !logOff) return Callgrind("", 0, false);  // prints the usage
        return Callgrind(argv[2], std::atol(argv[3]), logOff);
    }
    long iterations = 0;
    if (argc >= 3 && std::strcmp(argv[1], "--iterations") == 0) {
        iterations = std::atol(argv[2]);
        argv[2] = argv[0];
        argc -= 2;
        argv += 2;
    }
    for (const Case& c : kCases) {
        auto* b = benchmark::RegisterBenchmark((std::string("frame/") + c.name).c_str(), Frames, &c);
        if (c.iterations) b->Iterations(iterations > 0 ? iterations : c.iterations);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
