/*
 * Decides, call by call, whether an operation of the simulated platform is to fail, giving the
 * same answers for the same plan and call numbers. ParsePlan turns text into a Plan, SetPlan
 * copies it into one process-wide State, and Fail numbers the calls of a site and tests each
 * against the rules. A fault needs both flags: planned says there are rules, armed that they may
 * strike. The counters start again only at SetPlan, so the summary can still be read after
 * ClearPlan.
 */
#include "platform/sim/sim_faults.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace sim::fault {

// Rows must stand in the order of the Site values: Info takes a row by that value, and the
// counters use the same index. The text tells what the caller of the operation is to see; Fail
// itself only answers yes or no.
const SiteInfo kSites[kSiteCount] = {
    {Site::ThreadStart, "ThreadStart", "null: the thread is not started"},
    {Site::ThreadJoin, "ThreadJoin", "false: the wait timed out, the thread goes on"},
    {Site::FindLoadedModule, "FindLoadedModule", "null: no such module"},
    {Site::FindSymbol, "FindSymbol", "null: no such export"},
    {Site::ModuleFileName, "ModuleFileName", "0 and an empty name"},
    {Site::FileCreateAlways, "FileCreateAlways", "null: the file is held by another program"},
    {Site::FileAttributes, "FileAttributes", "invalid attributes: the file cannot be examined"},
    {Site::FileSetAttributes, "FileSetAttributes", "false: the attributes are left as they were"},
    {Site::ProfileGetString, "ProfileGetString", "the default: the file cannot be read"},
    {Site::ProfileGetSectionNames, "ProfileGetSectionNames", "an empty list: the file cannot be read"},
    {Site::ProfileWriteString, "ProfileWriteString", "false: the file is left as it was"},
    {Site::ProfileGetSection, "ProfileGetSection", "an empty section: the file cannot be read"},
    {Site::HidEnumBegin, "HidEnumBegin", "null: no enumeration"},
    {Site::HidEnumMember, "HidEnumMember", "false: the enumeration ends early"},
    {Site::HidEnumDetail, "HidEnumDetail", "null: no path for the member"},
    {Site::HidOpen, "HidOpen", "null with error 5 (access denied)"},
    {Site::HidGetAttributes, "HidGetAttributes", "false with error 31"},
    {Site::HidGetCaps, "HidGetCaps", "false: no preparsed data"},
    {Site::HidGetString, "HidGetString", "an empty string"},
    {Site::HidSetFeature, "HidSetFeature", "false with error 31"},
    {Site::HidIoCreate, "HidIoCreate", "null: no event for the operation"},
    {Site::HidReadStart, "HidReadStart", "Failed with error 31"},
    {Site::HidReadFinish, "HidReadFinish", "false with error 31; the read is over"},
    {Site::HidWriteStart, "HidWriteStart", "Failed with error 31; nothing sent"},
    {Site::HidWriteWait, "HidWriteWait", "false: the write never finishes in the wait"},
    {Site::NotifyWindowCreate, "NotifyWindowCreate", "null: no window"},
    {Site::NotifyRegister, "NotifyRegister", "null with error 8 (not enough memory)"},
    {Site::ConsoleOpen, "ConsoleOpen", "null: no console"},
    {Site::TimerSet, "TimerSet", "0: no timer"},
    {Site::DialogRun, "DialogRun", "-1: the dialog is not shown"},
    {Site::WindowRect, "WindowRect", "false: no rectangle"},
    {Site::TethraAlloc, "TethraAlloc", "MyAllocMem gives no block"},
    {Site::TethraGrantNone, "TethraGrantNone", "GetAddr gives no pointer"},
    {Site::TethraGrantShort, "TethraGrantShort", "GetAddr grants one byte less than asked"},
    {Site::DevicePulledMidRead, "DevicePulledMidRead", "the device is pulled out with a read in flight"},
    {Site::DevicePulledMidWrite, "DevicePulledMidWrite", "the device is pulled out as a write starts"},
    {Site::DevicePulledMidStart, "DevicePulledMidStart", "the device is pulled out in its start conversation"},
    {Site::DeviceStopsAnswering, "DeviceStopsAnswering", "the device sends nothing more until replugged"},
    {Site::DeviceAnswersLate, "DeviceAnswersLate", "the device's report arrives up to a second late"},
    {Site::DeviceJunk, "DeviceJunk", "a junk report comes before the device's own"},
};

