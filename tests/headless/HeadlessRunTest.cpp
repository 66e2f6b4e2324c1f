// mavrek --headless over emulated drives: the exit code and the lines it prints for each way a
// run can go, what its log holds after a failure, the history after two runs, and that a log or
// history that cannot be written never stops an update.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <signal.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <thread>

#include "HeadlessFixture.h"
#include "HeadlessScenarios.h"
#include "JsonLines.h"
#include "PowerSupplies.h"
#include "app/terminal/InfoCommands.h"
#include "app/terminal/JsonEvents.h"
#include "runlog/History.h"

namespace headless_tests {
namespace {

using nlohmann::json;
using testing_support::TestPackage;

// The history as `mavrek --history` shows it: one entry per drive attempt (the line written when
// a drive's download starts is folded into the line of its end).
runlog::HistoryRead Folded(runlog::HistoryRead read) {
    // Only the entries are replaced; the rest of the read, such as unreadableLines, passes through
    // unchanged.
    read.entries = runlog::FoldAttempts(std::move(read.entries));
    return read;
}

// The texts below are compared verbatim with the lines the run prints. A " -> Yes" or " -> No
// (...)" suffix tells which answer the run gave to each question.
const std::string kAdminText =
    "Tolvane: User is required to have Administrator rights in order to execute the firmware flash utility "
    "successfully.";
const std::string kAdminYes = kAdminText + " -> Yes";
const std::string kAdminNo = kAdminText + " -> No (--yes answers Yes)";
const std::string kSuccess = "Tolvane: The device update has completed successfully. / Please re-boot your computer.";
const std::string kSame = "Tolvane: The FW is the same as previous one. Do you want to continue?";
const std::string kOlder = "Tolvane: The FW is older than previous one. Do you want to continue?";

// The lines the run printed other than progress and its closing summary.
std::vector<std::string> MessageLines(const HeadlessResult& result) {
    // Dropping lines that start with "drive " or "mavrek: " also drops the run's notices, such as
    // the state-folder warning. That is why a run with such a notice still shows just its two
    // boxes here.
    std::vector<std::string> lines;
    for (const auto& line : result.lines) {
        if (!line.starts_with("drive ") && !line.starts_with("mavrek: ") && !line.empty()) lines.push_back(line);
    }
    return lines;
}

// One parameter of the HeadlessRun suite. The exit codes used are 0 (updated), 1 (an update
// failed) and 2 (refused, or nothing to update).
struct RunCase {
    const char* name;
    json scenario;
    std::vector<std::string> arguments;
    int exitCode;
    std::vector<std::string> lines;  // every line but progress and the summary, in order
    // Compared through DriveState's value with this same string as the default. A drive whose
    // state file was never written therefore passes as unchanged, and only a written revision that
    // differs fails.
    const char* revisionAfter;       // of drive "drive"; nullptr: no such drive
    bool chunksSent;
    // When true, the run is pointed at a library path that does not exist in the fixture folder.
    bool noLibrary = false;
};

// gtest calls this to show a parameter in failure messages, printing the case name instead of the
// struct's bytes.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

// Read row by row. "SameFirmwareNeedsAllowReinstall" has a drive at UB12 and the package UB12, so
// without --allow-reinstall it answers No and ends with 2. "OlderFirmwareWithAllowOlder" has a
// drive at UB15, where --allow-older answers Yes and the drive ends at UB12.
const RunCase kRuns[] = {
    {"Updates", OneDrive("UB10"), {"--yes"}, 0, {kAdminYes, kSuccess}, "UB12", true},
    {"AdministratorPromptNeedsYes", OneDrive("UB10"), {}, 2, {kAdminNo}, "UB10", false},
    {"SameFirmwareNeedsAllowReinstall", OneDrive("UB12"), {"--yes"}, 2,
     {kAdminYes, kSame + " -> No (--allow-reinstall answers Yes)"}, "UB12", false},
    {"SameFirmwareWithAllowReinstall", OneDrive("UB12"), {"--yes", "--allow-reinstall"}, 0,
     {kAdminYes, kSame + " -> Yes", kSuccess}, "UB12", true},
    {"AllowOlderDoesNotAnswerTheSameQuestion", OneDrive("UB12"), {"--yes", "--allow-older"}, 2,
     {kAdminYes, kSame + " -> No (--allow-reinstall answers Yes)"}, "UB12", false},
    {"OlderFirmwareNeedsAllowOlder", OneDrive("UB15"), {"--yes", "--allow-reinstall"}, 2,
     {kAdminYes, kOlder + " -> No (--allow-older answers Yes)"}, "UB15", false},
    {"OlderFirmwareWithAllowOlder", OneDrive("UB15"), {"--yes", "--allow-older"}, 0,
     {kAdminYes, kOlder + " -> Yes", kSuccess}, "UB12", true},
    {"FailingChunk", ChunkFails(), {"--yes"}, 1, {kAdminYes, "Error: Error 911! / Please contact your vendor!"}, "UB10",
     true},
    {"NothingMatched", OneDrive("UB10", {{"identity", "11 EE 22 DD 33 CC"}}), {"--yes"}, 2,
     {kAdminYes, "Error: The device does not match with this FW !!! "}, "UB10", false},
    {"NoDrive",
     {{"adapters", json::array({{{"targets", 8}}})}, {"devices", json::array({{{"adapter", 0}, {"target", 0}, {"type", 0}}})}},
     {"--yes"}, 2, {}, nullptr, false},
    {"NoLibrary", OneDrive("UB10"), {"--yes"}, 2, {"Error: Initialize ASPI fail or No device is attached!"}, "UB10",
     false, true},
};

class HeadlessRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(HeadlessRun, EndsWithItsExitCodeAndPrintsEachMessageOnOneLine) {
    const RunCase& c = GetParam();
    HeadlessFixture fixture(c.scenario);
    // Every case uses the same UB12 package, so only the scenario and the arguments tell the cases
    // apart.
    TestPackage package("UB12");
    package.SetRawIdentity(0x070000, testing_support::kImageIdentity);

