// The events an update reports, per download procedure, over the emulator: the phases in order,
// every chunk k of n with n the number of image chunks the drive received, the revision read
// back and the outcomes; and the typed outcomes of a refusal, a No and a failure.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "UpdaterRig.h"
#include "drive/Messages.h"
#include "emulator/CommandKind.h"
#include "messages/Texts.h"
#include "update/UpdateEvents.h"

namespace {

using emulator::CommandKind;
using emulator::ScenarioBuilder;
using testing_support::TestPackage;
using testing_support::OneFamilyDrive;
using testing_support::UpdaterRig;
using update::Phase;

// Keeps what it is told, the chunks apart so that the phases read as a short list.
struct EventLog final : update::UpdateListener {
    void OnDriveFound(const update::DriveFound& e) override { found.push_back(e); }
    void OnPreparation(update::Preparation e) override { preparation.push_back(e); }
    void OnDriveUpdateBegins(const update::DriveUpdateBegins& e) override { begins.push_back(e); }
    void OnPhase(const update::PhaseBegins& e) override { phases.push_back(e.phase); }
    void OnChunkWritten(const update::ChunkWritten& e) override { chunks.push_back(e); }
    void OnRestartTick(const update::RestartTick& e) override { ticks.push_back(e.tick); }
    void OnDriveFlashed(const update::DriveFlashed& e) override { flashed.push_back(e); }
    void OnDriveOutcome(const update::DriveOutcome& e) override { outcomes.push_back(e); }
    void OnRunEnded(const update::RunEnded& e) override { ended.push_back(e.outcome); }

