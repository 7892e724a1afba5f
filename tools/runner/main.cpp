// corvane-sim: the real driver on virtual hardware. It plays the simulator
// and the USB bus around the driver, runs scenario files (or commands typed
// at a prompt) and shows what the devices were told.
#include <algorithm>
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
#include "check.h"
#include "logread.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_tethra.h"
#include "replay.h"
#include "scenario.h"

namespace fs = std::filesystem;

namespace {

// The text is a printf format with two arguments, the module name near the top and the command
// help at the end, so a literal percent sign added to it must be doubled. The defaults it quotes
// (corvane-run, 60, 600) are set separately at the top of main and have to change with it.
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
        "  --html FILE        write the run as a timeline: one self-contained HTML page with\n"
        "                     the panels at any moment (slider; left/right arrow keys step\n"
        "                     to the previous/next change; #t=12.5 in the address opens that\n"
        "                     moment), marks where outputs changed, devices came and went\n"
        "                     and sounds played, and the log lines, writes, controls and\n"
        "                     sounds around the moment\n"
        "  --panel-at MS,...  print the panel at these moments of virtual time (ms), one\n"
        "                     value a line: \"panel-at MS DEVICE lamp CLASS:ITEM:INDEX VALUE\",\n"
        "                     \"panel-at MS DEVICE display N DIGITS\"; A-B: at every frame\n"
        "                     from A to B ms\n"
        "  --echo             print each scenario line's place before it runs\n"
        "  --list-switches    list the switch, axis (with their routings) and encoder\n"
        "                     functions by number and name, then exit\n"
        "  --frames N         without a scenario: run N frames (default 600) with one\n"
        "                     virtual panel and show the journal, panel and log\n"
        "  --no-device        without a scenario: leave the panel out\n"
        "  --check            read the settings file of --dir and the macro file it names\n"
        "                     as the driver reads them (its own load, on copies), writing\n"
        "                     nothing to the folder: one line per surprise, FILE:LINE:\n"
        "                     error|warning|note: what the driver will do, and what to\n"
        "                     write instead\n"
        "  --aircraft \"TITLE\" with --check: the aircraft section, macro file and values\n"
        "                     the driver uses for that aircraft title\n"
        "  --replay LOGFILE   replay a driver log written with LogData=Yes (or LogComms=Yes):\n"
        "                     its devices are plugged in and their messages fed at their\n"
        "                     logged times, with the settings and macro file of --dir; a\n"
        "                     scenario file given too runs first. With the log's writes and\n"
        "                     controls (LogIPCwrites=Yes) the replay's are compared with them,\n"
        "                     whatever the settings of --dir log.\n"
        "                     The build of the log is run (a 32-bit log runs corvane-sim32)\n"
        "                     unless --variant says otherwise\n"
        "\n"
        "Exit status: 0 when every command ran and every expectation held, 1 when one\n"
        "failed (the message names its file:line), 2 for a malformed scenario or option,\n"
        "or a replay log that cannot be replayed. With --check: 0 without errors and\n"
        "warnings, 1 with, 2 when the folder or its files cannot be read.\n"
        "\n%s",
        corv::variant::kModuleName, runner::CommandHelp());
}

// Reads a number from lo to hi. *out is written only on success, so a rejected --frames or --rate
// leaves the default alone, and the option falls through to main's "unknown or malformed" branch.
bool ParseCount(const char* s, uint64_t lo, uint64_t hi, uint64_t* out) {
    uint64_t v;
    if (!runner::ParseUnsigned(s, hi, &v) || v < lo) return false;
    *out = v;
    return true;
}

// Both variants cannot live in one program (they export the same entry
// points), so each is its own binary beside the other.
int RunOtherVariant(char** argv, bool want32) {
    // readlink adds no terminating zero, so the path is built from the returned length. Without
    // /proc the folder comes from argv[0]; if that has no slash, the folder is empty and the
    // sibling is looked up in the current folder, since execv does not search PATH.
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    fs::path dir = n > 0 ? fs::path(std::string(self, static_cast<size_t>(n))).parent_path() : fs::path(argv[0]).parent_path();
    fs::path other = dir / (want32 ? "corvane-sim32" : "corvane-sim");
    // On success execv does not return, so the lines after it are the failure path. argv goes over
    // unchanged, and the other binary reads every option again from the first.
    execv(other.c_str(), argv);
    std::fprintf(stderr, "corvane-sim: cannot run %s: %s\n", other.c_str(), std::strerror(errno));
    return 2;
}

