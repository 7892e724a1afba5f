// The macro file and macro requests. Everything here runs on the frame
// thread (message routing and the row executor), so nothing is locked.
#include "macros/macros.h"

#include <cstdio>
#include <cstring>

#include "base/settings.h"
#include "base/module.h"
#include "base/tethra.h"
#include "base/variant.h"
#include "log/logged_calls.h"
#include "tables/encoder_table.h"
#include "tables/switch_table.h"
#include "log/log.h"
#include "platform/platform.h"

namespace corv {
namespace {

constexpr int kMacroPathSize = kPathMax + kMacroNameMax + 8;  // folder, base name, ".mcro"
constexpr int kFullNameSize = kMacroNameMax + 1 + kMacroRequestNameMax + 1;
constexpr uint32_t kMaxUnitSuffix = 3;  // units 0..3 have the suffixes "1".."4"

struct MacroState {
    char buffer[kMacroSectionSize];     // the "Macros" section: key=value strings, an empty one last
    char lastLoaded[kMacroPathSize];    // the file whose section the refresh loaded; empty otherwise
    char notFoundPath[kMacroPathSize];  // the missing file last reported, so it is reported once
    char refusedName[kFullNameSize + 48]; // the request last refused and why, so it is reported once
    uint32_t lastRefreshMs;
};
MacroState s_macros;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (Lower(*a) != Lower(*b)) return false;
    return *a == *b;
}

bool PrefixNoCase(const char* s, const char* key, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (s[i] == '\0' || Lower(s[i]) != Lower(key[i])) return false;
    return true;
}

int VariationIndex(char c) {
    if (c == '\0') return -1;
    const char* at = std::strchr(kMacroVariations, c);
    return at ? static_cast<int>(at - kMacroVariations) : -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void Copy(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text); }

int NotFound(const char* path) {
    if (!SameNoCase(path, s_macros.notFoundPath)) {
        LogLineF("Macros not found: \"%s\"", path);
        Copy(s_macros.notFoundPath, sizeof s_macros.notFoundPath, path);
    }
    s_macros.buffer[0] = '\0';
    s_macros.buffer[1] = '\0';
    return 0;
}

// The mask bits one key=value string of the section gives the function
// whose first n name characters are key. Reads stop at the string's end.
uint32_t EntryBits(const char* s, const char* key, size_t n) {
    if (!MacroEntryNamesMacro(s)) return 0;
    const char* eq = std::strchr(s, '=');
    const char* name = eq + 1;
    if (!PrefixNoCase(name, key, n)) return 0;
    const size_t length = std::strlen(eq);
    auto at = [&](size_t i) { return i < length ? eq[i] : '\0'; };  // eq[i]: i after the '='

    const char c1 = at(n + 1);
    if (c1 == '\0') return 1;
    uint32_t bits = 0;
    size_t p = n;
    bool signTest = true;
    if (const int index = VariationIndex(c1); index >= 0) {
        bits = 1u << index;
        p = n + 1;
    } else if (at(n + 2) == '\0' && !IsDigit(c1)) {
        signTest = false;
    }
    if (signTest) {
        const char next = at(p + 1);
        const char after = next ? at(p + 2) : '\0';
        const int sign = (next == '+' || next == '-' || next == '>' || next == '<') ? VariationIndex(next) : -1;
        if (sign >= 0 && (after == '\0' || after == '/' || after == '=')) bits |= 1u << sign;
    }
    if (at(p + 1) == '/') {
        const char d = at(p + 2);
        if (!(IsDigit(d) && at(p + 3) == '=')) return bits;
        bits |= 1u << (kMacroPositionShift + (d - '0'));
    }
    return bits ? bits : 1;
}

// A request that cannot be named is not sent; it is reported once, not at
// every press of the switch.
bool Refuse(const char* name, const char* why) {
    char note[sizeof s_macros.refusedName];
    std::snprintf(note, sizeof note, "%s: %s", name, why);
    if (std::strcmp(note, s_macros.refusedName) != 0) {
        LogLineF("Macro for \"%s\" not requested: %s", name, why);
        Copy(s_macros.refusedName, sizeof s_macros.refusedName, note);
    }
    return false;
}

}  // namespace

