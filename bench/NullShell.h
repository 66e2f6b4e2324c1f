// A Shell that shows nothing and waits for nothing: the logic at full speed. Every question is
// answered Yes.
#pragma once

#include <string>
#include <vector>

#include "platform/Shell.h"

namespace bench_support {

class NullShell : public platform::Shell {
public:
    // Keeps the box text in last, so a failed run can report its final message. A YesNo box gets
    // Yes and any other button set gets Ok, so a run never stops on a question.
    platform::MessageAnswer ShowMessage(const platform::MessageBox& box) override {
        last = box.text;
        return box.buttons == platform::MessageButtons::YesNo ? platform::MessageAnswer::Yes : platform::MessageAnswer::Ok;
    }
    void ProcessMessages() override {}
    void WaitTicks(std::int32_t, const platform::TickReport& = {}) override {}
    void PrepareProgress() override {}
    void SetProgressPosition(int) override {}
    // Each added drive line is appended to lines. SetDriveLine leaves lines unchanged, so an entry
    // keeps the text it was added with.
    void AddDriveLine(std::string_view text) override { lines.emplace_back(text); }
    void SetDriveLine(int, std::string_view) override {}
    void SelectDriveLine(int index) override { selected = index; }
    int SelectedDriveLine() const override { return selected; }
    void FocusDriveList() override {}
    void SetDriveListVisible(bool) override {}
    void SetControlsVisible(bool) override {}
    void SetUpdateEnabled(bool) override {}
    void SetExitEnabled(bool) override {}
    void HideSystemMenu() override {}
    void ShowSystemMenu() override {}
    void RequestWindowClose() override {}
    void RequestQuit() override {}

    std::string last;
    std::vector<std::string> lines;
    // Starts at -1 until SelectDriveLine is called. SelectedDriveLine returns the stored value
    // without checking it against lines.
    int selected = -1;
};

}  // namespace bench_support
