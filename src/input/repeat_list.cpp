#include "input/repeat_list.h"

#include <cstring>

#include "config/settings.h"
#include "base/module.h"
#include "base/tethra.h"
#include "base/variant.h"
#include "input/actions.h"
#include "base/program_vars.h"
#include "input/row_executor.h"
#include "hid/device.h"
#include "log/log.h"
#include "tables/switch_table.h"

namespace corv {

RepeatListState g_repeatLists{};

namespace {

namespace F = FunctionFlags;
using K = FunctionKind;

bool Logging(uint32_t bit) { return (g_settings.LogFlags & bit) != 0; }

// Times are nowMs values that wrap after 49.7 days: "at least ms after
// base" is decided on the unsigned difference, never on the absolute values.
// base is never ahead of now, and the due marks keep a wait that has passed
// from ever coming round again.
bool Elapsed(uint32_t now, uint32_t base, uint32_t ms) { return now - base >= ms; }

// Bytes of a row's value that the scan list keeps; kind 10 rows carry no
// size, their value is the 32-bit program variable.
int DataBytes(const FunctionRow* row) { return row->size == 0 ? 4 : (row->size > 8 ? 8 : row->size); }

uint32_t LogMask(uint8_t size) {
    constexpr uint32_t kMasks[] = {0, 0xFF, 0xFFFF, 0xFFFFFF};
    return size < 4 ? kMasks[size] : 0xFFFFFFFFu;
}

uint64_t Data64(const ScanEntry& e) {
    uint64_t v = 0;
    std::memcpy(&v, e.data, sizeof v);
    return v;
}

uint64_t ReadState(uint16_t offset, int bytes) {
    uint64_t v = 0;
    ExGenReadStateData(offset, static_cast<uint32_t>(bytes), &v);
    return v;
}

enum ScanCompare : uint8_t { kCompareVariable, kCompareControl, kCompareAltPreselect, kCompareOffsets };

// The entry's way of being compared, from its row and unit: the row's
// kind, the offsets from the unit's (the first for a UnitBit row) on as far
// as AllUnits would take them (up to the fourth), and the bits that count.
// AllUnits itself is looked at when the entry is compared: a row loses it at
// run time, to the first message from a unit other than the first.
void PlanCompare(ScanEntry& e) {
    const FunctionRow* row = e.row;
    const int bytes = DataBytes(row);
    e.bytes = static_cast<uint8_t>(bytes);
    e.first = e.last = e.lastOne = 0;
    e.grantsOf = 0;
    switch (row->kind) {
        case K::SetVariable: e.compare = kCompareVariable; return;
        case K::SendControl:
            e.compare = kCompareControl;
            e.last = row->offsets[0] != 0 ? 1 : 0;
            return;
        case K::AltPreselect: e.compare = kCompareAltPreselect; return;
        default: break;
    }
    e.compare = kCompareOffsets;
    e.mask = bytes >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * bytes)) - 1;
    if (row->kind == K::SetBits) e.mask = e.bits;
    if (row->kind == K::UnitBit) e.mask = uint64_t{1} << (e.unit & 7);
    const int first = row->kind == K::UnitBit ? 0 : e.unit;
    int last = first;
    while (last < 4 && row->offsets[last] != 0) ++last;
    e.first = static_cast<uint8_t>(first < 4 ? first : 0);
    e.last = static_cast<uint8_t>(first < 4 ? last : 0);
    e.lastOne = e.last == e.first ? e.last : static_cast<uint8_t>(e.first + 1);
}

// A due entry is compared on every frame, each offset a read: through a
// direct pointer into the state area where the module grants one (the same
// bytes, without a call into the module), else through the module's read.
// Asked for once per entry and binding; a refusal is not asked again.
void TakeGrants(ScanEntry& e) {
    const FunctionRow* row = e.row;
    for (const uint8_t*& p : e.at) p = nullptr;
    // A control's entry reads its first offset when it has one (last 1).
    int from = e.first, to = e.last;
    if (e.compare == kCompareControl) from = 0;
    else if (e.compare != kCompareOffsets) to = 0;
    for (int i = from; i < to; ++i)
        e.at[i] = static_cast<const uint8_t*>(GetAddr(row->offsets[i], e.bytes));
    e.grantsOf = g_tethraBindings;
}

