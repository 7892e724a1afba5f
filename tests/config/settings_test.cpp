// The settings file: keys, defaults written back, aircraft sections, auto-brake.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "config/settings.h"
#include "base/tethra.h"
#include "log/log.h"
#include "output/autobrake.h"
#include "output/refresh.h"
#include "platform/platform.h"
#include "hid/device.h"
#include "output/flashing.h"
#include "ready_panel.h"
#include "rig.h"

namespace {

using corv::g_settings;

// Fixture for the settings file tests. A test writes the INI file with writeIni, sets the
// simulator's aircraft name if it matters, calls load, then compares g_settings, the file as it
// now stands and the log. The settings record is a global and some of its flags survive a reload,
// so the order of loads within a test is part of what it checks.
class Settings : public ::testing::Test {
protected:
    // Tethra has to be installed before BindTethra runs, as the load reads the aircraft name
    // through it and the auto-brake tests look at its write calls.
    void SetUp() override {
        d.installTethra();
        corv::BindTethra();
    }

    std::string iniPath() const { return d.folder() + "/" + corv::variant::kModuleName + ".ini"; }
    // Replaces the whole file, so keys not in the text are missing at the next load. Binary mode
    // keeps the \r\n pairs as written, and the stream closes on return, before a load can read the
    // file.
    void writeIni(const std::string& text) {
        std::ofstream out(iniPath(), std::ios::binary);
        out << text;
    }
    std::string ini() const { return rig::ReadFile(iniPath()); }
    // Reads the key back from the file, not from g_settings. The default "<missing>" tells an
    // absent key from one that is present but empty, which comes back as "".
    std::string value(const char* section, const char* key) const {
        char buf[300];
        plat::ProfileGetString(section, key, "<missing>", buf, sizeof buf, iniPath().c_str());
        return buf;
    }
    // Fills the 256-byte name field at 0x3D00 with zeros first, so a shorter name ends in a zero
    // and nothing of an earlier, longer name is left behind it.
    void setAircraft(const std::string& name) {
        std::vector<char> bytes(256, 0);
        std::memcpy(bytes.data(), name.data(), std::min<size_t>(name.size(), 256));
        sim::SetState(0x3D00, bytes.data(), 256);
    }
    void load(bool openLog = false) { corv::LoadSettings(openLog); }
    // Stamped log lines' texts (after "nnnnnnnnn: "), banner excluded.
    std::vector<std::string> logTexts() {
        std::vector<std::string> out;
        // The stamp is nine characters, then the colon at index 9 and a space, so the text starts
        // at index 11. The length test comes first to keep l[9] inside the line.
        for (auto& l : d.logLines())
            if (l.size() > 11 && l[9] == ':') out.push_back(l.substr(11));
        return out;
    }
    rig::Driver d;
};

// With no file present, the load must produce the reference file byte for byte, so the order of
// sections and keys and the line ends count as well as the values.
TEST_F(Settings, FirstRunWritesEveryDefaultInOrder) {
    load(true);
    std::string expected = rig::ReadFile(std::string(CORVANE_TEST_DATA) + "/config/default" +
                                         (corv::variant::kIs32 ? "32" : "64") + ".ini");
    // Stops here if the reference could not be read, since a comparison with an empty string would
    // tell nothing about the defaults.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(ini(), expected);
    EXPECT_EQ(g_settings.LogFlags, corv::kLogDevices | corv::kLogDeviceChanges);
    EXPECT_EQ(std::string(g_settings.selectedSection), "Config");
    // The macro listing that goes with the log looks for the file this load
    // chose.
    EXPECT_EQ(logTexts(), (std::vector<std::string>{"INI section \"Config\" selected",
                                                    "Macro file to be used: \"Halvex\"",
                                                    "Macros not found: \"" + d.folder() + "/Halvex.mcro\""}));
}

// Whichever way a second start comes - MyStarter again, or after MyEnder -
// its part of the log says which section and macro file it uses.
TEST_F(Settings, EachStartsLogSaysItsSectionAndMacroFile) {
    for (bool endedBetween : {false, true}) {
        SCOPED_TRACE(endedBetween ? "MyEnder between" : "MyStarter twice");
        rig::Driver fresh;
        fresh.start();
        if (endedBetween) MyEnder();
        MyStarter(nullptr);
        const std::string text = fresh.logText();
        const std::string banner = corv::variant::kBannerHead;
        // Two starts in a row leave two banners in one log, so the search goes on one character
        // past the first. After MyEnder the first banner found is taken as the second start's. If
        // there is no banner at all, npos + 1 wraps to 0, the search fails again and the assertion
        // below catches it.
        const size_t second = endedBetween ? text.find(banner) : text.find(banner, text.find(banner) + 1);
        ASSERT_NE(second, std::string::npos) << "the second start's banner";
        // Cuts off what the first start logged, or its lines would satisfy the checks for the
        // second.
        const std::string part = text.substr(second);
        for (const std::string& line : {std::string("INI section \"Config\" selected"),
                                       std::string("Macro file to be used: \"Halvex\""),
                                       "Macros not found: \"" + fresh.folder() + "/Halvex.mcro\""})
            EXPECT_NE(part.find(line), std::string::npos) << line;
        MyEnder();
    }
}

// Write-back must settle after one load: what the driver wrote itself reads back to the same text.
TEST_F(Settings, ASecondLoadOfACompleteFileChangesNothing) {
    load();
    std::string first = ini();
    load();
    EXPECT_EQ(ini(), first);
}

TEST_F(Settings, FlashKeysSetTheirBitOnlyForNo) {
    struct Case {
        const char* value;
        bool set;
    };
    // The value is matched by its first two letters in either case, so "Nope" counts as no. Other
    // text, "off" and the empty value included, leaves the light flashing.
    const Case cases[] = {{"no", true}, {"Nope", true}, {"NO", true}, {"off", false}, {"Yes", false}, {"", false}};
    for (const Case& c : cases) {
        writeIni(std::string("[Options]\r\nFlashMarkers=") + c.value + "\r\n");
        load();
        EXPECT_EQ((g_settings.noFlashMask & corv::kNoFlashMarkers) != 0, c.set) << c.value;
        // The other flash keys are missing from the file, so a bit set here would mean that a
        // missing key froze its light or that one key touched another's bit.
        EXPECT_EQ(g_settings.noFlashMask & ~corv::kNoFlashMarkers, 0u) << c.value;
        EXPECT_EQ(value("Options", "FlashMarkers"), c.value) << "the user's value stays";
    }
}

TEST_F(Settings, DebugKeysFollowTheirRules) {
    struct Case {
        const char* key;
        const char* value;  // null: key missing
        uint32_t bit;
        bool set;
    };
    // A key that is on by default goes off for "no" and stays on for other text, such as
    // "whatever". A key that is off by default needs the three letters "yes" at the start, in
    // either case: "yes please" turns it on, "Ye" does not. LogLoopActions has no effect in the
    // 32-bit variant.
    const Case cases[] = {
        {"LogDevices", "NO", corv::kLogDevices, false},
        {"LogDevices", "whatever", corv::kLogDevices, true},
        {"LogDevices", nullptr, corv::kLogDevices, true},
        {"LogComms", "yes please", corv::kLogComms, true},
        {"LogComms", "Ye", corv::kLogComms, false},
        {"Console", "YES", corv::kLogConsole, true},
        {"TestInputs", "Yes", corv::kTestInputs, true},
        {"LogLoopActions", "Yes", corv::kLogLoopActions, !corv::variant::kIs32},
    };
    for (const Case& c : cases) {
        // A null value gives an empty file, so the key is absent, which is not the same case as a
        // key with an empty value.
        writeIni(c.value ? std::string("[Debug]\r\n") + c.key + "=" + c.value + "\r\n" : "");
        load();
        EXPECT_EQ((g_settings.LogFlags & c.bit) != 0, c.set) << c.key << "=" << (c.value ? c.value : "(missing)");
    }
    writeIni("");
    load();
    EXPECT_EQ(value("Debug", "TestInputs"), "<missing>") << "TestInputs is never written";
    EXPECT_EQ(value("Debug", "LogLoopActions"), corv::variant::kIs32 ? "<missing>" : "No");
}

TEST_F(Settings, AMissingDebugKeyIsAppendedAndTheRestKept) {
    writeIni(
        "[Debug]\r\nConsole=No\r\nLogComms=No\r\nLogData=No\r\nLogDecode=No\r\nLogDevices=Yes\r\n"
        "LogDeviceChanges=Yes\r\nLogToDebugger=No\r\nLogIPCwrites=No\r\nLogMacroNames=No\r\nLogLoopActions=No\r\n"
        "LogTxData=No\r\nLogReadCounts=Yes ; keep me\r\n\r\n[Config]\r\nTrimRange=256\r\n");
    // LogSysEng is the key left out of the section. It must land right after the section's last
    // entry, ahead of the blank line and [Config], and the user's remark behind LogReadCounts must
    // neither be lost nor spoil the Yes.
    load();
    std::string text = ini();
    EXPECT_NE(text.find("LogReadCounts=Yes ; keep me\r\nLogSysEng=No\r\n"), std::string::npos) << text;
    EXPECT_TRUE(g_settings.LogFlags & corv::kLogReadCounts);
}

TEST_F(Settings, OptionsAndOneWayFlags) {
    writeIni("[Options]\r\nMainDU=3\r\nMainDUtempTSR=Yes\r\nNoSounds=yes\r\nIgnoreRMIswitches=Yes\r\n"
             "UsingProsim=Yes\r\nPSUchecklistTimer=-5\r\n");
    // NoSounds and IgnoreRMIswitches are stored the other way round: yes in the file makes
    // soundsEnabled and useRmiSwitches false. A negative timer becomes 0.
    load();
    EXPECT_EQ(g_settings.mainDu, 3);
    EXPECT_TRUE(g_settings.mainDuTempTsr);
    EXPECT_FALSE(g_settings.soundsEnabled);
    EXPECT_FALSE(g_settings.useRmiSwitches);
    EXPECT_TRUE(g_settings.usingProsim);
    EXPECT_EQ(g_settings.psuChecklistTimer, 0);
    EXPECT_EQ(value("Options", "MainDU"), "3");

    // Turned off in the file: a reload never turns them back.
    writeIni("[Options]\r\nMainDU=x\r\nMainDUtempTSR=No\r\nNoSounds=No\r\nUsingProsim=No\r\nPSUchecklistTimer=90\r\n");
    // The second load tells the two kinds of option apart. MainDU and PSUchecklistTimer follow the
    // file, going from 3 to 0 and from 0 to 90, while the four switches keep what the first load
    // set.
    load();
    EXPECT_EQ(g_settings.mainDu, 0) << "unreadable numbers are 0";
    EXPECT_TRUE(g_settings.mainDuTempTsr);
    EXPECT_FALSE(g_settings.soundsEnabled);
    EXPECT_FALSE(g_settings.useRmiSwitches);
    EXPECT_TRUE(g_settings.usingProsim);
    EXPECT_EQ(g_settings.psuChecklistTimer, 90);
    // The file keeps the user's No although sounds stay off in this run, so the file and the
    // running state may differ here.
    EXPECT_EQ(value("Options", "NoSounds"), "No");
    EXPECT_EQ(value("Options", "IgnoreRMIswitches"), "<missing>") << "never written";
}

TEST_F(Settings, TrimRangeIsClampedAndWrittenBack) {
    struct Case {
        const char* value;
        int16_t high;
    };
    // The number is cut to 16 bits before it is limited to 16..1023. So 65552 - 65536 = 16 and
    // 66536 - 65536 = 1000, where limiting first would give 1023 for both. Text that is no number
    // reads as 0 and ends at 16, as does a negative number.
    const Case cases[] = {{"5", 16}, {"16", 16}, {"700", 700}, {"2000", 1023}, {"abc", 16},
                          {"-3", 16}, {"65552", 16} /* 16-bit: 16 */, {"66536", 1000}};
    for (const Case& c : cases) {
        writeIni(std::string("[Config]\r\nTrimRange=") + c.value + "\r\n");
        load();
        EXPECT_EQ(g_settings.trimLimits.high, c.high) << c.value;
        EXPECT_EQ(g_settings.trimLimits.low, 0);
        // The file gets the limited number, so 2000 is replaced by 1023 and the user sees the
        // range in use.
        EXPECT_EQ(value("Config", "TrimRange"), std::to_string(c.high)) << c.value;
    }
}

TEST_F(Settings, WavesAndMacroFile) {
    writeIni("[Config]\r\nApBeepWave=ding\r\nAlertWave=D:\\x\\ding\r\nMacroFilename=ABCDEFGHIJKLMNOPQR\r\n");
    // A bare wave name gets the sound folder put in front, and one that already has a path is left
    // alone. The macro name is cut to 15 characters, and the file receives the changed values.
    load();
    EXPECT_STREQ(g_settings.apBeepWave, "sound\\ding");
    EXPECT_STREQ(g_settings.alertWave, "D:\\x\\ding");
    EXPECT_STREQ(g_settings.macroFilename, "ABCDEFGHIJKLMNO");
    EXPECT_EQ(value("Config", "ApBeepWave"), "sound\\ding");
    EXPECT_EQ(value("Config", "AlertWave"), "D:\\x\\ding");
    EXPECT_EQ(value("Config", "MacroFilename"), "ABCDEFGHIJKLMNO");
    // The first load wrote sound\ding to the file, so putting the folder in front without looking
    // would now give sound\sound\ding.
    load();
    EXPECT_STREQ(g_settings.apBeepWave, "sound\\ding") << "a written-back path is taken whole";
}

TEST_F(Settings, AnOverlongWaveValueIsCutNotOverrun) {
    writeIni("[Config]\r\nApBeepWave=" + std::string(5000, 'w') + "\r\n");
    load();
    // The 250 characters kept of the value and the 6 of the folder make 256, so the buffer needs
    // room for 257 with the terminator.
    EXPECT_EQ(std::strlen(g_settings.apBeepWave), 256u) << "sound\\ and 250 characters";
}

TEST_F(Settings, TheLongestSuffixInTheAircraftNameChoosesTheSection) {
    struct Case {
        const char* sections;
        const char* aircraft;
        const char* chosen;
    };
    // With two suffixes of equal length the first in the file wins, so 737 and 800 swap with their
    // order. The prefix is matched loosely: case is ignored and Conf_x.737 passes with its dot in
    // seventh place, while Conf.737, Configs.737 and Config737 do not. The chosen name is spelled
    // Config. plus the suffix, whatever the file has. An empty suffix selects nothing.
    const Case cases[] = {
        {"[Config.737]\r\n[Config.737-800]\r\n", "Boeing 737-800 NG", "Config.737-800"},
        {"[Config.737-800]\r\n[Config.737]\r\n", "Boeing 737-800 NG", "Config.737-800"},
        {"[Config.737]\r\n[Config.800]\r\n", "Boeing 737-800 NG", "Config.737"},
        {"[Config.800]\r\n[Config.737]\r\n", "Boeing 737-800 NG", "Config.800"},
        {"[Conf_x.737]\r\n", "Boeing 737-800 NG", "Config.737"},
        {"[config.737]\r\n", "Boeing 737-800 NG", "Config.737"},
        {"[Config.737]\r\n", "boeing 737", "Config.737"},
        {"[Config.Boeing]\r\n", "boeing 737", "Config"},  // the name search is case-sensitive
        {"[Configs.737]\r\n[Conf.737]\r\n[Config737]\r\n", "Boeing 737", "Config"},
        {"[Config.]\r\n", "Boeing", "Config"},
        {"[Options]\r\n", "Boeing 737", "Config"},
    };
    for (const Case& c : cases) {
        writeIni(c.sections);
        setAircraft(c.aircraft);
        // Clears the previous case's choice. Neighbouring cases expect the same section, so a load
        // that chose nothing could otherwise pass on the old name.
        std::memset(g_settings.selectedSection, 0, sizeof g_settings.selectedSection);
        load();
        EXPECT_STREQ(g_settings.selectedSection, c.chosen) << c.sections;
    }
}

TEST_F(Settings, TheSectionLinesAppearOnlyWhenTheSectionChanges) {
    writeIni("[Config.737]\r\nMacroFilename=B737\r\n[Config.A320]\r\n");
    setAircraft("Boeing 737");
    load(true);
    // Same aircraft and same file, so this load must add no lines to the log. The next one selects
    // another section and logs again, but without a macro listing, which came with the load that
    // opened the log.
    load();
    setAircraft("Airbus A320");
    load();
    EXPECT_EQ(logTexts(), (std::vector<std::string>{
                              "INI section \"Config.737\" selected", "Macro file to be used: \"B737\"",
                              "Macros not found: \"" + d.folder() + "/B737.mcro\"",
                              "INI section \"Config.A320\" selected", "Macro file to be used: \"Halvex\""}));
    // Defaults go into the selected section, not into the plain [Config].
    EXPECT_EQ(value("Config.A320", "MacroFilename"), "Halvex");
}

TEST_F(Settings, TheAircraftNameIsReadOnlyWhenTheFileHasSections) {
    // Drops the calls made during set-up, so the count below is that of one load.
    sim::ClearTethraJournal();
    // No file exists yet, so the one read expected here shows that the sections are looked up
    // after the defaults have been written.
    load();  // the write-backs of the first load created the sections
    auto reads = sim::TethraCalls(sim::TethraCall::Read);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].offset, 0x3D00u);
    EXPECT_EQ(reads[0].count, 256u);
}

