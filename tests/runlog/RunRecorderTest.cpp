// The recorder between the logic and a Shell, over the in-process emulator: what the log says
// about a failing update (the failing command's CDB and sense), the history lines of an update
// that flashed one drive and failed on the next, the tally, and that the recorder changes
// nothing the logic sees.
#include <gtest/gtest.h>

#include <sstream>

#include "ScriptedShell.h"
#include "TempFolder.h"
#include "TestPackage.h"
#include "drive/Messages.h"
#include "emulator/Emulator.h"
#include "emulator/RequestLog.h"
#include "runlog/RunRecorder.h"
#include "messages/Texts.h"
#include "update/Updater.h"

namespace runlog_tests {
namespace {

using emulator::CommandKind;
using emulator::ScenarioBuilder;
using platform::MessageAnswer;
using testing_support::ScriptedShell;
using testing_support::TestPackage;

// The history as `mavrek --history` shows it: one entry per drive attempt (the line written when
// a drive's download starts is folded into the line of its end).
runlog::HistoryRead Folded(runlog::HistoryRead read) {
    // The tests below count entries only after this folding, so a drive that was flashed once
    // reads back as a single entry that carries both its start and its end.
    read.entries = runlog::FoldAttempts(std::move(read.entries));
    return read;
}

// The failing-command check below looks for these three values in the sense line: the 03 is the
// third sense byte and the 0C is the thirteenth. The history test compares the recorded sense with
// this same triple.
constexpr emulator::Sense kMediumError{3, 0x0C, 0};

// Two U drives at 0:1 (index 0) and 1:0 (index 1); the update takes index 1 first.
emulator::Scenario TwoDrives(bool secondFails) {
    // Two adapters, each with one drive. Both drives start at UB10, below the package's UB12, so
    // the update flashes both.
    ScenarioBuilder b;
    b.Adapters(2);
    auto first = b.Drive(0, 1, 'U').Revision("UB10");
    // `first` is only the drive built first. The update reaches it second, so failing its second
    // image-data write lets drive 1:0 finish its update before the error dialog appears.
    if (secondFails) first.Fail(CommandKind::WriteImageData, 2, kMediumError);
    b.Drive(1, 0, 'U').Revision("UB10");
    return b.Build();
}

// Wires an emulator, a run log, a ScriptedShell and a recorder around one Updater. Each test then
// only scripts the shell's expected messages, calls PrepareAtStartup and bbFlashClick, and reads
// the files back.
struct RecordedRun {
    explicit RecordedRun(const emulator::Scenario& scenario)
        : emu(scenario, {}), log(errors), recorder(log, folder / "history.jsonl", errors, &explanations) {
        // The log is opened before the Updater is built and watched, so the recorder's lines from
        // then on go to run.log, which Log() reads back.
        log.Open(folder / "run.log");
        update::UpdaterOptions options;
        options.layer = &emu;
        // The shell and the options are both wrapped with the recorder. That lets the recorder see
        // what the logic does through either of them, while the logic itself is given nothing
        // else.
        updater = std::make_unique<update::Updater>(runlog::RecordedShell(shell, &recorder), package.Bytes(),
                                                    runlog::RecordedOptions(options, &recorder));
        // Watch needs the Updater itself, so it can only run after the Updater has been built.
        recorder.Watch(*updater, "test");
    }

    // Both read the files from disk at the time of the call, so the tests call them only after
    // `recorder.Finish`.
    std::string Log() const { return ReadText(folder / "run.log"); }
    std::string History() const { return ReadText(folder / "history.jsonl"); }