void PathBesideSettings(const char* name, char* out, int size) {
    // The folder is everything up to the last separator of the DLL's path;
    // Windows takes '/' as well as '\'.
    const char* base = g_module.BasePath;
    int folder = 0;
    for (int i = 0; i < kPathMax && base[i]; ++i)
        if (base[i] == '\\' || base[i] == '/') folder = i + 1;
    std::snprintf(out, static_cast<size_t>(size), "%.*s%s", folder, base, name);
}

void MacroFilePath(char* out, int size) {
    char name[kMacroNameMax + 8];
    std::snprintf(name, sizeof name, "%s.mcro", g_settings.macroFilename);
    PathBesideSettings(name, out, size);
}

int MacroFileCheck(int inUse) {
    char path[kMacroPathSize];
    MacroFilePath(path, sizeof path);
    const bool differs = !SameNoCase(path, s_macros.lastLoaded);

    const uint32_t attributes = plat::FileAttributes(path);
    if (attributes == plat::kInvalidFileAttributes || (attributes & plat::kFileAttributeDirectory)) {
        s_macros.lastLoaded[0] = '\0';
        return NotFound(path);
    }
    // Only the archive bit says whether the file was saved since it was last
    // read. Every other bit - the file system's compression or encryption,
    // the user's read-only or hidden flag - says nothing about that and is
    // not looked at.
    const bool saved = (attributes & plat::kFileAttributeArchive) != 0;
    if (differs || saved) {
        plat::ProfileGetSection("Macros", s_macros.buffer, sizeof s_macros.buffer, path);
        LogLineF("%s macros from \"%s\"%s", inUse ? "Using" : "Listing", path, inUse ? " selected" : "");
        // Clearing the archive bit, and only it: the next save of the file
        // sets it again, and what the user set stays as it was.
        if (saved) {
            const uint32_t kept = attributes & plat::kFileAttributesSettable &
                                  ~(plat::kFileAttributeArchive | plat::kFileAttributeNormal);
            plat::FileSetAttributes(path, kept ? kept : plat::kFileAttributeNormal);
        }
        if (inUse)
            Copy(s_macros.lastLoaded, sizeof s_macros.lastLoaded, path);
        else
            s_macros.lastLoaded[0] = '\0';
        s_macros.notFoundPath[0] = '\0';  // a file found again is reported again when it goes
        return 1;
    }
    // Unchanged: the section in the buffer is still this file's (the path
    // is the one last loaded, so one was).
    s_macros.notFoundPath[0] = '\0';
    return -1;
}

uint32_t MacroMask(const char* name) {
    if (s_macros.buffer[0] == '\0') return 0;
    const size_t n = strnlen(name, kMacroBaseNameLength);
    uint32_t mask = 0;
    const char* end = s_macros.buffer + sizeof s_macros.buffer;
    for (const char* s = s_macros.buffer; s < end && *s; ) {
        const size_t length = strnlen(s, static_cast<size_t>(end - s));
        if (s + length == end) break;  // an unterminated last string: the buffer was cut
        mask |= EntryBits(s, name, n);
        s += length + 1;
    }
    return mask;
}

bool MacroEntryNamesMacro(const char* entry) {
    const char* eq = std::strchr(entry, '=');
    if (!eq) return false;
    const char* dot = std::strchr(entry, '.');
    return !(dot && dot > eq);  // an action with a '.' is not a macro name line
}

uint32_t MacroEntryMask(const char* entry, const char* name) {
    return EntryBits(entry, name, strnlen(name, kMacroBaseNameLength));
}

