// The record's own lines for a drive's outcome, the same in the log, the history and the
// terminal's summary.
#pragma once

#include <string>

#include "platform/Shell.h"
#include "update/UpdateEvents.h"

namespace runlog {

// A drive flashed that still reports another revision than the target's.
std::string RevisionUnchangedLine(const update::DriveOutcome& outcome);

// A declined question: the question and the answer given.
std::string DeclinedLine(platform::Question question);

}  // namespace runlog
