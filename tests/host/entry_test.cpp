// Entry points, interface binding, registration and start-up order.
#include <gtest/gtest.h>

#include <cstring>

#include "config/settings.h"
#include "log/log.h"
#include "platform/sim/sim_hid.h"
#include "rig.h"

namespace {

using corv::g_module;
using corv::variant::kIs32;
using sim::TethraCall;

// Runs the module's entry points against a simulated host and checks what they leave in g_module,
// the log, the timers and the list of calls made to the host. There are two ways in: MyStarter
// binds operations from an interface module found by name and starts the subsystems, while
// ModuleInit arms a timer that registers through a host record in ImportTable. Both may have to
// wait for a ready byte, and MyEnder or ModuleDeinit must end either one. Time is virtual and
// moved on with sim::Advance, so timer firings can be counted exactly. kIs32 selects what is
// expected of the 32-bit or 64-bit module.
constexpr uint32_t kRegistrationMs = 2000;

// Returns the texts in call order, so one comparison checks number, order and content together.
std::vector<std::string> Texts(TethraCall::Kind kind) {
    std::vector<std::string> out;
    for (auto& c : sim::TethraCalls(kind)) out.push_back(c.text);
    return out;
}

// ---- exported records -------------------------------------------------------

TEST(Exports, LinkageRecordHoldsItsFixedValues) {
    rig::Driver d;
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&Linkage);
    // The record is read by byte offset, so padding in it would show. After the id come two
    // pointers: flags, priority and version lie at 20, 24 and 28 with 8-byte pointers, at 12, 16
    // and 20 with 4-byte ones.
    const size_t p = sizeof(void*);
    uint32_t id, flags, priority, version;
    std::memcpy(&id, raw, 4);
    std::memcpy(&flags, raw + 4 + 2 * p, 4);
    std::memcpy(&priority, raw + 8 + 2 * p, 4);
    std::memcpy(&version, raw + 12 + 2 * p, 4);
    EXPECT_EQ(id, 0x515Bu);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(priority, 0u);
    EXPECT_EQ(version, 0x0900u);
    // Packed fields: copy out before comparing (no references to them).
    void (*init)() = Linkage.init;
    void (*deinit)() = Linkage.deinit;
    EXPECT_EQ(init, &corv::ModuleInit);
    EXPECT_EQ(deinit, &corv::ModuleDeinit);
    // Version ends at byte 32 or 24, and the record has four more bytes after it.
    EXPECT_EQ(sizeof(Linkage), p == 8 ? 36u : 28u);
}

TEST(Exports, ImportTableListsTheServicesInOrderWithNullPointers) {
    rig::Driver d;
    // The order matters as well as the ids: HostRecord below puts its address into entry 3. The
    // array must have at least kImportEntries members.
    const uint32_t ids[] = {1, 2, 4, 0x505A, 0x0F, 0x521F, 0};
    EXPECT_EQ(sizeof(ImportTable[0]), 4 + sizeof(void*));  // packed: 12 or 8 bytes
    for (int i = 0; i < corv::kImportEntries; ++i) {
        uint32_t id = ImportTable[i].serviceId;
        void* pointer = ImportTable[i].pointer;
        EXPECT_EQ(id, ids[i]) << "entry " << i;
        EXPECT_EQ(pointer, nullptr) << "entry " << i;
    }
}

// ---- DLL entry ---------------------------------------------------------------

TEST(DllEntry, CutsThePathAtTheLastDotAndStoresTheInstanceOnEveryCall) {
    rig::Driver d;
    EXPECT_EQ(std::string(g_module.BasePath), d.folder() + "/" + corv::variant::kModuleName);
    // extensionAt is where the next extension is written, so it has to equal the length of the
    // path once the old extension is cut off.
    EXPECT_EQ(g_module.extensionAt, static_cast<int>(std::strlen(g_module.BasePath)));
    EXPECT_EQ(g_module.startTick, sim::Now());

    int other;
    sim::Advance(500);
    // A thread attach stores the instance too, but the clock now stands at 1500 while startTick
    // keeps the 1000 of the first call. Frame times are measured from startTick, so resetting it
    // would make them jump back.
    corv::DllEntry(&other, 2 /* thread attach */, nullptr);
    EXPECT_EQ(g_module.instance, &other);
    EXPECT_EQ(g_module.startTick, 1000u) << "startTick is set once";
}

