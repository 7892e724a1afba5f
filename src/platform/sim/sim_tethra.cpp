/*
 * Plays the interface module in memory, so a test can watch and steer what a driver does with it.
 * InstallTethra resets the shared record and publishes the operations as exports of a simulated
 * module; the driver's calls then act on that record and leave entries in a journal. Tests use the
 * remaining functions to read the journal, change state or set answers. One plain mutex guards the
 * record, so no operation holds it while calling Journal or a test's hook. RemoveTethra frees
 * leftover blocks and unloads the module.
 */
#include "platform/sim/sim_tethra.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "platform/sim/sim.h"
#include "platform/sim/sim_faults.h"

namespace sim {
namespace {

// The mutex covers the fields, but GetAddress and TethraState hand out bare pointers into state,
// and accesses through those take no lock.
struct Stand {
    std::mutex mutex;
    uint8_t state[kStateSize];
    std::vector<TethraCall> journal;
    int registerResult = 1;
    corv::MenuCallbackFn menu = nullptr;
    std::set<void*> blocks;
    std::string moduleName;
    std::function<void(uint32_t)> writeHook;
    std::vector<std::pair<uint32_t, uint32_t>> grants;
    bool refuseEmptyAlloc = false;
};

// Inline: every call of the driver's goes through here, and a call for a
// look at the guard would cost more than the look.
[[gnu::always_inline]] inline Stand& T() {
    static Stand stand;
    return stand;
}

// The journal entry of one call: bookkeeping of the stand-in's own, which a
// real interface module does not do. Kept out of line and in one place so
// that the frame benchmark can report its cost apart from the driver's.
[[gnu::noinline]] void Journal(TethraCall::Kind kind, uint32_t offset, uint32_t count, uint32_t flag = 0,
                               const void* bytes = nullptr, const char* text = nullptr) {
    // The entry is built before the lock is taken, so copying a long write does not hold up other
    // threads.
    TethraCall c{kind};
    c.offset = offset;
    c.count = count;
    c.flag = flag;
    if (bytes) c.bytes.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + count);
    if (text) c.text = text;
    Stand& t = T();
    std::lock_guard<std::mutex> g(t.mutex);
    t.journal.push_back(std::move(c));
}

// Bytes of a request that lie inside the state area: offset 0xFFF0 with count 0x20 gives 0x10. The
// offset test comes first so the subtraction cannot wrap, and offset + count is never formed
// because it could overflow.
uint32_t Clip(uint32_t offset, uint32_t count) {
    if (offset >= kStateSize) return 0;
    return count > kStateSize - offset ? kStateSize - offset : count;
}

// A negative parameter is journaled as its unsigned bit pattern, so -1 appears as 0xFFFFFFFF.
int CORV_CALL SendEvent(uint32_t control, int32_t parameter, uint32_t flag) {
    Journal(TethraCall::Send, control, static_cast<uint32_t>(parameter), flag);
    return 1;
}

// A request running past the end still copies the part that fits, but returns 0. The journal keeps
// the count asked for, not the clipped one.
int CORV_CALL ReadState(uint32_t offset, uint32_t count, void* buffer) {
    uint32_t n = Clip(offset, count);
    {
        Stand& t = T();
        std::lock_guard<std::mutex> g(t.mutex);
        std::memcpy(buffer, t.state + offset, n);
    }
    Journal(TethraCall::Read, offset, count);
    return n == count;
}

// The buffer must hold the full count even when the write is clipped, because Journal copies all
// of it.
int CORV_CALL WriteState(uint32_t offset, uint32_t count, const void* buffer) {
    uint32_t n = Clip(offset, count);
    Stand& t = T();
    bool hooked;
    {
        std::lock_guard<std::mutex> g(t.mutex);
        std::memcpy(t.state + offset, buffer, n);
        hooked = static_cast<bool>(t.writeHook);
    }
    Journal(TethraCall::Write, offset, count, 0, buffer);
    // The hook is copied (to run outside the lock) only when a test set one:
    // a copy of an empty one on every write costs more than the write.
    if (hooked) {
        std::function<void(uint32_t)> hook;
        {
            std::lock_guard<std::mutex> g(t.mutex);
            hook = t.writeHook;
        }
        // Tested again because the hook may have been removed between the two locks.
        if (hook) hook(offset);
    }
    return n == count;
}

int CORV_CALL AddMenu(corv::MenuCallbackFn callback, const char* text, int value) {
    {
        std::lock_guard<std::mutex> g(T().mutex);
        T().menu = callback;
    }
    Journal(TethraCall::Menu, 0, 0, static_cast<uint32_t>(value), nullptr, text ? text : "");
    return 1;
}

// A request for 0 bytes gets a real one-byte block unless refusal is set, so success always means
// a non-null pointer. Refused requests are journaled too.
int CORV_CALL AllocMem(uint32_t size, void** block) {
    bool refuse;
    {
        std::lock_guard<std::mutex> g(T().mutex);
        refuse = size == 0 && T().refuseEmptyAlloc;
    }
    // Deliberately not cleared: the driver clears what it gets.
    void* p = refuse || fault::Fail(fault::Site::TethraAlloc) ? nullptr : std::malloc(size ? size : 1);
    if (p) std::memset(p, 0xA5, size);
    *block = p;
    {
        std::lock_guard<std::mutex> g(T().mutex);
        if (p) T().blocks.insert(p);
    }
    Journal(TethraCall::Alloc, 0, size);
    return p != nullptr;
}

int CORV_CALL FreeMem(void** block) {
    bool known;
    {
        std::lock_guard<std::mutex> g(T().mutex);
        // Only a pointer still on record is freed; an unknown or already freed one returns 0
        // without reaching free.
        known = T().blocks.erase(*block) == 1;
    }
    if (known) std::free(*block);
    Journal(TethraCall::Free, 0, 0);
    return known;
}

// The length is journaled as asked, then only shrinks. Asking 0x200 bytes at 0xFF00 leaves 0x100;
// a grant of 0x40 there makes it 0x40, and a short-grant fault 0x3F.
const void* CORV_CALL GetAddress(uint32_t offset, uint32_t* length) {
    Journal(TethraCall::Addr, offset, *length);
    if (offset >= kStateSize || fault::Fail(fault::Site::TethraGrantNone)) {
        *length = 0;
        return nullptr;
    }
    *length = Clip(offset, *length);
    {
        std::lock_guard<std::mutex> g(T().mutex);
        // A grant applies only to its exact offset; if several name the same one, the smallest
        // wins.
        for (const auto& [at, bytes] : T().grants)
            if (at == offset && *length > bytes) *length = bytes;
    }
    // The zero test keeps the unsigned length from wrapping.
    if (*length > 0 && fault::Fail(fault::Site::TethraGrantShort)) --*length;
    return T().state + offset;
}

int CORV_CALL RegisterDll(const char* name) {
    Journal(TethraCall::Register, 0, 0, 0, nullptr, name ? name : "");
    std::lock_guard<std::mutex> g(T().mutex);
    return T().registerResult;
}

}  // namespace

