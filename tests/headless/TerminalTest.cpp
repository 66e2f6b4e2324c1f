// The command line's table of accepted and refused arguments, and the terminal's lines: message
// boxes, questions answered by their own flag only, a drive's progress redrawn in place on a
// terminal and one plain line per phase elsewhere.
#include <gtest/gtest.h>

#include <sstream>

#include "app/terminal/CommandLine.h"
#include "app/terminal/HeadlessRun.h"
#include "app/terminal/ProgressView.h"
#include "app/terminal/TerminalShell.h"
#include "drive/Messages.h"
#include "messages/Texts.h"

namespace headless_tests {
namespace {

using terminal::Mode;

// Each case feeds one argument list to ParseCommandLine and checks every field of the parsed line,
// so a case states the whole expected result, not only its mode. Fields a case leaves out take the
// defaults below. Every check is an EXPECT, so one wrong case does not stop the rest.
TEST(CommandLine, AcceptsTheHeadlessFlagsAndRefusesEverythingElse) {
    struct Case {
        std::vector<std::string_view> arguments;
        Mode mode;
        // The three answer flags default to false, so a case lists them only when one is set, in
        // the order --yes, --allow-reinstall, --allow-older.
        bool yes = false, reinstall = false, older = false;
        // nullptr means no log file is expected; logFile is compared through value_or(""), so an
        // absent file and an empty name look the same to this check.
        const char* log = nullptr;
        // An empty error means the line parsed; each Invalid case names the exact message the
        // parser must give.
        const char* error = "";
        // On a refused line or a help line, json follows the raw arguments: it is true when
        // "--json" is among them even where it was the value of --log, as in
        // {"--headless","--log","--json","--bogus"}. On a parsed line it is true only when --json
        // was read as a flag, so {"--headless","--log","--json"} gives json false and logFile
        // "--json".
        bool json = false;
    };
    // Bytes of an unknown argument come back escaped in the error message: ESC as \x1B, BEL as
    // \x07, a backslash as \x5C and each non-ASCII byte as its own \xNN. The message can then be
    // printed to a terminal as it stands. An empty value after "=" counts as no value, and only
    // the first "=" ends a flag's name, so "--log=a=b" names the file "a=b".
    const Case cases[] = {
        {{}, Mode::Window},
        {{"--headless"}, Mode::Headless},
        {{"--yes", "--headless", "--allow-older"}, Mode::Headless, true, false, true},
        {{"--headless", "--allow-reinstall", "--log", "/tmp/x.log"}, Mode::Headless, false, true, false, "/tmp/x.log"},
        {{"--headless", "--log=run.txt", "--yes"}, Mode::Headless, true, false, false, "run.txt"},
        {{"--history"}, Mode::History},
        {{"--version"}, Mode::Version},
        {{"--headless", "-h"}, Mode::Help},
        {{"--bogus", "--help"}, Mode::Help},
        {{"--allow-older"}, Mode::Invalid, false, false, false, nullptr, "--allow-older works only with --headless or --check"},
        {{"--log", "x"}, Mode::Invalid, false, false, false, nullptr, "--log works only with --headless or --check"},
        {{"--headless", "--log"}, Mode::Invalid, false, false, false, nullptr, "--log needs a file name"},
        {{"--headless", "--log="}, Mode::Invalid, false, false, false, nullptr, "--log needs a file name"},
        {{"--headless", "-y"}, Mode::Invalid, false, false, false, nullptr, "unknown argument '-y'"},
        {{"--headless", "--history"}, Mode::Invalid, false, false, false, nullptr, "--history takes no other arguments but --json"},
        {{"headless"}, Mode::Invalid, false, false, false, nullptr, "unknown argument 'headless'"},
        {{"--headless", "--yes", "--json"}, Mode::Headless, true, false, false, nullptr, "", true},
        {{"--json"}, Mode::Invalid, false, false, false, nullptr, "--json works only with --headless or --check", true},
        {{"--headless", "--json=1"}, Mode::Invalid, false, false, false, nullptr, "unknown argument '--json=1'"},
        // A flag given twice, with a value or without, however its value is written.
        {{"--headless", "--log", "a", "--log", "b"}, Mode::Invalid, false, false, false, nullptr, "--log is given more than once"},
        {{"--headless", "--log=a", "--log", "b"}, Mode::Invalid, false, false, false, nullptr, "--log is given more than once"},
        {{"--headless", "--log", "a", "--log=a"}, Mode::Invalid, false, false, false, nullptr, "--log is given more than once"},
        {{"--headless", "--json", "--json"}, Mode::Invalid, false, false, false, nullptr, "--json is given more than once", true},
        {{"--headless", "--yes", "--yes"}, Mode::Invalid, false, false, false, nullptr, "--yes is given more than once"},
        {{"--headless", "--allow-older", "--allow-older"}, Mode::Invalid, false, false, false, nullptr, "--allow-older is given more than once"},
        {{"--headless", "--allow-reinstall", "--allow-reinstall"}, Mode::Invalid, false, false, false, nullptr, "--allow-reinstall is given more than once"},
        {{"--headless", "--ignore-power", "--yes", "--ignore-power"}, Mode::Invalid, false, false, false, nullptr, "--ignore-power is given more than once"},
        {{"--headless", "--headless"}, Mode::Invalid, false, false, false, nullptr, "--headless is given more than once"},
        {{"--history", "--history"}, Mode::Invalid, false, false, false, nullptr, "--history takes no other arguments but --json"},
        {{"--version", "--version"}, Mode::Invalid, false, false, false, nullptr, "--version takes no other arguments but --json"},
        // The answers without drives take --json, in either order, once, and nothing else.
        {{"--history", "--json"}, Mode::History, false, false, false, nullptr, "", true},
        {{"--json", "--version"}, Mode::Version, false, false, false, nullptr, "", true},
        {{"--version", "--json", "--json"}, Mode::Invalid, false, false, false, nullptr,
         "--version takes no other arguments but --json", true},
        {{"--history", "--json", "--yes"}, Mode::Invalid, false, false, false, nullptr,
         "--history takes no other arguments but --json", true},
        {{"--history", "--log", "x"}, Mode::Invalid, false, false, false, nullptr, "--history takes no other arguments but --json"},
        {{"--version", "--history", "--json"}, Mode::Invalid, false, false, false, nullptr,
         "--version takes no other arguments but --json", true},
        // A line that does not parse, and help, ask for JSON when "--json" itself is among the
        // arguments, even where the line would have read it as a value; a parsed line knows.
        {{"--bogus", "--json"}, Mode::Invalid, false, false, false, nullptr, "unknown argument '--bogus'", true},
        {{"--history", "--json=1"}, Mode::Invalid, false, false, false, nullptr, "unknown argument '--json=1'"},
        {{"--json", "--help"}, Mode::Help, false, false, false, nullptr, "", true},
        {{"--headless", "--log", "--json", "--bogus"}, Mode::Invalid, false, false, false, nullptr, "unknown argument '--bogus'", true},
        {{"--headless", "--log", "--json"}, Mode::Headless, false, false, false, "--json"},
        // A file name after --log is no flag, even one that reads like one.
        {{"--headless", "--log", "--headless"}, Mode::Headless, false, false, false, "--headless"},
        // Help is asked for: it wins, as it does over an unknown argument.
        {{"--help", "--help"}, Mode::Help},
        // Bytes that would drive a terminal are shown, not sent to it.
        {{"--headless", "\x1b[31m\x07" "red\\"}, Mode::Invalid, false, false, false, nullptr, "unknown argument '\\x1B[31m\\x07red\\x5C'"},
        {{"caf\xc3\xa9"}, Mode::Invalid, false, false, false, nullptr, "unknown argument 'caf\\xC3\\xA9'"},
        // A flag without a value has none after "=", not even one that reads as true.
        {{"--headless", "--json=true"}, Mode::Invalid, false, false, false, nullptr, "unknown argument '--json=true'"},
        {{"--headless", "--yes="}, Mode::Invalid, false, false, false, nullptr, "unknown argument '--yes='"},
        {{"--headless=1"}, Mode::Invalid, false, false, false, nullptr, "unknown argument '--headless=1'"},
        // An empty value after "=" is no value, though a file name follows.
        {{"--headless", "--log=", "x"}, Mode::Invalid, false, false, false, nullptr, "--log needs a file name"},
        // Only the first "=" ends the flag's name.
        {{"--headless", "--log=a=b"}, Mode::Headless, false, false, false, "a=b"},
        // A value is one file name, whatever it holds: not split at commas, brackets kept.
        {{"--headless", "--log", "[a,b]"}, Mode::Headless, false, false, false, "[a,b]"},
        // Names are whole and exact: no abbreviations, no other case, no single dash or slash.
        {{"--headless", "--yes-"}, Mode::Invalid, false, false, false, nullptr, "unknown argument '--yes-'"},
        {{"--head"}, Mode::Invalid, false, false, false, nullptr, "unknown argument '--head'"},
        {{"--Headless"}, Mode::Invalid, false, false, false, nullptr, "unknown argument '--Headless'"},
        {{"--headless", "-yes"}, Mode::Invalid, false, false, false, nullptr, "unknown argument '-yes'"},
        {{"/headless"}, Mode::Invalid, false, false, false, nullptr, "unknown argument '/headless'"},
        {{"-"}, Mode::Invalid, false, false, false, nullptr, "unknown argument '-'"},
        // The program takes no file names, so "--", which would end the flags before some, is refused.
        {{"--headless", "--"}, Mode::Invalid, false, false, false, nullptr, "unknown argument '--'"},
        {{"--", "--headless"}, Mode::Invalid, false, false, false, nullptr, "unknown argument '--'"},
        {{"--headless", "--log", "--"}, Mode::Headless, false, false, false, "--"},
        // A check runs headless, with or without --headless, and takes the flags that change
        // its decisions; it asks no question, so --yes has nothing to answer.
        {{"--check"}, Mode::Check},
        {{"--check", "--json", "--ignore-power"}, Mode::Check, false, false, false, nullptr, "", true},
        {{"--headless", "--check", "--allow-older", "--allow-reinstall", "--log", "c.log"}, Mode::Check, false, true, true, "c.log"},
        {{"--check", "--yes"}, Mode::Invalid, false, false, false, nullptr,
         "--yes does not go with --check: a check asks no question, since it flashes nothing"},
        {{"--check", "--check"}, Mode::Invalid, false, false, false, nullptr, "--check is given more than once"},
        {{"--check=1"}, Mode::Invalid, false, false, false, nullptr, "unknown argument '--check=1'"},
        // The value of --log is its value even when it names --version or --history.
        {{"--headless", "--log", "--version"}, Mode::Headless, false, false, false, "--version"},
    };
    for (const auto& c : cases) {
        std::string shown;
        // Joins the arguments, each followed by a space, so a failed expectation prints the case
        // it came from.
        for (const auto a : c.arguments) shown += std::string(a) + " ";
        const auto line = terminal::ParseCommandLine(c.arguments);
        EXPECT_EQ(line.mode, c.mode) << shown;
        EXPECT_EQ(line.yes, c.yes) << shown;
        EXPECT_EQ(line.allowReinstall, c.reinstall) << shown;
        EXPECT_EQ(line.allowOlder, c.older) << shown;
        // value_or turns an absent log file into "", which matches a case whose log is nullptr.
        EXPECT_EQ(line.logFile.value_or(""), c.log ? c.log : "") << shown;
        EXPECT_EQ(line.error, c.error) << shown;
        EXPECT_EQ(line.json, c.json) << shown;
    }
}

// Covers --release, --key, --key-folder and --allow-unsigned. The three key flags are refused
// without --release, and the first of them given is the one named. Only --key may repeat, and it
// keeps every value in the order given. --release without --headless still gives Window mode.
TEST(CommandLine, ReleaseFlagsNeedABundleAndOnlyKeyMayRepeat) {
    struct Case {
        std::vector<std::string_view> arguments;
        Mode mode;
        const char* bundle = nullptr;
        // Expected key files in order, duplicates included: "--key k.pub --key k.pub" yields two
        // entries.
        std::vector<std::string> keys{};
        const char* keyFolder = nullptr;
        bool allowUnsigned = false;
        const char* error = "";
    };
    // As with --log, "--release=" followed by "b" is refused, because an empty value after "=" is
    // no value. An argument after a flag that takes a value is that value even when it reads like
    // a flag: "--release --headless" gives the bundle "--headless" in Window mode.
    const Case cases[] = {
        // --release alone opens the window with the bundle's release.
        {{"--release", "b"}, Mode::Window, "b"},
        {{"--release=b.tar.gz", "--headless", "--yes"}, Mode::Headless, "b.tar.gz"},
        {{"--key", "k1.pub", "--release", "b", "--key=k2.pub", "--key-folder", "keys", "--allow-unsigned", "--headless"},
         Mode::Headless, "b", {"k1.pub", "k2.pub"}, "keys", true},
        {{"--release", "b", "--key", "k.pub", "--key", "k.pub"}, Mode::Window, "b", {"k.pub", "k.pub"}},
        {{"--key", "k.pub"}, Mode::Invalid, nullptr, {}, nullptr, false, "--key works only with --release"},
        {{"--headless", "--key-folder=d"}, Mode::Invalid, nullptr, {}, nullptr, false, "--key-folder works only with --release"},
        {{"--allow-unsigned", "--headless"}, Mode::Invalid, nullptr, {}, nullptr, false, "--allow-unsigned works only with --release"},
        {{"--release", "b", "--yes"}, Mode::Invalid, nullptr, {}, nullptr, false, "--yes works only with --headless or --check"},
        {{"--release", "a", "--release=b"}, Mode::Invalid, nullptr, {}, nullptr, false, "--release is given more than once"},
        {{"--release", "a", "--key-folder", "x", "--key-folder=x"}, Mode::Invalid, nullptr, {}, nullptr, false,
         "--key-folder is given more than once"},
        {{"--release", "a", "--allow-unsigned", "--allow-unsigned"}, Mode::Invalid, nullptr, {}, nullptr, false,
         "--allow-unsigned is given more than once"},
        {{"--release"}, Mode::Invalid, nullptr, {}, nullptr, false, "--release needs a bundle (a folder or a .tar.gz file)"},
        {{"--headless", "--release="}, Mode::Invalid, nullptr, {}, nullptr, false, "--release needs a bundle (a folder or a .tar.gz file)"},
        {{"--release", "b", "--key"}, Mode::Invalid, nullptr, {}, nullptr, false, "--key needs a public key file"},
        {{"--release", "b", "--key-folder="}, Mode::Invalid, nullptr, {}, nullptr, false, "--key-folder needs a folder name"},
        {{"--release", "b", "--allow-unsigned=yes"}, Mode::Invalid, nullptr, {}, nullptr, false, "unknown argument '--allow-unsigned=yes'"},
        // A bundle's name is no flag, even one that reads like one.
        {{"--release", "--headless"}, Mode::Window, "--headless"},
        {{"--release", "b", "--version"}, Mode::Invalid, nullptr, {}, nullptr, false, "--version takes no other arguments but --json"},
        {{"--release", "b", "--key=", "k.pub"}, Mode::Invalid, nullptr, {}, nullptr, false, "--key needs a public key file"},
        {{"--release=", "b"}, Mode::Invalid, nullptr, {}, nullptr, false, "--release needs a bundle (a folder or a .tar.gz file)"},
        {{"--release", "b", "--allow-unsigned=true"}, Mode::Invalid, nullptr, {}, nullptr, false,
         "unknown argument '--allow-unsigned=true'"},
        // Keys keep their order, however each is written.
        {{"--release", "b", "--key=k2.pub", "--key", "k1.pub"}, Mode::Window, "b", {"k2.pub", "k1.pub"}},
        // The first flag that needs --release is named.
        {{"--allow-unsigned", "--key", "k.pub"}, Mode::Invalid, nullptr, {}, nullptr, false,
         "--allow-unsigned works only with --release"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto a : c.arguments) shown += std::string(a) + " ";
        const auto line = terminal::ParseCommandLine(c.arguments);
        EXPECT_EQ(line.mode, c.mode) << shown;
        EXPECT_EQ(line.error, c.error) << shown;
        // A refused line is checked only for its mode and error; the release entries of those
        // cases are not compared.
        if (c.mode == Mode::Invalid) continue;
        // "(none)" marks an absent optional, keeping it apart from a bundle given as an empty
        // string.
        EXPECT_EQ(line.releaseBundle.value_or("(none)"), c.bundle ? c.bundle : "(none)") << shown;
        EXPECT_EQ(line.keyFiles, c.keys) << shown;
        EXPECT_EQ(line.keyFolder.value_or("(none)"), c.keyFolder ? c.keyFolder : "(none)") << shown;
        EXPECT_EQ(line.allowUnsigned, c.allowUnsigned) << shown;
    }
}

// The exit code follows how far the run got. It is 2 when no drive was flashed: the update never
// started, nothing matched, or No was answered before any flash. It is 1 on a failure, or on No
// after at least one drive was flashed. It is 0 on a clean success and 3 on a success in which a
// drive's revision stayed the same.
TEST(ExitCode, FollowsHowFarTheUpdateGot) {
    struct Case {
        const char* name;
        runlog::UpdateTally tally;
        int code;
    };
    // A failure outranks an unchanged revision: the last case has revisionsUnchanged set and
    // failed, and still gives 1, while the same list with succeeded gives 3.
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
    // Each tally is built with designated initializers, so any field not named keeps UpdateTally's
    // default.
    for (const auto& c : cases) EXPECT_EQ(terminal::ExitCodeOf(c.tally), c.code) << c.name;
}

// Here --yes and --allow-older are set but --allow-reinstall is not. The administrator question
// and the older-version question get Yes, and the same-version question gets No plus a hint naming
// the flag that would answer Yes. A question with no kind gets No, and each box prints as one
// line.
TEST(TerminalShell, EachBoxIsOneLineAndEachQuestionIsAnsweredByItsOwnFlag) {
    std::ostringstream out;
    // The second argument false makes the shell treat the stream as something other than a
    // terminal; the options carry the parsed answer flags.
    terminal::TerminalShell shell(out, false, {.yes = true, .allowReinstall = false, .allowOlder = true});
    using platform::Question;
    EXPECT_EQ(shell.ShowMessage(platform::QuestionBox(Question::AdministratorRights, messages::kAdministratorPrompt)),
              platform::MessageAnswer::Yes);
    EXPECT_EQ(shell.ShowMessage(platform::QuestionBox(Question::OlderVersion, messages::kOlderQuestion)),
              platform::MessageAnswer::Yes);
    EXPECT_EQ(shell.ShowMessage(platform::QuestionBox(Question::SameVersion, messages::kSameQuestion)),
              platform::MessageAnswer::No);
    // A QuestionBox built from text alone names no Question, so no flag answers it and it gets No.
    EXPECT_EQ(shell.ShowMessage(platform::QuestionBox("Any other question?")), platform::MessageAnswer::No);
    // Error and information boxes are answered Ok and print no answer; an error box starts with
    // "Error: " instead of the caption the other boxes use.
    EXPECT_EQ(shell.ShowMessage(platform::ErrorBox("Error 911!\nPlease contact your vendor!")), platform::MessageAnswer::Ok);
    EXPECT_EQ(shell.ShowMessage(platform::InformationBox("two\r\nlines")), platform::MessageAnswer::Ok);
    // Each line break, "\n" or "\r\n" alike, becomes " / ", so "two\r\nlines" prints as "two /
    // lines" and every box stays one line.
    EXPECT_EQ(out.str(),
              "Tolvane: User is required to have Administrator rights in order to execute the firmware flash utility "
              "successfully. -> Yes\n"
              "Tolvane: The FW is older than previous one. Do you want to continue? -> Yes\n"
              "Tolvane: The FW is the same as previous one. Do you want to continue? -> No (--allow-reinstall answers Yes)\n"
              "Tolvane: Any other question? -> No\n"
              "Error: Error 911! / Please contact your vendor!\n"
              "Tolvane: two / lines\n");
}

// One drive's update as the logic reports it: three chunks, a restart wait of three ticks, the
// revision read back and the outcome, then the success box.
void OneDriveUpdate(terminal::TerminalShell& shell, terminal::ProgressView& view) {
    using namespace update;
    // The drive number given here is the first field of every later event. The model string holds
    // runs of spaces; the terminal view collapses them and the pipe view keeps them.
    view.OnDriveUpdateBegins({1, 0, 1, "ORB     DVD-RW TEST     UB10", "UB10"});
    view.OnPhase({1, Phase::Checks});
    view.OnPhase({1, Phase::Chunks});
    // Three chunks of three, so the bar steps through 6, 13 and 20 of its 20 cells.
    for (std::uint32_t chunk = 1; chunk <= 3; ++chunk) view.OnChunkWritten({1, chunk, 3});
    view.OnPhase({1, Phase::Commit});
    view.OnPhase({1, Phase::RestartWait});
    // With the callers' one-second tick, tick t of 3 leaves 3 - t seconds: 2, 1, then 0.
    for (int tick = 1; tick <= 3; ++tick) view.OnRestartTick({1, tick, 3});
    view.OnPhase({1, Phase::Reidentification});
    // The revision read back after the restart appears on a terminal as "reports UB12"; the pipe
    // view writes no line for it.
    view.OnDriveFlashed({1, "ORB     DVD-RW TEST     UB12", "UB12"});
    // The outcome names the drive and its result; the revision is set on its own line below and
    // appears in the last line, "updated, reports UB12".
    DriveOutcome updated{1, DriveResult::Updated};
    updated.revision = "UB12";
    view.OnDriveOutcome(updated);
    // The box goes through the shell, not the view, so the expected output shows where a box lands
    // after the drive's finished line.
    shell.ShowMessage(platform::InformationBox("done"));
}

// On a terminal each event redraws the drive's line. "\r" returns to the line's start, the text is
// drawn, and "\x1b[K" clears whatever a longer earlier text left to its right. The outcome ends
// the line with "\n", so the box after it starts on a fresh line.
TEST(ProgressView, OnATerminalEachDriveIsOneLineRedrawnInPlace) {
    std::ostringstream out;
    // true makes the shell treat the stream as a terminal; the empty options set no answer flag.
    terminal::TerminalShell shell(out, true, {});
    // The one-second tick turns the remaining restart ticks into the seconds of "s left".
    terminal::ProgressView view(shell, std::chrono::milliseconds(1000));
    OneDriveUpdate(shell, view);
    const std::string drive = "\rdrive 1 (ORB DVD-RW TEST UB10): ";
    const std::string clear = "\x1b[K";
    // Bars floor their fill: 1*20/3 = 6.67 gives 6 cells, and 2*20/3 = 13.33 gives 13.
    EXPECT_EQ(out.str(), drive + "checks" + clear + drive + "chunks" + clear +                      //
                             drive + "chunks 1/3 [######..............]" + clear +                 //
                             drive + "chunks 2/3 [#############.......]" + clear +                 //
                             drive + "chunks 3/3 [####################]" + clear +                 //
                             drive + "commit" + clear + drive + "restart wait" + clear +           //
                             drive + "restart wait, 2 s left" + clear +                            //
                             drive + "restart wait, 1 s left" + clear +                            //
                             drive + "restart wait, 0 s left" + clear +                            //
                             drive + "re-identification" + clear + drive + "reports UB12" + clear +  //
                             drive + "updated, reports UB12" + clear + "\n" +                      //
                             "Tolvane: done\n");
}

// Without a terminal the view writes only whole lines. The bare "chunks" phase, the second chunk,
// the restart ticks and the "reports" line are left out. The first and last chunk are kept, and
// the model keeps the spaces it was reported with.
TEST(ProgressView, ThroughAPipeEachPhaseIsOnePlainLine) {
    std::ostringstream out;
    terminal::TerminalShell shell(out, false, {});
    terminal::ProgressView view(shell, std::chrono::milliseconds(1000));
    OneDriveUpdate(shell, view);
    EXPECT_EQ(out.str(),
              "drive 1 (ORB     DVD-RW TEST     UB10): checks\n"
              "drive 1 (ORB     DVD-RW TEST     UB10): chunks 1/3\n"
              "drive 1 (ORB     DVD-RW TEST     UB10): chunks 3/3\n"
              "drive 1 (ORB     DVD-RW TEST     UB10): commit\n"
              "drive 1 (ORB     DVD-RW TEST     UB10): restart wait\n"
              "drive 1 (ORB     DVD-RW TEST     UB10): re-identification\n"
              "drive 1 (ORB     DVD-RW TEST     UB10): updated, reports UB12\n"
              "Tolvane: done\n");
}

// On a terminal, a box that comes while a drive's line is live must not be drawn over it. The
// failed outcome finishes the line with "\n", so the error box gets a line of its own.
TEST(ProgressView, ABoxDuringALiveLineStartsOnALineOfItsOwn) {
    std::ostringstream out;
    terminal::TerminalShell shell(out, true, {});
    terminal::ProgressView view(shell, std::chrono::milliseconds(1000));
    view.OnDriveUpdateBegins({0, 0, 1, "ORB", "UB10"});
    // 5 of 16 chunks gives 5*20/16 = 6.25, so 6 of the 20 cells.
    view.OnChunkWritten({0, 5, 16});
    update::DriveOutcome failed{0, update::DriveResult::Failed};
    // The failed step chooses the words after "FAILED at", here "chunk".
    failed.step = update::FailedStep::Chunk;
    view.OnDriveOutcome(failed);
    shell.ShowMessage(platform::ErrorBox("Error 911!\nPlease contact your vendor!"));
    EXPECT_EQ(out.str(),
              "\rdrive 0 (ORB): chunks 5/16 [######..............]\x1b[K"
              "\rdrive 0 (ORB): FAILED at chunk\x1b[K\n"
              "Error: Error 911! / Please contact your vendor!\n");
}

// Bar draws 20 cells, '#' for the share done and '.' for the rest, flooring done*20/total, so 1/16
// gives 1 cell. A done count above the total fills all 20 cells, and a zero total gives an empty
// bar whatever is done. 0xFFFFFFFF/0xFFFFFFFF must give a full bar, so done*20 must not wrap in 32
// bits.
TEST(ProgressView, TheBarNeverOverflowsItsWidth) {
    struct Case {
        std::uint32_t done, total;
        const char* bar;
    };
    const Case cases[] = {
        {0, 16, "[....................]"}, {1, 16, "[#...................]"}, {16, 16, "[####################]"},
        {17, 16, "[####################]"}, {0, 0, "[....................]"}, {1, 0, "[....................]"},
        {0xFFFFFFFF, 0xFFFFFFFF, "[####################]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(terminal::ProgressView::Bar(c.done, c.total), c.bar) << c.done << "/" << c.total;
    }
}

// The fourth argument is the tick length, here 20 ms, and the fifth a function the shell calls
// while it waits. Three ticks must take at least 60 ms and call that function at least three
// times.
TEST(TerminalShell, WaitsRealTicks) {
    std::ostringstream out;
    int pumps = 0;
    terminal::TerminalShell shell(out, false, {}, std::chrono::milliseconds(20), [&pumps] { ++pumps; });
    const auto start = std::chrono::steady_clock::now();
    shell.WaitTicks(3);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
    EXPECT_GE(pumps, 3) << "the guard is answered while the logic waits";
    // Zero and negative tick counts must be accepted, and no wait may write to the stream.
    shell.WaitTicks(0);
    shell.WaitTicks(-5);
    EXPECT_TRUE(out.str().empty());
}

}  // namespace
}  // namespace headless_tests
