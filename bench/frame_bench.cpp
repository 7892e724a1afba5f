// The frame cycle's cost on the simulation, one frame (MyChainer) at a time:
//   idle          devices ready, aircraft powered, nothing changed
//   switch        a Digital message (Beacon, on and off in turn) routed to
//                 its state write, with its log line (LogDevices is on by
//                 default)
//   full_refresh  a pass that re-sends every output: every watched row
//                 marked, and the refresh a new device asks for (backlights)
// The work between frames (feeding the report, emptying the device's queue
// as its write thread would) is not measured.
//
// Without arguments: Google Benchmark, wall time per frame.
// --callgrind CASE FRAMES: runs FRAMES frames of CASE with callgrind's
// collection switched on for the frames alone (run it under
// valgrind --tool=callgrind --collect-atstart=no); scripts/bench.sh does.
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "hid/device.h"
#include "host/watch_table.h"
#include "output/builders.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_tethra.h"
#include "ready_panel.h"

namespace {

constexpr uint16_t kBeacon = 7;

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

struct Case {
    const char* name;
    void (*prepare)(rig::ReadyPanel& rig, long frame);
    // Whether the frame just run did its case's work.
    bool (*done)(long frame);
    // Wall-time iterations (0: Google Benchmark decides); the switch case's
    // preparation moves device threads and costs far more than the frame.
    int iterations;
};

const Case kCases[] = {
    {"idle", [](rig::ReadyPanel&, long) {}, [](long) { return QueuedReports() == 0; }, 0},
    {"switch",
     [](rig::ReadyPanel& rig, long frame) {
         EmptyQueue();
         sim::Advance(20);  // the read thread is ready for the next report
         if (!rig.feed(rig.digital(kBeacon, 0, BeaconValue(frame)))) {
             std::fprintf(stderr, "frame_bench: the panel's report did not reach the driver\n");
             std::exit(1);
         }
     },
     // The Beacon bit of the lights word at 0x0D0C follows the message.
     [](long frame) { return ((sim::TethraState()[0x0D0C] >> 1) & 1) == BeaconValue(frame); }, 5000},
    {"full_refresh",
     [](rig::ReadyPanel&, long) {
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

int Callgrind(const char* name, long frames) {
    const Case* c = FindCase(name);
    if (!c || frames <= 0) {
        std::fprintf(stderr, "frame_bench: --callgrind idle|switch|full_refresh FRAMES\n");
        return 2;
    }
    auto rig = Ready();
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
    if (argc == 4 && std::strcmp(argv[1], "--callgrind") == 0) return Callgrind(argv[2], std::atol(argv[3]));
    for (const Case& c : kCases) {
        auto* b = benchmark::RegisterBenchmark((std::string("frame/") + c.name).c_str(), Frames, &c);
        if (c.iterations) b->Iterations(c.iterations);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
