// The macro index listing: every switch and encoder function with its macro
// base name, whether it has a built-in behaviour, and which macros the
// user's macro file defines for it, as "HalvexmacroIndex.csv" beside the
// settings file. A help for writing macro files; rewritten at each start.
#pragma once

namespace corv {

void MacroIndexWrite();

}  // namespace corv
