/*
 * Flies randomly drawn scenarios against the driver under injected faults, each flight in a child
 * process, and keeps the scenarios that fail. Explore hands out consecutive seeds, FlightScenario
 * turns a seed into scenario text, and RunFlight forks a child that runs that text through a
 * Session. The child sends fault counts and a verdict back through a pipe; the parent joins them
 * with the exit status into one message, empty when the flight held. The draws and the thread
 * order come from the seed, so a failing flight can be repeated from its number. Memory the child
 * changes is its own, so no flight inherits driver or simulator state from the one before.
 */
#include "explore.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/variant.h"
#include "commands.h"
#include "platform/sim/sim_faults.h"
#include "platform/sim/sim_sched.h"
#include "scenario.h"

namespace runner {

namespace fs = std::filesystem;
namespace fault = sim::fault;

namespace {

// SplitMix64: one small generator, every choice of a flight drawn from it.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    // The state moves on by a fixed step and the output is a mix of a copy of it, so equal seeds
    // give equal sequences. One call is one draw.
    uint64_t Next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Returns 0 to n-1. For n of 0 it returns 0 without drawing, so the sequence does not move on.
    uint64_t Below(uint64_t n) { return n ? Next() % n : 0; }
    // Both ends are included and lo must not exceed hi: Between(1, 4) is 1 + Below(4), so 1, 2, 3
    // or 4.
    uint64_t Between(uint64_t lo, uint64_t hi) { return lo + Below(hi - lo + 1); }
    // Chance(30) holds for the draws 0 to 29 out of 0 to 99.
    bool Chance(unsigned percent) { return Below(100) < percent; }
    // The list must not be empty: Below(0) gives 0, and v[0] would then be read out of bounds.
    template <class T>
    const T& Pick(const std::vector<T>& v) { return v[Below(v.size())]; }

private:
    uint64_t s_;
};

constexpr const char* kItems =
    "items Indicator:1,13-17,68 Annunciator:30-34 Illuminator:1-4 Actuator:15 DigitalDisplay:1-4";
const std::vector<std::string> kTitles = {"Halvex Alpha 200", "Halvex Bravo", "Piper Cub", "Alpha Bravo Twin", ""};
const std::vector<std::string> kSections = {"Config", "Config.Alpha", "Config.Bravo", "Config.Twin"};
const std::vector<std::string> kMacroFiles = {"Halvex", "Alpha", "Bravo"};
// Switches near the millisecond wrap: the ones that keep a time of their own.
const std::vector<std::string> kTimedSwitches = {"AnnTest", "Battery", "Avionics", "LandingGear"};

// A plan drawn for the flight: a few sites with a chance each, sometimes one
// Nth call besides.
std::string DrawPlan(Rng& rng, uint64_t seed) {
    // Rules are joined by commas, such as "A@5,B%12,seed=7": site A with the number 5 after @,
    // site B with a chance of 12, then the seed. The same site can be drawn twice.
    std::string plan;
    const int rules = static_cast<int>(rng.Between(1, 4));
    for (int i = 0; i < rules; ++i) {
        const fault::SiteInfo& s = fault::kSites[rng.Below(fault::kSiteCount)];
        if (!plan.empty()) plan += ',';
        if (rng.Chance(30))
            plan += std::string(s.name) + "@" + std::to_string(rng.Between(1, 12));
        else
            plan += std::string(s.name) + "%" + std::to_string(rng.Between(2, 30));
    }
    return plan + ",seed=" + std::to_string(seed);
}

// Adds the quotes without escaping, so the text itself must hold no quote character.
std::string Quote(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

// Builds the whole flight as text without running anything. Every draw shifts all later ones, so
// adding, removing or reordering a draw changes the flight that an existing seed stands for. The
// chained << operands that draw rely on C++17 evaluating them from left to right.
std::string FlightScenario(uint64_t seed, const std::string& faults) {
    // Explore uses neighbouring seeds; the multiplication sets their starting states far apart,
    // and seed 0 starts from 7.
    Rng rng(seed * 0x2545F4914F6CDD1Dull + 7);
    std::ostringstream out;
    const std::vector<FunctionName> switches = FunctionNames(FunctionTable::Switch);
    const std::vector<FunctionName> encoders = FunctionNames(FunctionTable::Encoder);
    const std::vector<FunctionName> axes = FunctionNames(FunctionTable::Axis);

    out << "# corvane-sim --explore flight, seed " << seed << " (" << corv::variant::kModuleName << ")\n";
    out << "# replay: corvane-sim" << (corv::variant::kIs32 ? " --variant 32" : "") << " --seed " << seed
        << " --clean --dir DIR THIS-FILE\n";
    // A plan that is passed in costs no draws, so the rest of the flight differs from the one the
    // same seed gives with a drawn plan. Unless it is "none" or names its own seed, the flight's
    // seed is added: "A%5" in flight 7 becomes "A%5,seed=7".
    std::string plan = faults;
    if (plan.empty()) plan = DrawPlan(rng, seed);
    else if (plan.find("seed=") == std::string::npos && plan != "none") plan += ",seed=" + std::to_string(seed);
    // First, so that it is in force from the driver's load on.
    out << "faults " << plan << "\n";
    // The tick count at start: anywhere, often just before it wraps.
    const uint64_t tick = rng.Chance(30) ? 0x100000000ull - rng.Between(1, 20000) : rng.Below(0x100000000ull);
    // In 30 of 100 flights the value is at most 20000 below 2^32, so between 4294947296 and
    // 4294967295; 20 s of virtual time or less then brings the wrap.
    out << "clock " << tick << "\n";
    // Loaded weeks ago: the driver's millisecond count wraps in the flight.
    const bool longUp = rng.Chance(25);
    // Puts the count 3 to 30 s short of 2^32 ms, which is about 49.7 days. The wrap-in step
    // further down is written just for flights with this line.
    if (longUp) out << "uptime " << (0x100000000ull - rng.Between(3000, 30000)) << "\n";

    // The settings file and the macro files.
    for (const std::string& section : kSections) {
        if (rng.Chance(70)) out << "ini " << section << " TrimRange " << rng.Between(16, 1023) << "\n";
        if (rng.Chance(60)) out << "ini " << section << " MacroFilename " << rng.Pick(kMacroFiles) << "\n";
    }
    if (rng.Chance(25)) out << "ini Debug Console Yes\n";
    if (rng.Chance(25)) out << "ini Debug LogData Yes\n";
    if (rng.Chance(20)) out << "ini Debug LogComms Yes\n";
    if (rng.Chance(70)) out << "macros \"1=Battery=C66241,0\" \"2=Lights=C66379,1\"\n";
    out << "aircraft " << Quote(rng.Pick(kTitles)) << "\n";
    if (rng.Chance(50)) {
        // On the ground (what the annunciator test asks for): on the ground
        // flag, ground 100 m, the aircraft 5 m above it.
        out << "state 0x0BF4 u32 1\nstate 0x0020 u32 25600\nstate 0x6020 f64 105\n";
    }

    // Devices are indexed from 0 here and named from p1 in the scenario, hence the d + 1 wherever
    // a name is written.
    const int devices = static_cast<int>(rng.Between(1, 3));
    // This and held follow what the written commands will do, so that later steps name a device
    // that is in and release a switch that is down. Devices pulled out by a fault during the
    // flight are not known here.
    std::vector<bool> plugged(devices, true);
    for (int d = 0; d < devices; ++d)
        out << "attach p" << d + 1 << " pid 0xB200 " << kItems << " blank" << (rng.Chance(25) ? " slow" : "")
            << (rng.Chance(15) ? " feature" : "") << "\n";
    // Now and then the interface module for programs outside the simulator.
    if (corv::variant::kRegisterDllProbe >= 0 && rng.Chance(15)) out << "outside\n";
    // The variant test comes first in the condition above, so a variant without the probe makes no
    // draw there. From that point the same seed can give different flights in the two variants.
    if (rng.Chance(80)) out << "power on\n";
    out << "start\n";

    // Switches pressed and not yet released, by device.
    std::vector<std::vector<std::string>> held(devices);
    // Picks at random among the devices that are plugged in, or among those that are out, and
    // returns -1 without drawing when there is none. With p2 out of three detached, device(true)
    // gives 0 or 2 and device(false) gives 1.
    auto device = [&](bool wantPlugged) -> int {
        std::vector<int> fit;
        for (int d = 0; d < devices; ++d)
            if (plugged[d] == wantPlugged) fit.push_back(d);
        return fit.empty() ? -1 : fit[rng.Below(fit.size())];
    };
    // The driver's state as the text so far leaves it. wrapped limits a flight to one wrap-in
    // step.
    bool stopped = false, paused = false, wrapped = false;
    const int steps = static_cast<int>(rng.Between(15, 45));
    for (int step = 0; step < steps; ++step) {
        // One draw picks the step by the ranges below, so "what < 22" is 22 in 100. A branch whose
        // further condition fails passes the draw on to the next that fits: with all devices out,
        // 30 skips the device commands and ends in the plug branch, which puts one back.
        const uint64_t what = rng.Below(100);
        const int d = device(true);
        const std::string name = d >= 0 ? "p" + std::to_string(d + 1) : "";
        // After a stop the next step is a starter whatever was drawn, so no other command is
        // written in between.
        if (stopped) {
            out << "starter\n";  // MyStarter again after MyEnder
            stopped = false;
            continue;
        }
        if (what < 22) {
            out << "advance " << rng.Between(20, 1500) << "\n";
        } else if (what < 36 && d >= 0) {
            const std::string fn = rng.Pick(switches).name;
            // A pressed switch stays on the device's list until a release step, a detach or the
            // end of the text. One switch can be listed twice and then gets two releases.
            if (rng.Chance(50)) {
                out << "press " << name << " " << fn << "\n";
                held[d].push_back(fn);
            } else {
                // A switch left at a position other than 0 is held like a pressed one.
                const uint64_t position = rng.Between(0, 3);
                out << "switch " << name << " " << fn << " " << position << "\n";
                // Position 0 adds nothing to the list, and an entry from an earlier press of the
                // same switch stays there.
                if (position) held[d].push_back(fn);
            }
        } else if (what < 42 && d >= 0 && !held[d].empty()) {
            // The switch pressed last is released first. With nothing held, this draw goes on to
            // the hold branch instead.
            out << "release " << name << " " << held[d].back() << "\n";
            held[d].pop_back();
        } else if (what < 46 && d >= 0) {
            // The command carries its own duration, so the switch is not added to held.
            out << "hold " << name << " " << rng.Pick(switches).name << " " << rng.Between(20, 800) << "\n";
        } else if (what < 52 && d >= 0) {
            // Gives -10 to 10, with 0 possible. The cast has to come before the subtraction: 3 -
            // 10 is -7 as int but would wrap to a huge number in uint64_t.
            out << "turn " << name << " " << rng.Pick(encoders).name << " " << static_cast<int>(rng.Between(0, 20)) - 10
                << (rng.Chance(30) ? " fast" : "") << "\n";
        } else if (what < 57 && d >= 0) {
            out << "axis " << name << " " << rng.Pick(axes).name << " " << rng.Below(65536) << "\n";
        } else if (what < 63) {
            // Pulled out (and what it held goes with it) or plugged back.
            if (d >= 0 && rng.Chance(60)) {
                out << "detach " << name << "\n";
                plugged[d] = false;
                // Without this, the releases at the end of the text would name a device that is
                // out.
                held[d].clear();
            } else if (const int u = device(false); u >= 0) {
                // When no device is out, nothing is written and the step passes empty.
                out << "replug p" << u + 1 << "\n";
                plugged[u] = true;
            }
        } else if (what < 65) {
            if (device(true) >= 0 && rng.Chance(50)) {
                // The three commands go out as one step, so no device command can fall between
                // them and plugged can stay as it is.
                out << "unplug-all\nadvance " << rng.Between(50, 2000) << "\nreplug-all\n";
                for (auto& h : held) h.clear();
            }
        } else if (what < 69) {
            out << "power " << (rng.Chance(60) ? "on" : "off") << "\n";
        } else if (what < 74) {
            out << "aircraft " << Quote(rng.Pick(kTitles)) << "\n";
        } else if (what < 78) {
            out << "ini " << rng.Pick(kSections) << " " << (rng.Chance(50) ? "TrimRange " + std::to_string(rng.Between(16, 1023))
                                                                      : "MacroFilename " + rng.Pick(kMacroFiles))
                << "\n";
        } else if (what < 81) {
            out << "macros \"1=Battery=C66241," << rng.Below(3) << "\" \"3=Taxi=C" << rng.Between(66000, 66999) << ",0\"\n";
        } else if (what < 84) {
            // Toggles, so on and off alternate; a pause still on after the last step is ended
            // below.
            paused = !paused;
            out << "pause " << (paused ? "on" : "off") << "\n";
        } else if (what < 86) {
            out << "menu\n";
        } else if (what < 88) {
            out << "starter\n";  // a second MyStarter while running
        } else if (what < 90) {
            // The panels keep their switches where they are: what is held
            // stays held, and is released after the next MyStarter (a press
            // still on its way to the driver reaches the new start).
            out << "stop\n";
            stopped = true;
        } else if (what < 92 && d >= 0) {
            out << "junk " << name << " " << rng.Between(1, 5) << "\n";
        } else if (what < 96 && d >= 0 && longUp && !wrapped) {
            // Just before the driver's millisecond count wraps: a switch
            // that keeps a time, pressed at one of the frames around it.
            wrapped = true;
            // At 1000 frames per second a frame is 1 ms of virtual time, so the 1 to 40 frames
            // step across the wrap one count at a time and the release can come before or after
            // it. Rate 60 is put back in the same step.
            out << "wrap-in " << rng.Between(1, 12) << "\nrate 1000\n";
            const std::string fn = rng.Pick(kTimedSwitches);
            out << "press " << name << " " << fn << "\nframes " << rng.Between(1, 40) << "\nrelease " << name << " " << fn
                << "\nrate 60\n";
        } else {
            // Takes the last 4 in 100, and also the wrap draws of flights that are not longUp,
            // have already wrapped or have no device in.
            out << "frames " << rng.Between(1, 30) << "\n";
        }
    }
    // The ending order matters: the driver runs again first, then the pause ends, and then the
    // switches are released, so that the check meets a running driver with the listed switches let
    // go.
    if (stopped) out << "starter\n";
    if (paused) out << "pause off\n";
    // Lists of detached devices are empty, so each release names a device the text left plugged
    // in.
    for (int d = 0; d < devices; ++d)
        for (auto it = held[d].rbegin(); it != held[d].rend(); ++it) out << "release p" << d + 1 << " " << *it << "\n";
    out << "check\n";
    return out.str();
}

namespace {

// What a flight's child process reports through its pipe: a line per site
// "site CALLS INJECTED", then "ok" or "violation TEXT...".
struct FlightResult {
    // Set by an "ok" or "violation" line; site lines alone do not count as a report.
    bool ran = false;  // the child reported at all
    // Full length from the start, so a flight that dies before reporting adds zeros to Explore's
    // sums.
    std::vector<uint64_t> calls = std::vector<uint64_t>(fault::kSiteCount, 0);
    std::vector<uint64_t> injected = std::vector<uint64_t>(fault::kSiteCount, 0);
    std::string violation;
};

// write may take just part of the text, so the loop goes on from where it stopped. On an error it
// gives up, and the parent judges the flight by what arrived.
void WriteAll(int fd, const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n <= 0) return;
        at += static_cast<size_t>(n);
    }
}

}  // namespace
}  // namespace runner