    // An empty library string makes Start use the emulator library beside the test program.
    const auto result = fixture.Run(package, c.arguments, c.noLibrary ? (fixture.Folder() / "absent.so").string() : "");

    ASSERT_TRUE(result.exitCode.has_value()) << result.errorText;
    EXPECT_EQ(*result.exitCode, c.exitCode) << result.errorText;
    EXPECT_EQ(MessageLines(result), c.lines) << result.errorText;
    // The last line printed is the closing summary; it must carry the same exit code as the
    // process.
    ASSERT_FALSE(result.lines.empty());
    const std::string summary = result.lines.back();
    EXPECT_TRUE(summary.starts_with("mavrek: ")) << summary;
    EXPECT_NE(summary.find("(exit code " + std::to_string(c.exitCode) + ")"), std::string::npos) << summary;
    if (c.revisionAfter != nullptr) {
        EXPECT_EQ(fixture.DriveState("drive").value("revision", std::string(c.revisionAfter)), c.revisionAfter);
    }
    // Whether any chunk reached the emulator, judged over the whole request log of this fixture.
    EXPECT_EQ(AnyChunkSent(fixture.Requests()), c.chunksSent);
}

// Test names come from each case's name, which therefore has to be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Runs, HeadlessRun, ::testing::ValuesIn(kRuns),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HeadlessRunOther, WithoutADriveItSaysSoInsteadOfShowingAPanel) {
    HeadlessFixture fixture(
        {{"adapters", json::array({{{"targets", 8}}})}, {"devices", json::array({{{"adapter", 0}, {"target", 0}, {"type", 0}}})}});
    // A run with no matched drive ends with 2 and prints its reason as a plain notice line.
    const auto result = fixture.Run(TestPackage("UB12"), {"--yes"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.errorText.find("mavrek: Can't recognize device! Nothing was updated.\n"), std::string::npos)
        << result.errorText;
}

TEST(HeadlessRunOther, ThroughAPipeEachPhaseOfADriveIsOnePlainLine) {
    HeadlessFixture fixture(OneDrive("UB10"));
    const auto result = fixture.Run(TestPackage("UB12"), {"--yes"});
    ASSERT_EQ(result.exitCode, 0) << result.errorText;
    std::vector<std::string> phases;
    for (const auto& line : result.lines) {
        // The per-drive prefix includes the identification as the emulated drive reports it,
        // padding included.
        const std::string drive = "drive 0 (ORB     DVD-RW TEST     UB10): ";
        if (line.starts_with(drive)) phases.push_back(line.substr(drive.size()));
    }
    // Only the first and last chunk counts appear, so through a pipe the chunks in between print
    // no line of their own.
    EXPECT_EQ(phases, (std::vector<std::string>{"checks", "chunks 1/16", "chunks 16/16", "commit", "restart wait",
                                                "re-identification", "updated, reports UB12"}))
        << result.errorText;
    // Outside a terminal there is no carriage return, so no line is ever redrawn in place.
    EXPECT_EQ(result.errorText.find('\r'), std::string::npos) << "no redrawing outside a terminal";
    EXPECT_TRUE(result.outputText.empty()) << "without --json nothing goes to standard output";
}

TEST(HeadlessRunJson, TheEventsAreJsonLinesAndTheirChunksAreTheDrivesImageWrites) {
    HeadlessFixture fixture(OneDrive("UB10"));
    // With --json the events go to standard output while the boxes stay on standard error.
    const auto result = fixture.Run(TestPackage("UB12"), {"--yes", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.errorText;
    const auto events = JsonLines(result);
    ASSERT_FALSE(events.empty()) << result.outputText;
    EXPECT_EQ(result.errorText.find('{'), std::string::npos) << "the events never go to standard error";
    EXPECT_NE(result.errorText.find(kSuccess), std::string::npos) << result.errorText;

    std::vector<std::string> names;
    for (const auto& event : events) {
        // Chunk and restart-tick events are left out here because their counts depend on the image
        // and the tick; they are checked on their own below.
        if (event.at("event") != "chunk" && event.at("event") != "restart-tick") names.push_back(event.at("event"));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"drive-found", "preparation", "update-started",
                                               "drive-begins", "phase", "phase", "phase", "phase", "phase",
                                               "drive-flashed", "drive-outcome", "run-ended", "finished"}));

    // One chunk event per image write the drive received, numbered 1 to n in order.
    std::size_t imageWrites = 0;
    for (const auto& request : fixture.Requests()) {
        // The bool adds as 0 or 1, counting the requests whose cdb starts with F3 0F 82.
        imageWrites += request.at("cdb").get<std::string>().starts_with("F3 0F 82");
    }
    const auto chunks = EventsNamed(events, "chunk");
    // One chunk event per such request, so for 16 writes the events are numbered 1 to 16 and each
    // carries count 16.
    ASSERT_EQ(chunks.size(), imageWrites);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].at("drive"), 0);
        EXPECT_EQ(chunks[i].at("chunk"), i + 1);
        EXPECT_EQ(chunks[i].at("count"), imageWrites);
    }
    const auto ticks = EventsNamed(events, "restart-tick");
    // Exactly ten restart ticks, the last one numbered 10.
    ASSERT_EQ(ticks.size(), 10u);
    EXPECT_EQ(ticks.back().at("tick"), 10);

    const auto outcome = EventsNamed(events, "drive-outcome").at(0);
    EXPECT_EQ(outcome.at("result"), "updated");
    EXPECT_EQ(outcome.at("revision"), "UB12");
    EXPECT_EQ(EventsNamed(events, "run-ended").at(0).at("outcome"), "updated");
    const auto finished = events.back();
    EXPECT_EQ(finished.at("event"), "finished");
    EXPECT_EQ(finished.at("exitCode"), 0);
    // The finished event names the single run log the fixture finds in the record folder.
    EXPECT_EQ(finished.at("log"), fixture.RunLogs().at(0).string());
}

