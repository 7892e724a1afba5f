/*
 * Turns scenario text into a list of checked Command records and says what is wrong with each line
 * that does not parse. ReadScenario passes a file's text to ParseScenarioText, which cuts each
 * line into words with SplitWords and hands them to ParseCommand; the first word picks the
 * operation, and the helpers then read names, offsets, functions and trailing options. Nothing is
 * carried out here: a parser only fills the Command, or answers false with a message. Whole
 * numbers go through ParseUnsigned and ParseSigned, and one table each for classes and value types
 * serves both word to value and value to word. No state is kept between calls.
 */
#include "scenario.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <strings.h>

#include "hid/device_table.h"
#include "platform/sim/sim_faults.h"
#include "axes/axes.h"
#include "input/encoders.h"
#include "tables/switch_table.h"

namespace runner {

namespace {

// Devices are named by the scenario; the name becomes part of a device path.
bool GoodName(const std::string& name) {
    // The loop below would accept an empty name, so it is refused here. A name of 32 characters
    // still passes.
    if (name.empty() || name.size() > 32) return false;
    // The cast keeps isalnum defined for bytes above 0x7F, which are negative where char is
    // signed.
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
    return true;
}

// Compares without regard to letter case, so verbs, option words and function names may be typed
// either way. The comparison ends at the first NUL of a word; ParseScenarioText refuses lines that
// hold one, so words from there are compared whole.
bool Same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Ties an output class number to its one full word. ClassWord reads the rows from number to word;
// ClassFromWord reads them the other way and also takes short names that have no row.
struct ClassName {
    uint8_t cls;
    const char* word;
};
// clang-format off
constexpr ClassName kClasses[] = {
    {6,    "Annunciator"},
    {7,    "Indicator"},
    {8,    "Illuminator"},
    {9,    "Actuator"},
    {12,   "DigitalDisplay"},
    {0xFF, "MetaData"},
};
// clang-format on

struct TypeName {
    ValueType type;
    const char* word;
    // Width in bytes, handed out by TypeSize; 0 marks text, whose length the type does not fix.
    uint32_t size;
};
// clang-format off
constexpr TypeName kTypes[] = {
    {ValueType::U8,   "u8",   1},
    {ValueType::U16,  "u16",  2},
    {ValueType::U32,  "u32",  4},
    {ValueType::I16,  "i16",  2},
    {ValueType::I32,  "i32",  4},
    {ValueType::F64,  "f64",  8},
    {ValueType::Text, "text", 0},
};
// clang-format on

bool ParseType(const std::string& word, ValueType* type) {
    // Without a match *type stays as it was and no message is written, so the caller must test the
    // result and supply the message itself.
    for (const TypeName& t : kTypes)
        if (Same(word, t.word)) {
            *type = t.type;
            return true;
        }
    return false;
}

// The value of a state command for its type, range-checked.
bool ParseValue(ValueType type, const std::string& word, Command* c, std::string* error) {
    // Both start at 0 because the number parsers leave their output alone on failure, and the
    // cases below copy it into c->number before ok is tested.
    int64_t s = 0;
    uint64_t u = 0;
    bool ok = true;
    // Whole numbers are kept in c->number, a double. It holds integers exactly up to 2^53, so even
    // 4294967295 for a u32 is not rounded.
    switch (type) {
        case ValueType::U8: ok = ParseUnsigned(word, 0xFF, &u); c->number = static_cast<double>(u); break;
        case ValueType::U16: ok = ParseUnsigned(word, 0xFFFF, &u); c->number = static_cast<double>(u); break;
        case ValueType::U32: ok = ParseUnsigned(word, 0xFFFFFFFFu, &u); c->number = static_cast<double>(u); break;
        // The type's own limits are the check: 40000 passes for u16 but not for i16, and -1 passes
        // here but not for the unsigned types.
        case ValueType::I16: ok = ParseSigned(word, -32768, 32767, &s); c->number = static_cast<double>(s); break;
        case ValueType::I32: ok = ParseSigned(word, INT32_MIN, INT32_MAX, &s); c->number = static_cast<double>(s); break;
        case ValueType::F64: {
            char* end = nullptr;
            // strtod sets errno on a range error but never clears it, so a value left by an
            // earlier call would condemn a good number.
            errno = 0;
            c->number = std::strtod(word.c_str(), &end);
            // The whole word must be used up, so 1.5x fails at the x. The empty word needs its own
            // test because strtod then leaves end on the terminator, as it does after a good
            // number. strtod also reads inf and nan, which isfinite refuses, and 1e999 fails
            // through errno.
            ok = !word.empty() && *end == '\0' && errno == 0 && std::isfinite(c->number);
            break;
        }
        case ValueType::Text:
            c->value = word;
            // Text returns from inside the switch with its own message, because the common one
            // below speaks of a malformed value and not of a length. The limit counts bytes: 255
            // pass, 256 do not.
            ok = word.size() < 256;
            if (!ok) *error = "a text value has at most 255 characters";
            return ok;
    }
    if (!ok) *error = "'" + word + "' is not a " + TypeWord(type) + " value";
    return ok;
}

// Takes decimal or 0x hex, so 0x281C and 10268 name the same offset. Beyond 0xFFFF the word is
// refused and *offset keeps its value.
bool ParseOffset(const std::string& word, uint32_t* offset, std::string* error) {
    uint64_t v;
    if (!ParseUnsigned(word, 0xFFFF, &v)) {
        *error = "'" + word + "' is not a state offset (0 to 0xFFFF)";
        return false;
    }
    *offset = static_cast<uint32_t>(v);
    return true;
}

// Supplies the table's word for ParseFunction's message; the question mark answers a value other
// than the three cases.
const char* TableWord(FunctionTable table) {
    switch (table) {
        case FunctionTable::Switch: return "switch";
        case FunctionTable::Encoder: return "encoder";
        case FunctionTable::Axis: return "axis";
    }
    return "?";
}

// What may follow a device command's fixed words: always "unit N"; for a
// turn "fast"; for an axis "format F" and "cal C1 C2 C3 C4".
enum class Tail { Unit, Turn, Axis };

// A 16-bit word of an axis message: unsigned, or negative for a signed axis
// (sent as its two's complement).
bool ParseWord16(const std::string& word, uint16_t* out) {
    // The range joins both readings of a 16-bit word: 65535 and -1 both leave as 0xFFFF, and
    // -32768 leaves as 0x8000. Which reading was meant is not known here; the message's format
    // byte says whether the axis is signed.
    int64_t v;
    if (!ParseSigned(word, -32768, 65535, &v)) return false;
    *out = static_cast<uint16_t>(v);
    return true;
}

// Reads the options after a command's fixed words, starting at index at, in whatever order they
// stand. Each branch moves at past what it used: two words for unit and format, one for fast, five
// for cal. An option given twice keeps the later value. A word the tail kind does not admit, such
// as fast after press, reaches the last branch and is refused.
bool ParseTail(const std::vector<std::string>& w, size_t at, Command* c, Tail tail, std::string* error) {
    bool calibration = false;
    while (at < w.size()) {
        // An option that needs a value but stands last fails its branch test and is reported as
        // unexpected, so w[at + 1] is not read past the end.
        const bool value = at + 1 < w.size();
        if (Same(w[at], "unit") && value) {
            uint64_t u;
            if (!ParseUnsigned(w[at + 1], 255, &u)) {
                *error = "'" + w[at + 1] + "' is not a unit number (0 to 255)";
                return false;
            }
            c->unit = static_cast<uint8_t>(u);
            at += 2;
        } else if (tail == Tail::Turn && Same(w[at], "fast")) {
            c->fast = true;
            ++at;
        } else if (tail == Tail::Axis && Same(w[at], "format") && value) {
            uint64_t f;
            if (!ParseUnsigned(w[at + 1], 0xFF, &f)) {
                *error = "'" + w[at + 1] + "' is not a format byte (0 to 0xFF)";
                return false;
            }
            c->format = static_cast<uint8_t>(f);
            at += 2;
        } else if (tail == Tail::Axis && Same(w[at], "cal")) {
            // The fourth value stands at at + 4, which must be a valid index: with cal as word 4,
            // w needs at least nine words.
            if (at + 4 >= w.size()) {
                *error = "cal needs four calibration values: cal C1 C2 C3 C4";
                return false;
            }
            for (int i = 0; i < 4; ++i)
                if (!ParseWord16(w[at + 1 + i], &c->calibration[i])) {
                    *error = "'" + w[at + 1 + i] + "' is not a calibration value (-32768 to 65535)";
                    return false;
                }
            // Only noted here and judged after the loop, because format may follow cal and the
            // final format byte is not known until every option is read.
            calibration = true;
            at += 5;
        } else {
            *error = "unexpected '" + w[at] + "'";
            return false;
        }
    }
    // The driver reads c1..c4 only when the format says calibrated: values
    // sent without it would be silently ignored.
    if (calibration && !(c->format & kAxisFormatCalibrated)) {
        *error = "cal values count only with a calibrated format (format 0x4N, N the mode 1-6; 0xCN when signed)";
        return false;
    }
    return true;
}

// "Indicator:1,13-17,68": a class and its items.
bool ParseItems(const std::string& word, std::vector<Item>* items, std::string* error) {
    // Items are appended as the parts are read, so after a failure the list may already hold those
    // before the bad part. Indicator:1,13-17 adds 1, 13, 14, 15, 16 and 17, all with index 0;
    // repeats are not merged.
    const size_t colon = word.find(':');
    uint8_t cls;
    // The colon test comes first so that the text before it can be cut out. MetaData is a class
    // word ClassFromWord knows, but its numbers are commands and not items a panel can list, so
    // 0xFF is turned down.
    if (colon == std::string::npos || !ClassFromWord(word.substr(0, colon), &cls) || cls == 0xFF) {
        *error = "'" + word + "' is not CLASS:ITEMS (e.g. Indicator:1,13-17)";
        return false;
    }
    std::stringstream list(word.substr(colon + 1));
    std::string part;
    bool any = false;
    // getline returns nothing after a trailing comma, so a list ending in one passes, while an
    // empty part between two commas is returned and fails as a number.
    while (std::getline(list, part, ',')) {
        const size_t dash = part.find('-');
        uint64_t lo, hi;
        // The comma expression turns a single number into a range of one, so the same loop serves
        // both forms. A range written backwards, such as 17-13, fails on lo <= hi.
        const bool ok = dash == std::string::npos
                            ? ParseUnsigned(part, 255, &lo) && (hi = lo, true)
                            : ParseUnsigned(part.substr(0, dash), 255, &lo) && ParseUnsigned(part.substr(dash + 1), 255, &hi) && lo <= hi;
        if (!ok) {
            *error = "'" + part + "' in '" + word + "' is not an item number or range (0 to 255)";
            return false;
        }
        // The 64-bit counter can pass 255 and end the loop; an 8-bit one would wrap to 0 and never
        // exceed hi.
        for (uint64_t n = lo; n <= hi; ++n) items->push_back(Item{cls, static_cast<uint16_t>(n), 0});
        any = true;
    }
    // A word that ends at its colon gets here: the loop had no part to read, so neither an item
    // nor an error came out of it.
    if (!any) {
        *error = "'" + word + "' lists no items";
        return false;
    }
    return true;
}

// The items a virtual panel lists when the scenario names none: the lamps,
// backlights and actuator the output refresh drives today.
std::vector<Item> DefaultItems() {
    // The defaults go through the same parser as a scenario's own lists and give 17 items: 7
    // indicators, 5 annunciators, 4 illuminators and 1 actuator. The literals are well formed, so
    // the message is dropped; a mistake made in one of them later would go unreported.
    std::vector<Item> items;
    std::string ignored;
    for (const char* w : {"Indicator:1,13-17,68", "Annunciator:30-34", "Illuminator:1-4", "Actuator:15"})
        ParseItems(w, &items, &ignored);
    return items;
}

// Reads the device's name, its identity and then options in any order. Both forms of identity end
// as a vendor and a product in the Command: pid takes the product as given, type looks both up in
// the driver's table. The options come afterwards, so a vid replaces the vendor of either form.
bool ParseAttach(const std::vector<std::string>& w, Command* c, std::string* error) {
    if (w.size() < 4 || !GoodName(w[1])) {
        *error = "attach NAME pid 0xNNNN|type N [vid 0xNNNN] [items CLASS:ITEMS ...] [blank] [silent]"
                 " (NAME: letters, digits, - and _)";
        return false;
    }
    c->device = w[1];
    // The default vendor is set first so that a type's row or a later vid can replace it.
    c->vendor = 0x0689;
    uint64_t v;
    if (Same(w[2], "pid")) {
        if (!ParseUnsigned(w[3], 0xFFFF, &v)) {
            *error = "'" + w[3] + "' is not a product id";
            return false;
        }
        c->product = static_cast<uint16_t>(v);
    } else if (Same(w[2], "type")) {
        int row = -1;
        // The scan goes on after a hit, so among rows with the same type number the last one
        // counts; a row with vendor id 0 ends the table. A word that is no number leaves row at -1
        // and gets the same message as an unknown type.
        if (ParseUnsigned(w[3], 1000, &v))
            for (int i = 0; corv::SupportedDeviceTable[i].vendorId != 0; ++i)
                if (corv::SupportedDeviceTable[i].typeNumber == v) row = i;
        // The 32-bit build knows fewer devices than the table holds.
        if (row >= 0 && corv::FindSupportedDevice(corv::SupportedDeviceTable[row].vendorId,
                                                  corv::SupportedDeviceTable[row].productId) < 0)
            row = -1;
        if (row < 0) {
            *error = "'" + w[3] + "' is not a device type this build of the driver knows";
            return false;
        }
        c->product = corv::SupportedDeviceTable[row].productId;
        c->vendor = corv::SupportedDeviceTable[row].vendorId;
    } else {
        *error = "attach needs 'pid 0xNNNN' or 'type N' after the name";
        return false;
    }
    // True while the words after items are still lists. Any option word ends the run: items
    // Indicator:1 Actuator:15 blank reads two lists, then the flag, and a further list would need
    // items again.
    bool inItems = false;
    for (size_t i = 4; i < w.size(); ++i) {
        // A vid with no word after it misses this branch and fails further down, as a bad item
        // list inside an items run or else as an unexpected word.
        if (Same(w[i], "vid") && i + 1 < w.size()) {
            // The index moves inside the call, so the message quotes the value and not the word
            // vid, and the loop then steps past both.
            if (!ParseUnsigned(w[++i], 0xFFFF, &v)) {
                *error = "'" + w[i] + "' is not a vendor id";
                return false;
            }
            c->vendor = static_cast<uint16_t>(v);
            inItems = false;
        } else if (Same(w[i], "items")) {
            inItems = true;
        } else if (Same(w[i], "blank")) {
            c->canBlank = true;
            inItems = false;
        } else if (Same(w[i], "silent")) {
            c->silent = true;
            inItems = false;
        } else if (Same(w[i], "slow")) {
            c->slowWrites = true;
            inItems = false;
        } else if (Same(w[i], "feature")) {
            c->featureWrites = true;
            inItems = false;
        } else if (inItems) {
            if (!ParseItems(w[i], &c->items, error)) return false;
        } else {
            *error = "unexpected '" + w[i] + "' in attach";
            return false;
        }
    }
    // This also covers items with no list after it: the panel then gets the default outputs, so a
    // panel without outputs cannot be asked for here.
    if (c->items.empty()) c->items = DefaultItems();
    return true;
}

// Both limits count the verb itself, so 2, 2 means exactly one word after it. Callers put this
// check before they touch w[1] and beyond, and rely on && and || stopping at a failure to keep
// those reads in range.
bool NeedWords(const std::vector<std::string>& w, size_t lo, size_t hi, const char* usage, std::string* error) {
    if (w.size() >= lo && w.size() <= hi) return true;
    *error = std::string("usage: ") + usage;
    return false;
}

// Checks the form of the name only, not whether such a device was attached. c->device changes only
// on success.
bool ParseDeviceName(const std::string& word, Command* c, std::string* error) {
    if (!GoodName(word)) {
        *error = "'" + word + "' is not a device name";
        return false;
    }
    c->device = word;
    return true;
}

// What a display may read: up to ten positions (digits, blanks, '-'), each
// perhaps followed by its point.
bool GoodDisplayText(const std::string& text) {
    // Counts positions and not characters, because a point shares the position before it: 122.50
    // has six characters and five positions. The empty text has none and passes, which is how a
    // dark display is expected.
    int positions = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '.') {
            // A position has one point, so two in a row are refused.
            if (i > 0 && text[i - 1] == '.') return false;
            continue;
        }
        if (!(std::isdigit(static_cast<unsigned char>(ch)) || ch == ' ' || ch == '-')) return false;
        ++positions;
    }
    return positions <= 10;
}

