// A window for the fuzz targets: every question is answered from the fuzz input (Yes when the
// input has run out), nothing waits, and the requests to close or quit are remembered.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <functional>

#include "platform/Shell.h"

namespace fuzzing {

class FuzzShell final : public platform::Shell {
public:
    explicit FuzzShell(FuzzedDataProvider& input) : input_(input) {}

    platform::MessageAnswer ShowMessage(const platform::MessageBox& box) override {
        if (box.buttons == platform::MessageButtons::Ok) return platform::MessageAnswer::Ok;
        return input_.ConsumeBool() ? platform::MessageAnswer::No : platform::MessageAnswer::Yes;
    }
    void ProcessMessages() override {}
    void WaitTicks(std::int32_t, const platform::TickReport& = {}) override {}
    void PrepareProgress() override {}
    void SetProgressPosition(int) override {}
    void AddDriveLine(std::string_view) override { ++lines; }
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
    void RequestWindowClose() override {
        if (onWindowClose) onWindowClose();
    }
    void RequestQuit() override { quitRequested = true; }

    int lines = 0;
    int selected = -1;
    bool controlsVisible = false;
    bool updateEnabled = false;
    bool quitRequested = false;
    std::function<void()> onWindowClose;

private:
    FuzzedDataProvider& input_;
};

}  // namespace fuzzing