TEST(HeadlessRunJson, AFailedChunkCarriesItsStepCommandAndSense) {
    HeadlessFixture fixture(ChunkFails());
    const auto result = fixture.Run(TestPackage("UB12"), {"--yes", "--json"});
    ASSERT_EQ(result.exitCode, 1) << result.errorText;
    const auto events = JsonLines(result);
    // Four chunk events: the log test below counts five chunk commands, and the fifth one is
    // refused, so only accepted chunks get an event.
    EXPECT_EQ(EventsNamed(events, "chunk").size(), 4u);
    const auto outcomes = EventsNamed(events, "drive-outcome");
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].at("result"), "failed");
    EXPECT_EQ(outcomes[0].at("step"), "chunk");
    EXPECT_TRUE(outcomes[0].at("cdb").get<std::string>().starts_with("F3 0F 82")) << outcomes[0];
    // Key 3 and asc 12 are the same values that appear in hex (03, 0C) in the log line checked
    // below.
    EXPECT_EQ(outcomes[0].at("sense"), (json{{"key", 3}, {"asc", 12}, {"ascq", 0}}));
    EXPECT_EQ(outcomes[0].at("category"), "medium-or-hardware-error");
    EXPECT_EQ(outcomes[0].at("message"), "Error 911! / Please contact your vendor!");
    EXPECT_EQ(EventsNamed(events, "run-ended").at(0).at("outcome"), "failed");
    EXPECT_EQ(events.back().at("exitCode"), 1);
}

TEST(HeadlessRunJson, WithoutADriveThePreparationSaysWhy) {
    // A bus with a disk only.
    HeadlessFixture fixture({{"adapters", json::array({{{"targets", 8}}})},
                             {"devices", json::array({{{"adapter", 0}, {"target", 0}, {"type", 0}}})}});
    const auto result = fixture.Run(TestPackage("UB12"), {"--yes", "--json"});
    ASSERT_EQ(result.exitCode, 2) << result.errorText;
    const auto events = JsonLines(result);
    // The preparation event still comes even when nothing matches, and no update-started follows
    // it.
    ASSERT_EQ(EventsNamed(events, "preparation").size(), 1u) << result.outputText;
    EXPECT_EQ(EventsNamed(events, "preparation")[0].at("result"), "no-device");
    EXPECT_TRUE(EventsNamed(events, "update-started").empty());
    EXPECT_EQ(events.back().at("exitCode"), 2);
}

TEST(HeadlessRunOther, TheLogOfAFailingRunHoldsTheFailingCommandAndItsSense) {
    HeadlessFixture fixture(ChunkFails());
    const auto result = fixture.Run(TestPackage("UB12"), {"--yes"});
    ASSERT_EQ(result.exitCode, 1) << result.errorText;
    const auto logs = fixture.RunLogs();
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = ReadText(logs[0]);
    // The summary line names the path of the run log.
    EXPECT_NE(result.lines.back().find("log: " + logs[0].string()), std::string::npos) << result.lines.back();

    EXPECT_NE(log.find("mavrek 2.9, headless, started "), std::string::npos) << log;
    EXPECT_NE(log.find("firmware release: target version UB12, edition letter none, force flag 0"), std::string::npos);
    EXPECT_NE(log.find("ASPI library: " + EmulatorLibrary()), std::string::npos);
    EXPECT_NE(log.find("drive 0 at adapter 0 target 1: \"ORB     DVD-RW TEST     UB10\""), std::string::npos) << log;
    EXPECT_NE(log.find("message Error: Error 911! / Please contact your vendor! -> OK"), std::string::npos);
    std::vector<std::string> failing;
    for (const auto& line : Lines(log)) {
        if (line.find(" sense ") != std::string::npos) failing.push_back(line);
    }
    ASSERT_EQ(failing.size(), 1u) << log;
    // The fifth chunk, refused with MEDIUM ERROR.
    EXPECT_NE(failing[0].find("command 0:1 F3 0F 82 "), std::string::npos) << failing[0];
    EXPECT_NE(failing[0].find(" out "), std::string::npos) << failing[0];
    EXPECT_NE(failing[0].find(" status 04 sense 70 00 03 00 00 00 00 0A 00 00 00 00 0C 00 00 00 00 00 medium-or-hardware-error took "),
              std::string::npos)
        << failing[0];
    // Five chunk commands: four accepted, then the refused one.
    EXPECT_EQ(Count(log, "command 0:1 F3 0F 82 "), 5u);
    // No command after the failing chunk gets a sense, so the failure is the last one the log
    // holds.
    EXPECT_EQ(log.find(" sense ", log.find(failing[0]) + failing[0].size()), std::string::npos);
    EXPECT_NE(log.find("end: the update failed or was refused (exit code 1)"), std::string::npos);

    std::istringstream history(ReadText(fixture.RecordFolder() / "history.jsonl"));
    // One folded entry: the started line and the failure line of the same attempt count as one.
    const auto read = Folded(runlog::ReadHistory(history));
    ASSERT_EQ(read.entries.size(), 1u);
    EXPECT_EQ(read.entries[0].result, runlog::HistoryResult::Failed);
    EXPECT_EQ(read.entries[0].message, "Error 911! / Please contact your vendor!");
}