TEST_F(Settings, AnUnwritableLocationRunsOnDefaults) {
    // No file can be created there: no sections, so no aircraft name is read.
    sim::SetModulePath(d.folder() + "/missing/Corvane64.dll");
    // Runs the process attach again so that the driver takes up the module path just set, whose
    // folder does not exist.
    corv::DllEntry(sim::DriverInstance(), plat::kProcessAttach, nullptr);
    sim::ClearTethraJournal();
    load();
    // Nothing could be written back, so there is still no section to match an aircraft against,
    // unlike in the test before.
    EXPECT_TRUE(sim::TethraCalls(sim::TethraCall::Read).empty());
    EXPECT_STREQ(g_settings.selectedSection, "Config");
    EXPECT_EQ(g_settings.trimLimits.high, 256);
    EXPECT_STREQ(g_settings.macroFilename, "Halvex");
    EXPECT_EQ(g_settings.LogFlags, corv::kLogDevices | corv::kLogDeviceChanges);
    EXPECT_FALSE(rig::FileExists(d.folder() + "/missing"));
}

TEST_F(Settings, AnUnterminatedAircraftNameIsSearchedWithinItsBytes) {
    writeIni("[Config.XYZ]\r\n");
    std::vector<char> full(256, 'A');
    sim::SetState(0x3D00, full.data(), 256);
    // Puts XYZ directly behind the 256 bytes of the name, at 0x3E00. A search that ran on for want
    // of a terminator would find it and choose Config.XYZ.
    uint8_t after[4] = {'X', 'Y', 'Z', 0};
    sim::SetState(0x3D00 + 256, after, 4);
    load();
    EXPECT_STREQ(g_settings.selectedSection, "Config");
}