TEST(DllEntry, AnOverlongModulePathIsCutNotOverrun) {
    rig::Driver d;
    // 400 characters do not fit. 259 are kept with a terminating null, and adding an extension
    // afterwards must not write beyond the buffer.
    sim::SetModulePath(std::string(400, 'x') + ".dll");
    corv::DllEntry(sim::DriverInstance(), plat::kProcessAttach, nullptr);
    EXPECT_EQ(std::strlen(g_module.BasePath), 259u);
    corv::SetBasePathExtension(".log");  // no room left: stays cut, terminated
    EXPECT_LT(std::strlen(g_module.BasePath), static_cast<size_t>(corv::kPathMax));
}

// ---- MyStarter ---------------------------------------------------------------

TEST(MyStarter, StartsInOrderWithMenuLogAndStartUpWrites) {
    rig::Driver d;
    d.start();
    ASSERT_TRUE(g_module.started);

    auto journal = sim::TethraJournal();
    // One menu call and four start-up writes are the least a start makes, and the menu comes
    // first.
    ASSERT_GE(journal.size(), 5u);
    EXPECT_EQ(journal[0].kind, TethraCall::Menu);
    EXPECT_EQ(journal[0].text, kIs32 ? "&Corvane" : "&Corvane64");
    EXPECT_EQ(journal[0].flag, 1u);

    struct Expected {
        uint32_t offset;
        std::vector<uint8_t> bytes;
    };
    // The bytes are compared as they were sent: {1, 0} is a two-byte 1 with its low byte first,
    // while the last two writes are a single byte each.
    const Expected writes[] = {{0x0358, {1, 0}}, {0x035C, {1, 0}}, {0x3108, {1}}, {0x3109, {1}}};
    auto actual = sim::TethraCalls(TethraCall::Write);
    ASSERT_EQ(actual.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(actual[i].offset, writes[i].offset);
        EXPECT_EQ(actual[i].bytes, writes[i].bytes);
    }

    auto lines = d.logLines();
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 tests for a prefix, so whatever stands between the version and the
    // closing asterisks is not compared.
    EXPECT_EQ(lines[0].rfind(kIs32 ? "********* Corvane, Version 1.49 " : "********* Corvane64, Version 5.143 ", 0),
              0u);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 10), " *********");
    // After the log is open the settings file is addressed again.
    EXPECT_EQ(std::string(g_module.BasePath + g_module.extensionAt), ".ini");
}

TEST(MyStarter, WithoutAnInterfaceModuleStartsNothing) {
    rig::Driver d;
    // The log file is not opened when the start fails, so the message can be seen here through the
    // debugger output.
    corv::g_settings.LogFlags = corv::kLogToDebugger;
    MyStarter(nullptr);
    EXPECT_FALSE(g_module.started);
    EXPECT_FALSE(rig::FileExists(d.logPath()));
    ASSERT_EQ(sim::DebugLines().size(), 1u);
    const std::string expected = kIs32 ? "Incorrect version of Tethra/Tethrax for this module!"
                                       : "Incorrect version of Tethra for this module!";
    EXPECT_NE(sim::DebugLines()[0].find(": " + expected + "\r\n"), std::string::npos);
}

TEST(MyStarter, AnyMissingOperationLeavesTheDriverUnstarted) {
    // One operation is withheld at a time. A module that lacks it must be refused before the menu,
    // the writes or the log file, so that no start is left half done.
    for (const char* missing : {"ExGenSendEvent", "ExGenReadStateData", "ExGenWriteStateData", "ExGenAddMenu",
                                "MyAllocMem", "MyFree", "GetAddr"}) {
        rig::Driver d;
        sim::TethraOptions o;
        o.missing = missing;
        d.installTethra(o);
        MyStarter(nullptr);
        EXPECT_FALSE(g_module.started) << missing;
        EXPECT_TRUE(sim::TethraCalls(TethraCall::Menu).empty()) << missing;
        EXPECT_TRUE(sim::TethraCalls(TethraCall::Write).empty()) << missing;
        EXPECT_FALSE(rig::FileExists(d.logPath())) << missing;
    }
}

TEST(MyStarter, LaterCallSucceedsOnceTheModuleIsThere) {
    rig::Driver d;
    // A failed start must leave nothing behind that blocks the next one.
    MyStarter(nullptr);
    EXPECT_FALSE(g_module.started);
    d.start();
    EXPECT_TRUE(g_module.started);
}