// expect display [NAME] N "DIGITS"
bool ParseExpectDisplay(const std::vector<std::string>& w, Command* c, std::string* error) {
    c->op = Op::ExpectDisplay;
    // The command names no class, so DigitalDisplay's number from kClasses is set by hand.
    c->cls = 12;
    if (!NeedWords(w, 4, 5, "expect display [NAME] N \"DIGITS\"", error)) return false;
    size_t at = 2;
    // Five words mean a device name is given, and the increment moves at past it; either way at
    // then stands on the display number and at + 1 on the digits. With four words c->device is
    // left alone, which stands for every plugged device that lists the display.
    if (w.size() == 5 && !ParseDeviceName(w[at++], c, error)) return false;
    uint64_t n;
    // ParseUnsigned bounds only the upper end, so 0 needs its own test.
    if (!ParseUnsigned(w[at], 15, &n) || n == 0) {
        *error = "'" + w[at] + "' is not a display number (1 to 15)";
        return false;
    }
    c->item = static_cast<uint16_t>(n);
    c->value = w[at + 1];
    if (!GoodDisplayText(c->value)) {
        *error = "'" + c->value + "' is not what a display can read (up to ten of 0-9, '-' and blanks, each perhaps with its '.')";
        return false;
    }
    return true;
}

// The words of expect output after the device name: CLASS ITEM [INDEX] VALUE.
bool ParseExpectOutput(const std::vector<std::string>& w, Command* c, std::string* error) {
    // The caller has already checked the count and taken a flash row name off the end: w holds six
    // or seven words here, and the last one is the value.
    if (!ClassFromWord(w[3], &c->cls)) {
        *error = "'" + w[3] + "' is not an output class (Annunciator Indicator Illuminator Actuator DigitalDisplay MetaData)";
        return false;
    }
    uint64_t v;
    if (!ParseUnsigned(w[4], 255, &v)) {
        *error = "'" + w[4] + "' is not an item number (0 to 255)";
        return false;
    }
    c->item = static_cast<uint16_t>(v);
    // A seventh word means an index stands before the value, as in: expect output panel Indicator
    // 3 0 on. With six words c->index keeps its default.
    if (w.size() == 7) {
        if (!ParseUnsigned(w[5], 255, &v)) {
            *error = "'" + w[5] + "' is not an index (0 to 255)";
            return false;
        }
        c->index = static_cast<uint8_t>(v);
    }
    c->value = w.back();
    uint64_t n;
    // n only receives the number for the check; the value stays as text in c->value. For class 12
    // any text passes, because a display's digits may hold blanks and dashes and need not form one
    // number.
    if (!(Same(c->value, "on") || Same(c->value, "off") || Same(c->value, "flashing") || Same(c->value, "none") ||
          Same(c->value, "sent") ||
          ParseUnsigned(c->value, 0xFFFF, &n) || c->cls == 12)) {
        *error = "'" + c->value + "' is not an output value (a number, on, off, flashing, none; digits for a display)";
        return false;
    }
    // c->key is non-empty here only when ParseExpect found a row name after flashing. The class
    // and index are known by now, so the name can be checked against the one kind of lamp a flash
    // row drives.
    if (!c->key.empty() && !(Same(c->value, "flashing") && c->cls == 7 && c->index == 0)) {
        *error = "only an Indicator at index 0 flashes by a flash row of the driver";
        return false;
    }
    return true;
}

