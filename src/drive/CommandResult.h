// What became of a command, in the categories the program decides on: the drive answered
// GOOD; the drive answered CHECK CONDITION and said why in its sense data; or no answer of
// the drive came back at all (aborted, timed out, a host adapter error, no device, a layer that
// is gone, a command never sent). Only the second carries sense data worth reading.
#pragma once

#include "protocol/ResultCategory.h"

namespace drive {

enum class CommandResult { Good, CheckCondition, TransportFailure };

// From the category the command's statuses and sense make (protocol::CategoryOf).
CommandResult ResultOf(protocol::ResultCategory category);

}  // namespace drive
