// mavrek --check over emulated drives: each drive's decision as the update would make it, with
// nothing written (the request log holds reads only, and every drive keeps its state), and then
// the update on the same drives doing what the check said.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "HeadlessFixture.h"
#include "HeadlessScenarios.h"
#include "JsonLines.h"
#include "PowerSupplies.h"
#include "PrivateSystemBus.h"

namespace headless_tests {
namespace {

using nlohmann::json;
using testing_support::PrivateSystemBus;
using testing_support::TestPackage;

constexpr auto npos = std::string::npos;

// The commands a check may send: INQUIRY, TEST UNIT READY, REQUEST SENSE and the vendor reads.
// Anything else (a parameter block or image write, a commit, a finish, START STOP UNIT, PREVENT
// MEDIUM REMOVAL) changes a drive.
bool IsRead(const std::string& cdb) {
    for (const char* read : {"12 ", "00 ", "03 ", "F3 0E 02", "F3 0E 10", "F3 0F 00", "F3 0F 02", "F3 0F 81"}) {
        if (cdb.starts_with(read)) return true;
    }
    return false;
}

void ExpectOnlyReads(const std::vector<json>& requests) {
    for (const auto& request : requests) {
        if (!request.contains("cdb")) continue;
        const std::string cdb = request.at("cdb");
        EXPECT_TRUE(IsRead(cdb)) << "the check sent a command that is not a read: " << cdb;
    }
}

json Drive(int target, const std::string& revision, const json& extra = json::object()) {
    json drive = {{"adapter", 0},      {"target", target},       {"id", "drive" + std::to_string(target)},
                  {"vendor", "ORB"},   {"product", "DVD-RW TEST"}, {"revision", revision},
                  {"modelLetter", revision.substr(0, 1)}};
    drive.update(extra);
    return drive;
}

json Bus(const std::vector<json>& drives, int targets = 8) {
    json devices = json::array({{{"adapter", 0}, {"target", 0}, {"type", 0}}});
    for (const auto& drive : drives) devices.push_back(drive);
    return {{"adapters", json::array({{{"targets", targets}}})}, {"devices", devices}};
}

// The packages of the table below, made when a row runs: a package is 3 MiB, and the table is
// built in every start of this program, the children's included.
TestPackage TheRelease() { return TestPackage("UB12"); }

TestPackage WithEditionLetterK() {
    TestPackage package("UB12");
    package.EditRecord([](auto& r) { r.EditionLetter = static_cast<std::uint8_t>('K'); });
    return package;
}

TestPackage WithRawIdentity() {
    TestPackage package("UB12");
    package.SetRawIdentity(0x070000, testing_support::kImageIdentity);
    return package;
}

// What a drive-plan line must hold; fields left empty are not compared.
struct Expected {
    int drive;
    const char* decision;
    std::map<std::string, json> fields{};
};

struct CheckCase {
    const char* name;
    json scenario;
    TestPackage (*package)();
    std::vector<std::string> arguments;
    int exitCode;
    std::vector<Expected> plans;
    int leftOut = 0;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

std::vector<json> NineDrives() {
    std::vector<json> drives;
    for (int target = 1; target <= 9; ++target) drives.push_back(Drive(target, "UB10"));
    return drives;
}

const CheckCase kCases[] = {
    {"OlderRevisionWouldBeUpdated", Bus({Drive(1, "UB10")}), TheRelease, {}, 0,
     {{0, "update", {{"from", "UB10"}, {"to", "UB12"}, {"reached", true}, {"identity-write-back", false}}}}},
    {"SameRevisionIsKept", Bus({Drive(1, "UB12")}), TheRelease, {}, 2,
     {{0, "same-release", {{"from", "UB12"}, {"to", "UB12"}}}}},
    {"SameRevisionWithAllowReinstall", Bus({Drive(1, "UB12")}), TheRelease, {"--allow-reinstall"}, 0,
     {{0, "update", {{"allowed-by-flag", true}}}}},
    {"NewerRevisionIsKept", Bus({Drive(1, "UB14")}), TheRelease, {}, 2,
     {{0, "newer-release", {{"from", "UB14"}}}}},
    {"NewerRevisionWithAllowOlder", Bus({Drive(1, "UB14")}), TheRelease, {"--allow-older"}, 0,
     {{0, "update", {{"from", "UB14"}, {"allowed-by-flag", true}}}}},
    {"IdentityWouldBeWrittenBack", Bus({Drive(1, "UB10", {{"identity", "FF FF FF FF FF FF"}})}), WithRawIdentity,
     {}, 0, {{0, "update", {{"identity-write-back", true}}}}},
    {"EditionLetterWouldBeWritten", Bus({Drive(1, "UB10")}), WithEditionLetterK, {}, 0,
     {{0, "update", {{"edition-letter", "K"}}}}},
    {"RefusedEditionLetter", Bus({Drive(1, "UB10", {{"editionLetter", "N"}})}), TheRelease, {}, 2,
     {{0, "refused", {{"refusal", "edition-letter"}, {"reached", true}}}}},
    // The default drive (the last) is an H: its family is not the firmware's U.
    {"WrongFamily", Bus({Drive(1, "UB10"), Drive(2, "HB10")}), TheRelease, {}, 2,
     {{0, "refused", {{"refusal", "family-mismatch"}}}, {1, "no-fit", {{"no-fit", "other-model"}}}}},
    {"OtherIdentityDoesNotFit", Bus({Drive(1, "UB10", {{"identity", "01 FE 02 FD 03 FC"}})}), WithRawIdentity, {},
     2, {{0, "no-fit", {{"no-fit", "other-identity"}, {"reached", false}}}}},
    {"InUse", Bus({Drive(1, "UB10", {{"claimRefused", "mounted at /media/disc"}})}), TheRelease, {}, 2,
     {{0, "in-use", {{"reason", "mounted at /media/disc"}}}}},
    // The update goes on past a drive in use: the other one is still updated.
    {"InUseBesideOneToUpdate",
     Bus({Drive(1, "UB10"), Drive(2, "UB10", {{"claimRefused", "in use by another program"}})}),
     TheRelease, {}, 0, {{0, "update", {{"reached", true}}}, {1, "in-use", {}}}},
    // Drives are taken from the end: the same revision on the last one ends the update there.
    {"AnEarlierEndIsNotReached", Bus({Drive(1, "UB10"), Drive(2, "UB12")}), TheRelease, {}, 2,
     {{0, "update", {{"reached", false}}}, {1, "same-release", {{"reached", true}}}}},
    {"NinthDriveIsLeftOut", Bus(NineDrives(), 10), TheRelease, {}, 0,
     {{0, "update", {}}, {7, "update", {}}}, 1},
};

class CheckRunTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckRunTest, SaysWhatTheUpdateWouldDoAndWritesNothing) {
    const CheckCase& c = GetParam();
    HeadlessFixture fixture(c.scenario);
    std::vector<std::string> arguments = {"--check", "--json", "--ignore-power"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const auto result = fixture.Run(c.package(), arguments);
    ASSERT_EQ(result.exitCode, c.exitCode) << result.errorText;

    ExpectOnlyReads(fixture.Requests());
    for (const auto& device : c.scenario.at("devices")) {
        if (!device.contains("id")) continue;
        EXPECT_TRUE(fixture.DriveState(device.at("id")).empty())
            << device.at("id") << " changed: " << fixture.DriveState(device.at("id"));
    }
    EXPECT_EQ(result.errorText.find("administrator"), npos) << "no question is asked: " << result.errorText;

    const auto events = JsonLines(result);
    const auto plans = EventsNamed(events, "drive-plan");
    for (const Expected& expected : c.plans) {
        const auto plan = std::ranges::find_if(plans, [&](const json& p) { return p.at("drive") == expected.drive; });
        ASSERT_NE(plan, plans.end()) << "no plan for drive " << expected.drive << "\n" << result.outputText;
        EXPECT_EQ(plan->at("decision"), expected.decision) << *plan;
        for (const auto& [field, value] : expected.fields) EXPECT_EQ(plan->value(field, json()), value) << *plan;
    }
    EXPECT_EQ(EventsNamed(events, "drive-left-out").size(), static_cast<std::size_t>(c.leftOut));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().at("event"), "finished");
    EXPECT_EQ(events.back().at("exitCode"), c.exitCode);
    EXPECT_TRUE(EventsNamed(events, "update-started").empty());
    // The run's log keeps the same decisions; the history keeps attempts, and there was none.
    const auto logs = fixture.RunLogs();
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = ReadText(logs[0]);
    for (const Expected& expected : c.plans) {
        EXPECT_NE(log.find("check: drive " + std::to_string(expected.drive) + " ("), npos) << log;
    }
    EXPECT_NE(log.find("check ended: "), npos) << log;
    EXPECT_FALSE(std::filesystem::exists(fixture.RecordFolder() / "history.jsonl"))
        << "a check records no attempt in the history";
}

INSTANTIATE_TEST_SUITE_P(Drives, CheckRunTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The power rule on a private system bus: a battery at 10% refuses the update before any drive
// is touched, and the check says so for every matched drive.
TEST(CheckRunPower, ALowBatteryRefusesEveryDrive) {
    PrivateSystemBus bus({PrivateSystemBus::Service::UPower});
    ASSERT_TRUE(bus.Ready());
    bus.SetUPower(true, true, 2, 10.0);
    HeadlessFixture fixture(Bus({Drive(1, "UB10")}));
    testing_support::WriteLaptop(fixture.Folder() / "power_supply", 10, false);
    fixture.UseSystemBus(bus.Address());

    const auto result = fixture.Run(TestPackage("UB12"), {"--check", "--json"});
    ASSERT_EQ(result.exitCode, 2) << result.errorText;
    ExpectOnlyReads(fixture.Requests());
    const auto events = JsonLines(result);
    const auto power = EventsNamed(events, "power");
    ASSERT_EQ(power.size(), 1u);
    EXPECT_EQ(power[0].at("on-battery"), true);
    EXPECT_EQ(power[0].at("battery-percent"), 10);
    EXPECT_EQ(power[0].at("refuses"), true);
    const auto plans = EventsNamed(events, "drive-plan");
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_EQ(plans[0].at("decision"), "refused");
    EXPECT_EQ(plans[0].at("refusal"), "battery-too-low");
    EXPECT_NE(result.errorText.find("The battery is at 10%"), npos) << result.errorText;
}

// The check, then the update with the same flags on the same drives: each drive the check said
// would be updated is updated, one in use is refused as in use, one already current is declined,
// and a drive the check left out gets no outcome at all.
struct SameCase {
    const char* name;
    json scenario;
    std::vector<std::string> arguments;
};

void PrintTo(const SameCase& c, std::ostream* os) { *os << c.name; }

const SameCase kSameCases[] = {
    {"TwoToUpdate", Bus({Drive(1, "UB10"), Drive(2, "UB11")}), {}},
    {"OneInUse", Bus({Drive(1, "UB10"), Drive(2, "UB10", {{"claimRefused", "mounted at /media/disc"}})}), {}},
    {"LastIsCurrent", Bus({Drive(1, "UB10"), Drive(2, "UB12")}), {}},
    {"LastIsCurrentButAllowed", Bus({Drive(1, "UB10"), Drive(2, "UB12")}), {"--allow-reinstall"}},
    {"OtherModelBeside", Bus({Drive(1, "UB10"), Drive(2, "XB10"), Drive(3, "UB10")}), {}},
    {"RefusedEditionFirst", Bus({Drive(1, "UB10"), Drive(2, "UB10", {{"editionLetter", "X"}})}), {}},
};

class CheckThenUpdateTest : public ::testing::TestWithParam<SameCase> {};

// The outcome the update must report for a drive the check planned, or none.
std::optional<std::pair<std::string, std::string>> OutcomeFor(const json& plan) {
    if (!plan.at("reached").get<bool>()) return std::nullopt;
    const std::string decision = plan.at("decision");
    if (decision == "update") return std::pair{std::string("updated"), std::string()};
    if (decision == "in-use") return std::pair{std::string("refused"), std::string("drive-in-use")};
    if (decision == "refused") return std::pair{std::string("refused"), plan.at("refusal").get<std::string>()};
    if (decision == "same-release" || decision == "newer-release") return std::pair{std::string("declined"), std::string()};
    return std::nullopt;
}

TEST_P(CheckThenUpdateTest, TheUpdateDoesWhatTheCheckSaid) {
    const SameCase& c = GetParam();
    HeadlessFixture fixture(c.scenario);
    std::vector<std::string> arguments = {"--json", "--ignore-power"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());

    std::vector<std::string> checkArguments = arguments;
    checkArguments.push_back("--check");
    const auto check = fixture.Run(TestPackage("UB12"), checkArguments);
    ASSERT_TRUE(check.exitCode == 0 || check.exitCode == 2) << check.errorText;
    ExpectOnlyReads(fixture.Requests());
    const auto plans = EventsNamed(JsonLines(check), "drive-plan");
    ASSERT_FALSE(plans.empty()) << check.outputText;

    std::vector<std::string> updateArguments = arguments;
    updateArguments.push_back("--yes");
    const auto update = fixture.Run(TestPackage("UB12"), updateArguments);
    const auto outcomes = EventsNamed(JsonLines(update), "drive-outcome");

    int updated = 0;
    for (const auto& plan : plans) {
        const auto outcome =
            std::ranges::find_if(outcomes, [&](const json& o) { return o.at("drive") == plan.at("drive"); });
        const auto expected = OutcomeFor(plan);
        if (!expected) {
            EXPECT_EQ(outcome, outcomes.end()) << "planned " << plan << " but the update reported " << *outcome;
            continue;
        }
        ASSERT_NE(outcome, outcomes.end()) << "planned " << plan << " but the update reported nothing\n"
                                           << update.errorText;
        EXPECT_EQ(outcome->at("result"), expected->first) << plan << "\n" << *outcome;
        if (!expected->second.empty()) {
            EXPECT_EQ(outcome->value("refusal", ""), expected->second) << *outcome;
        }
        if (expected->first == "updated") ++updated;
    }
    EXPECT_EQ(check.exitCode == 0, updated > 0) << check.errorText;
}

INSTANTIATE_TEST_SUITE_P(Drives, CheckThenUpdateTest, ::testing::ValuesIn(kSameCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace headless_tests