// The second word picks the kind of expectation. Each branch sets c->op, checks its own word count
// and returns its own verdict, so only an unknown kind reaches the message at the end.
bool ParseExpect(const std::vector<std::string>& w, Command* c, std::string* error) {
    if (w.size() < 2) {
        *error = "expect state|output|display|log|no-log|device|sounds ...";
        return false;
    }
    const std::string& what = w[1];
    if (Same(what, "state")) {
        c->op = Op::ExpectState;
        // The order matters: the count makes the later words readable, and the type must be stored
        // before ParseValue can choose a range. ParseType writes no message, so the comma
        // expression sets one and still yields false.
        return NeedWords(w, 5, 5, "expect state OFFSET TYPE VALUE", error) && ParseOffset(w[2], &c->offset, error) &&
               (ParseType(w[3], &c->type) || (*error = "'" + w[3] + "' is not a type (u8 u16 u32 i16 i32 f64 text)", false)) &&
               ParseValue(c->type, w[4], c, error);
    }
    if (Same(what, "output")) {
        c->op = Op::ExpectOutput;
        if (!NeedWords(w, 6, 8, "expect output NAME CLASS ITEM [INDEX] VALUE", error) || !ParseDeviceName(w[2], c, error))
            return false;
        // "flashing" may name the driver's flash row that drives the lamp:
        // expect output panel Indicator 3 flashing "inner marker".
        std::vector<std::string> rest = w;
        // The row name is the last word, straight after flashing. The line for Indicator 3
        // flashing "inner marker" has seven words and drops to six once the name is moved to
        // c->key, so ParseExpectOutput can count words as it does for a plain value.
        if (rest.size() >= 7 && Same(rest[rest.size() - 2], "flashing")) {
            c->key = rest.back();
            rest.pop_back();
            if (c->key.empty()) {
                *error = "the flash row's name after 'flashing' is empty";
                return false;
            }
        }
        // Eight words are allowed only for an index together with a row name. If no name was taken
        // off, the eighth word is one too many.
        if (rest.size() > 7) {
            *error = "usage: expect output NAME CLASS ITEM [INDEX] VALUE (flashing may be followed by the flash row's name)";
            return false;
        }
        return ParseExpectOutput(rest, c, error);
    }
    if (Same(what, "display")) return ParseExpectDisplay(w, c, error);
    if (Same(what, "log") || Same(what, "no-log")) {
        c->op = Same(what, "log") ? Op::ExpectLog : Op::ExpectNoLog;
        if (!NeedWords(w, 3, 3, "expect log \"TEXT\"", error)) return false;
        c->text = w[2];
        // An empty text is contained in any line, so expecting it would prove nothing, and
        // expecting its absence would fail on the first line.
        if (c->text.empty()) *error = "the expected log text is empty";
        return !c->text.empty();
    }
    if (Same(what, "device")) {
        c->op = Op::ExpectDevice;
        if (!NeedWords(w, 4, 5, "expect device NAME number N | starts N | gone", error) || !ParseDeviceName(w[2], c, error))
            return false;
        c->key = w[3];
        // gone takes no number, so it is settled before a fifth word is looked for.
        if (Same(c->key, "gone")) return NeedWords(w, 4, 4, "expect device NAME gone", error);
        uint64_t v;
        // NeedWords let four words through for the sake of gone, so the size must be tested again
        // before w[4] is read.
        if (!(Same(c->key, "number") || Same(c->key, "starts")) || w.size() != 5 || !ParseUnsigned(w[4], 1000000, &v)) {
            *error = "usage: expect device NAME number N | starts N | gone";
            return false;
        }
        c->count = v;
        return true;
    }
    if (Same(what, "sounds")) {
        c->op = Op::ExpectSounds;
        if (!NeedWords(w, 6, 6, "expect sounds played N stopped M", error)) return false;
        // The two numbers go to different fields: the played count to c->count, the stopped count
        // to c->stops.
        if (!Same(w[2], "played") || !Same(w[4], "stopped") || !ParseUnsigned(w[3], 1000000, &c->count) ||
            !ParseUnsigned(w[5], 1000000, &c->stops)) {
            *error = "usage: expect sounds played N stopped M";
            return false;
        }
        return true;
    }
    *error = "'" + what + "' cannot be expected (state, output, display, log, no-log, device or sounds)";
    return false;
}

}  // namespace

