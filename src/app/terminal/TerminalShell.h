// The Shell of the headless mode: the window's controls kept in memory, every message box one
// line on the terminal's error stream, questions answered from the command line's flags, real
// ticks, and the progress bar drawn as text.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Shell.h"

namespace terminal {

struct Answers {
    bool yes = false;             // the administrator prompt
    bool allowReinstall = false;  // the same version again
    bool allowOlder = false;      // an older version
};

class TerminalShell final : public platform::Shell {
public:
    static constexpr std::chrono::milliseconds kTick{1000};

    // `isTerminal`: `out` is a terminal, where the progress is one line redrawn in place;
    // otherwise a line is written at each tenth of the bar's range. `pumpEvents` lets other
    // parts of the program answer while the logic waits (the single-instance guard).
    TerminalShell(std::ostream& out, bool isTerminal, Answers answers, std::chrono::milliseconds tick = kTick,
                  std::function<void()> pumpEvents = {});

    // A line of the program's own, after any progress line.
    void PrintLine(std::string_view line);

    // Told once, with the reason, when a write to `out` fails (a closed pipe, a full disk):
    // from then on the terminal output is lost and the run goes on without it.
    void OnOutputLost(std::function<void(const std::string&)> told) { outputLost_ = std::move(told); }

    bool QuitRequested() const { return quitRequested_; }
    bool ControlsVisible() const { return controlsVisible_; }
    bool UpdateEnabled() const { return updateEnabled_; }
    const std::vector<std::string>& DriveLines() const { return driveLines_; }

    // platform::Shell
    platform::MessageAnswer ShowMessage(const platform::MessageBox& box) override;
    void ProcessMessages() override;
    void WaitTicks(std::int32_t ticks) override;
    void PrepareProgress() override;
    void SetProgressPosition(int position) override;
    void AddDriveLine(std::string_view text) override;
    void SetDriveLine(int index, std::string_view text) override;
    void SelectDriveLine(int index) override;
    int SelectedDriveLine() const override { return selected_; }
    void FocusDriveList() override {}
    void SetDriveListVisible(bool) override {}
    void SetControlsVisible(bool visible) override { controlsVisible_ = visible; }
    void SetUpdateEnabled(bool enabled) override { updateEnabled_ = enabled; }
    void SetExitEnabled(bool) override {}
    void HideSystemMenu() override {}
    void ShowSystemMenu() override {}
    void RequestWindowClose() override { quitRequested_ = true; }
    void RequestQuit() override { quitRequested_ = true; }

private:
    platform::MessageAnswer Answer(const platform::MessageBox& box, std::string* note) const;
    void DrawProgress();
    void EndProgressLine();
    void CheckOutput();

    std::ostream& out_;
    bool isTerminal_;
    Answers answers_;
    std::chrono::milliseconds tick_;
    std::function<void()> pumpEvents_;
    std::function<void(const std::string&)> outputLost_;
    bool outputLostTold_ = false;

    std::vector<std::string> driveLines_;
    int selected_ = -1;
    bool controlsVisible_ = false;
    bool updateEnabled_ = false;
    bool quitRequested_ = false;

    int progressMaximum_ = 100;
    int progress_ = 0;
    int lastTenthShown_ = 0;
    bool progressLineOpen_ = false;
};

}  // namespace terminal
