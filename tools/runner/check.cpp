/*
 * Compares what a settings file and its macro file say with what the driver's own code makes of
 * them, by loading copies in a temporary folder, and reports the differences as findings with line
 * numbers. CheckFolder leads: SettingsCheck walks the settings lines, then a further load for the
 * chosen aircraft title tells which macro file counts, and MacroCheck judges that file with the
 * masks the driver computed. Both push into one findings list, which is sorted at the end and
 * turned into text by FormatCheck and into a status by CheckExitCode. The sandboxed driver keeps
 * its state in globals, so one load at a time is in force, and LoadMacros must follow the Load it
 * belongs to.
 */
#include "check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <strings.h>

#include "axes/axes.h"
#include "base/settings.h"
#include "base/tethra.h"
#include "base/variant.h"
#include "config/settings.h"
#include "config/settings_keys.h"
#include "host/entry.h"
#include "log/log.h"
#include "macros/macro_index.h"
#include "macros/macros.h"
#include "platform/platform.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_tethra.h"
#include "tables/encoder_table.h"
#include "tables/switch_table.h"

namespace runner {
namespace {

namespace fs = std::filesystem;
using corv::AxisRow;
using corv::AxisTable;
using corv::FunctionRow;
using corv::kSettingKeys;
using corv::SettingKey;

// Place in the simulated state where Load puts the aircraft title, which must be there before the
// settings are loaded.
constexpr uint32_t kAircraftNameOffset = 0x3D00;
// ReadWhole tests this after a chunk is appended, so the text kept can exceed it by up to one
// chunk of 65536 bytes.
constexpr size_t kMaxFileBytes = 16u << 20;

// Changes A to Z and leaves other bytes as they are, so the result does not depend on the locale
// and UTF-8 text stays whole. Map keys for sections, keys and macro names go through here, so
// lookups must too.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool SameName(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Edit distance without regard to case, for "did you mean".
int Distance(const std::string& a, const std::string& b) {
    // Lowercased once here, so that the loops compare plain bytes.
    const std::string x = Lower(a), y = Lower(b);
    // One row of the edit distance table is enough: before pass i, row[j] holds the distance
    // between the first i - 1 characters of x and the first j of y. The row starts as 0, 1, 2 and
    // so on, the cost of building y from nothing.
    std::vector<int> row(y.size() + 1);
    for (size_t j = 0; j <= y.size(); ++j) row[j] = static_cast<int>(j);
    for (size_t i = 1; i <= x.size(); ++i) {
        // Keeps the value up and to the left, which the loop overwrites in row before it is
        // needed; up takes over that part for the next column.
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (size_t j = 1; j <= y.size(); ++j) {
            const int up = row[j];
            // The three choices are dropping a character of x, inserting one of y, or going on
            // from the diagonal, which costs 1 unless the characters match. LogDat against LogData
            // ends at 1, for the one letter inserted.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[y.size()];
}

// The known names closest to word, at most three, or none when nothing is
// near enough to be a slip of the keyboard.
std::vector<std::string> Nearest(const std::string& word, const std::vector<std::string>& names) {
    // A third of the word's length may be wrong, but two slips are allowed however short it is: 6
    // letters give 2, 12 letters give 4.
    const int limit = std::max(2, static_cast<int>(word.size()) / 3);
    int best = INT_MAX;
    std::vector<std::string> out;
    for (const std::string& n : names) {
        int d = Distance(word, n);
        // A name that begins the other way round is near too (LogDat, LogData).
        if (Lower(n).rfind(Lower(word), 0) == 0 || Lower(word).rfind(Lower(n), 0) == 0)
            d = std::min(d, static_cast<int>(std::max(word.size(), n.size()) - std::min(word.size(), n.size())));
        // Names as near as the best so far pass this test and are collected beside it; the next
        // line drops the earlier ones when a strictly nearer name turns up.
        if (d > limit || d > best) continue;
        if (d < best) out.clear();
        best = d;
        // The same key name can stand in the list more than once, and a suggestion should show it
        // once.
        if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    }
    // Equally near names keep the order of the list given, so the first three of them stay.
    if (out.size() > 3) out.resize(3);
    return out;
}

// The piece of title that differs from suffix by a slip (a letter or two),
// or empty. Short suffixes are left alone: too many pieces are near them.
std::string NearestPiece(const std::string& title, const std::string& suffix) {
    const size_t n = suffix.size();
    // A title shorter than n - 1 has no piece of the lengths tried below, and n - 1 cannot wrap
    // round because n is at least 4 here.
    if (n < 4 || title.size() < n - 1) return "";
    // Suffixes of 4 or 5 characters may differ by one edit, longer ones by two.
    const int limit = n < 6 ? 1 : 2;
    // One more than allowed, so that a piece is taken when it is within the limit and an untouched
    // best at the end means there was none.
    int best = limit + 1;
    std::string piece;
    // Of equally near pieces, one as long as the suffix.
    for (size_t length : {n, n - 1, n + 1})
        for (size_t at = 0; at + length <= title.size(); ++at) {
            // Each window of the title is measured against the suffix. For the suffix Cargo in the
            // title Big Crgo, the five-character window that starts at the space before Crgo is
            // two edits away and refused, but Crgo, found in the pass with length 4, is one edit
            // away and is returned.
            const int d = Distance(title.substr(at, length), suffix);
            if (d < best) {
                best = d;
                piece = title.substr(at, length);
            }
        }
    return best <= limit ? piece : "";
}

// Puts open and close round each name, commas between them and last before the final one: A, B and
// C become "A, B or C", two names "A or B". An empty list gives an empty string.
std::string Joined(const std::vector<std::string>& names, const char* open = "", const char* close = "",
                   const char* last = " or ") {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        // The separator goes in front of a name, so the first name gets none and the last one gets
        // the closing word.
        if (i) out += i + 1 == names.size() ? last : ", ";
        out += open + names[i] + close;
    }
    return out;
}

// Returns false when the file cannot be opened or a read fails; after a failed read, bytes can
// hold the part that came before it.
bool ReadWhole(const std::string& path, std::string* bytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char chunk[65536];
    size_t got;
    bytes->clear();
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        bytes->append(chunk, got);
        if (bytes->size() > kMaxFileBytes) break;
    }
    // The error flag belongs to the open stream, so it has to be asked for before fclose.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The close is tested too, because buffered bytes may fail to reach the disk only then. It
    // stands first so that the file is closed even after a short write.
    return std::fclose(f) == 0 && ok;
}

// ---- the driver on copies ---------------------------------------------------

// What the driver's settings load made of the file for one aircraft title.
struct InForce {
    // The section the driver chose for the title, which may be the plain aircraft section when no
    // suffix fits.
    std::string section;
    int trimHigh = 0;
    std::string apBeepWave, alertWave, macroFilename;
    // Indexed by an axis row's function number less one, as those numbers start at 1.
    uint8_t routing[corv::kAxisFunctions] = {};
    int mainDu = 0, psuChecklistTimer = 0;
    uint32_t logFlags = 0, noFlashMask = 0;
};

// The macro file as the driver's refresh saw it.
struct MacrosInForce {
    int result = 0;  // MacroFileCheck: 1 loaded, 0 none
    // One mask for each table row up to the row with an empty name, in table order. MacroCheck
    // pairs them with the rows by index, so they are filled with zeros when no macro file was
    // loaded.
    std::vector<uint32_t> switchMasks, encoderMasks;
};

// A folder of the check's own where the real driver loads copies of the
// user's files: whatever the driver writes back goes there.
class Sandbox {
public:
    // mkdtemp replaces the X characters in pattern itself, so the string is copied to dir_
    // afterwards. On failure dir_ stays empty, which ok() reports and the caller has to test
    // before any Load.
    Sandbox() {
        std::string pattern = (fs::temp_directory_path() / "corvane-check-XXXXXX").string();
        if (mkdtemp(pattern.data())) dir_ = pattern;
    }
    // The log is closed and the simulated module removed before the folder goes. The test for an
    // empty name keeps remove_all from being called when no folder was made.
    ~Sandbox() {
        corv::CloseLog();
        sim::RemoveTethra();
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    // A copy would remove the same folder a second time, while the other object still uses it.
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    bool ok() const { return !dir_.empty(); }

    // Runs a simulator start in miniature: empties the folder, resets the simulator and the
    // driver's state, writes the ini text, attaches the driver and loads the settings. It takes
    // the text and not the path, so what the driver writes back lands in the copy. The state left
    // behind is what LoadMacros works on, and the next Load wipes it.
    InForce Load(const std::string& ini, const std::string& title) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir_, ec)) fs::remove_all(e.path(), ec);
        // All leftovers of an earlier Load go before the driver is attached again; otherwise
        // settings of the last title could show up in the result for this one.
        sim::Reset();
        sim::RemoveTethra();
        corv::CloseLog();
        corv::ResetModuleState();
        // The settings file and the module path share this base, so that the copy lies beside the
        // library the driver believes it was loaded from.
        const std::string base = dir_ + "/" + corv::variant::kModuleName;
        WriteWhole(base + ".ini", ini);
        sim::SetModulePath(base + ".dll");
        corv::DllEntry(sim::DriverInstance(), plat::kProcessAttach, nullptr);
        sim::TethraOptions tethra;
        tethra.moduleName = corv::variant::kProbeModules[0];
        tethra.decorated = corv::variant::kIs32;
        // The simulated module has to be in place before BindTethra looks for it on the next line.
        sim::InstallTethra(tethra);
        corv::BindTethra();
        // Filled with zeros first, so a short title is ended and padded. A title that takes up the
        // whole field has no closing zero.
        char name[corv::kAircraftNameSize] = {};
        std::memcpy(name, title.data(), std::min(title.size(), sizeof name));
        sim::SetState(kAircraftNameOffset, name, sizeof name);
        // Comes after the title is in the simulated state, because the choice of the aircraft
        // section depends on it.
        corv::LoadSettings(false);