    std::vector<update::DriveFound> found;
    std::vector<update::Preparation> preparation;
    std::vector<update::DriveUpdateBegins> begins;
    std::vector<Phase> phases;
    std::vector<update::ChunkWritten> chunks;
    std::vector<int> ticks;
    std::vector<update::DriveFlashed> flashed;
    std::vector<update::DriveOutcome> outcomes;
    std::vector<update::RunOutcome> ended;
};

struct ProcedureCase {
    const char* name;
    const char* target;        // target version; its letter is the drive's
    std::uint32_t flashSize;   // reported by the drive (decides B's geometry)
    std::vector<Phase> phases;
    std::uint32_t extraWrites;  // image writes that are not chunks (the boot area given back)
};

void PrintTo(const ProcedureCase& c, std::ostream* os) { *os << c.name; }

const std::vector<Phase> kCommitted{Phase::Checks, Phase::Chunks, Phase::Commit, Phase::RestartWait,
                                    Phase::Reidentification};
const std::vector<Phase> kFinished{Phase::Checks, Phase::Chunks, Phase::Finish, Phase::RestartWait,
                                   Phase::Reidentification};

const ProcedureCase kProcedures[] = {
    {"BootPreserving", "EB12", 0x20000,
     {Phase::Checks, Phase::BootAreaRead, Phase::Chunks, Phase::Commit, Phase::RestartWait, Phase::Reidentification},
     1},
    {"SmallChunks", "MB12", 0x20000, kFinished, 0},
    {"QuickChunks", "WB12", 0x10000, kFinished, 0},
    {"Committed", "UB12", 0x80000, kCommitted, 0},
    {"DiscStoppingRaw", "BB30", 0x100000, kCommitted, 0},
    {"DiscStoppingFramed", "LB12", 0x200000, kCommitted, 0},
};

class UpdateEventsTest : public ::testing::TestWithParam<ProcedureCase> {};

TEST_P(UpdateEventsTest, ReportsThePhasesEveryChunkAndTheRevisionReadBack) {
    const ProcedureCase& c = GetParam();
    const char letter = c.target[0];
    TestPackage package(c.target);
    EventLog events;
    UpdaterRig rig(OneFamilyDrive(c.target, c.flashSize), package, {.listeners = {&events}});

    rig.shell.Expect(messages::kAdministratorPrompt, platform::MessageAnswer::Yes);
    EXPECT_EQ(rig.updater->PrepareAtStartup(), update::Preparation::Ready);
    rig.shell.Expect(messages::kUpdateSucceeded);
    rig.updater->bbFlashClick();

    ASSERT_EQ(events.found.size(), 1u);
    EXPECT_EQ(events.found[0].adapter, 0);
    EXPECT_EQ(events.found[0].target, 3);
    EXPECT_EQ(events.preparation, std::vector{update::Preparation::Ready});
    ASSERT_EQ(events.begins.size(), 1u);
    EXPECT_EQ(events.begins[0].target, 3);
    EXPECT_EQ(events.begins[0].revisionBefore, std::string(1, letter) + "B10");
    EXPECT_EQ(events.phases, c.phases);

    // Chunk k of n, k counting up from 1, n the image writes the drive received.
    std::uint32_t writes = 0;
    for (const auto& entry : rig.emu.Log()) writes += emulator::ClassifyCdb(entry.cdb) == CommandKind::WriteImageData;
    ASSERT_FALSE(events.chunks.empty());
    EXPECT_EQ(events.chunks.size() + c.extraWrites, writes);
    for (std::size_t k = 0; k < events.chunks.size(); ++k) {
        EXPECT_EQ(events.chunks[k].chunk, k + 1);
        EXPECT_EQ(events.chunks[k].count, events.chunks.size());
        EXPECT_EQ(events.chunks[k].drive, 0);
    }
    EXPECT_EQ(events.ticks, (std::vector{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    ASSERT_EQ(events.flashed.size(), 1u);
    EXPECT_EQ(events.flashed[0].revision, c.target);
    ASSERT_EQ(events.outcomes.size(), 1u);
    EXPECT_EQ(events.outcomes[0].result, update::DriveResult::Updated);
    EXPECT_EQ(events.outcomes[0].revision, c.target);
    EXPECT_EQ(events.ended, std::vector{update::RunOutcome::Updated});
}

INSTANTIATE_TEST_SUITE_P(Procedures, UpdateEventsTest, ::testing::ValuesIn(kProcedures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateEvents, AFailedChunkReportsItsStepCommandAndSense) {
    ScenarioBuilder b;
    b.Adapters(1);
    b.Drive(0, 1, 'U').Revision("UB10").Fail(CommandKind::WriteImageData, 3, emulator::Sense{3, 0x0C, 0});
    TestPackage package("UB12");
    EventLog events;
    UpdaterRig rig(b.Build(), package, {.listeners = {&events}});
    rig.PrepareAndUpdate(messages::kChunkFailed);

    EXPECT_EQ(events.chunks.size(), 2u);  // the third write failed
    ASSERT_EQ(events.outcomes.size(), 1u);
    const auto& failed = events.outcomes[0];
    EXPECT_EQ(failed.result, update::DriveResult::Failed);
    EXPECT_EQ(failed.step, update::FailedStep::Chunk);
    ASSERT_FALSE(failed.cdb.empty());
    EXPECT_EQ(emulator::ClassifyCdb(failed.cdb), CommandKind::WriteImageData);
    EXPECT_EQ(failed.sense, (std::array<std::uint8_t, 3>{3, 0x0C, 0}));
    EXPECT_EQ(events.ended, std::vector{update::RunOutcome::Failed});
}

TEST(UpdateEvents, TheBarStandsAt45WhileTheCommitRunsEvenWhenItFails) {
    ScenarioBuilder b;
    b.Adapters(1);
    b.Drive(0, 1, 'E').Revision("EB10").FlashSize(0x20000).Fail(CommandKind::CommitImage, 1, emulator::Sense{3, 0x0C, 0});
    TestPackage package("EB12");
    EventLog events;
    UpdaterRig rig(b.Build(), package, {.listeners = {&events}});
    rig.PrepareAndUpdate(messages::kCommitFailed);

    EXPECT_EQ(rig.shell.progressPosition, 45);
    ASSERT_EQ(events.outcomes.size(), 1u);
    EXPECT_EQ(events.outcomes[0].step, update::FailedStep::Commit);
    EXPECT_EQ(emulator::ClassifyCdb(events.outcomes[0].cdb), CommandKind::CommitImage);
}

TEST(UpdateEvents, ANoToTheSameVersionIsADeclineWithItsQuestion) {
    ScenarioBuilder b;
    b.Adapters(1);
    b.Drive(0, 1, 'U').Revision("UB12");
    TestPackage package("UB12");
    EventLog events;
    UpdaterRig rig(b.Build(), package, {.listeners = {&events}});
    rig.PrepareAndUpdate(messages::kSameQuestion, platform::MessageAnswer::No);

    EXPECT_TRUE(events.chunks.empty());
    ASSERT_EQ(events.outcomes.size(), 1u);
    EXPECT_EQ(events.outcomes[0].result, update::DriveResult::Declined);
    EXPECT_EQ(events.outcomes[0].question, platform::Question::SameVersion);
    EXPECT_EQ(events.ended, std::vector{update::RunOutcome::Declined});
}

TEST(UpdateEvents, ThePreparationsResultIsTyped) {
    struct Case {
        const char* name;
        emulator::Scenario scenario;
        platform::MessageAnswer adminAnswer;
        update::Preparation expected;
    };
    ScenarioBuilder none;
    none.Adapters(1);
    ScenarioBuilder silent;
    silent.Adapters(1);
    silent.Drive(0, 0, 'U').VendorUnique(false);
    ScenarioBuilder one;
    one.Adapters(1);
    one.Drive(0, 0, 'U').Revision("UB10");
    const Case cases[] = {
        {"no adapter answers", none.Build(), platform::MessageAnswer::Ok, update::Preparation::AspiUnavailable},
        {"no drive answers the vendor commands", silent.Build(), platform::MessageAnswer::Ok,
         update::Preparation::NoDevice},
        {"administrator rights declined", one.Build(), platform::MessageAnswer::No,
         update::Preparation::AdministratorDeclined},
        {"ready", one.Build(), platform::MessageAnswer::Yes, update::Preparation::Ready},
    };
    for (const auto& c : cases) {
        TestPackage package("UB12");
        EventLog events;
        UpdaterRig rig(c.scenario, package, {.listeners = {&events}});
        if (c.expected == update::Preparation::AspiUnavailable) rig.shell.Expect(messages::kInitAspiFailed);
        if (c.adminAnswer != platform::MessageAnswer::Ok) rig.shell.Expect(messages::kAdministratorPrompt, c.adminAnswer);
        EXPECT_EQ(rig.updater->PrepareAtStartup(), c.expected) << c.name;
        EXPECT_EQ(events.preparation, std::vector{c.expected}) << c.name;
    }
}

}  // namespace
