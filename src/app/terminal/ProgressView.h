// What the terminal shows of an update while it runs, drawn from the update's events. On a
// terminal each drive has one live line, redrawn in place: its phase, the chunks written with a
// bar, the countdown of the restart wait, and at last its outcome. Through a pipe or into a file
// there is one plain line per phase change instead, without carriage returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "app/terminal/TerminalShell.h"
#include "update/UpdateEvents.h"

namespace terminal {

class ProgressView final : public update::UpdateListener {
public:
    // `tick`: the length of one tick, for the countdown's seconds.
    ProgressView(TerminalShell& shell, std::chrono::milliseconds tick);

    void OnDriveUpdateBegins(const update::DriveUpdateBegins& begins) override;
    void OnPhase(const update::PhaseBegins& phase) override;
    void OnChunkWritten(const update::ChunkWritten& chunk) override;
    void OnRestartTick(const update::RestartTick& tick) override;
    void OnDriveFlashed(const update::DriveFlashed& flashed) override;
    void OnDriveOutcome(const update::DriveOutcome& outcome) override;

    // "[#####...............]": `done` of `total` as a bar of `width` characters.
    static std::string Bar(std::uint32_t done, std::uint32_t total, int width = 20);
    // The words for a drive's outcome, e.g. "updated, reports UB12" or "failed at the commit".
    static std::string OutcomeText(const update::DriveOutcome& outcome);

private:
    // The drive's live line, or on a pipe a plain line.
    void Live(const std::string& state);
    void Plain(const std::string& state);
    // "drive N (identification): "; `squeezed`: the identification's padding squeezed.
    std::string Label(bool squeezed) const;

    TerminalShell& shell_;
    std::chrono::milliseconds tick_;
    // The drive being updated: the events between its begin and its outcome are its own.
    int drive_ = -1;
    std::string identification_;
};

}  // namespace terminal
