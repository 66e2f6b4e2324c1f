// The run's log of what passes between the logic and the front end's own Shell: every message
// with its answer, waits, drive lines set, the close and quit requests; and the ASPI layer's
// notes (the library that did not load, drives left out, the layer's explanations), taken at
// each message and when the logic goes. Every call is passed through unchanged.
#pragma once

#include <cstddef>
#include <ostream>
#include <string_view>

#include "platform/Shell.h"
#include "runlog/RunLog.h"

namespace drive {
class AspiTransport;
}

namespace runlog {

class MessageLog final : public platform::Shell {
public:
    // `explanationsOut`: where the layer's notes go besides the log; may be nullptr.
    MessageLog(RunLog& log, std::ostream* explanationsOut) : log_(log), explanationsOut_(explanationsOut) {}

    // The front end's own Shell, which every call is passed to. Set before any call.
    void SetShell(platform::Shell& shell) { shell_ = &shell; }
    // The transport whose layer notes are taken from now on; Forget before it goes away.
    void TakeNotesOf(const drive::AspiTransport& transport) { transport_ = &transport; }
    // Takes the last notes, then no more.
    void Forget();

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

private:
    void TakeNotes();
    void NoteLibraryProblem();
    void NoteLeftOutDrives();
    void Tell(const std::string& line);

    RunLog& log_;
    std::ostream* explanationsOut_;
    platform::Shell* shell_ = nullptr;
    const drive::AspiTransport* transport_ = nullptr;
    std::size_t explanationsSeen_ = 0;
    bool leftOutNoted_ = false;
    bool libraryProblemNoted_ = false;
};

}  // namespace runlog