        // The values are copied out into InForce because this global is reset and refilled by the
        // next Load, while results are kept in a cache for longer.
        const corv::Settings& s = corv::g_settings;
        InForce f;
        f.section = s.selectedSection;
        f.trimHigh = s.trimLimits.high;
        f.apBeepWave = static_cast<const char*>(s.apBeepWave);
        f.alertWave = static_cast<const char*>(s.alertWave);
        f.macroFilename = s.macroFilename;
        std::memcpy(f.routing, corv::g_axes.routing, sizeof f.routing);
        f.mainDu = s.mainDu;
        f.psuChecklistTimer = s.psuChecklistTimer;
        f.logFlags = s.LogFlags;
        f.noFlashMask = s.noFlashMask;
        return f;
    }

    // After Load: the macro file (source, empty for none) where the driver
    // looks for it, with the source's permissions, then the driver's own
    // refresh and masks.
    MacrosInForce LoadMacros(const std::string& source) {
        char path[corv::kPathMax + 64];
        // The path comes from the driver itself, which builds it from the settings of the last
        // Load, so the copy lands where MacroFileCheck will look.
        corv::MacroFilePath(path, sizeof path);
        std::error_code ec;
        if (!source.empty()) {
            // A file already at this path that is marked read-only would refuse the copy, so it is
            // made writable first. With no file there the call fails into ec, which is not looked
            // at.
            fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, ec);
            fs::copy_file(source, path, fs::copy_options::overwrite_existing, ec);
            // Set after the copy, since a read-only target could not be written. The driver thus
            // meets the same read-only or unreadable file that the user has.
            fs::permissions(path, fs::status(source, ec).permissions(), ec);
        }
        MacrosInForce m;
        // As at a start: the listing reads the file first, then the first
        // refresh looks at it again.
        corv::MacroIndexWrite();
        m.result = corv::MacroFileCheck(1);
        // The tables end with a row whose name is empty. A value is pushed for each row even
        // without a loaded file, so that the index of a mask stays the index of its row.
        for (const FunctionRow* row = corv::SwitchTable; row->name[0]; ++row)
            m.switchMasks.push_back(m.result == 1 ? corv::MacroMask(row->name) : 0);
        for (const FunctionRow* row = corv::EncoderTable; row->name[0]; ++row)
            m.encoderMasks.push_back(m.result == 1 ? corv::MacroMask(row->name) : 0);
        return m;
    }

private:
    // Without a slash at its end; empty when the folder could not be made.
    std::string dir_;
};

// ---- findings ---------------------------------------------------------------

class Findings {
public:
    // Holds no findings itself: it adds to a list owned by the caller, with the file name in
    // front. The settings and the macro checks each have their own object but share the report's
    // list, which must outlive both.
    Findings(std::vector<CheckFinding>* out, std::string file) : out_(out), file_(std::move(file)) {}
    void Add(int line, CheckLevel level, const std::string& text) { out_->push_back({file_, line, level, text}); }
    void Error(int line, const std::string& text) { Add(line, CheckLevel::Error, text); }
    void Warning(int line, const std::string& text) { Add(line, CheckLevel::Warning, text); }
    void Note(int line, const std::string& text) { Add(line, CheckLevel::Note, text); }
    const std::string& file() const { return file_; }

private:
    std::vector<CheckFinding>* out_;
    std::string file_;
};

// ---- the settings file --------------------------------------------------------

enum class SectionKind { Fixed, Aircraft, Unknown };

bool IsAircraftRow(const SettingKey& k) { return std::strcmp(k.section, corv::kAircraftSection) == 0; }

// [Options], [Debug], [Systems]: every section of the key table but the
// aircraft one.
std::vector<std::string> FixedSections() {
    // Collected in the order of the key table, each section once, so that a new section in the
    // table is known here without a change.
    std::vector<std::string> out;
    for (const SettingKey& k : kSettingKeys)
        if (!IsAircraftRow(k) && std::find(out.begin(), out.end(), k.section) == out.end()) out.push_back(k.section);
    return out;
}

std::string AircraftSectionsText() { return std::string("the aircraft section ([") + corv::kAircraftSection + "] or [" + corv::kAircraftSection + ".<suffix>])"; }

// True for 64-bit keys when this is built as the 32-bit driver. In a 64-bit build the answer is
// false for every row.
bool OnlyOtherBuild(const SettingKey& k) { return corv::variant::kIs32 && k.variant == corv::InVariant::Only64; }

enum class ValueKind { YesNo, Number, Text };

// The table has no column for the kind, so the default tells it: none at all or a leading digit
// means a number, exactly Yes or No a switch, and the rest is text. The null test must stay first,
// as strcmp below cannot take a null pointer.
ValueKind KindOf(const SettingKey& k) {
    if (!k.fallback || (k.fallback[0] >= '0' && k.fallback[0] <= '9')) return ValueKind::Number;
    if (std::strcmp(k.fallback, "Yes") == 0 || std::strcmp(k.fallback, "No") == 0) return ValueKind::YesNo;
    return ValueKind::Text;
}

// Lists the routings whose bit is set in allowed. Off is added without a test, as it can be chosen
// whatever the mask holds.
std::string RoutingNames(uint8_t allowed) {
    std::vector<std::string> names;
    for (uint8_t r : {corv::kRouteDirect, corv::kRouteTethra, corv::kRouteControl})
        if (allowed & r) names.push_back(corv::AxisRoutingName(r));
    names.push_back(corv::AxisRoutingName(corv::kRouteOff));
    return Joined(names);
}

// Returns a pointer into the static table, or null when no axis has this name.
const AxisRow* FindAxisByName(const std::string& key) {
    for (const AxisRow& row : AxisTable)
        if (SameName(row.name, key)) return &row;
    return nullptr;
}

// An aircraft section shares one set of rows whatever its suffix, so its own name is not compared.
// In a fixed section the row's section has to match as well, otherwise a key put under the wrong
// header would pass as known.
const SettingKey* FindRow(const std::string& key, const std::string& section, SectionKind kind) {
    for (const SettingKey& k : kSettingKeys) {
        if (!SameName(k.key, key)) continue;
        if (kind == SectionKind::Aircraft ? IsAircraftRow(k) : (!IsAircraftRow(k) && SameName(k.section, section))) return &k;
    }
    return nullptr;
}

// The value as the load reads it: the driver's buffer size, quotes and all.
std::string ReadAs(const std::string& path, const std::string& section, const std::string& key, int size) {
    // The size counts the closing zero, so a value comes back with at most size - 1 characters.
    std::vector<char> buffer(static_cast<size_t>(size));
    plat::ProfileGetString(section.c_str(), key.c_str(), "", buffer.data(), size, path.c_str());
    return buffer.data();
}

// Reads the same value with room for all of the raw text, so that a difference from ReadAs with
// the driver's size shows a cut and not a difference in how quotes or blanks are handled.
std::string ReadWholeValue(const std::string& path, const std::string& section, const std::string& key,
                           const std::string& raw) {
    return ReadAs(path, section, key, static_cast<int>(raw.size()) + 8);
}

// What the walk in Run knows of the section it is in. Header builds a new one at each header, so
// the record of keys starts empty there.
struct SectionState {
    SectionKind kind = SectionKind::Unknown;
    bool read = true;        // its keys reach the driver
    std::string name;
    // Null for fixed sections and for those the driver does not read. It points into
    // SettingsCheck's inForce_ map, whose elements stay in place when others are added.
    const InForce* inForce = nullptr;
    std::map<std::string, std::pair<int, std::string>> keys;  // lowercased key: first line, value
};

// Walks the settings file line by line, asks the sandboxed driver what it makes of the aircraft
// sections, and reports where the two differ. Path, bytes, lines, sandbox and findings are held by
// reference and must outlive it.
class SettingsCheck {
public:
    SettingsCheck(const std::string& path, const std::string& bytes, const std::vector<sim::ProfileLine>& lines,
                  Sandbox& sandbox, Findings& out)
        : path_(path), bytes_(bytes), lines_(lines), sandbox_(sandbox), out_(out) {}