namespace {

static_assert(sizeof kSites / sizeof kSites[0] == kSiteCount, "a row for every site");

// Fixed storage: Fail runs on the frame path and on device threads, which
// must not allocate. The plan changes only while the simulation is still
// (between flights), so the rules are read without a lock.
constexpr int kMaxRules = 2 * kSiteCount;

struct State {
    // True only while a plan with at least one rule is set. Otherwise Fail returns on this flag
    // alone and counts nothing.
    std::atomic<bool> planned{false};
    std::atomic<bool> armed{false};
    uint64_t seed = 0;
    int ruleCount = 0;
    Rule rules[kMaxRules];
    // Indexed by Site value. Calls are counted while a plan is set, even when disarmed; injected
    // counts those answered with a failure.
    std::atomic<uint64_t> calls[kSiteCount];
    std::atomic<uint64_t> injected[kSiteCount];
    std::mutex pulledMutex;
    std::vector<std::string> pulled;
};

State& St() {
    static State* state = new State;  // never destroyed: threads may still call in at exit
    return *state;
}

// SplitMix64's finaliser: a well-mixed word from (seed, site, call number).
uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Both strings must end together, so a prefix does not match: "HidOpe" runs out while "HidOpen"
// still has a letter left. The casts are needed because tolower is undefined for negative char
// values.
bool SameNoCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return i == a.size() && b[i] == '\0';
}

bool ParseNumber(const std::string& s, uint64_t* out) {
    // Nineteen digits always fit in 64 bits (9999999999999999999 is below 2^64), while twenty
    // could wrap, so the loop needs no overflow check. Leading zeros count towards the limit.
    if (s.empty() || s.size() > 19) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    *out = v;
    return true;
}

// "12", "0.5", "100": percent as permille (0.1 % steps).
bool ParsePercent(const std::string& s, uint32_t* permille) {
    // Without a dot, substr takes the whole text. "12.5" splits into 12 and 5 and gives 125;
    // "100.1" gives 1001 and is refused. Each part needs a digit, so ".5" and "5." fail too.
    const size_t dot = s.find('.');
    uint64_t whole = 0, tenth = 0;
    if (!ParseNumber(s.substr(0, dot), &whole)) return false;
    if (dot != std::string::npos) {
        const std::string frac = s.substr(dot + 1);
        if (frac.size() != 1 || !ParseNumber(frac, &tenth)) return false;
    }
    const uint64_t v = whole * 10 + tenth;
    if (v > 1000) return false;
    *permille = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

const SiteInfo& Info(Site site) { return kSites[static_cast<int>(site)]; }

bool SiteByName(const std::string& name, Site* site) {
    for (const SiteInfo& s : kSites)
        if (SameNoCase(name, s.name)) {
            *site = s.site;
            return true;
        }
    return false;
}

// Items are split at commas without trimming, so a space becomes part of the name. The plan is
// emptied first and filled as items are read: after a false return it may hold the rules that came
// before the bad item.
bool ParsePlan(const std::string& text, Plan* plan, std::string* error) {
    *plan = Plan{};
    if (text.empty() || text == "none") return true;
    size_t at = 0;
    // The last item moves at beyond the size, which ends the loop. A trailing comma leaves at
    // equal to the size: "HidOpen@1," is 10 long, at becomes 10, and the empty item read there is
    // refused.
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        const std::string item = text.substr(at, comma - at);
        at = comma + 1;
        // Tested before the marks, since a seed item has neither. It may stand anywhere in the
        // list, and the last one counts.
        if (item.rfind("seed=", 0) == 0) {
            if (!ParseNumber(item.substr(5), &plan->seed)) {
                *error = "fault plan: bad seed in '" + item + "'";
                return false;
            }
            continue;
        }
        const size_t mark = item.find_first_of("@%");
        if (mark == std::string::npos) {
            *error = "fault plan: '" + item + "' is neither SITE@N, SITE%P nor seed=S";
            return false;
        }
        const std::string name = item.substr(0, mark), value = item.substr(mark + 1);
        Rule rule;
        if (item[mark] == '@') {
            if (!ParseNumber(value, &rule.nth) || rule.nth == 0) {
                *error = "fault plan: '" + item + "' needs a call number from 1 on";
                return false;
            }
        } else if (!ParsePercent(value, &rule.permille)) {
            *error = "fault plan: '" + item + "' needs a percentage 0..100 (one decimal at most)";
            return false;
        }
        // Becomes one rule for each site, all with the same percentage. "all@3" falls through to
        // the name lookup and is refused, as no site has that name.
        if (SameNoCase(name, "all") && item[mark] == '%') {
            for (const SiteInfo& s : kSites) {
                rule.site = s.site;
                plan->rules.push_back(rule);
            }
            continue;
        }
        if (!SiteByName(name, &rule.site)) {
            *error = "fault plan: no fault site is named '" + name + "'";
            return false;
        }
        plan->rules.push_back(rule);
    }
    // Checked here because SetPlan drops rules beyond the limit without a word. Two "all%" items
    // fill it exactly.
    if (plan->rules.size() > static_cast<size_t>(kMaxRules)) {
        *error = "fault plan: more than " + std::to_string(kMaxRules) + " rules";
        return false;
    }
    return true;
}

