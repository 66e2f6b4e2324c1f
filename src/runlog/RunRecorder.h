// Records a run, whatever its front end: it sits between the logic and the front end's Shell,
// passing every call through, sees every command the transport sends, and listens to the
// update's events. It writes the run's log (program and release, ASPI library, drives found,
// commands, messages with their answers, waits, phases, the ASPI layer's explanations) and one
// history line per drive the update flashed or tried to. It also keeps the tally from which the
// terminal front end takes its exit code. What happened to a drive is taken from the events
// alone, never from a message's text or a widget call.
//
// Nothing it does can stop a run: a log or history that cannot be written is told once on the
// error stream and left.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "drive/CommandObserver.h"
#include "platform/Shell.h"
#include "runlog/History.h"
#include "runlog/ReleaseSource.h"
#include "runlog/RunLog.h"
#include "update/UpdateEvents.h"

namespace update {
class Updater;
struct UpdaterOptions;
}

namespace runlog {

// How the update went, as far as it got.
struct UpdateTally {
    bool updateStarted = false;
    int drivesFlashed = 0;      // flashed and identified again
    // Drives flashed that came back still reporting a revision other than the target, each
    // with the line that says so.
    std::vector<std::string> revisionsUnchanged{};
    bool succeeded = false;     // every matched drive was flashed
    bool declined = false;      // a question was answered No during the update
    bool nothingMatched = false;
    bool failed = false;        // a drive's update was refused or failed
};

class RunRecorder final : public platform::Shell, public drive::CommandObserver, public update::UpdateListener {
public:
    // `historyFile` empty: no history. `explanationsOut`: where the ASPI layer's explanations
    // go besides the log (the terminal, or standard error for the window); may be nullptr.
    RunRecorder(RunLog& log, std::filesystem::path historyFile, std::ostream& errors, std::ostream* explanationsOut);

    // The front end's own Shell, which every call is passed to. Set before any call.
    void SetShell(platform::Shell& shell) { shell_ = &shell; }
    // Told the run's start stamp, which names its attempts in the history, as Watch makes it
    // (the single-instance lock records it for the history to find the running run).
    void OnRunStart(std::function<void(const std::string&)> told) { runStarted_ = std::move(told); }
    // The logic being recorded; writes the head of the log. Call before the start-up
    // preparation runs.
    void Watch(const update::Updater& updater, std::string_view frontEnd);
    // The release comes from a bundle: the log's head says so, and every history line names it.
    // Call before Watch.
    void SetReleaseSource(ReleaseSource source) { releaseSource_ = std::move(source); }
    // The logic is about to go away: its last explanations are taken and an update that did
    // not reach its last message is recorded as interrupted. Later calls see no logic.
    void Detach();
    // A line of the front end's own.
    void Note(std::string_view line);
    // The end of the run: Detach, then the closing line; the log is closed.
    void Finish(std::string_view outcome);

    const UpdateTally& Tally() const { return tally_; }

    // platform::Shell
    platform::MessageAnswer ShowMessage(const platform::MessageBox& box) override;
    void ProcessMessages() override { shell_->ProcessMessages(); }
    void WaitTicks(std::int32_t ticks, const platform::TickReport& eachTick = {}) override;
    void PrepareProgress() override { shell_->PrepareProgress(); }
    void SetProgressPosition(int position) override { shell_->SetProgressPosition(position); }
    void AddDriveLine(std::string_view text) override { shell_->AddDriveLine(text); }
    void SetDriveLine(int index, std::string_view text) override;
    void SelectDriveLine(int index) override { shell_->SelectDriveLine(index); }
    int SelectedDriveLine() const override { return shell_->SelectedDriveLine(); }
    void FocusDriveList() override { shell_->FocusDriveList(); }
    void SetDriveListVisible(bool visible) override { shell_->SetDriveListVisible(visible); }
    void SetControlsVisible(bool visible) override { shell_->SetControlsVisible(visible); }
    void SetUpdateEnabled(bool enabled) override { shell_->SetUpdateEnabled(enabled); }
    void SetExitEnabled(bool enabled) override { shell_->SetExitEnabled(enabled); }
    void HideSystemMenu() override { shell_->HideSystemMenu(); }
    void ShowSystemMenu() override { shell_->ShowSystemMenu(); }
    void RequestWindowClose() override;
    void RequestQuit() override;

    // drive::CommandObserver
    void CommandExecuted(const aspi::SRB_ExecSCSICmd& block, bool completed,
                         std::chrono::steady_clock::time_point started,
                         std::chrono::steady_clock::time_point ended) override;

    // update::UpdateListener
    void OnDriveFound(const update::DriveFound& found) override;
    void OnDriveInUseAtStartup(const update::DriveInUseAtStartup& inUse) override;
    void OnUpdateStarted() override;
    void OnSleepHold(const update::SleepHoldTaken& hold) override;
    void OnDriveUpdateBegins(const update::DriveUpdateBegins& begins) override;
    void OnPhase(const update::PhaseBegins& phase) override;
    void OnChunkWritten(const update::ChunkWritten& chunk) override;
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

    Attempt* AttemptOf(int drive);
    void Conclude(const std::string& result, const std::string& message);
    void NoteLeftOutDrives();
    void AppendToHistory(const std::vector<HistoryEntry>& entries);
    void NoteLibraryProblem();
    std::string FamilyText() const;
    std::string FirmwareText() const;
    void TakeExplanations();

    RunLog& log_;
    std::filesystem::path historyFile_;
    std::ostream& errors_;
    std::ostream* explanationsOut_;
    platform::Shell* shell_ = nullptr;
    const update::Updater* updater_ = nullptr;
    std::vector<Attempt> attempts_;
    std::size_t explanationsSeen_ = 0;
    UpdateTally tally_;
    std::string runStart_;  // names the attempts of this run in the history
    std::optional<ReleaseSource> releaseSource_;
    std::function<void(const std::string&)> runStarted_;
    bool leftOutNoted_ = false;
    bool historyFailed_ = false;
    bool libraryProblemNoted_ = false;
    bool finished_ = false;
};

// What a front end hands its logic: the front end's own Shell, or `recorder` in front of it
// (then set to pass every call on to it); and the options with `recorder` watching the
// commands and taking the ASPI layer's explanations.
platform::Shell& RecordedShell(platform::Shell& frontEnd, RunRecorder* recorder);
update::UpdaterOptions RecordedOptions(update::UpdaterOptions options, RunRecorder* recorder);

}  // namespace runlog
