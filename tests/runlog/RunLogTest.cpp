// The run's log: its lines, and what a log that cannot be written costs (one line on the error
// stream, nothing else).
#include <gtest/gtest.h>

#include <sstream>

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

TEST(RunLog, AFullDiskCostsTheLogWithOneLine) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    std::ostringstream errors;
    runlog::RunLog log(errors);
    ASSERT_TRUE(log.Open("/dev/full"));
    log.Write("a line that never reaches the disk");
    log.Flush();
    for (int i = 0; i < 1000; ++i) log.Write("more lines");
    log.Close();
    const std::string text = errors.str();
    EXPECT_EQ(Count(text, "\n"), 1u) << text;
    EXPECT_NE(text.find("No space left on device"), std::string::npos) << text;
    EXPECT_TRUE(log.Failed());
    EXPECT_FALSE(log.Writing());
}

}  // namespace
}  // namespace runlog_tests