TEST(MyStarter, ProbesTheInterfaceModulesInOrder) {
    // A broken module under a later name must not be chosen over a good one
    // under an earlier name; a good one under any probed name is found.
    for (int good = 0; good < 3; ++good) {
        if (!kIs32 && good == 2) continue;  // the third 64-bit name is the registering variant
        rig::Driver d;
        sim::TethraOptions o;
        o.moduleName = corv::variant::kProbeModules[good];
        d.installTethra(o);
        // With the good module under name 0, names 1 and 2 hold broken ones. Choosing a later name
        // would make the start fail.
        for (int later = good + 1; later < 3; ++later) sim::LoadModule(corv::variant::kProbeModules[later], {});
        MyStarter(nullptr);
        EXPECT_TRUE(g_module.started) << "good module under " << o.moduleName;
    }
    // Now the broken module has the earlier name. The search stops at the first module loaded and
    // does not fall back to the good one after it.
    rig::Driver d;
    sim::LoadModule(corv::variant::kProbeModules[0], {});
    sim::TethraOptions o;
    o.moduleName = corv::variant::kProbeModules[1];
    d.installTethra(o);
    MyStarter(nullptr);
    EXPECT_FALSE(g_module.started) << "the first module found is the one bound";
}

TEST(MyStarter, CalledTwiceKeepsTheFirstWindowAndStartsAgain) {
    rig::Driver d;
    int first, second;
    // A null window does not count as the first one, so &first is still accepted by the next call
    // and &second no longer is. Each of the three calls adds a menu, as a repeated start is not
    // skipped.
    d.start(nullptr);
    MyStarter(&first);
    MyStarter(&second);
    EXPECT_EQ(g_module.parentWindow, &first);
    EXPECT_EQ(sim::TethraCalls(TethraCall::Menu).size(), 3u);
    EXPECT_TRUE(g_module.started);
}

// ---- out-of-simulator interface module (64-bit only) -------------------------

class Registering : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the tests of this fixture need
        // no check of their own.
        if (kIs32) GTEST_SKIP() << "the 32-bit module has no out-of-simulator interface module";
        sim::TethraOptions o;
        o.moduleName = "Tethra7.EXE";
        o.registerDll = true;
        d.installTethra(o);
    }
    void setReady(bool ready) {
        // The byte is inverted: 0 means ready, 1 means still waiting.
        uint8_t b = ready ? 0 : 1;
        sim::SetState(0x3364, &b, 1);
    }
    rig::Driver d;
};

TEST_F(Registering, WaitsForTheReadyByteThenRegistersAndStarts) {
    setReady(false);
    MyStarter(nullptr);
    EXPECT_FALSE(g_module.started);
    // MyStarter has found the module but arms the timer instead of starting. Menu and log file
    // have to wait until registration succeeds.
    EXPECT_EQ(sim::ArmedTimers(), 1);
    EXPECT_TRUE(sim::TethraCalls(TethraCall::Menu).empty());

    for (int i = 0; i < 5; ++i) sim::Advance(kRegistrationMs);
    EXPECT_FALSE(g_module.started);
    EXPECT_EQ(sim::ArmedTimers(), 1) << "exactly one timer at a time";
    // Each firing reads the ready byte once and arms the timer again, so five periods give five
    // reads.
    EXPECT_EQ(sim::TethraCalls(TethraCall::Read).size(), 5u) << "one firing every 2000 ms";
    EXPECT_TRUE(sim::TethraCalls(TethraCall::Register).empty());
    EXPECT_FALSE(rig::FileExists(d.logPath()));

    setReady(true);
    sim::Advance(kRegistrationMs);
    EXPECT_EQ(Texts(TethraCall::Register), std::vector<std::string>{"Corvane64"});
    EXPECT_TRUE(g_module.started);
    EXPECT_EQ(Texts(TethraCall::Menu), std::vector<std::string>{"&Corvane64"});
    EXPECT_EQ(sim::ArmedTimers(), 0);
    // After success the timer is not armed again. Ten more periods would reveal a second
    // registration.
    sim::Advance(10 * kRegistrationMs);
    EXPECT_EQ(sim::TethraCalls(TethraCall::Register).size(), 1u);
}

