// corvane-sim --check: the settings file and its macro file read as the
// driver reads them, every line the driver will ignore, correct or read
// otherwise than it looks named with its place. The driver's own code does
// the reading (on copies in a folder of the check's own), so the check
// cannot drift from it; the user's folder is never written.
#pragma once

#include <string>
#include <vector>

namespace runner {

enum class CheckLevel { Error, Warning, Note };

struct CheckFinding {
    std::string file;  // the file's name, without its folder
    int line = 0;
    CheckLevel level = CheckLevel::Note;
    std::string text;
};

struct CheckOptions {
    std::string dir;
    bool withAircraft = false;
    std::string aircraft;  // the title, with withAircraft
};

struct CheckReport {
    bool readable = true;   // false: the folder or a file could not be read (why says so)
    std::string why;
    std::vector<CheckFinding> findings;  // settings file first, each file in line order
    int files = 0;                       // files read
    std::vector<std::string> summary;    // with an aircraft: the section, macro file and values in force
};

CheckReport CheckFolder(const CheckOptions& options);

// "FILE:LINE: level: text" lines, then the summary; the text corvane-sim
// prints.
std::string FormatCheck(const CheckReport& report);

// 0 without errors or warnings, 1 with, 2 when the files could not be read.
int CheckExitCode(const CheckReport& report);

// One finding as printed.
std::string FormatFinding(const CheckFinding& finding);

}  // namespace runner
