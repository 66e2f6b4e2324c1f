// The run's log: its lines, and what a log that cannot be written costs (one line on the error
// stream, nothing else).
#include <gtest/gtest.h>

#include <sstream>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#endif

#include "TempFolder.h"
#include "runlog/RunLog.h"

namespace runlog_tests {
namespace {

TEST(RunLog, WritesEachLineAfterTheSecondsSinceTheStartAndCreatesItsFolder) {
    TempFolder folder;
    std::ostringstream errors;
    runlog::RunLog log(errors);
    const auto file = folder / "a/b/run.log";
    ASSERT_TRUE(log.Open(file));
    log.Write("first");
    log.Write("second line");
    log.Close();
    log.Write("after the close");

    const auto lines = Lines(ReadText(file));
    ASSERT_EQ(lines.size(), 2u);
    // "   0.000123 first": the seconds right-aligned in four places, then microseconds.
    EXPECT_EQ(lines[0].size(), std::string("   0.000000 first").size()) << lines[0];
    EXPECT_EQ(lines[0].substr(0, 5), "   0.");
    EXPECT_EQ(lines[0].substr(12), "first");
    EXPECT_EQ(lines[1].substr(12), "second line");
    EXPECT_TRUE(errors.str().empty()) << errors.str();
    EXPECT_FALSE(log.Failed());
}

TEST(RunLog, ASecondLogInTheSameFileStartsItAfresh) {
    TempFolder folder;
    std::ostringstream errors;
    {
        runlog::RunLog log(errors);
        ASSERT_TRUE(log.Open(folder / "run.log"));
        log.Write("old");
    }
    runlog::RunLog log(errors);
    ASSERT_TRUE(log.Open(folder / "run.log"));
    log.Write("new");
    log.Close();
    EXPECT_EQ(Count(ReadText(folder / "run.log"), "old"), 0u);
}


TEST(RunLog, AFolderThatCannotBeMadeCostsTheLogWithOneLine) {
    TempFolder folder;
    std::ofstream(folder / "state") << "a file where the folder should be";
    std::ostringstream errors;
    runlog::RunLog log(errors);
    EXPECT_FALSE(log.Open(folder / "state/mavrek/run.log"));
    for (int i = 0; i < 3; ++i) log.Write("lost");
    log.Flush();
    log.Close();
    const std::string text = errors.str();
    EXPECT_EQ(Count(text, "\n"), 1u) << text;
    EXPECT_NE(text.find("state/mavrek/run.log"), std::string::npos) << text;
#ifndef _WIN32
    EXPECT_NE(text.find("Not a directory"), std::string::npos) << text;  // the system's own words
#endif
    EXPECT_NE(text.find("goes on without it"), std::string::npos) << text;
    EXPECT_TRUE(log.Failed());
}

#ifndef _WIN32
// Writes `lines` lines into a log at `file` under a limit of `limit` bytes per file, then
// prints what the log told its error stream and ends.
[[noreturn]] void WriteUnderAFileSizeLimit(const std::filesystem::path& file, rlim_t limit, int lines) {
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    const rlimit bound{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &bound);
    std::ostringstream errors;
    {
        runlog::RunLog log(errors);
        if (!log.Open(file)) std::_Exit(2);
        log.Write("a line that reaches the disk");
        log.Flush();
        for (int i = 0; i < lines; ++i) log.Write("more lines that do not fit");
        log.Close();
        errors << (log.Failed() ? "failed" : "written") << (log.Writing() ? " writing" : "");
    }
    std::fputs(errors.str().c_str(), stderr);
    std::_Exit(0);
}

TEST(RunLog, AFileThatCannotGrowCostsTheLogWithOneLine) {
    TempFolder folder;
    const auto file = folder / "run.log";
    // One line on the error stream, the system's words, and the log marked failed.
    EXPECT_EXIT(WriteUnderAFileSizeLimit(file, 4096, 1000), ::testing::ExitedWithCode(0),
                "^mavrek: cannot write the run log [^\n]*run.log: File too large; the run goes on without it\nfailed$");
}

TEST(RunLog, AFolderThatCannotBeMadeIsReportedWithTheReasonOfThatFailure) {
    TempFolder folder;
    const auto uncreatable = FolderThatCannotBeMade(folder);
    if (!uncreatable) GTEST_SKIP() << "no folder here that this user cannot create";
    std::ostringstream errors;
    runlog::RunLog log(errors);
    EXPECT_FALSE(log.Open(uncreatable->path / "run.log"));
    log.Close();
    EXPECT_NE(errors.str().find(": " + uncreatable->reason + "; the run goes on without it"), std::string::npos) << errors.str();
}
#endif

}  // namespace
}  // namespace runlog_tests