TEST(HeadlessRunOther, TwoRunsLeaveTwoHistoryLinesAndTwoLogs) {
    HeadlessFixture fixture(OneDrive("UB10"));
    ASSERT_EQ(fixture.Run(TestPackage("UB12"), {"--yes"}).exitCode, 0);
    // The drive now carries UB12: the second run needs --allow-reinstall.
    const auto second = fixture.Run(TestPackage("UB12"), {"--yes", "--allow-reinstall"});
    ASSERT_EQ(second.exitCode, 0) << second.errorText;

    EXPECT_EQ(fixture.RunLogs().size(), 2u);
    std::istringstream lines(ReadText(fixture.RecordFolder() / "history.jsonl"));
    const auto read = Folded(runlog::ReadHistory(lines));
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_TRUE(read.unreadableLines.empty());
    EXPECT_EQ(read.entries[0].revisionBefore, "UB10");
    EXPECT_EQ(read.entries[1].revisionBefore, "UB12");
    for (const auto& entry : read.entries) {
        EXPECT_EQ(entry.result, runlog::HistoryResult::Updated);
        EXPECT_EQ(entry.adapter, 0);
        EXPECT_EQ(entry.target, 1);
        EXPECT_EQ(entry.revisionAfter, "UB12");
        EXPECT_EQ(entry.identification.substr(0, 8), "ORB     ");
    }
    EXPECT_LE(read.entries[0].time, read.entries[1].time);

    std::ostringstream table;
    std::ostringstream errors;
    EXPECT_EQ(terminal::PrintHistory(table, errors, fixture.RecordFolder()), 0);
    const auto rows = Lines(table.str());
    // A header row plus one row per run, in history order.
    ASSERT_EQ(rows.size(), 3u) << table.str();
    EXPECT_NE(rows[1].find("0:1"), std::string::npos);
    // The before and after revisions sit side by side in the table columns.
    EXPECT_NE(rows[1].find("UB10    UB12"), std::string::npos) << rows[1];
    EXPECT_NE(rows[2].find("UB12    UB12"), std::string::npos) << rows[2];
    EXPECT_TRUE(errors.str().empty());
}

TEST(HeadlessRunOther, AnUnusableStateFolderCostsTheRecordNeverTheUpdate) {
    HeadlessFixture fixture(OneDrive("UB10"));
    const auto blocked = fixture.Folder() / "blocked";
    std::filesystem::create_directories(blocked);
    // A regular file where the record folder would go. The run gets `blocked` as XDG_STATE_HOME
    // through Run's stateHome argument.
    std::ofstream(blocked / "mavrek") << "a file where the folder should be";

    const auto result = fixture.Run(TestPackage("UB12"), {"--yes"}, "", blocked.string());

    EXPECT_EQ(result.exitCode, 0) << result.errorText;
    EXPECT_EQ(fixture.DriveState("drive").value("revision", ""), "UB12");
    // One line: neither a log nor the history is tried in a folder that is not fit for them.
    EXPECT_EQ(Count(result.errorText, "mavrek: the state folder " + (blocked / "mavrek").string() +
                                          " is not safe to write (it is a regular file, not a folder); the run goes "
                                          "on without its log and history"),
              1u)
        << result.errorText;
    EXPECT_EQ(Count(result.errorText, "cannot create the run log"), 0u) << result.errorText;
    EXPECT_EQ(Count(result.errorText, "cannot write the update history"), 0u) << result.errorText;
    // Only the administrator box and the success box remain, since MessageLines leaves out the
    // "mavrek: " notice.
    EXPECT_EQ(MessageLines(result).size(), 2u) << result.errorText;
    EXPECT_EQ(result.lines.back(), "mavrek: every matched drive was updated (exit code 0)");
}

TEST(HeadlessRunOther, AStateFolderOthersCanWriteToIsNotUsed) {
    HeadlessFixture fixture(OneDrive("UB10"));
    std::filesystem::create_directories(fixture.RecordFolder());
    // perms::all makes the folder mode 0777.
    std::filesystem::permissions(fixture.RecordFolder(), std::filesystem::perms::all);
    // The second run needs --allow-reinstall because the first one already left the drive at UB12.
    // It also names its own --log file.
    for (const auto& arguments : {std::vector<std::string>{"--yes"},
                                  std::vector<std::string>{"--yes", "--allow-reinstall", "--log",
                                                           (fixture.Folder() / "my.log").string()}}) {
        const auto result = fixture.Run(TestPackage("UB12"), arguments);
        EXPECT_EQ(result.exitCode, 0) << result.errorText;
        // Counted per run, so each run warns exactly once.
        EXPECT_EQ(Count(result.errorText, "is not safe to write (others can write to it, mode 0777)"), 1u)
            << result.errorText;
    }
    EXPECT_EQ(fixture.DriveState("drive").value("revision", ""), "UB12");
    // Neither run may write into the rejected folder.
    EXPECT_TRUE(std::filesystem::is_empty(fixture.RecordFolder()));
    EXPECT_NE(ReadText(fixture.Folder() / "my.log").find(" took "), std::string::npos) << "--log is written all the same";
}

TEST(HeadlessRunOther, AFifoInPlaceOfTheHistoryNeverHoldsTheRunAfterTheFlash) {
    HeadlessFixture fixture(OneDrive("UB10"));
    std::filesystem::create_directories(fixture.RecordFolder());
    std::filesystem::permissions(fixture.RecordFolder(), std::filesystem::perms::owner_all);
    // A FIFO with no reader, in place of the history file. The run must finish and warn without
    // blocking on it.
    ASSERT_EQ(::mkfifo((fixture.RecordFolder() / "history.jsonl").c_str(), 0600), 0);

    const auto result = fixture.Run(TestPackage("UB12"), {"--yes"});

    ASSERT_EQ(result.exitCode, 0) << result.errorText;
    EXPECT_EQ(fixture.DriveState("drive").value("revision", ""), "UB12");
    EXPECT_EQ(Count(result.errorText, "history.jsonl: it is a FIFO, not a regular file; the update itself is not affected"),
              1u)
        << result.errorText;
}

