// A drive something else holds when its update would begin (another program, a mounted disc):
// it is refused with the layer's reason before any command reaches it, the run goes on with
// the other drives, and every drive the update took is given back however its update ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UpdaterRig.h"
#include "messages/MessageTable.h"
#include "messages/Texts.h"
#include "update/UpdateEvents.h"

namespace {

using emulator::CommandKind;
using emulator::ScenarioBuilder;
using platform::MessageAnswer;
using testing_support::FlagHold;
using testing_support::TestPackage;
using testing_support::UpdaterRig;

struct Address {
    std::uint8_t adapter;
    std::uint8_t target;
};

// Drive 0 is at 0:2, drive 1 at 1:0; the update takes drive 1 first.
constexpr Address kFirst{1, 0};
constexpr Address kLast{0, 2};

struct Heard final : update::UpdateListener {
    void OnDriveOutcome(const update::DriveOutcome& outcome) override { outcomes.push_back(outcome); }
    void OnRunEnded(const update::RunEnded& ended) override { runEnds.push_back(ended.outcome); }
    void OnChunkWritten(const update::ChunkWritten& chunk) override {
        if (onChunk) onChunk(chunk);
    }
    std::vector<update::DriveOutcome> outcomes;
    std::vector<update::RunOutcome> runEnds;
    std::function<void(const update::ChunkWritten&)> onChunk;
};

struct InUseCase {
    const char* name;
    Address held;
    const char* reason;
};

void PrintTo(const InUseCase& c, std::ostream* os) { *os << c.name; }

const InUseCase kCases[] = {
    {"FirstDriveHeldByAProgram", kFirst, "in use by another program"},
    {"LastDriveMounted", kLast, "mounted at /media/disc"},
};

class DriveInUseTest : public ::testing::TestWithParam<InUseCase> {
protected:
    // Two drives, one of them held; the sleep hold on as the window and headless mode take it.
    std::unique_ptr<UpdaterRig> Rig(std::optional<Address> held, const char* reason) {
        ScenarioBuilder b;
        b.Adapters(2);
        auto last = b.Drive(kLast.adapter, kLast.target, 'U').Revision("UB10").Product("DVD-RW FIRST");
        if (held && held->adapter == kLast.adapter) last.ClaimRefused(reason);
        auto first = b.Drive(kFirst.adapter, kFirst.target, 'U').Revision("UB11").Product("DVD-RW SECOND");
        if (held && held->adapter == kFirst.adapter) first.ClaimRefused(reason);
        update::UpdaterOptions options;
        options.listeners = {&heard};
        options.holdOffSleep = [this] { return power::SleepHold{std::make_unique<FlagHold>(sleepHeld), "test"}; };
        auto rig = std::make_unique<UpdaterRig>(b.Build(), package, options);
        rig->shell.Expect(messages::kAdministratorPrompt, MessageAnswer::Yes);
        rig->updater->PrepareAtStartup();
        EXPECT_EQ(rig->updater->matches.MatchCount, 2);
        rig->emu.ClearLog();
        return rig;
    }

    std::size_t CommandsTo(const UpdaterRig& rig, Address address) const {
        return static_cast<std::size_t>(std::ranges::count_if(rig.emu.Log(), [&](const auto& entry) {
            return entry.adapter == address.adapter && entry.target == address.target;
        }));
    }

