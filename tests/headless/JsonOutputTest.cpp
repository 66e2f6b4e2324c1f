// The built mavrek with --json in each of its modes: standard output holds JSON Lines and
// nothing else (every line an object with "schema", "event" and "time"), a refusal before the
// run is exactly one "error" event that says what standard error says, and the exit codes are
// those of the same start without --json.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "BuiltProgramTest.h"
#include "ChildProcess.h"
#include "HeadlessFixture.h"
#include "platform/InstanceLock.h"
#include "runlog/History.h"
#include "runlog/ProgramFacts.h"

namespace headless_tests {
namespace {

using nlohmann::json;

// What a row arranges before the program starts: files in its folder, its environment, and a
// single-instance lock the test holds while the program runs.
struct Arrangement {
    std::filesystem::path folder;
    std::map<std::string, std::string> environment;
    std::unique_ptr<platform::InstanceLock> lock;
};

struct JsonCase {
    const char* name;
    std::vector<std::string> arguments;
    std::function<void(Arrangement&)> arrange;
    int code;
    // Every event on standard output, in order (none: standard output stays empty).
    std::vector<std::string> events;
    // The word of the one "error" event; nullptr: the run has none.
    const char* error = nullptr;
    const char* errorsPart = "";  // part of standard error
    std::function<void(const std::vector<json>&)> check = nullptr;
    // Only the last of `events` is checked: a run whose events are the update's own.
    bool lastEventOnly = false;
};

void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

std::filesystem::path HistoryFile(const Arrangement& a) { return a.folder / "state-home/mavrek/history.jsonl"; }

void WriteHistory(const Arrangement& a, const std::string& text) {
    std::filesystem::create_directories(HistoryFile(a).parent_path());
    std::ofstream(HistoryFile(a)) << text;
}

// The lock of the program's runs (XDG_RUNTIME_DIR of BuiltProgramTest's environment), held by
// the test as another run would hold it; `run`: the run it records.
void HoldTheLock(Arrangement& a, const std::string& run = "") {
    a.lock = std::make_unique<platform::InstanceLock>(
        platform::InstanceLockPlaces{(a.folder / "run").string(), (a.folder / "cache").string()});
    ASSERT_EQ(a.lock->Status(), platform::InstanceLock::State::Held) << a.lock->Problem();
    if (!run.empty()) {
        ASSERT_TRUE(a.lock->RecordRun(run));
    }
}

// A run that holds the lock now, whose started attempt shows as running.
constexpr const char* kRunningRun = "2026-12-14T10:00:00.000Z";

// Four attempts (updated from a bundle, failed at a chunk, running, interrupted), a line that
// is no JSON and one of a later schema.
std::string HistoryWithEveryKindOfLine() {
    runlog::HistoryEntry updated;
    updated.time = "2026-12-14T09:12:40.112Z";
    updated.started = "2026-12-14T09:12:10.518Z";
    updated.attempt = runlog::AttemptName("2026-12-14T09:12:10.004Z", 1);
    updated.adapter = 1;
    updated.identification = "ORB     DVD-RW DU-1650B UB10";
    updated.revisionBefore = "UB10";
    updated.revisionAfter = "UB12";
    updated.family = "U";
    updated.firmware = "UB12";
    updated.result = runlog::HistoryResult::Updated;
    updated.message = "done";
    updated.releaseSource = "ub12.tar.gz";
    updated.signature = "checked";
    updated.keyId = "C0670375914703B7";
    runlog::HistoryEntry failed = updated;
    failed.attempt = runlog::AttemptName("2026-12-14T09:12:10.004Z", 0);
    failed.releaseSource.clear();
    failed.revisionAfter.clear();
    failed.result = runlog::HistoryResult::Failed;
    failed.message = "Error 911! / Please contact your vendor!";
    failed.step = update::FailedStep::Chunk;
    failed.cdb = {0xF3, 0x0F, 0x82};
    failed.sense = {3, 0x0C, 0};
    failed.category = protocol::ResultCategory::MediumOrHardwareError;
    runlog::HistoryEntry running = failed;
    running.step.reset();
    running.cdb.clear();
    running.category.reset();
    running.result = runlog::HistoryResult::Started;
    running.message = "download started";
    running.attempt = runlog::AttemptName(kRunningRun, 0);
    runlog::HistoryEntry interrupted = running;
    interrupted.attempt = runlog::AttemptName("2026-12-13T08:00:00.000Z", 0);
    return runlog::ToJsonLine(updated) + "\n" + runlog::ToJsonLine(failed) + "\n" + runlog::ToJsonLine(interrupted) +
           "\n" + runlog::ToJsonLine(running) + "\n" + "not json at all\n" +
           R"({"schema":3,"time":"2027-01-01T00:00:00.000Z","result":"updated"})" + "\n";
}

void ChecksEveryKindOfLine(const std::vector<json>& lines) {
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0]["result"], "updated");
    EXPECT_EQ(lines[0]["recorded"], "2026-12-14T09:12:40.112Z") << "the entry's own time";
    EXPECT_EQ(lines[0]["started"], "2026-12-14T09:12:10.518Z");
    EXPECT_EQ(lines[0]["drive"], "1:0");
    EXPECT_EQ(lines[0]["revisionBefore"], "UB10");
    EXPECT_EQ(lines[0]["revisionAfter"], "UB12");
    EXPECT_EQ(lines[0]["firmware"], "UB12");
    EXPECT_EQ(lines[0]["release-source"], "ub12.tar.gz");
    EXPECT_EQ(lines[0]["signature"], "checked");
    EXPECT_EQ(lines[0]["key-id"], "C0670375914703B7");
    EXPECT_EQ(lines[1]["result"], "failed");
    EXPECT_EQ(lines[1]["step"], "chunk");
    EXPECT_EQ(lines[1]["cdb"], "F3 0F 82");
    EXPECT_EQ(lines[1]["sense"], (json{{"key", 3}, {"asc", 12}, {"ascq", 0}}));
    EXPECT_EQ(lines[1]["category"], "medium-or-hardware-error");
    EXPECT_FALSE(lines[1].contains("release-source")) << "the program's own release";
    EXPECT_EQ(lines[2]["result"], "interrupted");
    EXPECT_EQ(lines[2]["message"], runlog::kInterruptedMessage);
    EXPECT_EQ(lines[3]["result"], "running");
    EXPECT_EQ(lines[3]["message"], runlog::kRunningMessage);
    EXPECT_EQ(lines[4]["problem"], "not-an-entry");
    EXPECT_EQ(lines[4]["line"], 5);
    EXPECT_EQ(lines[5]["problem"], "unknown-schema");
    EXPECT_EQ(lines[5]["line"], 6);
    EXPECT_EQ(lines[5]["line-schema"], "3");
    EXPECT_EQ(lines[6]["entries"], 4);
    EXPECT_EQ(lines[6]["file-exists"], true);
}

