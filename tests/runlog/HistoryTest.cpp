// The update history: what a line holds, that it survives hostile drive texts, and the table
// `mavrek --history` prints.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include "TempFolder.h"
#include "runlog/History.h"

namespace runlog_tests {
namespace {

// Builds one entry with fixed fields. revisionAfter is set only for Updated, so any other result
// carries an empty after-revision.
runlog::HistoryEntry Entry(runlog::HistoryResult result, std::string message) {
    runlog::HistoryEntry e;
    e.time = "2026-12-13T03:05:12.345Z";
    e.adapter = 1;
    e.target = 0;
    e.identification = "ORB     DVD-RW DU-1650B UB10";
    e.revisionBefore = "UB10";
    e.revisionAfter = result == runlog::HistoryResult::Updated ? "UB12" : "";
    e.family = "U";
    e.firmware = "UB12";
    e.result = result;
    e.message = std::move(message);
    return e;
}

TEST(History, AppendedLinesReadBackAsTheyWereWritten) {
    TempFolder folder;
    // The state/mavrek folders do not exist yet, so AppendHistory must create them.
    const auto file = folder / "state/mavrek/history.jsonl";
    std::ostringstream errors;
    const std::vector first{Entry(runlog::HistoryResult::Updated, "The device update has completed successfully. / Please re-boot your computer.")};
    auto started = Entry(runlog::HistoryResult::Started, "");
    // Only this Started entry gets an attempt name.
    started.attempt = "4f1c-0:1";
    const std::vector second{Entry(runlog::HistoryResult::Failed, "Error 911! / Please contact your vendor!"), started,
                             Entry(runlog::HistoryResult::Declined, "The FW is the same as previous one. Do you want to continue? -> No")};
    ASSERT_TRUE(runlog::AppendHistory(file, first, errors));
    // A second append to the same file must add to the first append, not replace it.
    ASSERT_TRUE(runlog::AppendHistory(file, second, errors));
    EXPECT_TRUE(errors.str().empty());

    const std::string text = ReadText(file);
    // Four entries give four newline-terminated lines.
    EXPECT_EQ(Count(text, "\n"), 4u);
    // Adapter 1 and target 0 are written together as one "drive" field, "1:0".
    EXPECT_NE(text.find(R"("drive":"1:0")"), std::string::npos) << text;
    EXPECT_EQ(Count(text, R"("attempt":)"), 1u) << "written only when there is one: " << text;
    std::istringstream in(text);
    const auto read = runlog::ReadHistory(in);
    ASSERT_EQ(read.entries.size(), 4u);
    EXPECT_EQ(read.entries[0], first[0]);
    EXPECT_EQ(read.entries[1], second[0]);
    EXPECT_EQ(read.entries[2], second[1]);
    EXPECT_EQ(read.entries[3], second[2]);
    EXPECT_TRUE(read.unreadableLines.empty());
}

TEST(History, BytesThatAreNotTextNeverBreakTheLine) {
    auto entry = Entry(runlog::HistoryResult::Updated, "ok");
    // The explicit length keeps all six bytes. The 0x01 and the newline must be escaped so the
    // JSON stays on one line.
    entry.identification = std::string("ORB\xFF\x01\n", 6);
    const std::string line = runlog::ToJsonLine(entry);
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    std::istringstream in(line + "\n");
    EXPECT_EQ(runlog::ReadHistory(in).entries.size(), 1u);
}

TEST(History, LinesThatAreNotEntriesAreCountedAndLeftOut) {
    std::istringstream in(runlog::ToJsonLine(Entry(runlog::HistoryResult::Updated, "")) + "\nnot json\n\n[1,2]\n{\"time\":\"x\"}\n" +
                          runlog::ToJsonLine(Entry(runlog::HistoryResult::Failed, "x")) + "\n");
    const auto read = runlog::ReadHistory(in);
    EXPECT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(read.unreadableLines, (std::vector<std::size_t>{2, 4, 5}));
}

TEST(History, AnUnwritableFileCostsTheHistoryWithOneLine) {
    TempFolder folder;
    // A plain file named state stands where a folder is needed, so the folders below it cannot be
    // created.
    std::ofstream(folder / "state") << "a file where the folder should be";
    std::ostringstream errors;
    EXPECT_FALSE(runlog::AppendHistory(folder / "state/mavrek/history.jsonl", {Entry(runlog::HistoryResult::Updated, "")}, errors));
    // The failure costs one error line naming the history file, and AppendHistory returns false.
    EXPECT_EQ(Count(errors.str(), "\n"), 1u) << errors.str();
    EXPECT_NE(errors.str().find("history.jsonl"), std::string::npos) << errors.str();
}

TEST(History, ALineCutOffByAKilledRunDoesNotSwallowTheNextOne) {
    TempFolder folder;
    const auto file = folder / "state/history.jsonl";
    std::ostringstream errors;
    ASSERT_TRUE(runlog::AppendHistory(file, {Entry(runlog::HistoryResult::Updated, "first")}, errors));
    // Appends half an entry with no trailing newline, as a run killed mid-write would leave it.
    std::ofstream(file, std::ios::app) << R"({"time":"2026-12-13T03:05:12.345Z","drive":"1:0","adapt)";
    // This append must begin on a new line, or its entry would join the fragment and be lost with
    // it.
    ASSERT_TRUE(runlog::AppendHistory(file, {Entry(runlog::HistoryResult::Failed, "third")}, errors));