TEST_F(Registering, ARefusedRegistrationRetries) {
    setReady(true);
    sim::SetRegisterResult(0);
    MyStarter(nullptr);
    // Each refusal arms the timer again, so three periods make three attempts, and the fourth, now
    // accepted, starts the module.
    sim::Advance(3 * kRegistrationMs);
    EXPECT_EQ(sim::TethraCalls(TethraCall::Register).size(), 3u);
    EXPECT_FALSE(g_module.started);
    sim::SetRegisterResult(1);
    sim::Advance(kRegistrationMs);
    EXPECT_TRUE(g_module.started);
}

// The registration timer must never outlive its use: a second MyStarter
// replaces it rather than leaving the first one firing, and MyEnder takes it
// away, so nothing registers or starts after the end.
TEST(RegistrationTimer, NothingStartsAgainAfterMyEnder) {
    if (kIs32) GTEST_SKIP() << "the 32-bit module has no out-of-simulator interface module";
    struct Case {
        const char* name;
        int starts;          // MyStarter calls before the end
        bool readyAtStart;   // false: MyEnder comes while still waiting
    };
    const Case cases[] = {
        {"started twice, ended", 2, true},
        {"ended while waiting", 1, false},
        {"started twice, ended while waiting", 2, false},
    };
    for (const Case& c : cases) {
        rig::Driver d;
        sim::TethraOptions o;
        o.moduleName = "Tethra7.EXE";
        o.registerDll = true;
        d.installTethra(o);
        const uint8_t notReady = c.readyAtStart ? 0 : 1, ready = 0;
        sim::SetState(0x3364, &notReady, 1);
        // With two starts, the second call comes before the first timer has fired, so it has to
        // replace that timer.
        for (int i = 0; i < c.starts; ++i) MyStarter(nullptr);
        EXPECT_EQ(sim::ArmedTimers(), 1) << c.name << ": one timer at a time";
        if (c.readyAtStart) {
            sim::Advance(kRegistrationMs);
            ASSERT_TRUE(g_module.started) << c.name;
        }
        // The first case has already registered and started once. The counts are therefore
        // compared with those taken just before MyEnder, not with 0.
        const size_t menus = sim::TethraCalls(TethraCall::Menu).size();
        const size_t registrations = sim::TethraCalls(TethraCall::Register).size();
        MyEnder();
        EXPECT_EQ(sim::ArmedTimers(), 0) << c.name << ": MyEnder leaves no timer armed";
        // The byte is set to ready so that a timer left behind would really register and be
        // noticed. While it said waiting, such a timer would go unseen.
        sim::SetState(0x3364, &ready, 1);
        sim::Advance(5 * kRegistrationMs);  // ten seconds of the host's message loop
        EXPECT_FALSE(g_module.started) << c.name;
        EXPECT_EQ(sim::TethraCalls(TethraCall::Register).size(), registrations) << c.name << ": no registration";
        EXPECT_EQ(sim::TethraCalls(TethraCall::Menu).size(), menus) << c.name << ": no new start";
        EXPECT_EQ(sim::ArmedTimers(), 0) << c.name;
    }
}

TEST(MyStarter, OutOfSimulatorModuleWithoutRegisterDllStartsAtOnce) {
    if (kIs32) GTEST_SKIP() << "not probed by the 32-bit module";
    rig::Driver d;
    sim::TethraOptions o;
    // The name is that of the registering module, but without registerDll there is nothing to wait
    // for: the start happens inside MyStarter and no timer is armed.
    o.moduleName = "Tethra7.EXE";
    d.installTethra(o);
    MyStarter(nullptr);
    EXPECT_TRUE(g_module.started);
    EXPECT_EQ(sim::ArmedTimers(), 0);
}

// ---- registration through the host record ------------------------------------

struct HostRecord {
    alignas(8) uint8_t bytes[256] = {};
    // Register is called through a plain function pointer without an object, so its count, answer
    // and last name are static. The constructor resets them, and a test must therefore set answer
    // after it has built the record.
    static inline int calls = 0;
    static inline int answer = 1;
    static inline std::string name;
    static int CORV_CALL Register(const char* n) {
        ++calls;
        name = n;
        return answer;
    }
    explicit HostRecord(uint32_t version) {
        calls = 0;
        answer = 1;
        name.clear();
        std::memcpy(bytes + corv::kHostRecordVersionAt, &version, 4);
        corv::HostRegisterNameFn fn = Register;
        std::memcpy(bytes + corv::kHostRecordRegisterAt, &fn, sizeof fn);
        // The table holds a bare pointer into this object, so the record has to live for as long
        // as the timer may fire.
        ImportTable[3].pointer = bytes;
    }
};

