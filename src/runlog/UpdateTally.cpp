/*
 * Builds the UpdateTally from the update's events alone. Each handler only sets flags, appends or
 * counts, and nothing here clears them, so a flag once set stays set for the run.
 */
#include "runlog/UpdateTally.h"

#include "runlog/OutcomeText.h"

namespace runlog {

void TallyKeeper::OnDriveFlashed(const update::DriveFlashed& flashed) {
    // insert reports whether the drive is new, so a drive flashed twice counts once.
    if (flashed_.insert(flashed.drive).second) ++tally_.drivesFlashed;
}

void TallyKeeper::OnDriveOutcome(const update::DriveOutcome& outcome) {
    using update::DriveResult;
    switch (outcome.result) {
        case DriveResult::RevisionUnchanged: tally_.revisionsUnchanged.push_back(RevisionUnchangedLine(outcome)); return;
        case DriveResult::Declined: tally_.declined = true; return;
        case DriveResult::Refused:
        case DriveResult::Failed: tally_.failed = true; return;
        case DriveResult::Updated:
        // Updated and Interrupted leave the tally as it is.
        case DriveResult::Interrupted: return;
    }
}

void TallyKeeper::OnRunEnded(const update::RunEnded& ended) {
    using update::RunOutcome;
    switch (ended.outcome) {
        case RunOutcome::Updated:
        case RunOutcome::RevisionUnchanged: tally_.succeeded = true; return;
        case RunOutcome::NothingMatched: tally_.nothingMatched = true; return;
        case RunOutcome::Refused:
        case RunOutcome::Failed: tally_.failed = true; return;
        case RunOutcome::Declined:
        case RunOutcome::BatteryTooLow: return;
    }
}

}  // namespace runlog
