// Fault sites of the simulated platform: every call of platform.h that can
// fail on Windows, the interface module's allocation and its direct-pointer
// grant, and what a device itself can do wrong. One table, a row a site, so
// that a new fallible call gets its row here and the explorer's campaign has
// to reach it.
//
// A plan says which calls fail: the Nth call of a site, or each call of a
// site with a chance drawn from a seed. The draw for a call depends only on
// the seed, the site and the call's number at that site, so a plan replays
// wherever the calls of one site come in the same order.
//
// Nothing fails while no plan is set (the default): every existing test sees
// the simulation as before.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::fault {

enum class Site : uint8_t {
    // platform.h
    ThreadStart,
    ThreadJoin,
    FindLoadedModule,
    FindSymbol,
    ModuleFileName,
    FileCreateAlways,
    FileAttributes,
    FileSetAttributes,
    ProfileGetString,
    ProfileGetSectionNames,
    ProfileWriteString,
    ProfileGetSection,
    HidEnumBegin,
    HidEnumMember,
    HidEnumDetail,
    HidOpen,
    HidGetAttributes,
    HidGetCaps,
    HidGetString,
    HidSetFeature,
    HidIoCreate,
    HidReadStart,
    HidReadFinish,
    HidWriteStart,
    HidWriteWait,
    NotifyWindowCreate,
    NotifyRegister,
    ConsoleOpen,
    TimerSet,
    DialogRun,
    WindowRect,
    // the interface module
    TethraAlloc,
    TethraGrantNone,
    TethraGrantShort,
    // the devices
    DevicePulledMidRead,
    DevicePulledMidWrite,
    DevicePulledMidStart,
    DeviceStopsAnswering,
    DeviceAnswersLate,
    DeviceJunk,
    Count
};

constexpr int kSiteCount = static_cast<int>(Site::Count);

struct SiteInfo {
    Site site;
    const char* name;     // as a plan names it
    const char* failing;  // what failing means there
};
// In the order of Site.
extern const SiteInfo kSites[kSiteCount];
const SiteInfo& Info(Site site);
// The site of a name (case does not matter); false when there is none.
bool SiteByName(const std::string& name, Site* site);

// One rule of a plan: the nth call of the site fails (nth >= 1), or each
// call fails with the chance permille / 1000.
struct Rule {
    Site site = Site::Count;
    uint64_t nth = 0;
    uint32_t permille = 0;
};
struct Plan {
    uint64_t seed = 0;
    std::vector<Rule> rules;
};

// "SITE@N" (the Nth call), "SITE%P" (each call with P percent, decimals
// allowed), "all%P" (every site), "seed=S"; joined by commas. "none" or ""
// is the empty plan. False with *error for anything else.
bool ParsePlan(const std::string& text, Plan* plan, std::string* error);
// The plan as ParsePlan reads it back.
std::string PlanText(const Plan& plan);

// Sets the plan and zeroes the counts; faults are armed.
void SetPlan(const Plan& plan);
// No plan: nothing fails. The counts stay readable.
void ClearPlan();
// Keeps the plan and its counts but stops (false) or resumes (true) failing:
// the explorer's flights end with a stretch without faults.
void Arm(bool armed);
bool Armed();

// At a site, before the call does its work: counts the call and says
// whether it fails. Cheap and lock-free when no plan is set.
bool Fail(Site site);

uint64_t Calls(Site site);     // since the last SetPlan
uint64_t Injected(Site site);  // of those, failed
uint64_t InjectedTotal();

// Devices a device-side fault pulled out inside a platform call (on
// whichever thread made it): the host delivers their removal notification,
// as Windows' message loop would. Taken oldest first.
void NotePulled(const std::string& path);
std::vector<std::string> TakePulled();

// A short "site=injected/calls" listing of the sites with injections, for
// messages.
std::string InjectedSummary();

}  // namespace sim::fault