    std::istringstream in(ReadText(file));
    const auto read = runlog::ReadHistory(in);
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(read.entries[1].message, "third");
    EXPECT_EQ(read.unreadableLines, std::vector<std::size_t>{2});
    // Starting on a new line after the fragment is not reported as an error.
    EXPECT_TRUE(errors.str().empty()) << errors.str();
}

#ifndef _WIN32
TEST(History, AFolderThatCannotBeMadeIsReportedWithTheReasonOfThatFailure) {
    TempFolder folder;
    // FolderThatCannotBeMade comes from the shared test helper. Where it finds no such folder for
    // this user, the test is skipped.
    const auto uncreatable = FolderThatCannotBeMade(folder);
    if (!uncreatable) GTEST_SKIP() << "no folder here that this user cannot create";
    std::ostringstream errors;
    EXPECT_FALSE(runlog::AppendHistory(uncreatable->path / "history.jsonl", {Entry(runlog::HistoryResult::Updated, "")}, errors));
    // The error line quotes the helper's reason for why creating the folder fails.
    EXPECT_NE(errors.str().find("cannot create it: " + uncreatable->reason), std::string::npos) << errors.str();
}
#endif

TEST(History, AStartedAttemptGivesWayToItsEndOrBecomesInterrupted) {
    const auto entry = [](runlog::HistoryResult result, const char* attempt, const char* message = "") {
        auto e = Entry(result, message);
        e.attempt = attempt;
        return e;
    };
    const auto interrupted = [&](const char* attempt) {
        return entry(runlog::HistoryResult::Interrupted, attempt, runlog::kInterruptedMessage);
    };
    struct Case {
        const char* what;
        std::vector<runlog::HistoryEntry> lines;
        std::vector<runlog::HistoryEntry> folded;
    };
    // Each Started entry is replaced by a later entry with the same non-empty attempt, at that
    // end's place. A Started entry without a later end becomes Interrupted with
    // kInterruptedMessage, and entries without an attempt pass through.
    const Case cases[] = {
        {"ended", {entry(runlog::HistoryResult::Started, "a"), entry(runlog::HistoryResult::Updated, "a", "done")}, {entry(runlog::HistoryResult::Updated, "a", "done")}},
        {"never ended", {entry(runlog::HistoryResult::Started, "a")}, {interrupted("a")}},
        {"the end keeps its place",
         {entry(runlog::HistoryResult::Started, "a"), entry(runlog::HistoryResult::Started, "b"), entry(runlog::HistoryResult::Failed, "b", "x"), entry(runlog::HistoryResult::Updated, "a", "y")},
         {entry(runlog::HistoryResult::Failed, "b", "x"), entry(runlog::HistoryResult::Updated, "a", "y")}},
        {"another attempt's end is not this one's",
         {entry(runlog::HistoryResult::Started, "a"), entry(runlog::HistoryResult::Updated, "b", "y")},
         {interrupted("a"), entry(runlog::HistoryResult::Updated, "b", "y")}},
        {"an end before the start is not its end",
         {entry(runlog::HistoryResult::Updated, "a", "y"), entry(runlog::HistoryResult::Started, "a")},
         {entry(runlog::HistoryResult::Updated, "a", "y"), interrupted("a")}},
        {"no attempt id: nothing can end it", {entry(runlog::HistoryResult::Started, ""), entry(runlog::HistoryResult::Updated, "", "y")},
         {interrupted(""), entry(runlog::HistoryResult::Updated, "", "y")}},
        {"lines without attempts stay", {entry(runlog::HistoryResult::Updated, ""), entry(runlog::HistoryResult::Declined, "")},
         {entry(runlog::HistoryResult::Updated, ""), entry(runlog::HistoryResult::Declined, "")}},
        {"nothing", {}, {}},
    };
    // Each case is labelled with its description so a failing case can be told apart.
    for (const auto& c : cases) EXPECT_EQ(runlog::FoldAttempts(c.lines), c.folded) << c.what;
}

// Only the attempts of the run that holds the single-instance lock are still going on; any
// other attempt left without its end was cut off, also one of a run whose stamp the running
// run's begins with.
TEST(History, AnUnfinishedAttemptOfTheRunningRunIsRunningAndEveryOtherInterrupted) {
    const std::string run = "2026-12-13T03:05:12.345Z";
    const auto entry = [](runlog::HistoryResult result, const std::string& attempt, const char* message = "") {
        auto e = Entry(result, message);
        e.attempt = attempt;
        return e;
    };
    const auto running = [&](const std::string& attempt) { return entry(runlog::HistoryResult::Running, attempt, runlog::kRunningMessage); };
    const auto interrupted = [&](const std::string& attempt) {
        return entry(runlog::HistoryResult::Interrupted, attempt, runlog::kInterruptedMessage);
    };
    // mine is the first attempt name built from the running run's stamp. earlier is the first
    // attempt of another run.
    const std::string mine = runlog::AttemptName(run, 1);
    const std::string earlier = runlog::AttemptName("2026-12-13T03:01:00.000Z", 1);
    struct Case {
        const char* what;
        std::optional<std::string> runningRun;
        std::vector<runlog::HistoryEntry> lines;
        std::vector<runlog::HistoryEntry> folded;
    };
    // With runningRun set, an unended Started attempt of that run becomes Running with
    // kRunningMessage. With nullopt or an empty run, every unended attempt becomes Interrupted.
    // Attempts that merely begin with the run's stamp, such as run + "9 drive 1" or the bare
    // stamp, are also Interrupted.
    const Case cases[] = {
        {"the running run's drive", run, {entry(runlog::HistoryResult::Started, mine)}, {running(mine)}},
        {"no run holds the lock", std::nullopt, {entry(runlog::HistoryResult::Started, mine)}, {interrupted(mine)}},
        {"a run holds it but has not said which", std::string(), {entry(runlog::HistoryResult::Started, mine)}, {interrupted(mine)}},
        {"an earlier run killed before this one",
         run,
         {entry(runlog::HistoryResult::Started, earlier), entry(runlog::HistoryResult::Started, mine)},
         {interrupted(earlier), running(mine)}},
        {"a drive of the running run already ended",
         run,
         {entry(runlog::HistoryResult::Started, mine), entry(runlog::HistoryResult::Updated, mine, "done"), entry(runlog::HistoryResult::Started, runlog::AttemptName(run, 2))},
         {entry(runlog::HistoryResult::Updated, mine, "done"), running(runlog::AttemptName(run, 2))}},
        {"a stamp that only begins like the running run's",
         run,
         {entry(runlog::HistoryResult::Started, run + "9 drive 1"), entry(runlog::HistoryResult::Started, run)},
         {interrupted(run + "9 drive 1"), interrupted(run)}},
        {"an attempt without a name", run, {entry(runlog::HistoryResult::Started, "")}, {interrupted("")}},
    };
    // FoldAttempts gets the lock holder's run stamp as its second argument.
    for (const auto& c : cases) EXPECT_EQ(runlog::FoldAttempts(c.lines, c.runningRun), c.folded) << c.what;
}

TEST(History, TheTableHasAHeadingAndOneAlignedRowPerEntry) {
    std::ostringstream out;
    // Two entries give one heading line and two rows.
    runlog::PrintHistoryTable({Entry(runlog::HistoryResult::Updated, "done"), Entry(runlog::HistoryResult::Failed, "Error 911! / Please contact your vendor!")}, out);
    const auto lines = Lines(out.str());
    ASSERT_EQ(lines.size(), 3u) << out.str();
    // Rows show the time as the date, a space, then hours to seconds, without the T, the Z or the
    // milliseconds.
    EXPECT_EQ(lines[0].substr(0, 10), "TIME (UTC)");
    EXPECT_EQ(lines[1].substr(0, 19), "2026-12-13 03:05:12");
    // Every column starts where its heading does.
    for (const char* heading : {"DRIVE", "IDENTIFICATION", "BEFORE", "AFTER", "RESULT", "MESSAGE"}) {
        // A column starts exactly at its heading when both rows have a character there and the
        // first row has a space just before it.
        const auto column = lines[0].find(heading);
        ASSERT_NE(column, std::string::npos) << heading;
        EXPECT_NE(lines[1][column], ' ') << heading << ": " << lines[1];
        EXPECT_NE(lines[2][column], ' ') << heading << ": " << lines[2];
        EXPECT_EQ(lines[1][column - 1], ' ') << heading << ": " << lines[1];
    }
    EXPECT_NE(lines[2].find("failed"), std::string::npos);
    // The failed entry has no after-revision, so it shows a lone "-".
    EXPECT_NE(lines[2].find(" - "), std::string::npos) << "a missing revision shows as -: " << lines[2];
}

TEST(History, ABundlesReleaseAddsItsSourceAndOldLinesStillRead) {
    auto fromBundle = Entry(runlog::HistoryResult::Updated, "done");
    fromBundle.releaseSource = "/srv/releases/ub12";
    fromBundle.signature = "checked";
    fromBundle.keyId = "C0670375914703B7";
    fromBundle.trustedComment = "mavrek release UB12 edition none";
    auto unsignedOne = Entry(runlog::HistoryResult::Updated, "done");
    unsignedOne.releaseSource = "shop.tar.gz";
    unsignedOne.signature = "unsigned";
    const std::string newLine = runlog::ToJsonLine(fromBundle);
    // A line written before bundles existed: exactly the fields it had then.
    const std::string oldLine = runlog::ToJsonLine(Entry(runlog::HistoryResult::Failed, "Error 911!"));
    // An entry with no release fields writes neither the release-source field nor the signature
    // field.
    EXPECT_EQ(oldLine.find("release-source"), std::string::npos) << oldLine;
    EXPECT_EQ(oldLine.find("signature"), std::string::npos) << oldLine;
    // The bundle fields follow one another in this order and under these key names.
    EXPECT_NE(newLine.find(R"("release-source":"/srv/releases/ub12","signature":"checked","key-id":"C0670375914703B7")"),
              std::string::npos)
        << newLine;
    // The fields an older reader knows keep their names, values and order in front.
    const std::string plain = runlog::ToJsonLine(Entry(runlog::HistoryResult::Updated, "done"));
    // Dropping the plain line's closing brace and adding a comma gives the new line's start. The
    // bundle fields therefore come only after every older field.
    EXPECT_TRUE(newLine.starts_with(plain.substr(0, plain.size() - 1) + ",")) << newLine;

    std::istringstream in(oldLine + "\n" + newLine + "\n" + runlog::ToJsonLine(unsignedOne) + "\n");
    const auto read = runlog::ReadHistory(in);
    ASSERT_EQ(read.entries.size(), 3u);
    EXPECT_EQ(read.entries[0], Entry(runlog::HistoryResult::Failed, "Error 911!"));
    EXPECT_EQ(read.entries[1], fromBundle);
    EXPECT_EQ(read.entries[2], unsignedOne);

    std::ostringstream out;
    runlog::PrintHistoryTable(read.entries, out);
    const auto lines = Lines(out.str());
    // One heading line and three rows.
    ASSERT_EQ(lines.size(), 4u) << out.str();
    // The old entry gets no key note, the checked one shows the firmware with its key id, and the
    // unsigned one shows "(unsigned)".
    EXPECT_EQ(lines[1].find("(key"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("UB12 (key C0670375914703B7)"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("UB12 (unsigned)"), std::string::npos) << lines[3];
}

// Why a drive was refused or where it failed is kept as the words --json uses, and read back
// as the typed values it was written from.
TEST(History, ARefusalAndAFailureKeepTheirKindStepCommandSenseAndCategory) {
    auto refused = Entry(runlog::HistoryResult::Refused, "The drive is in use.");
    refused.refusal = update::Refusal::DriveInUse;
    auto failed = Entry(runlog::HistoryResult::Failed, "Error 911! / Please contact your vendor!");
    failed.step = update::FailedStep::Chunk;
    failed.cdb = {0xF3, 0x0F, 0x82, 0x00, 0x0A};
    // Sense key 3, ASC 0x0C and ASCQ 0.
    failed.sense = {3, 0x0C, 0};
    failed.category = protocol::ResultCategory::MediumOrHardwareError;
    auto noCommand = Entry(runlog::HistoryResult::Failed, "restart");
    noCommand.step = update::FailedStep::RestartTimeout;

    const std::string failedLine = runlog::ToJsonLine(failed);
    // Schema-2 lines begin with the schema field, before the time.
    EXPECT_TRUE(failedLine.starts_with(R"({"schema":2,"time":)")) << failedLine;
    EXPECT_NE(failedLine.find(R"("result":"failed")"), std::string::npos) << failedLine;
    // The command bytes are written as uppercase hex separated by spaces, and the sense values as
    // plain decimal, so ASC 0x0C appears as 12.
    EXPECT_NE(failedLine.find(R"("step":"chunk","cdb":"F3 0F 82 00 0A","sense":{"key":3,"asc":12,"ascq":0},)"
                              R"("category":"medium-or-hardware-error")"),
              std::string::npos)
        << failedLine;
    EXPECT_NE(runlog::ToJsonLine(refused).find(R"("refusal":"drive-in-use")"), std::string::npos);
    const std::string noCommandLine = runlog::ToJsonLine(noCommand);
    // With no command and no sense, those fields are left out rather than written empty.
    EXPECT_EQ(noCommandLine.find("cdb"), std::string::npos) << noCommandLine;
    EXPECT_EQ(noCommandLine.find("sense"), std::string::npos) << noCommandLine;

    std::istringstream in(runlog::ToJsonLine(refused) + "\n" + failedLine + "\n" + noCommandLine + "\n");
    const auto read = runlog::ReadHistory(in);
    ASSERT_EQ(read.entries.size(), 3u);
    // Reading restores the typed refusal, step, command, sense and category, so each entry
    // compares equal to what was written.
    EXPECT_EQ(read.entries[0], refused);
    EXPECT_EQ(read.entries[1], failed);
    EXPECT_EQ(read.entries[2], noCommand);
}

// A drive's result in the history is the word --json's drive-outcome gives it.
TEST(History, TheResultWordsAreThoseOfTheJsonEvents) {
    using update::DriveResult;
    const std::pair<DriveResult, runlog::HistoryResult> cases[] = {
        {DriveResult::Updated, runlog::HistoryResult::Updated},
        {DriveResult::RevisionUnchanged, runlog::HistoryResult::RevisionUnchanged},
        {DriveResult::Declined, runlog::HistoryResult::Declined},
        {DriveResult::Refused, runlog::HistoryResult::Refused},
        {DriveResult::Failed, runlog::HistoryResult::Failed},
        {DriveResult::Interrupted, runlog::HistoryResult::Interrupted},
    };
    for (const auto& [drive, history] : cases) {
        // Both enums must give the same word, and ResultOfWord under the current schema maps that
        // word back to the history result.
        EXPECT_STREQ(runlog::ResultWord(history), update::ResultKey(drive));
        EXPECT_EQ(runlog::ResultOfWord(update::ResultKey(drive), runlog::kHistorySchema), history) << update::ResultKey(drive);
    }
}

// Lines of the older form (no schema) read as they meant; a line of a later schema, one that is
// not JSON and one whose result no form has are told apart and left out.
TEST(History, OldAndNewLinesReadTogetherAndUnknownOnesAreLeftOut) {
    struct Case {
        const char* what;
        std::string line;
        // Inside a case, nullopt means the line must be left out rather than read.
        std::optional<runlog::HistoryResult> result;  // nullopt: left out
        // When true, the left-out line is counted in otherSchemaLines instead of unreadableLines.
        bool otherSchema = false;
    };
    // Lines without a schema are the older form. The word "unchanged" is accepted only there, and
    // "running" is accepted nowhere because it is never written.
    const Case cases[] = {
        {"old updated", R"({"time":"t","adapter":1,"target":0,"result":"updated","message":"m"})", runlog::HistoryResult::Updated},
        {"old unchanged", R"({"time":"t","result":"unchanged","message":"m"})", runlog::HistoryResult::RevisionUnchanged},
        {"old started", R"({"time":"t","result":"started","attempt":"a"})", runlog::HistoryResult::Started},
        {"new revision unchanged", R"({"schema":2,"result":"revision-unchanged"})", runlog::HistoryResult::RevisionUnchanged},
        {"new refused", R"({"schema":2,"result":"refused","refusal":"geometry"})", runlog::HistoryResult::Refused},
        {"the old word in a new line", R"({"schema":2,"result":"unchanged"})", std::nullopt},
        {"running is never written", R"({"schema":2,"result":"running"})", std::nullopt},
        {"no result", R"({"schema":2,"time":"t"})", std::nullopt},
        {"not JSON", "not json {", std::nullopt},
        {"a later schema", R"({"schema":3,"result":"updated"})", std::nullopt, true},
        {"a schema that is not a number", R"({"schema":"2","result":"updated"})", std::nullopt, true},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.line + "\n");
        const auto read = runlog::ReadHistory(in);
        if (c.result) {
            ASSERT_EQ(read.entries.size(), 1u) << c.what;
            EXPECT_EQ(read.entries[0].result, *c.result) << c.what;
            // The schema read back is 0 for a line without a schema field and 2 for an accepted
            // schema-2 line.
            EXPECT_EQ(read.entries[0].schema, c.line.find("schema") == std::string::npos ? 0 : 2) << c.what;
        } else {
            EXPECT_TRUE(read.entries.empty()) << c.what;
            // A left-out line lands in exactly one of the two lists. A schema given as the string
            // "2" counts as another schema, not as unreadable.
            EXPECT_EQ(read.otherSchemaLines.size(), c.otherSchema ? 1u : 0u) << c.what;
            EXPECT_EQ(read.unreadableLines.size(), c.otherSchema ? 0u : 1u) << c.what;
        }
    }
    std::istringstream in(R"({"schema":7,"result":"updated"})" "\n");
    // Each other-schema line is kept with its line number, 1, and its schema as text, "7".
    EXPECT_EQ(runlog::ReadHistory(in).otherSchemaLines, (std::vector<runlog::HistoryRead::OtherSchema>{{1, "7"}}));
}

}  // namespace
}  // namespace runlog_tests