const JsonCase kCases[] = {
    // A line that does not parse still asked for JSON, when "--json" itself is among its
    // arguments; a look-alike does not ask for it.
    {"UnknownArgument", {"--bogus", "--json"}, nullptr, 64, {"error"}, "usage", "mavrek: unknown argument '--bogus'\nusage:"},
    {"UnknownArgumentBesideAHeadlessRun", {"--headless", "--json", "--frobnicate"}, nullptr, 64, {"error"}, "usage"},
    {"JsonAlone", {"--json"}, nullptr, 64, {"error"}, "usage", "--json works only with --headless or --check"},
    {"JsonTwice", {"--headless", "--json", "--json"}, nullptr, 64, {"error"}, "usage", "--json is given more than once"},
    {"HistoryWithAnotherFlag", {"--history", "--json", "--yes"}, nullptr, 64, {"error"}, "usage",
     "--history takes no other arguments but --json"},
    {"VersionWithJsonTwice", {"--version", "--json", "--json"}, nullptr, 64, {"error"}, "usage"},
    {"JsonWithAValue", {"--headless", "--json=1"}, nullptr, 64, {}, nullptr, "unknown argument '--json=1'"},
    {"NoJsonAsked", {"--bogus"}, nullptr, 64, {}, nullptr, "unknown argument '--bogus'"},
    // Help is for people: standard error, even with --json.
    {"Help", {"--json", "--help"}, nullptr, 0, {}, nullptr, "usage: mavrek"},
    {"Version", {"--version", "--json"}, nullptr, 0, {"version"}, nullptr, "", [](const std::vector<json>& lines) {
         EXPECT_EQ(lines[0]["program"], "mavrek");
         EXPECT_EQ(lines[0]["version"], runlog::kProgramVersion);
         EXPECT_EQ(lines[0]["target-version"], MAVREK_DEMO_FIRMWARE_VERSION);
         EXPECT_EQ(lines[0]["edition-letter"], nullptr);
         EXPECT_EQ(lines[0]["force-flag"], 0);
         EXPECT_EQ(lines[0]["release"],
                   std::string("target version ") + MAVREK_DEMO_FIRMWARE_VERSION + ", edition letter none, force flag 0");
     }},
    {"VersionJsonFirst", {"--json", "--version"}, nullptr, 0, {"version"}},
    {"HistoryNotYetWritten", {"--history", "--json"}, nullptr, 0, {"history-end"}, nullptr, "",
     [](const std::vector<json>& lines) {
         EXPECT_EQ(lines[0]["entries"], 0);
         EXPECT_EQ(lines[0]["file-exists"], false);
     }},
    {"HistoryEmpty", {"--history", "--json"}, [](Arrangement& a) { WriteHistory(a, ""); }, 0, {"history-end"}, nullptr, "",
     [](const std::vector<json>& lines) { EXPECT_EQ(lines[0]["file-exists"], true); }},
    {"HistoryOfEveryKind", {"--json", "--history"},
     [](Arrangement& a) {
         WriteHistory(a, HistoryWithEveryKindOfLine());
         HoldTheLock(a, kRunningRun);
     },
     0,
     {"history-entry", "history-entry", "history-entry", "history-entry", "history-problem", "history-problem", "history-end"},
     nullptr, "line 5 is not a history entry; left out", ChecksEveryKindOfLine},
    {"HistoryThatIsAFolder", {"--history", "--json"},
     [](Arrangement& a) { std::filesystem::create_directories(HistoryFile(a)); }, 1, {"error"}, "history-unreadable",
     "it is a folder, not a regular file"},
    {"HistoryWithoutAStateFolder", {"--history", "--json"},
     [](Arrangement& a) {
         a.environment.erase("HOME");
         a.environment["XDG_STATE_HOME"] = "relative/state";
     },
     1, {"error"}, "no-state-folder", "so there is no history to show"},
    // Refused before any drive is touched.
    {"AnotherMavrekHoldsTheLock", {"--headless", "--json"}, [](Arrangement& a) { HoldTheLock(a); }, 2, {"error"},
     "instance-locked", "another mavrek is running"},
    {"AnotherMavrekHoldsTheLockDuringACheck", {"--check", "--json"}, [](Arrangement& a) { HoldTheLock(a); }, 2, {"error"},
     "instance-locked"},
    {"NoPlaceForTheLock", {"--headless", "--json", "--yes"},
     [](Arrangement& a) {
         // A runtime folder open to others, and a cache folder that cannot be made.
         std::filesystem::create_directories(a.folder / "open-run");
         ASSERT_EQ(::chmod((a.folder / "open-run").c_str(), 0777), 0);
         std::ofstream(a.folder / "a-file") << "not a folder\n";
         a.environment["XDG_RUNTIME_DIR"] = (a.folder / "open-run").string();
         a.environment["XDG_CACHE_HOME"] = (a.folder / "a-file/cache").string();
     },
     2, {"error"}, "instance-lock-unavailable", "cannot make sure that this is the only mavrek running"},
    // A run that gets past its refusals writes the update's events and ends with "finished";
    // here the administrator question is answered No.
    {"HeadlessRunDeclined", {"--headless", "--json"}, nullptr, 2, {"finished"}, nullptr, "", nullptr, true},
};

