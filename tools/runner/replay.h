// Replaying a driver log on the simulation: the devices the log names are
// plugged in as virtual panels when the log saw them come, and each
// device's messages are fed at their logged times, moved onto the run's
// virtual clock. When the log also holds the driver's writes and controls,
// the replay's own are compared with them, in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "logread.h"

namespace runner {

struct ReplayReport {
    size_t messages = 0;            // messages fed
    size_t devices = 0;             // devices they came from
    size_t unplaced = 0;            // devices with messages the log never named (fed to a stand-in panel)
    size_t quietCut = 0;            // stretches of more than a minute without a line, shortened to a minute
    size_t logged = 0, matched = 0, differ = 0;
    std::vector<std::string> differences;  // the first few, each a line or two, with times
};

// What the log is, one line: "read 812 lines of a 64-bit build log: 96
// messages (Raw dumps) of 1 device, 12 writes and controls; 0 lines skipped".
std::string DescribeLog(const DriverLog& log, const std::string& name);

// Plays the log's bus events in the session. The driver is started here
// unless the session already runs it (a scenario ran first); devices the log
// found at start are then plugged in before it starts. After the last event
// the run goes on until the log's last line, and a second more. The session
// is finished (MyEnder) before the comparison.
bool Replay(Session& session, const DriverLog& log, ReplayReport* report, std::string* error);

// The result line and the first differences:
//   replay: N messages from D devices; writes and controls: L logged, M matched, X differ
std::string ReplaySummary(const ReplayReport& report);

// The logged calls matched in order against the replay's: a logged call
// matches the first equal one among the next few the replay made, and the
// replay's calls it skipped stay for later ones. Fills logged, matched,
// differ and the first differences.
void CompareCalls(const std::vector<LoggedCall>& logged, const std::vector<LoggedCall>& made, ReplayReport* report);

}  // namespace runner