// Reads a whole word as decimal or 0x hex and accepts it up to and including max. *out is written
// only on success, so a caller's earlier value survives a failure.
bool ParseUnsigned(const std::string& word, uint64_t max, uint64_t* out) {
    // strtoull would skip leading blanks and accept a sign, turning -1 into 18446744073709551615,
    // so such words are refused before it sees them.
    if (word.empty() || word[0] == '-' || word[0] == '+' || std::isspace(static_cast<unsigned char>(word[0])))
        return false;
    // A bare 0x has no digits and is not taken as hex; read as decimal it stops at the x and
    // fails. Without the prefix the base is fixed at 10, so 010 is ten and not octal eight.
    const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(word.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
    // Leftover characters fail on *end: 12ab stops at the a. A number of more than 64 bits comes
    // back as the largest value with errno set, and without the errno test it would pass wherever
    // max is that high.
    if (*end != '\0' || errno != 0 || v > max || end == word.c_str() + (hex ? 2 : 0)) return false;
    *out = v;
    return true;
}

// Takes off a minus and lets ParseUnsigned read the rest, so -0x10 gives -16, while a plus or a
// second minus is refused. Holding the magnitude to INT64_MAX keeps both the cast and the negation
// from overflowing. The caller's range is checked afterwards, on the signed value.
bool ParseSigned(const std::string& word, int64_t min, int64_t max, int64_t* out) {
    const bool negative = !word.empty() && word[0] == '-';
    uint64_t magnitude;
    if (!ParseUnsigned(negative ? word.substr(1) : word, static_cast<uint64_t>(INT64_MAX), &magnitude)) return false;
    const int64_t v = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (v < min || v > max) return false;
    *out = v;
    return true;
}

// Answers null for a number without a row. ClassFromWord uses that as its test for a known class;
// a caller that prints the word must check first.
const char* ClassWord(uint8_t cls) {
    for (const ClassName& c : kClasses)
        if (c.cls == cls) return c.word;
    return nullptr;
}

// Tries the table's words, then two short names, then a number. 7 and 0xFF pass; 10 fails because
// no row has it. *cls is written only on success.
bool ClassFromWord(const std::string& word, uint8_t* cls) {
    for (const ClassName& c : kClasses)
        if (Same(word, c.word)) {
            *cls = c.cls;
            return true;
        }
    // The short names repeat the numbers of Illuminator and DigitalDisplay in kClasses, so a
    // change to those rows must be made here as well.
    if (Same(word, "backlight")) {
        *cls = 8;
        return true;
    }
    if (Same(word, "display")) {
        *cls = 12;
        return true;
    }
    uint64_t v;
    // The limit of 255 comes before the cast, which would otherwise fold 263 onto class 7.
    if (ParseUnsigned(word, 255, &v) && ClassWord(static_cast<uint8_t>(v))) {
        *cls = static_cast<uint8_t>(v);
        return true;
    }
    return false;
}

// Unlike ClassWord this never answers null, so ParseValue can join the result straight into a
// message.
const char* TypeWord(ValueType type) {
    for (const TypeName& t : kTypes)
        if (t.type == type) return t.word;
    return "?";
}

// The answer is 0 both for text and for a type without a row, so the size alone does not tell them
// apart.
uint32_t TypeSize(ValueType type) {
    for (const TypeName& t : kTypes)
        if (t.type == type) return t.size;
    return 0;
}

// Lists number and name of each row in table order. The three tables end differently: the switch
// table at an empty name, the encoder table at an empty name or its row count, whichever comes
// first, and the axis table is walked whole.
std::vector<FunctionName> FunctionNames(FunctionTable table) {
    std::vector<FunctionName> names;
    switch (table) {
        case FunctionTable::Switch:
            for (int i = 0; corv::SwitchTable[i].name[0] != '\0'; ++i)
                names.push_back({corv::SwitchTable[i].id, corv::SwitchTable[i].name});
            break;
        case FunctionTable::Encoder:
            // The row count is tested before the name, so a full table without an empty last row
            // is not read past its end.
            for (int i = 0; i < corv::kEncoderTableRows && corv::EncoderTable[i].name[0] != '\0'; ++i)
                names.push_back({corv::EncoderTable[i].id, corv::EncoderTable[i].name});
            break;
        case FunctionTable::Axis:
            for (const corv::AxisRow& row : corv::AxisTable) names.push_back({row.function, row.name});
            break;
    }
    return names;
}

// A number up to 0xFFFF is taken as it stands, without a look at the table, so a scenario can send
// a function the driver has no row for. Names are searched in table order and the first match
// wins; a later row with the same name can be reached only by its number.
bool ParseFunction(const std::string& word, FunctionTable table, uint32_t* function, std::string* error) {
    uint64_t n;
    if (ParseUnsigned(word, 0xFFFF, &n)) {
        *function = static_cast<uint32_t>(n);
        return true;
    }
    for (const FunctionName& f : FunctionNames(table))
        if (Same(word, f.name)) {
            *function = f.number;
            return true;
        }
    *error = "no " + std::string(TableWord(table)) + " function is named '" + word +
             "' (corvane-sim --list-switches shows them)";
    return false;
}

// Reads the tables that ParseFunction searches, so a row added to one of them appears here, and is
// accepted in scenarios, without an edit in this file.
std::string FunctionListing() {
    std::string out = "Switch functions (press, release, switch, hold), in table order:\n";
    // snprintf cuts a longer row at 159 characters instead of overrunning the buffer; the cut
    // would also take the row's line end.
    char line[160];
    for (const FunctionName& f : FunctionNames(FunctionTable::Switch)) {
        std::snprintf(line, sizeof line, "%5u  %s\n", f.number, f.name);
        out += line;
    }
    out += "\nAxis functions (axis): the routings an aircraft section of the INI file may\n"
           "choose (key: the axis name, e.g. Rudder=Direct), then the default routing:\n";
    for (const corv::AxisRow& row : corv::AxisTable) {
        // row.allowed is a set of bits, one for each routing. The names of those set are joined
        // with a blank before all but the first, and an empty result means the row allows none of
        // the three.
        std::string allowed;
        for (uint8_t routing : {corv::kRouteDirect, corv::kRouteTethra, corv::kRouteControl})
            if (row.allowed & routing) allowed += std::string(allowed.empty() ? "" : " ") + corv::AxisRoutingName(routing);
        // Flaps starts on a routing it may not choose; the driver takes it as Direct.
        const bool odd = row.defaultRouting != corv::kRouteOff && !(row.allowed & row.defaultRouting);
        std::snprintf(line, sizeof line, "%5u  %-14s %-22s %s%s\n", row.function, row.name,
                      allowed.empty() ? "(none: never handled)" : allowed.c_str(), corv::AxisRoutingName(row.defaultRouting),
                      odd ? " (acts as Direct)" : "");
        out += line;
    }
    out += "\nEncoder functions (turn), in table order:\n";
    for (const FunctionName& f : FunctionNames(FunctionTable::Encoder)) {
        std::snprintf(line, sizeof line, "%5u  %s\n", f.number, f.name);
        out += line;
    }
    return out;
}

// Cuts a line into words at blanks and tabs; a quoted word may hold those and # as well. The
// quotes themselves are dropped, so "5" and 5 look alike to the parsers. The list is cleared
// first, and after a failure it may hold the words before the fault.
bool SplitWords(const std::string& line, std::vector<std::string>* words, std::string* error) {
    words->clear();
    size_t i = 0;
    while (i < line.size()) {
        const char ch = line[i];
        // The carriage return counts as a blank, so a file with CR LF line ends gives the same
        // words as one without.
        if (ch == ' ' || ch == '\t' || ch == '\r') {
            ++i;
            continue;
        }
        // A # starts a comment only where a word could begin: a#b is one word, while in a #b the
        // line ends after a.
        if (ch == '#') break;
        std::string word;
        if (ch == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char q = line[i++];
                // A backslash escapes only a quote or another backslash. Before any other
                // character it stays in the word, so a text with a single backslash before a
                // letter comes through unchanged.
                if (q == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) {
                    word += line[i++];
                } else if (q == '"') {
                    closed = true;
                    break;
                } else {
                    word += q;
                }
            }
            // The loop also ends when the line runs out, so the flag is what tells a finished word
            // from an open one.
            if (!closed) {
                *error = "a quote is not closed";
                return false;
            }
            // Without this test "ab"c would fall apart into two words with no blank between them.
            if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
                *error = "a closing quote must end its word";
                return false;
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
                if (line[i] == '"') {
                    *error = "a quote in the middle of a word";
                    return false;
                }
                word += line[i++];
            }
        }
        // An empty pair of quotes gets here too and counts as a word, which lets expect display 5
        // "" ask for a dark display.
        words->push_back(word);
    }
    return true;
}

