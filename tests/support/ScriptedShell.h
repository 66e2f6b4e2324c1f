// A Shell for tests: records what the logic shows and does to the window, answers message
// boxes from a script, and fails the test on a box the script did not expect.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/Shell.h"

namespace testing_support {

class ScriptedShell : public platform::Shell {
public:
    ~ScriptedShell() override;

    // The next box must show `text`; it is answered with `answer`.
    ScriptedShell& Expect(std::string text, platform::MessageAnswer answer = platform::MessageAnswer::Ok);

    platform::MessageAnswer ShowMessage(const platform::MessageBox& box) override;
    void ProcessMessages() override;
    void WaitTicks(std::int32_t ticks, const platform::TickReport& eachTick = {}) override;
    void PrepareProgress() override;
    void SetProgressPosition(int position) override;
    void AddDriveLine(std::string_view text) override;
    void SetDriveLine(int index, std::string_view text) override;
    void SelectDriveLine(int index) override;
    int SelectedDriveLine() const override { return selected; }
    void FocusDriveList() override;
    void SetDriveListVisible(bool visible) override { driveListVisible = visible; }
    void SetControlsVisible(bool visible) override { controlsVisible = visible; }
    void SetUpdateEnabled(bool enabled) override { updateEnabled = enabled; }
    void SetExitEnabled(bool enabled) override { exitEnabled = enabled; }
    void HideSystemMenu() override;
    void ShowSystemMenu() override;
    void RequestWindowClose() override;
    void RequestQuit() override;

    // What the logic did.
    std::vector<platform::MessageBox> boxes;
    std::vector<std::string> lines;
    int selected = -1;
    bool driveListVisible = true;
    bool controlsVisible = false;
    bool updateEnabled = false;
    bool exitEnabled = true;
    bool systemMenuVisible = true;
    int progressMaximum = 100;
    int progressPosition = 0;
    std::vector<int> progressHistory;
    std::vector<std::int32_t> waits;
    int messagePumps = 0;
    // How long one tick really lasts: none by default, so that waits cost no time; a test of
    // a wait bounded by the clock gives ticks a few milliseconds.
    std::chrono::milliseconds tickLength{0};
    int closeRequests = 0;
    int quitRequests = 0;
    int focusRequests = 0;
    std::vector<std::string> events;  // everything above, in order

    // Hooks the tests set: run on a message pump (like a user acting between two commands),
    // when a box is shown, and on a close request (the window's close handler).
    std::function<void()> onProcessMessages;
    std::function<void(const platform::MessageBox&)> onMessage;
    std::function<void()> onWindowClose;

private:
    struct Expected {
        std::string text;
        platform::MessageAnswer answer;
    };
    std::deque<Expected> script_;
};

// A short description of a box for failure messages.
std::string Describe(const platform::MessageBox& box);

}  // namespace testing_support
