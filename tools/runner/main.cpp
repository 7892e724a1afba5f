// corvane-sim: the real driver on virtual hardware. It plays the simulator
// and the USB bus around the driver, runs scenario files (or commands typed
// at a prompt) and shows what the devices were told.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "commands.h"
#include "base/variant.h"
#include "scenario.h"

namespace fs = std::filesystem;

namespace {

void Usage() {
    std::printf(
        "usage: corvane-sim [options] [scenario-file]\n"
        "\n"
        "Runs the %s driver on virtual hardware: the stand-in interface module with\n"
        "its state area, a virtual clock and virtual Halvex USB devices. The driver is\n"
        "started and stopped the way a simulator does it (MyStarter, one MyChainer a\n"
        "frame, MyEnder); frames run on virtual time, nothing really sleeps.\n"
        "\n"
        "Options:\n"
        "  --variant 64|32    which build of the driver (default 64; 32 runs corvane-sim32)\n"
        "  --dir FOLDER       working folder with the driver's INI, log and macro files\n"
        "                     (default: corvane-run in the current folder); point it at a\n"
        "                     copy of your own configuration to dry-run it\n"
        "  --clean            remove the driver's INI and log files from FOLDER first\n"
        "  --rate FPS         frames per second of virtual time (default 60)\n"
        "  --interactive      read commands from standard input (after the file, if any)\n"
        "  --snapshot FILE    write the panel as an SVG picture at the end of the run\n"
        "  --record FILE      write every output report with its virtual time as CSV\n"
        "  --echo             print each scenario line's place before it runs\n"
        "  --list-switches    list the switch, axis (with their routings) and encoder\n"
        "                     functions by number and name, then exit\n"
        "  --frames N         without a scenario: run N frames (default 600) with one\n"
        "                     virtual panel and show the journal, panel and log\n"
        "  --no-device        without a scenario: leave the panel out\n"
        "\n"
        "Exit status: 0 when every command ran and every expectation held, 1 when one\n"
        "failed (the message names its file:line), 2 for a malformed scenario or option.\n"
        "\n%s",
        corv::variant::kModuleName, runner::CommandHelp());
}

bool ParseCount(const char* s, uint64_t lo, uint64_t hi, uint64_t* out) {
    uint64_t v;
    if (!runner::ParseUnsigned(s, hi, &v) || v < lo) return false;
    *out = v;
    return true;
}

// Both variants cannot live in one program (they export the same entry
// points), so each is its own binary beside the other.
int RunOtherVariant(char** argv, bool want32) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    fs::path dir = n > 0 ? fs::path(std::string(self, static_cast<size_t>(n))).parent_path() : fs::path(argv[0]).parent_path();
    fs::path other = dir / (want32 ? "corvane-sim32" : "corvane-sim");
    execv(other.c_str(), argv);
    std::fprintf(stderr, "corvane-sim: cannot run %s: %s\n", other.c_str(), std::strerror(errno));
    return 2;
}

bool WriteFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// Runs commands until one fails; false then, with the message printed.
bool RunAll(runner::Session& session, const std::vector<runner::Command>& commands) {
    for (const runner::Command& c : commands) {
        std::string error;
        if (!session.Run(c, &error)) {
            std::fflush(stdout);
            std::fprintf(stderr, "corvane-sim: %s\n", error.c_str());
            return false;
        }
    }
    return true;
}