    void Run() {
        SectionState state;
        // Until a header says otherwise nothing counts as read, so Entry would drop a line here
        // even without the nameless test.
        state.read = false;
        bool nameless = true;
        for (const sim::ProfileLine& l : lines_) {
            if (l.header) {
                // Even a header that is reported as an error ends this stretch; the lines under it
                // are then skipped by Entry without a second finding for each.
                nameless = false;
                state = Header(l);
                continue;
            }
            if (!l.key.empty() && l.key[0] == ';') continue;  // a comment
            if (!l.key.empty() && l.key[0] == '#') {
                out_.Note(l.line, "Windows takes only a line that starts with ';' for a comment: this line is a key "
                                  "that no setting reads; start it with ';'");
                continue;
            }
            if (nameless) {
                out_.Error(l.line, "before any [section] header: the driver never reads this line; put it under the "
                                   "section it belongs to");
                continue;
            }
            Entry(l, state);
        }
    }

    // Runs the driver once for each pair of section and title and keeps the result, since a load
    // means a full reset and start. Load replaces the driver's global state, so after a call here
    // that state may belong to another title than the one the caller has in mind.
    const InForce& AircraftInForce(const std::string& section, const std::string& title) {
        // The newline keeps the two parts apart: neither a section name nor a title taken from a
        // line of the file can hold one.
        const std::string key = Lower(section) + '\n' + title;
        auto it = inForce_.find(key);
        if (it == inForce_.end()) it = inForce_.emplace(key, sandbox_.Load(bytes_, title)).first;
        return it->second;
    }
    // Line of the first header of a section name, 0 when the file has none.
    int HeaderLine(const std::string& name) const {
        auto it = headers_.find(Lower(name));
        return it == headers_.end() ? 0 : it->second;
    }
    // Takes the first match in file order, which is the one that counts when a key is written
    // twice. 0 means that the file does not have the key there.
    int KeyLine(const std::string& section, const std::string& key) const {
        for (const sim::ProfileLine& l : lines_)
            if (!l.header && l.named && SameName(l.section, section) && SameName(l.key, key)) return l.line;
        return 0;
    }

private:
    // Decides whether the lines under a header reach the driver. Each case reported as an error
    // here also sets read to false, so that the one finding stands for all the lines below.
    SectionState Header(const sim::ProfileLine& l) {
        SectionState s;
        s.name = l.section;
        const std::string lower = Lower(l.section);
        if (l.section.empty()) {
            s.read = false;
            out_.Error(l.line, "a section without a name: the driver never reads the lines under it");
            return s;
        }
        // Entered before the kind is known, so a repeated header is found for fixed, aircraft and
        // unknown sections alike. emplace keeps the first line, which both the message and
        // HeaderLine need.
        auto [it, inserted] = headers_.emplace(lower, l.line);
        if (!inserted) {
            s.read = false;
            out_.Error(l.line, "[" + l.section + "] appears again; Windows reads only the first, at line " +
                                   std::to_string(it->second) + ", so nothing under this header is read: move its lines there");
            return s;
        }
        const std::vector<std::string> fixed = FixedSections();
        for (const std::string& f : fixed)
            if (SameName(f, l.section)) {
                s.kind = SectionKind::Fixed;
                return s;
            }
        const char* suffix = nullptr;
        if (SameName(l.section, corv::kAircraftSection)) {
            s.kind = SectionKind::Aircraft;
            // The plain section is what the driver falls back to when no suffix fits, and an empty
            // title brings that about.
            s.inForce = &AircraftInForce(l.section, "");
            return s;
        }
        if (corv::AircraftSectionSuffix(l.section.c_str(), &suffix)) {
            s.kind = SectionKind::Aircraft;
            const std::string want = suffix;
            // A title that is the suffix itself: the longest suffix it holds
            // is its own, so the driver's choice shows where it leads.
            const InForce& f = AircraftInForce(l.section, want);
            // The driver was given the suffix as the whole title, and choosing this very section
            // proves that a title can reach it.
            if (SameName(f.section, l.section)) {
                s.inForce = &f;
                return s;
            }
            // Another section won. The plain one means that the suffix was not found in the title:
            // it is empty, or Load cut the title to the size of the name field. A different
            // suffixed section means that some of the suffix is not compared as written.
            s.read = false;
            if (SameName(f.section, corv::kAircraftSection))
                out_.Error(l.line, "no aircraft title selects [" + l.section + "]: its suffix " +
                                       (want.empty() ? std::string("is empty") : "is longer than an aircraft title") +
                                       ", so the lines under it are never read");
            else
                out_.Error(l.line, "a title containing " + Quote(want) + " makes the driver read and write [" + f.section +
                                       "], not this section, so the lines under it are never read: name it [" + f.section + "]");
            return s;
        }
        s.read = false;
        std::vector<std::string> known = fixed;
        known.push_back(corv::kAircraftSection);
        std::vector<std::string> near = Nearest(l.section, known);
        std::string text = "unknown section [" + l.section + "]: the driver never reads the lines under it";
        // A dot after something that begins with Conf points to a mistyped aircraft section:
        // Confg.Jet gives Conf and gets the hint on naming. In Con.Jet the dot comes after three
        // letters, so the piece is Con and the nearest names are tried instead.
        const size_t dot = l.section.find('.');
        if (dot != std::string::npos && SameName(l.section.substr(0, std::min<size_t>(dot, 4)), "Conf"))
            text += "; an aircraft section is named [Config.<part of the aircraft title>]";
        else if (!near.empty())
            text += "; did you mean " + Joined(near, "[", "]") + "?";
        out_.Error(l.line, text);
        return s;
    }

    // Where a key that is not in this section belongs, or empty.
    std::string HomeOf(const std::string& key) const {
        // Entry calls this after the key was found in no row of its own section, so a match here
        // is a different place. An empty result means that no section knows the key.
        for (const SettingKey& k : kSettingKeys)
            if (SameName(k.key, key)) return IsAircraftRow(k) ? AircraftSectionsText() : "[" + std::string(k.section) + "]";
        if (FindAxisByName(key)) return AircraftSectionsText();
        return "";
    }

    // Candidates for a suggestion in this section. Keys of the other build are left out, because a
    // user who followed such a hint would get a finding again.
    std::vector<std::string> KnownKeys(SectionKind kind, const std::string& section) const {
        std::vector<std::string> out;
        for (const SettingKey& k : kSettingKeys) {
            if (OnlyOtherBuild(k)) continue;
            if (kind == SectionKind::Aircraft ? IsAircraftRow(k) : (!IsAircraftRow(k) && SameName(k.section, section)))
                out.push_back(k.key);
        }
        if (kind == SectionKind::Aircraft)
            for (const AxisRow& row : AxisTable) out.push_back(row.name);
        return out;
    }

    // Takes a line through the tests in order, and the first that settles it ends the work:
    // section not read, key repeated, key of the other build, key unknown, axis, no equals sign.
    // What is left goes to Value.
    void Entry(const sim::ProfileLine& l, SectionState& s) {
        if (!s.read || s.kind == SectionKind::Unknown) return;
        // The first line of a key is recorded whatever is wrong with its value, because it is
        // still the one that counts when the key comes again.
        auto [it, inserted] = s.keys.emplace(Lower(l.key), std::make_pair(l.line, l.value));
        if (!inserted) {
            const std::string first = "line " + std::to_string(it->second.first);
            if (it->second.second == l.value)
                out_.Note(l.line, l.key + " appears again in [" + s.name + "] with the same value; Windows reads the first (" +
                                      first + ")");
            else
                out_.Error(l.line, l.key + " appears again in [" + s.name + "]; Windows reads only the first, at " + first +
                                       " (" + it->second.second + "), so this value is ignored: keep one line");
            return;
        }
        // Axis names come from the axis table, not the key table, and belong to aircraft sections,
        // so elsewhere an axis name stays unmatched and HomeOf sends it to the right section.
        const SettingKey* row = FindRow(l.key, s.name, s.kind);
        const AxisRow* axis = s.kind == SectionKind::Aircraft ? FindAxisByName(l.key) : nullptr;
        if (row && OnlyOtherBuild(*row)) {
            // Harmless while it asks for nothing; a Yes asks for what this
            // build does not do.
            const std::string text = std::string(row->key) + " exists only for Corvane64.dll: " + corv::variant::kModuleName +
                                     ".dll neither reads nor writes it";
            // Asked through the driver's own read length and test, so this agrees with what the
            // other build would take for a Yes.
            if (corv::IsYes(ReadAs(path_, s.name, l.key, corv::kOptionValueSize).c_str()))
                out_.Error(l.line, text);
            else
                out_.Note(l.line, text);
            return;
        }
        if (!row && !axis) {
            const std::string home = HomeOf(l.key);
            if (!home.empty()) {
                out_.Error(l.line, l.key + " belongs in " + home + "; the driver never reads it in [" + s.name + "]");
                return;
            }
            // Compared with the keys of this section alone; names that match a key elsewhere in
            // full were dealt with just above.
            std::vector<std::string> near = Nearest(l.key, KnownKeys(s.kind, s.name));
            std::string text = "unknown key " + Quote(l.key) + " in [" + s.name + "]: the driver never reads it";
            if (!near.empty()) text += "; did you mean " + Joined(near) + "?";
            out_.Error(l.line, text);
            return;
        }
        // Has to come before the tests below, which use row: for an axis that pointer is usually
        // null, while past this block it is set.
        if (axis) {
            Routing(l, s, *axis);
            return;
        }
        if (!l.hasValue) {
            // What the driver does with a missing key depends on the row: it writes the default
            // once, writes the value in use, or leaves the file alone. The text names the first
            // two.
            std::string text = l.key + " has no '=': the driver takes the key as missing";
            if (row->write == corv::WriteBack::WhenMissing || row->write == corv::WriteBack::Always)
                text += " and writes " + std::string(row->key) + "=" + (row->write == corv::WriteBack::WhenMissing ? row->fallback : "<the value in use>") + " there";
            out_.Warning(l.line, text + "; write " + row->key + "=<value>");
            return;
        }
        Value(l, s, *row);
    }

