// The built mavrek itself, from a terminal with no display: it updates the demo drives with
// exit code 0 and a history line per drive, a second start (headless or window) meanwhile is
// turned away, and the answers that need no drive (help, version, bad arguments).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "BuiltProgramTest.h"
#include "HeadlessFixture.h"
#include "runlog/History.h"

namespace headless_tests {
namespace {

class MavrekProgram : public BuiltProgramTest {
protected:
    struct Ended {
        std::optional<int> code;
        std::string out;
        std::string errors;
    };
    Ended RunToEnd(const std::vector<std::string>& arguments, const std::string& tag, const char* platform = "no-such-platform") {
        const auto out = folder_ / (tag + ".out");
        const auto err = folder_ / (tag + ".err");
        ChildProcess child(program_, arguments, Environment(platform), err, out);
        Ended ended;
        ended.code = child.Wait(std::chrono::seconds(60));
        ended.out = ReadText(out);
        ended.errors = ReadText(err);
        return ended;
    }

    // One entry per drive attempt, as --history shows them.
    std::vector<runlog::HistoryEntry> History() const {
        std::istringstream lines(ReadText(folder_ / "state-home/mavrek/history.jsonl"));
        return runlog::FoldAttempts(runlog::ReadHistory(lines).entries);
    }

};

TEST_F(MavrekProgram, UpdatesTheDemoDrivesFromATerminalAndTurnsAwayASecondStartAndInterruptions) {
    const auto firstErrors = folder_ / "first.err";
    ChildProcess first(program_, {"--headless", "--yes"}, Environment(), firstErrors);
    ASSERT_TRUE(first.Started());
    // Once the administrator prompt is answered, the first copy holds the guard and updates.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ReadText(firstErrors).find("-> Yes") == std::string::npos && first.Running() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(first.Running()) << ReadText(firstErrors);

    const auto second = RunToEnd({"--headless", "--yes"}, "second");
    EXPECT_EQ(second.code, 2) << second.errors;
    EXPECT_NE(second.errors.find("another mavrek is running"), std::string::npos) << second.errors;
    const auto window = RunToEnd({}, "window", "offscreen");
    EXPECT_EQ(window.code, 0) << window.errors;
    EXPECT_TRUE(first.Running()) << "the demo update takes two waits of ten real seconds";

    // Ctrl-C and a closed session while the update runs are refused: the flash goes on.
    while (ReadText(firstErrors).find(": chunks 1/") == std::string::npos && first.Running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    first.Signal(SIGINT);
    first.Signal(SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(first.Running());

    EXPECT_EQ(first.Wait(std::chrono::seconds(120)), 0) << ReadText(firstErrors);
    const std::string text = ReadText(firstErrors);
    EXPECT_NE(text.find("\nTolvane: The device update has completed successfully. / Please re-boot your computer.\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(Count(text, "refused: the update is running"), 2u) << text;

    const auto history = History();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].identification, "ORB     DVD-RW DU-1650B UB10");
    EXPECT_EQ(history[1].identification, "ORB     DVD-RW DU-1650A UB10");
    for (const auto& entry : history) {
        EXPECT_EQ(entry.result, runlog::HistoryResult::Updated);
        EXPECT_EQ(entry.revisionAfter, "UB12");
    }

    const auto table = RunToEnd({"--history"}, "history");
    EXPECT_EQ(table.code, 0) << table.errors;
    EXPECT_EQ(Lines(table.out).size(), 3u) << table.out;
}

TEST_F(MavrekProgram, AClosedPipeAndStoppingSignalsDuringTheUpdateCostTheOutputNeverTheFlash) {
    // As `mavrek --headless --yes 2>&1 | head -1`: the reader goes away after the first lines.
    ChildProcess child(program_, {"--headless", "--yes"}, Environment(), ChildProcess::ErrorToPipe{});
    ASSERT_TRUE(child.Started());
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen.find(": chunks 1/") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        char buffer[256];
        const ssize_t got = ::read(child.ErrorPipe(), buffer, sizeof buffer);
        if (got <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(got));
    }
    ASSERT_NE(seen.find(": chunks 1/"), std::string::npos) << seen;
    child.CloseErrorPipe();

    // Nothing that can be caught ends or stops the program while it flashes.
    for (const int signal : {SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE}) {
        child.Signal(signal);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(child.Running());
    EXPECT_EQ(child.Wait(std::chrono::seconds(120)), 0);

    const auto history = History();
    ASSERT_EQ(history.size(), 2u);
    for (const auto& entry : history) {
        EXPECT_EQ(entry.result, runlog::HistoryResult::Updated);
        EXPECT_EQ(entry.revisionAfter, "UB12");
    }
    std::vector<std::filesystem::path> logs;
    for (const auto& file : std::filesystem::directory_iterator(folder_ / "state-home/mavrek")) {
        if (file.path().extension() == ".log") logs.push_back(file.path());
    }
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = ReadText(logs[0]);
    EXPECT_EQ(Count(log, "the terminal output failed (Broken pipe)"), 1u) << log;
    EXPECT_NE(log.find("end: every matched drive was updated (exit code 0)"), std::string::npos) << log;
}

// While a run holds the single-instance lock its drive shows as running; once that run is
// killed, as interrupted.
TEST_F(MavrekProgram, TheHistoryShowsTheDriveOfTheRunningRunAsRunningAndAsInterruptedOnceKilled) {
    const auto errors = folder_ / "running.err";
    ChildProcess run(program_, {"--headless", "--yes"}, Environment(), errors);
    ASSERT_TRUE(run.Started());
    const auto history = folder_ / "state-home/mavrek/history.jsonl";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ReadText(history).find("\"started\"") == std::string::npos && run.Running() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(run.Running()) << ReadText(errors);

    const auto during = RunToEnd({"--history"}, "during");
    EXPECT_EQ(during.code, 0) << during.errors;
    const auto rows = Lines(during.out);
    ASSERT_EQ(rows.size(), 2u) << during.out;
    EXPECT_NE(rows[1].find("running"), std::string::npos) << rows[1];
    EXPECT_EQ(rows[1].find("interrupted"), std::string::npos) << rows[1];

    run.Signal(SIGKILL);
    EXPECT_EQ(run.Wait(), std::nullopt);
    const auto after = RunToEnd({"--history"}, "after");
    EXPECT_EQ(after.code, 0) << after.errors;
    const auto rowsAfter = Lines(after.out);
    ASSERT_EQ(rowsAfter.size(), 2u) << after.out;
    EXPECT_NE(rowsAfter[1].find(std::string("interrupted  ") + runlog::kInterruptedMessage), std::string::npos)
        << rowsAfter[1];
}

// Two headless starts at the same moment, under places for the single-instance lock that
// used to switch the guard off. Each start has its own request log, so that what each sent
// to the drives is known: a start that does not hold the lock sends nothing.
struct GuardCase {
    const char* name;
    bool needsRoot;
    // Makes the places in `folder` and sets the environment of both starts.
    std::function<void(const std::filesystem::path& folder, std::map<std::string, std::string>& environment)> arrange;
    bool oneUpdates;      // false: neither start can have the lock, and both refuse
    const char* refusal;  // in the line of a refused start
};

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }


constexpr uid_t kOtherUser = 4321;

std::filesystem::path PrivateFolder(const std::filesystem::path& path, mode_t mode = 0700) {
    std::filesystem::create_directories(path);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
    return path;
}

std::filesystem::path OtherUsersFolder(const std::filesystem::path& path, mode_t mode = 0700) {
    PrivateFolder(path, mode);
    EXPECT_EQ(::chown(path.c_str(), kOtherUser, kOtherUser), 0) << path;
    return path;
}

const GuardCase kGuardCases[] = {
    {"LongTemporaryAndRuntimeFolders", false,
     [](const std::filesystem::path& folder, std::map<std::string, std::string>& environment) {
         std::filesystem::path deep = folder;
         for (char c : std::string("abc")) deep /= std::string(60, c);
         environment["TMPDIR"] = PrivateFolder(deep / "tmp").string();
         environment["XDG_RUNTIME_DIR"] = PrivateFolder(deep / "run").string();
     },
     true, "another mavrek is running"},
    {"RuntimeFolderOfAnotherUser", true,
     [](const std::filesystem::path& folder, std::map<std::string, std::string>& environment) {
         environment["XDG_RUNTIME_DIR"] = OtherUsersFolder(folder / "their-run").string();
         environment["XDG_CACHE_HOME"] = (folder / "cache").string();
     },
     true, "another mavrek is running"},
    {"PlantedFolderAndUnusableCache", true,
     [](const std::filesystem::path& folder, std::map<std::string, std::string>& environment) {
         const auto shared = PrivateFolder(folder / "tmp", 01777);
         for (const std::string& name : {std::string("mavrek"), "mavrek-" + std::to_string(::geteuid())}) {
             OtherUsersFolder(shared / name, 0777);
         }
         environment["TMPDIR"] = shared.string();
         environment["XDG_RUNTIME_DIR"] = shared.string();
         environment["XDG_CACHE_HOME"] = shared.string();
     },
     false, "cannot make sure that this is the only mavrek running"},
};

class GuardedStarts : public MavrekProgram, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(GuardedStarts, TheStartWithoutTheLockNeverTouchesADrive) {
    const GuardCase& c = GetParam();
    if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "making another user's folder needs root";
    auto environment = Environment();
    c.arrange(folder_, environment);

    std::vector<std::unique_ptr<ChildProcess>> starts;
    for (const char* tag : {"a", "b"}) {
        environment["MAVREK_EMU_LOG"] = (folder_ / (std::string(tag) + ".requests")).string();
        starts.push_back(std::make_unique<ChildProcess>(program_, std::vector<std::string>{"--headless", "--yes"},
                                                        environment, folder_ / (std::string(tag) + ".err")));
        ASSERT_TRUE(starts.back()->Started());
    }
    const auto requests = [&](int i) { return Count(ReadText(folder_ / (i == 0 ? "a.requests" : "b.requests")), "\n"); };
    const auto errors = [&](int i) { return ReadText(folder_ / (i == 0 ? "a.err" : "b.err")); };

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (starts[0]->Running() && starts[1]->Running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!c.oneUpdates) {
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(starts[i]->Wait(std::chrono::seconds(30)), 2) << errors(i);
            EXPECT_NE(errors(i).find(c.refusal), std::string::npos) << errors(i);
            EXPECT_NE(errors(i).find("belongs to user 4321"), std::string::npos) << errors(i);
            EXPECT_EQ(requests(i), 0u);
        }
        return;
    }
    const int refused = starts[0]->Running() ? 1 : 0;
    const int updating = 1 - refused;
    EXPECT_EQ(starts[refused]->Wait(std::chrono::seconds(30)), 2) << errors(refused);
    EXPECT_NE(errors(refused).find(c.refusal), std::string::npos) << errors(refused);
    EXPECT_EQ(requests(refused), 0u) << "the start turned away sent something to a drive";

    // The other one updates; once it has reached the drives it has shown what it needed to.
    while (requests(updating) == 0 && starts[updating]->Running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GT(requests(updating), 0u) << errors(updating);
    EXPECT_TRUE(starts[updating]->Running()) << errors(updating);
    starts[updating]->Signal(SIGKILL);
    starts[updating]->Wait();
    EXPECT_EQ(requests(refused), 0u);
}

INSTANTIATE_TEST_SUITE_P(Places, GuardedStarts, ::testing::ValuesIn(kGuardCases),
                         [](const ::testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.name); });

// A pseudo-terminal whose other end the test reads, for a child's standard error.
class PseudoTerminal {
public:
    PseudoTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && (::grantpt(master_) != 0 || ::unlockpt(master_) != 0)) {
            ::close(master_);
            master_ = -1;
        }
    }
    ~PseudoTerminal() {
        if (master_ >= 0) ::close(master_);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool Open() const { return master_ >= 0; }
    std::string DevicePath() const { return ::ptsname(master_); }
    // Everything written to the terminal until `child` ends (read meanwhile, so that a full
    // terminal never holds the child up).
    std::string ReadUntilEnd(ChildProcess& child) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (bool running = true; std::chrono::steady_clock::now() < deadline;) {
            pollfd ready{master_, POLLIN, 0};
            if (::poll(&ready, 1, 50) > 0) {
                char buffer[4096];
                const ssize_t got = ::read(master_, buffer, sizeof buffer);
                if (got <= 0) break;  // every writer has closed its end
                text.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            if (!running) break;  // the child ended and nothing is left to read
            running = child.Running();
        }
        return text;
    }

private:
    int master_ = -1;
};

TEST_F(MavrekProgram, OnATerminalShowsEachDrivesChunksAndCountdownWhileJsonGoesThroughJq) {
    // As a user types `mavrek --headless --yes --json | jq ...` at a terminal: the drives'
    // live lines on standard error (the terminal), the events through the pipe into jq.
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.Open());
    const auto status = folder_ / "mavrek-status";
    const std::string pipeline = "{ \"$0\" --headless --yes --json; echo $? > \"$1\"; } | "
                                 "jq -c 'select(.event == \"drive-outcome\") | [.drive, .result, .revision]'";
    ChildProcess shell("/bin/sh", {"-c", pipeline, program_, status.string()}, Environment(), terminal.DevicePath(),
                       folder_ / "jq.out");
    ASSERT_TRUE(shell.Started());
    const std::string screen = terminal.ReadUntilEnd(shell);
    EXPECT_EQ(shell.Wait(std::chrono::seconds(30)), 0) << "jq read every line: " << screen;
    EXPECT_EQ(ReadText(status), "0\n") << screen;
    EXPECT_EQ(ReadText(folder_ / "jq.out"), "[1,\"updated\",\"UB12\"]\n[0,\"updated\",\"UB12\"]\n");