class JsonOutput : public BuiltProgramTest, public ::testing::WithParamInterface<JsonCase> {};

TEST_P(JsonOutput, StandardOutputHoldsJsonLinesOnlyAndARefusalIsOneErrorEvent) {
    const JsonCase& c = GetParam();
    Arrangement arrangement{folder_, Environment(), nullptr};
    if (c.arrange) c.arrange(arrangement);
    ASSERT_FALSE(HasFatalFailure());
    const auto out = folder_ / "run.out";
    const auto err = folder_ / "run.err";
    ChildProcess child(program_, c.arguments, arrangement.environment, err, out);
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Wait(std::chrono::seconds(60)), c.code) << ReadText(err);
    const std::string output = ReadText(out);
    const std::string errors = ReadText(err);
    EXPECT_NE(errors.find(c.errorsPart), std::string::npos) << errors;

    std::vector<json> lines;
    std::vector<std::string> events;
    for (const std::string& text : Lines(output)) {
        const json line = json::parse(text, nullptr, false);
        ASSERT_TRUE(line.is_object()) << "not a JSON object: " << text;
        EXPECT_EQ(line.value("schema", json()), 1) << text;
        ASSERT_TRUE(line.contains("event") && line["event"].is_string()) << text;
        EXPECT_TRUE(line.contains("time") && line["time"].is_string()) << text;
        lines.push_back(line);
        events.push_back(line["event"].get<std::string>());
    }
    EXPECT_TRUE(output.empty() || output.back() == '\n') << "a line left unfinished: " << output;
    if (c.lastEventOnly) {
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), c.events.back()) << output;
    } else {
        EXPECT_EQ(events, c.events) << output;
    }

    std::vector<json> refusals;
    for (const json& line : lines) {
        if (line["event"] == "error") refusals.push_back(line);
    }
    if (c.error == nullptr) {
        EXPECT_TRUE(refusals.empty()) << output;
    } else {
        ASSERT_EQ(refusals.size(), 1u) << output;
        EXPECT_EQ(refusals[0].value("error", ""), c.error) << output;
        // The sentence standard error says, as it says it.
        const std::string message = refusals[0].value("message", "");
        EXPECT_FALSE(message.empty()) << output;
        EXPECT_NE(errors.find("mavrek: " + message + "\n"), std::string::npos) << errors << output;
    }
    if (c.check) c.check(lines);
}

INSTANTIATE_TEST_SUITE_P(Modes, JsonOutput, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<JsonCase>& info) { return std::string(info.param.name); });

// An output that fails while the answer is written ends the program with 74 and a line on
// standard error, as a headless run's does before Update.
class JsonAnswer : public BuiltProgramTest {};

TEST_F(JsonAnswer, AFullStandardOutputEndsTheJsonAnswersWithExitCode74) {
    for (const auto& arguments : {std::vector<std::string>{"--version", "--json"}, {"--history", "--json"}}) {
        const auto err = folder_ / "full.err";
        ChildProcess child(program_, arguments, Environment(), err, "/dev/full");
        ASSERT_TRUE(child.Started());
        EXPECT_EQ(child.Wait(std::chrono::seconds(60)), 74) << arguments[0];
        EXPECT_NE(ReadText(err).find("mavrek: the --json output (standard output) failed (No space left on device)\n"),
                  std::string::npos)
            << arguments[0] << ": " << ReadText(err);
    }
}

}  // namespace
}  // namespace headless_tests
