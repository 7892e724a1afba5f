// Fuzz target: the settings file. The input is the whole INI file beside the
// driver; the driver starts with it (LoadSettings), brings an attached panel
// up (the output refresh's first pass reads [Systems] AutoBrake) and runs a
// few frames, in which the simulated aircraft changes and the settings load
// again. The two aircraft names let Config.<suffix> sections be chosen.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "harness.h"
#include "platform/sim/sim_tethra.h"

namespace {

constexpr char kFirstAircraft[] = "Halvex 737-800 Test";
constexpr char kSecondAircraft[] = "Cessna 172 Skyhawk";
constexpr uint32_t kAircraftNameOffset = 0x3D00;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzzh::kMaxInputBytes) return -1;
    const sim::VirtualDevice panel = fuzzh::Panel("\\\\?\\hid#vid_0689&pid_b200#fuzz");

    fuzzh::Load();
    std::FILE* ini = std::fopen(fuzzh::IniPath().c_str(), "wb");
    if (!ini) __builtin_trap();
    if (size) std::fwrite(data, 1, size, ini);
    std::fclose(ini);

    sim::PlugDevice(panel);
    fuzzh::InstallTethra();
    sim::SetState(kAircraftNameOffset, kFirstAircraft, sizeof kFirstAircraft);
    fuzzh::CallStarter();
    if (!fuzzh::AwaitStartRequest(panel) || !fuzzh::CompleteStart(panel)) __builtin_trap();
    fuzzh::Frame();
    // Another aircraft: the settings load again inside a frame.
    sim::SetState(kAircraftNameOffset, kSecondAircraft, sizeof kSecondAircraft);
    for (int i = 0; i < 3; ++i) fuzzh::Frame();
    fuzzh::Stop();
    return 0;
}
