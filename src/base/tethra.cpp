#include "base/tethra.h"

#include <cstring>

#include "base/variant.h"
#include "platform/platform.h"

namespace corv {

TethraOps g_tethra{};
uint32_t g_tethraBindings = 0;

namespace {
template <typename Fn>
void Resolve(void* module, const char* name, Fn* out) {
    // Only an operation found replaces the one bound before: a look-up that
    // fails on a second start must not unbind a driver that runs.
    if (void* found = plat::FindSymbol(module, name)) *out = reinterpret_cast<Fn>(found);
}
}  // namespace

bool BindTethra() {
    void* module = nullptr;
    int probe = 0;
    for (; probe < 3; ++probe) {
        module = plat::FindLoadedModule(variant::kProbeModules[probe]);
        if (module) break;
    }
    if (!module) return false;
    ++g_tethraBindings;

    if (probe == variant::kRegisterDllProbe) Resolve(module, variant::kRegisterDllName, &g_tethra.registerDll);
    const char* const* names = variant::kOpNames;
    Resolve(module, names[0], &g_tethra.sendEvent);
    Resolve(module, names[1], &g_tethra.readStateData);
    Resolve(module, names[2], &g_tethra.writeStateData);
    Resolve(module, names[3], &g_tethra.addMenu);
    Resolve(module, names[4], &g_tethra.allocMem);
    Resolve(module, names[5], &g_tethra.free);
    Resolve(module, names[6], &g_tethra.getAddr);
    return true;
}

bool TethraBound() {
    const TethraOps& t = g_tethra;
    return t.sendEvent && t.readStateData && t.writeStateData && t.addMenu && t.allocMem && t.free && t.getAddr;
}

void ExGenReadStateData(uint32_t offset, uint32_t count, void* buffer) {
    if (g_tethra.readStateData) g_tethra.readStateData(offset, count, buffer);
}

void ExGenWriteStateData(uint32_t offset, uint32_t count, const void* buffer) {
    if (g_tethra.writeStateData) g_tethra.writeStateData(offset, count, buffer);
}

void ExGenSendEvent(uint32_t control, int32_t parameter, uint32_t flag) {
    if (g_tethra.sendEvent) g_tethra.sendEvent(control, parameter, flag);
}

void ExGenAddMenu(MenuCallbackFn callback, const char* text, int value) {
    if (g_tethra.addMenu) g_tethra.addMenu(callback, text, value);
}

void* TethraAlloc(uint32_t size) {
    if (!g_tethra.allocMem) return nullptr;
    // Starts null so that an allocation which stores nothing comes back as null.
    void* block = nullptr;
    g_tethra.allocMem(size, &block);
    if (block) std::memset(block, 0, size);
    return block;
}

void TethraFree(void* block) {
    // Passes the address of the local parameter, so the caller's own pointer keeps its old value.
    if (block && g_tethra.free) g_tethra.free(&block);
}

const void* GetAddr(uint32_t offset, uint32_t count) {
    if (!g_tethra.getAddr) return nullptr;
    uint32_t length = count ? count : 1;
    const void* p = g_tethra.getAddr(offset, &length);
    // Asking for 8 bytes and being granted 4 gives null; a count of 0 needs 1.
    return (p && length >= (count ? count : 1)) ? p : nullptr;
}

const void* GetAddrUpTo(uint32_t offset, uint32_t wanted, uint32_t* available) {
    *available = 0;
    if (!g_tethra.getAddr || wanted == 0) return nullptr;
    // With 100 wanted, a grant of 40 reports 40 and a grant of 200 reports 100.
    uint32_t length = wanted;
    const void* p = g_tethra.getAddr(offset, &length);
    if (!p || length == 0) return nullptr;
    *available = length < wanted ? length : wanted;
    return p;
}

}  // namespace corv
