// Headless runs on a system bus of the test's own (a real dbus-daemon with python3-dbusmock's
// logind and upower templates): the logind inhibitor that holds off sleep and shutdown from
// before the first drive is touched until the drives are done with, however the run ends; and
// the power check reading UPower, with the supplies folder when UPower is not there.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <tuple>

#include "HeadlessFixture.h"
#include "HeadlessScenarios.h"
#include "PowerSupplies.h"
#include "PrivateSystemBus.h"

namespace headless_tests {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::PrivateSystemBus;
using testing_support::TestPackage;
using Service = PrivateSystemBus::Service;

constexpr auto npos = std::string::npos;

constexpr const char* kInhibitCall =
    " Inhibit \"sleep:shutdown:idle:handle-lid-switch:handle-suspend-key:handle-hibernate-key:handle-power-key\" "
    "\"Mavrek\" \"Updating drive firmware\" \"block\"";

std::vector<std::string> InhibitCalls(const PrivateSystemBus& bus) {
    std::vector<std::string> calls;
    for (const auto& line : bus.LogindCalls()) {
        if (line.find(" Inhibit ") != npos) calls.push_back(line);
    }
    return calls;
}

std::string OnlyRunLog(const HeadlessFixture& fixture) {
    const auto logs = fixture.RunLogs();
    if (logs.size() != 1) {
        ADD_FAILURE() << logs.size() << " run logs";
        return {};
    }
    return ReadText(logs[0]);
}

struct HoldCase {
    const char* name;
    json scenario;
    int exitCode;
    bool chunksSent;
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

const HoldCase kHoldCases[] = {
    {"Succeeds", OneDrive("UB10"), 0, true},
    {"AChunkFails", ChunkFails(), 1, true},
    // The drive already has the release: its question is answered No (no --allow-reinstall).
    {"TheQuestionIsDeclined", OneDrive("UB12"), 2, false},
};

class SleepHoldRunTest : public ::testing::TestWithParam<HoldCase> {};

TEST_P(SleepHoldRunTest, LogindHoldsOffSleepAndShutdownOnceAndLetsGoAtTheEnd) {
    const HoldCase& c = GetParam();
    PrivateSystemBus bus({Service::Logind});
    ASSERT_TRUE(bus.Ready());
    HeadlessFixture fixture(c.scenario);
    fixture.UseSystemBus(bus.Address());

    const auto result = fixture.Run(TestPackage("UB12"), {"--yes"});
    EXPECT_EQ(result.exitCode, c.exitCode) << result.errorText;
    EXPECT_EQ(AnyChunkSent(fixture.Requests()), c.chunksSent);

    const auto calls = InhibitCalls(bus);
    ASSERT_EQ(calls.size(), 1u) << "one inhibitor for the whole run";
    EXPECT_TRUE(calls[0].ends_with(kInhibitCall)) << calls[0];
    EXPECT_TRUE(bus.NoInhibitorWithin(3s)) << "the inhibitor outlived the run";
    const std::string log = OnlyRunLog(fixture);
    EXPECT_NE(log.find("sleep and shutdown held off until the drives are done with: logind inhibitor"), npos) << log;
    // Taken after Update and before the first command of the update is sent to the drive.
    EXPECT_LT(log.find("Update pressed"), log.find("sleep and shutdown held off"));
    EXPECT_LT(log.find("sleep and shutdown held off"), log.find("update of drive "));
}

INSTANTIATE_TEST_SUITE_P(Runs, SleepHoldRunTest, ::testing::ValuesIn(kHoldCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct NoHoldCase {
    const char* name;
    bool bus;  // a bus without logind, or none at all
    const char* reason;
};

void PrintTo(const NoHoldCase& c, std::ostream* os) { *os << c.name; }

const NoHoldCase kNoHoldCases[] = {
    {"NoSystemBus", false, "(no system bus ("},
    {"NoLogind", true, "(logind took no inhibitor (org.freedesktop.DBus.Error.ServiceUnknown"},
};

class NoSleepHoldRunTest : public ::testing::TestWithParam<NoHoldCase> {};

// Containers and minimal systems: one line in the run's log, and the update goes on.
TEST_P(NoSleepHoldRunTest, OneLogLineAndTheUpdateGoesOn) {
    const NoHoldCase& c = GetParam();
    std::optional<PrivateSystemBus> bus;
    HeadlessFixture fixture(OneDrive("UB10"));
    if (c.bus) {
        bus.emplace(std::vector{Service::UPower});
        ASSERT_TRUE(bus->Ready());
        fixture.UseSystemBus(bus->Address());
    }
    const auto result = fixture.Run(TestPackage("UB12"), {"--yes"});
    EXPECT_EQ(result.exitCode, 0) << result.errorText;
    EXPECT_TRUE(AnyChunkSent(fixture.Requests()));
    const std::string log = OnlyRunLog(fixture);
    EXPECT_EQ(Count(log, "sleep and shutdown"), 1u) << log;
    const std::size_t line = log.find("sleep and shutdown not held off ");
    ASSERT_NE(line, npos) << log;
    const std::string text = log.substr(line, log.find('\n', line) - line);
    EXPECT_NE(text.find(c.reason), npos) << text;
    EXPECT_TRUE(text.ends_with("; the update goes on")) << text;
}

INSTANTIATE_TEST_SUITE_P(Systems, NoSleepHoldRunTest, ::testing::ValuesIn(kNoHoldCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The power through UPower. The supplies folder always says "10% on battery": a run that goes
// shows that UPower decided, and the run without UPower that the folder did.
struct PowerCase {
    const char* name;
    std::optional<std::tuple<bool, bool, std::uint32_t, double>> upower;  // OnBattery, present, type, charge
    std::vector<std::string> arguments;
    int exitCode;
};

void PrintTo(const PowerCase& c, std::ostream* os) { *os << c.name; }

constexpr std::uint32_t kBattery = 2;

const PowerCase kPowerCases[] = {
    {"TenPercentOnBatteryIsRefused", std::tuple{true, true, kBattery, 10.0}, {"--yes"}, 2},
    {"TenPercentOnMainsGoes", std::tuple{false, true, kBattery, 10.0}, {"--yes"}, 0},
    {"EightyPercentOnBatteryGoes", std::tuple{true, true, kBattery, 80.0}, {"--yes"}, 0},
    {"NoBatteryGoes", std::tuple{false, false, 0u, 0.0}, {"--yes"}, 0},
    {"WithoutUPowerTheSuppliesFolderDecides", std::nullopt, {"--yes"}, 2},
    {"IgnorePowerGoes", std::tuple{true, true, kBattery, 10.0}, {"--yes", "--ignore-power"}, 0},
};

class UPowerRunTest : public ::testing::TestWithParam<PowerCase> {};

TEST_P(UPowerRunTest, TheBatteryRuleDecidesFromUPower) {
    const PowerCase& c = GetParam();
    PrivateSystemBus bus({c.upower ? Service::UPower : Service::Logind});
    ASSERT_TRUE(bus.Ready());
    if (c.upower) std::apply([&bus](auto... values) { bus.SetUPower(values...); }, *c.upower);
    HeadlessFixture fixture(OneDrive("UB10"));
    testing_support::WriteLaptop(fixture.Folder() / "power_supply", 10, false);
    fixture.UseSystemBus(bus.Address());

    const auto result = fixture.Run(TestPackage("UB12"), c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.errorText;
    const bool refused = c.exitCode == 2;
    EXPECT_EQ(AnyChunkSent(fixture.Requests()), !refused);
    EXPECT_EQ(result.errorText.find("The battery is at 10%") != npos, refused) << result.errorText;
}

INSTANTIATE_TEST_SUITE_P(States, UPowerRunTest, ::testing::ValuesIn(kPowerCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace headless_tests
