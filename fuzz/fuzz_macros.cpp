// Fuzz target: the user's macro file. The driver starts with the input as
// its macro file (the listing reads it), then the mask refresh loads it and
// switch and encoder messages from a started panel go through the macro
// diversion; the file is then saved again with different contents and
// reloaded. Names, variation marks, long lines and odd entries all come from
// the input.
//
// Input: one byte of log flags (bit 0 LogMacroNames, bit 1 LogIPCwrites),
// two bytes giving the length of the first file's contents, those contents,
// then the second file's contents up to a 0xFF byte, then messages of four
// bytes each: class (encoder when bit 0 is set, else switch), function,
// unit, value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "config/settings.h"
#include "harness.h"
#include "platform/sim/sim.h"

namespace {

constexpr int kMaxMessages = 48;
constexpr uint32_t kRefreshAfterMs = 3100;  // past the driver's 3 s between looks at the file

void WriteMacroFile(const std::string& contents) {
    const std::string path = fuzzh::Folder() + "/Halvex.mcro";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) __builtin_trap();
    if (!contents.empty()) std::fwrite(contents.data(), 1, contents.size(), f);
    std::fclose(f);
}

void SendMessages(const sim::VirtualDevice& panel, const std::vector<uint8_t>& messages) {
    for (size_t i = 0; i + 4 <= messages.size() && i / 4 < kMaxMessages; i += 4) {
        std::vector<uint8_t> report(panel.inputReportLength, 0);
        report[0] = 2;
        report[1] = (messages[i] & 1) ? 3 : 2;
        report[3] = messages[i + 1];
        report[2] = messages[i + 2];
        report[5] = messages[i + 3];
        sim::FeedInput(panel.path, report);
        sim::Advance(5);
        fuzzh::Frame();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzzh::kMaxInputBytes) return -1;
    fuzzh::Input in(data, size);
    const uint8_t flags = in.byte();
    const std::string first = "[Macros]\r\n" + in.text(in.u16());
    std::string second = "[Macros]\r\n";
    while (!in.empty()) {
        const uint8_t b = in.byte();
        if (b == 0xFF) break;
        second += static_cast<char>(b);
    }
    const std::vector<uint8_t> messages = in.bytes(in.left());

    const sim::VirtualDevice panel = fuzzh::Panel("\\\\?\\hid#vid_0689&pid_b200#fuzz");
    fuzzh::Load();
    WriteMacroFile(first);
    sim::PlugDevice(panel);
    fuzzh::Start();
    if (!fuzzh::AwaitStartRequest(panel) || !fuzzh::CompleteStart(panel)) __builtin_trap();
    corv::g_settings.LogFlags = (flags & 1 ? uint32_t{corv::kLogMacroNames} : 0u) | (flags & 2 ? uint32_t{corv::kLogIPCwrites} : 0u);

    fuzzh::Frame(kRefreshAfterMs);
    SendMessages(panel, messages);
    WriteMacroFile(second);  // saved again: the archive bit asks for a reload
    fuzzh::Frame(kRefreshAfterMs);
    SendMessages(panel, messages);
    fuzzh::Stop();
    return 0;
}