// Appends the file's bytes to *text as they are; binary mode keeps each "\r\n", whose '\r'
// ReadDriverLog strips itself. On false, *text may already hold part of the file.
bool ReadFile(const std::string& path, std::string* text) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
    // fread returns 0 both at the end and on an error, and only ferror tells them apart. A folder,
    // for instance, can be opened for reading on Linux but fails at the first read.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// "12500,30000,40000-45000": moments in ms, put in order; a span A-B stands
// for every frame from A to B.
bool ParseMoments(const char* s, std::vector<uint32_t>* moments, std::vector<std::pair<uint32_t, uint32_t>>* spans) {
    std::string word;
    const std::string text = s;
    // Runs one step past the last character, so the final word, which has no comma after it, is
    // closed by the same code as the others. "12500,40000-45000" gives the moment 12500 and the
    // span {40000, 45000}.
    for (size_t at = 0; at <= text.size(); ++at) {
        if (at < text.size() && text[at] != ',') {
            word += text[at];
            continue;
        }
        uint64_t a, b;
        const size_t dash = word.find('-');
        if (dash == std::string::npos) {
            if (!runner::ParseUnsigned(word, 0xFFFFFFFFu, &a)) return false;
            moments->push_back(static_cast<uint32_t>(a));
        } else {
            // Both ends are included and may be equal, so "500-500" is a span of one moment while
            // "500-400" is refused. Words before a bad one are already stored by then; main exits
            // with 2 in that case and does not use them.
            if (!runner::ParseUnsigned(word.substr(0, dash), 0xFFFFFFFFu, &a) ||
                !runner::ParseUnsigned(word.substr(dash + 1), 0xFFFFFFFFu, &b) || b < a)
                return false;
            spans->emplace_back(static_cast<uint32_t>(a), static_cast<uint32_t>(b));
        }
        word.clear();
    }
    // Several --panel-at options add to the same lists, so the sort covers the moments of all of
    // them so far. Duplicates stay, and the spans keep the order they were given in.
    std::sort(moments->begin(), moments->end());
    return !moments->empty() || !spans->empty();
}

// Ends a "set ..." sentence in both messages about a log that cannot be replayed. It names the
// 64-bit INI only; the second message adds the 32-bit name itself.
constexpr const char* kSwitchOn = "LogData=Yes in [Debug] of Corvane64.ini, then fly again";

bool WriteFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first so that the file is closed after a short write too. Its result counts
    // because buffered bytes may reach the disk only then, and a full disk can show up here first.
    return std::fclose(f) == 0 && ok;
}

// Runs commands until one fails; false then, with the message printed.
bool RunAll(runner::Session& session, const std::vector<runner::Command>& commands) {
    for (const runner::Command& c : commands) {
        std::string error;
        if (!session.Run(c, &error)) {
            // stdout may be buffered while stderr is not; without the flush the error could appear
            // ahead of the output of the commands that ran before it.
            std::fflush(stdout);
            std::fprintf(stderr, "corvane-sim: %s\n", error.c_str());
            return false;
        }
    }
    return true;
}

