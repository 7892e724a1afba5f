// User macros: the user's macro file names macros after switch and encoder
// functions; a function with any macro is taken over by them. This reads
// which variations of each function's name the file defines (the macro
// mask), keeps the masks in the function tables fresh, and asks the
// interface module to run a macro by writing its full name.
#pragma once

#include <cstdint>

namespace corv {

// Variation characters, by mask bit 0..9: bit 0 is the plain name, bits 1-5
// the unit digits, 6-9 the sign and fast-turn marks.
inline constexpr char kMacroVariations[] = "=01234+-><";
constexpr int kMacroVariationCount = 10;
constexpr uint32_t kMacroUnitOneBit = 1u << 2;            // "1": the unit suffix is always added
constexpr uint32_t kMacroPlusBit = 1u << 6;
constexpr uint32_t kMacroMinusBit = 1u << 7;
constexpr uint32_t kMacroFastUpBit = 1u << 8;
constexpr uint32_t kMacroFastDownBit = 1u << 9;
constexpr int kMacroPositionShift = 16;                   // bit 16 + d: "/d" exists
constexpr uint32_t kMacroPositionBits = 0x3FFu << kMacroPositionShift;
constexpr uint32_t kMacroVariationBits = 0x3FEu;          // bits 1-9: what the listing shows

constexpr uint32_t kMacroRefreshMs = 3000;                // the file is examined at most this often
constexpr int kMacroSectionSize = 65535;
constexpr int kMacroRequestNameMax = 16;                  // characters after the colon
constexpr uint16_t kMacroParamOffset = 0x0D6C;
constexpr uint16_t kMacroNameOffset = 0x0D70;

// Loads the file's "Macros" section when it is new, was saved again or was
// named anew: 1 loaded, 0 no macros (no file), -1 nothing changed. inUse is
// 1 for the periodic refresh, 0 for the listing (which leaves no file marked
// as in use, so the next refresh loads again).
int MacroFileCheck(int inUse);

// Variation mask of a function name in the loaded section; 0 without macros.
uint32_t MacroMask(const char* name);

// Asks for the macro of a function: its name with the unit, value and
// position suffixes the mask calls for. unit is the received unit, value the
// effective value, fast -1 for switches and 0/1 for encoder turns. Returns 1
// when a request was written, 0 when mask is 0 or the request could not be
// named (a unit past the suffixes, a name too long for the request).
int MacroRequest(uint32_t mask, const char* name, uint32_t unit, uint32_t value, int32_t fast);

// Whether a "key=value" entry of the section can name a macro at all: it has
// an '=' and no '.' after the first one.
bool MacroEntryNamesMacro(const char* entry);

// The mask bits one "key=value" entry of the section gives a function name;
// MacroMask is the OR of this over the entries.
uint32_t MacroEntryMask(const char* entry, const char* name);

// The name after the colon that a request carries, into out (at least
// kMacroRequestNameRoom bytes), and its parameter. Named: the request can be
// sent; UnitOutOfRange: no suffix for the unit (out holds the bare name);
// TooLong: more than kMacroRequestNameMax characters (out holds them all).
enum class MacroNaming { Named, UnitOutOfRange, TooLong };
constexpr int kMacroRequestNameRoom = 24;
MacroNaming MacroRequestName(uint32_t mask, const char* name, uint32_t unit, uint32_t value, int32_t fast,
                             char* out, uint32_t* param);

// At each incoming device message: at most every kMacroRefreshMs, checks
// the file and recomputes every function's macroMask.
void MacroRefreshDue();

// The macro file's full path (folder of the settings file, base name from
// the settings, ".mcro"), into out.
void MacroFilePath(char* out, int size);
// The folder of the settings file with name appended, into out.
void PathBesideSettings(const char* name, char* out, int size);

// A start opens a log of its own: a missing macro file is reported in it
// again, although an earlier start of this process reported it already.
void ForgetMacroNotices();

// Module-load state: no section, no file in use, first refresh still due.
void ResetMacros();

}  // namespace corv