    // The value read, and a warning when it is cut at the driver's read length.
    std::string Read(const sim::ProfileLine& l, const SectionState& s, const SettingKey& row, int size) {
        // Two reads of one value: first with the driver's buffer, then with room for everything.
        // With a size of 4 the driver gets three characters, and a longer value gives the warning.
        const std::string read = ReadAs(path_, s.name, l.key, size);
        const std::string whole = ReadWholeValue(path_, s.name, l.key, l.value);
        if (read != whole)
            out_.Warning(l.line, std::string(row.key) + " is read up to " + std::to_string(size - 1) +
                                     " characters: the driver reads " + Quote(read));
        return read;
    }

    // Reads the value at the length the driver uses and judges it by the kind that its default
    // implies. The caller has made sure that the line has an equals sign.
    void Value(const sim::ProfileLine& l, const SectionState& s, const SettingKey& row) {
        const corv::SettingId id = static_cast<corv::SettingId>(row.id);
        const std::string v = Read(l, s, row, corv::SettingValueSize(id));
        switch (KindOf(row)) {
        case ValueKind::YesNo: {
            const bool yes = corv::IsYes(v.c_str()), no = corv::IsNo(v.c_str());
            // The driver falls back to the default here, so there is no choice left whose effect
            // could be described.
            if (!yes && !no) {
                out_.Warning(l.line, std::string(row.key) + "=" + v + " is neither Yes nor No: the driver takes it as " +
                                         row.fallback + " (the default); write Yes or No");
                return;
            }
            // Tells of values accepted by their beginning: Yesterday would be read as Yes. Letter
            // case is ignored in this comparison, so YES causes no note.
            if (!SameName(v, yes ? "Yes" : "No"))
                out_.Note(l.line, std::string(row.key) + "=" + v + " is read as " + (yes ? "Yes" : "No") + " (by its first " +
                                      (yes ? "three" : "two") + " letters)");
            // A value equal to the default asks for nothing new, so when it would take effect is
            // of no interest.
            const bool changed = (yes ? "Yes" : "No") != std::string(row.fallback);
            if (changed && row.applies == corv::Applies::AtStart)
                out_.Note(l.line, std::string(row.key) + " takes effect only when the simulator starts: an aircraft change does "
                                                          "not apply it");
            if (changed && row.applies == corv::Applies::OneWay)
                out_.Note(l.line, std::string(row.key) + "=" + (yes ? "Yes" : "No") +
                                      " is taken at a start or an aircraft change, but only a restart of the simulator undoes it");
            return;
        }
        case ValueKind::Number: Number(l, s, row, v); return;
        case ValueKind::Text: Text(l, s, row, v); return;
        }
    }

    // Reports two separate things in one message: text that is not wholly a number, and a number
    // that the driver replaces by another when it loads the file.
    void Number(const sim::ProfileLine& l, const SectionState& s, const SettingKey& row, const std::string& v) {
        const corv::SettingId id = static_cast<corv::SettingId>(row.id);
        char* end = nullptr;
        // Called for the end pointer alone; the number itself comes from DecimalValue, so that it
        // is the driver's reading. For 12x the pointer stops at the x, and for text without a
        // number it stays at the start.
        std::strtol(v.c_str(), &end, 10);
        const int read = corv::DecimalValue(v.c_str());
        std::string text;
        if (end == v.c_str())
            text = std::string(row.key) + "=" + v + " is no number: the driver reads 0";
        else if (*end != '\0')
            text = std::string(row.key) + "=" + v + ": the driver reads the number " + std::to_string(read) + " and ignores " +
                   Quote(end);
        // What the driver ended up with after its load. It starts equal to the number read, so a
        // key without a branch below produces no second part of the message.
        int used = read;
        bool known = true;
        if (id == corv::kKeyTrimRange && s.inForce)
            used = s.inForce->trimHigh;
        else if (id == corv::kKeyPSUchecklistTimer)
            used = AircraftInForce(corv::kAircraftSection, "").psuChecklistTimer;
        else if (id == corv::kKeyMainDU)
            used = AircraftInForce(corv::kAircraftSection, "").mainDu;
        else
            known = id != corv::kKeyAutoBrake;
        if (known && used != read) {
            // When the first part is empty the message still needs the key and value in front;
            // otherwise a semicolon joins the two parts.
            text += (text.empty() ? std::string(row.key) + "=" + v + ":" : ";") + " the driver uses " + std::to_string(used);
            if (row.write == corv::WriteBack::Always) text += " and writes " + std::string(row.key) + "=" + std::to_string(used) + " back";
        }
        if (!text.empty()) out_.Warning(l.line, text);
    }

    void Text(const sim::ProfileLine& l, const SectionState& s, const SettingKey& row, const std::string& v) {
        // There is nothing to compare without a load for this section, which is the case for text
        // keys in fixed sections.
        if (!s.inForce) return;
        const corv::SettingId id = static_cast<corv::SettingId>(row.id);
        // The macro file name is told apart because the driver shortens it, while a sound name is
        // replaced by the one in use.
        if (id == corv::kKeyMacroFilename) {
            if (v.empty())
                out_.Warning(l.line, "MacroFilename is empty: the driver looks for the macro file \".mcro\"");
            else if (s.inForce->macroFilename != v)
                out_.Warning(l.line, "MacroFilename=" + v + ": only the first " + std::to_string(corv::kMacroNameMax - 1) +
                                         " characters count; the driver uses " + s.inForce->macroFilename + ".mcro and writes "
                                         "MacroFilename=" + s.inForce->macroFilename + " back");
            return;
        }
        // Whatever is neither the macro file name nor the beep is compared with the alert sound,
        // so a further text key in the aircraft section needs a branch of its own before this
        // line.
        const std::string& used = id == corv::kKeyApBeepWave ? s.inForce->apBeepWave : s.inForce->alertWave;
        if (used != v)
            out_.Note(l.line, std::string(row.key) + "=" + v + " names a file of the simulator's sound folder: the driver plays " +
                                  Quote(used) + " and writes that back");
    }

    // Parses the line with the driver's own function, then explains what becomes of it: kept,
    // rewritten, or removed because it is invalid or equal to the default.
    void Routing(const sim::ProfileLine& l, const SectionState& s, const AxisRow& axis) {
        const std::string name = axis.name;
        const std::string fallback = corv::AxisRoutingName(axis.defaultRouting);
        if (axis.allowed == 0) {
            out_.Error(l.line, name + " has no routing to choose: the axis is never handled, and the driver removes this line");
            return;
        }
        const std::string v = ReadAs(path_, s.name, l.key, corv::kAxisRoutingValueSize);
        bool recognised = false;
        // Gives a routing even when the text is not recognised, so recognised has to be looked at
        // before the result is taken for the user's choice.
        const uint8_t routing = corv::AxisRoutingFromText(axis, v.c_str(), &recognised);
        const std::string chosen = corv::AxisRoutingName(routing);
        // Compares this single parse with the routing in force after the full load. Function
        // numbers start at 1 and the array at 0, hence the subtraction.
        if (s.inForce && s.inForce->routing[axis.function - 1] != routing)
            out_.Error(l.line, name + ": the driver routes it " + corv::AxisRoutingName(s.inForce->routing[axis.function - 1]) +
                                   ", not as this line reads");
        if (!recognised) {
            if (v.empty())
                out_.Note(l.line, name + " has no value: the axis keeps its default, " + fallback +
                                      ", and the driver removes this line");
            else
                out_.Error(l.line, name + "=" + v + " is not a routing " + name + " allows (" + RoutingNames(axis.allowed) +
                                       "): the axis keeps " + fallback + " and the driver removes this line");
            return;
        }
        // Tested before the spelling, because a line that the driver removes is not written back
        // in any form.
        if (routing == axis.defaultRouting) {
            out_.Note(l.line, name + "=" + v + " is the default routing: the driver removes this line");
            return;
        }
        // An exact comparison, so a difference in capitals alone is noted as well: the driver
        // writes the name in its own spelling.
        if (chosen != v)
            out_.Note(l.line, name + "=" + v + " is read as " + chosen + " and written back as " + name + "=" + chosen);
    }

    const std::string& path_;
    const std::string& bytes_;
    const std::vector<sim::ProfileLine>& lines_;
    Sandbox& sandbox_;
    Findings& out_;
    // Lowercased section name to the line of its first header.
    std::map<std::string, int> headers_;
    // Results of AircraftInForce. A std::map is needed, as SectionState keeps pointers to its
    // elements while more are added.
    std::map<std::string, InForce> inForce_;
};

// ---- the macro file -----------------------------------------------------------