TEST_F(Settings, GarbageFilesNeverBreakTheLoad) {
    std::string garbage;
    // As 131 is odd, the 4096 bytes run through all 256 values 16 times, zeros, brackets and line
    // ends included. The sequence is fixed, so a failure can be repeated.
    for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 131 + 7) % 256);
    // The last entry gives its length because it holds zero bytes: built from the bare literal,
    // the string would end at the first of them and be empty.
    const std::string files[] = {
        "",
        garbage,
        "[Options]\r\n" + std::string(5000, 'k') + "\r\nkey without equals\r\n[Debug]\r\n[]\r\n[Config",
        "[Config]\r\nTrimRange=" + std::string(5000, '9') + "\r\n",
        std::string("\0\0\0[Config]\0=\r\n", 16),
    };
    for (const std::string& f : files) {
        writeIni(f);
        load();
        // What TrimRange reads as from such files is left open. The test holds the load to the
        // limits, to a written-back default and to a section name that is not empty.
        EXPECT_GE(g_settings.trimLimits.high, 16);
        EXPECT_LE(g_settings.trimLimits.high, 1023);
        EXPECT_NE(value("Debug", "LogSysEng"), "<missing>") << "defaults written back";
        EXPECT_TRUE(g_settings.selectedSection[0] != '\0');
    }
}

