// corvane-sim --explore: seeded random flights through faults. Each flight
// is a scenario drawn from its seed (panels plugged, pulled and replugged,
// switches, knobs, levers, power, aircraft changes, settings and macro files
// edited in flight, pauses, MyEnder and MyStarter again, clocks set to any
// point) with a fault plan, ended by the check command (invariants.cpp). A
// flight runs in a child process of its own, so that a crash, a sanitizer
// report or a hang is a finding with its seed rather than the end of the
// campaign.
#pragma once

#include <cstdint>
#include <string>

namespace runner {

struct ExploreOptions {
    uint64_t runs = 1;
    uint64_t seed = 1;
    std::string faults;   // a plan for every flight; empty: each flight draws its own
    std::string dir;      // where flights run and where failing scenarios are kept
    uint32_t hangMs = 60000;  // real time a flight may take before it counts as hung
    bool requireAllSites = false;  // a site never injected in the campaign fails it
};

// The scenario of one flight, as the explorer runs it and keeps it.
std::string FlightScenario(uint64_t seed, const std::string& faults);

// Runs the campaign, prints its summary and site table; the exit status:
// 0 without violations, 1 with.
int Explore(const ExploreOptions& options);

}  // namespace runner
