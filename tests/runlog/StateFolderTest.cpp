// Where the record goes, how run logs are named, and that only the newest 50 are kept.
#include <gtest/gtest.h>

#include <set>

#include "TempFolder.h"
#include "runlog/StateFolder.h"

namespace runlog_tests {
namespace {

TEST(StateFolder, FollowsXdgStateHomeAndFallsBackToHome) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"/var/state", "/home/tech", "/var/state/mavrek"},
        {nullptr, "/home/tech", "/home/tech/.local/state/mavrek"},
        {"", "/home/tech", "/home/tech/.local/state/mavrek"},
        {"relative/state", "/home/tech", "/home/tech/.local/state/mavrek"},  // not absolute: ignored
        {nullptr, nullptr, ""},
        {nullptr, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runlog::StateFolder(c.xdg, c.home), std::filesystem::path(c.expected))
            << (c.xdg ? c.xdg : "(unset)") << " / " << (c.home ? c.home : "(unset)");
    }
}

#ifdef _WIN32
TEST(StateFolder, OnWindowsFollowsLocalAppData) {
    EXPECT_EQ(runlog::WindowsStateFolder("C:\\Users\\tech\\AppData\\Local"),
              std::filesystem::path("C:\\Users\\tech\\AppData\\Local\\Mavrek"));
    for (const char* unusable : {static_cast<const char*>(nullptr), "", "AppData\\Local", "\\AppData"}) {
        EXPECT_EQ(runlog::WindowsStateFolder(unusable), std::filesystem::path()) << (unusable ? unusable : "(unset)");
    }
}
#endif

TEST(StateFolder, RunLogNamesSortByStartTimeAndAvoidColons) {
    using namespace std::chrono;
    const system_clock::time_point early{seconds(1796000000) + milliseconds(7)};
    const auto name = runlog::RunLogFileName(early);
    EXPECT_EQ(name, "run-2026-11-30T00-53-20.007Z.log");
    EXPECT_TRUE(runlog::IsRunLogFileName(name));
    EXPECT_LT(name, runlog::RunLogFileName(early + milliseconds(1)));
    EXPECT_LT(name, runlog::RunLogFileName(early + hours(24 * 40)));
}

TEST(StateFolder, TwoRunsInTheSameMillisecondGetTwoFiles) {
    TempFolder folder;
    const auto start = std::chrono::system_clock::now();
    const auto first = runlog::NewRunLogPath(folder.Path(), start);
    std::ofstream(first) << "x";
    const auto second = runlog::NewRunLogPath(folder.Path(), start);
    EXPECT_NE(first, second);
    EXPECT_TRUE(runlog::IsRunLogFileName(second.filename().string())) << second;
}

TEST(StateFolder, KeepsTheNewestFiftyRunLogsAndNothingElseIsTouched) {
    TempFolder folder;
    using namespace std::chrono;
    const system_clock::time_point base{seconds(1796000000)};
    std::vector<std::string> names;
    for (int i = 0; i < 53; ++i) names.push_back(runlog::RunLogFileName(base + minutes(i)));
    // Created out of order, so that nothing depends on the files' own times.
    for (int i = 52; i >= 0; --i) std::ofstream(folder / names[i]) << i;
    std::ofstream(folder / "history.jsonl") << "{}\n";
    std::ofstream(folder / "my-notes.log") << "mine\n";

    EXPECT_EQ(runlog::KeepNewestRunLogs(folder.Path()), 3u);

    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) left.insert(entry.path().filename().string());
    EXPECT_EQ(left.size(), 52u);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(left.contains(names[i])) << names[i];
    for (int i = 3; i < 53; ++i) EXPECT_TRUE(left.contains(names[i])) << names[i];
    EXPECT_TRUE(left.contains("history.jsonl"));
    EXPECT_TRUE(left.contains("my-notes.log"));
    EXPECT_EQ(runlog::KeepNewestRunLogs(folder.Path()), 0u);
}

}  // namespace
}  // namespace runlog_tests