// Present in a coverage build only: the counters of a child that ends with
// _exit are written by hand.
extern "C" void __gcov_dump(void) __attribute__((weak));

namespace runner {
namespace {

// _exit skips static destructors and exit handlers, which belong to the parent's copy of the
// program. The weak symbol is null in a build without coverage, hence the test.
[[noreturn]] void EndChild(int status) {
    if (__gcov_dump) __gcov_dump();
    _exit(status);
}

// Runs one flight in the forked process and does not return. Status 0 means it held and 3 that a
// violation was reported; RunFlight takes other statuses, such as the 4 for a folder that cannot
// be entered, for a crash.
[[noreturn]] void RunFlightChild(uint64_t seed, const std::string& scenario, const std::string& dir, int fd) {
    // Whatever the driver writes lands in the flight's folder, even with its
    // own file name refused by a fault.
    if (::chdir(dir.c_str()) != 0) _exit(4);
    // The threads' order is the flight's too; a deadlock is a finding.
    sim::sched::SetSeed(seed);
    // Sends its line at once, because the normal report is written after the session has ended,
    // which a deadlocked flight may not reach.
    sim::sched::OnDeadlock([fd](const std::string& report) {
        std::string line = "violation deadlock: " + report;
        // The parent reads line by line, so line breaks inside the text travel as 0x1f and are
        // turned back in RunFlight.
        for (char& ch : line)
            if (ch == '\n') ch = '\x1f';
        WriteAll(fd, line + "\n");
    });
    std::vector<Command> commands;
    std::string error;
    std::string report;
    // The generator wrote this text itself, so a parse error means FlightScenario and the parser
    // disagree. It is reported like any other violation.
    if (!ParseScenarioText(scenario, "flight", &commands, &error)) {
        WriteAll(fd, "violation the flight's scenario does not parse: " + error + "\n");
        EndChild(3);
    }
    // The block makes the Session's destructor run before EndChild, since _exit would skip it.
    bool ok = true;
    {
        FILE* sink = std::fopen("/dev/null", "w");
        SessionOptions options;
        options.dir = dir;
        options.out = sink ? sink : stdout;
        // The plan comes before the driver is loaded (its module name is
        // read at load).
        if (!commands.empty() && commands.front().op == Op::Faults) {
            // FlightScenario writes the faults line first, and comment lines yield no command, so
            // it is the front one. It is removed so that Run does not carry it out a second time.
            options.faults = commands.front().value;
            commands.erase(commands.begin());
        }
        Session session(options);
        for (const Command& c : commands) {
            // The first failure ends the flight; error then holds its message and the remaining
            // commands are not run.
            if (!session.Run(c, &error)) {
                ok = false;
                break;
            }
        }
        // Stopping the driver before the counters are read lets the faults injected during MyEnder
        // count too.
        session.Finish();
        // The lines carry no site name: the parent matches them by position, so they must come in
        // index order without gaps.
        for (int i = 0; i < fault::kSiteCount; ++i) {
            const fault::Site s = static_cast<fault::Site>(i);
            report += "site " + std::to_string(fault::Calls(s)) + " " + std::to_string(fault::Injected(s)) + "\n";
        }
        if (sink) std::fclose(sink);
    }
    if (!ok) {
        for (char& ch : error)
            if (ch == '\n') ch = '\x1f';  // one line through the pipe
        report += "violation " + error + "\n";
    } else {
        report += "ok\n";
    }
    // The counts and the verdict go out together at the very end, so a flight that crashes earlier
    // delivers neither.
    WriteAll(fd, report);
    EndChild(ok ? 0 : 3);
}

// Returns the last count lines in file order, and an empty list when the file cannot be opened.
// The file is read in binary, so the \r of a Windows line end is cut off by hand.
std::vector<std::string> TailLines(const std::string& path, size_t count) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        if (lines.size() > count) lines.erase(lines.begin());
    }
    return lines;
}