// Fills c from one line's words: an optional build marker, the verb, then that verb's own words. c
// must be fresh, because only the fields a verb needs are written, and macros and raw append to
// theirs. After a failure it may be half filled. Only form and ranges are checked, not whether a
// device exists or whether the command fits the moment it is run.
bool ParseCommand(const std::vector<std::string>& words, Command* c, std::string* error) {
    // Works on a copy because erasing the marker moves the other words down by one; the fixed
    // positions used below then hold for marked and plain lines alike.
    std::vector<std::string> w = words;
    if (!w.empty() && (w[0] == "[64]" || w[0] == "[32]")) {
        c->variant = w[0] == "[64]" ? 64 : 32;
        w.erase(w.begin());
    }
    // ParseScenarioText skips lines without words, so from there an empty list at this point means
    // a marker stood alone.
    if (w.empty()) {
        *error = "a build marker needs a command after it";
        return false;
    }
    // This refers into w, so w must not grow or shrink from here on.
    const std::string& verb = w[0];
    uint64_t v;
    int64_t s;
    if (Same(verb, "start") || Same(verb, "stop")) {
        c->op = Same(verb, "start") ? Op::Start : Op::Stop;
        return NeedWords(w, 1, 1, verb.c_str(), error);
    }
    if (Same(verb, "starter") || Same(verb, "menu") || Same(verb, "check") || Same(verb, "outside")) {
        c->op = Same(verb, "starter") ? Op::Starter : Same(verb, "menu") ? Op::Menu : Same(verb, "check") ? Op::Check : Op::Outside;
        return NeedWords(w, 1, 1, verb.c_str(), error);
    }
    if (Same(verb, "clock") || Same(verb, "uptime") || Same(verb, "rate") || Same(verb, "wrap-in")) {
        c->op = Same(verb, "clock")    ? Op::Clock
                : Same(verb, "uptime") ? Op::Uptime
                : Same(verb, "rate")   ? Op::Rate
                                       : Op::WrapIn;
        if (!NeedWords(w, 2, 2, "clock TICK | uptime MS | wrap-in MS | rate FPS", error)) return false;
        // One check serves all four verbs: rate takes 1 to 1000, the others the full 32-bit range.
        // Zero is a valid count or time, but zero frames a second would give a frame no length.
        if (!ParseUnsigned(w[1], c->op == Op::Rate ? 1000 : 0xFFFFFFFFu, &v) || (c->op == Op::Rate && v == 0)) {
            *error = "'" + w[1] + (c->op == Op::Rate ? "' is not a frame rate 1..1000" : "' is not a count 0..4294967295");
            return false;
        }
        c->count = v;
        return true;
    }
    if (Same(verb, "faults")) {
        c->op = Op::Faults;
        if (!NeedWords(w, 2, 2, "faults PLAN|on|off", error)) return false;
        c->value = w[1];
        // on and off are not plans, so they must return before the plan parser sees them.
        if (Same(w[1], "on") || Same(w[1], "off")) return true;
        // The plan is parsed here only so that a bad one is reported on its own line. The result
        // is dropped, and c->value carries the text onward.
        sim::fault::Plan plan;
        return sim::fault::ParsePlan(w[1], &plan, error);
    }
    if (Same(verb, "pause")) {
        c->op = Op::Pause;
        if (!NeedWords(w, 2, 2, "pause on|off", error)) return false;
        if (!Same(w[1], "on") && !Same(w[1], "off")) {
            *error = "'" + w[1] + "': on or off";
            return false;
        }
        // Both words were checked above, so anything but on means off here.
        c->on = Same(w[1], "on");
        return true;
    }
    if (Same(verb, "ini")) {
        c->op = Op::Ini;
        if (!NeedWords(w, 4, 4, "ini SECTION KEY VALUE (quote words with blanks)", error)) return false;
        c->text = w[1];
        c->key = w[2];
        c->value = w[3];
        // A line break inside a part would end its line in the INI file and start another. The
        // cast matters: where char is signed, bytes of 0x80 and above are negative and would count
        // as control characters.
        for (const std::string* part : {&c->text, &c->key, &c->value})
            for (char ch : *part)
                if (static_cast<unsigned char>(ch) < 0x20) {
                    *error = "ini words cannot hold control characters";
                    return false;
                }
        // A ] would close the section's header early and an = would end the key early, so either
        // would be read back under another name. The value may hold both, and may be empty.
        if (c->text.empty() || c->key.empty() || c->text.find(']') != std::string::npos ||
            c->key.find('=') != std::string::npos) {
            *error = "an ini section needs a name without ']' and a key without '='";
            return false;
        }
        return true;
    }
    if (Same(verb, "macros")) {
        // The user's macro file: entries as they would stand in the file's
        // [Macros] section, or none to take the file away.
        c->op = Op::Macros;
        if (!NeedWords(w, 2, 1000, "macros \"ENTRY\" ... | macros none", error)) return false;
        // Only none standing alone takes the file away; with more words after it, none is an entry
        // like the others. c->on tells the two cases apart later.
        c->on = !(w.size() == 2 && Same(w[1], "none"));
        if (!c->on) return true;
        for (size_t i = 1; i < w.size(); ++i) {
            // Entries are joined by line ends below, so one that held a line break would turn into
            // two.
            for (char ch : w[i])
                if (static_cast<unsigned char>(ch) < 0x20) {
                    *error = "macro entries cannot hold control characters";
                    return false;
                }
            c->value += w[i] + "\r\n";
        }
        return true;
    }
    if (Same(verb, "attach")) {
        c->op = Op::Attach;
        return ParseAttach(w, c, error);
    }
    if (Same(verb, "detach") || Same(verb, "replug")) {
        c->op = Same(verb, "detach") ? Op::Detach : Op::Replug;
        return NeedWords(w, 2, 2, "detach|replug NAME", error) && ParseDeviceName(w[1], c, error);
    }
    if (Same(verb, "unplug-all") || Same(verb, "replug-all")) {
        c->op = Same(verb, "unplug-all") ? Op::UnplugAll : Op::ReplugAll;
        return NeedWords(w, 1, 1, "unplug-all|replug-all (no words after it)", error);
    }
    if (Same(verb, "state")) {
        c->op = Op::State;
        // The same checks as for expect state, one position earlier because there is no second
        // keyword. The type is read before the value since it decides the value's range.
        if (!NeedWords(w, 4, 4, "state OFFSET TYPE VALUE", error) || !ParseOffset(w[1], &c->offset, error)) return false;
        if (!ParseType(w[2], &c->type)) {
            *error = "'" + w[2] + "' is not a type (u8 u16 u32 i16 i32 f64 text)";
            return false;
        }
        return ParseValue(c->type, w[3], c, error);
    }
    if (Same(verb, "aircraft")) {
        c->op = Op::Aircraft;
        if (!NeedWords(w, 2, 2, "aircraft \"TITLE\"", error)) return false;
        c->text = w[1];
        // size() counts bytes, so a title with multi-byte letters reaches the limit with fewer
        // than 255 of them.
        if (c->text.size() > 255) *error = "an aircraft title has at most 255 characters";
        return c->text.size() <= 255;
    }
    if (Same(verb, "power") || Same(verb, "electrics")) {
        c->op = Same(verb, "power") ? Op::Power : Op::Electrics;
        if (!NeedWords(w, 2, 2, "power|electrics on|off", error)) return false;
        if (!Same(w[1], "on") && !Same(w[1], "off")) {
            *error = "'" + w[1] + "': on or off";
            return false;
        }
        c->on = Same(w[1], "on");
        return true;
    }
    // press and release are switch with the value fixed at 1 or 0. All three leave as Op::Switch,
    // so code that runs the commands has one case to handle.
    if (Same(verb, "press") || Same(verb, "release")) {
        c->op = Op::Switch;
        c->amount = Same(verb, "press") ? 1 : 0;
        return NeedWords(w, 3, 5, "press|release NAME FUNCTION [unit N]", error) && ParseDeviceName(w[1], c, error) &&
               ParseFunction(w[2], FunctionTable::Switch, &c->function, error) && ParseTail(w, 3, c, Tail::Unit, error);
    }
    // hold and switch share their layout but not the meaning of the fourth word: a time of up to
    // 3600000 ms, which is an hour, or a switch value up to 255. Both land in c->amount, so c->op
    // must be read along with it.
    if (Same(verb, "switch") || Same(verb, "hold")) {
        const bool hold = Same(verb, "hold");
        c->op = hold ? Op::Hold : Op::Switch;
        if (!NeedWords(w, 4, 6, hold ? "hold NAME FUNCTION MS [unit N]" : "switch NAME FUNCTION VALUE [unit N]", error) ||
            !ParseDeviceName(w[1], c, error) || !ParseFunction(w[2], FunctionTable::Switch, &c->function, error))
            return false;
        if (!ParseUnsigned(w[3], hold ? 3600000 : 255, &v)) {
            *error = "'" + w[3] + (hold ? "' is not a time in ms" : "' is not a switch value (0 to 255)");
            return false;
        }
        c->amount = static_cast<int32_t>(v);
        return ParseTail(w, 4, c, Tail::Unit, error);
    }
    if (Same(verb, "turn")) {
        c->op = Op::Turn;
        // Seven words are the four fixed ones, unit with its number, and fast.
        if (!NeedWords(w, 4, 7, "turn NAME FUNCTION DETENTS [unit N] [fast]", error) || !ParseDeviceName(w[1], c, error) ||
            !ParseFunction(w[2], FunctionTable::Encoder, &c->function, error))
            return false;
        if (!ParseSigned(w[3], -128, 127, &s)) {
            *error = "'" + w[3] + "' is not a count of detents (-128 to 127)";
            return false;
        }
        c->amount = static_cast<int32_t>(s);
        return ParseTail(w, 4, c, Tail::Turn, error);
    }
    if (Same(verb, "axis")) {
        c->op = Op::Axis;
        // Thirteen words are the four fixed ones, two for unit, two for format and five for cal.
        if (!NeedWords(w, 4, 13, "axis NAME FUNCTION RAW [unit N] [format F] [cal C1 C2 C3 C4]", error) ||
            !ParseDeviceName(w[1], c, error) || !ParseFunction(w[2], FunctionTable::Axis, &c->function, error))
            return false;
        uint16_t raw;
        if (!ParseWord16(w[3], &raw)) {
            *error = "'" + w[3] + "' is not a raw value (0 to 65535, or down to -32768 for a signed axis)";
            return false;
        }
        // The amount is the unsigned 16-bit word, so a raw value of -5 is stored as 65531. It
        // counts as negative again only under a format byte with the signed bit 0x80.
        c->amount = raw;
        return ParseTail(w, 4, c, Tail::Axis, error);
    }
    if (Same(verb, "raw")) {
        c->op = Op::Raw;
        // The 66 words are the verb, the name and 64 bytes.
        if (!NeedWords(w, 3, 66, "raw NAME BYTE... (hex, at most 64)", error) || !ParseDeviceName(w[1], c, error))
            return false;
        for (size_t i = 2; i < w.size(); ++i) {
            // The added prefix makes each byte hex, so 10 means sixteen here, while in other
            // commands it is ten. The length test refuses 0FF, whose value alone would pass, and
            // bytes typed with their own 0x.
            if (!ParseUnsigned("0x" + w[i], 0xFF, &v) || w[i].size() > 2) {
                *error = "'" + w[i] + "' is not a hex byte";
                return false;
            }
            c->bytes.push_back(static_cast<uint8_t>(v));
        }
        return true;
    }
    if (Same(verb, "junk")) {
        c->op = Op::Junk;
        if (!NeedWords(w, 2, 3, "junk NAME [COUNT]", error) || !ParseDeviceName(w[1], c, error)) return false;
        // One report when no count is given; a count replaces it below.
        c->amount = 1;
        if (w.size() == 3) {
            if (!ParseUnsigned(w[2], 1000, &v) || v == 0) {
                *error = "'" + w[2] + "' is not a count (1 to 1000)";
                return false;
            }
            c->amount = static_cast<int32_t>(v);
        }
        return true;
    }
    // wait is a second word for advance. Both verbs' numbers go to c->count, as frames or as
    // milliseconds depending on c->op.
    if (Same(verb, "frames") || Same(verb, "advance") || Same(verb, "wait")) {
        c->op = Same(verb, "frames") ? Op::Frames : Op::Advance;
        if (!NeedWords(w, 2, 2, "frames N | advance MS", error)) return false;
        if (!ParseUnsigned(w[1], 100000000, &c->count)) {
            *error = "'" + w[1] + "' is not a count (0 to 100000000)";
            return false;
        }
        return true;
    }
    if (Same(verb, "show")) {
        c->op = Op::Show;
        if (!NeedWords(w, 2, 3, "show panel|journal|log|sounds|devices [all]", error)) return false;
        c->text = w[1];
        if (!(Same(c->text, "panel") || Same(c->text, "journal") || Same(c->text, "log") || Same(c->text, "sounds") ||
              Same(c->text, "devices"))) {
            *error = "'" + c->text + "' cannot be shown (panel, journal, log, sounds, devices)";
            return false;
        }
        if (w.size() == 3) {
            if (!Same(w[2], "all")) {
                *error = "unexpected '" + w[2] + "' (only 'all' may follow)";
                return false;
            }
            // Stored in lower case however it was typed, so later code can compare it exactly.
            c->key = "all";
        }
        return true;
    }
    if (Same(verb, "print")) {
        c->op = Op::Print;
        if (!NeedWords(w, 2, 2, "print \"TEXT\"", error)) return false;
        c->text = w[1];
        return true;
    }
    if (Same(verb, "expect")) return ParseExpect(w, c, error);
    *error = "unknown command '" + verb + "' (corvane-sim --help lists the commands)";
    return false;
}