// The 64-bit module reads the ready byte first, which needs MyStarter to
// have bound the read operation: a stand-in without GetAddr binds it but
// does not start.
void BindReadOnly(rig::Driver& d) {
    // The 32-bit module reads no ready byte, so it needs no binding before it can register.
    if (kIs32) return;
    sim::TethraOptions o;
    o.missing = "GetAddr";
    d.installTethra(o);
    MyStarter(nullptr);
}

TEST(HostRecord, VersionBelow350IsNeverCalledAndTheTimerRearms) {
    rig::Driver d;
    BindReadOnly(d);
    // 349 is the highest version that must be refused. The record is looked at again at each
    // firing, but its function is not called and the timer goes on.
    HostRecord record(349);
    corv::ModuleInit();
    for (int i = 0; i < 4; ++i) sim::Advance(kRegistrationMs);
    EXPECT_EQ(HostRecord::calls, 0);
    EXPECT_FALSE(g_module.started);
    EXPECT_EQ(sim::ArmedTimers(), 1);
}

TEST(HostRecord, Version350RegistersTheModuleNameWithoutStartingSubsystems) {
    rig::Driver d;
    BindReadOnly(d);
    HostRecord record(350);
    corv::ModuleInit();
    // At 1999 ms nothing has happened yet; the one millisecond that follows completes the period.
    sim::Advance(kRegistrationMs - 1);
    EXPECT_EQ(HostRecord::calls, 0);
    sim::Advance(1);
    EXPECT_EQ(HostRecord::calls, 1);
    EXPECT_EQ(HostRecord::name, corv::variant::kModuleName);
    // On this path started means that the name is registered. The subsystems are not running, as
    // the missing menu shows, so started alone does not prove that they are.
    EXPECT_TRUE(g_module.started);
    EXPECT_TRUE(sim::TethraCalls(TethraCall::Menu).empty()) << "StartRoutine waits for MyStarter";
    EXPECT_EQ(sim::ArmedTimers(), 0);
}

TEST(HostRecord, NullRecordOrRefusalRearms) {
    rig::Driver d;
    BindReadOnly(d);
    // Entry 3 of the table is still null here. The timer must outlast that, since the record
    // appears only after two periods.
    corv::ModuleInit();
    sim::Advance(2 * kRegistrationMs);
    EXPECT_EQ(sim::ArmedTimers(), 1);
    HostRecord record(350);
    HostRecord::answer = 0;
    sim::Advance(2 * kRegistrationMs);
    EXPECT_EQ(HostRecord::calls, 2);
    EXPECT_FALSE(g_module.started);
    EXPECT_EQ(sim::ArmedTimers(), 1);
}

TEST(HostRecord, TimerBeforeAnyBindingTreatsTheSimulatorAsNotReady) {
    if (kIs32) GTEST_SKIP() << "the 32-bit module reads no ready byte";
    rig::Driver d;
    HostRecord record(350);
    corv::ModuleInit();
    // The record alone would allow registration, but no read operation is bound, so the ready byte
    // cannot be read and the module keeps waiting. Once it is bound, one more period is enough.
    sim::Advance(3 * kRegistrationMs);
    EXPECT_EQ(HostRecord::calls, 0);
    EXPECT_EQ(sim::ArmedTimers(), 1);
    BindReadOnly(d);
    sim::Advance(kRegistrationMs);
    EXPECT_EQ(HostRecord::calls, 1);
}

TEST(HostRecord, MyEnderWhileWaitingStopsTheRegistration) {
    rig::Driver d;
    BindReadOnly(d);
    HostRecord record(350);
    // The refusal keeps the module waiting. After MyEnder the answer turns to 1, so a timer still
    // armed would succeed and be noticed.
    HostRecord::answer = 0;
    corv::ModuleInit();
    corv::ModuleInit();  // armed again: still one timer
    sim::Advance(kRegistrationMs);
    EXPECT_EQ(HostRecord::calls, 1);
    MyEnder();
    HostRecord::answer = 1;
    sim::Advance(5 * kRegistrationMs);
    EXPECT_EQ(HostRecord::calls, 1) << "no registration after MyEnder";
    EXPECT_FALSE(g_module.started);
    EXPECT_EQ(sim::ArmedTimers(), 0);
}

