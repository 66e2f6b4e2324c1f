// Where the record goes, how run logs are named, and that only the newest 50 are kept.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <set>
#include <sstream>

#include "TempFolder.h"
#include "runlog/RunLog.h"
#include "runlog/StateFolder.h"

namespace runlog_tests {
namespace {

// StateFolder takes the two environment values as arguments, so the cases need not change the
// process environment.
TEST(StateFolder, FollowsXdgStateHomeAndFallsBackToHome) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* expected;
    };
    // XDG_STATE_HOME is used only when it is set, non-empty and absolute; otherwise the folder
    // falls back to .local/state under home. An unset or empty home gives an empty path, which
    // means there is no state folder.
    const Case cases[] = {
        {"/var/state", "/home/tech", "/var/state/mavrek"},
        {nullptr, "/home/tech", "/home/tech/.local/state/mavrek"},
        {"", "/home/tech", "/home/tech/.local/state/mavrek"},
        {"relative/state", "/home/tech", "/home/tech/.local/state/mavrek"},  // not absolute: ignored
        {nullptr, nullptr, ""},
        {nullptr, "", ""},
    };
    // The streamed text names the failing case, with "(unset)" standing for a null pointer.
    for (const auto& c : cases) {
        EXPECT_EQ(runlog::StateFolder(c.xdg, c.home), std::filesystem::path(c.expected))
            << (c.xdg ? c.xdg : "(unset)") << " / " << (c.home ? c.home : "(unset)");
    }
}

#ifdef _WIN32
TEST(StateFolder, OnWindowsFollowsLocalAppData) {
    // Only an absolute LOCALAPPDATA is used. A relative value, or one rooted without a drive such
    // as "\AppData", gives an empty path, as null and empty do.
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
    // The name carries the time down to milliseconds and uses dashes where a timestamp would use
    // colons.
    const auto name = runlog::RunLogFileName(early);
    EXPECT_EQ(name, "run-2026-11-30T00-53-20.007Z.log");
    EXPECT_TRUE(runlog::IsRunLogFileName(name));
    // Names of later starts sort after earlier ones as plain strings, whether one millisecond or
    // forty days later. This relies on fixed-width fields ordered from the largest unit to the
    // smallest.
    EXPECT_LT(name, runlog::RunLogFileName(early + milliseconds(1)));
    EXPECT_LT(name, runlog::RunLogFileName(early + hours(24 * 40)));
}

// The accepted shape is "run-", the timestamp ending in Z, an optional "-" with digits, then
// ".log". An empty or non-digit number, an underscore, a missing Z, colons, a trailing suffix or a
// leading prefix each make the name a stranger's.
TEST(StateFolder, OnlyTheProgramsOwnRunLogNamesCount) {
    const struct {
        const char* name;
        bool runLog;
    } cases[] = {
        {"run-2026-11-30T00-53-20.007Z.log", true},
        {"run-2026-11-30T00-53-20.007Z-2.log", true},
        {"run-2026-11-30T00-53-20.007Z-99.log", true},
        {"run-0000-keepme.log", false},
        {"run-2026-11-30T00-53-20.007Z-.log", false},
        {"run-2026-11-30T00-53-20.007Z-2a.log", false},
        {"run-2026-11-30T00-53-20.007Z_2.log", false},
        {"run-2026-11-30T00-53-20.007.log", false},
        {"run-2026-11-30T00:53:20.007Z.log", false},
        {"run-2026-11-30T00-53-20.007Z.log.bak", false},
        {"run-.log", false},
        {"my-run-2026-11-30T00-53-20.007Z.log", false},
    };
    for (const auto& c : cases) EXPECT_EQ(runlog::IsRunLogFileName(c.name), c.runLog) << c.name;
}