TEST(HeadlessRunOther, ADeviceNamedByTheLogOptionCostsTheLogNeverTheUpdate) {
    // GTEST_SKIP returns from the test, so nothing below runs on a system without /dev/full.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    HeadlessFixture fixture(OneDrive("UB10"));
    const auto result = fixture.Run(TestPackage("UB12"), {"--yes", "--log", "/dev/full"});
    EXPECT_EQ(result.exitCode, 0) << result.errorText;
    EXPECT_EQ(fixture.DriveState("drive").value("revision", ""), "UB12");
    EXPECT_EQ(Count(result.errorText, "cannot create the run log /dev/full: it is a character device, not a regular file"),
              1u)
        << result.errorText;
    // Naming a log with --log means no run log is written in the record folder, even when the
    // named file cannot be used.
    EXPECT_TRUE(fixture.RunLogs().empty()) << "--log replaces the state folder's run log";
}

TEST(HeadlessRunOther, TheHistoryPrintsStartedAttemptsFoldedAndRefusesAFolder) {
    HeadlessFixture fixture(OneDrive("UB10"));
    const auto state = fixture.RecordFolder();
    std::filesystem::create_directories(state);
    runlog::HistoryEntry entry;
    entry.time = "2026-12-13T03:05:12.345Z";
    entry.result = runlog::HistoryResult::Started;
    entry.attempt = "a";
    // Each ToJsonLine call serializes the entry as it stands, so changing a field between calls
    // yields distinct lines. The resulting lines are: a started, b started, a updated.
    std::string text = runlog::ToJsonLine(entry) + "\n";  // ended by the next line
    entry.attempt = "b";
    text += runlog::ToJsonLine(entry) + "\n";  // never ended
    entry.attempt = "a";
    entry.result = runlog::HistoryResult::Updated;
    entry.message = "done";
    text += runlog::ToJsonLine(entry) + "\n";
    std::ofstream(state / "history.jsonl") << text;

    std::ostringstream table;
    std::ostringstream errors;
    EXPECT_EQ(terminal::PrintHistory(table, errors, state), 0) << errors.str();
    const auto rows = Lines(table.str());
    // Header plus two rows. b, never ended, shows as interrupted in its own place. a's started
    // line is folded into its updated line, which comes after b's.
    ASSERT_EQ(rows.size(), 3u) << table.str();
    EXPECT_NE(rows[1].find(std::string("interrupted  ") + runlog::kInterruptedMessage), std::string::npos) << rows[1];
    EXPECT_NE(rows[2].find("updated      done"), std::string::npos) << rows[2];

    std::filesystem::remove(state / "history.jsonl");
    // A folder with the history's name: reading it must fail with a nonzero return and an exact
    // message, and write nothing to the table.
    std::filesystem::create_directory(state / "history.jsonl");
    std::ostringstream none;
    std::ostringstream refused;
    EXPECT_NE(terminal::PrintHistory(none, refused, state), 0);
    EXPECT_EQ(none.str(), "");
    EXPECT_EQ(refused.str(), "mavrek: cannot read " + (state / "history.jsonl").string() +
                                 ": it is a folder, not a regular file\n");
}

// A history kept across program versions: lines of the older form (no schema, "unchanged" for a
// revision unchanged) and of schema 2 in one file are all shown; a line that is not JSON and one
// of a later schema are told on the error stream and the rest still shown.
TEST(HeadlessRunOther, TheHistoryShowsOldAndNewLinesAndTellsTheOnesItCannotRead) {
    HeadlessFixture fixture(OneDrive("UB10"));
    const auto state = fixture.RecordFolder();
    std::filesystem::create_directories(state);
    const std::string old =
        R"({"time":"2026-12-13T15:43:22.905Z","drive":"0:1","adapter":0,"target":1,"identification":"ORB     DVD-RW DU-1650A UB10",)"
        R"("revisionBefore":"UB10","revisionAfter":"UB10","family":"U","firmware":"UB12","result":"unchanged","message":"old unchanged"})";
    const std::string oldFailed =
        R"({"time":"2026-12-13T15:50:00.000Z","drive":"0:1","adapter":0,"target":1,"identification":"ORB",)"
        R"("revisionBefore":"UB10","revisionAfter":"","family":"U","firmware":"UB12","result":"failed","message":"old failure"})";
    runlog::HistoryEntry failed;
    failed.time = "2026-12-14T09:12:31.870Z";
    failed.adapter = 1;
    failed.identification = "ORB     DVD-RW DU-1650B UB10";
    failed.result = runlog::HistoryResult::Failed;
    failed.message = "new failure";
    failed.step = update::FailedStep::Chunk;
    failed.cdb = {0xF3, 0x0F, 0x82};
    failed.sense = {3, 0x0C, 0};
    failed.category = protocol::ResultCategory::MediumOrHardwareError;
    // Copied from `failed`, then stripped of step, cdb and category, so only the refusal reason is
    // left to show in its row.
    runlog::HistoryEntry refused = failed;
    refused.result = runlog::HistoryResult::Refused;
    refused.message = "new refusal";
    refused.step.reset();
    refused.cdb.clear();
    refused.category.reset();
    refused.refusal = update::Refusal::DriveInUse;
    // A later schema number than this program reads; it is reported and left out.
    const std::string later = R"({"schema":3,"time":"2027-01-01T00:00:00.000Z","result":"updated"})";
    std::ofstream(state / "history.jsonl") << old << "\n"
                                            << "not json at all\n"
                                            << oldFailed << "\n"
                                            << runlog::ToJsonLine(failed) << "\n"
                                            << later << "\n"
                                            << runlog::ToJsonLine(refused) << "\n";

    std::ostringstream table;
    std::ostringstream errors;
    EXPECT_EQ(terminal::PrintHistory(table, errors, state), 0) << errors.str();
    const auto rows = Lines(table.str());
    ASSERT_EQ(rows.size(), 5u) << table.str();
    EXPECT_NE(rows[1].find("revision-unchanged "), std::string::npos) << rows[1];
    EXPECT_NE(rows[1].find(" old unchanged"), std::string::npos) << rows[1];
    EXPECT_NE(rows[2].find("failed  "), std::string::npos) << rows[2];
    EXPECT_NE(rows[2].find("old failure"), std::string::npos) << rows[2];
    EXPECT_NE(rows[3].find("failed (chunk, medium-or-hardware-error)  new failure"), std::string::npos) << rows[3];
    EXPECT_NE(rows[4].find("refused (drive-in-use)"), std::string::npos) << rows[4];
    const std::string file = (state / "history.jsonl").string();
    EXPECT_EQ(errors.str(), "mavrek: " + file + " line 2 is not a history entry; left out\n" +
                                "mavrek: " + file + " line 5 has schema 3, which this mavrek does not read; left out\n");
}