// The simulator calls the Linkage deinit routine and then unloads the DLL:
// whatever of the driver is still armed or running must be gone by then.
TEST(ModuleDeinit, LeavesNothingOfTheDriverArmedOrRunning) {
    const struct {
        const char* what;
        bool started;  // MyStarter ran (threads, window, log) rather than only the waiting timer
    } cases[] = {{"still waiting to register", false}, {"started and never ended", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rig::Driver d;
        BindReadOnly(d);
        HostRecord record(350);
        HostRecord::answer = 0;  // refused: the timer keeps re-arming
        if (c.started) {
            // An attached panel gives the started case a device thread, so there is something
            // running for the deinit to end.
            sim::PlugDevice(sim::VirtualDevice{"\\\\?\\hid#vid_0689&pid_b200#1"});
            d.start();
            ASSERT_GT(sim::LiveThreads(), 0);
        } else {
            corv::ModuleInit();
            sim::Advance(kRegistrationMs);
            ASSERT_EQ(sim::ArmedTimers(), 1);
        }
        corv::ModuleDeinit();
        EXPECT_EQ(sim::ArmedTimers(), 0);
        EXPECT_EQ(sim::LiveThreads(), 0);
        EXPECT_EQ(sim::NotificationWindow(), nullptr);
        EXPECT_FALSE(corv::LogFileOpen());
        // The history also counts timers that are no longer armed, so it reveals one that was set
        // and removed again after the deinit.
        const size_t armed = sim::TimerHistory().size();
        const int calls = HostRecord::calls;
        HostRecord::answer = 1;
        sim::Advance(5 * kRegistrationMs);
        // A frame call that arrives after the deinit must not bring anything back either.
        MyChainer(1);
        EXPECT_EQ(sim::TimerHistory().size(), armed) << "no timer armed again";
        EXPECT_EQ(HostRecord::calls, calls) << "no registration after the deinit";
        EXPECT_FALSE(g_module.started);
    }
}

TEST(HostRecord, NestedTimerDispatchDoesNotRegisterTwice) {
    rig::Driver d;
    BindReadOnly(d);
    HostRecord record(350);
    // A lambda used as a plain function pointer cannot capture, hence the static. It is set to 0
    // again because it keeps its value if the test is repeated in one process.
    static int nested = 0;
    nested = 0;
    corv::HostRegisterNameFn reentrant = [](const char*) -> int {
        ++nested;
        // A message loop pumped from inside the registration dispatches the
        // timer routine again.
        corv::RegistrationTimer(nullptr, 0x0113, 0, 0);
        return 0;
    };
    // Replaces the function that the constructor stored, so this has to come after the record is
    // built.
    std::memcpy(record.bytes + corv::kHostRecordRegisterAt, &reentrant, sizeof reentrant);
    corv::ModuleInit();
    sim::Advance(kRegistrationMs);
    // The inner call returned without registering, or nested would be higher. The guard must be 0
    // again afterwards, or later firings would do nothing, and the two calls together leave a
    // single timer.
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(g_module.timerGuard, 0);
    EXPECT_EQ(sim::ArmedTimers(), 1);
}

TEST(HostRecord, FramesAreSkippedWhileTheOperationsAreUnbound) {
    rig::Driver d;
    BindReadOnly(d);
    HostRecord record(350);
    corv::ModuleInit();
    sim::Advance(kRegistrationMs);
    // Registration sets started although not every operation is bound. MyChainer must therefore
    // check the bindings as well, or a frame would call through an operation that is missing.
    ASSERT_TRUE(g_module.started);
    // A frame sets nowMs to the time since startTick, so an unchanged value shows that none ran.
    uint32_t before = corv::nowMs.load();
    sim::Advance(100);
    MyChainer(1);
    EXPECT_EQ(corv::nowMs.load(), before) << "no frame ran";
    d.start();  // MyStarter binds everything and starts the subsystems
    sim::Advance(100);
    MyChainer(1);
    EXPECT_EQ(corv::nowMs.load(), sim::Now() - g_module.startTick);
}

// ---- MyChainer and MyEnder -----------------------------------------------------

TEST(MyChainer, ZeroNeverRunsTheFrameAndNonZeroDoesWhenStarted) {
    rig::Driver d;
    sim::Advance(50);
    MyChainer(1);
    EXPECT_EQ(corv::nowMs.load(), 0u) << "not started";
    d.start();
    uint32_t before = corv::nowMs.load();
    sim::Advance(250);
    MyChainer(0);
    EXPECT_EQ(corv::nowMs.load(), before);
    MyChainer(1);
    EXPECT_EQ(corv::nowMs.load(), sim::Now() - g_module.startTick);
}

TEST(MyChainer, AFrameEnteredAgainFromInsideAFrameDoesNothing) {
    rig::Driver d;
    d.start();
    int nested = 0;
    uint32_t nestedNow = 0;
    // The simulator pumps a message loop inside the first frame's first
    // state write, and the host calls MyChainer from there.
    sim::SetWriteHook([&](uint32_t offset) {
        // Acts on the first write to offset 0 and no other: writes elsewhere return before nested
        // is counted, and a second one to offset 0 finds it at 1.
        if (offset != 0 || nested++) return;
        // Moves the clock on so that a nested frame would change nowMs. The value expected below
        // is that of the outer frame, 500 ms earlier.
        sim::Advance(500);
        MyChainer(1);
        nestedNow = corv::nowMs.load();
    });
    sim::Advance(100);
    MyChainer(1);
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(nestedNow, sim::Now() - 500 - g_module.startTick) << "the nested call refreshed nothing";
    // Four start-up writes and one from the outer frame make 5; a nested frame that ran would add
    // its own.
    EXPECT_EQ(sim::TethraCalls(TethraCall::Write).size(), 5u) << "start-up writes and one first-call record";
    // The hook refers to local variables, so it has to be removed before they go out of scope.
    sim::SetWriteHook(nullptr);
    sim::Advance(10);
    MyChainer(1);
    EXPECT_EQ(corv::nowMs.load(), sim::Now() - g_module.startTick) << "frames run again afterwards";
}

TEST(MyEnder, WritesTheClosingLineAndStopsTheFrames) {
    rig::Driver d;
    d.start();
    MyEnder();
    auto lines = d.logLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), kIs32 ? "********* Corvane Log file closed *********"
                                  : "********* Corvane64 Log file closed *********");
    EXPECT_EQ(d.logText().substr(d.logText().size() - 2), "\r\n");
    EXPECT_FALSE(corv::LogFileOpen());
    EXPECT_FALSE(g_module.started);
    // The value from before the end is kept, and the clock moves on, so that a frame after MyEnder
    // would show.
    uint32_t before = corv::nowMs.load();
    sim::Advance(100);
    MyChainer(1);
    EXPECT_EQ(corv::nowMs.load(), before);
}