TEST_F(Settings, StoreAutoBrakeWritesThePositionAndTheSimulatorValue) {
    struct Case {
        int position;
        bool prosim;
        // True stands for externalSystemsData being set, in which case the second write, to
        // 0x2F80, is left out.
        bool mirror;
        uint8_t value;
    };
    // The simulator value is the position plus one, so 0 gives 1 and 4 gives 5, but from 5 upwards
    // it is 0. With usingProsim one more is added: 0 gives 2 and 5 gives 1. INT_MAX must take the
    // same way as 5, before anything is added to it.
    const Case cases[] = {
        {5, false, false, 0}, {5, true, false, 1}, {0, false, false, 1}, {0, true, false, 2},
        {2, false, true, 3},  {4, false, false, 5},
        // The largest number an INI file can give (found by fuzzing: the
        // one-up value overflowed).
        {INT_MAX, false, false, 0}, {INT_MAX, true, false, 1},
    };
    for (const Case& c : cases) {
        g_settings.usingProsim = c.prosim;
        corv::g_outputRefresh.externalSystemsData = c.mirror ? 1 : 0;
        sim::ClearTethraJournal();
        corv::StoreAutoBrake(c.position);
        auto writes = sim::TethraCalls(sim::TethraCall::Write);
        ASSERT_EQ(writes.size(), c.mirror ? 1u : 2u) << c.position;
        EXPECT_EQ(writes[0].offset, 0x6DB1u);
        EXPECT_EQ(writes[0].bytes, std::vector<uint8_t>{c.value}) << c.position << (c.prosim ? " prosim" : "");
        if (!c.mirror) {
            EXPECT_EQ(writes[1].offset, 0x2F80u);
            EXPECT_EQ(writes[1].bytes, std::vector<uint8_t>{c.value});
        }
        // The file keeps the position as it was passed in, not the value sent to the simulator, so
        // that a later load can convert it afresh.
        EXPECT_EQ(value("Systems", "AutoBrake"), std::to_string(c.position));
    }
}

