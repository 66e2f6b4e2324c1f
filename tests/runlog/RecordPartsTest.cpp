// The record's parts heard alone, fed the update's events by hand: the history writer's lines
// for drives refused, failed, flashed or cut off, and the tally the exit code comes from.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "TempFolder.h"
#include "runlog/HistoryWriter.h"
#include "runlog/UpdateTally.h"

namespace runlog_tests {
namespace {

using update::DriveOutcome;
using update::DriveResult;

update::DriveUpdateBegins Begins(int drive) {
    // Drive and adapter share the number and the target is 1. Family U and firmware UB12 are what
    // a drive's history entry later carries, and UB10 is its revision before the update.
    return {.drive = drive,
            .adapter = drive,
            .target = 1,
            .identification = "ORB     DVD-RW DU-1650A UB10",
            .revisionBefore = "UB10",
            .family = "U",
            .firmware = "UB12"};
}

// A drive's update from its begin to its first chunk, as the update sends it.
void Download(update::UpdateListener& listener, int drive) {
    // This is the order the update sends: begin, then the checks phase, then the chunks phase.
    // After these the history file already holds a Started line for the drive, as the cut-off test
    // shows.
    listener.OnDriveUpdateBegins(Begins(drive));
    listener.OnPhase({drive, update::Phase::Checks});
    listener.OnPhase({drive, update::Phase::Chunks});
}

struct Writer {
    // Members are built in declaration order, folder and errors before log and history, so the
    // history writer gets a log already made. SetRun stamps the run time that each attempt's name
    // later begins with.
    Writer() : log(errors), history(log, folder / "history.jsonl", errors) {
        log.Open(folder / "run.log");
        history.SetRun("2026-12-14T10:00:00.000Z");
    }

    std::vector<runlog::HistoryEntry> Entries() const {
        // Reads the file afresh on each call, so it shows what the writer has put on disk by then,
        // one entry per line as ReadHistory parses them.
        std::istringstream lines(ReadText(folder / "history.jsonl"));
        return runlog::ReadHistory(lines).entries;
    }

    TempFolder folder;
    std::ostringstream errors;
    runlog::RunLog log;
    runlog::HistoryWriter history;
};

TEST(HistoryWriter, ADriveInUseIsRefusedAndTheNextOneStillUpdated) {
    Writer w;
    // Drive 1 is refused before any download, then drive 0 goes through in full; the run as a
    // whole ends refused.
    w.history.OnDriveUpdateBegins(Begins(1));
    w.history.OnDriveOutcome({.drive = 1, .result = DriveResult::Refused, .refusal = update::Refusal::DriveInUse,
                              .message = "The drive is in use.\nClose the program."});
    Download(w.history, 0);
    w.history.OnDriveFlashed({0, "ORB     DVD-RW DU-1650A UB12", "UB12"});
    w.history.OnDriveOutcome({.drive = 0, .result = DriveResult::Updated, .revision = "UB12"});
    w.history.OnRunEnded({update::RunOutcome::Refused});
    w.history.EndRun();

    // FoldAttempts merges the lines of one attempt, so drive 0's Started line and its final line
    // come back as a single entry.
    const auto entries = runlog::FoldAttempts(w.Entries());
    ASSERT_EQ(entries.size(), 2u) << ReadText(w.folder / "history.jsonl");
    EXPECT_EQ(entries[0].result, runlog::HistoryResult::Refused);
    // Line breaks in the drive's message are joined with " / ".
    EXPECT_EQ(entries[0].message, "The drive is in use. / Close the program.");
    EXPECT_EQ(entries[0].revisionAfter, "");
    // The run ended refused: the flashed drive is recorded with its new firmware at the run's
    // end, without the success message.
    EXPECT_EQ(entries[1].result, runlog::HistoryResult::Updated);
    EXPECT_EQ(entries[1].revisionAfter, "UB12");
    EXPECT_EQ(entries[1].family, "U");
    EXPECT_EQ(entries[1].firmware, "UB12");
    // An attempt is named by the run time given to SetRun and the drive number.
    EXPECT_EQ(entries[1].attempt, "2026-12-14T10:00:00.000Z drive 0");
    EXPECT_TRUE(w.errors.str().empty()) << w.errors.str();
}

TEST(HistoryWriter, ADriveCutOffDuringItsDownloadIsStartedOnDiskAndInterruptedAtTheEnd) {
    Writer w;
    Download(w.history, 0);
    // Read before the run ends: the download alone has already been written.
    const auto during = w.Entries();
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0].result, runlog::HistoryResult::Started);

    w.history.EndRun();
    w.history.EndRun();  // a second end adds nothing
    const auto entries = runlog::FoldAttempts(w.Entries());
    ASSERT_EQ(entries.size(), 1u) << ReadText(w.folder / "history.jsonl");
    // With no outcome before EndRun, the started attempt is closed as Interrupted.
    EXPECT_EQ(entries[0].result, runlog::HistoryResult::Interrupted);
}

TEST(HistoryWriter, AHistoryThatCannotBeWrittenIsToldOnceAndTheRunGoesOn) {
    TempFolder folder;
    std::ofstream(folder / "not-a-folder") << "x";
    std::ostringstream errors;
    runlog::RunLog log(errors);
    log.Open(folder / "run.log");
    // The history's folder is a regular file, so every write must fail. Two drives, each updated,
    // still give a single notice in errors for the whole run.
    runlog::HistoryWriter history(log, folder / "not-a-folder" / "history.jsonl", errors);
    for (int drive : {1, 0}) {
        Download(history, drive);
        history.OnDriveFlashed({drive, "ORB", "UB12"});
        history.OnDriveOutcome({.drive = drive, .result = DriveResult::Updated, .revision = "UB12"});
    }
    history.OnRunEnded({update::RunOutcome::Updated});
    EXPECT_EQ(Count(errors.str(), "cannot write the update history"), 1u) << errors.str();
}

