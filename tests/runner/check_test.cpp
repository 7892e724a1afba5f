// corvane-sim --check: each kind of mistake in the settings file or the macro
// file gives its finding at its line, and the driver, run on the same files,
// does what the finding says; a first start's files give no error or warning;
// the user's folder is never written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "axes/axes.h"
#include "base/settings.h"
#include "base/variant.h"
#include "check.h"
#include "commands.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_tethra.h"
#include "scenario.h"

namespace {

namespace fs = std::filesystem;
using runner::CheckLevel;

// Picks the rows and tests that apply to this build. It is also the expected answer where the two
// builds differ: LogLoopActions is a finding exactly when this is true.
constexpr bool k32 = corv::variant::kIs32;
// Taken from the variant's module name, so the tests lay down and look for the settings file under
// the name the driver under test uses.
const std::string kIni = std::string(corv::variant::kModuleName) + ".ini";

// The last line gets its CR LF too, so the element at index i is line i + 1 of the file. The line
// numbers expected of the findings count on this.
std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    return text;
}

// Binary mode keeps the CR LF pairs as given, and "w" empties an existing file, so a test can lay
// a second settings file over the first. It returns void because ASSERT_NE needs that. A failed
// open ends only this function: the caller goes on, with the failure recorded.
void Write(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// A file that cannot be opened gives empty text and no failure of its own, so the caller has to
// notice. The guide test does so when it finds no heading in the text.
std::string Read(const std::string& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

// Owns a fresh directory for as long as the object lives. Tests declare it before anything that
// works in the directory, so that it is destroyed, and the directory removed, last.
class Folder {
public:
    Folder() {
        // mkdtemp replaces the six X's in place, so it needs a writable buffer, and dir may be set
        // only after the call. The name is unique, so tests running side by side do not share
        // files.
        std::string tmpl = (fs::temp_directory_path() / "corvane-check-test-XXXXXX").string();
        EXPECT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    ~Folder() {
        std::error_code ec;
        // A "#readonly" case leaves a file with mode 0444, so the owner gets full rights back
        // before the removal. The calls given ec report a failure there instead of throwing out of
        // the destructor.
        for (const auto& e : fs::directory_iterator(dir, ec)) fs::permissions(e.path(), fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
    std::string dir;
};

// Everything the session printed goes here, unread.
struct Scratch {
    // A file from tmpfile has no name to clean up: it disappears when the destructor closes it.
    Scratch() : out(std::tmpfile()) {}
    ~Scratch() { std::fclose(out); }
    FILE* out;
};

// Runs the driver on the folder: the scenario's commands, then verify, while
// the session (and the journal it keeps) is still there.
std::string RunDriver(const std::string& dir, const std::string& scenario, const std::function<void()>& verify = nullptr) {
    // An empty result means that the scenario ran to its end. Otherwise the result is the parser's
    // message or that of the first command that failed, which lets callers compare with "" and see
    // the reason in the test output.
    std::vector<runner::Command> commands;
    std::string error;
    if (!runner::ParseScenarioText(scenario, "case.scn", &commands, &error)) return error;
    // Declared before the session, and so destroyed after it: the session holds this file as its
    // output and must not outlive it.
    Scratch scratch;
    runner::SessionOptions o;
    o.dir = dir;
    o.out = scratch.out;
    runner::Session session(o);
    // The first failing command ends the run and verify is skipped, so a broken scenario shows its
    // own message and not a string of failed expectations about a state it never reached.
    for (const runner::Command& c : commands)
        if (!session.Run(c, &error)) return error;
    if (verify) verify();
    return "";
}

// A write to this offset counts whatever its text is. That suits the rows that expect no request
// at all. Rows that care which macro was asked for compare the text with an "expect state 0x0D70"
// command in their scenario.
bool MacroRequested() {
    for (const sim::TethraCall& c : sim::TethraCalls(sim::TethraCall::Write))
        if (c.offset == 0x0D70) return true;
    return false;
}

// Used as the message of a failed expectation, so that a finding with the wrong line, level or
// wording can be seen next to the one wanted.
std::string Findings(const runner::CheckReport& r) {
    std::string out;
    for (const auto& f : r.findings) out += runner::FormatFinding(f) + "\n";
    return out;
}

// The driver brought up with a panel, past its first macro file check.
const char* kStart = "attach p pid 0xB200\npower on\nadvance 3100\n";

// One mistake, seen from both sides: the files that contain it, the finding the check must give,
// and what the driver must do with the same files. A new kind of mistake needs only a new row in
// Cases().
struct Case {
    // Becomes the last part of the test's name, so it must be unique among the rows and made of
    // letters and digits.
    const char* name;
    std::vector<std::string> ini;     // the settings file's lines
    std::vector<std::string> macros;  // Halvex.mcro's lines; empty: no file
    const char* aircraft;             // --aircraft, or null
    int only;                         // 64 or 32: only in that build; 0 both
    // May also be "summary": then the text is looked for in the report's summary, and line and
    // level are not compared.
    const char* file;                 // "ini" or the macro file's name
    // Counted from 1. A "#readonly" entry in macros is not written to the file and so takes no
    // number.
    int line;
    CheckLevel level;
    const char* says;                 // a piece of the finding's text
    // The driver on the same files: a scenario (after kStart when it uses
    // the panel) and what must hold after it.
    const char* scenario;
    // May be null when the scenario's own "expect" commands do the checking. It runs while the
    // session is alive, so it may read g_settings and the recorded calls.
    std::function<void()> holds;
};

using corv::g_settings;

// Values are chosen so that a line that was used can be told from one that was ignored. With a
// default TrimRange of 256, a row that sets 300 and still finds 256 shows that the line had no
// effect, while 300 shows that it was read. The holds functions are only stored here and read the
// driver's state later, after the scenario.
std::vector<Case> Cases() {
    const CheckLevel E = CheckLevel::Error, W = CheckLevel::Warning, N = CheckLevel::Note;
    // The settings for the macro rows: they name Halvex, the file Lay writes, so the finding to
    // look for lies in the macro file. With no macros given, the same two lines make the missing
    // file a note, where a missing B737 is an error.
    const std::vector<std::string> config = {"[Config]", "MacroFilename=Halvex"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Enough for rows that only look at the settings the driver has read. It has no " p " in it,
    // so the test does not attach a panel for it.
    const char* none = "start\n";
    return {
        // ---- sections and keys
        {"UnknownSection", {"[Optoins]", "NoSounds=Yes"}, {}, nullptr, 0, "ini", 1, E, "did you mean [Options]?", none,
         [] { EXPECT_TRUE(g_settings.soundsEnabled); }},
        {"UnknownKeyWithItsNearestName", {"[Debug]", "LogDat=Yes"}, {}, nullptr, 0, "ini", 2, E, "did you mean LogData?", none,
         [] { EXPECT_EQ(g_settings.LogFlags & corv::kLogData, 0u); }},
        {"KeyInTheWrongSection", {"[Options]", "TrimRange=300"}, {}, nullptr, 0, "ini", 2, E,
         "TrimRange belongs in the aircraft section", none, [] { EXPECT_EQ(g_settings.trimLimits.high, 256); }},
        {"LineBeforeAnySection", {"LogData=Yes", "[Debug]"}, {}, nullptr, 0, "ini", 1, E, "before any [section] header", none,
         [] { EXPECT_EQ(g_settings.LogFlags & corv::kLogData, 0u); }},
        {"KeyOfTheOtherBuild", {"[Debug]", "LogLoopActions=Yes"}, {}, nullptr, 32, "ini", 2, E,
         "exists only for Corvane64.dll", none, [] { EXPECT_EQ(g_settings.LogFlags & corv::kLogLoopActions, 0u); }},
        {"KeyOfTheOtherBuildAsksNothing", {"[Debug]", "LogLoopActions=No"}, {}, nullptr, 32, "ini", 2, N,
         "exists only for Corvane64.dll", none, [] { EXPECT_EQ(g_settings.LogFlags & corv::kLogLoopActions, 0u); }},
        {"DuplicateKey", {"[Debug]", "LogComms=Yes", "LogComms=No"}, {}, nullptr, 0, "ini", 3, E,
         "Windows reads only the first, at line 2 (Yes)", none, [] { EXPECT_NE(g_settings.LogFlags & corv::kLogComms, 0u); }},
        {"DuplicateSection", {"[Config]", "TrimRange=300", "[config]", "TrimRange=100"}, {}, nullptr, 0, "ini", 3, E,
         "[config] appears again; Windows reads only the first, at line 1", none,
         [] { EXPECT_EQ(g_settings.trimLimits.high, 300); }},
        {"KeyWithoutValue", {"[Debug]", "LogSysEng"}, {}, nullptr, 0, "ini", 2, W,
         "has no '=': the driver takes the key as missing and writes LogSysEng=No there", none,
         [] { EXPECT_EQ(g_settings.LogFlags & corv::kLogSysEng, 0u); }},
        // ---- values
        {"NeitherYesNorNoIsTheDefault", {"[Debug]", "Console=On"}, {}, nullptr, 0, "ini", 2, W,
         "Console=On is neither Yes nor No: the driver takes it as No", none, [] {
             // Checks the effect as well as the flag: taken as No, the setting must also leave the
             // console unopened.
             EXPECT_EQ(g_settings.LogFlags & corv::kLogConsole, 0u);
             EXPECT_EQ(sim::Console().opened, 0);
         }},
        {"NeitherYesNorNoKeepsAYesDefault", {"[Debug]", "LogDevices=Off"}, {}, nullptr, 0, "ini", 2, W,
         "the driver takes it as Yes", none, [] { EXPECT_NE(g_settings.LogFlags & corv::kLogDevices, 0u); }},
        {"ANumberIsNoYes", {"[Debug]", "LogData=1"}, {}, nullptr, 0, "ini", 2, W, "LogData=1 is neither Yes nor No", none,
         [] { EXPECT_EQ(g_settings.LogFlags & corv::kLogData, 0u); }},
        {"YesByItsFirstLetters", {"[Options]", "FlashMarkers=Nope"}, {}, nullptr, 0, "ini", 2, N, "read as No", none,
         [] { EXPECT_NE(g_settings.noFlashMask & corv::kNoFlashMarkers, 0u); }},
        {"NumberWithTrailingText", {"[Options]", "PSUchecklistTimer=500ms"}, {}, nullptr, 0, "ini", 2, W,
         "reads the number 500 and ignores 'ms'", none, [] { EXPECT_EQ(g_settings.psuChecklistTimer, 500); }},
        {"NoNumberAtAll", {"[Options]", "MainDU=abc"}, {}, nullptr, 0, "ini", 2, W, "MainDU=abc is no number: the driver reads 0",
         none, [] { EXPECT_EQ(g_settings.mainDu, 0); }},
        {"ClampedLow", {"[Config]", "TrimRange=5"}, {}, nullptr, 0, "ini", 2, W, "the driver uses 16 and writes TrimRange=16 back",
         none, [] { EXPECT_EQ(g_settings.trimLimits.high, 16); }},
        {"ClampedHigh", {"[Config]", "TrimRange=2000"}, {}, nullptr, 0, "ini", 2, W, "the driver uses 1023", none,
         [] { EXPECT_EQ(g_settings.trimLimits.high, 1023); }},
        {"BelowOneIsZero", {"[Options]", "PSUchecklistTimer=-5"}, {}, nullptr, 0, "ini", 2, W, "the driver uses 0", none,
         [] { EXPECT_EQ(g_settings.psuChecklistTimer, 0); }},
        {"CutAtItsReadLength", {"[Config]", "MacroFilename=ABCDEFGHIJKLMNOPQR"}, {}, nullptr, 0, "ini", 2, W,
         "the driver uses ABCDEFGHIJKLMNO.mcro", none, [] { EXPECT_STREQ(g_settings.macroFilename, "ABCDEFGHIJKLMNO"); }},
        {"CutAtTheOptionsLength", {"[Debug]", "LogData=Yes" + std::string(60, 'x')}, {}, nullptr, 0, "ini", 2, W,
         "is read up to 57 characters", none, [] { EXPECT_NE(g_settings.LogFlags & corv::kLogData, 0u); }},
        {"CutAtTheWaveLength", {"[Config]", "AlertWave=D:\\" + std::string(260, 'w')}, {}, nullptr, 0, "ini", 2, W,
         "AlertWave is read up to 250 characters", none,
         [] { EXPECT_EQ(std::string(static_cast<const char*>(g_settings.alertWave)), "D:\\" + std::string(247, 'w')); }},
        {"WaveInTheSoundFolder", {"[Config]", "ApBeepWave=ding"}, {}, nullptr, 0, "ini", 2, N, "the driver plays 'sound\\ding'",
         none, [] { EXPECT_STREQ(static_cast<const char*>(g_settings.apBeepWave), "sound\\ding"); }},
        {"RestartOnly", {"[Debug]", "Console=Yes"}, {}, nullptr, 0, "ini", 2, N, "takes effect only when the simulator starts",
         none, [] { EXPECT_NE(g_settings.LogFlags & corv::kLogConsole, 0u); }},
        {"OneWay", {"[Options]", "UsingProsim=Yes"}, {}, nullptr, 0, "ini", 2, N, "only a restart of the simulator undoes it",
         none, [] { EXPECT_TRUE(g_settings.usingProsim); }},
        // ---- axis routings
        {"RoutingNotAllowed", {"[Config]", "AileronTrim=Control"}, {}, nullptr, 0, "ini", 2, E,
         "not a routing AileronTrim allows (Direct, Tethra or Off): the axis keeps Direct", none,
         [] { EXPECT_EQ(corv::g_axes.routing[1], corv::kRouteDirect); }},
        {"RoutingOfNoKnownName", {"[Config]", "Rudder=Straight"}, {}, nullptr, 0, "ini", 2, E, "the axis keeps Tethra", none,
         [] { EXPECT_EQ(corv::g_axes.routing[10], corv::kRouteTethra); }},
        {"RoutingByItsFirstLetters", {"[Config]", "Rudder=Direkt"}, {}, nullptr, 0, "ini", 2, N,
         "read as Direct and written back as Rudder=Direct", none,
         [] { EXPECT_EQ(corv::g_axes.routing[10], corv::kRouteDirect); }},
        {"RoutingEqualToTheDefault", {"[Config]", "Ailerons=Control"}, {}, nullptr, 0, "ini", 2, N,
         "is the default routing: the driver removes this line", none,
         [] { EXPECT_EQ(corv::g_axes.routing[16], corv::kRouteControl); }},
        {"AxisWithoutRoutings", {"[Config]", "ApTurn=Direct"}, {}, nullptr, 0, "ini", 2, E, "ApTurn has no routing to choose", none,
         [] { EXPECT_EQ(corv::g_axes.routing[9], corv::kRouteOff); }},
        // ---- aircraft sections
        {"LongestSuffixWins", {"[Config.737]", "TrimRange=300", "[Config.737-800]", "TrimRange=400"}, {}, "Boeing 737-800 NG", 0,
         "summary", 0, N, "section [Config.737-800]", "aircraft \"Boeing 737-800 NG\"\nstart\n", [] {
             // Both suffixes occur in "Boeing 737-800 NG". The two sections carry different
             // ranges, so 400 shows that the values came from the longer match and not just its
             // name.
             EXPECT_STREQ(g_settings.selectedSection, "Config.737-800");
             EXPECT_EQ(g_settings.trimLimits.high, 400);
         }},
        {"SuffixCaseDiffers", {"[Config.cessna]", "TrimRange=300"}, {}, "Cessna 172", 0, "ini", 1, W,
         "would fit \"Cessna 172\" but for capital and small letters", "aircraft \"Cessna 172\"\nstart\n",
         [] { EXPECT_STREQ(g_settings.selectedSection, "Config"); }},
        {"SuffixMisspelt", {"[Config.737-8OO]", "TrimRange=300"}, {}, "Boeing 737-800 NG", 0, "ini", 1, N,
         "does not fit \"Boeing 737-800 NG\", which has '737-800'", "aircraft \"Boeing 737-800 NG\"\nstart\n",
         [] { EXPECT_STREQ(g_settings.selectedSection, "Config"); }},
        {"EmptySuffix", {"[Config.]", "TrimRange=300"}, {}, nullptr, 0, "ini", 1, E, "its suffix is empty",
         "aircraft \"Any aircraft\"\nstart\n", [] { EXPECT_EQ(g_settings.trimLimits.high, 256); }},
        {"BlankSuffix", {"[Config.   ]", "TrimRange=300"}, {}, nullptr, 0, "ini", 1, E, "its suffix is empty",
         "aircraft \"Any aircraft\"\nstart\n", [] { EXPECT_EQ(g_settings.trimLimits.high, 256); }},
        {"SectionThatIsNotRead", {"[Conf_x.A320]", "TrimRange=300"}, {}, nullptr, 0, "ini", 1, E,
         "makes the driver read and write [Config.A320], not this section", "aircraft \"Airbus A320\"\nstart\n", [] {
             // The section chosen is not the one in the file, so its 300 is never seen and the
             // range stays at the default 256.
             EXPECT_STREQ(g_settings.selectedSection, "Config.A320");
             EXPECT_EQ(g_settings.trimLimits.high, 256);
         }},
        // ---- macro files
        {"MacroFileNamedButMissing", {"[Config]", "MacroFilename=B737"}, {}, nullptr, 0, "ini", 2, E,
         "names the macro file B737.mcro, which is not in the folder", "press p Battery\nframes 3\n",
         [] { EXPECT_FALSE(MacroRequested()); }},
        {"DefaultMacroFileMissing", config, {}, nullptr, 0, "ini", 2, N, "no macro file Halvex.mcro", "press p Battery\nframes 3\n",
         [] { EXPECT_FALSE(MacroRequested()); }},
        {"EntryWithoutEquals", config, {"[Macros]", "Battery"}, nullptr, 0, "Halvex.mcro", 2, E, "has no '='",
         "press p Battery\nframes 3\n", [] { EXPECT_FALSE(MacroRequested()); }},
        {"EntryWithoutNumber", config, {"[Macros]", "Battery=C66241"}, nullptr, 0, "Halvex.mcro", 2, W,
         "'Battery' is no number", "press p Battery\nframes 3\n", [] { EXPECT_FALSE(MacroRequested()); }},
        {"EntryWithoutAction", config, {"[Macros]", "1=Battery"}, nullptr, 0, "Halvex.mcro", 2, W,
         "has no action (no second '=')", "press p Battery\nframes 3\nexpect state 0x0D70 text \"Halvex:Battery\"\n", nullptr},
        {"DotAfterTheFirstEquals", config, {"[Macros]", "1=Hdg+=L:x.y"}, nullptr, 0, "Halvex.mcro", 2, E,
         "a '.' after the first '=': the driver does not read this entry as a macro name, so Hdg keeps its own action",
         "turn p Hdg 1\nframes 3\n", [] { EXPECT_FALSE(MacroRequested()); }},
        {"NameOfNoFunction", config, {"[Macros]", "1=Batery=C1"}, nullptr, 0, "Halvex.mcro", 2, E, "did you mean Battery?",
         "press p Battery\nframes 3\n", [] { EXPECT_FALSE(MacroRequested()); }},
        {"NameLongerThanFourteen", config, {"[Macros]", "1=EngineIgnitionStart+=C1"}, nullptr, 0, "Halvex.mcro", 2, W,
         "longer than the 14 characters the driver compares ('EngineIgnition')",
         "press p EngineIgnitionStart\nframes 3\nexpect state 0x0D70 text \"Halvex:EngineIgnition\"\n", nullptr},
        {"ShortNameTakesALongerOne", config, {"[Macros]", "1=NavFlip=C1"}, nullptr, 0, "Halvex.mcro", 2, W,
         "this entry also takes over Nav", "press p Nav\nframes 3\nexpect state 0x0D70 text \"Halvex:Nav\"\n", nullptr},
        {"UnitBeyondFour", config, {"[Macros]", "1=Battery5=C1"}, nullptr, 0, "Halvex.mcro", 2, W, "unit marks go from 1 to 4",
         "press p Battery\nframes 3\nexpect state 0x0D70 text \"Halvex:Battery\"\n", nullptr},
        {"PositionsMissing", config, {"[Macros]", "1=Flaps/2=C1"}, nullptr, 0, "Halvex.mcro", 2, W,
         "Flaps/0, Flaps/1, Flaps/3", "switch p Flaps 1\nframes 3\nexpect state 0x0D70 text \"Halvex:Flaps/1\"\n", nullptr},
        {"RequestTooLong", config, {"[Macros]", "1=EngineIgnition1=C1", "2=EngineIgnition+=C2", "3=EngineIgnition/2=C3"}, nullptr,
         0, "Halvex.mcro", 2, E, "'EngineIgnition1+/2' or 7 more, more than the 16 characters",
         "switch p EngineIgnitionStart 2\nframes 3\nexpect log \"not requested: name too long\"\n",
         [] { EXPECT_FALSE(MacroRequested()); }},
        {"SignWithoutItsPartner", config, {"[Macros]", "1=Battery+=C1"}, nullptr, 0, "Halvex.mcro", 2, N,
         "off (0) asks for 'Halvex:Battery'", "press p Battery\nrelease p Battery\nframes 3\nexpect state 0x0D70 text \"Halvex:Battery\"\n",
         nullptr},
        {"DuplicateName", config, {"[Macros]", "1=Battery=C1", "2=battery=C2"}, nullptr, 0, "Halvex.mcro", 3, W,
         "defined again (line 2)", nullptr, nullptr},
        {"DuplicateNumber", config, {"[Macros]", "1=Battery=C1", "1=Avionics=C2"}, nullptr, 0, "Halvex.mcro", 3, W,
         "number 1 is used again", nullptr, nullptr},
        {"NoMacrosSection", config, {"[Macro]", "1=Battery=C1"}, nullptr, 0, "Halvex.mcro", 1, W, "no [Macros] section",
         "press p Battery\nframes 3\n", [] { EXPECT_FALSE(MacroRequested()); }},
        {"ReadOnlyMacroFile", config, {"[Macros]", "1=Battery=C1", "#readonly"}, nullptr, 0, "Halvex.mcro", 1, N,
         "marked read-only: the driver reads it all the same", "press p Battery\nframes 3\n",
         [] { EXPECT_TRUE(MacroRequested()); }},
        {"ReadOnlyMacroFilesEntriesAreRead", config, {"[Macros]", "1=Flaps/2=C1", "#readonly"}, nullptr, 0, "Halvex.mcro", 2,
         W, "Flaps has position macros", "switch p Flaps 1\nframes 3\n", [] { EXPECT_TRUE(MacroRequested()); }},
        {"AircraftMacroFile", with({"[Config.737]", "MacroFilename=B737"}, config), {}, "Boeing 737", 0, "ini", 2, E,
         "[Config.737] names the macro file B737.mcro", "aircraft \"Boeing 737\"\npress p Battery\nframes 3\n",
         [] { EXPECT_STREQ(g_settings.macroFilename, "B737"); }},
    };
}

// Holds no state: the folder, the report and the session are made in the test body, so one row
// cannot affect the next.
class CheckCases : public ::testing::TestWithParam<Case> {};

// The files of a case in a fresh folder (a "#readonly" line makes the macro
// file read-only and is left out).
void Lay(const Folder& folder, const Case& c) {
    Write(folder.dir + "/" + kIni, Lines(c.ini));
    // No file at all, rather than an empty one: the rows about a missing macro file depend on the
    // difference.
    if (c.macros.empty()) return;
    std::vector<std::string> lines;
    bool readOnly = false;
    for (const std::string& l : c.macros) {
        if (l == "#readonly")
            readOnly = true;
        else
            lines.push_back(l);
    }
    const std::string path = folder.dir + "/Halvex.mcro";
    Write(path, Lines(lines));
    // Only after the writing, since a file with mode 0444 could not normally be opened for it.
    if (readOnly) chmod(path.c_str(), 0444);
}

// Runs one row in two halves on one folder: first the check and its finding, then the driver and
// its behaviour. A row passes only if both agree, which keeps the wording of the findings true to
// what the driver does.
TEST_P(CheckCases, GiveTheirFindingAndTheDriverDoesWhatItSays) {
    const Case& c = GetParam();
    // A row with only = 32 in the 64-bit build compares true with false and is skipped. With only
    // = 64 it compares false with false and runs. A 0 never skips.
    if (c.only && (c.only == 32) != k32) GTEST_SKIP() << "only in the " << c.only << "-bit build";
    Folder folder;
    Lay(folder, c);
    runner::CheckOptions o;
    o.dir = folder.dir;
    if (c.aircraft) {
        o.withAircraft = true;
        o.aircraft = c.aircraft;
    }
    // Must come before the driver runs, because the driver writes into the same folder. For
    // TrimRange=5 it writes 16 back, and a later check would no longer meet the mistake.
    const runner::CheckReport report = runner::CheckFolder(o);
    // An unreadable folder ends the test here with the reason, since searching its findings would
    // only hide the cause.
    ASSERT_TRUE(report.readable) << report.why;
    // Made a std::string so that the characters are compared and not the two pointers.
    if (std::string(c.file) == "summary") {
        std::string summary;
        for (const auto& s : report.summary) summary += s + "\n";
        EXPECT_NE(summary.find(c.says), std::string::npos) << summary;
    } else {
        const std::string file = std::string(c.file) == "ini" ? kIni : c.file;
        bool found = false;
        // One finding has to match in file, line, level and text together. Other findings in the
        // report are allowed, so a row need not list what else its files bring up.
        for (const auto& f : report.findings)
            found |= f.file == file && f.line == c.line && f.level == c.level && f.text.find(c.says) != std::string::npos;
        EXPECT_TRUE(found) << "expected " << file << ":" << c.line << " " << c.says << "\n" << Findings(report);
    }
    // Rows without a scenario, such as DuplicateName, end here with only their finding checked.
    if (!c.scenario) return;
    // The driver on the same files.
    const bool usesPanel = std::string(c.scenario).find(" p ") != std::string::npos;
    std::string scenario = c.scenario;
    // Commands that use the panel name it p, as in "press p Battery", so the " p " in the text
    // tells that one must be attached first. An aircraft name containing " p " would be taken for
    // one too.
    if (usesPanel) {
        // The aircraft line, if any, goes first.
        std::string head;
        // Searching backwards from position 0 can only match at the start, so this asks whether
        // the scenario begins with the word.
        if (scenario.rfind("aircraft", 0) == 0) {
            // The + 1 takes the line's newline along, so that kStart begins on a line of its own.
            head = scenario.substr(0, scenario.find('\n') + 1);
            scenario = scenario.substr(head.size());
        }
        // For AircraftMacroFile this gives the aircraft line, then the three lines of kStart, then
        // "press p Battery" and "frames 3". The aircraft is thus known before the driver comes up.
        scenario = head + kStart + scenario;
    }
    // Covers the scenario itself. Expectations that fail inside holds are reported on their own
    // and do not change this result.
    EXPECT_EQ(RunDriver(folder.dir, scenario, c.holds), "");
}

INSTANTIATE_TEST_SUITE_P(Each, CheckCases, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// A [Macros] section longer than the driver's buffer: the entry the buffer
// ends in is read cut, those after it not at all, and the driver gives the
// function named last no macro.
TEST(Check, EntriesBeyondTheDriversBufferAreNamed) {
    Folder folder;
    Write(folder.dir + "/" + kIni, Lines({"[Config]", "MacroFilename=Halvex"}));
    std::vector<std::string> macros = {"[Macros]"};
    for (int i = 1; i <= 4000; ++i) macros.push_back(std::to_string(i) + "=Battery=C66241,0");
    macros.push_back("9999=Avionics=C1");
    Write(folder.dir + "/Halvex.mcro", Lines(macros));
    runner::CheckOptions o;
    o.dir = folder.dir;
    const runner::CheckReport report = runner::CheckFolder(o);
    // Zero stands for "not seen", as lines count from 1. The first and last lines are taken in the
    // order the findings come, so the test also relies on their being reported from top to bottom.
    int firstBeyond = 0, cut = 0, lastBeyond = 0;
    for (const auto& f : report.findings) {
        if (f.file != "Halvex.mcro") continue;
        if (f.text.find("beyond the 65535 bytes") != std::string::npos) {
            EXPECT_EQ(f.level, CheckLevel::Error);
            if (!firstBeyond) firstBeyond = f.line;
            lastBeyond = f.line;
        }
        if (f.text.find("cut at the end of the 65535 bytes") != std::string::npos) cut = f.line;
    }
    ASSERT_GT(firstBeyond, 2) << Findings(report);
    EXPECT_EQ(lastBeyond, static_cast<int>(macros.size()));  // the Avionics line
    // The cut entry and the first unread one must be neighbours: a gap would be an entry that no
    // finding mentions.
    EXPECT_EQ(cut + 1, firstBeyond) << "the entry the buffer ends in is read cut";
    // Avionics has a single entry, past the buffer's end, so pressing it must ask for no macro.
    // Battery would not do here, as its early entries are read.
    EXPECT_EQ(RunDriver(folder.dir, std::string(kStart) + "press p Avionics\nframes 3\n"), "");
    EXPECT_FALSE(MacroRequested());
}

// The 64-bit driver reads LogLoopActions, so there the line is no finding.
TEST(Check, LogLoopActionsIsAKeyOfThe64BitBuildOnly) {
    Folder folder;
    Write(folder.dir + "/" + kIni, Lines({"[Debug]", "LogLoopActions=Yes"}));
    runner::CheckOptions o;
    o.dir = folder.dir;
    const runner::CheckReport report = runner::CheckFolder(o);
    bool flagged = false;
    // Only an error on the key's own line counts, so notes or findings about other lines cannot
    // decide the result.
    for (const auto& f : report.findings) flagged |= f.line == 2 && f.level == CheckLevel::Error;
    // One expectation serves both builds: the error must be there in the 32-bit one and absent in
    // the 64-bit one.
    EXPECT_EQ(flagged, k32) << Findings(report);
}

// What a first start writes is what the driver wants: no error, no warning.
TEST(Check, AFirstStartsFilesGiveNoErrorOrWarning) {
    Folder folder;
    // The folder is empty at this point, so the settings file checked below is the one the driver
    // itself has written.
    ASSERT_EQ(RunDriver(folder.dir, "start\nframes 2\n"), "");
    ASSERT_TRUE(fs::exists(folder.dir + "/" + kIni));
    runner::CheckOptions o;
    o.dir = folder.dir;
    const runner::CheckReport report = runner::CheckFolder(o);
    // Notes do not raise the exit status: the line expected below counts one note, and the status
    // is still 0.
    EXPECT_EQ(runner::CheckExitCode(report), 0) << Findings(report);
    for (const auto& f : report.findings) EXPECT_EQ(f.level, CheckLevel::Note) << runner::FormatFinding(f);
    EXPECT_NE(runner::FormatCheck(report).find("check: 0 errors, 0 warnings, 1 note in 1 file"), std::string::npos)
        << runner::FormatCheck(report);
}

// The check reads; the driver it runs writes back into copies only.
TEST(Check, NeverWritesToTheFolder) {
    Folder folder;
    // The files must give the driver a reason to write. TrimRange=5 is one, since the driver
    // clamps it to 16 and writes that back, so a run on the folder itself would show.
    Write(folder.dir + "/" + kIni, Lines({"[Options]", "[Config]", "TrimRange=5", "Rudder=dir", "MacroFilename=Halvex"}));
    Write(folder.dir + "/Halvex.mcro", Lines({"[Macros]", "1=Battery=C1"}));
    // Keyed by name, so the order of the directory listing does not matter, and an added or
    // removed file shows as a difference. The time is kept with the contents to catch a rewrite
    // with the same bytes.
    auto snapshot = [&] {
        std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
        for (const auto& e : fs::directory_iterator(folder.dir))
            files[e.path().filename().string()] = {Read(e.path().string()), fs::last_write_time(e.path())};
        return files;
    };
    const auto before = snapshot();
    runner::CheckOptions o;
    o.dir = folder.dir;
    o.withAircraft = true;
    o.aircraft = "Cessna";
    const runner::CheckReport report = runner::CheckFolder(o);
    ASSERT_TRUE(report.readable);
    // Shows that the check did work through the files. Without this, a check that did nothing
    // would pass the comparison below.
    EXPECT_FALSE(report.findings.empty());
    EXPECT_EQ(snapshot(), before);
}

// Goes through the three values on one folder: 2 when the folder or its settings file is missing,
// 1 for a finding of warning level, 0 when there is nothing above a note.
TEST(Check, ExitStatusSaysWhetherTheFilesCouldBeReadAndWhetherAnythingIsWrong) {
    Folder folder;
    runner::CheckOptions o;
    o.dir = folder.dir + "/absent";
    EXPECT_EQ(runner::CheckExitCode(runner::CheckFolder(o)), 2);
    o.dir = folder.dir;
    const runner::CheckReport empty = runner::CheckFolder(o);
    EXPECT_EQ(runner::CheckExitCode(empty), 2);
    EXPECT_NE(empty.why.find("has no " + kIni), std::string::npos) << empty.why;
    // Console=On is neither Yes nor No and gives a warning, which is enough for status 1. The
    // Console=No written over it brings the status back to 0.
    Write(folder.dir + "/" + kIni, Lines({"[Debug]", "Console=On"}));
    EXPECT_EQ(runner::CheckExitCode(runner::CheckFolder(o)), 1);
    Write(folder.dir + "/" + kIni, Lines({"[Debug]", "Console=No"}));
    EXPECT_EQ(runner::CheckExitCode(runner::CheckFolder(o)), 0);
}

// The example of the guide's section on the check, run again: its files
// give the output printed there, line for line.
TEST(Check, TheGuidesExampleGivesTheOutputShownThere) {
    if (k32) GTEST_SKIP() << "the guide's example is a Corvane64.ini";
    const std::string doc = Read(std::string(CORVANE_DOCS) + "/dry-run.md");
    // The search for blocks starts at this heading, so fenced blocks earlier in the guide are not
    // counted.
    const size_t at = doc.find("## Checking your files");
    ASSERT_NE(at, std::string::npos);
    std::vector<std::string> blocks;  // the fenced blocks of the section, in order
    bool inside = false;
    // A block is added at its opening fence, so the count reaches 4 before the fourth block has
    // been read. The test of inside keeps the loop going up to its closing fence. It also ends
    // when no newline is left, so a guide with too few blocks fails the count below instead of
    // looping.
    for (size_t from = at, end; (blocks.size() < 4 || inside) && (end = doc.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string line = doc.substr(from, end - from);
        // Only the start of the line is compared, so an opening fence may carry a language name.
        // Opening and closing fences look alike here, and the flag tells them apart.
        if (line.rfind("```", 0) == 0) {
            if (!inside) blocks.emplace_back();
            inside = !inside;
            continue;
        }
        if (inside) blocks.back() += line + "\n";
    }
    ASSERT_EQ(blocks.size(), 4u);  // the command, the two files, the output
    // The guide's lines end in LF and the driver's files in CR LF. Only the two input files are
    // converted: the check's output is compared with LF as it stands.
    auto crlf = [](const std::string& text) {
        std::string out;
        for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };
    Folder folder;
    Write(folder.dir + "/Corvane64.ini", crlf(blocks[1]));
    Write(folder.dir + "/Halvex.mcro", crlf(blocks[2]));
    runner::CheckOptions o;
    o.dir = folder.dir;
    o.withAircraft = true;
    o.aircraft = "Boeing 737-800 NG";
    // Compares the whole text, so a change to the wording, order or totals of the check's output
    // needs the same change in the guide's fourth block.
    EXPECT_EQ(runner::FormatCheck(runner::CheckFolder(o)), blocks[3]);
}

}  // namespace