// Live blocks and the write hook carry over from before; RemoveTethra is what clears them.
void InstallTethra(const TethraOptions& options) {
    {
        std::lock_guard<std::mutex> g(T().mutex);
        std::memset(T().state, 0, sizeof T().state);
        T().journal.clear();
        T().registerResult = 1;
        T().menu = nullptr;
        T().moduleName = options.moduleName;
        T().grants = options.grants;
        T().refuseEmptyAlloc = options.refuseEmptyAlloc;
    }
    struct Op {
        const char* plain;
        const char* decorated;
        void* fn;
    };
    // The number after @ is the argument bytes in 32-bit stdcall: three 4-byte arguments make 12.
    const Op ops[] = {
        {"ExGenSendEvent", "_ExGenSendEvent@12", reinterpret_cast<void*>(SendEvent)},
        {"ExGenReadStateData", "_ExGenReadStateData@12", reinterpret_cast<void*>(ReadState)},
        {"ExGenWriteStateData", "_ExGenWriteStateData@12", reinterpret_cast<void*>(WriteState)},
        {"ExGenAddMenu", "_ExGenAddMenu@12", reinterpret_cast<void*>(AddMenu)},
        {"MyAllocMem", "_MyAllocMem@8", reinterpret_cast<void*>(AllocMem)},
        {"MyFree", "_MyFree@4", reinterpret_cast<void*>(FreeMem)},
        {"GetAddr", "_GetAddr@8", reinterpret_cast<void*>(GetAddress)},
    };
    std::map<std::string, void*> exports;
    // The left-out operation is matched by plain name even when decorated names are exported.
    for (const Op& op : ops)
        if (options.missing != op.plain) exports[options.decorated ? op.decorated : op.plain] = op.fn;
    if (options.registerDll) exports["RegisterDLL"] = reinterpret_cast<void*>(RegisterDll);
    LoadModule(options.moduleName, exports);
}

// Block pointers the driver still holds are invalid afterwards.
void RemoveTethra() {
    std::string name;
    {
        std::lock_guard<std::mutex> g(T().mutex);
        name = T().moduleName;
        for (void* p : T().blocks) std::free(p);
        T().blocks.clear();
        T().journal.clear();
        T().menu = nullptr;
        T().writeHook = nullptr;
    }
    UnloadModule(name);
}

uint8_t* TethraState() { return T().state; }

// Bypasses the journal and the write hook, so a test's own change is not mistaken for a driver
// write.
void SetState(uint32_t offset, const void* bytes, uint32_t count) {
    std::lock_guard<std::mutex> g(T().mutex);
    std::memcpy(T().state + offset, bytes, Clip(offset, count));
}

std::vector<TethraCall> TethraJournal() {
    std::lock_guard<std::mutex> g(T().mutex);
    return T().journal;
}

size_t TethraJournalSize() {
    std::lock_guard<std::mutex> g(T().mutex);
    return T().journal.size();
}

void ClearTethraJournal() {
    std::lock_guard<std::mutex> g(T().mutex);
    T().journal.clear();
}

// Works on a copy of the journal, so moving entries out leaves the original intact; call order is
// kept.
std::vector<TethraCall> TethraCalls(TethraCall::Kind kind) {
    std::vector<TethraCall> out;
    for (TethraCall& c : TethraJournal())
        if (c.kind == kind) out.push_back(std::move(c));
    return out;
}

void SetWriteHook(std::function<void(uint32_t offset)> hook) {
    std::lock_guard<std::mutex> g(T().mutex);
    T().writeHook = std::move(hook);
}

void SetRegisterResult(int result) {
    std::lock_guard<std::mutex> g(T().mutex);
    T().registerResult = result;
}

corv::MenuCallbackFn TethraMenuCallback() {
    std::lock_guard<std::mutex> g(T().mutex);
    return T().menu;
}

int TethraLiveBlocks() {
    std::lock_guard<std::mutex> g(T().mutex);
    return static_cast<int>(T().blocks.size());
}

}  // namespace sim