// Unlike RunAll, a line that fails here is reported and the prompt goes on. Nothing is returned,
// so mistakes typed at the prompt do not change the exit status. The loop ends at end of input,
// "quit" or "exit".
void Interactive(runner::Session& session) {
    // The prompt is printed only for a terminal, which keeps it out of the output when commands
    // are piped in. It has no newline, hence the flush.
    const bool tty = isatty(0);
    std::string line;
    int number = 0;
    for (;;) {
        if (tty) {
            std::printf("corvane-sim> ");
            std::fflush(stdout);
        }
        if (!std::getline(std::cin, line)) break;
        // Counted before any check, so blank and faulty lines count too and "stdin:N" is the N-th
        // line of the input.
        ++number;
        std::vector<std::string> words;
        std::string error;
        if (!runner::SplitWords(line, &words, &error)) {
            std::fprintf(stderr, "stdin:%d: %s\n", number, error.c_str());
            continue;
        }
        // Must come before the tests of words[0], which a blank line does not have.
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

// Runs in stages: options, the --check mode that ends early, the replay log, the commands, the
// session, then the output files and a summary line. Everything that can be refused with status 2
// is refused before the session exists; after that a failure only clears ok, and the run still
// reaches the summary and returns 1.
int main(int argc, char** argv) {
    std::string dir = "corvane-run", scenario, snapshot, record, replay, html;
    std::vector<uint32_t> panelAt;
    std::vector<std::pair<uint32_t, uint32_t>> panelSpans;
    uint64_t frames = 600, rate = 60;
    bool withDevice = true, interactive = false, clean = false, echo = false, variantGiven = false;
    runner::CheckOptions check;
    bool checking = false;
    // Options act from left to right: --help ends the program before a later bad option is seen,
    // but not before an earlier one. An option that lacks its value or has a malformed one fails
    // its own condition and ends in the last branch. A free-form value is taken as it stands, so
    // "--dir --clean" names a folder "--clean".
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
            // Changes binary at once, without reading the remaining options. The other binary
            // meets the same --variant, finds that it matches and carries on, so the two do not
            // call each other in a loop.
            if (want32 != corv::variant::kIs32) return RunOtherVariant(argv, want32);
            variantGiven = true;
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
        } else if (a == "--html" && more) {
            html = argv[++i];
        } else if (a == "--panel-at" && more && ParseMoments(argv[i + 1], &panelAt, &panelSpans)) {
            ++i;
        } else if (a == "--check") {
            checking = true;
        } else if (a == "--aircraft" && more) {
            check.withAircraft = true;
            check.aircraft = argv[++i];
        } else if (a == "--replay" && more) {
            replay = argv[++i];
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

    // Tested after the loop so that --aircraft and --check may come in either order.
    if (check.withAircraft && !checking) {
        std::fprintf(stderr, "corvane-sim: --aircraft goes with --check (in a scenario, use the aircraft command)\n");
        return 2;
    }
    // Returns before the folder is created or cleaned and before a session starts, so --clean,
    // --replay and the output options have no effect together with --check.
    if (checking) {
        check.dir = dir;
        const runner::CheckReport report = runner::CheckFolder(check);
        std::fputs(runner::FormatCheck(report).c_str(), report.readable ? stdout : stderr);
        return runner::CheckExitCode(report);
    }

    // The log is read whole before anything runs: the replay writes a log of
    // its own, and a pilot's log that is not one cannot be replayed.
    runner::DriverLog log;
    if (!replay.empty()) {
        std::string text;
        if (!ReadFile(replay, &text)) {
            std::fprintf(stderr, "corvane-sim: cannot read '%s': %s\n", replay.c_str(), std::strerror(errno));
            return 2;
        }
        log = runner::ReadDriverLog(text);
        // A banner on the first line is enough. Otherwise there must be a stamped line and at
        // least two well-formed lines for each malformed one: 10 against 5 passes, 10 against 6
        // does not.
        if (!runner::LooksLikeDriverLog(log)) {
            std::fprintf(stderr,
                         "corvane-sim: '%s' is not a log of the driver. The driver writes its log beside the DLL "
                         "(Corvane64.log, Corvane.log for the 32-bit build); for one that can be replayed, set %s\n",
                         replay.c_str(), kSwitchOn);
            return 2;
        }
        // Only dumps from a numbered device became events: TX dumps and those of device 0 or below
        // were dropped while reading. A log with nothing but plugs and unplugs therefore stops
        // here.
        if (runner::MessageCount(log) == 0) {
            std::fprintf(stderr,
                         "corvane-sim: '%s' holds no message dumps from the devices, so there is nothing to replay. "
                         "Set %s (Corvane.ini for the 32-bit build)\n",
                         replay.c_str(), kSwitchOn);
            return 2;
        }
        // variant is 0 when the log has no banner on its first line, and the replay then stays in
        // this binary. An explicit --variant wins over the banner.
        if (!variantGiven && log.variant != 0 && (log.variant == 32) != corv::variant::kIs32)
            return RunOtherVariant(argv, log.variant == 32);
        // equivalent compares the files themselves, so a link or another spelling of the path is
        // caught too. With an error code it returns false when the folder or its log does not
        // exist yet, and the replay goes on. The test has to precede --clean, which would delete
        // that log.
        std::error_code same;
        if (fs::equivalent(replay, fs::path(dir) / (std::string(corv::variant::kModuleName) + ".log"), same)) {
            std::fprintf(stderr,
                         "corvane-sim: '%s' is the log the replay itself writes in '%s'; copy it elsewhere (or use "
                         "another --dir) first\n",
                         replay.c_str(), dir.c_str());
            return 2;
        }
    }

    std::vector<runner::Command> commands;
    std::string error;
    // The scenario is parsed whole before the folder is touched, so a malformed one leaves no
    // trace there.
    if (!scenario.empty()) {
        if (!runner::ReadScenario(scenario, &commands, &error)) {
            std::fprintf(stderr, "%s", error.c_str());
            return 2;
        }
    } else if (!interactive && replay.empty()) {
        // With the defaults this is "attach panel pid 0xB200", "frames 600" and the three show
        // commands. It is the only use of --frames and --no-device, which do nothing beside a
        // scenario, --interactive or --replay.
        std::string text = (withDevice ? "attach panel pid 0xB200\n" : "") + std::string("frames ") + std::to_string(frames) +
                           "\nshow journal\nshow panel\nshow log\n";
        runner::ParseScenarioText(text, "(built in)", &commands, &error);
    }

    std::error_code ec;
    fs::create_directories(dir, ec);
    // ec is tested rather than the return value, because create_directories also returns false for
    // a folder that already exists.
    if (ec) {
        std::fprintf(stderr, "corvane-sim: cannot create folder '%s': %s\n", dir.c_str(), ec.message().c_str());
        return 2;
    }
    const std::string base = (fs::absolute(dir) / corv::variant::kModuleName).string();
    if (clean)
        for (const char* ext : {".ini", ".log"}) fs::remove(base + ext, ec);

    // main owns this file and the session only borrows the pointer, so it is opened before the
    // session is made and closed after the session is gone.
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
    // Declared outside the block because they are filled from the session but used after its
    // destruction, when the files are written and the summary printed.
    bool ok;
    uint64_t ran;
    uint32_t virtualMs;
    int held;
    std::string svg, page;
    {
        runner::SessionOptions options;
        options.dir = fs::absolute(dir).string();
        options.rate = static_cast<uint32_t>(rate);
        options.record = recordFile;
        options.echo = echo;
        options.panelAt = panelAt;
        options.panelSpans = panelSpans;
        // Declared before the session, and so destroyed after it: the session's options hold a
        // pointer to it when --html is given.
        runner::Timeline timeline;
        if (!html.empty()) options.timeline = &timeline;
        runner::Session session(options);
        // Scenario, replay and prompt share one session, so each starts from the state the one
        // before left, and only if that one succeeded. An empty command list counts as success, as
        // in a replay without a scenario.
        ok = RunAll(session, commands);
        if (ok && !replay.empty()) {
            std::printf("%s\n", runner::DescribeLog(log, replay).c_str());
            runner::ReplayReport report;
            std::string why;
            if (runner::Replay(session, log, &report, &why)) {
                std::fputs(runner::ReplaySummary(report).c_str(), stdout);
            } else {
                std::fflush(stdout);
                std::fprintf(stderr, "corvane-sim: replay: %s\n", why.c_str());
                // The run is not abandoned: the session is still finished and the picture, page
                // and CSV are still written, which leaves something to look at after a failure.
                ok = false;
            }
        }
        if (ok && interactive) Interactive(session);
        // The picture shows the panel as the scenario left it, before the
        // driver's own shutdown blanks it.
        if (!snapshot.empty())
            svg = runner::RenderPanelSvg(session.Views(), session.AxisValues(), session.virtualMs(),
                                         std::string(corv::variant::kModuleName) + (scenario.empty() ? "" : " - " + scenario));
        session.PanelAtRemaining();
        session.Finish();
        ran = session.frames();
        // Built after Finish, so that the log read back includes what the driver wrote while
        // shutting down. If the log cannot be opened, text stays empty and the page gets a log of
        // no lines.
        if (!html.empty()) {
            std::string text;
            ReadFile(session.LogPath(), &text);
            const std::string title = std::string(corv::variant::kModuleName) +
                                      (!scenario.empty() ? " - " + scenario : "") + (!replay.empty() ? " - replay of " + replay : "");
            // This second reading keeps the text of each line for the page's log list; the replay
            // log above was read without it.
            page = timeline.Html(title, session.virtualMs(), sim::TethraJournal(), sim::SoundCalls(), session.clockAtStart(),
                                 runner::ReadDriverLog(text, true));
        }
        virtualMs = session.virtualMs();
        held = session.expectationsHeld();
    }
    if (recordFile) std::fclose(recordFile);
    // A failed write clears ok but does not stop the page below from being written.
    if (!snapshot.empty() && !WriteFile(snapshot, svg)) {
        std::fprintf(stderr, "corvane-sim: cannot write '%s': %s\n", snapshot.c_str(), std::strerror(errno));
        ok = false;
    }
    if (!html.empty() && !WriteFile(html, page)) {
        std::fprintf(stderr, "corvane-sim: cannot write '%s': %s\n", html.c_str(), std::strerror(errno));
        ok = false;
    }
    const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // The time is split into whole seconds and padded milliseconds: 60007 ms prints as 60.007. A
    // scenario's name takes precedence over "(replay)" when both ran.
    std::printf("%s %s: %llu frames, %u.%03u s of virtual time in %.2f s; %d expectation(s) held%s\n",
                corv::variant::kModuleName, !scenario.empty() ? scenario.c_str() : !replay.empty() ? "(replay)" : "(no scenario)",
                static_cast<unsigned long long>(ran), virtualMs / 1000, virtualMs % 1000, real, held, ok ? "" : "; FAILED");
    return ok ? 0 : 1;
}
