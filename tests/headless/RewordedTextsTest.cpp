// The run record and the exit code come from what happened, not from what the boxes say: with
// every box reworded on its way to the recorder and the terminal, each run ends with the same
// exit code and the same history lines as with the texts unchanged.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "TestPackage.h"
#include "app/terminal/HeadlessRun.h"
#include "app/terminal/TerminalShell.h"
#include "emulator/Emulator.h"
#include "runlog/History.h"
#include "runlog/RunRecorder.h"
#include "update/Updater.h"

namespace headless_tests {
namespace {

using emulator::CommandKind;
using emulator::ScenarioBuilder;

// Passes every call on, each box with other words (its kind and question kept).
class RewordingShell final : public platform::Shell {
public:
    explicit RewordingShell(platform::Shell& next) : next_(next) {}
    platform::MessageAnswer ShowMessage(const platform::MessageBox& box) override {
        platform::MessageBox reworded = box;
        reworded.text = "Reworded: " + std::string(box.text.rbegin(), box.text.rend());
        return next_.ShowMessage(reworded);
    }
    void ProcessMessages() override { next_.ProcessMessages(); }
    void WaitTicks(std::int32_t ticks, const platform::TickReport& eachTick = {}) override {
        next_.WaitTicks(ticks, eachTick);
    }
    void PrepareProgress() override { next_.PrepareProgress(); }
    void SetProgressPosition(int position) override { next_.SetProgressPosition(position); }
    void AddDriveLine(std::string_view text) override { next_.AddDriveLine(text); }
    void SetDriveLine(int index, std::string_view text) override { next_.SetDriveLine(index, text); }
    void SelectDriveLine(int index) override { next_.SelectDriveLine(index); }
    int SelectedDriveLine() const override { return next_.SelectedDriveLine(); }
    void FocusDriveList() override { next_.FocusDriveList(); }
    void SetDriveListVisible(bool visible) override { next_.SetDriveListVisible(visible); }
    void SetControlsVisible(bool visible) override { next_.SetControlsVisible(visible); }
    void SetUpdateEnabled(bool enabled) override { next_.SetUpdateEnabled(enabled); }
    void SetExitEnabled(bool enabled) override { next_.SetExitEnabled(enabled); }
    void HideSystemMenu() override { next_.HideSystemMenu(); }
    void ShowSystemMenu() override { next_.ShowSystemMenu(); }
    void RequestWindowClose() override { next_.RequestWindowClose(); }
    void RequestQuit() override { next_.RequestQuit(); }

private:
    platform::Shell& next_;
};

struct Outcome {
    int exitCode = -1;
    std::vector<runlog::HistoryEntry> history;  // times and attempt names left out
};

// One headless-style run in this process: the logic, the recorder, the terminal's Shell.
Outcome RecordedRun(const emulator::Scenario& scenario, const char* target, terminal::Answers answers, bool reworded) {
    emulator::Emulator emu(scenario, {});
    std::ostringstream out;
    std::ostringstream errors;
    runlog::RunLog log(errors);
    std::vector<runlog::HistoryEntry> written;
    // The history is kept only in a folder of the user's own that nobody else can write to.
    const auto folder = std::filesystem::temp_directory_path() / ("mavrek-reworded-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    const auto historyFile = folder / "history.jsonl";
    runlog::RunRecorder recorder(log, historyFile, errors, nullptr);
    terminal::TerminalShell terminalShell(out, false, answers, std::chrono::milliseconds(0));
    platform::Shell& recorded = runlog::RecordedShell(terminalShell, &recorder);
    RewordingShell rewording(recorded);
    update::UpdaterOptions options;
    options.layer = &emu;
    testing_support::TestPackage package(target);
    update::Updater updater(reworded ? static_cast<platform::Shell&>(rewording) : recorded, package.Bytes(),
                            runlog::RecordedOptions(options, &recorder));
    recorder.Watch(updater, "test");
    terminalShell.SetUpdateEnabled(true);
    updater.PrepareAtStartup();
    if (!terminalShell.QuitRequested() && terminalShell.UpdateEnabled()) updater.bbFlashClick();
    recorder.Finish("test over");

    Outcome outcome;
    outcome.exitCode = terminal::ExitCodeOf(recorder.Tally());
    std::ifstream lines(historyFile);
    for (auto entry : runlog::ReadHistory(lines).entries) {
        entry.time.clear();
        entry.started.clear();
        entry.attempt.clear();
        outcome.history.push_back(std::move(entry));
    }
    std::filesystem::remove_all(folder);
    EXPECT_TRUE(errors.str().empty()) << errors.str();
    return outcome;
}

TEST(RewordedTexts, ChangeNoExitCodeAndNoHistoryLine) {
    struct Case {
        const char* name;
        emulator::Scenario scenario;
        const char* target;
        terminal::Answers answers;
        int exitCode;
        std::size_t historyLines;  // the "started" line of a download counts
    };
    auto oneDrive = [](const char* revision, bool chunkFails) {
        ScenarioBuilder b;
        b.Adapters(1);
        auto drive = b.Drive(0, 1, 'U').Revision(revision);
        if (chunkFails) drive.Fail(CommandKind::WriteImageData, 2, emulator::Sense{3, 0x0C, 0});
        return b.Build();
    };
    const Case cases[] = {
        {"updated", oneDrive("UB10", false), "UB12", {.yes = true}, terminal::kExitUpdated, 2},
        {"the same version declined", oneDrive("UB12", false), "UB12", {.yes = true}, terminal::kExitNothingUpdated, 1},
        {"the same version allowed", oneDrive("UB12", false), "UB12", {.yes = true, .allowReinstall = true},
         terminal::kExitUpdated, 2},
        {"a chunk failed", oneDrive("UB10", true), "UB12", {.yes = true}, terminal::kExitFailed, 2},
        {"administrator rights declined", oneDrive("UB10", false), "UB12", {}, terminal::kExitNothingUpdated, 0},
    };
    for (const auto& c : cases) {
        const Outcome plain = RecordedRun(c.scenario, c.target, c.answers, false);
        const Outcome reworded = RecordedRun(c.scenario, c.target, c.answers, true);
        EXPECT_EQ(plain.exitCode, c.exitCode) << c.name;
        EXPECT_EQ(plain.history.size(), c.historyLines) << c.name;
        EXPECT_EQ(reworded.exitCode, plain.exitCode) << c.name;
        EXPECT_EQ(reworded.history, plain.history) << c.name;
    }
}

}  // namespace
}  // namespace headless_tests
