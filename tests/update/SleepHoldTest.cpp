// The update's hold on sleep and shutdown: taken once, after the power check and before the
// first drive is touched; on for every command the update sends and for the restart wait; let
// go of before the box that ends the run (a user told to restart the computer can), and on an
// exception. What was held, or why not, is told as an event; nothing held never stops a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "UpdaterRig.h"
#include "messages/MessageTable.h"
#include "messages/Texts.h"

namespace {

using emulator::CommandKind;
using emulator::ScenarioBuilder;
using platform::MessageAnswer;
using testing_support::TestPackage;
using testing_support::UpdaterRig;

// The sleep hold a test hands the update: how often it was taken and whether it is on now.
class FakeSleep {
public:
    std::function<power::SleepHold()> Taker(bool grants = true) {
        return [this, grants] {
            ++taken;
            if (!grants) return power::SleepHold{nullptr, "no system bus (test)"};
            return power::SleepHold{std::make_unique<testing_support::FlagHold>(held), "test hold"};
        };
    }
    int taken = 0;
    bool held = false;
};

// Whether the hold was on at each command, restart tick and box of the update.
struct HoldWatch final : drive::CommandObserver, update::UpdateListener {
    explicit HoldWatch(const FakeSleep& s) : sleep(s) {}
    void CommandExecuted(const aspi::SRB_ExecSCSICmd&, bool, std::chrono::steady_clock::time_point,
                         std::chrono::steady_clock::time_point) override {
        if (watching) atCommands.push_back(sleep.held);
    }
    void OnRestartTick(const update::RestartTick&) override { atTicks.push_back(sleep.held); }
    void OnSleepHold(const update::SleepHoldTaken& hold) override { told.push_back(hold); }