// Goes on after a bad line, so one pass reports the faults of the whole text. The good lines are
// appended in order even when the result is false, so a caller must not run the list without
// testing it. The error then holds one message a line, each starting with name and line number.
bool ParseScenarioText(const std::string& text, const std::string& name, std::vector<Command>* commands,
                       std::string* error) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    std::string problems;
    int count = 0;
    while (std::getline(in, line)) {
        ++number;
        std::vector<std::string> words;
        std::string why;
        // A new Command for each line, since a reused one would carry over fields that the next
        // verb does not write.
        Command c;
        c.where = name + ":" + std::to_string(number);
        // Comparing and number parsing stop at a NUL, so a word with one inside could pass for the
        // shorter word before it. The whole line is refused instead.
        if (line.find('\0') != std::string::npos) {
            why = "the line holds a NUL byte";
        } else if (SplitWords(line, &words, &why)) {
            // Blank and comment lines give no command but were already counted, so the numbers in
            // messages match the lines of the file.
            if (words.empty()) continue;
            if (ParseCommand(words, &c, &why)) {
                commands->push_back(std::move(c));
                continue;
            }
        }
        // The count goes up for each bad line while only the first twenty are written out: 23 bad
        // lines give twenty messages and then "... and 3 more".
        if (++count <= 20) problems += c.where + ": " + why + "\n";
    }
    if (count > 20) problems += "... and " + std::to_string(count - 20) + " more\n";
    if (count == 0) return true;
    *error = problems;
    return false;
}

