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

runlog::HistoryEntry Entry(std::string result, std::string message) {
    runlog::HistoryEntry e;
    e.time = "2026-12-13T03:05:12.345Z";
    e.adapter = 1;
    e.target = 0;
    e.identification = "ORB     DVD-RW DU-1650B UB10";
    e.revisionBefore = "UB10";
    e.revisionAfter = result == "updated" ? "UB12" : "";
    e.family = "U";
    e.firmware = "UB12";
    e.result = std::move(result);
    e.message = std::move(message);
    return e;
}

TEST(History, AppendedLinesReadBackAsTheyWereWritten) {
    TempFolder folder;
    const auto file = folder / "state/mavrek/history.jsonl";
    std::ostringstream errors;
    const std::vector first{Entry("updated", "The device update has completed successfully. / Please re-boot your computer.")};
    auto started = Entry("started", "");
    started.attempt = "4f1c-0:1";
    const std::vector second{Entry("failed", "Error 911! / Please contact your vendor!"), started,
                             Entry("declined", "The FW is the same as previous one. Do you want to continue? -> No")};
    ASSERT_TRUE(runlog::AppendHistory(file, first, errors));
    ASSERT_TRUE(runlog::AppendHistory(file, second, errors));
    EXPECT_TRUE(errors.str().empty());

    const std::string text = ReadText(file);
    EXPECT_EQ(Count(text, "\n"), 4u);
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
    auto entry = Entry("updated", "ok");
    entry.identification = std::string("ORB\xFF\x01\n", 6);
    const std::string line = runlog::ToJsonLine(entry);
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    std::istringstream in(line + "\n");
    EXPECT_EQ(runlog::ReadHistory(in).entries.size(), 1u);
}

TEST(History, LinesThatAreNotEntriesAreCountedAndLeftOut) {
    std::istringstream in(runlog::ToJsonLine(Entry("updated", "")) + "\nnot json\n\n[1,2]\n{\"time\":\"x\"}\n" +
                          runlog::ToJsonLine(Entry("failed", "x")) + "\n");
    const auto read = runlog::ReadHistory(in);
    EXPECT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(read.unreadableLines, (std::vector<std::size_t>{2, 4, 5}));
}

TEST(History, AnUnwritableFileCostsTheHistoryWithOneLine) {
    TempFolder folder;
    std::ofstream(folder / "state") << "a file where the folder should be";
    std::ostringstream errors;
    EXPECT_FALSE(runlog::AppendHistory(folder / "state/mavrek/history.jsonl", {Entry("updated", "")}, errors));
    EXPECT_EQ(Count(errors.str(), "\n"), 1u) << errors.str();
    EXPECT_NE(errors.str().find("history.jsonl"), std::string::npos) << errors.str();
}

TEST(History, ALineCutOffByAKilledRunDoesNotSwallowTheNextOne) {
    TempFolder folder;
    const auto file = folder / "state/history.jsonl";
    std::ostringstream errors;
    ASSERT_TRUE(runlog::AppendHistory(file, {Entry("updated", "first")}, errors));
    std::ofstream(file, std::ios::app) << R"({"time":"2026-12-13T03:05:12.345Z","drive":"1:0","adapt)";
    ASSERT_TRUE(runlog::AppendHistory(file, {Entry("failed", "third")}, errors));

    std::istringstream in(ReadText(file));
    const auto read = runlog::ReadHistory(in);
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(read.entries[1].message, "third");
    EXPECT_EQ(read.unreadableLines, std::vector<std::size_t>{2});
    EXPECT_TRUE(errors.str().empty()) << errors.str();
}

#ifndef _WIN32
TEST(History, AFifoOrALinkInPlaceOfTheHistoryCostsTheHistoryWithOneLine) {
    TempFolder folder;
    const auto fifoFolder = folder / "fifo";
    const auto linkFolder = folder / "link";
    std::filesystem::create_directories(fifoFolder);
    std::filesystem::create_directories(linkFolder);
    ASSERT_EQ(::mkfifo((fifoFolder / "history.jsonl").c_str(), 0600), 0);
    std::ofstream(folder / "precious") << "keep me";
    std::filesystem::create_symlink(folder / "precious", linkFolder / "history.jsonl");

    for (const auto& [state, reason] : {std::pair{fifoFolder, "it is a FIFO, not a regular file"},
                                        std::pair{linkFolder, "it is a symbolic link, not a regular file"}}) {
        std::ostringstream errors;
        EXPECT_FALSE(runlog::AppendHistory(state / "history.jsonl", {Entry("updated", "")}, errors));
        EXPECT_EQ(errors.str(), "mavrek: cannot write the update history " + (state / "history.jsonl").string() + ": " +
                                    reason + "; the update itself is not affected\n");
    }
    EXPECT_EQ(ReadText(folder / "precious"), "keep me");
}