TEST(HistoryWriter, AFailedDriveKeepsItsStepCommandSenseAndCategory) {
    Writer w;
    Download(w.history, 0);
    // A failed outcome carries the step, the command bytes, the three sense values and the result
    // category, and the folded entry must give each back as sent.
    w.history.OnDriveOutcome({.drive = 0,
                              .result = DriveResult::Failed,
                              .step = update::FailedStep::Chunk,
                              .cdb = {0xF3, 0x0F, 0x82},
                              .sense = {3, 0x0C, 0},
                              .category = protocol::ResultCategory::MediumOrHardwareError,
                              .message = "Error 911!\nPlease contact your vendor!"});
    w.history.EndRun();
    const auto entries = runlog::FoldAttempts(w.Entries());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].result, runlog::HistoryResult::Failed);
    EXPECT_EQ(entries[0].step, update::FailedStep::Chunk);
    EXPECT_EQ(entries[0].cdb, (std::vector<std::uint8_t>{0xF3, 0x0F, 0x82}));
    EXPECT_EQ(entries[0].sense, (std::array<std::uint8_t, 3>{3, 0x0C, 0}));
    EXPECT_EQ(entries[0].category, protocol::ResultCategory::MediumOrHardwareError);
    // Only a refused drive has a refusal; a failure records none.
    EXPECT_EQ(entries[0].refusal, std::nullopt);
    EXPECT_EQ(entries[0].message, "Error 911! / Please contact your vendor!");
}

TEST(TallyKeeper, TheTallyFollowsTheEvents) {
    struct Case {
        const char* what;
        std::vector<DriveOutcome> outcomes;
        std::vector<int> flashed;  // drives that answered again, in order (one may answer twice)
        update::RunOutcome end;
        runlog::UpdateTally expected;
    };
    // Flashes are fed before outcomes. A drive answering twice counts once in drivesFlashed, and a
    // refused run sets failed even though one drive was flashed. Succeeded is set only in the
    // updated and revision-unchanged rows. An unchanged revision becomes a sentence naming the
    // revision found, UB10, and the one expected, UB12.
    const Case cases[] = {
        {"two updated",
         {{.drive = 1, .result = DriveResult::Updated}, {.drive = 0, .result = DriveResult::Updated}},
         {1, 0},
         update::RunOutcome::Updated,
         {.updateStarted = true, .drivesFlashed = 2, .succeeded = true}},
        {"a drive answering twice counts once",
         {{.drive = 0, .result = DriveResult::Updated}},
         {0, 0},
         update::RunOutcome::Updated,
         {.updateStarted = true, .drivesFlashed = 1, .succeeded = true}},
        {"revision unchanged",
         {{.drive = 0, .result = DriveResult::RevisionUnchanged, .revision = "UB10", .expected = "UB12"}},
         {0},
         update::RunOutcome::RevisionUnchanged,
         {.updateStarted = true,
          .drivesFlashed = 1,
          .revisionsUnchanged = {"flashed, revision unchanged (UB10, expected UB12); restart the computer and check"},
          .succeeded = true}},
        {"refused in use, the other updated",
         {{.drive = 1, .result = DriveResult::Refused, .refusal = update::Refusal::DriveInUse},
          {.drive = 0, .result = DriveResult::Updated}},
         {0},
         update::RunOutcome::Refused,
         {.updateStarted = true, .drivesFlashed = 1, .failed = true}},
        {"declined",
         {{.drive = 0, .result = DriveResult::Declined, .question = platform::Question::SameVersion}},
         {},
         update::RunOutcome::Declined,
         {.updateStarted = true, .declined = true}},
        {"nothing matched", {}, {}, update::RunOutcome::NothingMatched, {.updateStarted = true, .nothingMatched = true}},
    };
    for (const auto& c : cases) {
        // A fresh keeper per row, fed in order: update started, every flash, every outcome, then
        // the run's end.
        runlog::TallyKeeper keeper;
        keeper.OnUpdateStarted();
        for (int drive : c.flashed) keeper.OnDriveFlashed({drive, "ORB", "UB12"});
        for (const auto& outcome : c.outcomes) keeper.OnDriveOutcome(outcome);
        keeper.OnRunEnded({c.end});
        const auto& t = keeper.Tally();
        // Fields are compared one by one, so a failing row names the field and, through what, the
        // row.
        EXPECT_EQ(t.updateStarted, c.expected.updateStarted) << c.what;
        EXPECT_EQ(t.drivesFlashed, c.expected.drivesFlashed) << c.what;
        EXPECT_EQ(t.revisionsUnchanged, c.expected.revisionsUnchanged) << c.what;
        EXPECT_EQ(t.succeeded, c.expected.succeeded) << c.what;
        EXPECT_EQ(t.declined, c.expected.declined) << c.what;
        EXPECT_EQ(t.nothingMatched, c.expected.nothingMatched) << c.what;
        EXPECT_EQ(t.failed, c.expected.failed) << c.what;
    }
}

}  // namespace
}  // namespace runlog_tests