struct Function {
    // Points into the driver's static table of switches or encoders.
    const FunctionRow* row;
    bool encoder;
    // The macro marks the driver found for this function in the file; anything but 0 means that
    // macros take the function over.
    uint32_t mask;
    std::string base;  // the name the macro file uses: the first 14 characters
};

// One report the hardware could send, together with the macro name the driver would ask for
// because of it.
struct Request {
    uint32_t unit;
    uint32_t value;
    // For a switch -1; for an encoder 0 for a slow and 1 for a fast turn.
    int32_t fast;
    corv::MacroNaming naming;
    std::string name;
};

// Every request a function with this mask can make: units 0..3; switch
// values 0..9 and one past the positions; encoder turns slow and fast.
std::vector<Request> Requests(const Function& f) {
    // Tries the driver's own naming on a sample of inputs instead of copying its rules. A switch
    // gives 4 units by 11 values, 44 requests, and an encoder 4 by 6, 24. Many share a name, so
    // callers that list names have to drop repeats.
    std::vector<Request> out;
    std::vector<std::pair<uint32_t, int32_t>> inputs;
    if (f.encoder) {
        // Turns are a signed byte: 1 and 2 go up, 255 and 254 stand for one and two detents down.
        for (uint32_t v : {1u, 255u, 2u, 254u}) inputs.emplace_back(v, 0);
        for (uint32_t v : {2u, 254u}) inputs.emplace_back(v, 1);
    } else {
        // The value 10 lies past the positions 0 to 9 and shows what the driver asks for when no
        // position mark can apply.
        for (uint32_t v = 0; v <= 10; ++v) inputs.emplace_back(v, -1);
    }
    for (uint32_t unit = 0; unit <= 3; ++unit)
        for (auto [value, fast] : inputs) {
            char name[corv::kMacroRequestNameRoom];
            uint32_t param;
            const corv::MacroNaming naming = corv::MacroRequestName(f.mask, f.row->name, unit, value, fast, name, &param);
            out.push_back({unit, value, fast, naming, name});
        }
    return out;
}

// One line of [Macros] as it goes through the check. Collect fills in the text, Classify the
// functions, and the reports read both.
struct MacroEntry {
    int line = 0;
    std::string key, name, entry;  // name: between the first and second '='
    bool hasValue = false;
    bool seen = false;             // within what the driver's section read holds
    std::vector<const Function*> matched;   // the functions it gives a macro
    // A subset of matched, since Classify looks for askers among the matched functions.
    std::vector<const Function*> intended;  // those that ask for its very name
    std::string tooLong;                    // its name, when only a request too long to send would carry it
};

// Judges the macro file from both sides: for each entry, whether some input asks for its name, and
// for each function taken over, whether the names it asks for are defined.
class MacroCheck {
public:
    MacroCheck(const std::string& path, const std::vector<sim::ProfileLine>& lines, const MacrosInForce& inForce,
               const std::string& fileBase, Findings& out)
        : path_(path), lines_(lines), fileBase_(fileBase), out_(out) {
        // Runs in step with the rows, as LoadMacros filled the masks by walking the same two
        // tables. functions_ must not grow after this constructor, because pointers to its
        // elements are kept in the entries, sets and map below.
        size_t i = 0;
        for (const FunctionRow* row = corv::SwitchTable; row->name[0]; ++row, ++i)
            functions_.push_back({row, false, inForce.switchMasks[i], std::string(row->name).substr(0, corv::kMacroBaseNameLength)});
        i = 0;
        for (const FunctionRow* row = corv::EncoderTable; row->name[0]; ++row, ++i)
            functions_.push_back({row, true, inForce.encoderMasks[i], std::string(row->name).substr(0, corv::kMacroBaseNameLength)});
    }

    int TakenOver() const {
        int n = 0;
        for (const Function& f : functions_) n += f.mask != 0;
        return n;
    }

    // The order matters: Collect builds the entries, Classify and intends_ need all of them, Entry
    // then fills alsoTaken_ and explained_, and Functions reads those last to avoid telling the
    // same thing twice.
    void Run() {
        Collect();
        // First what every entry counts for, so that what one entry does is
        // told knowing what the others do.
        for (MacroEntry& e : entries_) Classify(e);
        for (const MacroEntry& e : entries_)
            for (const Function* f : e.intended) intends_.insert(f);
        std::map<std::string, int> names, numbers;
        for (const MacroEntry& e : entries_) {
            // An entry without a value or beyond the part that is read ends here, so it cannot
            // claim a number or a name against a later one.
            if (!e.hasValue) {
                out_.Error(e.line, Quote(e.key) + " has no '=': it is no macro entry; write NUMBER=NAME=ACTION");
                continue;
            }
            if (!e.seen) {
                out_.Error(e.line, "beyond the " + std::to_string(corv::kMacroSectionSize) +
                                       " bytes of [Macros] the driver reads: this entry is never seen");
                continue;
            }
            // The first line with a number is remembered. Keys that are not numbers are stored too
            // but raise nothing here, because Entry reports each of them itself.
            if (auto [it, fresh] = numbers.emplace(Lower(e.key), e.line); !fresh && IsNumber(e.key))
                out_.Warning(e.line, "number " + e.key + " is used again (line " + std::to_string(it->second) + "): give each macro its own number");
            if (auto [it, fresh] = names.emplace(Lower(e.name), e.line); !fresh)
                out_.Warning(e.line, "the macro " + e.name + " is defined again (line " + std::to_string(it->second) +
                                         "): which one Tethra runs is not the driver's choice; keep one");
            Entry(e);
        }
        Functions();
    }

private:
    // An empty string is no number; all_of alone would accept it.
    static bool IsNumber(const std::string& s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    }

    // Gathers the entries of the first [Macros] section from the text, then lays them beside what
    // the driver's own section read returns, to find those that are missing or cut.
    void Collect() {
        bool inMacros = false, seenMacros = false;
        for (const sim::ProfileLine& l : lines_) {
            if (l.header) {
                if (SameName(l.section, "Macros")) {
                    if (seenMacros) {
                        out_.Error(l.line, "[Macros] appears again; Windows reads only the first, so nothing under this header is read");
                        inMacros = false;
                        continue;
                    }
                    seenMacros = inMacros = true;
                    // A later [Macros] header goes to the branch above instead, so its lines are
                    // passed over with the one error for the header.
                    continue;
                }
                inMacros = false;
                continue;
            }
            if (!l.key.empty() && l.key[0] == ';') continue;  // the section read leaves comments out
            if (!inMacros) {
                // A line with no section above it gets a warning, a line in another section a
                // note. Lines under a repeated [Macros] fall through both, as their header was
                // already reported.
                if (!l.named)
                    out_.Warning(l.line, "before the [Macros] header: the driver reads only [Macros], so this line is not a macro");
                else if (!SameName(l.section, "Macros"))
                    out_.Note(l.line, "in [" + l.section + "]: the driver reads only [Macros] for macro names");
                continue;
            }
            MacroEntry e;
            e.line = l.line;
            e.key = l.key;
            e.hasValue = l.hasValue;
            e.entry = l.key + (l.hasValue ? "=" + l.value : "");
            // The name ends at the second equals sign of the line. For 3=Gear+=Act the key is 3,
            // the value Gear+=Act and the name Gear+; without a second sign the whole value is the
            // name.
            e.name = l.value.substr(0, l.value.find('='));
            entries_.push_back(e);
        }
        if (!seenMacros) out_.Warning(1, "the file has no [Macros] section: the driver finds no macro in it");
        // What the driver's buffer holds of the section: "key=value" strings
        // in file order, as long as they fit.
        std::vector<char> buffer(static_cast<size_t>(corv::kMacroSectionSize));
        // Given the driver's buffer size, so a section that is too long is cut here just where it
        // is cut for the driver.
        plat::ProfileGetSection("Macros", buffer.data(), corv::kMacroSectionSize, path_.c_str());
        std::vector<std::string> held;
        const char* end = buffer.data() + buffer.size();
        for (const char* at = buffer.data(); at < end && *at;) {
            // Bounded by the rest of the buffer, because a cut string need not be followed by a
            // zero. One that reaches the very end is dropped by the next line.
            const size_t length = strnlen(at, static_cast<size_t>(end - at));
            if (at + length == end) break;
            held.emplace_back(at, length);
            at += length + 1;
        }
        for (size_t i = 0; i < entries_.size(); ++i) {
            MacroEntry& e = entries_[i];
            // Pairing by position works because both lists hold the lines of the same section in
            // file order and both leave comments out.
            e.seen = i < held.size();
            if (!e.seen || held[i] == e.entry) continue;
            out_.Warning(e.line, "cut at the end of the " + std::to_string(corv::kMacroSectionSize) +
                                     " bytes of [Macros] the driver reads: it reads " + Quote(held[i]));
            // The entry is replaced by its cut form and split again, so that all later tests see
            // what the driver saw. A cut before the first equals sign makes it an entry without a
            // value.
            e.entry = held[i];
            const size_t eq = e.entry.find('=');
            e.hasValue = eq != std::string::npos;
            const std::string value = e.hasValue ? e.entry.substr(eq + 1) : "";
            e.name = value.substr(0, value.find('='));
        }
    }