TEST(HeadlessRunOther, LogOptionWritesTheLogThereAndKeepsTheHistoryInTheStateFolder) {
    HeadlessFixture fixture(OneDrive("UB10"));
    const auto file = fixture.Folder() / "my.log";
    // The --log=PATH form, with an equals sign, as opposed to --log PATH used elsewhere.
    const auto result = fixture.Run(TestPackage("UB12"), {"--log=" + file.string(), "--yes"});
    ASSERT_EQ(result.exitCode, 0) << result.errorText;
    EXPECT_NE(ReadText(file).find(" took "), std::string::npos);
    EXPECT_TRUE(fixture.RunLogs().empty());
    EXPECT_TRUE(std::filesystem::exists(fixture.RecordFolder() / "history.jsonl"));
}

TEST(HeadlessRunOther, KeepsTheLastFiftyRunLogs) {
    HeadlessFixture fixture(OneDrive("UB10"));
    std::filesystem::create_directories(fixture.RecordFolder());
    // Fifty-five old logs named with seconds 10 to 64, so they sort in that order.
    for (int i = 0; i < 55; ++i) {
        std::ofstream(fixture.RecordFolder() / ("run-2020-01-01T00-00-" + std::to_string(10 + i) + ".000Z.log")) << i;
    }
    // Without --yes the run is refused with 2, yet it still writes its own log and prunes the old
    // ones.
    ASSERT_EQ(fixture.Run(TestPackage("UB12"), {}).exitCode, 2);
    const auto logs = fixture.RunLogs();
    // 55 old logs plus this run's makes 56. Keeping 50 removes the six oldest (seconds 10 to 15),
    // so 15 is gone and 16 is kept.
    ASSERT_EQ(logs.size(), 50u);
    EXPECT_FALSE(std::filesystem::exists(fixture.RecordFolder() / "run-2020-01-01T00-00-15.000Z.log"));
    EXPECT_TRUE(std::filesystem::exists(fixture.RecordFolder() / "run-2020-01-01T00-00-16.000Z.log"));
    // The run's own log sorts after the pre-made ones, so it comes last.
    EXPECT_NE(ReadText(logs.back()).find("headless"), std::string::npos) << "the newest is this run's";
}

TEST(HeadlessRunOther, TheLayersExplanationsFollowTheBoxOnceAndGoIntoTheLog) {
    const std::string first =
        "wnaspi32: cannot open /dev/sg3 (HL-DT-ST DVDRAM at SCSI 2:0:0:0) for reading and writing: permission "
        "denied. it belongs to the group 'cdrom': add your user to that group (then log in again)";
    const std::string second = "wnaspi32: load the sg module with `modprobe sg`";
    // No adapters, and two explanations for the library to hand over.
    HeadlessFixture fixture({{"adapters", json::array()}, {"explanations", json::array({first, second})}});

    const auto result = fixture.Run(TestPackage("UB12"), {"--yes"});

    EXPECT_EQ(result.exitCode, 2);
    const auto lines = result.lines;
    ASSERT_GE(lines.size(), 3u) << result.errorText;
    EXPECT_EQ(lines[0], "Error: Initialize ASPI fail or No device is attached!") << result.errorText;
    // Each explanation follows the box on its own line, indented by two spaces.
    EXPECT_EQ(lines[1], "  " + first);
    EXPECT_EQ(lines[2], "  " + second);
    // Not also written by the library itself at start-up.
    EXPECT_EQ(Count(result.errorText, "/dev/sg3"), 1u) << result.errorText;
    const auto logs = fixture.RunLogs();
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = ReadText(logs[0]);
    EXPECT_NE(log.find("ASPI layer: " + first), std::string::npos) << log;
    EXPECT_NE(log.find("ASPI layer: " + second), std::string::npos) << log;
}

}  // namespace
}  // namespace headless_tests

namespace headless_tests {
namespace {

TEST(HeadlessRunOther, ALibraryWithoutTheExplanationsEntryPointStillWorks) {
    // A library with the two ASPI entry points only, as a third-party one has; it reports no
    // adapter.
    HeadlessFixture fixture(json::object());
    // The library path comes from the build; the run must still end with 2 and name that library
    // in its log.
    const auto result = fixture.Run(TestPackage("UB12"), {"--yes"}, MAVREK_NO_ADAPTER_LIBRARY);
    EXPECT_EQ(result.exitCode, 2) << result.errorText;
    // Three lines: the box, the recognition notice and the summary.
    ASSERT_EQ(result.lines.size(), 3u) << result.errorText;
    EXPECT_EQ(result.lines[0], "Error: Initialize ASPI fail or No device is attached!");
    EXPECT_EQ(result.lines[1], "mavrek: Can't recognize device! Nothing was updated.");
    EXPECT_NE(ReadText(fixture.RunLogs().at(0)).find("ASPI library: " + std::string(MAVREK_NO_ADAPTER_LIBRARY)),
              std::string::npos);
}

}  // namespace
}  // namespace headless_tests

