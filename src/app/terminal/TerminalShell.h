// The Shell of the headless mode: the window's controls kept in memory, every message box one
// line on the terminal's error stream, questions answered from the command line's flags, and
// real ticks. The progress is not drawn from the window's bar: ProgressView draws it from the
// update's events, through ShowLive and PrintLine.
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

    // `isTerminal`: `out` is a terminal, where a live line can be redrawn in place.
    // `pumpEvents` lets other parts of the program answer while the logic waits (the
    // single-instance guard).
    TerminalShell(std::ostream& out, bool isTerminal, Answers answers, std::chrono::milliseconds tick = kTick,
                  std::function<void()> pumpEvents = {});

    // A line of the program's own, after any live line.
    void PrintLine(std::string_view line);
    // On a terminal: `line` replaces the live line in place (back to its start, the text, the
    // rest cleared). Elsewhere nothing: a pipe or a file gets whole lines only.
    void ShowLive(std::string_view line);
    // Ends the live line where it stands, so that the next output starts a line of its own.
    void EndLiveLine();
    bool IsTerminal() const { return isTerminal_; }

    // Told once, with the reason, when a write to `out` fails (a closed pipe, a full disk):
    // from then on the terminal output is lost and the run goes on without it.
    void OnOutputLost(std::function<void(const std::string&)> told) { outputLost_ = std::move(told); }

    bool QuitRequested() const { return quitRequested_; }
    bool UpdateEnabled() const { return updateEnabled_; }
    const std::vector<std::string>& DriveLines() const { return driveLines_; }

    // platform::Shell
    platform::MessageAnswer ShowMessage(const platform::MessageBox& box) override;
    void ProcessMessages() override;
    void WaitTicks(std::int32_t ticks, const platform::TickReport& eachTick = {}) override;
    void PrepareProgress() override {}
    void SetProgressPosition(int) override {}
    void AddDriveLine(std::string_view text) override;
    void SetDriveLine(int index, std::string_view text) override;
    void SelectDriveLine(int index) override;
    int SelectedDriveLine() const override { return selected_; }
    void FocusDriveList() override {}
    void SetDriveListVisible(bool) override {}
    void SetControlsVisible(bool) override {}
    void SetUpdateEnabled(bool enabled) override { updateEnabled_ = enabled; }
    void SetExitEnabled(bool) override {}
    void HideSystemMenu() override {}
    void ShowSystemMenu() override {}
    void RequestWindowClose() override { quitRequested_ = true; }
    void RequestQuit() override { quitRequested_ = true; }

private:
    platform::MessageAnswer Answer(const platform::MessageBox& box, std::string* note) const;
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
    bool updateEnabled_ = false;
    bool quitRequested_ = false;
    bool liveLineOpen_ = false;
};

}  // namespace terminal