// Runs one flight in a child and waits for its end or for hangMs. The finding goes into *how,
// which is left untouched when the flight held, so the caller must pass it in empty.
FlightResult RunFlight(uint64_t seed, const std::string& scenario, const std::string& dir, uint32_t hangMs, std::string* how) {
    FlightResult result;
    int fds[2];
    if (::pipe(fds) != 0) {
        *how = "cannot make a pipe";
        return result;
    }
    // The child gets a copy of the stdio buffers; text still waiting in them could otherwise be
    // printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The child's own messages (a sanitizer's report) go to a file of the flight.
        const int err = ::open((dir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) {
            ::dup2(err, 2);
            ::close(err);
        }
        // Does not return, so the child cannot run on into the parent's code below.
        RunFlightChild(seed, scenario, dir, fds[1]);
    }
    ::close(fds[1]);
    // The parent has just closed its own write end. While it stayed open, the read below would see
    // no end of file after the child is gone.
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(hangMs);
    bool hung = false;
    for (;;) {
        // Worked out anew each round, so a child that keeps sending cannot push the deadline back.
        // A rest under 1 ms is cut to 0 and counts as hung.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            hung = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        // A timeout or an interrupted wait returns to the deadline test, which alone decides on a
        // hang.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        // End of file comes when the child's write end closes, after a normal end and after a
        // crash alike; the exit status tells them apart.
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    // The child is killed and still waited for, so that no zombie stays behind. Text received so
    // far is dropped, and the result keeps its zeros.
    if (hung) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        *how = "hang: the flight did not end within " + std::to_string(hangMs / 1000) + " s of real time (a deadlock?)";
        return result;
    }
    ::waitpid(pid, &status, 0);
    std::istringstream in(text);
    std::string line;
    int site = 0;
    while (std::getline(in, line)) {
        // The bound keeps surplus site lines from writing past the end of the vectors.
        if (line.rfind("site ", 0) == 0 && site < fault::kSiteCount) {
            std::istringstream w(line.substr(5));
            w >> result.calls[site] >> result.injected[site];
            ++site;
        } else if (line == "ok") {
            result.ran = true;
        } else if (line.rfind("violation ", 0) == 0) {
            result.ran = true;
            // 10 is the length of "violation ", as 5 above is that of "site ". If several such
            // lines arrive, the last one stays.
            result.violation = line.substr(10);
            for (char& ch : result.violation)
                if (ch == '\x1f') ch = '\n';
        }
    }
    // The order sets which finding wins: a signal first, then an unexpected status, then a missing
    // report, and last the reported violation. A child that reports a violation and then dies by a
    // signal is listed as a crash.
    if (WIFSIGNALED(status)) {
        *how = "crash: the flight ended by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3) {
        *how = "crash: the flight ended with status " + std::to_string(WEXITSTATUS(status)) + " (a sanitizer report?)";
    } else if (!result.ran) {
        *how = "crash: the flight ended without a report";
    } else if (!result.violation.empty()) {
        *how = result.violation;
    }
    return result;
}

}  // namespace

