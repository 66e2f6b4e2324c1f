// The update history's writer: one line per drive the update flashed or tried to, from the
// update's events alone, never from a message's text or a widget call. A drive's attempt is on
// disk from its first chunk on (as started), so that a run killed during the download still
// shows; its end is written when the drive's update ends, or with the run's end for a drive
// flashed before it. Each line also goes into the run's log.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "runlog/History.h"
#include "runlog/ReleaseSource.h"
#include "runlog/RunLog.h"
#include "update/UpdateEvents.h"

namespace runlog {

class HistoryWriter final : public update::UpdateListener {
public:
    // `file` empty: no history, only the log's lines. A history that cannot be written is told
    // once on `errors`; later lines are still tried.
    HistoryWriter(RunLog& log, std::filesystem::path file, std::ostream& errors)
        : log_(log), file_(std::move(file)), errors_(errors) {}

    // The run's start stamp, which names its attempts. Set before the update starts.
    void SetRun(std::string runStart) { runStart_ = std::move(runStart); }
    // The release came from a bundle: every line names it.
    void SetReleaseSource(ReleaseSource source) { releaseSource_ = std::move(source); }
    // The run ends here: a drive whose update did not reach its end is recorded as interrupted.
    void EndRun();

    void OnDriveUpdateBegins(const update::DriveUpdateBegins& begins) override;
    void OnPhase(const update::PhaseBegins& phase) override;
    void OnDriveFlashed(const update::DriveFlashed& flashed) override;
    void OnDriveOutcome(const update::DriveOutcome& outcome) override;
    void OnRunEnded(const update::RunEnded& ended) override;

private:
    struct Attempt {
        int drive = 0;
        HistoryEntry entry;
        bool downloadStarted = false;
        bool flashed = false;
        std::string unchanged;  // flashed, but the revision read back is not the target's
        bool endedItself = false;  // declined, refused or failed: its own result, flashed or not
        bool concluded = false;
    };

    // How the attempts not yet written end: the result, its message, and for a refused or
    // failed drive, the outcome that tells why.
    struct Ending {
        HistoryResult result = HistoryResult::Interrupted;
        std::string message;
        const update::DriveOutcome* outcome = nullptr;
    };

    Attempt* AttemptOf(int drive);
    void Conclude(const Ending& ending);
    void Append(const std::vector<HistoryEntry>& entries);

    RunLog& log_;
    std::filesystem::path file_;
    std::ostream& errors_;
    std::string runStart_;
    std::optional<ReleaseSource> releaseSource_;
    std::vector<Attempt> attempts_;
    bool failed_ = false;
};

}  // namespace runlog
