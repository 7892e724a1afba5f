// Test rig: the real driver on the simulated platform, with the stand-in
// interface module, a virtual clock and a private working folder.
#pragma once

#include <string>
#include <vector>

#include "host/entry.h"
#include "base/variant.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_tethra.h"

extern "C" {
void CORV_CALL MyStarter(void* window);
void CORV_CALL MyEnder();
void CORV_CALL MyChainer(int flag);
extern corv::LinkageRecord Linkage;
extern corv::ImportEntry ImportTable[corv::kImportEntries];
}

namespace rig {

class Driver {
public:
    Driver();   // a fresh process with the driver DLL loaded from folder()
    ~Driver();  // closes what the driver left open, removes the folder
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    const std::string& folder() const { return folder_; }
    std::string dllPath() const;
    std::string logPath() const;

    // Loads the stand-in interface module under the first name the variant
    // probes (or the name given), with the variant's export names.
    void installTethra(sim::TethraOptions options = {});
    std::string firstProbeName() const { return corv::variant::kProbeModules[0]; }

    // MyStarter with an interface module in place.
    void start(void* window = nullptr);

    std::string logText() const;
    std::vector<std::string> logLines() const;  // split at CR LF, line ends removed

private:
    std::string folder_;
};

std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

}  // namespace rig