TEST_F(Settings, LoadAutoBrakeAppliesTheStoredPositionOnlyWhenPresent) {
    // Without a stored position the call must leave the simulator alone and must not create the
    // key either.
    corv::LoadAutoBrake();
    EXPECT_TRUE(sim::TethraCalls(sim::TethraCall::Write).empty());
    EXPECT_EQ(value("Systems", "AutoBrake"), "<missing>");
    writeIni("[Systems]\r\nAutoBrake=3\r\n");
    corv::LoadAutoBrake();
    auto writes = sim::TethraCalls(sim::TethraCall::Write);
    ASSERT_EQ(writes.size(), 2u);
    // The stored position 3 goes out as 3 + 1 = 4, the same conversion as in StoreAutoBrake, and
    // to two offsets as there.
    EXPECT_EQ(writes[0].bytes, std::vector<uint8_t>{4});
}

TEST(SettingsStart, StartUpLoadsTheSettingsAndOpensTheLogBeforeTheStartUpWrites) {
    rig::Driver d;
    d.start();
    EXPECT_TRUE(rig::FileExists(d.folder() + "/" + corv::variant::kModuleName + ".ini"));
    EXPECT_TRUE(corv::LogFileOpen());
    auto journal = sim::TethraJournal();
    // Has to come before journal[0] and back(), which are undefined on an empty journal.
    ASSERT_GE(journal.size(), 6u);
    EXPECT_EQ(journal[0].kind, sim::TethraCall::Menu);
    EXPECT_EQ(journal.back().offset, 0x3109u);
}