    TestPackage package{"UB12"};
    Heard heard;
    bool sleepHeld = false;
};

TEST_P(DriveInUseTest, IsRefusedBeforeAnyCommandAndTheOtherDriveIsStillFlashed) {
    const InUseCase& c = GetParam();
    const Address other = c.held.adapter == kFirst.adapter ? kLast : kFirst;
    auto rig = Rig(c.held, c.reason);
    const std::string refusal = messages::BoxOf(messages::Message::DriveInUse, c.reason).text;
    std::vector<bool> heldWhileWriting;
    heard.onChunk = [&](const update::ChunkWritten&) { heldWhileWriting.push_back(sleepHeld); };
    // Whichever drive is held, its box comes when its turn comes, and the success box the
    // flashed drive calls for at the run's end, once.
    rig->shell.Expect(refusal);
    rig->shell.Expect(messages::kUpdateSucceeded);
    rig->updater->bbFlashClick();

    EXPECT_EQ(CommandsTo(*rig, c.held), 0u) << "nothing at all is sent to a drive in use";
    EXPECT_EQ(rig->Drive(c.held.adapter, c.held.target).commits.size(), 0u);
    EXPECT_NE(rig->Drive(c.held.adapter, c.held.target).revision, "UB12");
    EXPECT_EQ(rig->Drive(other.adapter, other.target).revision, "UB12");
    EXPECT_EQ(rig->Drive(other.adapter, other.target).commits.size(), 1u);
    ASSERT_EQ(rig->shell.boxes.size(), 3u);
    EXPECT_EQ(rig->shell.boxes[1].text, refusal);
    EXPECT_EQ(rig->shell.boxes[2].text, messages::kUpdateSucceeded);

    ASSERT_EQ(heard.outcomes.size(), 2u);
    const auto refused = std::ranges::find_if(heard.outcomes, [](const auto& o) { return o.result == update::DriveResult::Refused; });
    ASSERT_NE(refused, heard.outcomes.end());
    EXPECT_EQ(refused->refusal, update::Refusal::DriveInUse);
    EXPECT_EQ(refused->message, refusal);
    EXPECT_EQ(heard.runEnds, (std::vector{update::RunOutcome::Refused})) << "not every drive was updated";
    EXPECT_FALSE(heldWhileWriting.empty());
    EXPECT_EQ(std::ranges::count(heldWhileWriting, false), 0) << "a refusal that lets the run go on keeps sleep held off";
    EXPECT_FALSE(rig->Drive(other.adapter, other.target).claimed) << "given back when its update ended";
    EXPECT_EQ(rig->Drive(other.adapter, other.target).claimsTaken, 1u);
    EXPECT_GE(rig->shell.quitRequests, 1);
}

INSTANTIATE_TEST_SUITE_P(Held, DriveInUseTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriveInUseTest, ADriveIsHeldWhileItsImageIsWrittenAndGivenBackAfter) {
    auto rig = Rig(std::nullopt, "");
    std::vector<bool> claimedAtChunks;
    heard.onChunk = [&](const update::ChunkWritten& chunk) {
        const Address at = chunk.drive == 1 ? kFirst : kLast;
        claimedAtChunks.push_back(rig->Drive(at.adapter, at.target).claimed);
    };
    rig->shell.Expect(messages::kUpdateSucceeded);
    rig->updater->bbFlashClick();
    EXPECT_FALSE(claimedAtChunks.empty());
    EXPECT_EQ(std::ranges::count(claimedAtChunks, false), 0);
    for (const Address at : {kFirst, kLast}) {
        EXPECT_FALSE(rig->Drive(at.adapter, at.target).claimed);
        EXPECT_EQ(rig->Drive(at.adapter, at.target).claimsTaken, 1u);
    }
    EXPECT_EQ(heard.runEnds, (std::vector{update::RunOutcome::Updated}));
}

TEST_F(DriveInUseTest, AFailedDriveIsGivenBackToo) {
    ScenarioBuilder b;
    b.Adapters(1);
    b.Drive(0, 0, 'U').Revision("UB10").Fail(CommandKind::WriteImageData, 2, emulator::Sense{3, 0x0C, 0});
    UpdaterRig failing(b.Build(), package);
    failing.PrepareAndUpdate(messages::kChunkFailed);
    EXPECT_EQ(failing.Drive(0, 0).claimsTaken, 1u);
    EXPECT_FALSE(failing.Drive(0, 0).claimed);
}

TEST_F(DriveInUseTest, TheOnlyDriveHeldEndsTheRunRefusedWithoutASuccessBox) {
    ScenarioBuilder b;
    b.Adapters(1);
    b.Drive(0, 0, 'U').Revision("UB10").ClaimRefused("in use by another program");
    update::UpdaterOptions options;
    options.listeners = {&heard};
    UpdaterRig rig(b.Build(), package, options);
    rig.PrepareAndUpdate(messages::BoxOf(messages::Message::DriveInUse, "in use by another program").text.c_str());
    EXPECT_EQ(rig.shell.boxes.size(), 2u) << "the administrator prompt and the refusal, nothing more";
    EXPECT_EQ(rig.Drive(0, 0).commits.size(), 0u);
    EXPECT_EQ(rig.Drive(0, 0).revision, "UB10");
    EXPECT_EQ(heard.runEnds, (std::vector{update::RunOutcome::Refused}));
    EXPECT_GE(rig.shell.quitRequests, 1);
    EXPECT_TRUE(rig.shell.systemMenuVisible);
}

}  // namespace