MacroNaming MacroRequestName(uint32_t mask, const char* name, uint32_t unit, uint32_t value, int32_t fast,
                             char* out, uint32_t* param) {
    // Built with room to spare, then measured against what the request holds.
    char* suffixed = out;
    int length = static_cast<int>(strnlen(name, kMacroBaseNameLength));
    std::memcpy(suffixed, name, static_cast<size_t>(length));
    *param = value;
    if (unit > kMaxUnitSuffix) {
        suffixed[length] = '\0';
        return MacroNaming::UnitOutOfRange;
    }
    if (unit != 0 || (mask & kMacroUnitOneBit)) suffixed[length++] = kMacroVariations[unit + 2];

    char sign = '\0';
    if (fast < 0 || (fast == 0 && (value == 1 || value == 255))) {
        const bool up = fast < 0 ? value != 0 : value == 1;
        if (up && (mask & kMacroPlusBit)) sign = '+';
        if (!up && (mask & kMacroMinusBit)) sign = '-';
    } else if (fast > 0) {
        const bool up = static_cast<int8_t>(value) >= 0;
        if (up && (mask & kMacroFastUpBit)) {
            sign = '>';
            *param = 2;
        } else if (!up && (mask & kMacroFastDownBit)) {
            sign = '<';
            *param = 254;
        }
    }
    if (sign) suffixed[length++] = sign;
    if ((mask & kMacroPositionBits) && *param <= 9) {
        suffixed[length++] = '/';
        suffixed[length++] = static_cast<char>('0' + *param);
        *param = 0;
    }
    suffixed[length] = '\0';
    // The interface module takes at most this many characters after the
    // colon; a longer name would be some other macro, or none.
    return length > kMacroRequestNameMax ? MacroNaming::TooLong : MacroNaming::Named;
}

static_assert(kMacroRequestNameRoom >= kMacroBaseNameLength + 8, "room for a name with every suffix");

int MacroRequest(uint32_t mask, const char* name, uint32_t unit, uint32_t value, int32_t fast) {
    char suffixed[kMacroRequestNameRoom];
    uint32_t param;
    const MacroNaming naming = MacroRequestName(mask, name, unit, value, fast, suffixed, &param);
    if (naming == MacroNaming::UnitOutOfRange) {
        if (mask == 0) return 0;
        char why[32];
        std::snprintf(why, sizeof why, "unit %u out of range", static_cast<unsigned>(unit));
        return Refuse(suffixed, why);
    }

    char full[kFullNameSize + 8];
    std::snprintf(full, sizeof full, "%s:%s", g_settings.macroFilename, suffixed);
    const bool logIpc = (g_settings.LogFlags & kLogIPCwrites) != 0;
    if (g_settings.LogFlags & kLogMacroNames)
        LogLineF("Full macroname for decoded switch = \"%s\", mask = X%08X", full, mask);
    if (mask == 0) return 0;
    if (naming == MacroNaming::TooLong) return Refuse(suffixed, "name too long");

    if (logIpc && !variant::kIs32)
        LogLineF("Requesting macro \"%s\",%02X via offset 0D70:", full, static_cast<unsigned>(param));
    LoggedStateWrite(kMacroParamOffset, 4, &param);
    const int bytes = static_cast<int>(std::strlen(full)) + 1;
    if (logIpc && !variant::kIs32) LogLineF("... IPCwrite 0D70[%d] = %s", bytes, full);
    ExGenWriteStateData(kMacroNameOffset, static_cast<uint32_t>(bytes), full);
    if (logIpc && variant::kIs32)
        LogLineF("Requested macro \"%s\",%02X via offset 0D70", full, static_cast<unsigned>(param));
    return 1;
}

void MacroRefreshDue() {
    const uint32_t now = nowMs.load(std::memory_order_relaxed);
    if (now - s_macros.lastRefreshMs <= kMacroRefreshMs) return;
    s_macros.lastRefreshMs = now;
    const int result = MacroFileCheck(1);
    if (result < 0) return;
    const bool logNames = (g_settings.LogFlags & kLogMacroNames) != 0;
    auto refresh = [&](FunctionRow* rows) {
        for (FunctionRow* row = rows; row->name[0]; ++row) {
            row->macroMask = result == 1 ? MacroMask(row->name) : 0;
            if (logNames && row->macroMask)
                LogLineF("Macroflag mask for \"%s\" = %08X", row->name, row->macroMask);
        }
    };
    refresh(SwitchTable);
    refresh(EncoderTable);
}

void ForgetMacroNotices() { s_macros.notFoundPath[0] = '\0'; }

void ResetMacros() { s_macros = MacroState{}; }

}  // namespace corv