// Writes text that ParsePlan reads back to the same rules: 125 permille becomes "%12.5", 120
// becomes "%12". An "all" item comes out as its single sites, and without rules the seed is left
// out.
std::string PlanText(const Plan& plan) {
    std::string out;
    for (const Rule& r : plan.rules) {
        if (!out.empty()) out += ',';
        out += Info(r.site).name;
        if (r.nth) {
            out += '@' + std::to_string(r.nth);
        } else {
            out += '%' + std::to_string(r.permille / 10);
            if (r.permille % 10) out += '.' + std::to_string(r.permille % 10);
        }
    }
    if (!out.empty()) out += ",seed=" + std::to_string(plan.seed);
    return out.empty() ? "none" : out;
}

void SetPlan(const Plan& plan) {
    State& s = St();
    // Lowered first and raised last, so a Fail that finds it down leaves the half-written rules
    // alone.
    s.planned.store(false);
    s.seed = plan.seed;
    s.ruleCount = 0;
    for (const Rule& r : plan.rules)
        if (s.ruleCount < kMaxRules) s.rules[s.ruleCount++] = r;
    for (int i = 0; i < kSiteCount; ++i) {
        s.calls[i].store(0);
        s.injected[i].store(0);
    }
    {
        std::lock_guard<std::mutex> g(s.pulledMutex);
        s.pulled.clear();
    }
    s.armed.store(true);
    s.planned.store(s.ruleCount > 0);
}

// Rules, counts and pulled paths stay. Arm(true) alone does not bring the plan back, because
// planned is down.
void ClearPlan() {
    St().planned.store(false);
    St().armed.store(false);
}

void Arm(bool armed) { St().armed.store(armed); }
bool Armed() { return St().planned.load() && St().armed.load(); }

bool Fail(Site site) {
    State& s = St();
    if (!s.planned.load(std::memory_order_relaxed)) return false;
    const int i = static_cast<int>(site);
    // Numbered from 1, and before the armed test, so calls made while disarmed use up numbers: if
    // call 3 passes disarmed, a rule "@3" never strikes under this plan.
    const uint64_t n = s.calls[i].fetch_add(1) + 1;
    if (!s.armed.load()) return false;
    bool fail = false;
    for (int k = 0; k < s.ruleCount && !fail; ++k) {
        const Rule& r = s.rules[k];
        if (r.site != site) continue;
        // A non-zero nth marks a call-number rule; otherwise the percentage applies, and 0 never
        // fails.
        if (r.nth) {
            fail = r.nth == n;
        } else if (r.permille) {
            // The draw depends only on seed, site and call number, not on what other sites do in
            // between. The site sits above bit 48, clear of the number. Without the inner Mix,
            // seeds 0 and 1 would share draws between neighbouring calls (0^2 equals 1^3). Two
            // percentages on one site see the same draw, so 10 and 30 together fail 30 percent,
            // not more.
            const uint64_t draw = Mix(s.seed ^ Mix((static_cast<uint64_t>(i) << 48) ^ n));
            fail = draw % 1000 < r.permille;
        }
    }
    if (fail) s.injected[i].fetch_add(1);
    return fail;
}

uint64_t Calls(Site site) { return St().calls[static_cast<int>(site)].load(); }
uint64_t Injected(Site site) { return St().injected[static_cast<int>(site)].load(); }

uint64_t InjectedTotal() {
    uint64_t n = 0;
    for (int i = 0; i < kSiteCount; ++i) n += St().injected[i].load();
    return n;
}

void NotePulled(const std::string& path) {
    std::lock_guard<std::mutex> g(St().pulledMutex);
    St().pulled.push_back(path);
}

// Hands over the paths noted so far and leaves the list empty, in one step under the lock, so each
// path is returned once.
std::vector<std::string> TakePulled() {
    std::lock_guard<std::mutex> g(St().pulledMutex);
    std::vector<std::string> out;
    out.swap(St().pulled);
    return out;
}

// "HidOpen=2/17" means 2 failures in 17 counted calls, disarmed ones included. Sites without a
// failure are left out.
std::string InjectedSummary() {
    std::string out;
    for (const SiteInfo& s : kSites) {
        const uint64_t n = Injected(s.site);
        if (!n) continue;
        if (!out.empty()) out += ' ';
        out += std::string(s.name) + '=' + std::to_string(n) + '/' + std::to_string(Calls(s.site));
    }
    return out.empty() ? "none" : out;
}

}  // namespace sim::fault
