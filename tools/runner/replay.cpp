#include "replay.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

#include "platform/sim/sim_tethra.h"

namespace runner {

namespace {

// How far ahead of the last match a logged call looks for its twin among the
// replay's calls: the replay also logs the calls the simulator's state
// caused, which the pilot's flight may not have had.
constexpr size_t kMatchWindow = 64;
// Limits only the texts kept; the count of differing calls goes on past it.
constexpr size_t kDifferencesShown = 10;
constexpr uint32_t kRunOnMs = 1000;      // after the log's last line
constexpr uint16_t kStandInProduct = 0xB200;
constexpr uint32_t kLongestQuietMs = 60 * 1000;

// The milliseconds are padded to three digits, so 61005 reads "61.005 s".
std::string Seconds(uint32_t ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u.%03u s", ms / 1000, ms % 1000);
    return buf;
}

std::string UnitName(int device) { return "dev" + std::to_string(device); }

// A call's kind, offset (or control) and size.
std::tuple<bool, uint32_t, uint32_t> CallKey(const LoggedCall& c) { return {c.control, c.offset, c.size}; }

// A journal entry as the driver's log line of it reads: writes and controls
// of the driver's own (a lever's controls carry flag 1 and are never
// logged), with the value in the log's format.
bool AsLoggedCall(const sim::TethraCall& k, LoggedCall* c) {
    char value[64];
    if (k.kind == sim::TethraCall::Write) {
        if (k.count == 8 && k.bytes.size() == 8) {
            double v;
            std::memcpy(&v, k.bytes.data(), sizeof v);
            std::snprintf(value, sizeof value, "%4f", v);
        } else {
            uint32_t v = 0;
            std::memcpy(&v, k.bytes.data(), std::min<size_t>(k.bytes.size(), 4));
            std::snprintf(value, sizeof value, "%d, 0x%X", static_cast<int>(v), v);
        }
        c->control = false;
        c->offset = k.offset;
        c->size = k.count;
        c->value = value;
        char head[32];
        std::snprintf(head, sizeof head, "IPCwrite %04X[%u] = ", k.offset, k.count);
        c->text = head + c->value;
        return true;
    }
    if (k.kind == sim::TethraCall::Send && k.flag == 0) {
        std::snprintf(value, sizeof value, "Param=%d", static_cast<int32_t>(k.count));
        c->control = true;
        c->offset = k.offset;
        c->size = 0;
        c->value = value;
        c->text = "SendEvent " + std::to_string(static_cast<int>(k.offset)) + ", " + c->value;
        return true;
    }
    return false;
}

}  // namespace

std::string DescribeLog(const DriverLog& log, const std::string& name) {
    size_t devices = 0;
    // A bool adds as 0 or 1, so this counts Plug events; a device that came twice counts twice.
    for (const LogEvent& e : log.events) devices += e.kind == LogEvent::Plug;
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "read %zu lines of %s (%s): %zu messages (%s dumps), %zu device line(s), %zu writes and controls; "
                  "%zu malformed line(s) skipped",
                  log.lines, name.c_str(),
                  log.variant == 64 ? "64-bit build" : log.variant == 32 ? "32-bit build" : "build unknown, no banner",
                  MessageCount(log), log.fromRx ? "RX" : "Raw", devices, log.calls.size(), log.malformed);
    return buf;
}

// One pass with a cursor, next, that moves only past a match. Logged A B C against made A X C: A
// takes made[0], B finds no twin from index 1 on and counts as differing, C takes made[2], which
// gives 3 logged, 2 matched and 1 differing.
void CompareCalls(const std::vector<LoggedCall>& logged, const std::vector<LoggedCall>& made, ReplayReport* r) {
    r->logged = logged.size();
    size_t next = 0;
    for (const LoggedCall& want : logged) {
        size_t found = made.size();
        // The scan starts at the cursor, so a made call serves at most one logged call and the
        // order of both lists is kept.
        for (size_t k = next; k < made.size() && k < next + kMatchWindow; ++k)
            if (SameCall(want, made[k])) {
                found = k;
                break;
            }
        if (found < made.size()) {
            ++r->matched;
            next = found + 1;
            continue;
        }
        // The cursor stays where it was, so a logged call without a twin uses up none of the
        // replay's calls.
        ++r->differ;
        if (r->differences.size() >= kDifferencesShown) continue;
        std::string d = "  at " + Seconds(want.atMs) + " (log line " + std::to_string(want.line) + ") logged: " + want.text;
        if (next < made.size())
            d += "\n      the replay's next at " + Seconds(made[next].atMs) + ": " + made[next].text;
        else
            d += "\n      the replay made no more writes or controls";
        r->differences.push_back(d);
    }
}