TEST(StateFolder, RunsInTheSameMillisecondGetNumberedNames) {
    using namespace std::chrono;
    const system_clock::time_point start{seconds(1796000000) + milliseconds(7)};
    // Number 1 adds no suffix; numbers 2 and above insert "-N" before ".log".
    EXPECT_EQ(runlog::RunLogPath("/s", start, 1), std::filesystem::path("/s/run-2026-11-30T00-53-20.007Z.log"));
    EXPECT_EQ(runlog::RunLogPath("/s", start, 2), std::filesystem::path("/s/run-2026-11-30T00-53-20.007Z-2.log"));
    EXPECT_EQ(runlog::RunLogPath("/s", start, 99), std::filesystem::path("/s/run-2026-11-30T00-53-20.007Z-99.log"));
}

TEST(StateFolder, KeepsTheNewestFiftyRunLogsAndNothingElseIsTouched) {
    TempFolder folder;
    using namespace std::chrono;
    const system_clock::time_point base{seconds(1796000000)};
    std::vector<std::string> names;
    // The names are one minute apart, so index 0 holds the oldest name.
    for (int i = 0; i < 53; ++i) names.push_back(runlog::RunLogFileName(base + minutes(i)));
    // Created out of order, so that nothing depends on the files' own times.
    for (int i = 52; i >= 0; --i) std::ofstream(folder / names[i]) << i;
    std::ofstream(folder / "history.jsonl") << "{}\n";
    std::ofstream(folder / "my-notes.log") << "mine\n";

    // With the default limit of fifty, 53 logs lose their 3 oldest, and the return value is the
    // number removed.
    EXPECT_EQ(runlog::KeepNewestRunLogs(folder.Path()), 3u);

    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) left.insert(entry.path().filename().string());
    // 52 = the 50 logs kept + history.jsonl + my-notes.log.
    EXPECT_EQ(left.size(), 52u);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(left.contains(names[i])) << names[i];
    for (int i = 3; i < 53; ++i) EXPECT_TRUE(left.contains(names[i])) << names[i];
    EXPECT_TRUE(left.contains("history.jsonl"));
    EXPECT_TRUE(left.contains("my-notes.log"));
    // A second pass finds exactly fifty logs and removes nothing.
    EXPECT_EQ(runlog::KeepNewestRunLogs(folder.Path()), 0u);
}

}  // namespace
}  // namespace runlog_tests