    // Functions for which the driver's own test finds some mark in this entry, whether or not the
    // loaded file takes them over.
    std::vector<const Function*> Matching(const std::string& entry) const {
        std::vector<const Function*> out;
        for (const Function& f : functions_)
            if (corv::MacroEntryMask(entry.c_str(), f.row->name) != 0) out.push_back(&f);
        return out;
    }

    // Goes by the text of the file, so an entry past the part that the driver reads counts as
    // defined too.
    bool Defined(const std::string& name) const {
        for (const MacroEntry& e : entries_)
            if (e.hasValue && SameName(e.name, name)) return true;
        return false;
    }

    // What the driver would have asked for, to suggest in place of a name it
    // never asks for: the base name and the marks that end the text.
    static std::string Suggest(const std::string& name, const Function& f) {
        // Takes the marks off from the end, in the reverse of their written order: position, sign,
        // unit. With the base GearLever, the name GearLeverX2+/3 yields /3, then +/3, then 2+/3,
        // and so GearLever2+/3 is suggested.
        std::string marks;
        size_t end = name.size();
        if (end >= 2 && name[end - 2] == '/' && name[end - 1] >= '0' && name[end - 1] <= '9') {
            marks = name.substr(end - 2);
            end -= 2;
        }
        if (end > 0 && std::strchr("+-><", name[end - 1])) {
            marks = name.substr(end - 1, 1) + marks;
            --end;
        }
        // The digit counts as a unit mark if it stands after the length of the base name; a digit
        // inside the base is part of the name and would otherwise be doubled.
        if (end > 0 && name[end - 1] >= '1' && name[end - 1] <= '4' && end - 1 >= f.base.size()) marks = name.substr(end - 1, 1) + marks;
        return f.base + marks;
    }

    // An entry with an '=' that the driver still does not read as a name.
    static bool Dotted(const MacroEntry& e) { return e.hasValue && !corv::MacroEntryNamesMacro(e.entry.c_str()); }

    // Which functions the entry gives a macro, and which of them ask for its
    // very name with some input.
    void Classify(MacroEntry& e) {
        // Entries that the driver does not see or does not take for a name give no function a
        // macro, so both lists stay empty.
        if (!e.hasValue || !e.seen || Dotted(e)) return;
        e.matched = Matching(e.entry);
        for (const Function* f : e.matched)
            for (const Request& r : Requests(*f)) {
                // Several inputs can lead to the same name, so a function is looked up before it
                // is added to intended.
                if (!SameName(r.name, e.name)) continue;
                if (r.naming == corv::MacroNaming::Named) {
                    if (std::find(e.intended.begin(), e.intended.end(), f) == e.intended.end()) e.intended.push_back(f);
                } else if (r.naming == corv::MacroNaming::TooLong) {
                    // The name fits, but the driver refuses to send it; NeverAsked uses this to
                    // give length as the reason.
                    e.tooLong = r.name;
                }
            }
    }

    // Tells what is wrong with one entry. A key that is not a number or a missing action is
    // reported and the work goes on; a dotted entry, an unknown name and a name that is never
    // asked for each end it.
    void Entry(const MacroEntry& e) {
        if (!IsNumber(e.key))
            out_.Warning(e.line, Quote(e.key) + " is no number: an entry is NUMBER=NAME=ACTION, and the driver takes " +
                                     Quote(e.name) + " (after the first '=') as the macro's name");
        if (Dotted(e)) {
            std::string text = "a '.' after the first '=': the driver does not read this entry as a macro name";
            // The dot is then in the action alone, so the name may well be one of the driver's.
            if (e.name.find('.') == std::string::npos) {
                std::vector<std::string> kept;
                // Tried again without the action, to find the functions the entry was meant for.
                // Those with a mask are left out, because another entry takes them over all the
                // same.
                for (const Function* f : Matching(e.key + "=" + e.name))
                    if (f->mask == 0) kept.push_back(f->row->name);
                if (!kept.empty()) text += ", so " + Joined(kept) + " keeps its own action";
            }
            out_.Error(e.line, text + "; an action with a '.' cannot be one of the driver's macros");
            return;
        }
        if (e.matched.empty()) {
            std::vector<std::string> bases;
            for (const Function& f : functions_) bases.push_back(f.base);
            // Marks and digits at the end would count as wrong letters, so Gaer2+ is compared as
            // Gaer. A name made of nothing else is compared as it stands.
            std::string stripped = e.name;
            while (!stripped.empty() && std::strchr("+-></0123456789", stripped.back())) stripped.pop_back();
            std::vector<std::string> near = Nearest(stripped.empty() ? e.name : stripped, bases);
            std::string text = Quote(e.name) + " names no switch or knob function, so the driver never asks for it";
            if (!near.empty()) text += "; did you mean " + Joined(near) + "?";
            out_.Error(e.line, text + " (corvane-sim --list-switches lists them)");
            return;
        }
        if (e.entry.find('=', e.entry.find('=') + 1) == std::string::npos)
            out_.Warning(e.line, Quote(e.name) + " has no action (no second '='): the driver still hands " +
                                     e.matched.front()->row->name + " to this macro, but Tethra has nothing to run");
        if (e.intended.empty()) {
            NeverAsked(e);
            return;
        }
        // The entry serves one function but marks others too, as names are compared by a limited
        // number of leading characters. If no entry is meant for such a function, the first line
        // that takes it is kept for Functions to report.
        for (const Function* f : e.matched)
            if (!intends_.count(f) && !alsoTaken_.count(f)) alsoTaken_.emplace(f, e.line);
    }

    // The first-unit request names of a function, each once.
    static std::vector<std::string> FirstUnitNames(const Function& f) {
        // The first unit stands for the others, so that the message does not list each name four
        // times.
        std::vector<std::string> asked;
        for (const Request& r : Requests(f))
            if (r.unit == 0 && r.naming == corv::MacroNaming::Named && std::find(asked.begin(), asked.end(), r.name) == asked.end())
                asked.push_back(r.name);
        return asked;
    }

    // Explains an entry that gives functions a macro under a name that no input produces. The
    // reasons are tried in order and the first that fits is told; a correction is suggested only
    // where following it would help. matched must not be empty.
    void NeverAsked(const MacroEntry& e) {
        // The first matched function stands for all of them in the explanation and in the
        // suggested name.
        const Function& f = *e.matched.front();
        if (!e.tooLong.empty()) {
            out_.Error(e.line, Quote(e.name) + " needs " + std::to_string(e.tooLong.size()) + " characters after the colon; a request holds " +
                                   std::to_string(corv::kMacroRequestNameMax) + ", so the driver never sends it (it logs \"Macro for \\\"" +
                                   e.tooLong + "\\\" not requested: name too long\"): use fewer marks");
            return;
        }
        const std::string rest = e.name.size() > f.base.size() ? e.name.substr(f.base.size()) : "";
        std::string why;
        bool suggest = true;
        // True when the name is already the base followed by marks in the order Suggest builds
        // them, so that a suggestion would only repeat it.
        const bool onlyMarks = SameName(Suggest(e.name, f), e.name);
        bool tooLong = false;
        // One name that is too long among the first unit's requests is enough to blame the number
        // of marks.
        for (const Request& r : Requests(f)) tooLong |= r.unit == 0 && r.naming == corv::MacroNaming::TooLong;
        if (tooLong) {
            why = std::string("the marks the file gives ") + f.row->name + " all go into its requests, which then hold more than " +
                  std::to_string(corv::kMacroRequestNameMax) + " characters";
            suggest = false;
        } else if (!onlyMarks && e.name.size() > f.base.size() && f.base.size() == static_cast<size_t>(corv::kMacroBaseNameLength) &&
                   std::string(f.row->name).size() > f.base.size()) {
            // Holds when the function's full name exceeds the compared length and the user wrote
            // more of it than the driver compares.
            why = "it is longer than the " + std::to_string(corv::kMacroBaseNameLength) + " characters the driver compares (" +
                  Quote(f.base) + ")";
        } else if (!rest.empty() && rest[0] >= '5' && rest[0] <= '9') {
            why = "unit marks go from 1 to 4 (the driver ignores reports of a fifth unit)";
            suggest = false;
        } else if (!rest.empty() && rest[0] == '0') {
            why = "unit marks start at 1 (the first unit is 1)";
        } else if (onlyMarks && rest.size() > 1) {
            why = "the driver reads this entry as " + MarkText(corv::MacroEntryMask(e.entry.c_str(), f.row->name)) + " of " +
                  f.row->name + " only";
            if (e.name.size() > static_cast<size_t>(corv::kMacroRequestNameMax))
                why += ", and a request holds no more than " + std::to_string(corv::kMacroRequestNameMax) + " characters";
            suggest = false;
        }
        std::string text = Quote(e.name) + " is never asked for";
        if (!why.empty()) text += ": " + why;
        std::vector<std::string> taken, already;
        // Functions that another entry is meant for lose nothing through this one; the rest stop
        // doing their own job because of it.
        for (const Function* m : e.matched) (intends_.count(m) ? already : taken).push_back(m->row->name);
        if (!taken.empty()) {
            text += "; it still gives " + Joined(taken) + " a macro, so " + (taken.size() > 1 ? "they no longer do their" : "it no longer does its") +
                    " own job";
            const std::vector<std::string> asked = FirstUnitNames(f);
            if (!asked.empty()) text += " and asks for " + Joined(asked, (fileBase_ + ":").c_str());
        } else {
            text += "; it adds nothing to " + Joined(already) + ", which other entries take over";
        }
        const std::string suggestion = Suggest(e.name, f);
        if (suggest && !SameName(suggestion, e.name)) text += "; write " + suggestion;
        out_.Warning(e.line, text);
        // Marks these as dealt with, so that Functions does not report them again as taken over by
        // accident.
        for (const Function* m : e.matched) explained_.insert(m);
    }

