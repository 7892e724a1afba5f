// The driver's outer shell: DLL entry, MyStarter / MyEnder / MyChainer, the
// wait-and-register protocol and the fixed start-up order.
#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "host/about.h"
#include "hid/device.h"
#include "host/shutdown.h"
#include "hid/protocol.h"
#include "host/input_pump.h"
#include "host/frame_cycle.h"
#include "output/service.h"
#include "host/entry.h"
#include "base/tethra.h"
#include "base/variant.h"
#include "base/watch_table.h"
#include "input/actions.h"
#include "axes/axes.h"
#include "output/command_queue.h"
#include "input/encoders.h"
#include "input/row_executor.h"
#include "input/special.h"
#include "tables/switch_table.h"
#include "log/log.h"
#include "macros/macros.h"
#include "output/annunciators.h"
#include "hid/builders.h"
#include "output/displays.h"
#include "output/flashing.h"
#include "output/refresh.h"
#include "platform/platform.h"

namespace corv {

namespace {

constexpr uint32_t kRegistrationDelayMs = 2000;
constexpr uint32_t kReadyByteOffset = 0x3364;

// A Windows thread timer fires every period until it is killed: one that is
// no longer stored would go on firing for ever, and could register and start
// the driver again after MyEnder, or call into the module after its unload.
void KillRegistrationTimer() {
    if (!g_module.timerId) return;
    plat::TimerKill(g_module.timerId);
    g_module.timerId = 0;
}

void ArmRegistrationTimer() {
    KillRegistrationTimer();
    g_module.timerId = plat::TimerSet(kRegistrationDelayMs, RegistrationTimer);
}

// The simulator host's record behind ImportTable entry 0x505A, or null.
const uint8_t* HostRecord() {
    for (ImportEntry* e = ImportTableData(); e->serviceId != 0; ++e)
        if (e->serviceId == kHostRecordServiceId) return static_cast<const uint8_t*>(e->pointer);
    return nullptr;
}

// Registers the driver's name with the host record. True when accepted.
bool RegisterWithHostRecord() {
    const uint8_t* record = HostRecord();
    if (!record) return false;
    uint32_t version;
    std::memcpy(&version, record + kHostRecordVersionAt, sizeof version);
    if (version < kHostRecordMinVersion) return false;
    HostRegisterNameFn registerName;
    std::memcpy(&registerName, record + kHostRecordRegisterAt, sizeof registerName);
    return registerName && registerName(variant::kModuleName) != 0;
}

// Ready byte at 0x3364: 0 means the simulator is ready. Until MyStarter has
// bound the read operation the simulator counts as not ready.
bool SimulatorReady() {
    if (!variant::kTimerReadsReadyByte) return true;
    if (!g_tethra.readStateData) return false;
    uint8_t notReady = 0xFF;
    ExGenReadStateData(kReadyByteOffset, 1, &notReady);
    return notReady == 0;
}

void TryRegister() {
    if (!SimulatorReady()) return;
    if (g_module.started) return;
    if (g_tethra.registerDll) {
        if (g_tethra.registerDll(variant::kModuleName) != 0) {
            g_module.started = true;
            StartRoutine();
        }
        return;
    }
    // Accepted through the host record: the subsystems start when MyStarter
    // is called.
    if (RegisterWithHostRecord()) g_module.started = true;
}

}  // namespace

int DllEntry(void* instance, int reason, void* /*reserved*/) {
    g_module.instance = instance;
    if (reason != plat::kProcessAttach) return 1;
    if (g_module.startTick == 0) g_module.startTick = plat::TickCount();
    plat::DisableThreadNotifications(instance);
    LogLockInit();
    DeviceLayerInit();
    int length = plat::ModuleFileName(instance, g_module.BasePath, kPathMax);
    const char* dot = std::strrchr(g_module.BasePath, '.');
    g_module.extensionAt = dot ? static_cast<int>(dot - g_module.BasePath) : length;
    g_module.BasePath[g_module.extensionAt] = '\0';
    return 1;
}

void StarterEntry(void* window) {
    bool found = BindTethra();
    (void)found;  // without a module, earlier bindings stay as they are
    if (g_module.startTick == 0) g_module.startTick = plat::TickCount();
    if (!g_module.parentWindow) g_module.parentWindow = window;

    if (!TethraBound()) {
        LogLine(variant::kIncorrectVersion);
        g_module.started = false;
        return;
    }
    if (g_tethra.registerDll) {
        ArmRegistrationTimer();
        return;
    }
    StartRoutine();
}

void StartRoutine() {
    ExGenAddMenu(MenuCallback, variant::kMenuText, 1);
    g_module.started = true;
    BuildWatchTable();
    LoadSettings(true);

    // Start-up writes the host and interface module expect; deliberately not
    // logged.
    const uint16_t one16 = 1;
    const uint8_t one8 = 1;
    ExGenWriteStateData(0x0358, 2, &one16);
    ExGenWriteStateData(0x035C, 2, &one16);
    ExGenWriteStateData(0x3108, 1, &one8);
    ExGenWriteStateData(0x3109, 1, &one8);
    StartServiceThread();
    ScanDevices();
}

void CORV_CALL RegistrationTimer(void*, unsigned, uintptr_t, uint32_t) {
    // A message loop pumped inside one of our calls could dispatch us again.
    if (g_module.timerGuard != 0) return;
    ++g_module.timerGuard;
    KillRegistrationTimer();
    TryRegister();
    if (!g_module.started) ArmRegistrationTimer();
    --g_module.timerGuard;
}

void ModuleInit() { ArmRegistrationTimer(); }

// The module is about to be unloaded: nothing of it may run afterwards. A
// registration timer still re-arming would call into unmapped code on its
// next WM_TIMER, and so would the threads, the notification window and the
// console of a driver that was started but never ended.
void ModuleDeinit() {
    KillRegistrationTimer();
    if (serviceThread || g_devices.notificationWindow || LogFileOpen()) EnderEntry();
    g_module.started = false;
}

void ChainerEntry(int flag) {
    // A registration through the host record sets started before MyStarter
    // has bound the operations: no frame work until they are.
    if (flag != 0 && g_module.started && TethraBound()) FrameCycle();
}

void EnderEntry() {
    KillRegistrationTimer();
    serviceState = 0;
    ShutdownDevices();
    CloseLog();
    StopServiceThread();
    g_module.started = false;
}

void CORV_CALL MenuCallback(int item) {
    if (item == 1) {
        ShowAboutDialog();
        return;
    }
    LogLine("Unknown menu call received!");
}

void ResetModuleState() {
    g_module = ModuleState{};
    g_tethra = TethraOps{};
    g_settings = DefaultSettings();
    g_outputRefresh = OutputRefreshState{};
    ResetDisplays();
    ResetFlashing();
    ResetAnnunciators();
    nowMs.store(0);
    ResetFrameCycle();
    ResetDeviceLayer();
    ResetInputPump();
    ResetWatchTable();
    ResetSwitchTable();
    ResetEncoderTable();
    ResetAxes();
    ResetCommandQueues();
    ResetSpecialBehaviours();
    ResetActions();
    ResetRowExecutor();
    ResetMacros();
    g_outputs = InitialOutputFlags();
    serviceState = 0;
    LinkageData();
    for (ImportEntry* e = ImportTableData(); e->serviceId != 0; ++e) e->pointer = nullptr;
}

}  // namespace corv