// ---- a reload seen from the other threads -----------------------------------

// The service thread and the device threads read the log switches, the flash
// options and the sound paths at any moment. Looked at from inside a reload
// (at every settings read it makes), they hold the values of the load
// before or of this one, never a cleared or half-built record.
TEST_F(Settings, AReloadShowsOtherThreadsTheOldValuesOrTheNewNeverAMix) {
    struct Case {
        const char* name;
        const char* after;  // the file for the reload
    };
    const char* before = "[Options]\r\nFlashMarkers=No\r\n[Debug]\r\nLogComms=Yes\r\n[Config]\r\nApBeepWave=first\r\n";
    // Reloading the same file must show no change at all, so a field cleared for a moment stands
    // out. In the second case the flags, the mask and the path all differ from before, so a
    // half-built value matches neither side.
    const Case cases[] = {
        {"the same file", before},
        {"other values",
         "[Options]\r\nFlashMarkers=Yes\r\nFlashTransponder=No\r\n[Debug]\r\nLogData=Yes\r\n"
         "[Config]\r\nApBeepWave=second\r\n"},
    };
    for (const Case& c : cases) {
        writeIni(before);
        load();
        const uint32_t flags0 = g_settings.LogFlags, mask0 = g_settings.noFlashMask;
        // Copies the characters, since the reload changes the record that a kept pointer would
        // still refer to.
        const std::string wave0 = static_cast<const char*>(g_settings.apBeepWave);
        ASSERT_TRUE(flags0 & corv::kLogComms);
        ASSERT_TRUE(mask0 & corv::kNoFlashMarkers);
        ASSERT_EQ(wave0, "sound\\first");

        struct Seen {
            uint32_t flags, mask;
            std::string wave;
        };
        std::vector<Seen> seen;
        // The hook runs inside the load, at its settings reads, and so looks at the record in
        // mid-reload without needing a second thread or lucky timing.
        sim::SetProfileReadHook([&](const char*, const char*) {
            seen.push_back({g_settings.LogFlags, g_settings.noFlashMask, static_cast<const char*>(g_settings.apBeepWave)});
        });
        writeIni(c.after);
        load();
        // The hook holds a reference to seen, which ends with this pass of the loop, so it must be
        // gone before the next pass loads again.
        sim::SetProfileReadHook(nullptr);
        const uint32_t flags1 = g_settings.LogFlags, mask1 = g_settings.noFlashMask;
        const std::string wave1 = static_cast<const char*>(g_settings.apBeepWave);
        // If the hook had not run, the loop below would check nothing and pass.
        ASSERT_FALSE(seen.empty());
        for (size_t i = 0; i < seen.size(); ++i) {
            // The fields are compared one by one. Old flags beside a new path are accepted; a
            // value that belongs to neither load is not.
            EXPECT_TRUE(seen[i].flags == flags0 || seen[i].flags == flags1)
                << c.name << ", read " << i << ": LogFlags 0x" << std::hex << seen[i].flags;
            EXPECT_TRUE(seen[i].mask == mask0 || seen[i].mask == mask1)
                << c.name << ", read " << i << ": noFlashMask 0x" << std::hex << seen[i].mask;
            EXPECT_TRUE(seen[i].wave == wave0 || seen[i].wave == wave1) << c.name << ", read " << i << ": " << seen[i].wave;
        }
    }
}

