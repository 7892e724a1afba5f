/*
 * Takes the driver through one life per input: load, start, frames, stop. Load comes first,
 * because it makes the folder that the file paths build on and then empties it, so a target writes
 * its settings or macro file after Load and before CallStarter. AwaitStartRequest and then
 * CompleteStart run frames themselves to finish a panel's start exchange. The folder's path
 * carries over from one input to the next.
 */
#include "harness.h"

#include <cstdlib>
#include <filesystem>

#include "hid/device.h"
#include "host/entry.h"
#include "base/variant.h"
#include "log/log.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_tethra.h"

extern "C" {
void CORV_CALL MyStarter(void* window);
void CORV_CALL MyEnder();
void CORV_CALL MyChainer(int flag);
}

namespace fuzzh {

namespace fs = std::filesystem;

namespace {

std::string s_folder;

void RemoveFolder() {
    std::error_code ec;
    if (!s_folder.empty()) fs::remove_all(s_folder, ec);
}

void MakeFolder() {
    std::string tmpl = (fs::temp_directory_path() / "corvane-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    s_folder = tmpl;
    std::atexit(RemoveFolder);
}

std::string DriverFile(const char* extension) {
    return s_folder + "/" + corv::variant::kModuleName + extension;
}

// Runs frames until the condition holds, at most frames of them.
template <typename Condition>
bool FramesUntil(Condition condition, int frames) {
    // Tested before each frame and once after the last: a limit of 20 gives up to 21 tests, and a
    // condition already true costs no frame.
    for (int i = 0; i < frames; ++i) {
        if (condition()) return true;
        Frame();
    }
    return condition();
}

}  // namespace

// The log is closed before the folder is emptied, and the module path is set before the attach
// call runs the driver's entry.
void Load() {
    if (s_folder.empty()) MakeFolder();
    sim::Reset();
    sim::RemoveTethra();
    corv::CloseLog();
    corv::ResetModuleState();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(s_folder, ec)) fs::remove_all(entry.path(), ec);
    sim::SetModulePath(DriverFile(".dll"));
    corv::DllEntry(sim::DriverInstance(), plat::kProcessAttach, nullptr);
}

const std::string& Folder() { return s_folder; }

std::string IniPath() { return DriverFile(".ini"); }

void InstallTethra() {
    sim::TethraOptions options;
    options.moduleName = corv::variant::kProbeModules[0];
    options.decorated = corv::variant::kIs32;
    sim::InstallTethra(options);
}

void CallStarter() {
    static int window;  // stands in for the simulator's main window
    MyStarter(&window);
}

void Start() {
    InstallTethra();
    CallStarter();
}

// The clock moves first, so the frame already sees the ms as elapsed.
void Frame(uint32_t ms) {
    sim::Advance(ms);
    MyChainer(1);
}

// MyEnder runs while the interface module is still installed.
void Stop() {
    MyEnder();
    corv::CloseLog();
    sim::RemoveTethra();
}

sim::VirtualDevice Panel(const std::string& path) {
    sim::VirtualDevice d;
    d.path = path;
    d.productId = 0xB200;
    d.product = "Fuzz panel";
    return d;
}

bool AwaitStartRequest(const sim::VirtualDevice& device) {
    return FramesUntil([&] { return sim::OutputReports(device.path).size() >= 2 && sim::ReadPending(device.path); },
                       20);
}

bool CompleteStart(const sim::VirtualDevice& device) {
    std::vector<uint8_t> done = {2, 0xFF, 2};  // MetaData ReqFullReport
    // Pads with zeros to the device's full report length.
    done.resize(device.inputReportLength, 0);
    sim::FeedInput(device.path, done);
    return FramesUntil([] { return corv::g_start.devicesReady; }, 20);
}

}  // namespace fuzzh
