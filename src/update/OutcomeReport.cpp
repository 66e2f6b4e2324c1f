/*
 * Builds the typed DriveOutcome for a refused or failed drive, hands it to the listener, then
 * shows the message box.
 */
#include "update/OutcomeReport.h"

namespace update {

void ReportRefusal(UpdateListener& events, platform::Shell& shell, int drive, Refusal refusal,
                   const platform::MessageBox& box) {
    DriveOutcome outcome{drive, DriveResult::Refused};
    outcome.refusal = refusal;
    outcome.message = box.text;
    events.OnDriveOutcome(outcome);
    shell.ShowMessage(box);
}

void ReportFailure(UpdateListener& events, platform::Shell& shell, int drive, FailedStep step,
                   const std::optional<drive::CommandOutcome>& failedCommand, const platform::MessageBox& box) {
    DriveOutcome outcome{drive, DriveResult::Failed};
    outcome.step = step;
    // With no failed command, cdb stays empty, sense stays all zero and category stays unset.
    if (failedCommand) {
        outcome.cdb = failedCommand->cdb;
        const drive::FixedSense& sense = failedCommand->sense;
        // Only the key, ASC and ASCQ are kept from the fixed-format sense.
        outcome.sense = {sense.SenseKey(), sense.Asc(), sense.Ascq()};
        outcome.category = failedCommand->category;
    }
    outcome.message = box.text;
    events.OnDriveOutcome(outcome);
    shell.ShowMessage(box);
}

}  // namespace update
