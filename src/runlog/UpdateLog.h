// The run's log of the update's events: the drives found, a drive in use at start-up, Update
// pressed, the sleep hold, each drive's begin, phases and some chunks, a revision unchanged.
#pragma once

#include "runlog/RunLog.h"
#include "update/UpdateEvents.h"

namespace runlog {

class UpdateLog final : public update::UpdateListener {
public:
    explicit UpdateLog(RunLog& log) : log_(log) {}

    void OnDriveFound(const update::DriveFound& found) override;
    void OnDriveInUseAtStartup(const update::DriveInUseAtStartup& inUse) override;
    void OnUpdateStarted() override;
    void OnSleepHold(const update::SleepHoldTaken& hold) override;
    void OnDriveUpdateBegins(const update::DriveUpdateBegins& begins) override;
    void OnPhase(const update::PhaseBegins& phase) override;
    void OnChunkWritten(const update::ChunkWritten& chunk) override;
    void OnDriveOutcome(const update::DriveOutcome& outcome) override;
    void OnPowerChecked(const update::PowerChecked& power) override;
    void OnDrivePlan(const update::DrivePlan& plan) override;
    void OnCheckEnded(const update::CheckEnded& ended) override;

private:
    RunLog& log_;
    bool updateStarted_ = false;
};

}  // namespace runlog