// ---- menu ----------------------------------------------------------------------

TEST(Menu, UnknownItemIsLoggedAndOpensNothing) {
    rig::Driver d;
    d.start();
    corv::MenuCallbackFn callback = sim::TethraMenuCallback();
    ASSERT_NE(callback, nullptr);
    callback(2);
    EXPECT_TRUE(sim::Dialogs().empty());
    auto lines = d.logLines();
    ASSERT_GE(lines.size(), 2u);
    // The first nine characters are the line's prefix and are left out of the comparison.
    EXPECT_EQ(lines.back().substr(9), ": Unknown menu call received!");
}

TEST(Menu, ItemOneOpensTheAboutBoxOverTheHostWindow) {
    rig::Driver d;
    void* host = sim::CreateWindowAt(plat::Rect{0, 0, 800, 600});
    d.start(host);
    // The script has to be in place before the callback runs, because the dialog is opened and
    // closed within that call.
    sim::ScriptDialog({{plat::kWmCommand, plat::kIdOk}});
    sim::TethraMenuCallback()(1);
    ASSERT_EQ(sim::Dialogs().size(), 1u);
    EXPECT_EQ(sim::Dialogs()[0].templateName, "AboutBox");
    // The window given at the start must reach the dialog as its parent.
    EXPECT_EQ(sim::Dialogs()[0].parent, host);
    EXPECT_EQ(sim::Dialogs()[0].result, 1);
}

}  // namespace