void Interactive(runner::Session& session) {
    const bool tty = isatty(0);
    std::string line;
    int number = 0;
    for (;;) {
        if (tty) {
            std::printf("corvane-sim> ");
            std::fflush(stdout);
        }
        if (!std::getline(std::cin, line)) break;
        ++number;
        std::vector<std::string> words;
        std::string error;
        if (!runner::SplitWords(line, &words, &error)) {
            std::fprintf(stderr, "stdin:%d: %s\n", number, error.c_str());
            continue;
        }
        if (words.empty()) continue;
        if (words[0] == "quit" || words[0] == "exit") break;
        if (words[0] == "help") {
            std::fputs(runner::CommandHelp(), stdout);
            continue;
        }
        runner::Command c;
        c.where = "stdin:" + std::to_string(number);
        if (!runner::ParseCommand(words, &c, &error)) {
            std::fprintf(stderr, "%s: %s\n", c.where.c_str(), error.c_str());
            continue;
        }
        if (!session.Run(c, &error)) std::fprintf(stderr, "%s\n", error.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = "corvane-run", scenario, snapshot, record;
    uint64_t frames = 600, rate = 60;
    bool withDevice = true, interactive = false, clean = false, echo = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            Usage();
            return 0;
        } else if (a == "--list-switches") {
            std::fputs(runner::FunctionListing().c_str(), stdout);
            return 0;
        } else if (a == "--variant" && more && (std::strcmp(argv[i + 1], "64") == 0 || std::strcmp(argv[i + 1], "32") == 0)) {
            const bool want32 = std::strcmp(argv[++i], "32") == 0;
            if (want32 != corv::variant::kIs32) return RunOtherVariant(argv, want32);
        } else if (a == "--no-device") {
            withDevice = false;
        } else if (a == "--interactive") {
            interactive = true;
        } else if (a == "--clean") {
            clean = true;
        } else if (a == "--echo") {
            echo = true;
        } else if (a == "--dir" && more) {
            dir = argv[++i];
        } else if (a == "--snapshot" && more) {
            snapshot = argv[++i];
        } else if (a == "--record" && more) {
            record = argv[++i];
        } else if (a == "--frames" && more && ParseCount(argv[i + 1], 0, 100000000, &frames)) {
            ++i;
        } else if (a == "--rate" && more && ParseCount(argv[i + 1], 1, 1000, &rate)) {
            ++i;
        } else if (!a.empty() && a[0] != '-' && scenario.empty()) {
            scenario = a;
        } else {
            std::fprintf(stderr, "corvane-sim: unknown or malformed option '%s' (try --help)\n", a.c_str());
            return 2;
        }
    }

    std::vector<runner::Command> commands;
    std::string error;
    if (!scenario.empty()) {
        if (!runner::ReadScenario(scenario, &commands, &error)) {
            std::fprintf(stderr, "%s", error.c_str());
            return 2;
        }
    } else if (!interactive) {
        std::string text = (withDevice ? "attach panel pid 0xB200\n" : "") + std::string("frames ") + std::to_string(frames) +
                           "\nshow journal\nshow panel\nshow log\n";
        runner::ParseScenarioText(text, "(built in)", &commands, &error);
    }

    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "corvane-sim: cannot create folder '%s': %s\n", dir.c_str(), ec.message().c_str());
        return 2;
    }
    const std::string base = (fs::absolute(dir) / corv::variant::kModuleName).string();
    if (clean)
        for (const char* ext : {".ini", ".log"}) fs::remove(base + ext, ec);

    FILE* recordFile = nullptr;
    if (!record.empty()) {
        recordFile = std::fopen(record.c_str(), "wb");
        if (!recordFile) {
            std::fprintf(stderr, "corvane-sim: cannot write '%s': %s\n", record.c_str(), std::strerror(errno));
            return 2;
        }
        std::fputs(runner::CsvHeader().c_str(), recordFile);
    }

    const auto began = std::chrono::steady_clock::now();
    bool ok;
    uint64_t ran;
    uint32_t virtualMs;
    int held;
    std::string svg;
    {
        runner::SessionOptions options;
        options.dir = fs::absolute(dir).string();
        options.rate = static_cast<uint32_t>(rate);
        options.record = recordFile;
        options.echo = echo;
        runner::Session session(options);
        ok = RunAll(session, commands);
        if (ok && interactive) Interactive(session);
        // The picture shows the panel as the scenario left it, before the
        // driver's own shutdown blanks it.
        if (!snapshot.empty())
            svg = runner::RenderPanelSvg(session.Views(), session.AxisValues(), session.virtualMs(),
                                         std::string(corv::variant::kModuleName) + (scenario.empty() ? "" : " - " + scenario));
        session.Finish();
        ran = session.frames();
        virtualMs = session.virtualMs();
        held = session.expectationsHeld();
    }
    if (recordFile) std::fclose(recordFile);
    if (!snapshot.empty() && !WriteFile(snapshot, svg)) {
        std::fprintf(stderr, "corvane-sim: cannot write '%s': %s\n", snapshot.c_str(), std::strerror(errno));
        ok = false;
    }
    const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("%s %s: %llu frames, %u.%03u s of virtual time in %.2f s; %d expectation(s) held%s\n",
                corv::variant::kModuleName, scenario.empty() ? "(no scenario)" : scenario.c_str(),
                static_cast<unsigned long long>(ran), virtualMs / 1000, virtualMs % 1000, real, held, ok ? "" : "; FAILED");
    return ok ? 0 : 1;
}
