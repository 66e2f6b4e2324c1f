// A Shell for a terminal run, answering as `mavrek --headless --yes` does: the administrator
// prompt Yes, every other question No. Each box becomes one line "caption: text" (caption
// "Error" when the box has none, line breaks as " / "), kept in `lines` and, when `echo` is
// set, written to standard error. Ticks are real seconds unless `realTicks` is off.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/Shell.h"

namespace realkernel {

inline constexpr const char* kAdministratorPrompt =
    "User is required to have Administrator rights in order to execute the firmware flash utility successfully.";
inline constexpr const char* kSuccessMessage =
    "The device update has completed successfully.\nPlease re-boot your computer.";

// The line a box becomes.
inline std::string BoxLine(const platform::MessageBox& box) {
    std::string text = box.text;
    for (std::size_t at; (at = text.find('\n')) != std::string::npos;) text.replace(at, 1, " / ");
    return (box.caption ? *box.caption : std::string("Error")) + ": " + text;
}

class ConsoleShell final : public platform::Shell {
public:
    platform::MessageAnswer ShowMessage(const platform::MessageBox& box) override {
        platform::MessageAnswer answer = platform::MessageAnswer::Ok;
        if (box.buttons == platform::MessageButtons::YesNo) {
            answer = box.text == kAdministratorPrompt ? platform::MessageAnswer::Yes : platform::MessageAnswer::No;
        }
        lines.push_back(BoxLine(box));
        if (echo) std::fprintf(stderr, "%s\n", lines.back().c_str());
        if (box.text == kSuccessMessage) succeeded = true;
        if (updating && box.text != kSuccessMessage && box.buttons == platform::MessageButtons::Ok) failed = true;
        return answer;
    }
    void ProcessMessages() override {}
    void WaitTicks(std::int32_t ticks) override {
        if (realTicks && ticks > 0) std::this_thread::sleep_for(std::chrono::seconds(ticks));
    }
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

    // The exit code of a headless run: 0 updated, 1 an error box after Update, 2 nothing updated
    // (a question answered No included).
    int ExitCode() const { return succeeded ? 0 : failed ? 1 : 2; }

    bool echo = false;
    bool realTicks = true;
    std::vector<std::string> lines;
    int selected = -1;
    bool controlsVisible = true;
    bool updateEnabled = true;
    bool quit = false;
    bool updating = false;
    bool succeeded = false;
    bool failed = false;
};

}  // namespace realkernel