    // Each drive's line is redrawn in place: its chunks with a bar, then the countdown.
    for (const char* drive : {"drive 1 (ORB DVD-RW DU-1650B UB10): ", "drive 0 (ORB DVD-RW DU-1650A UB10): "}) {
        for (const std::string state : {"chunks 1/16 [#...................]", "chunks 16/16 [####################]",
                                        "restart wait, 9 s left", "restart wait, 1 s left", "updated, reports UB12"}) {
            EXPECT_NE(screen.find("\r" + std::string(drive) + state + "\x1b[K"), std::string::npos) << drive << state;
        }
    }
    EXPECT_EQ(screen.find("{\"schema\""), std::string::npos) << "the events stay off the terminal";
    EXPECT_NE(screen.find("Tolvane: The device update has completed successfully."), std::string::npos) << screen;
}

TEST_F(MavrekProgram, AnswersHelpVersionAndBadArgumentsWithoutTouchingADrive) {
    struct Case {
        std::vector<std::string> arguments;
        int code;
        const char* output;  // part of standard output
        const char* errors;  // part of standard error
    };
    const Case cases[] = {
        {{"--help"}, 0, "Exit codes of --headless:", ""},
        {{"--headless", "--help"}, 0, "--allow-reinstall", ""},
        {{"--version"}, 0, "mavrek 2.9\nfirmware release: target version UB12, edition letter none, force flag 0\n", ""},
        {{"--bogus"}, 64, "", "mavrek: unknown argument '--bogus'\nusage: mavrek"},
        {{"--yes"}, 64, "", "--yes works only with --headless or --check"},
        {{"--headless", "--log"}, 64, "", "--log needs a file name"},
        {{"--version", "--headless"}, 64, "", "--version takes no other arguments"},
        {{"--headless", "--log", "a.log", "--log=b.log"}, 64, "", "mavrek: --log is given more than once\nusage: mavrek"},
        {{"--headless", "--json", "--json"}, 64, "", "mavrek: --json is given more than once\nusage: mavrek"},
        // What the terminal gets is printable text, never the escape and bell bytes themselves.
        {{"--headless", "\x1b]0;owned\x07\x1b[2J"}, 64, "", "mavrek: unknown argument '\\x1B]0;owned\\x07\\x1B[2J'\n"},
        {{"--history"}, 0, "No update recorded yet", ""},
    };
    int run = 0;
    for (const auto& c : cases) {
        const auto ended = RunToEnd(c.arguments, "case" + std::to_string(++run));
        EXPECT_EQ(ended.code, c.code) << c.arguments[0] << ": " << ended.errors;
        EXPECT_NE(ended.out.find(c.output), std::string::npos) << c.arguments[0] << ": " << ended.out;
        EXPECT_NE(ended.errors.find(c.errors), std::string::npos) << c.arguments[0] << ": " << ended.errors;
        EXPECT_EQ(ended.errors.find('\x1b'), std::string::npos) << c.arguments[0] << ": " << ended.errors;
    }
    EXPECT_FALSE(std::filesystem::exists(folder_ / "state")) << "no drive was touched";
}

}  // namespace
}  // namespace headless_tests
