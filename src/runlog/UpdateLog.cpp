/*
 * Turns the update's events into log lines, leaving some out: Update pressed is written once,
 * chunks are thinned, and among drive outcomes only an unchanged revision gets a line. Text taken
 * from the events passes through PrintableText before it is written. The lines after the sleep
 * hold and at the end of a check are flushed at once, instead of waiting for the writer's own
 * pace.
 */
#include "runlog/UpdateLog.h"

#include "runlog/LogText.h"
#include "runlog/OutcomeText.h"

namespace runlog {

void UpdateLog::OnDriveFound(const update::DriveFound& found) {
    log_.Write("drive " + std::to_string(found.index) + " at adapter " + std::to_string(found.adapter) + " target " +
               std::to_string(found.target) + ": \"" + PrintableText(found.inquiry) + "\"");
}

void UpdateLog::OnDriveInUseAtStartup(const update::DriveInUseAtStartup& inUse) {
    log_.Write("drive " + std::to_string(inUse.drive) + " is in use (" + PrintableText(inUse.reason) +
               "): its identity was not written back, nothing more is sent to it, and its update will be refused");
}

void UpdateLog::OnUpdateStarted() {
    // Later starts in the same run add no second line.
    if (updateStarted_) return;
    updateStarted_ = true;
    log_.Write("Update pressed");
}

void UpdateLog::OnSleepHold(const update::SleepHoldTaken& hold) {
    if (hold.held) {
        log_.Write("sleep and shutdown held off until the drives are done with: " + PrintableText(hold.note));
    } else {
        log_.Write("sleep and shutdown not held off (" + PrintableText(hold.note) + "); the update goes on");
    }
    // Flushed so this line is written now, not at the writer's next turn.
    log_.Flush();
}

void UpdateLog::OnDriveUpdateBegins(const update::DriveUpdateBegins& begins) {
    log_.Write("update of drive " + std::to_string(begins.drive) + " begins");
}

void UpdateLog::OnPhase(const update::PhaseBegins& phase) {
    log_.Write("update of drive " + std::to_string(phase.drive) + ": " + update::PhaseName(phase.phase));
}

void UpdateLog::OnChunkWritten(const update::ChunkWritten& chunk) {
    // The first and the last chunk, and every tenth between: enough to see where a run stopped.
    if (chunk.chunk != 1 && chunk.chunk != chunk.count && chunk.chunk % 10 != 0) return;
    log_.Write("update of drive " + std::to_string(chunk.drive) + ": chunk " + std::to_string(chunk.chunk) + " of " +
               std::to_string(chunk.count) + " written");
}

void UpdateLog::OnDriveOutcome(const update::DriveOutcome& outcome) {
    // Other results give no line here.
    if (outcome.result != update::DriveResult::RevisionUnchanged) return;
    log_.Write("drive " + std::to_string(outcome.drive) + ": " + RevisionUnchangedLine(outcome));
}

void UpdateLog::OnPowerChecked(const update::PowerChecked& power) { log_.Write("check: " + PowerLine(power)); }

void UpdateLog::OnDrivePlan(const update::DrivePlan& plan) {
    log_.Write("check: " + DriveLabel(plan) + ": " + PlanLine(plan));
}

void UpdateLog::OnCheckEnded(const update::CheckEnded& ended) {
    log_.Write("check ended: " + std::to_string(ended.wouldUpdate) + " drive(s) would be updated; nothing was written");
    log_.Flush();
}

}  // namespace runlog