uint64_t ReadAt(const ScanEntry& e, int i) {
    if (const uint8_t* p = e.at[i]) {
        uint64_t v = 0;
        std::memcpy(&v, p, e.bytes);
        return v;
    }
    return ReadState(e.row->offsets[i], e.bytes);
}

// Whether the simulator no longer shows what the entry wrote.
bool Disagrees(ScanEntry& e) {
    const FunctionRow* row = e.row;
    const uint64_t data = Data64(e);
    if (e.grantsOf != g_tethraBindings) TakeGrants(e);
    // Most entries are positions at offsets: looked at first. A difference
    // in the bits that count ends the comparison; without AllUnits only the
    // first offset is compared.
    if (e.compare == kCompareOffsets) {
        const int last = (row->flags & F::AllUnits) ? e.last : e.lastOne;
        for (int i = e.first; i < last; ++i)
            if ((ReadAt(e, i) ^ data) & e.mask) return true;
        return false;
    }
    switch (e.compare) {
        case kCompareVariable: {
            const uint32_t* cell = VariableCell(row->variable);
            return cell && *cell != static_cast<uint32_t>(data);
        }
        case kCompareControl: {
            if (e.last == 0) return false;
            const uint64_t read = ReadAt(e, 0);
            return (read != 0) != (static_cast<uint32_t>(data) != 0);
        }
        case kCompareAltPreselect: return AltPreselectShowsVs != static_cast<uint32_t>(data);
        default: break;
    }
    return false;
}

// The bits of a SetBits row that are its own to compare. Where the masks of
// two rows on the same word share a bit, it belongs to the row with the
// narrower mask: Beacon's 0x02 lies inside Nav's 0x23, and were Nav to
// compare it too, the two switches set differently would each rewrite the
// word in turn for as long as they stay so.
uint64_t OwnBits(const FunctionRow* row) {
    uint64_t own = row->mask;
    const int width = __builtin_popcount(row->mask);
    for (int i = 0; i < kSwitchTableRows && SwitchTable[i].name[0] != '\0'; ++i) {
        const FunctionRow& other = SwitchTable[i];
        if (&other == row || other.kind != K::SetBits || other.offsets[0] != row->offsets[0]) continue;
        if (__builtin_popcount(other.mask) < width) own &= ~uint64_t{other.mask};
    }
    return own;
}

uint32_t ScanWait(const FunctionRow* row) {
    return (row->flags & F::SlowScan) && (row->flags & F::Scan) ? kScanSlowWaitMs : kScanWaitMs;
}

// A handler that was held (control wheel steering) keeps state of its own
// until its release: a release lost with its slot is owed instead.
void OweRelease(FunctionRow* row, uint8_t unit) {
    OwedRelease* free = nullptr;
    for (OwedRelease& o : g_repeatLists.owed) {
        if (o.row == row && o.unit == unit) return;
        if (!o.row && !free) free = &o;
    }
    if (!free) return;
    *free = OwedRelease{row, unit};
    g_repeatLists.anyOwed = true;
}

void ForgetOwedRelease(const FunctionRow* row, uint8_t unit) {
    for (OwedRelease& o : g_repeatLists.owed)
        if (o.row == row && o.unit == unit) o = OwedRelease{};
}

// The held pair's slot, or null.
RepeatSlot* HeldSlot(const FunctionRow* row, uint8_t unit) {
    for (RepeatSlot& s : g_repeatLists.slots)
        if (s.row == row && s.unit == unit) return &s;
    return nullptr;
}

}  // namespace

void RepeatReleaseRefused(FunctionRow* row, uint8_t unit) {
    RepeatSlot* slot = HeldSlot(row, unit);
    if (!slot) return;
    *slot = RepeatSlot{};
    if (row->kind == K::HandlerRepeat) OweRelease(row, unit);
}

