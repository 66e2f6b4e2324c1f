// The wait for a drive to come back after its download: UNIT ATTENTION is asked again at once,
// a TEST UNIT READY the drive did not answer is asked again a tick later, and the whole wait
// ends at its bound with its own message. Ticks here last a few milliseconds and the bound a
// fraction of a second.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "UpdaterRig.h"
#include "drive/DriveDiscovery.h"
#include "messages/Texts.h"

namespace {

using emulator::CommandKind;
using emulator::ScenarioBuilder;
using emulator::TransportFault;
using platform::MessageAnswer;
using testing_support::TestPackage;
using testing_support::UpdaterRig;

constexpr auto kBound = std::chrono::milliseconds(300);
constexpr auto kTick = std::chrono::milliseconds(5);

// One U drive at 0:0, ready for the update of UB10 to UB12.
std::unique_ptr<UpdaterRig> ReadyToUpdate(const std::function<void(ScenarioBuilder::DeviceBuilder&)>& drive,
                                          update::UpdaterOptions options = {}) {
    ScenarioBuilder b;
    b.Adapters(1);
    auto d = b.Drive(0, 0, 'U').Revision("UB10");
    drive(d);
    options.restartWaitBound = kBound;
    static const TestPackage package("UB12");  // the program reads it for as long as it runs
    auto rig = std::make_unique<UpdaterRig>(b.Build(), package, options);
    rig->shell.tickLength = kTick;
    rig->shell.Expect(messages::kAdministratorPrompt, MessageAnswer::Yes);
    rig->updater->PrepareAtStartup();
    EXPECT_EQ(rig->updater->matches.MatchCount, 1);
    return rig;
}

// The waits from the ten ticks after the download on.
std::vector<std::int32_t> WaitsAfterTheDownload(const testing_support::ScriptedShell& shell) {
    const auto ten = std::find(shell.waits.rbegin(), shell.waits.rend(), 10);
    if (ten == shell.waits.rend()) return {};
    return {ten.base() - 1, shell.waits.end()};
}

std::size_t TestUnitReadyCount(const UpdaterRig& rig) {
    return rig.Drive(0, 0).commandCounts[static_cast<std::size_t>(CommandKind::TestUnitReady)];
}

struct TransportCase {
    const char* name;
    TransportFault fault;
    std::int32_t times;  // -1: the drive never answers again
};

void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }

const TransportCase kTransportCases[] = {
    {"ErrorThreeTimes", TransportFault::Error, 3},
    {"AbortedThreeTimes", TransportFault::Aborted, 3},
    {"NoDeviceThreeTimes", TransportFault::NoDevice, 3},
    {"ErrorForEver", TransportFault::Error, -1},
    {"NoDeviceForEver", TransportFault::NoDevice, -1},
};

class RestartWaitTransportTest : public ::testing::TestWithParam<TransportCase> {};

// The drive answers UNIT ATTENTION twice once it is back (the emulator's default).
TEST_P(RestartWaitTransportTest, UnansweredTestUnitReadyIsAskedAgainATickLaterUntilTheBound) {
    const TransportCase& c = GetParam();
    auto rig = ReadyToUpdate([&](auto& d) { d.Fail(CommandKind::TestUnitReady, 1, c.fault, c.times); });
    const bool comesBack = c.times > 0;
    rig->shell.Expect(comesBack ? messages::kUpdateSucceeded : messages::kDriveDidNotComeBack);

    rig->updater->bbFlashClick();

    const auto waits = WaitsAfterTheDownload(rig->shell);
    ASSERT_GE(waits.size(), 2u);
    EXPECT_TRUE(std::all_of(waits.begin() + 1, waits.end(), [](std::int32_t w) { return w == 1; }));
    if (comesBack) {
        // A tick after each unanswered one; the two UNIT ATTENTIONs asked again at once.
        EXPECT_EQ(waits, (std::vector<std::int32_t>{10, 1, 1, 1}));
        EXPECT_EQ(TestUnitReadyCount(*rig), 3u + 2u + 1u);
        EXPECT_EQ(rig->CommandNames(0, 0).back(), "Inquiry");
        EXPECT_EQ(rig->Drive(0, 0).revision, "UB12");
        EXPECT_FALSE(rig->shell.systemMenuVisible);
    } else {
        EXPECT_EQ(rig->CommandNames(0, 0).back(), "TestUnitReady");
        EXPECT_FALSE(rig->shell.boxes.back().caption.has_value());
        EXPECT_TRUE(rig->shell.systemMenuVisible);
    }
    EXPECT_EQ(rig->Drive(0, 0).commits.size(), 1u);
    EXPECT_GE(rig->shell.quitRequests, 1);
    EXPECT_FALSE(rig->shell.updateEnabled);
}

INSTANTIATE_TEST_SUITE_P(Faults, RestartWaitTransportTest, ::testing::ValuesIn(kTransportCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The transport's own bound is far longer than the wait's: only the cap from the wait's
// remaining time ends the command, and the wait ends at its bound.
TEST(RestartWaitTest, ATestUnitReadyThatNeverCompletesIsNotWaitedForPastTheBound) {
    update::UpdaterOptions options;
    options.transport.commandBound = std::chrono::seconds(60);
    auto rig = ReadyToUpdate([](auto& d) { d.Fail(CommandKind::TestUnitReady, 1, TransportFault::Never, -1); },
                             options);
    rig->shell.Expect(messages::kDriveDidNotComeBack);

    const auto started = std::chrono::steady_clock::now();
    rig->updater->bbFlashClick();
    // Not a speed goal: without the cap this would take the transport's 60 s per command.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));

    EXPECT_EQ(rig->CommandNames(0, 0).back(), "TestUnitReady");
    EXPECT_GE(TestUnitReadyCount(*rig), 1u);
    EXPECT_EQ(rig->Drive(0, 0).commits.size(), 1u);
    EXPECT_TRUE(rig->shell.systemMenuVisible);
}

// A TEST UNIT READY that fails in transport brings no sense: the UNIT ATTENTION of the one
// before it must not be read as its answer, or the unanswered ones would use up the UNIT
// ATTENTION repeats at once.
TEST(RestartWaitTest, AnUnansweredTestUnitReadyIsNotReadAsThePreviousUnitAttention) {
    auto rig = ReadyToUpdate(
        [](auto& d) { d.UnitAttention(1).Fail(CommandKind::TestUnitReady, 2, TransportFault::Error, 5); },
        {.transport = {}, .layer = nullptr, .unitAttentionRepeats = 3});
    rig->shell.Expect(messages::kUpdateSucceeded);

    rig->updater->bbFlashClick();

    EXPECT_EQ(WaitsAfterTheDownload(rig->shell), (std::vector<std::int32_t>{10, 1, 1, 1, 1, 1}));
    EXPECT_EQ(TestUnitReadyCount(*rig), 1u + 5u + 1u);
    EXPECT_EQ(rig->Drive(0, 0).revision, "UB12");
}

// UNIT ATTENTION counts against its own repeats, not the clock, as long as the bound holds.
TEST(RestartWaitTest, UnitAttentionIsAskedAgainAtOnceUpToItsRepeats) {
    auto rig = ReadyToUpdate([](auto& d) { d.UnitAttention(-1); },
                             {.transport = {}, .layer = nullptr, .unitAttentionRepeats = 4});
    rig->shell.Expect(messages::kDriveStayedInUnitAttention);

    rig->updater->bbFlashClick();

    EXPECT_EQ(WaitsAfterTheDownload(rig->shell), (std::vector<std::int32_t>{10}));
    EXPECT_EQ(TestUnitReadyCount(*rig), 4u);
}

}  // namespace