bool Replay(Session& session, const DriverLog& log, ReplayReport* r, std::string* error) {
    std::map<int, bool> units;  // log device number -> plugged now
    std::set<int> fedFrom;
    std::string why;
    auto run = [&](Command c) {
        c.where = "replay";
        if (session.Run(c, &why)) return true;
        *error = why;
        return false;
    };
    auto plug = [&](const LogEvent& e, uint16_t vendor, uint16_t product) {
        Command c;
        c.op = units.count(e.device) ? Op::Replug : Op::Attach;
        c.device = UnitName(e.device);
        c.vendor = vendor;
        c.product = product;
        c.silent = true;  // its answers are in the log
        if (log.fromRx)
            for (const LogEvent& m : log.events)
                if (m.kind == LogEvent::Message && m.device == e.device) {
                    c.reportLength = static_cast<uint16_t>(std::min<size_t>(m.bytes.size(), 128));
                    break;
                }
        if (!run(c)) return false;
        units[e.device] = true;
        return true;
    };

    // Devices the driver found at its start are there before it starts.
    const bool startHere = !session.started();
    if (startHere)
        for (const LogEvent& e : log.events)
            if (e.kind == LogEvent::Plug && e.atStart && !units.count(e.device) && !plug(e, e.vendor, e.product)) return false;
    if (startHere) {
        Command start;
        start.op = Op::Start;
        if (!run(start)) return false;
    }
    const uint32_t v0 = session.virtualMs();
    const size_t journalFrom = sim::TethraJournalSize();
    std::set<std::tuple<bool, uint32_t, uint32_t>> shown;
    for (const LoggedCall& c : log.calls) shown.insert(CallKey(c));
    const uint32_t t0 = log.firstMs;
    uint32_t target = v0;
    uint32_t lastAt = t0;
    uint64_t cut = 0;
    auto waitFor = [&](uint32_t atMs) {
        // A quiet stretch longer than any timer of the driver (seconds) is
        // shortened to a minute, which none of them can tell apart from longer:
        // a stamp mangled into a huge time must not keep the replay running
        // for days of virtual time.
        if (atMs > lastAt && atMs - lastAt > kLongestQuietMs) {
            cut += atMs - lastAt - kLongestQuietMs;
            ++r->quietCut;
        }
        if (atMs > lastAt) lastAt = atMs;
        const uint64_t since = atMs > t0 ? atMs - t0 - std::min<uint64_t>(cut, atMs - t0) : 0;
        const uint32_t want = v0 + static_cast<uint32_t>(since);
        if (want > target) target = want;
        const uint32_t now = session.virtualMs();
        if (target <= now) return true;
        Command c;
        c.op = Op::Advance;
        c.count = target - now;
        return run(c);
    };

    for (const LogEvent& e : log.events) {
        if (!waitFor(e.atMs)) return false;
        switch (e.kind) {
            case LogEvent::Plug:
                if (units.count(e.device) && units[e.device]) break;  // found at start, plugged already
                if (!plug(e, e.vendor, e.product)) return false;
                break;
            case LogEvent::Unplug:
                if (units.count(e.device) && units[e.device]) {
                    Command c;
                    c.op = Op::Detach;
                    c.device = UnitName(e.device);
                    if (!run(c)) return false;
                    units[e.device] = false;
                }
                break;
            case LogEvent::Message: {
                if (!units.count(e.device)) {
                    // A log cut before the device's lines: a stand-in panel takes its messages.
                    if (!plug(e, 0x0689, kStandInProduct)) return false;
                    ++r->unplaced;
                }
                if (!units[e.device]) break;  // the log says it was pulled out
                Command c;
                c.op = Op::Raw;
                c.device = UnitName(e.device);
                c.bytes = e.bytes;
                if (!run(c)) return false;
                ++r->messages;
                fedFrom.insert(e.device);
                break;
            }
        }
    }
    if (!waitFor(log.lastMs + kRunOnMs)) return false;
    session.Finish();
    r->devices = fedFrom.size();

    // The replay's own writes and controls, from the simulator's journal:
    // what the driver really did, whether or not the settings of the
    // replay's folder log it.
    const std::vector<sim::TethraCall> journal = sim::TethraJournal();
    std::vector<LoggedCall> made;
    for (size_t i = journalFrom; i < journal.size(); ++i) {
        LoggedCall c;
        if (!AsLoggedCall(journal[i], &c)) continue;
        // A call of a kind the log never shows (a lever's value, written
        // unlogged every time it moves) can match no logged call; left in,
        // a run of them would push the next logged call's twin out of reach.
        if (!shown.count(CallKey(c))) continue;
        c.atMs = session.JournalTime(i);
        made.push_back(std::move(c));
    }
    CompareCalls(log.calls, made, r);
    return true;
}

std::string ReplaySummary(const ReplayReport& r) {
    char line[256];
    std::snprintf(line, sizeof line, "replay: %zu messages from %zu devices; writes and controls: %zu logged, %zu matched, %zu differ\n",
                  r.messages, r.devices, r.logged, r.matched, r.differ);
    std::string out = line;
    if (!r.differences.empty()) {
        out += "first differences (logged time; what the replay did next):\n";
        for (const std::string& d : r.differences) out += d + "\n";
    }
    if (r.quietCut > 0)
        out += "  (" + std::to_string(r.quietCut) + " quiet stretch(es) of the log longer than a minute replayed as a minute)\n";
    if (r.unplaced > 0)
        out += "  (" + std::to_string(r.unplaced) + " device(s) had messages but no device lines; a stand-in panel 0xB200 took them)\n";
    return out;
}

}  // namespace runner
