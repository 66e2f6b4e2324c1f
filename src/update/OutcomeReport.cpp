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
                   const drive::DriveCommands* failedCommand, const platform::MessageBox& box) {
    DriveOutcome outcome{drive, DriveResult::Failed};
    outcome.step = step;
    if (failedCommand != nullptr) {
        outcome.cdb = failedCommand->LastCdb();
        const drive::FixedSense sense = failedCommand->LastSense();
        outcome.sense = {sense.SenseKey(), sense.Asc(), sense.Ascq()};
    }
    outcome.message = box.text;
    events.OnDriveOutcome(outcome);
    shell.ShowMessage(box);
}

}  // namespace update
