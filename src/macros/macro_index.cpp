/*
 * Writes a CSV listing of the functions in SwitchTable and EncoderTable, one row each.
 * MacroIndexWrite has the macro section loaded first, because MacroMask answers from that shared
 * buffer; WriteRows then fetches each row's mask and FormatLine spells its bits out as characters.
 */
#include "macros/macro_index.h"

#include <cstdio>

#include "base/settings.h"
#include "base/module.h"
#include "tables/encoder_table.h"
#include "tables/switch_table.h"
#include "macros/macros.h"
#include "platform/platform.h"

namespace corv {
namespace {

constexpr char kIndexFileName[] = "HalvexmacroIndex.csv";
constexpr int kIndexLineSize = 128;

// One function's line: class, number, base name, built-in?, in the file?,
// then the variations the file defines.
int FormatLine(char* line, const char* classCode, const FunctionRow& row, uint32_t mask, bool positions) {
    int n = std::snprintf(line, kIndexLineSize, "%s,%d,%.*s,%c,%c", classCode, static_cast<int>(row.id),
                          kMacroBaseNameLength, row.name, row.kind != FunctionKind::MacroOnly ? 'Y' : 'N',
                          mask != 0 ? 'Y' : 'N');
    if (mask & (kMacroVariationBits | kMacroPositionBits)) line[n++] = ',';
    // Starts at bit 1: bit 0 stands for the plain macro without a variation, which the Y before it
    // already covers.
    for (int bit = 1; bit < kMacroVariationCount; ++bit)
        if (mask & (1u << bit)) line[n++] = kMacroVariations[bit];
    if (positions && (mask & kMacroPositionBits)) {
        line[n++] = '/';
        // With positions 0 and 3 defined this gives "/03".
        for (int d = 0; d < 10; ++d)
            if (mask & (1u << (kMacroPositionShift + d))) line[n++] = static_cast<char>('0' + d);
    }
    // No terminator follows the line end; the returned length alone bounds the write.
    line[n++] = '\r';
    line[n++] = '\n';
    return n;
}

void WriteRows(plat::FileHandle file, const FunctionRow* rows, const char* classCode, bool positions) {
    char line[kIndexLineSize + 32];
    // An empty name ends the table.
    for (const FunctionRow* row = rows; row->name[0]; ++row) {
        const int n = FormatLine(line, classCode, *row, MacroMask(row->name), positions);
        plat::FileWrite(file, line, static_cast<uint32_t>(n));
    }
}

}  // namespace

void MacroIndexWrite() {
    // Called with 0, a file it reads is not remembered as loaded, so a later refresh does not take
    // it for unchanged. A missing file empties the buffer, and each row then shows N.
    MacroFileCheck(0);
    char path[kPathMax + sizeof kIndexFileName];
    PathBesideSettings(kIndexFileName, path, sizeof path);
    plat::FileHandle file = plat::FileCreateAlways(path);
    if (!file) return;

    char line[kIndexLineSize];
    int n = std::snprintf(line, sizeof line,
                          "Class,Type,Macro Basename,Supported?,In file \"%s.mcro\"?,Variations\r\n\r\n",
                          g_settings.macroFilename);
    plat::FileWrite(file, line, static_cast<uint32_t>(n));
    WriteRows(file, SwitchTable, "02", true);
    plat::FileWrite(file, "\r\n", 2);
    WriteRows(file, EncoderTable, "03", false);
    plat::FileClose(file);
}

}  // namespace corv