TEST(History, AFolderThatCannotBeMadeIsReportedWithTheReasonOfThatFailure) {
    TempFolder folder;
    const auto uncreatable = FolderThatCannotBeMade(folder);
    if (!uncreatable) GTEST_SKIP() << "no folder here that this user cannot create";
    std::ostringstream errors;
    EXPECT_FALSE(runlog::AppendHistory(uncreatable->path / "history.jsonl", {Entry("updated", "")}, errors));
    EXPECT_NE(errors.str().find("cannot create it: " + uncreatable->reason), std::string::npos) << errors.str();
}
#endif

TEST(History, AStartedAttemptGivesWayToItsEndOrBecomesInterrupted) {
    const auto entry = [](const char* result, const char* attempt, const char* message = "") {
        auto e = Entry(result, message);
        e.attempt = attempt;
        return e;
    };
    const auto interrupted = [&](const char* attempt) {
        return entry("interrupted", attempt, runlog::kInterruptedMessage);
    };
    struct Case {
        const char* what;
        std::vector<runlog::HistoryEntry> lines;
        std::vector<runlog::HistoryEntry> folded;
    };
    const Case cases[] = {
        {"ended", {entry("started", "a"), entry("updated", "a", "done")}, {entry("updated", "a", "done")}},
        {"never ended", {entry("started", "a")}, {interrupted("a")}},
        {"the end keeps its place",
         {entry("started", "a"), entry("started", "b"), entry("failed", "b", "x"), entry("updated", "a", "y")},
         {entry("failed", "b", "x"), entry("updated", "a", "y")}},
        {"another attempt's end is not this one's",
         {entry("started", "a"), entry("updated", "b", "y")},
         {interrupted("a"), entry("updated", "b", "y")}},
        {"an end before the start is not its end",
         {entry("updated", "a", "y"), entry("started", "a")},
         {entry("updated", "a", "y"), interrupted("a")}},
        {"no attempt id: nothing can end it", {entry("started", ""), entry("updated", "", "y")},
         {interrupted(""), entry("updated", "", "y")}},
        {"lines without attempts stay", {entry("updated", ""), entry("declined", "")},
         {entry("updated", ""), entry("declined", "")}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(runlog::FoldAttempts(c.lines), c.folded) << c.what;
}

// Only the attempts of the run that holds the single-instance lock are still going on; any
// other attempt left without its end was cut off, also one of a run whose stamp the running
// run's begins with.
TEST(History, AnUnfinishedAttemptOfTheRunningRunIsRunningAndEveryOtherInterrupted) {
    const std::string run = "2026-12-13T03:05:12.345Z";
    const auto entry = [](const char* result, const std::string& attempt, const char* message = "") {
        auto e = Entry(result, message);
        e.attempt = attempt;
        return e;
    };
    const auto running = [&](const std::string& attempt) { return entry("running", attempt, runlog::kRunningMessage); };
    const auto interrupted = [&](const std::string& attempt) {
        return entry("interrupted", attempt, runlog::kInterruptedMessage);
    };
    const std::string mine = runlog::AttemptName(run, 1);
    const std::string earlier = runlog::AttemptName("2026-12-13T03:01:00.000Z", 1);
    struct Case {
        const char* what;
        std::optional<std::string> runningRun;
        std::vector<runlog::HistoryEntry> lines;
        std::vector<runlog::HistoryEntry> folded;
    };
    const Case cases[] = {
        {"the running run's drive", run, {entry("started", mine)}, {running(mine)}},
        {"no run holds the lock", std::nullopt, {entry("started", mine)}, {interrupted(mine)}},
        {"a run holds it but has not said which", std::string(), {entry("started", mine)}, {interrupted(mine)}},
        {"an earlier run killed before this one",
         run,
         {entry("started", earlier), entry("started", mine)},
         {interrupted(earlier), running(mine)}},
        {"a drive of the running run already ended",
         run,
         {entry("started", mine), entry("updated", mine, "done"), entry("started", runlog::AttemptName(run, 2))},
         {entry("updated", mine, "done"), running(runlog::AttemptName(run, 2))}},
        {"a stamp that only begins like the running run's",
         run,
         {entry("started", run + "9 drive 1"), entry("started", run)},
         {interrupted(run + "9 drive 1"), interrupted(run)}},
        {"an attempt without a name", run, {entry("started", "")}, {interrupted("")}},
    };
    for (const auto& c : cases) EXPECT_EQ(runlog::FoldAttempts(c.lines, c.runningRun), c.folded) << c.what;
}

TEST(History, TheTableHasAHeadingAndOneAlignedRowPerEntry) {
    std::ostringstream out;
    runlog::PrintHistoryTable({Entry("updated", "done"), Entry("failed", "Error 911! / Please contact your vendor!")}, out);
    const auto lines = Lines(out.str());
    ASSERT_EQ(lines.size(), 3u) << out.str();
    EXPECT_EQ(lines[0].substr(0, 10), "TIME (UTC)");
    EXPECT_EQ(lines[1].substr(0, 19), "2026-12-13 03:05:12");
    // Every column starts where its heading does.
    for (const char* heading : {"DRIVE", "IDENTIFICATION", "BEFORE", "AFTER", "RESULT", "MESSAGE"}) {
        const auto column = lines[0].find(heading);
        ASSERT_NE(column, std::string::npos) << heading;
        EXPECT_NE(lines[1][column], ' ') << heading << ": " << lines[1];
        EXPECT_NE(lines[2][column], ' ') << heading << ": " << lines[2];
        EXPECT_EQ(lines[1][column - 1], ' ') << heading << ": " << lines[1];
    }
    EXPECT_NE(lines[2].find("failed"), std::string::npos);
    EXPECT_NE(lines[2].find(" - "), std::string::npos) << "a missing revision shows as -: " << lines[2];
}

TEST(History, ABundlesReleaseAddsItsSourceAndOldLinesStillRead) {
    auto fromBundle = Entry("updated", "done");
    fromBundle.releaseSource = "/srv/releases/ub12";
    fromBundle.signature = "checked";
    fromBundle.keyId = "C0670375914703B7";
    fromBundle.trustedComment = "mavrek release UB12 edition none";
    auto unsignedOne = Entry("updated", "done");
    unsignedOne.releaseSource = "shop.tar.gz";
    unsignedOne.signature = "unsigned";
    const std::string newLine = runlog::ToJsonLine(fromBundle);
    // A line written before bundles existed: exactly the fields it had then.
    const std::string oldLine = runlog::ToJsonLine(Entry("failed", "Error 911!"));
    EXPECT_EQ(oldLine.find("release-source"), std::string::npos) << oldLine;
    EXPECT_EQ(oldLine.find("signature"), std::string::npos) << oldLine;
    EXPECT_NE(newLine.find(R"("release-source":"/srv/releases/ub12","signature":"checked","key-id":"C0670375914703B7")"),
              std::string::npos)
        << newLine;
    // The fields an older reader knows keep their names, values and order in front.
    const std::string plain = runlog::ToJsonLine(Entry("updated", "done"));
    EXPECT_TRUE(newLine.starts_with(plain.substr(0, plain.size() - 1) + ",")) << newLine;

    std::istringstream in(oldLine + "\n" + newLine + "\n" + runlog::ToJsonLine(unsignedOne) + "\n");
    const auto read = runlog::ReadHistory(in);
    ASSERT_EQ(read.entries.size(), 3u);
    EXPECT_EQ(read.entries[0], Entry("failed", "Error 911!"));
    EXPECT_EQ(read.entries[1], fromBundle);
    EXPECT_EQ(read.entries[2], unsignedOne);

    std::ostringstream out;
    runlog::PrintHistoryTable(read.entries, out);
    const auto lines = Lines(out.str());
    ASSERT_EQ(lines.size(), 4u) << out.str();
    EXPECT_EQ(lines[1].find("(key"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("UB12 (key C0670375914703B7)"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("UB12 (unsigned)"), std::string::npos) << lines[3];
}

}  // namespace
}  // namespace runlog_tests
