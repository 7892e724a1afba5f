// Fuzz target: input reports from an attached, started device, through its
// read thread, the ring and the input pump to the handlers, with the
// devices ready and the outputs running.
//
// Input: two bytes of log flags (the [Debug] switches, which choose the
// logging paths the messages take), then records of one control byte and a
// report: the low 7 bits are the report's length (0..127; the device reads
// at most its input report length), the top bit runs a frame after it.
#include <cstddef>
#include <cstdint>

#include "config/settings.h"
#include "harness.h"
#include "platform/sim/sim.h"

namespace {

constexpr int kMaxReports = 64;
// Every [Debug] switch but the console, whose window only the host can close.
constexpr uint32_t kFuzzedLogFlags = 0x3FFF & ~corv::kLogConsole;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzzh::kMaxInputBytes) return -1;
    fuzzh::Input in(data, size);
    const sim::VirtualDevice panel = fuzzh::Panel("\\\\?\\hid#vid_0689&pid_b200#fuzz");

    fuzzh::Load();
    sim::PlugDevice(panel);
    fuzzh::Start();
    if (!fuzzh::AwaitStartRequest(panel) || !fuzzh::CompleteStart(panel)) __builtin_trap();

    corv::g_settings.LogFlags = in.u16() & kFuzzedLogFlags;
    for (int n = 0; n < kMaxReports && !in.empty(); ++n) {
        const uint8_t control = in.byte();
        sim::FeedInput(panel.path, in.bytes(control & 0x7F));
        sim::Advance(5);  // the read thread's pace between reports
        if (control & 0x80) fuzzh::Frame();
    }
    for (int i = 0; i < 3; ++i) fuzzh::Frame();
    fuzzh::Stop();
    return 0;
}