// Reads the whole file before parsing and passes the path on as the scenario's name, so problems
// read as path:line. A file that cannot be opened gives a message without a line number.
bool ReadScenario(const std::string& path, std::vector<Command>* commands, std::string* error) {
    // Binary mode hands the bytes over unchanged, carriage returns included; SplitWords treats
    // those as blanks.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot be read\n";
        return false;
    }
    std::ostringstream text;
    // For an empty file this inserts nothing and marks the stream text as failed, but text.str()
    // is still the empty string, so the file parses as a scenario without commands.
    text << in.rdbuf();
    return ParseScenarioText(text.str(), path, commands, error);
}

}  // namespace runner

namespace runner {

// Returns a string literal, which lives as long as the program and must not be freed. The text is
// kept by hand: a verb, option or limit changed in the parsers above must be changed here too. The
// full lists of function names are left to FunctionListing, which reads them from the tables.
const char* CommandHelp() {
    return R"(Scenario commands (one a line; '#' starts a comment; "quote" words with blanks;
numbers are decimal or 0x hex; a line may start with [64] or [32] to run only
in that build of the driver):

 Setting up (before or after start)
  ini SECTION KEY VALUE     write a key into the driver's INI file in the working folder
  macros "ENTRY" ...        write the user's macro file in the working folder (the name
                            the driver uses, Halvex.mcro by default) with these entries
                            in its [Macros] section, e.g. macros "1=Battery=C66241,0";
                            written again during a run, it counts as saved and the
                            driver reloads it within 3 s. macros none: remove the file
  attach NAME pid 0xB200 | type N  [vid 0x0689] [items CLASS:LIST ...] [blank] [silent] [slow] [feature]
                            plug in a virtual device. It answers the driver's start
                            request with the output items it has ("items Indicator:1,13-17
                            Illuminator:1-4"; without items: Indicator 1,13-17,68,
                            Annunciator 30-34, Illuminator 1-4, Actuator 15) and then
                            "full report complete". blank: it can blank its displays;
                            silent: it never answers; slow: its writes stay in flight past
                            the start (the driver waits for them); feature: it has no
                            output report and is told through feature reports. Plugged before start, the driver
                            finds it in its scan; after start, through the device-change
                            notification.
  detach NAME               pull it out (the driver is notified)
  replug NAME               plug it back in: fresh hardware, nothing lit
  unplug-all                the machine goes to sleep: every plugged device is pulled
                            out, one after the other (the driver is notified of each)
  replug-all                it wakes up: every device unplug-all pulled out comes back
                            at the same path, as fresh hardware with a new handle
  state OFFSET TYPE VALUE   set a simulator state value; TYPE is u8 u16 u32 i16 i32 f64 text
  aircraft "TITLE"          the aircraft title (text at 0x3D00)
  power on|off              on: battery 0x281C := 1, avionics master 0x2E80 := 1,
                            avionics bus 0x3103 := 1, 0x0B6A := 0; off: 0x281C := 0, 0x3103 := 0
  electrics on|off          on (the default): the stand-in simulator powers the avionics
                            bus 0x3103 while battery 0x281C and avionics master 0x2E80 are
                            both non-zero, as the driver's Battery and Avionics switches
                            write them; off: 0x3103 changes only when you set it

 Devices (these start the driver if it is not running yet)
  press NAME FUNCTION [unit N]          a switch reports 1. FUNCTION: a name of the driver's
                                        switch table (Battery, Avionics, LandingGear ...) or its
                                        number; names are case-blind (--list-switches lists the
                                        switch, axis and encoder functions)
  release NAME FUNCTION [unit N]        the switch reports 0
  switch NAME FUNCTION VALUE [unit N]   the switch reports VALUE (a selector position)
  hold NAME FUNCTION MS [unit N]        press, run MS of frames, release
  turn NAME FUNCTION DETENTS [unit N] [fast]
                                        an Encoder message: DETENTS -128..127 (the sign is the
                                        direction); fast: the knob's fast flag. FUNCTION: a name
                                        of the driver's encoder table (Hdg, Alt, Com1FineFreq ...)
                                        or its number
  axis NAME FUNCTION RAW [unit N] [format F] [cal C1 C2 C3 C4]
                                        an Analog message. FUNCTION: a name of the driver's axis
                                        table (ElevatorTrim, Rudder, ThrottleQuad ...) or its number.
                                        RAW 0..65535, or down to -32768 for a signed axis. Without
                                        format: 16 bits, unsigned, not calibrated (format 16). The
                                        format byte: 0x80 signed; 0x40 calibrated, then the low bits
                                        are the mode 1-6 and cal gives c1..c4 (each -32768..65535);
                                        otherwise the low five bits are the width in bits (0: 32).
                                        E.g. format 0x90: signed 16-bit; format 0x44 cal 0 1000 450 550.
                                        The driver drops a raw value within 1 of the last one of the
                                        same function and unit, which counts as 0 before the first.
  raw NAME BYTE...                      one input report, hex bytes, zero-padded to 64
  junk NAME [COUNT]                     COUNT reports that start with neither 1 nor 2

 Time (frames at --rate per second of virtual time; nothing really sleeps)
  start                     MyStarter (otherwise the first command that needs the driver does it)
  frames N                  N frames: advance the virtual clock, MyChainer
  advance MS                frames until MS of virtual time have passed (also: wait MS)
  stop                      MyEnder (otherwise done at the end of the run)
  starter                   MyStarter once more: a second start while the driver runs,
                            or a start again after stop
  clock TICK                before start: the tick count the virtual clock starts from
                            (4294967000 starts just before it wraps)
  uptime MS                 before start: the driver was loaded MS ago, so its millisecond
                            count starts at MS (4294960000: it wraps 7.3 s into the flight)
  wrap-in MS                frames until the driver's millisecond count is MS or less
                            before it wraps (the last 50 ms a millisecond a frame); nothing
                            when it wrapped already
                            (4294967290: 6 ms before its millisecond count wraps)
  rate FPS                  frames per second of virtual time from here on
  pause on|off              the simulator paused: frames go on with MyChainer(0)
  outside                   before start (64-bit build): the interface module is the one
                            for programs outside the simulator, which the driver registers
                            with (RegisterDLL) from a timer
  menu                      the driver's menu entry chosen: its About box, closed with OK

 Faults (corvane-sim --explore writes these into the scenarios it keeps)
  faults PLAN               platform calls fail by the plan: SITE@N (the Nth call),
                            SITE%P (each call with P percent), all%P, seed=S, joined by
                            commas; --explore lists the sites
  faults off | on           stop failing, or fail again by the same plan
  check                     faults off, replug what they pulled, 8 s of flight, then
                            what must always hold is checked (the explorer's invariants);
                            the driver is stopped as part of it

 Looking
  show panel                what every device was last told: lamps ON/off/flashing
                            (a flashing lamp with the driver's flash row and its rhythm),
                            backlights, actuator positions, each display as the device
                            lights it (see expect display); and the last value the
                            driver made of each axis, by name and unit
  show journal [all]        the driver's calls to the simulator since last shown
                            (writes, controls, menus; reads are only counted)
  show log [all]            the driver's log lines since last shown
  show sounds [all]         the sounds the driver played or stopped since last shown:
                            virtual time, the sound's name or "stop", flags in hex
  show devices              the virtual devices and the driver's numbers for them
  print "TEXT"

 Expectations (a failing one ends the run with its file:line and what was found)
  expect state OFFSET TYPE VALUE
  expect output NAME CLASS ITEM [INDEX] VALUE
                            CLASS: Annunciator Indicator Illuminator (backlight) Actuator
                            DigitalDisplay (display) MetaData; VALUE: on, off, a number,
                            flashing ["ROW"], none (never told), or "digits" for a display
                            (' ' blank, '-' the symbol, no points: expect display
                            reads those); for MetaData ITEM is the
                            command and VALUE its last data as a number, or sent.
                            A lamp is flashing when its value changed at least three
                            times in the last 2 s and once in the last second;
                            flashing "ROW" also claims the driver's flash row ROW
                            drives it now (an Indicator at index 0): outer marker,
                            middle marker, inner marker, NAV armed, APR armed, BC
                            armed, transponder reply, ADF annunciator, ANT
                            annunciator, autopilot disconnect, autopilot test,
                            autopilot test warning
  expect display [NAME] N "DIGITS"
                            display N (1 COM1 active, 2 COM1 standby, 3 COM2 active,
                            4 COM2 standby, 5 NAV1 active, 6 NAV1 standby or radial,
                            7 and 8 NAV2, 9 DME distance, 10 DME frequency or speed and
                            minutes, 11 and 15 ADF, 12 chronometer, 13 transponder,
                            14 altitude alerter) reads DIGITS on device NAME, or on
                            every plugged device that lists display N. DIGITS as the
                            device lights them, without the blanks before and after:
                            digits, ' ' a blank, '-' the dash, '.' after a lit point
                            ("122.50", "-0130"); "" for a dark display. A display
                            group the driver blanked reads "" until the display is
                            sent again
  expect sounds played N stopped M
                            since the run began, the driver played N sounds and
                            stopped a sound M times (show sounds lists them; fails
                            once the simulation's 256 kept calls are full)
  expect log "TEXT"         some line of the log contains TEXT
  expect no-log "TEXT"      no line does
  expect device NAME number N | starts N | gone
                            the driver's number for the device; how often it was asked
                            to start since plugged in; the driver no longer holds it
)";
}

}  // namespace runner