    TempFolder folder;
    TestPackage package{"UB12"};
    emulator::Emulator emu;
    std::ostringstream errors;
    std::ostringstream explanations;
    // Built from `errors`, which is why `errors` is declared above it.
    runlog::RunLog log;
    ScriptedShell shell;
    runlog::RunRecorder recorder;
    // Held by pointer because it can only be built in the constructor body, after the log is open.
    std::unique_ptr<update::Updater> updater;
};

TEST(RunRecorder, AFailingUpdateLeavesTheFailingCommandAndItsSenseInTheLog) {
    RecordedRun run(TwoDrives(true));
    // Each Expect queues the next message the shell must see and the answer it gives. The
    // administrator prompt comes during PrepareAtStartup.
    run.shell.Expect(messages::kAdministratorPrompt, MessageAnswer::Yes);
    run.updater->PrepareAtStartup();
    // Both emulated drives must be found before the flash starts.
    ASSERT_EQ(run.updater->matches.MatchCount, 2);
    // The only message expected during the flash: drive 1:0 succeeds silently, and drive 0:1 fails
    // on its second chunk.
    run.shell.Expect(messages::kChunkFailed);
    run.updater->bbFlashClick();
    // Called before the files are read, with the reason as its argument.
    run.recorder.Finish("test over");

    const std::string log = run.Log();
    EXPECT_NE(log.find("firmware release: target version UB12, edition letter none, force flag 0"), std::string::npos);
    // Index 0 is the drive at 0:1, even though the update flashes index 1 first.
    EXPECT_NE(log.find("drive 0 at adapter 0 target 1: \"ORB     DVD-RW EMULATED UB10\""), std::string::npos) << log;
    EXPECT_NE(log.find("drive 1 at adapter 1 target 0: "), std::string::npos) << log;
    EXPECT_NE(log.find("message Tolvane: User is required to have Administrator rights in order to execute the "
                       "firmware flash utility successfully. -> Yes"),
              std::string::npos);
    EXPECT_NE(log.find("wait 10 ticks"), std::string::npos);
    EXPECT_NE(log.find("message Error: Error 911! / Please contact your vendor! -> OK"), std::string::npos) << log;

    // The second chunk to drive 0:1 failed with MEDIUM ERROR: its line has the CDB, the
    // direction and length, the status and the sense bytes. The only other commands with sense
    // bytes are the restarted drive's TEST UNIT READY with UNIT ATTENTION.
    std::vector<std::string> failing;
    // Keep each line that has sense bytes, except the restarted drive's TEST UNIT READY.
    for (const auto& line : Lines(log)) {
        if (line.find(" sense ") == std::string::npos) continue;
        // Matched by its whole prefix up to the sense key 06. A TEST UNIT READY with any other
        // sense would still count as failing.
        if (line.find("command 1:0 00 00 00 00 00 00 00 00 00 00 00 00 none 0 status 04 sense 70 00 06 ") !=
            std::string::npos) {
            continue;
        }
        failing.push_back(line);
    }
    ASSERT_EQ(failing.size(), 1u) << log;
    // Only the first three CDB bytes of the failing command are checked here. The history test
    // checks the same first byte.
    EXPECT_NE(failing[0].find("command 0:1 F3 0F 82 "), std::string::npos) << failing[0];
    EXPECT_NE(failing[0].find(" out "), std::string::npos) << failing[0];
    // The third sense byte (03) and the thirteenth (0C) are the values of kMediumError.
    EXPECT_NE(failing[0].find(" status 04 sense 70 00 03 00 00 00 00 0A 00 00 00 00 0C 00 "), std::string::npos)
        << failing[0];
    EXPECT_NE(failing[0].find(" took "), std::string::npos);
    // Good commands carry no sense bytes.
    EXPECT_GT(Count(log, " status 01 took "), 20u);
    // Nothing reached the error stream, so the log itself was written without trouble.
    EXPECT_TRUE(run.errors.str().empty()) << run.errors.str();
}

TEST(RunRecorder, HistoryHasTheFlashedDriveAsUpdatedAndTheFailingOneWithItsMessage) {
    RecordedRun run(TwoDrives(true));
    run.shell.Expect(messages::kAdministratorPrompt, MessageAnswer::Yes);
    run.updater->PrepareAtStartup();
    run.shell.Expect(messages::kChunkFailed);
    run.updater->bbFlashClick();
    run.recorder.Finish("test over");

    std::istringstream lines(run.History());
    const auto read = Folded(runlog::ReadHistory(lines));
    ASSERT_EQ(read.entries.size(), 2u) << run.History();
    // Entries come in the order the drives were attempted, so drive 1:0 comes first.
    const auto& flashed = read.entries[0];
    EXPECT_EQ(flashed.adapter, 1);
    EXPECT_EQ(flashed.target, 0);
    EXPECT_EQ(flashed.identification, "ORB     DVD-RW EMULATED UB10");
    EXPECT_EQ(flashed.revisionBefore, "UB10");
    EXPECT_EQ(flashed.revisionAfter, "UB12");
    EXPECT_EQ(flashed.family, "U");
    EXPECT_EQ(flashed.firmware, "UB12");
    EXPECT_EQ(flashed.result, runlog::HistoryResult::Updated);
    EXPECT_EQ(flashed.message, "");
    const auto& failed = read.entries[1];
    EXPECT_EQ(failed.adapter, 0);
    EXPECT_EQ(failed.target, 1);
    EXPECT_EQ(failed.revisionAfter, "");
    EXPECT_EQ(failed.result, runlog::HistoryResult::Failed);
    // The dialog's text as stored in the history, without the "-> OK" that the run log adds after
    // it.
    EXPECT_EQ(failed.message, "Error 911! / Please contact your vendor!");
    EXPECT_EQ(failed.step, update::FailedStep::Chunk);
    ASSERT_GE(failed.cdb.size(), 3u);
    EXPECT_EQ(failed.cdb[0], 0xF3);
    // The stored sense is the same triple that the emulator was told to fail with.
    EXPECT_EQ(failed.sense, (std::array<std::uint8_t, 3>{3, 0x0C, 0}));

    // The tally records both that the update started and that it failed. drivesFlashed counts only
    // drive 1:0.
    const auto& tally = run.recorder.Tally();
    EXPECT_TRUE(tally.updateStarted);
    EXPECT_EQ(tally.drivesFlashed, 1);
    EXPECT_TRUE(tally.failed);
    EXPECT_FALSE(tally.succeeded);
}

TEST(RunRecorder, ASuccessfulUpdateGivesEachDriveTheSuccessMessage) {
    RecordedRun run(TwoDrives(false));
    run.shell.Expect(messages::kAdministratorPrompt, MessageAnswer::Yes);
    run.updater->PrepareAtStartup();
    // The success message is expected once for the whole run.
    run.shell.Expect(messages::kUpdateSucceeded);
    run.updater->bbFlashClick();
    run.recorder.Finish("test over");

    std::istringstream lines(run.History());
    const auto read = Folded(runlog::ReadHistory(lines));
    ASSERT_EQ(read.entries.size(), 2u);
    for (const auto& entry : read.entries) {
        EXPECT_EQ(entry.result, runlog::HistoryResult::Updated);
        EXPECT_EQ(entry.revisionAfter, "UB12");
        // The shell sees that message only once, yet both entries carry it.
        EXPECT_EQ(entry.message, "The device update has completed successfully. / Please re-boot your computer.");
    }
    EXPECT_TRUE(run.recorder.Tally().succeeded);
    EXPECT_EQ(run.recorder.Tally().drivesFlashed, 2);
}

TEST(RunRecorder, AQuestionAnsweredNoIsRecordedAsDeclined) {
    ScenarioBuilder b;
    b.Adapters(1);
    // The drive is already at the package's UB12, so the logic asks the same-firmware question
    // instead of flashing.
    b.Drive(0, 1, 'U').Revision("UB12");
    RecordedRun run(b.Build());
    run.shell.Expect(messages::kAdministratorPrompt, MessageAnswer::Yes);
    run.updater->PrepareAtStartup();
    run.shell.Expect(messages::kSameQuestion, MessageAnswer::No);
    run.updater->bbFlashClick();
    run.recorder.Finish("test over");

    std::istringstream lines(run.History());
    const auto read = Folded(runlog::ReadHistory(lines));
    ASSERT_EQ(read.entries.size(), 1u);
    EXPECT_EQ(read.entries[0].result, runlog::HistoryResult::Declined);
    // Unlike the failure message, a question's entry keeps the answer after "->".
    EXPECT_EQ(read.entries[0].message, "The FW is the same as previous one. Do you want to continue? -> No");
    EXPECT_TRUE(run.recorder.Tally().declined);
    // Answering No leaves the drive unflashed and marks the tally as declined.
    EXPECT_EQ(run.recorder.Tally().drivesFlashed, 0);
}

TEST(RunRecorder, TheLogicSeesTheSameShellThroughTheRecorder) {
    // The same update with and without the recorder in between: the window's calls and the
    // drive's requests are the same.
    auto events = [](bool recorded) {
        ScenarioBuilder b;
        b.Adapters(1);
        b.Drive(0, 1, 'U').Revision("UB10");
        TempFolder folder;
        std::ostringstream errors;
        runlog::RunLog log(errors);
        log.Open(folder / "run.log");
        // `log = true` makes the emulator keep each request it serves, so the requests can be
        // compared too.
        emulator::Emulator emu(b.Build(), {.stateFolder = {}, .logFile = {}, .log = true});
        ScriptedShell shell;
        // The history path is empty and there are no explanations. The recorder is passed on only
        // when `recorded` is true.
        runlog::RunRecorder recorder(log, {}, errors, nullptr);
        update::UpdaterOptions options;
        options.layer = &emu;
        TestPackage package("UB12");
        // With nullptr, the wrappers pass calls through without recording.
        update::Updater updater(runlog::RecordedShell(shell, recorded ? &recorder : nullptr), package.Bytes(),
                                runlog::RecordedOptions(options, recorded ? &recorder : nullptr));
        if (recorded) recorder.Watch(updater, "test");
        shell.Expect(messages::kAdministratorPrompt, MessageAnswer::Yes).Expect(messages::kUpdateSucceeded);
        updater.PrepareAtStartup();
        updater.bbFlashClick();
        // The shell's events come first, then the emulator's formatted requests. Comparing the
        // vectors checks both their content and their order.
        std::vector<std::string> seen = shell.events;
        for (const auto& entry : emu.Log()) seen.push_back(emulator::FormatLogLine(entry));
        return seen;
    };
    EXPECT_EQ(events(true), events(false));
}

}  // namespace
}  // namespace runlog_tests
