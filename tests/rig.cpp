/*
 * Gives each test a driver attached to a reset simulation, with a temporary folder of its own for
 * the module path and log. Construction clears shared state before attaching; start() puts the
 * interface module in place before MyStarter; destruction ends the driver before its folder goes.
 */
#include "rig.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "log/log.h"

namespace rig {

namespace fs = std::filesystem;

Driver::Driver() {
    sim::Reset();
    sim::RemoveTethra();
    corv::CloseLog();
    corv::ResetModuleState();
    std::string tmpl = (fs::temp_directory_path() / "corvane-test-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    folder_ = made ? made : tmpl;
    sim::SetModulePath(dllPath());
    corv::DllEntry(sim::DriverInstance(), plat::kProcessAttach, nullptr);
}

Driver::~Driver() {
    // Whatever the test left running (devices, the service thread) stops here.
    MyEnder();
    corv::CloseLog();
    sim::RemoveTethra();
    // With an error code, a failed removal is ignored instead of throwing out of the destructor,
    // which would terminate the test program.
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

std::string Driver::dllPath() const {
    return folder_ + "/" + corv::variant::kModuleName + ".dll";
}

std::string Driver::logPath() const {
    return folder_ + "/" + corv::variant::kModuleName + ".log";
}

void Driver::installTethra(sim::TethraOptions options) {
    // A name equal to the default counts as not given, even when the caller set it explicitly.
    if (options.moduleName == sim::TethraOptions{}.moduleName) options.moduleName = firstProbeName();
    options.decorated = corv::variant::kIs32;
    sim::InstallTethra(options);
}

void Driver::start(void* window) {
    installTethra();
    MyStarter(window);
}

std::string Driver::logText() const { return ReadFile(logPath()); }

std::vector<std::string> Driver::logLines() const {
    std::vector<std::string> lines;
    std::string text = logText();
    size_t at = 0;
    // For "a\r\nb", "a" is pushed and at becomes 3, leaving "b" as the tail; a final CR LF adds no
    // empty line.
    for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    if (at < text.size()) lines.push_back(text.substr(at));  // an unterminated tail shows up too
    return lines;
}

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool FileExists(const std::string& path) { return fs::exists(path); }

}  // namespace rig
