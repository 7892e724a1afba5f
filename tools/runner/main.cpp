// corvane-sim: the real driver on the simulated platform. This first cut
// starts the driver the way a simulator does, runs frames on the virtual
// clock, stops it, and shows what happened: the state journal and the log.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>
#include <cerrno>

#include "host/module.h"
#include "host/variant.h"
#include "hid/device.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_hid.h"
#include "platform/sim/sim_tethra.h"

extern "C" {
void CORV_CALL MyStarter(void* window);
void CORV_CALL MyEnder();
void CORV_CALL MyChainer(int flag);
}

namespace fs = std::filesystem;

namespace {

void Usage() {
    std::printf(
        "usage: corvane-sim [--variant 64|32] [--dir FOLDER] [--frames N] [--rate FPS] [--no-device]\n"
        "\n"
        "Runs the %s driver on virtual hardware: loads it from FOLDER (default:\n"
        "a folder 'corvane-run' in the current directory), starts it through the\n"
        "stand-in interface module, runs N frames (default 600) at FPS frames per\n"
        "second of virtual time (default 60), stops it, then prints the calls it\n"
        "made to the simulator and its log. The log and settings files stay in FOLDER.\n"
        "--variant 32 runs the 32-bit module's build of the driver instead.\n"
        "A virtual Halvex panel is attached and answers the start conversation;\n"
        "--no-device runs without it. The reports the driver sent it are listed.\n",
        corv::variant::kModuleName);
}

const char* KindName(sim::TethraCall::Kind k) {
    switch (k) {
        case sim::TethraCall::Read: return "read ";
        case sim::TethraCall::Write: return "write";
        case sim::TethraCall::Send: return "send ";
        case sim::TethraCall::Menu: return "menu ";
        case sim::TethraCall::Alloc: return "alloc";
        case sim::TethraCall::Free: return "free ";
        case sim::TethraCall::Addr: return "addr ";
        case sim::TethraCall::Register: return "reg  ";
    }
    return "?";
}

void ShowJournal() {
    std::printf("--- calls to the simulator ---\n");
    const auto journal = sim::TethraJournal();
    for (size_t i = 0; i < journal.size(); ++i) {
        const sim::TethraCall& c = journal[i];
        if (c.kind == sim::TethraCall::Addr) {
            // The watch table's direct pointers: one line for the whole run of them.
            size_t end = i;
            while (end + 1 < journal.size() && journal[end + 1].kind == sim::TethraCall::Addr) ++end;
            std::printf("  addr  %zu direct pointers, 0x%04X .. 0x%04X\n", end - i + 1, c.offset, journal[end].offset);
            i = end;
            continue;
        }
        std::printf("  %s", KindName(c.kind));
        switch (c.kind) {
            case sim::TethraCall::Write:
                std::printf(" 0x%04X [%u] =", c.offset, c.count);
                for (uint8_t b : c.bytes) std::printf(" %02X", b);
                break;
            case sim::TethraCall::Read:
            case sim::TethraCall::Addr: std::printf(" 0x%04X [%u]", c.offset, c.count); break;
            case sim::TethraCall::Send: std::printf(" control %u parameter %d flag %u", c.offset,
                                                    static_cast<int32_t>(c.count), c.flag); break;
            case sim::TethraCall::Menu: std::printf(" \"%s\" %u", c.text.c_str(), c.flag); break;
            case sim::TethraCall::Register: std::printf(" \"%s\"", c.text.c_str()); break;
            case sim::TethraCall::Alloc: std::printf(" %u bytes", c.count); break;
            default: break;
        }
        std::printf("\n");
    }
}

// A MetaData input report of the virtual panel.
std::vector<uint8_t> Reply(uint8_t command, std::initializer_list<uint8_t> data) {
    std::vector<uint8_t> r = {2, 0xFF, command};
    r.insert(r.end(), data);
    r.resize(64, 0);
    return r;
}

bool ParseCount(const char* s, long lo, long hi, long* out) {
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (!s[0] || *end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Both variants cannot live in one program (they export the same entry
// points), so each is its own binary beside the other.
int RunOtherVariant(char** argv, bool want32) {
    fs::path self = fs::path(argv[0]).parent_path() / (want32 ? "corvane-sim32" : "corvane-sim");
    execv(self.c_str(), argv);
    std::fprintf(stderr, "corvane-sim: cannot run %s: %s\n", self.c_str(), std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = "corvane-run";
    long frames = 600, rate = 60;
    bool withDevice = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            Usage();
            return 0;
        } else if (a == "--variant" && more && (std::strcmp(argv[i + 1], "64") == 0 || std::strcmp(argv[i + 1], "32") == 0)) {
            bool want32 = std::strcmp(argv[++i], "32") == 0;
            if (want32 != corv::variant::kIs32) return RunOtherVariant(argv, want32);
        } else if (a == "--no-device") {
            withDevice = false;
        } else if (a == "--dir" && more) {
            dir = argv[++i];
        } else if (a == "--frames" && more && ParseCount(argv[i + 1], 0, 100000000, &frames)) {
            ++i;
        } else if (a == "--rate" && more && ParseCount(argv[i + 1], 1, 1000, &rate)) {
            ++i;
        } else {
            std::fprintf(stderr, "corvane-sim: unknown or malformed option '%s' (try --help)\n", a.c_str());
            return 2;
        }
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "corvane-sim: cannot create folder '%s': %s\n", dir.c_str(), ec.message().c_str());
        return 1;
    }
    std::string base = (fs::absolute(dir) / corv::variant::kModuleName).string();

    sim::Reset();
    sim::SetModulePath(base + ".dll");
    corv::DllEntry(sim::DriverInstance(), plat::kProcessAttach, nullptr);
    sim::TethraOptions tethra;
    tethra.moduleName = corv::variant::kProbeModules[0];
    tethra.decorated = corv::variant::kIs32;
    sim::InstallTethra(tethra);

    // One virtual panel on the USB bus, answering the driver's start request
    // as the real firmware does: its output items, then "full report done".
    sim::VirtualDevice panel;
    panel.path = "\\\\?\\hid#vid_0689&pid_b200#virtual-panel";
    panel.productId = 0xB200;
    panel.product = "Virtual panel";
    if (withDevice) sim::PlugDevice(panel);

    int host;  // stands in for the simulator's main window
    MyStarter(&host);
    std::vector<std::vector<uint8_t>> replies = {
        Reply(13, {corv::kClassIndicator, 0, 1, 0}),    // ReportSupported: Indicator 1
        Reply(13, {corv::kClassIlluminator, 0, 2, 0}),  // ReportSupported: Illuminator 2
        Reply(2, {}),                                    // ReqFullReport
    };
    size_t answered = 0;
    for (long f = 0; f < frames; ++f) {
        // Whole milliseconds per frame, without drift: 16, 17, 17, 16 ... at 60.
        sim::Advance(static_cast<uint32_t>((f + 1) * 1000 / rate - f * 1000 / rate));
        MyChainer(1);
        // The panel answers once it has the start request, one report a frame.
        if (withDevice && answered < replies.size() && sim::OutputReports(panel.path).size() >= 2 &&
            sim::ReadPending(panel.path))
            sim::FeedInput(panel.path, replies[answered++]);
    }
    MyEnder();

    std::printf("%s ran %ld frames (%ld ms of virtual time) in %s\n", corv::variant::kModuleName, frames,
                frames * 1000 / rate, dir.c_str());
    ShowJournal();
    if (withDevice) {
        std::printf("--- reports sent to \"%s\" ---\n", panel.product.c_str());
        for (const auto& r : sim::OutputReports(panel.path)) {
            std::printf(" ");
            for (uint8_t b : r) std::printf(" %02X", b);
            std::printf("\n");
        }
    }
    std::printf("--- %s.log ---\n", corv::variant::kModuleName);
    std::FILE* log = std::fopen((base + ".log").c_str(), "rb");
    if (!log) {
        std::printf("  (no log file was written)\n");
        return 1;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, log)) > 0) std::fwrite(buf, 1, n, stdout);
    std::fclose(log);
    return 0;
}
