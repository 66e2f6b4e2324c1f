// A Shell for the in-process run beside a guest's `mavrek --headless --yes`, answering as it
// does: the administrator prompt Yes, every other question No. Each box becomes the line the
// terminal mode prints for it, kept in `lines`. Ticks pass at once. It also hears the update's
// events, which decide the exit code.
#pragma once

#include <string>
#include <vector>

#include "platform/Shell.h"
#include "runlog/LogText.h"
#include "update/UpdateEvents.h"

namespace realkernel {

// The line a box becomes, without the answer the terminal mode adds to a question.
inline std::string BoxLine(const platform::MessageBox& box) {
    return runlog::CaptionOf(box) + ": " + runlog::OneLine(box.text);
}

class ConsoleShell final : public platform::Shell, public update::UpdateListener {
public:
    platform::MessageAnswer ShowMessage(const platform::MessageBox& box) override {
        platform::MessageAnswer answer = platform::MessageAnswer::Ok;
        if (box.buttons == platform::MessageButtons::YesNo) {
            answer = box.question == platform::Question::AdministratorRights ? platform::MessageAnswer::Yes
                                                                             : platform::MessageAnswer::No;
        }
        lines.push_back(BoxLine(box));
        return answer;
    }
    void OnRunEnded(const update::RunEnded& ended) override {
        switch (ended.outcome) {
            case update::RunOutcome::Updated:
            case update::RunOutcome::RevisionUnchanged: succeeded = true; return;
            case update::RunOutcome::Refused:
            case update::RunOutcome::Failed: failed = true; return;
            case update::RunOutcome::NothingMatched:
            case update::RunOutcome::Declined:
            case update::RunOutcome::BatteryTooLow: return;
        }
    }
    void ProcessMessages() override {}
    void WaitTicks(std::int32_t, const platform::TickReport& = {}) override {}
    void PrepareProgress() override {}
    void SetProgressPosition(int) override {}
    void AddDriveLine(std::string_view) override {}
    void SetDriveLine(int, std::string_view) override {}
    void SelectDriveLine(int index) override { selected = index; }
    int SelectedDriveLine() const override { return selected; }
    void FocusDriveList() override {}
    void SetDriveListVisible(bool) override {}
    void SetControlsVisible(bool visible) override { controlsVisible = visible; }
    void SetUpdateEnabled(bool enabled) override { updateEnabled = enabled; }
    void SetExitEnabled(bool) override {}
    void HideSystemMenu() override {}
    void ShowSystemMenu() override {}
    void RequestWindowClose() override { quit = true; }
    void RequestQuit() override { quit = true; }

    // The exit code of a headless run: 0 updated, 1 refused or failed, 2 nothing updated (a
    // question answered No included).
    int ExitCode() const { return succeeded ? 0 : failed ? 1 : 2; }

    std::vector<std::string> lines;
    int selected = -1;
    bool controlsVisible = true;
    bool updateEnabled = true;
    bool quit = false;
    bool succeeded = false;
    bool failed = false;
};

}  // namespace realkernel