    int FirstLineOf(const Function& f) const {
        for (const MacroEntry& e : entries_)
            if (e.hasValue && e.seen && corv::MacroEntryMask(e.entry.c_str(), f.row->name) != 0) return e.line;
        return 1;
    }

    // The marks a mask stands for, as they are written in the file.
    static std::string MarkText(uint32_t bits) {
        // Bit 0 is the plain name, the following bits are the variation signs, and the positions
        // start at kMacroPositionShift. Bit 0 with position 3 reads "the marks the plain name and
        // '/3'"; bit 0 alone gets no introduction.
        std::vector<std::string> marks;
        if (bits & 1u) marks.push_back("the plain name");
        for (int i = 1; i < corv::kMacroVariationCount; ++i)
            if (bits & (1u << i)) marks.push_back(Quote(std::string(1, corv::kMacroVariations[i])));
        for (int d = 0; d <= 9; ++d)
            if (bits & (1u << (corv::kMacroPositionShift + d))) marks.push_back(Quote("/" + std::to_string(d)));
        return (marks.size() == 1 && !(bits & 1u) ? "the mark " : marks.size() > 1 ? "the marks " : "") +
               Joined(marks, "", "", " and ");
    }

    // A group of inputs of the first unit, as a pilot would name it.
    static std::string InputGroup(const Request& r, const Function& f) {
        // The texts serve to merge inputs: values 1 to 10 of a switch share one text, so a missing
        // name is listed with few groups. A fast turn is tested first, since its values 2 and 254
        // also occur as slow turns.
        if (f.encoder) {
            if (r.fast > 0) return std::string("a fast turn ") + (r.value == 2 ? "up" : "down");
            return r.value == 1 ? "a turn one detent up" : r.value == 255 ? "a turn one detent down" : "a slow turn of several detents";
        }
        return r.value == 0 ? "off (0)" : "on (any other value)";
    }

    // Looks from the side of the functions taken over: those caught by accident, requests too long
    // to send, and names asked for that the file does not define.
    void Functions() {
        for (const Function& f : functions_) {
            if (f.mask == 0) continue;
            const std::vector<Request> requests = Requests(f);
            // No entry is meant for the function and none was explained by NeverAsked, so it was
            // caught through its leading characters alone. Its missing names are told in this one
            // warning, hence the continue.
            if (!intends_.count(&f) && !explained_.count(&f)) {
                auto at = alsoTaken_.find(&f);
                const int line = at != alsoTaken_.end() ? at->second : FirstLineOf(f);
                const std::vector<std::string> asked = FirstUnitNames(f);
                out_.Warning(line, std::string("this entry also takes over ") + f.row->name + " (its name begins with " + Quote(f.base) +
                                       "): every " + f.row->name + " report now asks for " +
                                       Joined(asked, (fileBase_ + ":").c_str()) + ", which the file does not define, and " +
                                       f.row->name + " no longer does its own job");
                continue;
            }
            const int line = FirstLineOf(f);
            std::vector<std::string> tooLong;
            std::vector<std::string> missingPositions;
            std::vector<std::pair<std::string, std::vector<std::string>>> missing;  // name, input groups
            for (const Request& r : requests) {
                // The other units differ in the unit mark and would repeat each finding.
                if (r.unit != 0) continue;
                if (r.naming == corv::MacroNaming::TooLong) {
                    if (std::find(tooLong.begin(), tooLong.end(), r.name) == tooLong.end()) tooLong.push_back(r.name);
                    continue;
                }
                if (r.naming != corv::MacroNaming::Named || Defined(r.name)) continue;
                // A name that ends in a slash and one more character carries a position; such
                // names are gathered into a single warning instead of one note each.
                const bool position = r.name.size() >= 2 && r.name[r.name.size() - 2] == '/';
                if (position) {
                    if (std::find(missingPositions.begin(), missingPositions.end(), r.name) == missingPositions.end())
                        missingPositions.push_back(r.name);
                    continue;
                }
                // With position macros, a value past 9 has no position of its own, and the name
                // asked for then is no omission by the user.
                if (!f.encoder && r.value > 9 && (f.mask & corv::kMacroPositionBits)) continue;  // beyond the positions
                // A vector searched by name, not a map, so the notes come out in the order of the
                // inputs.
                auto it = std::find_if(missing.begin(), missing.end(), [&](const auto& m) { return m.first == r.name; });
                if (it == missing.end()) it = missing.insert(missing.end(), {r.name, {}});
                const std::string group = InputGroup(r, f);
                if (std::find(it->second.begin(), it->second.end(), group) == it->second.end()) it->second.push_back(group);
            }
            if (!tooLong.empty()) {
                // At most three names are written out: of five, three are quoted and the last item
                // reads "2 more".
                std::vector<std::string> shown(tooLong.begin(), tooLong.begin() + std::min<size_t>(3, tooLong.size()));
                for (std::string& n : shown) n = Quote(n);
                if (tooLong.size() > shown.size()) shown.push_back(std::to_string(tooLong.size() - shown.size()) + " more");
                out_.Error(line, std::string(f.row->name) + " asks for " + Joined(shown) + ", more than the " +
                                     std::to_string(corv::kMacroRequestNameMax) +
                                     " characters a request holds: the driver sends nothing for those reports (it logs \"not "
                                     "requested: name too long\"); use fewer marks");
            }
            // A function known through NeverAsked alone has its names told there already; what
            // follows is for those that some entry is meant for.
            if (!intends_.count(&f)) continue;
            if (!missingPositions.empty())
                out_.Warning(line, std::string(f.row->name) + " has position macros, so every position from 0 to 9 asks for "
                                                 "its own: " + Joined(missingPositions, "", "", " and ") +
                                                 (missingPositions.size() > 1 ? " are" : " is") +
                                                 " not in the file, and those positions do nothing");
            for (const auto& [name, groups] : missing)
 out_.Note(line, std::string(f.row->name) + ": " + Joined(groups) + (groups.size() > 1 ? " ask for " : " asks for ") + Quote(fileBase_ + ":" + name) +
                                    ", which the file does not define; nothing runs then");
        }
    }

    std::string path_;
    const std::vector<sim::ProfileLine>& lines_;
    std::string fileBase_;
    Findings& out_;
    std::vector<Function> functions_;
    std::vector<MacroEntry> entries_;
    // Functions with at least one entry whose name they ask for. Like the two members below it
    // holds pointers into functions_.
    std::set<const Function*> intends_;
    std::set<const Function*> explained_;
    // Function caught by an entry meant for another, with the line of the first such entry.
    std::map<const Function*, int> alsoTaken_;
};

// A file of the folder named like name without regard to case, as Windows
// would find it; empty when there is none.
std::string FindInFolder(const std::string& dir, const std::string& name) {
    // The exact spelling wins. Otherwise the first match of the folder listing is taken, and the
    // order of a listing is not fixed.
    if (fs::exists(fs::path(dir) / name)) return (fs::path(dir) / name).string();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (SameName(e.path().filename().string(), name)) return e.path().string();
    return "";
}

const char* LevelName(CheckLevel level) {
    switch (level) {
    case CheckLevel::Error: return "error";
    case CheckLevel::Warning: return "warning";
    case CheckLevel::Note: return "note";
    }
    // Reached by a value outside the enumeration, so that each path returns a string.
    return "note";
}

}  // namespace

// Gives file:line: level: text, the form of compiler messages, which editors can follow to the
// line.
std::string FormatFinding(const CheckFinding& f) {
    return f.file + ":" + std::to_string(f.line) + ": " + LevelName(f.level) + ": " + f.text;
}

