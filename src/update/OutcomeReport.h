// A drive's update that ends in a refusal or a failure: its typed outcome is told to the
// listeners first, then its box is shown, so that a run that ends while the box waits for
// anyone keeps its record.
#pragma once

#include <cstdint>
#include <optional>

#include "drive/CommandOutcome.h"
#include "messages/MessageTable.h"
#include "platform/Shell.h"
#include "update/UpdateEvents.h"

namespace update {

void ReportRefusal(UpdateListener& events, platform::Shell& shell, int drive, Refusal refusal,
                   const platform::MessageBox& box);

// `failedCommand`: what became of the command that failed (its CDB, sense and category go into
// the outcome), or none when the step failed without a command of its own failing.
void ReportFailure(UpdateListener& events, platform::Shell& shell, int drive, FailedStep step,
                   const std::optional<drive::CommandOutcome>& failedCommand, const platform::MessageBox& box);

}  // namespace update