// The same under real threads: the service thread ticks a marker flash the
// user froze and an autopilot-disconnect flash that beeps, the panel's read
// thread logs every report it takes in, and the main thread reloads the
// settings all the while (the thread-sanitizer build checks the sharing).
TEST(SettingsReload, WhileAFlashRunsAndADeviceLogs) {
    rig::ReadyPanel p;
    ASSERT_TRUE(p.ready());
    const std::string ini = corv::g_module.BasePath;  // the extension is ".ini" between loads
    {
        // The block closes the stream, so the whole text is in the file before the load that
        // follows.
        std::ofstream out(ini, std::ios::binary);
        out << "[Options]\r\nFlashMarkers=No\r\n[Debug]\r\nLogComms=Yes\r\n[Config]\r\nApBeepWave=ding\r\n";
    }
    corv::LoadSettings(false);
    ASSERT_TRUE(g_settings.noFlashMask & corv::kNoFlashMarkers);
    sim::ClearSoundCalls();
    corv::StartFlash(corv::kFlashOuterMarker);
    // Marks where the reports to be checked begin; those sent up to here are not looked at.
    const size_t sentAtStart = sim::OutputReports(p.panel().path).size();

    constexpr int kRounds = 60;
    int fed = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Starts the beeping flash afresh in rounds 0, 12, 24, 36 and 48, so that beeps keep
        // falling between reloads.
        if (round % 12 == 0) corv::StartCountedFlash(corv::kFlashApDisconnect, 12);
        // The lowest bit of the round flips the switch position each time, so successive reports
        // differ. Reports that feed turns down are not counted.
        if (p.feed(p.digital(0x40 /* Battery */, 0, static_cast<uint8_t>(round & 1)))) ++fed;
        corv::LoadSettings(false);
        p.frame(40);  // the service thread ticks meanwhile
    }
    // Both flashes are stopped before the reports and sounds are gathered for checking.
    corv::StopFlash(corv::kFlashOuterMarker);
    corv::StopFlash(corv::kFlashApDisconnect);

    // Ties the count to 60, so the comparison with the log below cannot pass with few or no
    // reports fed.
    EXPECT_EQ(fed, kRounds);
    // Every report the read thread took in has its dump header in the log.
    const std::string log = rig::ReadFile(ini.substr(0, ini.size() - 4) + ".log");
    int dumps = 0;
    // Neither label contains the other, so a line is not counted twice. Stepping at by one after a
    // hit moves the search past it.
    for (const char* label : {" RX[", " RX(O)["})
        for (size_t at = 0; (at = log.find(label, at)) != std::string::npos; ++at) ++dumps;
    EXPECT_EQ(dumps, fed) << "no device line was dropped";
    // The frozen marker never went dark; every beep named the whole path.
    auto reports = sim::OutputReports(p.panel().path);
    // The length is tested first, as bytes up to index 5 are read. A report counts as the marker
    // going dark when its class is the indicator class, byte 3 is 3 and bytes 4 and 5 are both 0.
    for (size_t i = sentAtStart; i < reports.size(); ++i)
        EXPECT_FALSE(reports[i].size() > 5 && reports[i][1] == corv::kClassIndicator && reports[i][3] == 3 &&
                     reports[i][4] == 0 && reports[i][5] == 0)
            << "report " << i << " put the frozen marker light out";
    int beeps = 0;
    // Stop calls are passed over. A path caught half-written by a reload would show up as a name
    // other than sound\ding.
    for (const sim::SoundCall& call : sim::SoundCalls())
        if (!call.stop) {
            ++beeps;
            EXPECT_EQ(call.name, "sound\\ding");
        }
    // Without a single beep the name check above would have had nothing to look at.
    EXPECT_GT(beeps, 0);
}

}  // namespace
