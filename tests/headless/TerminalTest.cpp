// The command line's table of accepted and refused arguments, and the terminal Shell's lines:
// message boxes, questions answered by their own flag only, progress redrawn in place on a
// terminal.
#include <gtest/gtest.h>

#include <sstream>

#include "app/terminal/CommandLine.h"
#include "app/terminal/HeadlessRun.h"
#include "app/terminal/TerminalShell.h"
#include "drive/Messages.h"
#include "update/Messages.h"

namespace headless_tests {
namespace {

using terminal::Mode;

TEST(CommandLine, AcceptsTheHeadlessFlagsAndRefusesEverythingElse) {
    struct Case {
        std::vector<std::string_view> arguments;
        Mode mode;
        bool yes = false, reinstall = false, older = false;
        const char* log = nullptr;
        const char* error = "";
    };
    const Case cases[] = {
        {{}, Mode::Window},
        {{"--headless"}, Mode::Headless},
        {{"--yes", "--headless", "--allow-older"}, Mode::Headless, true, false, true},
        {{"--headless", "--allow-reinstall", "--log", "/tmp/x.log"}, Mode::Headless, false, true, false, "/tmp/x.log"},
        {{"--headless", "--log=run.txt", "--yes", "--yes"}, Mode::Headless, true, false, false, "run.txt"},
        {{"--history"}, Mode::History},
        {{"--version"}, Mode::Version},
        {{"--headless", "-h"}, Mode::Help},
        {{"--bogus", "--help"}, Mode::Help},
        {{"--allow-older"}, Mode::Invalid, false, false, false, nullptr, "--allow-older works only with --headless"},
        {{"--log", "x"}, Mode::Invalid, false, false, false, nullptr, "--log works only with --headless"},
        {{"--headless", "--log"}, Mode::Invalid, false, false, false, nullptr, "--log needs a file name"},
        {{"--headless", "--log="}, Mode::Invalid, false, false, false, nullptr, "--log needs a file name"},
        {{"--headless", "-y"}, Mode::Invalid, false, false, false, nullptr, "unknown argument '-y'"},
        {{"--headless", "--history"}, Mode::Invalid, false, false, false, nullptr, "--history takes no other arguments"},
        {{"headless"}, Mode::Invalid, false, false, false, nullptr, "unknown argument 'headless'"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto a : c.arguments) shown += std::string(a) + " ";
        const auto line = terminal::ParseCommandLine(c.arguments);
        EXPECT_EQ(line.mode, c.mode) << shown;
        EXPECT_EQ(line.yes, c.yes) << shown;
        EXPECT_EQ(line.allowReinstall, c.reinstall) << shown;
        EXPECT_EQ(line.allowOlder, c.older) << shown;
        EXPECT_EQ(line.logFile.value_or(""), c.log ? c.log : "") << shown;
        EXPECT_EQ(line.error, c.error) << shown;
    }
}

TEST(ExitCode, FollowsHowFarTheUpdateGot) {
    struct Case {
        const char* name;
        runlog::UpdateTally tally;
        int code;
    };
    const Case cases[] = {
        {"not started", {}, 2},
        {"success", {.updateStarted = true, .drivesFlashed = 2, .succeeded = true}, 0},
        {"nothing matched", {.updateStarted = true, .nothingMatched = true}, 2},
        {"No before any flash", {.updateStarted = true, .declined = true}, 2},
        {"No after a drive was flashed", {.updateStarted = true, .drivesFlashed = 1, .declined = true}, 1},
        {"refusal", {.updateStarted = true, .failed = true}, 1},
        {"failure after a flashed drive", {.updateStarted = true, .drivesFlashed = 1, .failed = true}, 1},
        {"success shown, a revision unchanged",
         {.updateStarted = true, .drivesFlashed = 2, .revisionsUnchanged = {"unchanged"}, .succeeded = true}, 3},
        {"a revision unchanged, then a failure",
         {.updateStarted = true, .drivesFlashed = 1, .revisionsUnchanged = {"unchanged"}, .failed = true}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(terminal::ExitCodeOf(c.tally), c.code) << c.name;
}

TEST(TerminalShell, EachBoxIsOneLineAndEachQuestionIsAnsweredByItsOwnFlag) {
    std::ostringstream out;
    terminal::TerminalShell shell(out, false, {.yes = true, .allowReinstall = false, .allowOlder = true});
    using platform::Question;
    EXPECT_EQ(shell.ShowMessage(platform::QuestionBox(Question::AdministratorRights, drive::kAdministratorPrompt)),
              platform::MessageAnswer::Yes);
    EXPECT_EQ(shell.ShowMessage(platform::QuestionBox(Question::OlderVersion, update::kOlderQuestion)),
              platform::MessageAnswer::Yes);
    EXPECT_EQ(shell.ShowMessage(platform::QuestionBox(Question::SameVersion, update::kSameQuestion)),
              platform::MessageAnswer::No);
    EXPECT_EQ(shell.ShowMessage(platform::QuestionBox("Any other question?")), platform::MessageAnswer::No);
    EXPECT_EQ(shell.ShowMessage(platform::ErrorBox("Error 911!\nPlease contact your vendor!")), platform::MessageAnswer::Ok);
    EXPECT_EQ(shell.ShowMessage(platform::InformationBox("two\r\nlines")), platform::MessageAnswer::Ok);
    EXPECT_EQ(out.str(),
              "Tolvane: User is required to have Administrator rights in order to execute the firmware flash utility "
              "successfully. -> Yes\n"
              "Tolvane: The FW is older than previous one. Do you want to continue? -> Yes\n"
              "Tolvane: The FW is the same as previous one. Do you want to continue? -> No (--allow-reinstall answers Yes)\n"
              "Tolvane: Any other question? -> No\n"
              "Error: Error 911! / Please contact your vendor!\n"
              "Tolvane: two / lines\n");
}

TEST(TerminalShell, OnATerminalProgressIsOneLineRedrawnInPlace) {
    std::ostringstream out;
    terminal::TerminalShell shell(out, true, {});
    shell.AddDriveLine("ORB     DVD-RW TEST     UB10");
    shell.SelectDriveLine(0);
    shell.PrepareProgress();
    shell.SetProgressPosition(3);
    shell.SetProgressPosition(3);  // unchanged: not drawn again
    shell.SetProgressPosition(30);
    shell.SetProgressPosition(75);  // past the range: a full bar
    shell.ShowMessage(platform::InformationBox("done"));
    EXPECT_EQ(out.str(),
              "\rprogress   5% drive 0 (ORB     DVD-RW TEST     UB10)\x1b[K"
              "\rprogress  50% drive 0 (ORB     DVD-RW TEST     UB10)\x1b[K"
              "\rprogress 100% drive 0 (ORB     DVD-RW TEST     UB10)\x1b[K"
              "\nTolvane: done\n");
}

TEST(TerminalShell, WaitsRealTicks) {
    std::ostringstream out;
    int pumps = 0;
    terminal::TerminalShell shell(out, false, {}, std::chrono::milliseconds(20), [&pumps] { ++pumps; });
    const auto start = std::chrono::steady_clock::now();
    shell.WaitTicks(3);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
    EXPECT_GE(pumps, 3) << "the guard is answered while the logic waits";
    shell.WaitTicks(0);
    shell.WaitTicks(-5);
    EXPECT_TRUE(out.str().empty());
}

}  // namespace
}  // namespace headless_tests
