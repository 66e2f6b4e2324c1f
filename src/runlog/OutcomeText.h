// The record's own lines for a drive's outcome, the same in the log, the history and the
// terminal's summary; and a check's lines, the same in the log and on the terminal.
#pragma once

#include <string>

#include "platform/Shell.h"
#include "update/UpdateEvents.h"

namespace runlog {

// A drive flashed that still reports another revision than the target's.
std::string RevisionUnchangedLine(const update::DriveOutcome& outcome);

// A declined question: the question and the answer given.
std::string DeclinedLine(platform::Question question);

// A check's words for what the update would do to a drive, e.g. "would update UB10 -> UB12".
std::string PlanLine(const update::DrivePlan& plan);
// "drive N (adapter:target identification)", the drive a plan line is about.
std::string DriveLabel(const update::DrivePlan& plan);
// A check's words for the power found, and whether the power rule would refuse the update.
std::string PowerLine(const update::PowerChecked& power);

}  // namespace runlog