// Returns 0 when all flights held, 1 on a violation or on sites missed under requireAllSites, and
// 2 when the work folder cannot be made.
int Explore(const ExploreOptions& o) {
    std::error_code ec;
    // Must be absolute: the child changes into the flight's folder and then still uses this path,
    // which would no longer resolve if it were relative.
    const fs::path work = fs::absolute(o.dir.empty() ? "corvane-explore" : o.dir);
    fs::create_directories(work, ec);
    if (ec) {
        std::fprintf(stderr, "corvane-sim: cannot create folder '%s': %s\n", work.c_str(), ec.message().c_str());
        return 2;
    }
    std::vector<uint64_t> calls(fault::kSiteCount, 0), injected(fault::kSiteCount, 0);
    uint64_t violations = 0;
    const auto began = std::chrono::steady_clock::now();
    for (uint64_t k = 0; k < o.runs; ++k) {
        const uint64_t seed = o.seed + k;
        const std::string scenario = FlightScenario(seed, o.faults);
        const fs::path dir = work / ("flight-" + std::to_string(seed));
        // Clears what an earlier run with this seed left, so that the log and error lines shown
        // below belong to this flight.
        fs::remove_all(dir, ec);
        fs::create_directories(dir, ec);
        std::string how;
        const FlightResult r = RunFlight(seed, scenario, dir.string(), o.hangMs, &how);
        // Violating flights count as well, with zeros where no report came through.
        for (int i = 0; i < fault::kSiteCount; ++i) {
            calls[i] += r.calls[i];
            injected[i] += r.injected[i];
        }
        // An empty message means the flight held, and its folder goes; folders of failing flights
        // stay for study.
        if (how.empty()) {
            fs::remove_all(dir, ec);
            continue;
        }
        ++violations;
        // The variant is part of the name because the same seed can give another text in the other
        // one.
        const fs::path kept = work / ("explore-" + std::to_string(seed) + (corv::variant::kIs32 ? ".v32" : ".v64") + ".scn");
        std::ofstream(kept, std::ios::binary) << scenario;
        std::printf("VIOLATION seed %llu: %s\n", static_cast<unsigned long long>(seed), how.c_str());
        const std::string log = (dir / (std::string(corv::variant::kModuleName) + ".log")).string();
        std::printf("  last log lines (%s):\n", log.c_str());
        for (const std::string& l : TailLines(log, 12)) std::printf("    %s\n", l.c_str());
        // RunFlight sends the child's standard error to this file, so a sanitizer's report turns
        // up here.
        const std::vector<std::string> err = TailLines((dir / "stderr.txt").string(), 20);
        if (!err.empty()) {
            std::printf("  its standard error (%s):\n", (dir / "stderr.txt").c_str());
            for (const std::string& l : err) std::printf("    %s\n", l.c_str());
        }
        // Two ways to repeat it: draw the flight again from its seed, with the same --faults if
        // one was given, or run the kept scenario file.
        std::printf("  replay: corvane-sim%s --explore 1 --seed %llu%s, or corvane-sim%s --seed %llu --clean --dir %s %s\n",
                    corv::variant::kIs32 ? " --variant 32" : "", static_cast<unsigned long long>(seed),
                    o.faults.empty() ? "" : (" --faults " + o.faults).c_str(), corv::variant::kIs32 ? " --variant 32" : "",
                    static_cast<unsigned long long>(seed), dir.c_str(), kept.c_str());
    }
    uint64_t total = 0;
    int hit = 0;
    for (int i = 0; i < fault::kSiteCount; ++i) {
        total += injected[i];
        // Counts sites with at least one injection over all runs, however many they had.
        if (injected[i]) ++hit;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // The last seed is o.seed + runs - 1, so 5 runs from 100 print 100..104; with 0 runs the test
    // avoids subtracting from zero.
    std::printf("explore: %llu runs, seeds %llu..%llu, %llu faults injected at %d of %d sites, %llu violations\n",
                static_cast<unsigned long long>(o.runs), static_cast<unsigned long long>(o.seed),
                static_cast<unsigned long long>(o.seed + (o.runs ? o.runs - 1 : 0)), static_cast<unsigned long long>(total), hit,
                fault::kSiteCount, static_cast<unsigned long long>(violations));
    std::printf("  %-24s %10s %9s  %s\n", "site", "calls", "injected", "failing means");
    for (int i = 0; i < fault::kSiteCount; ++i)
        std::printf("  %-24s %10llu %9llu  %s\n", fault::kSites[i].name, static_cast<unsigned long long>(calls[i]),
                    static_cast<unsigned long long>(injected[i]), fault::kSites[i].failing);
    std::printf("  (%s, %.1f s)\n", corv::variant::kModuleName, seconds);
    bool failed = violations > 0;
    // Lets a run fail without a violation when some site's fault was not injected in any flight,
    // since that failure path then went untried.
    if (o.requireAllSites && hit < fault::kSiteCount) {
        std::printf("explore: %d fault site(s) were never injected:", fault::kSiteCount - hit);
        for (int i = 0; i < fault::kSiteCount; ++i)
            if (!injected[i]) std::printf(" %s", fault::kSites[i].name);
        std::printf("\n");
        failed = true;
    }
    return failed ? 1 : 0;
}

}  // namespace runner