namespace headless_tests {
namespace {

// Reads and folds the history, dropping the record of any lines it could not read.
std::vector<runlog::HistoryEntry> History(const HeadlessFixture& fixture) {
    std::istringstream lines(ReadText(fixture.RecordFolder() / "history.jsonl"));
    return runlog::FoldAttempts(runlog::ReadHistory(lines).entries);
}

constexpr auto npos = std::string::npos;

TEST(HeadlessRunRecord, ADriveThatComesBackWithItsOldRevisionIsNotReportedAsUpdated) {
    HeadlessFixture fixture(OneDrive("UB10"));
    TestPackage package("UB12");
    package.SetRevisionTag("UB10");  // the drive restarts with the revision it had
    const auto result = fixture.Run(package, {"--yes"});

    const std::string truth = "flashed, revision unchanged (UB10, expected UB12); restart the computer and check";
    // Exit code 3, distinct from 0 to 2, marks a flash after which the drive reports an unchanged
    // revision.
    ASSERT_EQ(result.exitCode, 3) << result.errorText;
    // The box is the one the window shows; the summary, the log and the history tell the truth.
    EXPECT_EQ(MessageLines(result), (std::vector<std::string>{kAdminYes, kSuccess})) << result.errorText;
    EXPECT_NE(result.lines.back().find("mavrek: " + truth + " (exit code 3)"), npos) << result.lines.back();
    const auto logs = fixture.RunLogs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(ReadText(logs[0]).find(truth), npos);
    const auto history = History(fixture);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].result, runlog::HistoryResult::RevisionUnchanged);
    EXPECT_EQ(history[0].revisionAfter, "UB10");
    EXPECT_EQ(history[0].message, truth);

    std::ostringstream table;
    std::ostringstream errors;
    EXPECT_EQ(terminal::PrintHistory(table, errors, fixture.RecordFolder()), 0);
    // The table row shows the result "unchanged" followed by the message.
    EXPECT_NE(table.str().find("unchanged  " + truth), npos) << table.str();
}

