// `--json`: the update's events as JSON Lines, one object per line on standard output, for
// scripts and fleet tools. Every object carries "schema" (kEventSchema) and "event"; the
// format is documented in docs/json-events.md. A failing output never stops an update: the
// first failure is told once and the events after it are dropped.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "runlog/ReleaseSource.h"
#include "update/UpdateEvents.h"

namespace terminal {

// Raised only when a field changes meaning or goes away; new fields and events keep it.
inline constexpr int kEventSchema = 1;

class JsonEvents final : public update::UpdateListener {
public:
    explicit JsonEvents(std::ostream& out);

    // Told once, with the reason, when a write to the output fails.
    void OnOutputLost(std::function<void(const std::string&)> told) { outputLost_ = std::move(told); }

    void OnDriveFound(const update::DriveFound& found) override;
    void OnPreparation(update::Preparation preparation) override;
    void OnUpdateStarted() override;
    void OnDriveUpdateBegins(const update::DriveUpdateBegins& begins) override;
    void OnPhase(const update::PhaseBegins& phase) override;
    void OnChunkWritten(const update::ChunkWritten& chunk) override;
    void OnRestartTick(const update::RestartTick& tick) override;
    void OnDriveFlashed(const update::DriveFlashed& flashed) override;
    void OnDriveOutcome(const update::DriveOutcome& outcome) override;
    void OnRunEnded(const update::RunEnded& ended) override;
    void OnPowerChecked(const update::PowerChecked& power) override;
    void OnDrivePlan(const update::DrivePlan& plan) override;
    void OnCheckEnded(const update::CheckEnded& ended) override;

    // Before any drive event of a run with --release: where its release came from, or why the
    // bundle was refused (then no drive event follows).
    void Release(const runlog::ReleaseSource& source);
    void ReleaseRefused(const std::string& bundle, const std::string& fault, const std::string& reason);
    // A refusal before any drive is touched, as the `error` event of every mode words it.
    void Error(const std::string& error, const std::string& message);

    // A CD/DVD drive past the eighth, which the program leaves alone: told after the preparation.
    void DriveLeftOut(int adapter, int target);

    // The last line of a headless run: its exit code, the summary line and the log's path.
    void Finished(int exitCode, const std::string& summary, const std::string& logPath);

private:
    class Line;
    void Write(const Line& line);

    std::ostream& out_;
    std::function<void(const std::string&)> outputLost_;
    bool lost_ = false;
};

}  // namespace terminal