namespace runlog_tests {
namespace {

TEST(StateFolder, PruningRemovesOnlyRegularFilesOfTheProgramsOwnNamesOldestFirst) {
    TempFolder folder;
    const auto state = folder / "state";
    std::filesystem::create_directory(state);
    const auto outside = folder / "precious";
    std::ofstream(outside) << "keep me";
    using namespace std::chrono;
    const system_clock::time_point base{seconds(1796000000)};
    // A link and a folder under run-log names, and a name of another shape, all older than the logs.
    // (Wine makes no symbolic links.)
#ifndef _WIN32
    std::filesystem::create_symlink(outside, state / runlog::RunLogFileName(base - hours(3)));
#endif
    // This folder and the link above are older than every log and carry run-log names. They are
    // still neither counted nor removed, because only regular files are.
    std::filesystem::create_directory(state / runlog::RunLogFileName(base - hours(2)));
    std::ofstream(state / "run-0000-keepme.log") << "mine";
    // Three logs of one millisecond: "-10" is newer than "-2".
    std::ofstream(runlog::RunLogPath(state, base, 1)) << "1";
    std::ofstream(runlog::RunLogPath(state, base, 2)) << "2";
    std::ofstream(runlog::RunLogPath(state, base, 10)) << "10";

    // Keeping 1 log leaves number 10 and removes numbers 1 and 2.
    EXPECT_EQ(runlog::KeepNewestRunLogs(state, 1), 2u);

    EXPECT_TRUE(std::filesystem::exists(runlog::RunLogPath(state, base, 10)));
    EXPECT_FALSE(std::filesystem::exists(runlog::RunLogPath(state, base, 2)));
#ifndef _WIN32
    EXPECT_TRUE(std::filesystem::is_symlink(state / runlog::RunLogFileName(base - hours(3))));
#endif
    EXPECT_TRUE(std::filesystem::is_directory(state / runlog::RunLogFileName(base - hours(2))));
    EXPECT_TRUE(std::filesystem::exists(state / "run-0000-keepme.log"));
    // The file that the link points to is untouched.
    EXPECT_EQ(ReadText(outside), "keep me");
}

TEST(StateFolder, TwoRunsInTheSameMillisecondGetTwoLogs) {
    TempFolder folder;
    const auto state = folder / "state";
    const auto start = std::chrono::system_clock::now();
    std::ostringstream errors;
    runlog::RunLog first(errors);
    runlog::RunLog second(errors);
    // The state folder does not exist yet, and OpenRunLogIn makes it. Each call returns the
    // history path.
    EXPECT_EQ(runlog::OpenRunLogIn(first, state, start), state / "history.jsonl");
    EXPECT_EQ(runlog::OpenRunLogIn(second, state, start), state / "history.jsonl");
    EXPECT_EQ(first.Path(), runlog::RunLogPath(state, start, 1));
    // The second log at the same start takes number 2 instead of opening the first log's file
    // again.
    EXPECT_EQ(second.Path(), runlog::RunLogPath(state, start, 2));
    EXPECT_TRUE(errors.str().empty()) << errors.str();
}

#ifndef _WIN32
TEST(StateFolder, WhenEveryNameOfTheMomentIsTakenNoneIsReused) {
    TempFolder folder;
    const auto state = folder / "state";
    std::filesystem::create_directory(state);
    // Mode 0700, so the folder passes the safety check and only the names are exhausted.
    std::filesystem::permissions(state, std::filesystem::perms::owner_all);
    const auto start = std::chrono::system_clock::now();
    for (int number = 1; number <= runlog::kRunLogNamesPerMoment; ++number) {
        std::ofstream(runlog::RunLogPath(state, start, number)) << "earlier";
    }
    std::ostringstream errors;
    runlog::RunLog log(errors);
    // Even when no log name is free, the history path is still returned.
    EXPECT_EQ(runlog::OpenRunLogIn(log, state, start), state / "history.jsonl") << "the history does not depend on it";
    log.Write("lost");
    log.Close();
    EXPECT_TRUE(log.Failed());
    // Exactly one line on the error stream, however many writes are lost.
    EXPECT_EQ(Count(errors.str(), "\n"), 1u) << errors.str();
    EXPECT_NE(errors.str().find("all 99 names for a run log started at this moment are taken"), std::string::npos)
        << errors.str();
    // Every earlier file keeps its content, so no name was reused or truncated.
    for (int number = 1; number <= runlog::kRunLogNamesPerMoment; ++number) {
        EXPECT_EQ(ReadText(runlog::RunLogPath(state, start, number)), "earlier");
    }
}

TEST(StateFolder, AFolderOthersCanWriteToLeavesTheRunWithoutLogAndHistory) {
    TempFolder folder;
    const auto state = folder / "state";
    std::filesystem::create_directory(state);
    // Mode 0777: any user can write to it, so the folder is refused.
    std::filesystem::permissions(state, std::filesystem::perms::all);
    std::ostringstream errors;
    runlog::RunLog log(errors);
    EXPECT_EQ(runlog::OpenRunLogIn(log, state, std::chrono::system_clock::now()), std::filesystem::path());
    EXPECT_TRUE(log.Failed());
    EXPECT_EQ(errors.str(), "mavrek: the state folder " + state.string() +
                                " is not safe to write (others can write to it, mode 0777); the run goes on "
                                "without its log and history\n");
    // The refusal leaves the folder exactly as it was, with no log or history made in it.
    EXPECT_TRUE(std::filesystem::is_empty(state));

    std::ostringstream historyErrors;
    // HistoryFileIn refuses the same folder on its own and reports with its own ending.
    EXPECT_EQ(runlog::HistoryFileIn(state, historyErrors), std::filesystem::path());
    EXPECT_NE(historyErrors.str().find("the run goes on without its history"), std::string::npos) << historyErrors.str();
}

// Where a run's record would go, as the environment names it, and what the run should say.
struct RecordPlace {
    // Unset means the state folder comes from `home`.
    std::optional<std::string> xdgStateHome;  // unset when nothing
    std::string home;
    std::string problem;  // empty: the record is kept
};

// Each case builds its folders in `scratch` (owned by the running user, mode 0700) and tells
// where the record would go; nothing when it needs root and this test is not root.
struct PlaceCase {
    const char* name;
    // Returns nothing when the case needs root to give a folder to another user and the test is
    // not running as root.
    std::function<std::optional<RecordPlace>(const std::filesystem::path& scratch)> make;
};

// Every name under `folder`, links as themselves, with its owner: what a refused run must leave.
std::set<std::pair<std::string, uid_t>> FilesUnder(const std::filesystem::path& folder) {
    std::set<std::pair<std::string, uid_t>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        files.emplace(entry.path().string(), info.st_uid);
    }
    return files;
}

// Only the last folder of `path` gets `mode`; any parents made on the way keep the default mode.
std::filesystem::path MakeFolder(const std::filesystem::path& path, std::filesystem::perms mode) {
    std::filesystem::create_directories(path);
    std::filesystem::permissions(path, mode);
    return path;
}

// kPrivate is 0700 and kShared is 0755: others can read and enter the folder, but only the owner
// can write.
constexpr auto kPrivate = std::filesystem::perms::owner_all;
constexpr auto kShared = std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                         std::filesystem::perms::others_exec;

// The expected wording when the owner of `folder` is neither the effective user nor root.
std::string NotOursLine(const std::filesystem::path& folder, uid_t owner) {
    return folder.string() + " belongs to user " + std::to_string(owner) + ", neither the running user " +
           std::to_string(::geteuid()) + " nor root";
}

TEST(StateFolder, NothingIsMadeInAFolderThatNeitherTheUserNorRootOwns) {
    const PlaceCase cases[] = {
        {"a home of the user's own",
         [](const auto& scratch) -> std::optional<RecordPlace> {
             // A 0755 home of the user's own is accepted, and the state folder is made below it.
             return RecordPlace{std::nullopt, MakeFolder(scratch / "me", kShared).string(), ""};
         }},
        {"a home of another user's",
         [](const auto& scratch) -> std::optional<RecordPlace> {
             const auto alice = MakeFolder(scratch / "alice", kShared);
             // GiveToAnotherUser fails without root, and then the case is skipped.
             if (!GiveToAnotherUser(alice)) return std::nullopt;
             return RecordPlace{std::nullopt, alice.string(), NotOursLine(alice, kAnotherUser)};
         }},
        {"a home that is the user's link to another user's folder",
         [](const auto& scratch) -> std::optional<RecordPlace> {
             const auto alice = MakeFolder(scratch / "alice", kShared);
             if (!GiveToAnotherUser(alice)) return std::nullopt;
             std::filesystem::create_directory_symlink(alice, scratch / "link");
             // The problem names the link's target, so the ownership check follows the link to the
             // folder it leads to.
             return RecordPlace{std::nullopt, (scratch / "link").string(), NotOursLine(alice, kAnotherUser)};
         }},
        {"a home that is the user's link to a folder of the user's own",
         [](const auto& scratch) -> std::optional<RecordPlace> {
             MakeFolder(scratch / "real/me", kPrivate);
             // A relative link target, resolved from the folder that holds the link.
             std::filesystem::create_directory_symlink("real/me", scratch / "link");
             return RecordPlace{std::nullopt, (scratch / "link").string(), ""};
         }},
        {"a home through another user's link in a sticky folder",
         [](const auto& scratch) -> std::optional<RecordPlace> {
             const auto sticky = MakeFolder(scratch / "tmp", std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
             MakeFolder(scratch / "me", kPrivate);
             std::filesystem::create_directory_symlink(scratch / "me", sticky / "link");
             // Ownership passes to the link itself, not to its target, so the refusal names the
             // link even though the target belongs to the user.
             if (!GiveToAnotherUser(sticky / "link")) return std::nullopt;
             return RecordPlace{std::nullopt, (sticky / "link").string(),
                                (sticky / "link").string() + " is a symbolic link of user 12345, neither the running user " +
                                    std::to_string(::geteuid()) + " nor root"};
         }},
        {"a home whose folder its group can write",
         [](const auto& scratch) -> std::optional<RecordPlace> {
             // Mode 0775 and not sticky. The problem names `shared`, the parent, not `me`, which
             // shows that the folders above the state folder are checked too.
             const auto shared = MakeFolder(scratch / "shared", kShared | std::filesystem::perms::group_write);
             MakeFolder(shared / "me", kPrivate);
             return RecordPlace{std::nullopt, (shared / "me").string(),
                                shared.string() + " can be written by others and is not sticky, mode 0775"};
         }},
        {"a home of the user's own in a sticky folder all can write",
         [](const auto& scratch) -> std::optional<RecordPlace> {
             const auto sticky = MakeFolder(scratch / "tmp", std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
             // A sticky 0777 parent is accepted. `me` does not exist yet and is made by the run.
             return RecordPlace{std::nullopt, (sticky / "me").string(), ""};
         }},
        {"an XDG_STATE_HOME of another user's",
         [](const auto& scratch) -> std::optional<RecordPlace> {
             const auto xdg = MakeFolder(scratch / "xdg", kShared);
             if (!GiveToAnotherUser(xdg)) return std::nullopt;
             // With XDG_STATE_HOME set, the home is not used, so the problem is XDG's owner.
             return RecordPlace{xdg.string(), MakeFolder(scratch / "me", kPrivate).string(), NotOursLine(xdg, kAnotherUser)};
         }},
        {"a state folder of another user's in an XDG_STATE_HOME of the user's own",
         [](const auto& scratch) -> std::optional<RecordPlace> {
             const auto xdg = MakeFolder(scratch / "xdg", kPrivate);
             // Here it is the state folder itself that belongs to another user, and its message is
             // worded differently.
             if (!GiveToAnotherUser(MakeFolder(xdg / "mavrek", kPrivate))) return std::nullopt;
             return RecordPlace{xdg.string(), MakeFolder(scratch / "me", kPrivate).string(),
                                "it belongs to user 12345, not to the running user " + std::to_string(::geteuid())};
         }},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh scratch folder, and failures name the case.
        SCOPED_TRACE(c.name);
        TempFolder scratch;
        const auto place = c.make(scratch.Path());
        if (!place) {
            std::cout << "skipped (needs root): " << c.name << "\n";
            continue;
        }
        const auto state =
            runlog::StateFolder(place->xdgStateHome ? place->xdgStateHome->c_str() : nullptr, place->home.c_str());
        // A snapshot taken before the run, so a refused run can be shown to have made nothing.
        const auto before = FilesUnder(scratch.Path());

        std::ostringstream errors;
        runlog::RunLog log(errors);
        const auto history = runlog::OpenRunLogIn(log, state, std::chrono::system_clock::now());
        // Writing and closing even when the folder is refused checks that these calls create no
        // file either.
        log.Write("a line");
        log.Close();
        // An empty problem means the record is kept and the line reaches the log.
        if (place->problem.empty()) {
            EXPECT_EQ(errors.str(), "");
            EXPECT_EQ(history, state / "history.jsonl");
            EXPECT_NE(ReadText(log.Path()).find("a line"), std::string::npos) << log.Path();
        } else {
            EXPECT_EQ(errors.str(), "mavrek: the state folder " + state.string() + " is not safe to write (" +
                                        place->problem + "); the run goes on without its log and history\n");
            EXPECT_EQ(history, std::filesystem::path());
            EXPECT_EQ(FilesUnder(scratch.Path()), before) << "nothing is made anywhere";
        }
    }
}
#endif

}  // namespace
}  // namespace runlog_tests