// On a battery too low for a flash nothing is sent and the run ends with 2; --ignore-power
// lets the same run go.
TEST(HeadlessPower, ALowBatteryEndsWithTwoAndSendsNothingUnlessThePowerCheckIsOff) {
    HeadlessFixture fixture(OneDrive("UB10"));
    // RunChild reads power from the "power_supply" folder beside the package file. Package files
    // live in the fixture folder, so this laptop is the one the child sees, at 10%.
    testing_support::WriteLaptop(fixture.Folder() / "power_supply", 10, false);
    TestPackage package("UB12");

    const auto refused = fixture.Run(package, {"--yes"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(MessageLines(refused),
              (std::vector<std::string>{kAdminYes,
                                        "Error: The battery is at 10%, too low to update drive firmware safely: a "
                                        "flash cut off halfway can leave a drive unusable. / Connect the charger, then "
                                        "start Mavrek again. No firmware has been sent to the drives."}))
        << refused.errorText;
    EXPECT_FALSE(AnyChunkSent(fixture.Requests()));
    // With no state file written, the default of UB10 is used; any written revision other than
    // UB10 would fail.
    EXPECT_EQ(fixture.DriveState("drive").value("revision", std::string("UB10")), "UB10");

    // Same fixture and same drive, still at UB10, so no reinstall flag is needed. Requests covers
    // both runs, but the first one sent no chunk, so any chunk found now comes from this run.
    const auto ignored = fixture.Run(package, {"--yes", "--ignore-power"});
    EXPECT_EQ(ignored.exitCode, 0) << ignored.errorText;
    EXPECT_TRUE(AnyChunkSent(fixture.Requests()));
}

TEST(HeadlessRunRecord, DriveBytesReachTheTerminalTheLogAndTheHistoryOnlyAsPrintableText) {
    HeadlessFixture fixture(OneDrive("UB10"));
    TestPackage package("UB12");
    package.SetRevisionTag("\x1b[2J");  // a revision that would clear the screen
    const auto result = fixture.Run(package, {"--yes"});
    ASSERT_EQ(result.exitCode, 3) << result.errorText;

    const auto logs = fixture.RunLogs();
    ASSERT_EQ(logs.size(), 1u);
    const std::string texts[] = {result.errorText, ReadText(logs[0]),
                                 ReadText(fixture.RecordFolder() / "history.jsonl")};
    for (const auto& text : texts) {
        EXPECT_EQ(text.find('\x1b'), npos) << text;
        // Each text must carry the escape byte only as the printable "\x1B" form.
        EXPECT_NE(text.find("\\x1B[2J"), npos) << text;
    }
}

TEST(HeadlessRunRecord, ACdDriveBeyondTheEighthIsNamedAndLeftUntouched) {
    json devices = json::array();
    for (int n = 0; n < 9; ++n) {
        // n / 8 and n % 8 place devices 0 to 7 on adapter 0 and device 8 on adapter 1 at target 0,
        // the ninth drive.
        devices.push_back({{"adapter", n / 8}, {"target", n % 8}, {"id", "d" + std::to_string(n)},
                           {"vendor", "ORB"}, {"product", "DVD-RW TEST"}, {"revision", "UB10"},
                           {"modelLetter", "U"}});
    }
    HeadlessFixture fixture({{"adapters", json::array({{{"targets", 8}}, {{"targets", 8}}})}, {"devices", devices}});
    const auto result = fixture.Run(TestPackage("UB12"), {"--yes"});
    ASSERT_EQ(result.exitCode, 0) << result.errorText;

    const std::string named =
        "CD/DVD drive at adapter 1 target 0 left out: one run handles at most eight drives; it was not touched";
    EXPECT_EQ(Count(result.errorText, "mavrek: " + named + "\n"), 1u) << result.errorText;
    EXPECT_NE(result.lines.back().find(
                  "every matched drive was updated; 1 CD/DVD drive was left out beyond the eighth, untouched"),
              npos)
        << result.lines.back();
    const auto logs = fixture.RunLogs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(ReadText(logs[0]).find(named), npos);
    for (const auto& request : fixture.Requests()) {
        // No request of any run may reach the ninth drive.
        EXPECT_FALSE(request.at("adapter") == 1 && request.at("target") == 0) << request.dump();
    }
    // One history entry per updated drive, and none for the drive left out.
    EXPECT_EQ(History(fixture).size(), 8u);
}

TEST(HeadlessRunRecord, ARunKilledDuringTheUpdateShowsAsInterruptedInTheHistory) {
    HeadlessFixture fixture(OneDrive("UB10"));
    const auto errors = fixture.Folder() / "killed.err";
    // Long ticks: the run is still waiting for the drive when it is killed.
    const auto child = fixture.Start(TestPackage("UB12"), {"--yes"}, 3000, errors);
    ASSERT_TRUE(child->Started());
    const auto historyFile = fixture.RecordFolder() / "history.jsonl";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 20 ms until a started line is in the history, the child has ended, or 60 s have
    // passed.
    while (ReadText(historyFile).find("\"started\"") == npos && child->Running() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(child->Running()) << ReadText(errors);
    child->Signal(SIGKILL);
    // The child was killed by a signal, so Wait finds no exit code and returns nullopt.
    EXPECT_EQ(child->Wait(), std::nullopt);

    const auto history = History(fixture);
    ASSERT_EQ(history.size(), 1u) << ReadText(historyFile);
    // The started line never got its end line, so folding turns it into an interrupted entry.
    EXPECT_EQ(history[0].result, runlog::HistoryResult::Interrupted);
    EXPECT_EQ(history[0].revisionBefore, "UB10");
    EXPECT_EQ(history[0].firmware, "UB12");
}

// A drive that start-up must write an identity into but cannot take for the program alone: no
// write reaches it, and the box, --json, the log and the history all say it was in use.
TEST(HeadlessRunOther, ADriveInUseAtStartUpIsReportedAlikeEverywhereAndNeverWritten) {
    // The matched drive gets an identity; the second drive, at target 2, refuses to be claimed and
    // gives a reason.
    json scenario = OneDrive("UB10", {{"identity", "4D B2 52 AD 4B B4"}});
    scenario["devices"].push_back({{"adapter", 0}, {"target", 2}, {"id", "held"}, {"vendor", "ORB"},
                                   {"product", "DVD-RW HELD"}, {"revision", "UB10"}, {"modelLetter", "U"},
                                   {"identity", "FF FF FF FF FF FF"}, {"claimRefused", "mounted at /media/disc"}});
    HeadlessFixture fixture(scenario);
    TestPackage package("UB12");
    package.SetRawIdentity(0x070000, testing_support::kImageIdentity);
    const auto result = fixture.Run(package, {"--yes", "--json"});
    // Exit 1 even though the other drive was updated.
    ASSERT_EQ(result.exitCode, 1) << result.errorText;

    for (const auto& request : fixture.Requests()) {
        if (request.at("target") != 2) continue;
        const std::string cdb = request.at("cdb");
        // None of these three command prefixes may ever be sent to target 2.
        EXPECT_FALSE(cdb.starts_with("F3 0F 01") || cdb.starts_with("F3 0F 82") || cdb.starts_with("1B"))
            << "a write reached the drive in use: " << cdb;
    }
    // The held drive's state file is never written, so the default of UB10 is what gets compared.
    EXPECT_EQ(fixture.DriveState("held").value("revision", "UB10"), "UB10") << "its state is kept only once it changes";
    EXPECT_EQ(fixture.DriveState("drive").value("revision", ""), "UB12");

    const std::string box =
        "The drive is in use: mounted at /media/disc. / Close the program that uses it (or unmount the disc), then "
        "start Mavrek again. No firmware has been sent to this drive.";
    EXPECT_NE(result.errorText.find("Error: " + box), std::string::npos) << result.errorText;
    const auto outcomes = EventsNamed(JsonLines(result), "drive-outcome");
    ASSERT_EQ(outcomes.size(), 2u);
    // The update takes the drives from the end of the list: the held one (drive 1) first.
    EXPECT_EQ(outcomes[0].at("drive"), 1);
    EXPECT_EQ(outcomes[0].at("result"), "refused");
    EXPECT_EQ(outcomes[0].at("refusal"), "drive-in-use");
    EXPECT_EQ(outcomes[0].at("message"), box);
    EXPECT_EQ(outcomes[1].at("result"), "updated");

    const std::string log = ReadText(fixture.RunLogs().at(0));
    EXPECT_NE(log.find("drive 1 is in use (mounted at /media/disc): its identity was not written back"),
              std::string::npos)
        << log;
    std::istringstream history(ReadText(fixture.RecordFolder() / "history.jsonl"));
    const auto read = Folded(runlog::ReadHistory(history));
    ASSERT_EQ(read.entries.size(), 2u);
    // Looked up by target because the history order is not the order the test checks.
    const auto held = std::ranges::find_if(read.entries, [](const auto& e) { return e.target == 2; });
    ASSERT_NE(held, read.entries.end());
    EXPECT_EQ(held->result, runlog::HistoryResult::Refused);
    EXPECT_EQ(held->refusal, update::Refusal::DriveInUse);
    EXPECT_EQ(held->message, box);
}

}  // namespace
}  // namespace headless_tests