// Returns early with readable false and a reason when something needed cannot be opened or made.
// Findings gathered before that stay in the report, but FormatCheck then prints the reason alone.
// Findings about the files themselves do not stop the check.
CheckReport CheckFolder(const CheckOptions& options) {
    CheckReport report;
    const std::string module = corv::variant::kModuleName;
    const std::string iniName = module + ".ini";
    std::error_code ec;
    if (!fs::is_directory(options.dir, ec)) {
        report.readable = false;
        report.why = "no folder '" + options.dir + "'";
        return report;
    }
    const std::string iniPath = (fs::path(options.dir) / iniName).string();
    std::string bytes;
    if (!fs::exists(iniPath, ec)) {
        report.readable = false;
        report.why = "'" + options.dir + "' has no " + iniName + " (the driver writes one at its first start)";
        // A folder that holds the settings file of the other build most likely means the wrong
        // variant was asked for, so the message says how to change it.
        const std::string other = corv::variant::kIs32 ? "Corvane64.ini" : "Corvane.ini";
        if (fs::exists(fs::path(options.dir) / other, ec))
            report.why += "; " + other + " is the settings file of the " + (corv::variant::kIs32 ? "64-bit driver: leave out --variant 32" : "32-bit driver: add --variant 32");
        return report;
    }
    std::vector<sim::ProfileLine> lines;
    if (!ReadWhole(iniPath, &bytes) || !sim::ProfileLines(iniPath, &lines)) {
        report.readable = false;
        // errno can be 0 when the failure did not come from a system call, and the text for 0
        // would speak of success.
        report.why = "cannot read '" + iniPath + "': " + std::strerror(errno ? errno : EIO);
        return report;
    }
    report.files = 1;
    // Declared before the settings check, which keeps a reference to it, and so destroyed after
    // it.
    Sandbox sandbox;
    if (!sandbox.ok()) {
        report.readable = false;
        report.why = "cannot make a working folder for the check";
        return report;
    }

    Findings settingsFindings(&report.findings, iniName);
    SettingsCheck settings(iniPath, bytes, lines, sandbox, settingsFindings);
    settings.Run();

    // The aircraft whose files are looked at: the title given, or none (the
    // section [Config]).
    // The driver reads at most this much of the title.
    const std::string title = options.withAircraft ? options.aircraft.substr(0, corv::kAircraftNameSize) : "";
    // Loaded anew even if Run has seen this title: Run may have left the driver with another one,
    // and LoadMacros below goes by the state of the last Load.
    const InForce force = sandbox.Load(bytes, title);
    const std::string macroName = force.macroFilename + ".mcro";
    const std::string macroSource = FindInFolder(options.dir, macroName);
    const int macroLine = [&] {
        int line = settings.KeyLine(force.section, "MacroFilename");
        if (!line) line = settings.HeaderLine(force.section);
        return line ? line : 1;
    }();
    MacrosInForce macros;
    std::string macroSummary = "  macro file " + macroName + ": not found, no function taken over";
    std::vector<sim::ProfileLine> macroLines;
    if (macroSource.empty()) {
        macros = sandbox.LoadMacros("");
        // The key table is indexed by the key's id, so its order has to follow the ids. Without
        // the default file things simply stay as they are, hence a note; a name the user chose
        // promises macros, so its absence is an error.
        const bool defaultName = force.macroFilename == kSettingKeys[corv::kKeyMacroFilename].fallback;
        if (defaultName)
            settingsFindings.Note(macroLine, "no macro file " + macroName + " in the folder: every switch and knob does its own job");
        else
            settingsFindings.Error(macroLine, "[" + force.section + "] names the macro file " + macroName +
                                                  ", which is not in the folder: no switch is taken over by a macro");
    } else {
        // The comparison is exact, so it tells a file found through FindInFolder's search without
        // regard to case.
        if (fs::path(macroSource).filename() != macroName)
            settingsFindings.Note(macroLine, "the macro file is " + fs::path(macroSource).filename().string() + " in the folder; Windows "
                                                 "finds it as " + macroName + " (names match without regard to case)");
        if (!sim::ProfileLines(macroSource, &macroLines)) {
            report.readable = false;
            report.why = "cannot read '" + macroSource + "'";
            return report;
        }
        report.files = 2;
        const uint32_t attributes = plat::FileAttributes(macroSource.c_str());
        macros = sandbox.LoadMacros(macroSource);
        Findings macroFindings(&report.findings, macroName);
        int takenOver = 0;
        // The marker for a failed query is ruled out first, because its bits would otherwise be
        // taken for attribute flags.
        const bool readOnly = attributes != plat::kInvalidFileAttributes && (attributes & plat::kFileAttributeReadOnly);
        if (macros.result != 1)
            macroFindings.Error(1, "the driver cannot read this file: it counts as missing, so every switch and knob does its "
                                   "own job");
        else if (readOnly)
            macroFindings.Note(1, "the file is marked read-only: the driver reads it all the same and leaves the mark as it is");
        // Runs even when the driver could not load the file. The masks are then all 0, so entries
        // are still judged, while no function counts as taken over.
        MacroCheck check(macroSource, macroLines, macros, force.macroFilename, macroFindings);
        check.Run();
        if (macros.result == 1) takenOver = check.TakenOver();
        macroSummary = "  macro file " + macroName + ": " + std::to_string(takenOver) + " function(s) taken over by its macros";
    }

    if (options.withAircraft) {
        std::vector<std::string> summary;
        // 0 when the driver settled on a section that the file does not contain.
        const int header = settings.HeaderLine(force.section);
        summary.push_back("aircraft \"" + title + "\": section [" + force.section + "]" +
                          (header ? " (" + iniName + ":" + std::to_string(header) + ")" : " (not in the file: every key has its default)"));
        // Every aircraft section that fits the title on its own, by the
        // driver's own choice.
        std::vector<std::string> fitting;
        for (const sim::ProfileLine& l : lines) {
            if (!l.header) continue;
            const char* suffix;
            if (!corv::AircraftSectionSuffix(l.section.c_str(), &suffix)) continue;
            // The driver chooses from a list of names that each end in a zero, with an empty name
            // at the end. Here the list holds one name: the zero added below ends it, and the one
            // c_str supplies ends the list.
            std::string one = l.section;
            one += '\0';
            char chosen[corv::kSectionNameMax];
            corv::ChooseAircraftSection(one.c_str(), static_cast<int>(one.size()), title.c_str(), chosen);
            // Offered alone, a section is chosen when its suffix fits, whereas beside others a
            // longer suffix would hide it. Getting the plain section back means no fit, and the
            // branches below then look for a reason: capitals first, then a slip of a letter or
            // two.
            if (!SameName(chosen, corv::kAircraftSection))
                fitting.push_back("[" + l.section + "] (line " + std::to_string(l.line) + ")");
            else if (*suffix && strcasestr(title.c_str(), suffix))
                settingsFindings.Warning(l.line, "[" + l.section + "] would fit \"" + title +
                                                     "\" but for capital and small letters: the suffix must appear in the title as it is written");
            else if (const std::string near = NearestPiece(title, suffix);
                     !near.empty() && SameName(force.section, corv::kAircraftSection))
                // Another aircraft may be meant, so only a note.
                settingsFindings.Note(l.line, "[" + l.section + "] does not fit \"" + title + "\", which has " + Quote(near) +
                                                  ": a suffix must appear in the title letter for letter, so [" +
                                                  corv::kAircraftSection + "] is used");
        }
        // With one fitting section there was no contest, so the rule for choosing is mentioned
        // from two on.
        if (fitting.size() > 1)
            summary.push_back("  fitting: " + Joined(fitting, "", "", " and ") + "; the longest suffix wins, the first of equally long ones");
        summary.push_back(macroSummary);
        summary.push_back("  TrimRange=" + std::to_string(force.trimHigh) + "  ApBeepWave=" + force.apBeepWave +
                          "  AlertWave=" + force.alertWave + "  MacroFilename=" + force.macroFilename);
        std::string routings;
        // Lists the axes whose routing differs from the default; the closing words cover the rest.
        for (const AxisRow& row : AxisTable)
            if (force.routing[row.function - 1] != row.defaultRouting)
                routings += " " + std::string(row.name) + "=" + corv::AxisRoutingName(force.routing[row.function - 1]);
        summary.push_back(routings.empty() ? "  axes: every axis on its default routing"
                                           : "  axes:" + routings + "; every other axis on its default routing");
        report.summary = summary;
    }

    // Settings findings come before macro findings, then by line. The sort has to be stable, so
    // that several findings on one line keep the order in which the checks made them.
    std::stable_sort(report.findings.begin(), report.findings.end(), [&](const CheckFinding& a, const CheckFinding& b) {
        const bool aIni = a.file == iniName, bIni = b.file == iniName;
        if (aIni != bIni) return aIni;
        return a.line < b.line;
    });
    return report;
}

std::string FormatCheck(const CheckReport& report) {
    if (!report.readable) return "check: " + report.why + "\n";
    std::string out;
    // Indexed by the number of the level, so CheckLevel must keep Error, Warning and Note as 0, 1
    // and 2 for the totals below to carry the right words.
    int counts[3] = {0, 0, 0};
    for (const CheckFinding& f : report.findings) {
        out += FormatFinding(f) + "\n";
        ++counts[static_cast<int>(f.level)];
    }
    for (const std::string& s : report.summary) out += s + "\n";
    // Adds an s unless the count is exactly 1, so 0 gives "0 errors".
    auto plural = [](int n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); };
    out += "check: " + plural(counts[0], "error") + ", " + plural(counts[1], "warning") + ", " + plural(counts[2], "note") +
           " in " + plural(report.files, "file") + "\n";
    return out;
}

// 2 when the check could not be done, 1 when there is a warning or an error, 0 when there are
// notes at most. Scripts can thus tell a failed check from a file with findings.
int CheckExitCode(const CheckReport& report) {
    if (!report.readable) return 2;
    for (const CheckFinding& f : report.findings)
        if (f.level != CheckLevel::Note) return 1;
    return 0;
}

}  // namespace runner
