// The update history: what a line holds, that it survives hostile drive texts, and the table
// `mavrek --history` prints.
#include <gtest/gtest.h>

#include <sstream>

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
    const std::vector second{Entry("failed", "Error 911! / Please contact your vendor!"),
                             Entry("declined", "The FW is the same as previous one. Do you want to continue? -> No")};
    ASSERT_TRUE(runlog::AppendHistory(file, first, errors));
    ASSERT_TRUE(runlog::AppendHistory(file, second, errors));
    EXPECT_TRUE(errors.str().empty());

    const std::string text = ReadText(file);
    EXPECT_EQ(Count(text, "\n"), 3u);
    EXPECT_NE(text.find(R"("drive":"1:0")"), std::string::npos) << text;
    std::istringstream in(text);
    const auto read = runlog::ReadHistory(in);
    ASSERT_EQ(read.entries.size(), 3u);
    EXPECT_EQ(read.entries[0], first[0]);
    EXPECT_EQ(read.entries[1], second[0]);
    EXPECT_EQ(read.entries[2], second[1]);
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

}  // namespace
}  // namespace runlog_tests