bool RepeatRegister(FunctionRow* row, uint8_t unit, uint8_t value, bool remove) {
    RepeatSlot* free = nullptr;
    RepeatSlot* found = nullptr;
    // A repetition registers its own slot again: no search for it. No two
    // slots hold the same row and unit, so it is the one the search finds.
    RepeatSlot* const running = g_repeatLists.running;
    if (running && running->row == row && running->unit == unit) found = running;
    if (!found) {
        for (RepeatSlot& s : g_repeatLists.slots) {
            if (!s.row) {
                if (!free) free = &s;
                continue;
            }
            if (s.row == row && s.unit == unit) {
                found = &s;
                break;
            }
        }
    }
    if (remove) {
        if (found) *found = RepeatSlot{};
        return false;
    }
    // Held again: the release owed from before is past.
    if (g_repeatLists.anyOwed) ForgetOwedRelease(row, unit);
    RepeatSlot* slot = found;
    // Due once the delay and the 100 ms interval have passed; QuickRepeat
    // brings that 325 ms forward, which makes a repetition due at once.
    uint32_t wait = kRepeatIntervalMs;
    if (!slot) {
        if (!free) return false;
        slot = free;
        const int end = static_cast<int>(slot - g_repeatLists.slots) + 1;
        if (end > g_repeatLists.slotsEnd) g_repeatLists.slotsEnd = end;
        slot->row = row;
        slot->unit = unit;
        slot->device = g_repeatLists.source;
        const bool start = (row->flags & F::Magneto) && value == 4;
        wait += start ? kRepeatMagnetoDelayMs : kRepeatFirstDelayMs;
    }
    if (row->flags & F::QuickRepeat) wait = wait > kRepeatQuickMs ? wait - kRepeatQuickMs : 0;
    if (g_repeatLists.source != 0) slot->device = g_repeatLists.source;
    slot->since = nowMs.load();
    slot->wait = wait;
    slot->due = false;
    slot->value = value;
    return true;
}

void ScanRecord(FunctionRow* row, uint8_t unit, uint8_t value, const void* data) {
    ScanEntry* free = nullptr;
    ScanEntry* entry = nullptr;
    for (ScanEntry& e : g_repeatLists.scans) {
        if (!e.row) {
            if (!free) free = &e;
            continue;
        }
        if (e.row == row && e.unit == unit) {
            entry = &e;
            break;
        }
    }
    if (entry) {
        entry->hold = 0;
    } else {
        if (!free) return;
        entry = free;
        const int end = static_cast<int>(entry - g_repeatLists.scans) + 1;
        if (end > g_repeatLists.scansEnd) g_repeatLists.scansEnd = end;
        entry->row = row;
        entry->unit = unit;
        // A new entry waits a second more: the simulator takes a moment to
        // show a freshly written position.
        entry->hold = kScanWaitMs;
        entry->device = g_repeatLists.source;
        // Worked out once, here, rather than on the frames that compare it.
        entry->bits = row->kind == K::SetBits ? OwnBits(row) : 0;
        PlanCompare(*entry);
    }
    if (g_repeatLists.source != 0) entry->device = g_repeatLists.source;
    entry->stamp = nowMs.load();
    entry->due = false;
    entry->reasserted = false;
    entry->refusedLogged = false;
    entry->value = value;
    std::memset(entry->data, 0, sizeof entry->data);
    std::memcpy(entry->data, data, static_cast<size_t>(DataBytes(row)));
    if (Logging(kLogIPCwrites)) {
        uint32_t low = 0;
        std::memcpy(&low, entry->data, sizeof low);
        LogLineF("ScanList[%d] = \"%s\", unit %d, data %08X (len %d)", static_cast<int>(entry - g_repeatLists.scans),
                 row->name, unit, low & LogMask(row->size), row->size);
    }
}

void ScanFollowAltPreselect() {
    RepeatListState& s = g_repeatLists;
    for (int i = 0; i < s.scansEnd; ++i) {
        ScanEntry& e = s.scans[i];
        if (!e.row || e.row->kind != K::AltPreselect) continue;
        std::memset(e.data, 0, sizeof e.data);
        std::memcpy(e.data, &AltPreselectShowsVs, sizeof AltPreselectShowsVs);
        e.reasserted = false;
    }
}