    const FakeSleep& sleep;
    bool watching = false;  // from Update on
    std::vector<bool> atCommands, atTicks, atBoxes;
    std::vector<update::SleepHoldTaken> told;
};

struct HoldCase {
    const char* name;
    const char* revision;
    std::function<void(ScenarioBuilder::DeviceBuilder&)> drive;
    std::vector<std::pair<const char*, MessageAnswer>> boxes;  // after the administrator prompt
    std::vector<bool> heldAtBoxes;
    bool restartWaited;
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

constexpr emulator::Sense kMediumError{3, 0x0C, 0};
const auto kNoChange = [](auto&) {};

const HoldCase kCases[] = {
    {"Succeeds", "UB10", kNoChange, {{messages::kUpdateSucceeded, MessageAnswer::Ok}}, {false}, true},
    {"AChunkFails", "UB10", [](auto& d) { d.Fail(CommandKind::WriteImageData, 3, kMediumError); },
     {{messages::kChunkFailed, MessageAnswer::Ok}}, {false}, false},
    // The question comes while the hold is on: a Yes flashes at once.
    {"TheQuestionIsDeclined", "UB12", kNoChange, {{messages::kSameQuestion, MessageAnswer::No}}, {true}, false},
    {"TheQuestionIsAnsweredYes", "UB12", kNoChange,
     {{messages::kSameQuestion, MessageAnswer::Yes}, {messages::kUpdateSucceeded, MessageAnswer::Ok}}, {true, false},
     true},
    {"TheDriveIsNotThereAfterItsRestart", "UB10", [](auto& d) { d.Fail(CommandKind::Inquiry, 3, kMediumError); },
     {{messages::kFlashMayHaveFailed, MessageAnswer::Ok}}, {false}, true},
};

class SleepHoldTest : public ::testing::TestWithParam<HoldCase> {};

TEST_P(SleepHoldTest, CoversEveryCommandOfTheUpdateAndEndsBeforeTheClosingBox) {
    const HoldCase& c = GetParam();
    ScenarioBuilder b;
    b.Adapters(1);
    c.drive(b.Drive(0, 0, 'U').Revision(c.revision));
    FakeSleep sleep;
    HoldWatch watch(sleep);
    const TestPackage package("UB12");
    // Set field by field: the cross-compiler warns falsely on a nested designated initializer.
    update::UpdaterOptions options;
    options.transport.observer = &watch;
    options.listeners = {&watch};
    options.holdOffSleep = sleep.Taker();
    UpdaterRig rig(b.Build(), package, options);
    rig.shell.onMessage = [&](const platform::MessageBox&) {
        if (watch.watching) watch.atBoxes.push_back(sleep.held);
    };
    rig.shell.Expect(messages::kAdministratorPrompt, MessageAnswer::Yes);
    rig.updater->PrepareAtStartup();
    EXPECT_EQ(sleep.taken, 0) << "nothing is held before Update";
    for (const auto& [text, answer] : c.boxes) rig.shell.Expect(text, answer);
    watch.watching = true;
    rig.updater->bbFlashClick();

    EXPECT_EQ(sleep.taken, 1);
    EXPECT_FALSE(sleep.held) << "the hold outlived the run";
    ASSERT_FALSE(watch.atCommands.empty());
    EXPECT_EQ(std::ranges::count(watch.atCommands, false), 0) << "a command went to the drive without the hold";
    EXPECT_EQ(!watch.atTicks.empty(), c.restartWaited);
    EXPECT_EQ(std::ranges::count(watch.atTicks, false), 0) << "a restart tick was counted without the hold";
    EXPECT_EQ(watch.atBoxes, c.heldAtBoxes);
    ASSERT_EQ(watch.told.size(), 1u);
    EXPECT_TRUE(watch.told[0].held);
    EXPECT_EQ(watch.told[0].note, "test hold");
}

INSTANTIATE_TEST_SUITE_P(Runs, SleepHoldTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One drive that takes the release, and the hold the update is given.
class SleepHoldOtherTest : public ::testing::Test {
protected:
    std::unique_ptr<UpdaterRig> MakeRig(bool grants = true, std::function<power::PowerState()> readPower = {}) {
        ScenarioBuilder b;
        b.Adapters(1);
        b.Drive(0, 0, 'U').Revision("UB10");
        update::UpdaterOptions options;
        options.listeners = {&watch};
        options.readPower = std::move(readPower);
        options.holdOffSleep = sleep.Taker(grants);
        return std::make_unique<UpdaterRig>(b.Build(), package, options);
    }
    const TestPackage package{"UB12"};
    FakeSleep sleep;
    HoldWatch watch{sleep};
};

TEST_F(SleepHoldOtherTest, NoHoldIsTakenWhenTheBatteryRefusesTheUpdate) {
    const auto rig = MakeRig(true, [] { return power::PowerState{.onBattery = true, .batteryPercent = 10}; });
    rig->PrepareAndUpdate(messages::BoxOf(messages::Message::BatteryTooLow, "10").text.c_str());
    EXPECT_EQ(sleep.taken, 0);
    EXPECT_TRUE(watch.told.empty());
}

TEST_F(SleepHoldOtherTest, AnExceptionDuringTheFlashLetsGoOfTheHold) {
    const auto rig = MakeRig();
    rig->shell.Expect(messages::kAdministratorPrompt, MessageAnswer::Yes);
    rig->updater->PrepareAtStartup();
    rig->shell.onProcessMessages = [this] {
        if (sleep.held) throw std::runtime_error("the window went away");
    };
    EXPECT_THROW(rig->updater->bbFlashClick(), std::runtime_error);
    EXPECT_EQ(sleep.taken, 1);
    EXPECT_FALSE(sleep.held);
}

// No bus, no logind, a system that refuses: the event says why, and the drive is flashed.
TEST_F(SleepHoldOtherTest, NothingHeldIsToldAndTheUpdateGoesOn) {
    const auto rig = MakeRig(false);
    rig->PrepareAndUpdate(messages::kUpdateSucceeded);
    EXPECT_EQ(rig->Drive(0, 0).revision, "UB12");
    ASSERT_EQ(watch.told.size(), 1u);
    EXPECT_FALSE(watch.told[0].held);
    EXPECT_EQ(watch.told[0].note, "no system bus (test)");
}

}  // namespace