namespace {

// A device pulled out holds nothing down any more: every slot and entry its
// messages took goes (those taken without a device stay).
void ForgetDetachedInputs() {
    RepeatListState& s = g_repeatLists;
    for (RepeatSlot& slot : s.slots) {
        if (!slot.row || slot.device == 0 || HolderAttached(slot.device)) continue;
        // Its button can no longer come up: a held handler is released.
        if (slot.row->kind == K::HandlerRepeat) OweRelease(slot.row, slot.unit);
        slot = RepeatSlot{};
    }
    for (ScanEntry& e : s.scans)
        if (e.row && e.device != 0 && !HolderAttached(e.device)) e = ScanEntry{};
}

}  // namespace

void RepeatProcessing() {
    RepeatListState& s = g_repeatLists;
    if (g_devices.removals != s.removalsSeen) {
        s.removalsSeen = g_devices.removals;
        ForgetDetachedInputs();
    }
    // Releases owed, once the row may act: each runs as the button's own
    // release would have. Looked at only while one may be owed.
    if (s.anyOwed) {
        s.anyOwed = false;
        for (OwedRelease& o : s.owed) {
            if (!o.row) continue;
            if (!RowMayAct(o.row)) {
                s.anyOwed = true;
                continue;
            }
            const OwedRelease release = o;
            o = OwedRelease{};
            RowExecutor(release.row, release.unit, 0, -1, 1);
        }
    }
    // The ends are read again on every turn: a row run here may take a slot.
    for (int i = 0; i < s.slotsEnd; ++i) {
        RepeatSlot& slot = s.slots[i];
        if (!slot.row) continue;
        if (!slot.due && !Elapsed(nowMs.load(), slot.since, slot.wait)) continue;
        // Stays due should the executor stop before registering it again.
        slot.due = true;
        if (!variant::kIs32 && Logging(kLogLoopActions)) LogLineF("Repeat entry %d = %s", i, slot.row->name);
        // The executor re-registers the slot or frees it.
        s.running = &slot;
        RowExecutor(slot.row, slot.unit, slot.value, -1, 1);
        s.running = nullptr;
    }
    for (int i = 0; i < s.scansEnd; ++i) {
        ScanEntry& e = s.scans[i];
        if (!e.row) continue;
        const bool firstLook = !e.due;  // its wait has only now passed
        if (firstLook && !Elapsed(nowMs.load(), e.stamp, ScanWait(e.row) + e.hold)) continue;
        // An entry that agrees is compared again on the next frame, however
        // long it goes on agreeing.
        e.due = true;
        if (!Disagrees(e)) {
            // Agreeing after its wait: the simulator kept what was written.
            // (A disagreement is written again at once, so an entry compared
            // on later frames agreed at its first look.)
            if (firstLook) {
                e.reasserted = false;
                e.refusedLogged = false;
            }
            continue;
        }
        if (!variant::kIs32 && Logging(kLogLoopActions)) LogLineF("Scans entry %d = %s", i, e.row->name);
        // Disagreeing again right after its own re-assertion: the simulator
        // puts the position back itself. Said once, until it agrees again.
        if (e.reasserted && !e.refusedLogged) {
            LogLineF("%s[%d]: the simulator does not keep the position written; writing it again", e.row->name,
                     e.unit);
            e.refusedLogged = true;
        }
        // Renewed here, not only by the executor's record: a macro, control
        // wheel steering or lost power can stop it before it writes, and
        // the entry would otherwise be retried on every frame.
        e.stamp = nowMs.load();
        e.hold = 0;
        e.due = false;
        // The executor's own record of the position starts the entry afresh,
        // as a message does; what the scan knows of the refusal stays.
        const bool refusedLogged = e.refusedLogged;
        RowExecutor(e.row, e.unit, e.value, -1, 1);
        e.reasserted = true;
        e.refusedLogged = refusedLogged;
    }
}

void ResetRepeatLists() { g_repeatLists = RepeatListState{}; }

}  // namespace corv
